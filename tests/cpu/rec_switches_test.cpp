// The recompiler's diagnostic switches, each read once per process: this
// runner starts with "KX3_REC_SPINS", "KX3_REC_PROFILE" and "KX3_REC_CALLS"
// set, so every polling loop a build finds is written to standard error, and
// every compiled instruction is an interpreter call that the profile counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/asm.h"
#include "cpu/machine.h"
#include "cpu/ppcrec/rec.h"

namespace {

using namespace kxtest::ppcasm;

constexpr uint32_t kBlr = 0x4E800020;

struct RecMachine : kxtest::Machine {
    ppcrec::Rec rec;
    ppcrec::Stats stats;
    bool build(uint32_t entry)
    {
        std::vector<uint32_t> img(0x1000);
        std::memcpy(img.data(), bus.ram.get(), img.size() * 4);
        const bool ok = rec.build(cpu, img, &entry, 1, &stats);
        cpu.recompiler = &rec;
        return ok;
    }
};

TEST(RecSwitches, TheRunnerHasThemSet)
{
    EXPECT_TRUE(ppcrec::profile_on());
    EXPECT_TRUE(ppcrec::calls_only());
}

// One line per polling loop: its start, its closing branch, its instructions.
// With every instruction an interpreter call, none counts as native.
TEST(RecSwitches, SpinsNamesEveryPollingLoopABuildFinds)
{
    RecMachine m;
    m.load(0x1000, {lwz(3, 4, 0), d_form(11, 0, 3, 0), bc(4, 2, -8),   // lwz; cmpwi; bne back: 3 instructions
                    lhz(5, 0, 0x100), bc(12, 2, -4),                   // lhz; beq to itself: 2
                    addi(6, 6, 1), d_form(11, 0, 6, 9), bc(4, 2, -8),  // an addi: not a polling loop
                    kBlr});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(m.build(0x1000));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "spin 01000-01008 (3)\nspin 0100C-01010 (2)\n");
    EXPECT_EQ(m.stats.instructions, 9u);
    EXPECT_EQ(m.stats.native, 0u);
}

// Only what compiled code hands to the interpreter is counted, by primary
// opcode and (for opcodes 19, 31, 59 and 63) extended opcode; the report at
// exit is first the instructions run compiled and on the interpreter, then
// the 30 largest counts, largest first.
TEST(RecSwitches, ProfileReportsTheThirtyMostFrequentInterpreterCalls)
{
    struct Kind {
        uint32_t word;
        const char* slot;  // the opcode and extended index as the report prints them
    };
    // 31 kinds; kind k runs k + 2 times, so that no two counts are equal.
    const Kind kinds[] = {
        {d_form(7, 5, 3, 3), " 7/   0"},        {d_form(8, 5, 3, 3), " 8/   0"},
        {d_form(10, 0, 3, 3), "10/   0"},        {d_form(11, 0, 3, 3), "11/   0"},
        {d_form(12, 5, 3, 3), "12/   0"},        {d_form(13, 5, 3, 3), "13/   0"},
        {addi(5, 3, 1), "14/   0"},              {addis(5, 3, 1), "15/   0"},
        {rlwinm(5, 3, 1, 0, 31), "21/   0"},     {ori(5, 3, 1), "24/   0"},
        {d_form(25, 3, 5, 1), "25/   0"},        {d_form(26, 3, 5, 1), "26/   0"},
        {d_form(27, 3, 5, 1), "27/   0"},        {d_form(28, 3, 5, 1), "28/   0"},
        {d_form(29, 3, 5, 1), "29/   0"},        {x_form(19, 0, 1, 2, 193), "19/ 193"},
        {x_form(19, 0, 4, 0, 0), "19/   0"},     {x_form(31, 5, 3, 4, 8), "31/   8"},
        {x_form(31, 5, 3, 4, 10), "31/  10"},    {x_form(31, 5, 3, 4, 266), "31/ 266"},
        {x_form(31, 5, 3, 4, 778), "31/ 778"},   {x_form(31, 3, 5, 4, 444), "31/ 444"},
        {x_form(31, 3, 5, 0, 26), "31/  26"},    {x_form(31, 5, 3, 4, 491), "31/ 491"},
        {x_form(31, 5, 3, 4, 1003), "31/1003"},  {x_form(31, 5, 3, 4, 235), "31/ 235"},
        {mfcr(5), "31/  19"},                    {x_form(31, 3, 5, 0, 824), "31/ 824"},
        {a_form(63, 1, 2, 3, 0, 21), "63/  21"}, {x_form(63, 1, 0, 3, 72), "63/  72"},
        {a_form(59, 1, 2, 3, 0, 20), "59/  20"},
    };
    static_assert(std::size(kinds) == 31);
    RecMachine m;
    std::vector<uint32_t> program;
    for (size_t k = 0; k < std::size(kinds); ++k)
        program.insert(program.end(), k + 2, kinds[k].word);
    program.push_back(kBlr);  // the one call to 19/16
    for (size_t i = 0; i < program.size(); ++i)
        m.bus.put32(uint32_t(0x1000 + 4 * i), program[i]);
    m.load(0x3000, {b(0)});  // outside compiled code: the CPU's own loop, not counted
    ASSERT_TRUE(m.build(0x1000));
    m.cpu.gpr[3] = 7;
    m.cpu.gpr[4] = 2;
    m.cpu.lr = 0x3000;
    m.cpu.npc = 0x1000;
    m.cpu.execute(int32_t(program.size()) + 50);
    ASSERT_FALSE(m.cpu.failed) << m.cpu.message;
    ASSERT_EQ(m.cpu.npc, 0x3000u);

    // 528 words ran compiled, every one of them handed to the interpreter;
    // then the branch at 0x3000, on the interpreter, for the 50 cycles left.
    std::string expect =
        "instructions: 528 compiled (91.35%), 50 on the interpreter outside compiled code, 528 of the compiled "
        "handed to the interpreter\n";
    for (size_t k = std::size(kinds); k-- > 1;) {  // counts 32 down to 3; kind 0 (2) and the blr (1) fall off
        char line[64];
        std::snprintf(line, sizeof line, "opcode %s %12zu\n", kinds[k].slot, k + 2);
        expect += line;
    }
    testing::internal::CaptureStderr();
    ppcrec::print_profile();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expect);
}

}  // namespace

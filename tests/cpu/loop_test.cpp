// The CPU runs instructions three ways: the threaded loop when no
// recompiler is attached; beside a recompiler, the same loop stopping
// wherever the flow lands on a place to offer it; and one step at a time
// for a recompiler offered every instruction. All must leave the same
// states after the same random blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/asm.h"
#include "cpu/guest_runner.h"
#include "cpu/machine.h"
#include "cpu/random_blocks.h"

namespace {

// Declines whatever it is offered. As `stops` it marks every RAM word as a
// place compiled code could be entered and learns, so that the loop stops
// after every branch and interrupt; as `steps` it is offered every
// instruction.
struct Decline : ppc::Dazurailer {
    std::vector<uint8_t> everywhere = std::vector<uint8_t>(ppc::kRamSize / 4, 1);
    std::vector<uint8_t> nothing = std::vector<uint8_t>(ppc::kRamSize / 4, 0);
    uint64_t offers = 0;
    explicit Decline(bool steps)
    {
        offer_every = steps;
        code_size = ppc::kRamSize;
        code_map = nothing.data();
        entry_map = everywhere.data();
        learns = true;
    }
    bool run(ppc::Cpu&) override
    {
        ++offers;
        return false;
    }
    void code_written(uint32_t) override {}
    void recount() override {}
};

TEST(PpcLoops, ThreadedOfferingAndSteppedAgree)
{
    std::vector<kxtest::BlockCase> cases;
    for (uint64_t i = 0; i < 1500; i++) cases.push_back(kxtest::make_block_case(99, i));
    const std::string input = kxtest::encode_cases(cases);

    enum { kThreaded, kStops, kSteps, kLoops };
    std::string outputs[kLoops];
    uint64_t counts[kLoops], cycles[kLoops], offers[kLoops] = {}, interpreted[kLoops] = {};
    for (int loop = 0; loop < kLoops; loop++) {
        kxtest::GuestRunner runner;
        Decline decline(loop == kSteps);
        if (loop != kThreaded) runner.machine.cpu.recompiler = &decline;
        std::string error;
        ASSERT_TRUE(runner.load(PPC_BLOCK_RUNNER, error)) << error;
        const kxtest::GuestResult r = runner.run(input);
        ASSERT_TRUE(r.exited) << r.failure;
        outputs[loop] = r.out;
        counts[loop] = r.instructions;
        cycles[loop] = runner.machine.cpu.cycles_total;  // the system calls' stops too
        offers[loop] = decline.offers;
        interpreted[loop] = decline.interpreted;
    }
    // Every instruction ran on the interpreter and was counted; the
    // stepping loop was offered each, the stopping loop fewer but many.
    EXPECT_EQ(interpreted[kStops], cycles[kStops]);
    EXPECT_EQ(interpreted[kSteps], cycles[kSteps]);
    EXPECT_GE(offers[kSteps], counts[kSteps]);
    EXPECT_LT(offers[kStops], counts[kStops] / 2);
    EXPECT_GT(offers[kStops], counts[kStops] / 50);
    for (int loop : {kStops, kSteps}) {
        SCOPED_TRACE(loop == kStops ? "stopping at offers" : "stepping");
        EXPECT_EQ(counts[kThreaded], counts[loop]);
        std::vector<kxtest::BlockState> a, b;
        ASSERT_TRUE(kxtest::decode_states(outputs[kThreaded], a));
        ASSERT_TRUE(kxtest::decode_states(outputs[loop], b));
        ASSERT_EQ(a.size(), cases.size());
        ASSERT_EQ(b.size(), cases.size());
        for (size_t i = 0; i < cases.size(); i++) {
            // Every bit must agree here, NaNs and sticky bits included.
            const kxtest::BlockState &x = a[i], &y = b[i];
            const bool same = std::memcmp(x.gpr, y.gpr, sizeof x.gpr) == 0 && x.cr == y.cr && x.xer == y.xer &&
                              x.lr == y.lr && x.ctr == y.ctr && x.fpscr == y.fpscr &&
                              std::memcmp(x.fpr, y.fpr, sizeof x.fpr) == 0 &&
                              std::memcmp(x.data, y.data, sizeof x.data) == 0;
            EXPECT_TRUE(same) << "case " << i << "\n"
                              << kxtest::describe_block(cases[i]) << kxtest::compare_states(cases[i], a[i], b[i]);
            if (!same) break;
        }
    }
}

// Records where the loop offers it something after the slice's first
// instruction; its maps cover RAM 0 to 0x4000.
struct Recorder : ppc::Dazurailer {
    std::vector<uint8_t> enterable = std::vector<uint8_t>(0x1000, 0);
    std::vector<uint8_t> none = std::vector<uint8_t>(0x1000, 0);
    std::vector<uint32_t> offers;
    Recorder()
    {
        code_size = 0x4000;
        code_map = none.data();
        entry_map = enterable.data();
    }
    bool run(ppc::Cpu& cpu) override
    {
        if (cpu.cycles_left != cpu.cycles_budget) offers.push_back(cpu.npc);
        return false;
    }
    void code_written(uint32_t) override {}
    void recount() override {}
};

TEST(PpcLoops, OffersWhereTheFlowLands)
{
    using namespace kxtest::ppcasm;
    constexpr uint32_t kBctr = 0x4E800420, kBeqlr = 0x4D820020;
    const struct Case {
        const char* what;
        uint32_t at;                         // where the words go and the slice starts
        std::vector<uint32_t> words;
        uint32_t enterable;                  // a word marked enterable, or 0
        bool learns;
        std::vector<uint32_t> offers;
        uint32_t msr = 0, dec = 0xFFFFFFFF;  // for the interrupts' cases
    } cases[] = {
        {"a branch onto an enterable word", 0x1000, {b(0x100)}, 0x1100, false, {0x1100}},
        {"a branch onto another word", 0x1000, {b(0x100)}, 0, true, {}},
        {"a jump through CTR, learning", 0x1000, {li(3, 0x1100), mtspr(9, 3), kBctr}, 0, true, {0x1100}},
        {"a jump through CTR, not learning", 0x1000, {li(3, 0x1100), mtspr(9, 3), kBctr}, 0, false, {}},
        {"a jump through CTR to the next word", 0x1000, {li(3, 0x100C), mtspr(9, 3), kBctr}, 0, true, {0x100C}},
        {"a jump through CTR to the last covered word", 0x1000, {li(3, 0x3FFC), mtspr(9, 3), kBctr}, 0, true, {0x3FFC}},
        {"a jump through CTR just past the covered words", 0x1000, {li(3, 0x4000), mtspr(9, 3), kBctr}, 0, true, {}},
        {"a conditional return not taken", 0x1000, {kBeqlr, nop()}, 0, true, {}},
        {"a conditional return not taken onto an enterable word", 0x1000, {kBeqlr, nop()}, 0x1004, false, {0x1004}},
        {"falling through onto an enterable word", 0x1000, {nop(), nop()}, 0x1004, true, {}},
        {"a branch from ROM into RAM, learning", 0xFFF00100, {b(0x1100, false, true)}, 0, true, {0x1100}},
        {"a branch from ROM into RAM, not learning", 0xFFF00100, {b(0x1100, false, true)}, 0, false, {}},
        {"the decrementer's interrupt onto an enterable vector", 0x1000, {nop(), nop(), nop(), nop()}, 0x900, false,
         {0x900}, 0x8000, 0},
        {"a store that raises an interrupt", 0x1000, {addis(3, 0, int32_t(0xF000)), stw(4, 3, 0), nop()}, 0x500,
         false, {0x500}, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::Machine m;
        Recorder r;
        m.bus.irq_address = 0xF0000000;
        for (uint32_t base : {0x500u, 0x900u, 0x1000u, 0x1100u, 0x3FF0u})
            for (uint32_t a = base; a < base + 0x20; a += 4) m.bus.put32(a, nop());
        uint32_t at = c.at;
        for (uint32_t w : c.words) {
            m.load(at, {w});
            at += 4;
        }
        if (c.enterable) r.enterable[c.enterable / 4] = 1;
        r.learns = c.learns;
        m.cpu.msr = c.msr;
        m.cpu.dec = c.dec;
        m.cpu.recompiler = &r;
        m.cpu.npc = c.at;
        m.cpu.execute(int32_t(c.words.size()) + 2);
        EXPECT_FALSE(m.cpu.failed) << m.cpu.message;
        EXPECT_EQ(r.offers, c.offers);
    }
}

}  // namespace

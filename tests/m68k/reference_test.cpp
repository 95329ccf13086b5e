// Our 68000 against qemu-m68k -cpu m68000, running the same generated guest
// program: every case's registers, condition codes and scratch memory must
// agree (the condition codes the 68000 leaves undefined are masked).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "m68k/flat_bus.h"
#include "support/process.h"

namespace {

constexpr size_t record_size = 100;

struct Case {
    std::string name;
    unsigned mask;
};

std::vector<Case> read_cases()
{
    std::vector<Case> cases;
    std::ifstream in(REFERENCE_CASES);
    std::string name;
    unsigned mask;
    while (in >> name >> mask) cases.push_back({name, mask});
    return cases;
}

std::string describe(const std::string& ours, const std::string& theirs, size_t at)
{
    static const char* names[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7",
                                  "a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
    std::ostringstream os;
    auto be = [&](const std::string& s, size_t o, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(s[at + o + static_cast<size_t>(i)]);
        return v;
    };
    char buf[96];
    for (size_t r = 0; r < 16; ++r)
        if (be(ours, r * 4, 4) != be(theirs, r * 4, 4)) {
            std::snprintf(buf, sizeof buf, " %s ours %08x qemu %08x;", names[r], be(ours, r * 4, 4), be(theirs, r * 4, 4));
            os << buf;
        }
    std::snprintf(buf, sizeof buf, " sr ours %04x qemu %04x;", be(ours, 64, 2), be(theirs, 64, 2));
    os << buf;
    for (size_t o = 68; o < record_size; o += 4)
        if (be(ours, o, 4) != be(theirs, o, 4)) {
            std::snprintf(buf, sizeof buf, " scratch+%zu ours %08x qemu %08x;", o - 68, be(ours, o, 4), be(theirs, o, 4));
            os << buf;
        }
    return os.str();
}

// Cases where qemu departs from the 68000 manual; our result is checked
// against the manual's instead. qemu's memory-operand shifts leave V clear
// in ASL (the manual: set when the top bit changes at any step) and shift
// the sign in LSR (the manual: a zero comes in).
struct ByTheManual {
    const char* name;
    unsigned ccr;
    uint32_t scratch0;
};
constexpr ByTheManual by_the_manual[] = {
    {"asl_mem_v0", 0x13, 0x00020000},  // 0x8001 << 1: X C from the top bit, V as the sign changed
    {"asl_mem_v1", 0x0A, 0x80000000},  // 0x4000 << 1: N, V
    {"lsr_mem_v0", 0x11, 0x40000000},  // 0x8001 >> 1 logical: X C from bit 0, zero shifted in
};

uint32_t be32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

TEST(Reference, EveryGeneratedCaseMatchesQemuAsA68000)
{
    const std::vector<Case> cases = read_cases();
    ASSERT_GT(cases.size(), 1000u);

    kxtest::ProcessResult qemu = kxtest::run_process({"qemu-m68k", "-cpu", "m68000", REFERENCE_ELF});
    ASSERT_TRUE(qemu.started) << qemu.error;
    ASSERT_EQ(qemu.exit_code, 0);
    ASSERT_EQ(qemu.out.size(), cases.size() * record_size);

    std::string error;
    kxtest::GuestRun ours = kxtest::run_guest(REFERENCE_ELF, 500'000'000, error);
    ASSERT_TRUE(ours.exited) << error << " (exception vector " << ours.exception << ", output "
                             << ours.out.size() / record_size << " records)";
    ASSERT_EQ(ours.out.size(), qemu.out.size());

    int failures = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const size_t at = i * record_size;
        bool manual = false;
        for (const ByTheManual& m : by_the_manual)
            if (cases[i].name == m.name) {
                manual = true;
                EXPECT_EQ(static_cast<uint8_t>(ours.out[at + 65]) & 0x1F, m.ccr) << m.name;
                EXPECT_EQ(be32(ours.out, at + 68), m.scratch0) << m.name;
            }
        if (manual) continue;
        std::string a = ours.out.substr(at, record_size), b = qemu.out.substr(at, record_size);
        const unsigned keep = 0xFF00u | cases[i].mask;
        for (std::string* s : {&a, &b}) {
            (*s)[64] = static_cast<char>(static_cast<uint8_t>((*s)[64]) & (keep >> 8));
            (*s)[65] = static_cast<char>(static_cast<uint8_t>((*s)[65]) & keep);
        }
        if (a != b && ++failures <= 200) ADD_FAILURE() << cases[i].name << ":" << describe(a, b, 0);
    }
    EXPECT_EQ(failures, 0) << "of " << cases.size() << " cases";
}

}  // namespace

// The CPU runs instructions two ways: the threaded loop when no recompiler
// is attached, and one step at a time (the recompiler's path) otherwise.
// Both must leave the same states after the same random blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/guest_runner.h"
#include "cpu/random_blocks.h"

namespace {

// Declines every instruction, so the CPU steps through everything.
struct Decline : ppc::Dazurailer {
    bool run(ppc::Cpu&) override { return false; }
    void code_written(uint32_t) override {}
    void recount() override {}
};

TEST(PpcLoops, ThreadedAndSteppedAgree)
{
    std::vector<kxtest::BlockCase> cases;
    for (uint64_t i = 0; i < 1500; i++) cases.push_back(kxtest::make_block_case(99, i));
    const std::string input = kxtest::encode_cases(cases);

    std::string outputs[2];
    uint64_t counts[2];
    for (int stepped = 0; stepped < 2; stepped++) {
        kxtest::GuestRunner runner;
        Decline decline;
        if (stepped) runner.machine.cpu.recompiler = &decline;
        std::string error;
        ASSERT_TRUE(runner.load(PPC_BLOCK_RUNNER, error)) << error;
        const kxtest::GuestResult r = runner.run(input);
        ASSERT_TRUE(r.exited) << r.failure;
        outputs[stepped] = r.out;
        counts[stepped] = r.instructions;
    }
    EXPECT_EQ(counts[0], counts[1]);
    std::vector<kxtest::BlockState> a, b;
    ASSERT_TRUE(kxtest::decode_states(outputs[0], a));
    ASSERT_TRUE(kxtest::decode_states(outputs[1], b));
    ASSERT_EQ(a.size(), cases.size());
    ASSERT_EQ(b.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        // Every bit must agree here, NaNs and sticky bits included.
        const kxtest::BlockState &x = a[i], &y = b[i];
        const bool same = std::memcmp(x.gpr, y.gpr, sizeof x.gpr) == 0 && x.cr == y.cr && x.xer == y.xer &&
                          x.lr == y.lr && x.ctr == y.ctr && x.fpscr == y.fpscr &&
                          std::memcmp(x.fpr, y.fpr, sizeof x.fpr) == 0 && std::memcmp(x.data, y.data, sizeof x.data) == 0;
        EXPECT_TRUE(same) << "case " << i << "\n"
                          << kxtest::describe_block(cases[i]) << kxtest::compare_states(cases[i], a[i], b[i]);
        if (!same) break;
    }
}

}  // namespace

// The interpreter's guest kernels, interpreted and compiled: the same output,
// exit, instruction count, registers and memory.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/guest_runner.h"
#include "cpu/rec_guest.h"

#ifdef KX_REC_CALLS_RUN
#define KERNEL_SUITE RecCallsKernels
#else
#define KERNEL_SUITE RecKernels
#endif

namespace {

struct Kernel {
    const char* name;
    const char* elf;
};

class KERNEL_SUITE : public testing::TestWithParam<Kernel> {};

TEST_P(KERNEL_SUITE, CompiledRunEqualsInterpretedRun)
{
    const Kernel& k = GetParam();
#ifdef KX_REC_CALLS_RUN
    ASSERT_TRUE(ppcrec::calls_only());
#else
    ASSERT_FALSE(ppcrec::calls_only());
#endif
    kxtest::GuestRunner interp, comp;
    ppcrec::Rec rec;
    ppcrec::Stats stats;
    std::string error;
    ASSERT_TRUE(interp.load(k.elf, error)) << error;
    ASSERT_TRUE(comp.load(k.elf, error)) << error;
    ASSERT_TRUE(kxtest::attach_rec(comp, rec, k.elf, &stats, error)) << error;
    EXPECT_GT(stats.instructions, 50u);
    const kxtest::GuestResult a = interp.run();
    const kxtest::GuestResult b = comp.run();
    EXPECT_EQ(a.failure, b.failure);
    EXPECT_EQ(a.exited, b.exited);
    EXPECT_EQ(a.exit_code, b.exit_code);
    EXPECT_EQ(a.trapped, b.trapped);
    EXPECT_EQ(a.instructions, b.instructions);
    EXPECT_TRUE(a.out == b.out) << "outputs differ";
    uint32_t da[128], db[128];
    interp.machine.cpu.dump_state(da);
    comp.machine.cpu.dump_state(db);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(da[i], db[i]) << "state word " << i;
    EXPECT_EQ(interp.machine.cpu.cycles_total, comp.machine.cpu.cycles_total);
    EXPECT_EQ(std::memcmp(interp.machine.bus.ram.get(), comp.machine.bus.ram.get(), ppc::kRamSize), 0);
    EXPECT_EQ(rec.stale_count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KERNEL_SUITE,
                         testing::Values(Kernel{"integer", PPC_KERNEL_INTEGER}, Kernel{"memory", PPC_KERNEL_MEMORY},
                                         Kernel{"branch", PPC_KERNEL_BRANCH}, Kernel{"trap", PPC_KERNEL_TRAP},
                                         Kernel{"float", PPC_KERNEL_FLOAT}),
                         [](const testing::TestParamInfo<Kernel>& i) { return std::string(i.param.name); });

}  // namespace

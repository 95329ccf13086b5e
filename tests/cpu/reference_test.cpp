// The interpreter against qemu-ppc (-cpu 603) as a black-box reference: the
// same guest program runs on both and must print the same bytes.
//
// Where the CPU deliberately differs from what qemu models, the programs
// stay away and the unit tests hold the CPU's own behaviour instead. Do not
// "fix" these toward qemu:
// - the default NaN is 0xFFF8000000000000 (sign set); qemu's is positive;
// - NaN operands are picked in the CPU's own order (add and multiply take
//   the other operand first under round-to-nearest);
// - the multiply-add family is not fused (the product is rounded first);
// - single-precision arithmetic rounds twice: to double, then to single;
// - frsp and stfs round to nearest whatever FPSCR[RN] says (qemu's stfs
//   truncates a double that single precision cannot hold);
// - lfs of a signalling NaN comes out quiet;
// - FPSCR keeps FX only for signalling-NaN operands, never VX, OX, UX, ZX,
//   XX, FR, FI or FEX, and CR1 of the record forms copies that;
// - fcmpu and fcmpo clear the FPSCR class bit (qemu keeps it);
// - FPRF classes the stored double, so a single-precision denormal is
//   "normal";
// - fctiw and fctiwz leave 0 in the high word (qemu sign-extends);
// - divw and divwu by zero, and 0x80000000 / -1, give defined results;
// - stwcx. stores whatever address the reservation was made for;
// - dcbz does not clear memory;
// - fsqrt and fsqrts run (a 603 has no square root; qemu raises SIGILL);
// - bcctr with BO[2] clear decrements CTR and branches to it;
// - mtxer keeps every bit written (qemu drops 0x000C0000);
// - opcode 31 with extended opcode 540 is and;
// - privileged instructions run in any mode (no program exceptions).
#include <gtest/gtest.h>

#include <sstream>

#include "cpu/guest_runner.h"
#include "support/process.h"

namespace {

struct Kernel {
    const char* name;
    const char* elf;
};

class PpcReference : public testing::TestWithParam<Kernel> {};

// The first line where two outputs part, for the failure message.
std::string first_difference(const std::string& ours, const std::string& theirs)
{
    std::istringstream a(ours), b(theirs);
    std::string la, lb;
    for (int n = 1;; n++) {
        const bool ga = bool(std::getline(a, la)), gb = bool(std::getline(b, lb));
        if (!ga && !gb) return "no difference";
        if (la != lb || ga != gb)
            return "line " + std::to_string(n) + ":\n  ours: " + (ga ? la : "<end>") + "\n  qemu: " + (gb ? lb : "<end>");
    }
}

TEST_P(PpcReference, SameOutputAsQemu)
{
    const Kernel& k = GetParam();
    kxtest::GuestRunner runner;
    std::string error;
    ASSERT_TRUE(runner.load(k.elf, error)) << error;
    const kxtest::GuestResult ours = runner.run();
    EXPECT_EQ(ours.failure, "");

    const kxtest::ProcessResult qemu = kxtest::run_process({KX_QEMU_PPC, "-cpu", "603", k.elf});
    ASSERT_TRUE(qemu.started) << qemu.error;
    if (qemu.signal == 5) {
        EXPECT_TRUE(ours.trapped) << "qemu ended with SIGTRAP";
    } else {
        EXPECT_EQ(qemu.signal, 0);
        EXPECT_TRUE(ours.exited);
        EXPECT_EQ(ours.exit_code, qemu.exit_code);
    }
    EXPECT_FALSE(qemu.out.empty());
    EXPECT_TRUE(ours.out == qemu.out) << first_difference(ours.out, qemu.out);
}

INSTANTIATE_TEST_SUITE_P(Kernels, PpcReference,
                         testing::Values(Kernel{"integer", PPC_KERNEL_INTEGER}, Kernel{"memory", PPC_KERNEL_MEMORY},
                                         Kernel{"branch", PPC_KERNEL_BRANCH}, Kernel{"trap", PPC_KERNEL_TRAP},
                                         Kernel{"float", PPC_KERNEL_FLOAT}),
                         [](const testing::TestParamInfo<Kernel>& i) { return std::string(i.param.name); });

}  // namespace

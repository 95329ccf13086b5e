// The cross tools build freestanding guest programs that the reference
// emulators run: the ground every CPU comparison stands on.
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

struct GuestCase {
    const char* name;
    std::vector<std::string> argv;
    const char* expected_out;
};

class GuestProgram : public testing::TestWithParam<GuestCase> {};

TEST_P(GuestProgram, RunsUnderQemuAndExitsThroughTheSystemCall)
{
    const GuestCase& c = GetParam();
    kxtest::ProcessResult r = kxtest::run_process(c.argv);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, c.expected_out);
}

INSTANTIATE_TEST_SUITE_P(
    CrossTools, GuestProgram,
    testing::Values(GuestCase{"ppc603", {"qemu-ppc", "-cpu", "603", HELLO_PPC_ELF}, "hello from the 603\n"},
                    GuestCase{"m68000", {"qemu-m68k", "-cpu", "m68000", HELLO_M68K_ELF}, "hello from the 68000\n"}),
    [](const testing::TestParamInfo<GuestCase>& info) { return std::string(info.param.name); });

}  // namespace

// The child-process runner the reference comparisons rely on.
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

TEST(RunProcess, CollectsOutputAndExitStatus)
{
    // The shell receives a backslash and an n, which its printf turns into the newline expected
    // below.
    kxtest::ProcessResult r = kxtest::run_process({"sh", "-c", "printf 'a\\nb'; exit 3"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.out, "a\nb");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.signal, 0);
}

TEST(RunProcess, FeedsLargeInputWhileDrainingOutput)
{
    // More than a pipe holds in both directions at once.
    std::string input(1 << 20, 'x');
    // cat writes back as it reads, so a runner that sent all 1048576 bytes before reading any
    // would deadlock on two full pipes.
    kxtest::ProcessResult r = kxtest::run_process({"cat"}, input);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.size(), input.size());
}

TEST(RunProcess, ReportsSignalsAndMissingPrograms)
{
    // $$ is the shell's own pid, so the direct child dies by the signal.
    kxtest::ProcessResult killed = kxtest::run_process({"sh", "-c", "kill -9 $$"});
    EXPECT_EQ(killed.signal, 9);
    // No real exit status, 0 to 255, can equal -1.
    EXPECT_EQ(killed.exit_code, -1);

    kxtest::ProcessResult missing = kxtest::run_process({"kx3-no-such-program"});
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.error.find("kx3-no-such-program"), std::string::npos);
}

}  // namespace

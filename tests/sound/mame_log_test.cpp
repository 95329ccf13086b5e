// The chip log's formatter: printf conversions over typed arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "sound/mame_log.h"

namespace {

const std::string kept_text = "kept";  // a string argument must outlive its formatting

using mame_fmt::arg;
using mame_fmt::make;

std::string fmt(const char* f, std::vector<arg> args = {}) { return mame_fmt::format(f, args.data(), args.size()); }

arg raw_signed(int64_t v) { return make(v); }

struct Case {
    const char* format;
    std::vector<arg> args;
    const char* expected;
};

class Format : public testing::TestWithParam<Case> {};

TEST_P(Format, RendersLikePrintfWithTheArgumentKinds)
{
    const Case& c = GetParam();
    EXPECT_EQ(fmt(c.format, c.args), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, Format,
    testing::Values(
        Case{"SNDP: Invaild SSCTL setting at slot %02x\n", {make(7)}, "SNDP: Invaild SSCTL setting at slot 07\n"},
        // A negative int prints as its 32-bit pattern, a wider one in full.
        Case{"%04x", {make(-1)}, "ffffffff"},
        Case{"%x", {raw_signed(-2147483648LL)}, "80000000"},
        Case{"%x", {raw_signed(-2147483649LL)}, "ffffffff7fffffff"},
        Case{"%X", {make(0xABCDu)}, "ABCD"},
        Case{"%lu %hd %zd", {make(5u), make(-3), make(4)}, "5 -3 4"},
        Case{"%d", {make(2.9)}, "2"},
        Case{"%d", {make(std::numeric_limits<double>::quiet_NaN())}, "0"},
        Case{"%u", {make(1e300)}, "18446744073709551615"},
        // The saturation starts at the first value out of range, 2^64 and 2^63.
        Case{"%u", {make(18446744073709551616.0)}, "18446744073709551615"},
        Case{"%d", {make(9223372036854775808.0)}, "9223372036854775807"},
        Case{"%d", {make(-9223372036854775808.0)}, "-9223372036854775808"},
        // A negative double is truncated first: -1 is all ones, -0.5 is 0.
        Case{"%x", {make(-1.0)}, "ffffffffffffffff"},
        Case{"%x", {make(-2.5)}, "fffffffffffffffe"},
        Case{"%u", {make(-0.5)}, "0"},
        Case{"%.2f %g", {make(1.5), make(3)}, "1.50 3"},
        Case{"%s|%5s|%s", {make("ab"), make("x"), make(12)}, "ab|    x|12"},
        Case{"%s.", {make(kept_text)}, "kept."},
        Case{"%c%c", {make(72), make(105)}, "Hi"},
        Case{"%p", {make(0x1234u)}, "1234"},
        Case{"100%% %d", {make(1)}, "100% 1"},
        // Missing arguments format as zero; extra ones are ignored.
        Case{"%d %x %s.", {}, "0 0 0."},
        Case{"%d", {make(1), make(2)}, "1"},
        // An unknown conversion is copied and uses up its argument.
        Case{"%y%d", {make(1), make(2)}, "y2"}),
    [](const testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(FormatEnd, ALoneOrUnfinishedPercentAtTheEndStopsThere)
{
    // Each format is copied into a buffer of exactly its size so that the
    // sanitizers see any read past its end.
    for (const char* f : {"50%", "%", "x %08", "%l", "% #+-0"}) {
        std::vector<char> exact(f, f + std::strlen(f) + 1);
        const std::string out = mame_fmt::format(exact.data(), nullptr, 0);
        const std::string head(f, std::strchr(f, '%'));
        EXPECT_EQ(out, head) << f;
    }
}

TEST(FormatEnd, AHugeWidthIsCappedAt255Characters)
{
    EXPECT_EQ(fmt("%400d", {make(1)}).size(), 255u);
    // A specification longer than any sensible one is cut, not overrun.
    EXPECT_LE(fmt("%0000000000000000000000000000000000000000000000000000000000000000000000000000005d", {make(1)}).size(), 255u);
}

// With the log on, each call writes its line formatted with its arguments.
// (The switch is read once per process, at the first log call: this runner
// makes none before.)
TEST(Log, WritesEachLineWithItsArgumentsWhenOn)
{
    setenv("MAME_LOG", "1", 1);
    ASSERT_TRUE(mame_log_enabled());
    testing::internal::CaptureStderr();
    mame_log("SNDP start\n");
    mame_log("SNDP slot %02x\n", 7);
    mame_log("%d-%s\n", 1, "two");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SNDP start\nSNDP slot 07\n1-two\n");
}

TEST(Fatal, WritesTheMessageAndThrows)
{
    testing::internal::CaptureStderr();
    EXPECT_THROW(mame_fatal("bad slot"), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fatal: bad slot\n");
}

}  // namespace

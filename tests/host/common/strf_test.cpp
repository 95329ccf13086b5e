// printf-style strings: the string holds exactly the characters printf would
// write, whatever their number, and never the terminating zero. The log of
// last resort writes its lines to standard error as they stand.
#include <gtest/gtest.h>

#include <string>

#include "host/common/strf.h"

namespace {

TEST(Strf, HoldsExactlyWhatPrintfWrites)
{
    const std::string long_text(5000, 'x');
    struct Case {
        const char* what;
        std::string got, want;
    };
    const Case cases[] = {
        {"nothing", host::strf("%s", ""), ""},
        {"one digit", host::strf("%d", 7), "7"},
        {"one character", host::strf("%c", 'a'), "a"},
        {"a log line", host::strf("%s: scale %dx\n", "picture", 3), "picture: scale 3x\n"},
        {"a long text", host::strf("%s!", long_text.c_str()), long_text + "!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(LogToStderr, WritesTheLineAsItStands)
{
    testing::internal::CaptureStderr();
    host::log_to_stderr("picture: scale 3x\n");
    host::log_to_stderr("no new line, 100%");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "picture: scale 3x\nno new line, 100%");
}

}  // namespace

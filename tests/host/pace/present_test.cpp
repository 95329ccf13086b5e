// The picture cap: pictures a second from the frame limit setting and the
// screen's rate, held to 60 while the governor holds smooth motion.
#include <gtest/gtest.h>

#include "host/pace/present.h"

namespace {

TEST(PictureCap, FromTheFrameLimitAndTheScreensRate)
{
    struct Case {
        int frame_limit;  // 0 none, -1 the screen's rate
        double screen_hz;
        bool smooth_held;
        double cap;
    };
    const Case cases[] = {
        {30, 144, false, 30},  {144, 60, false, 144}, {0, 144, false, 1e9}, {-1, 144, false, 144},
        {-1, 75, false, 75},   {30, 144, true, 30},   {144, 60, true, 60},  {0, 144, true, 60},
        {-1, 144, true, 60},   {-1, 50, true, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.frame_limit << " at " << c.screen_hz << " Hz"
                                        << (c.smooth_held ? ", smooth motion held" : ""));
        EXPECT_EQ(host::picture_cap(c.frame_limit, c.screen_hz, c.smooth_held), c.cap);
    }
}

}  // namespace

// The picture cap: pictures a second from the frame limit setting and the
// screen's rate, held to 60 while the governor holds smooth motion; a fresh
// interval's pace figures.
#include <gtest/gtest.h>

#include <string>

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

// A fresh interval's figures hold no time yet: with passes, frames and the
// 3D on the GPU counted, every time the pace line names is 0.
TEST(PaceLine, AFreshIntervalsTimesAreAllZero)
{
    host::PaceFigures f;
    f.passes = 4;
    f.game_frames = 2;
    f.gpu_3d = true;
    const std::string line = host::pace_line(f);
    for (const char* part :
         {"  a picture's 3D: the in-between 0.00 ms, the triangles prepared 0.00 ms, the GPU's renderer 0.00 ms "
          "(its set-up 0.00, the rest waiting on the GPU)\n",
          "  a pass 0.00 ms: waiting for the game's frame 0.00, frames run here 0.00, drawing 0.00, composing 0.00, "
          "presenting 0.00\n",
          "  a frame's parts: the board 0.00 ms, waiting for the sound 0.00, the scene 0.00, the 2D layers 0.00, the "
          "sky 0.00\n"})
        EXPECT_NE(line.find(part), std::string::npos) << part << "\nin\n" << line;
}

}  // namespace

// The picture cap: pictures a second from the frame limit setting and the
// screen's rate, held to 60 while the governor holds smooth motion; a fresh
// interval's pace figures.
#include <gtest/gtest.h>

#include <string>

#include "host/pace/present.h"

namespace {

// Checks two functions that turn numbers into what the pace control and its readout use. The first
// test runs a table of frame limits, screen rates and smooth-motion states through picture_cap and
// compares each result exactly. The other two fill a PaceFigures by hand, pass it to pace_line and
// look at the text that comes back, so no window, clock or game is needed. The expected strings
// hold the wording, spacing and decimals, so a change to the report's format has to be made here
// too.
TEST(PictureCap, FromTheFrameLimitAndTheScreensRate)
{
    struct Case {
        int frame_limit;  // 0 none, -1 the screen's rate
        double screen_hz;
        bool smooth_held;
        double cap;
    };
    // A limit above the screen's rate stands (144 at 60 Hz gives 144), and no limit gives 1e9, in
    // effect uncapped. Smooth motion sets a ceiling, not a target: 144 drops to 60, while 30 and a
    // 50 Hz screen's 50 stay.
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

// A fresh interval's figures hold no time yet: with passes, frames, pictures
// and the 3D on the GPU counted, every time the pace line names is 0.
TEST(PaceLine, AFreshIntervalsTimesAreAllZero)
{
    host::PaceFigures f;
    // The counts are above 0 so that the lines which depend on them are printed; the time sums
    // keep their initial values.
    f.passes = 4;
    f.game_frames = 2;
    f.frames = 3;
    f.pictures = 3;
    f.gpu_3d = true;
    const std::string line = host::pace_line(f);
    for (const char* part :
         {"; a frame 0.00 ms; a picture 0.00 ms (the GPU's set-up 0.00, uploads 0.00), ",
          "  a picture's 3D: the in-between 0.00 ms, the triangles prepared 0.00 ms, the GPU's renderer 0.00 ms "
          "(its set-up 0.00, the rest waiting on the GPU)\n",
          "  a pass 0.00 ms: waiting for the game's frame 0.00, frames run here 0.00, drawing 0.00, composing 0.00, "
          "presenting 0.00\n",
          "  a frame's parts: the board 0.00 ms, waiting for the sound 0.00, the scene 0.00, the 2D layers 0.00, the "
          "sky 0.00\n"})
        EXPECT_NE(line.find(part), std::string::npos) << part << "\nin\n" << line;
}

// The lines under the pace line each show once their count is 1 or more,
// the times averaged over that count.
TEST(PaceLine, EachLineUnderItShowsFromItsFirstCount)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*set)(host::PaceFigures&);
        const char* line;  // nullptr: no line under the pace line
    };
    const Case cases[] = {
        {"nothing counted", [](host::PaceFigures&) {}, nullptr},
        {"one pass",
         [](host::PaceFigures& f) {
             f.passes = 1;
             // Over one pass each average equals its sum. The five parts add up to 16.25, not
             // 16.5, so the pass time has to come from its own sum.
             f.pass_ms_sum = 16.5, f.wait_ms_sum = 2, f.here_ms_sum = 3, f.picture_ms_sum = 4;
             f.compose_ms_sum = 1.25, f.present_ms_sum = 6;
         },
         "  a pass 16.50 ms: waiting for the game's frame 2.00, frames run here 3.00, drawing 4.00, composing 1.25, "
         "presenting 6.00\n"},
        {"two passes",
         [](host::PaceFigures& f) {
             // 33 ms over 2 passes gives 16.50, which tells an average from a plain sum.
             f.passes = 2;
             f.pass_ms_sum = 33;
         },
         "  a pass 16.50 ms: waiting for the game's frame 0.00, frames run here 0.00, drawing 0.00, composing 0.00, "
         "presenting 0.00\n"},
        {"one first half over a refresh and a half",
         [](host::PaceFigures& f) {
             // The index picks the kind, in the order the line prints them: pictures only, first
             // halves, second halves, whole frames.
             f.over[1] = 1;
             f.over_work_ms_sum = 3;
         },
         "  passes over a refresh and a half: 1 (pictures only 0, first halves 1, second halves 0, whole frames 0), "
         "their work before the present 3.00 ms\n"},
        {"one of each kind over a refresh and a half",
         [](host::PaceFigures& f) {
             f.over[0] = f.over[1] = f.over[2] = f.over[3] = 1;
             // Divided by all four kinds together: 10 / 4 = 2.50 ms.
             f.over_work_ms_sum = 10;
         },
         "  passes over a refresh and a half: 4 (pictures only 1, first halves 1, second halves 1, whole frames 1), "
         "their work before the present 2.50 ms\n"},
        {"one game frame",
         [](host::PaceFigures& f) {
             f.game_frames = 1;
             f.game_board_ms = 5, f.game_sound_ms = 0.5, f.game_scene_ms = 1, f.game_layers_ms = 2, f.game_sky_ms = 0.25;
         },
         "  a frame's parts: the board 5.00 ms, waiting for the sound 0.50, the scene 1.00, the 2D layers 2.00, the "
         "sky 0.25\n"},
        {"a tenth of a frame let go at a full queue",
         [](host::PaceFigures& f) {
             f.elapsed_s = 2;
             // 0.2 frames over 2 seconds is 0.1 a second, so less than one whole lost frame
             // already shows the line.
             f.lost_full = 0.2;
         },
         "  frames the clock let go: 0.1/s (0.0 at a hand-over, 0.0 at the cap, 0.0 in dropped backlogs, 0.1 with the "
         "sound queue full)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::PaceFigures f;
        c.set(f);
        const std::string text = host::pace_line(f);
        const size_t end = text.find('\n');
        // Stops here because npos + 1 wraps to 0, and the whole text would then be compared.
        ASSERT_NE(end, std::string::npos);
        // Compares everything after the pace line, so an unexpected extra line fails too. A null
        // line becomes "", since a std::string can't be compared with a null pointer.
        EXPECT_EQ(text.substr(end + 1), c.line ? c.line : "");
    }
}

}  // namespace

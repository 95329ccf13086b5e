// The picture's shape and size as pure functions, the setters' effect on the
// governor, the run's cut after a fall-back to the CPU, and a window scale
// too large for SDL's dummy display.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/picture/window_shape.h"

namespace {

TEST(PictureShape, AspectOfShapeOrWindow)
{
    struct Case {
        int shape;
        bool exact;
        int w, h;
        float aspect;
    } cases[] = {
        {1, false, 1000, 1000, 4.0f / 3.0f},
        {2, false, 1000, 1000, 1.6f},
        {3, false, 1000, 1000, 16.0f / 9.0f},
        {4, false, 1000, 1000, 2.3703704f},  // 64/27, not 21/9
        {0, false, 1000, 0, 1.7777778f},     // no height: 16:9
        {0, false, 4000, 400, 8.888889f},    // clamped above
        {0, false, 400, 400, 1.3333334f},    // clamped below
        {0, false, 1920, 1080, 1920.0f / 1080.0f},
        // A window sized exactly for its shape uses its own exact ratio.
        {4, true, 910, 384, 910.0f / 384.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(host::aspect_for(c.shape, c.exact, c.w, c.h), c.aspect)
            << "shape " << c.shape << " " << c.w << " x " << c.h;
}

TEST(PictureShape, AntialiasingLevelWithinSampleAndWidthLimits)
{
    struct Case {
        int setting, cut, scale;
        float aspect;
        int level;
    } cases[] = {
        {0, 0, 1, 4.0f / 3.0f, 1},  // 0 and 1 both mean no supersampling
        {1, 0, 1, 4.0f / 3.0f, 1},
        {2, 0, 1, 4.0f / 3.0f, 2},
        {3, 0, 2, 16.0f / 9.0f, 3},
        {3, 0, 3, 16.0f / 9.0f, 2},  // 3 x 3 = 9 lines of samples: above 8
        {3, 0, 4, 16.0f / 9.0f, 2},
        {3, 0, 5, 16.0f / 9.0f, 1},  // 2 x 5 = 10
        {3, 0, 6, 4.0f / 3.0f, 1},
        {2, 0, 6, 4.0f / 3.0f, 1},
        {3, 1, 1, 4.0f / 3.0f, 2},   // the governor's cut of one level
        {3, 2, 1, 4.0f / 3.0f, 1},
        // 8.888889 x 768 x 3 = 20480 is too wide; x 2 = 13653 is not.
        {3, 0, 2, 8.888889f, 2},
        // 8.888889 x 1536 x 2 = 27307: too wide even at level 2.
        {3, 0, 4, 8.888889f, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::antialiasing_level_for(c.setting, c.cut, c.scale, c.aspect), c.level)
            << "antialiasing " << c.setting << " cut " << c.cut << " scale " << c.scale << " aspect " << c.aspect;
}

TEST(PictureShape, PictureAndWindowSizes)
{
    struct Case {
        int scale;
        float aspect;
        int width, height, width43;
    } pictures[] = {
        {1, 4.0f / 3.0f, 512, 384, 512},
        {1, 1.6f, 614, 384, 512},
        {2, 2.3703704f, 1820, 768, 1024},
        {3, 16.0f / 9.0f, 2048, 1152, 1536},
        {1, 1.7f, 652, 384, 512},  // 652.8 rounds to 653, then down to even
    };
    for (const Case& c : pictures) {
        host::PictureSize s = host::picture_size_for(c.scale, c.aspect);
        EXPECT_EQ(s.width, c.width) << c.scale << " " << c.aspect;
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.width43, c.width43);
    }

    struct Window {
        int scale, shape, width, height;
    } windows[] = {
        {1, 0, 512, 384}, {1, 1, 512, 384}, {3, 0, 1536, 1152}, {3, 1, 1536, 1152},
        {1, 2, 614, 384}, {2, 4, 1820, 768}, {1, 3, 682, 384},  {2, 3, 1364, 768},
    };
    for (const Window& w : windows) {
        host::Size s = host::window_pixels_for(w.scale, w.shape);
        EXPECT_EQ(s.width, w.width) << "scale " << w.scale << " shape " << w.shape;
        EXPECT_EQ(s.height, w.height);
    }
}

TEST(PictureShape, LargestWindowScaleThatFitsWithBorders)
{
    struct Case {
        host::Fit fit;
        int shape, scale;
    } cases[] = {
        {{1920, 1080, 0, 0, 0, 0, 1}, 0, 2},     // 3 x 384 = 1152 lines do not fit
        {{1920, 1152, 0, 0, 0, 0, 1}, 0, 3},     // exactly fits
        {{1920, 1152, 0, 0, 1, 0, 1}, 0, 2},     // a one-point title bar does not
        {{1536, 1200, 1, 0, 0, 0, 1}, 0, 2},     // a left border: 1536 + 1 is too wide
        {{1920, 1080, 0, 0, 0, 0, 2}, 0, 5},     // two pixels a point: 5 x 384 / 2 = 960 points
        {{500, 1080, 0, 0, 0, 0, 1}, 0, 0},      // not even 1x
        {{0, 1080, 0, 0, 0, 0, 1}, 0, 0},        // no usable bounds
        {{1920, 1080, 0, 0, 0, 0, 1}, 4, 2},     // 21:9 at 1x is 910 wide, at 2x 1820
        {{1800, 1080, 0, 0, 0, 0, 1}, 4, 1},
        {{100000, 100000, 0, 0, 0, 0, 1}, 0, 16},  // never above 16
        // Density 0.1 counts as 0.25: four points a pixel, so not even 1x
        // (512 x 4 = 2048 points) fits.
        {{1920, 1080, 0, 0, 0, 0, 0.1f}, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::fitting_window_scale(c.fit, c.shape), c.scale)
            << c.fit.usable_width << " x " << c.fit.usable_height << " density " << c.fit.density;
}

TEST(PictureShape, AutomaticRenderScaleAndClamp)
{
    struct Case {
        int height, threads, scale;
    } cases[] = {
        {1080, 16, 3},  // ceil(2.8125 - 0.1) = 3
        {1440, 16, 4},  // ceil(3.65) = 4
        {2160, 16, 4},
        {2160, 6, 3},
        {2160, 7, 3},
        {2160, 4, 2},
        {720, 16, 2},
        {400, 16, 2},   // the height allows 1: still 2
        {0, 1, 2},
        {806, 16, 2},   // 2.099 - 0.1 = 1.999: up to 2, not 3
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::auto_render_scale_for(c.height, c.threads), c.scale) << c.height << " lines, " << c.threads;

    for (auto [in, out] : std::vector<std::pair<int, int>>{{-3, 1}, {0, 1}, {1, 1}, {4, 4}, {6, 6}, {9, 6}})
        EXPECT_EQ(host::clamp_render_scale(in), out) << in;
}

// A window-less shape with a governor whose cuts a test can set.
struct ShapeFixture : ::testing::Test {
    settings::Settings settings;
    bool dirty = false;
    std::vector<std::string> lines;
    bool governor_cut = false;
    std::vector<double> holds;
    host::WindowShape shape{settings, dirty, [this](const std::string& line) { lines.push_back(line); }};

    ShapeFixture()
    {
        shape.governor.cuts_in_force = [this] { return governor_cut; };
        shape.governor.clear_cuts = [this] { governor_cut = false; };
        shape.governor.hold = [this](double s) { holds.push_back(s); };
        shape.auto_scale = 3;
    }
};

// Before there is a window the fit shape has no size to follow: 16:9; the
// fixed shapes keep their own.
TEST_F(ShapeFixture, WithoutAWindowTheFitShapeIsSixteenByNine)
{
    for (auto [picture_shape, aspect] : std::vector<std::pair<int, float>>{{0, 16.0f / 9.0f}, {1, 4.0f / 3.0f}}) {
        settings.picture_shape = picture_shape;
        EXPECT_FLOAT_EQ(shape.picture_aspect(), aspect) << "shape " << picture_shape;
    }
}

TEST_F(ShapeFixture, RenderScaleSetterStoresClampedLiftsCutsAndHolds)
{
    struct Case {
        int asked, stored;
    } cases[] = {{0, 1}, {9, 6}, {4, 4}};
    for (const Case& c : cases) {
        lines.clear();
        holds.clear();
        dirty = false;
        governor_cut = true;
        shape.aa_cut = 1;
        shape.render_scale = 1;
        shape.set_render_scale(c.asked);
        EXPECT_EQ(settings.scale, c.stored);
        EXPECT_EQ(shape.render_scale, c.stored);
        EXPECT_EQ(shape.aa_cut, 0);
        EXPECT_TRUE(dirty);
        EXPECT_FALSE(governor_cut);
        EXPECT_EQ(holds, std::vector<double>{3});
        EXPECT_EQ(lines, (std::vector<std::string>{"governor: a setting changed: its cuts lifted\n",
                                                   "render scale " + std::to_string(c.stored) + "x\n"}));
    }
}

TEST_F(ShapeFixture, LiftingWithoutCutsSaysNothingAndAutomaticScaleReturns)
{
    settings.scale = 0;
    shape.render_scale = 1;  // lowered by the governor
    shape.lift_governor_cuts();
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(shape.render_scale, 3);
    EXPECT_EQ(holds, std::vector<double>{3});
}

TEST_F(ShapeFixture, ShapeSetterStoresLiftsAndResizesTheWindow)
{
    int resized = 0;
    shape.window_size_hook = [&] { ++resized; };
    shape.aa_cut = 2;
    shape.set_picture_shape(4);
    EXPECT_EQ(settings.picture_shape, 4);
    EXPECT_TRUE(dirty);
    EXPECT_EQ(shape.aa_cut, 0);
    EXPECT_EQ(resized, 1);
    EXPECT_EQ(lines, std::vector<std::string>{"governor: a setting changed: its cuts lifted\n"});
}

// After the 3D fell back to the CPU the picture is drawn at 1x without
// antialiasing for the rest of the run; the setters used to lift that cut
// while the notice still said so.
TEST_F(ShapeFixture, TheRunsCutOutlivesEverySetter)
{
    settings.scale = 4;
    settings.antialiasing = 3;
    shape.render_scale = 4;
    shape.cut_for_run();
    EXPECT_EQ(shape.render_scale, 1);
    EXPECT_EQ(shape.antialiasing_level(), 1);

    shape.lift_governor_cuts();
    EXPECT_EQ(shape.render_scale, 1);
    shape.set_picture_shape(3);
    EXPECT_EQ(shape.render_scale, 1);
    EXPECT_EQ(shape.antialiasing_level(), 1);
    shape.set_render_scale(5);
    EXPECT_EQ(settings.scale, 5);  // the setting is kept
    EXPECT_EQ(shape.render_scale, 1);
    EXPECT_EQ(lines.back(), "render scale 1x\n");
    shape.apply_fullscreen(true);  // no window: nothing to change
    EXPECT_EQ(shape.render_scale, 1);
    EXPECT_EQ(shape.max_render_scale(), 1);
}

// SDL's dummy display is 1024 x 768 with no borders: a window scale it
// cannot hold is lowered to the largest that fits, saved, and the window
// takes that size.
TEST_F(ShapeFixture, AWindowScaleLargerThanTheScreenIsLoweredToTheLargestThatFits)
{
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("scale", 512, 384, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    shape.window = window;
    struct Case {
        int shape, asked, stored, width, height;
    } cases[] = {
        {2, 3, 1, 614, 384},   // 16:10 at 2x is 1228 pixels wide
        {4, 2, 1, 910, 384},   // 21:9 at 2x is 1820
        {0, 3, 2, 1024, 768},  // 4:3 at 2x is the whole screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        settings.picture_shape = c.shape;
        settings.window_scale = c.asked;
        dirty = false;
        lines.clear();
        shape.apply_window_size();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(),
                  "window size " + std::to_string(c.asked) + "x: larger than the screen, the largest that fits\n");
        EXPECT_EQ(settings.window_scale, c.stored);
        EXPECT_TRUE(dirty);
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window, &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace

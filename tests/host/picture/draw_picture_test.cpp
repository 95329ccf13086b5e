// draw_picture without a window: which scene a picture is drawn from, the
// backdrop's shift, and the layer analysis it keeps for composing.
#include "host/picture/draw_picture.h"
#include "host/picture/picture.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace host {
namespace {

// Two frames of one scene with a model each, a stage's layers: a HUD band
// of full lines in front, the rest of the front empty.
struct Frames {
    video::Scene older, newer;
    std::vector<uint32_t> front = std::vector<uint32_t>(size_t(ARCADE_W) * ARCADE_H, 0);
    std::vector<uint32_t> back = std::vector<uint32_t>(size_t(ARCADE_W) * ARCADE_H, 0xff30a050u);
    std::vector<uint32_t> wide = std::vector<uint32_t>(size_t(WIDE_W) * WIDE_H, 0xff102030u);

    Frames()
    {
        for (video::Scene* s : {&older, &newer}) {
            video::Viewport vp;
            vp.full_screen = true;
            s->viewports.push_back(vp);
            s->seq = video::next_scene_seq();
        }
        for (size_t i = 0; i < size_t(ARCADE_W) * 30; ++i)
            front[i] = 0xff0000ffu;
    }
    void publish(PublishedFrame& f)
    {
        f.newest = &newer;
        f.previous = &older;
        f.front = &front;
        f.back = &back;
        f.wide = &wide;
        f.full_screen = true;
        f.lag_x = 3;
        f.lag_y = -2;
    }
};

TEST(DrawPicture, NewestFrameUnchangedWithoutSmoothMotionAtTheFrameItself)
{
    Frames frames;
    PictureState state;
    frames.publish(state.frame);
    state.options.smooth_motion = false;
    draw_picture(state, true, 1.0);
    EXPECT_EQ(state.plain_pictures, 1u);
    EXPECT_EQ(state.blended_pictures, 0u);
    EXPECT_EQ(state.picture_number, 1u) << "pictures are counted for the GPU check's schedule";
    EXPECT_EQ(drawn_scene(state), &frames.newer) << "the drawing side's own copy, never the game thread's";
    EXPECT_FLOAT_EQ(state.shift_x, -3);
    EXPECT_FLOAT_EQ(state.shift_y, 2);

    // Without the frame before, no in-between even part way.
    state.frame.previous = nullptr;
    draw_picture(state, false, 0.5);
    EXPECT_EQ(state.plain_pictures, 2u);
    EXPECT_EQ(drawn_scene(state), &frames.newer);
}

TEST(DrawPicture, CountsInBetweenPicturesAndCuts)
{
    Frames frames;
    PictureState state;
    frames.publish(state.frame);
    state.options.smooth_motion = true;
    for (double t : {0.25, 0.5, 1.0, 0.0}) {
        SCOPED_TRACE(t);
        draw_picture(state, false, t);
    }
    EXPECT_EQ(state.blended_pictures, 4u);
    EXPECT_EQ(state.between_pictures, 2u) << "only those strictly between the two frames";
    EXPECT_EQ(state.cut_pictures, 0u);
    // A white screen between the frames is a cut: no in-between.
    frames.newer.white = true;
    draw_picture(state, false, 0.5);
    EXPECT_EQ(state.between_pictures, 2u);
    EXPECT_EQ(state.cut_pictures, 1u);
    EXPECT_EQ(state.plain_pictures, 1u);
    // Without smooth motion, the frame itself is neither.
    state.options.smooth_motion = false;
    frames.newer.white = false;
    draw_picture(state, false, 1.0);
    EXPECT_EQ(state.cut_pictures, 1u);
    EXPECT_EQ(state.plain_pictures, 2u);
}

// A texture kept up to date by the rows that changed: after each upload it
// shows the last picture whole, and what was sent is known.
TEST(DrawPicture, UploadsSendTheChangedRowsAndTheTextureShowsTheWholePicture)
{
    constexpr int w = 16, h = 40;
    SDL_Surface* target = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_TRUE(target) << SDL_GetError();
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
    ASSERT_TRUE(r) << SDL_GetError();
    SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    ASSERT_TRUE(t) << SDL_GetError();
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    const auto shown = [&] {
        SDL_RenderTexture(r, t, nullptr, nullptr);
        SDL_FlushRenderer(r);
        std::vector<uint32_t> px(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            std::memcpy(&px[size_t(y) * w], static_cast<uint8_t*>(target->pixels) + size_t(y) * size_t(target->pitch),
                        w * 4);
        return px;
    };
    std::vector<uint32_t> picture(size_t(w) * h, 0xff102030u), sent;
    ASSERT_TRUE(upload_changed(t, picture.data(), w, h, sent));
    EXPECT_EQ(sent, picture);
    EXPECT_EQ(shown(), picture);
    for (const std::array<int, 2> rows : {std::array<int, 2>{10, 21}, {0, 1}, {39, 40}, {5, 35}}) {
        SCOPED_TRACE(rows[0]);
        for (int y = rows[0]; y < rows[1]; ++y)
            for (int x = 0; x < w; ++x)
                picture[size_t(y) * w + size_t(x)] += 0x010203u * uint32_t(y + 1);
        ASSERT_TRUE(upload_changed(t, picture.data(), w, h, sent));
        EXPECT_EQ(sent, picture);
        EXPECT_EQ(shown(), picture);
    }
    // Nothing changed: nothing to send, and the texture as it was.
    ASSERT_TRUE(upload_changed(t, picture.data(), w, h, sent));
    EXPECT_EQ(shown(), picture);
    SDL_DestroyTexture(t);
    SDL_DestroyRenderer(r);
    SDL_DestroySurface(target);
}

TEST(DrawPicture, DrawnRowsAreTheRunsOfRowsWithAlpha)
{
    constexpr int w = 5, h = 12;
    std::vector<uint32_t> px(size_t(w) * h, 0x00ffffffu);  // colour without alpha is nothing
    for (int y : {0, 1, 4, 5, 6, 11})
        px[size_t(y) * w + size_t(y % w)] = 0x01000000u;
    EXPECT_EQ(drawn_rows(px.data(), w, h), (std::vector<std::array<int, 2>>{{0, 2}, {4, 7}, {11, 12}}));
    EXPECT_TRUE(drawn_rows(px.data(), w, 0).empty());
}

TEST(DrawPicture, LayerAnalysisRunsOnlyForANewFrame)
{
    Frames frames;
    PictureState state;
    frames.publish(state.frame);
    draw_picture(state, true, 1.0);
    EXPECT_TRUE(state.sky) << "a stage with a HUD band: the sky shows past the edges";
    EXPECT_EQ(state.side_runs[0], (std::vector<SideRun>{{0, 30, 0xff0000ffu}}));
    EXPECT_EQ(state.fill_colour, 0xff102030u) << "the wide layer's first arcade line";

    // A select screen now, but the layers did not change: the analysis stands.
    state.frame.select = true;
    draw_picture(state, false, 1.0);
    EXPECT_TRUE(state.sky);
    draw_picture(state, true, 1.0);
    EXPECT_FALSE(state.sky);
    EXPECT_EQ(state.side_runs[0], (std::vector<SideRun>{{0, 384, 0xff000000u}})) << "edges disagree: black";
}

TEST(DrawPicture, WideSkyCanBeTurnedOffForTheRun)
{
    EXPECT_TRUE(wide_sky_from(nullptr));
    EXPECT_TRUE(wide_sky_from("1"));
    EXPECT_FALSE(wide_sky_from("0"));

    Frames frames;
    PictureState state;
    state.wide_sky_allowed = false;
    frames.publish(state.frame);
    draw_picture(state, true, 1.0);
    EXPECT_FALSE(state.sky);
    // The runs still follow the detected sky.
    EXPECT_EQ(state.side_runs[0], (std::vector<SideRun>{{0, 30, 0xff0000ffu}}));
}

TEST(DrawPicture, FreeCameraMovesTheBackdropByItsShift)
{
    Frames frames;
    PictureState state;
    frames.publish(state.frame);
    state.free_camera = [](video::Scene& scene, const video::Scene*, float& dx, float& dy, double) {
        scene.white = 1;  // marks the camera's own scene
        dx = 10;
        dy = 4;
        return true;
    };
    draw_picture(state, true, 1.0);
    EXPECT_TRUE(state.freecam_moved);
    EXPECT_FLOAT_EQ(state.saved_shift_x, -3);
    EXPECT_FLOAT_EQ(state.shift_x, -13);
    EXPECT_FLOAT_EQ(state.shift_y, -2);
    ASSERT_TRUE(drawn_scene(state));
    EXPECT_EQ(drawn_scene(state)->white, 1);
    EXPECT_EQ(frames.newer.white, 0) << "the published scene is left alone";
}

// The wide select is wanted while its option is on and the picture is wider
// than 4:3 plus 0.01; it is drawn when a plate came with the frame and the
// edges are not nearly black (576 samples summing 10368, 18 a sample, or
// more), with the side width the window needs (85 columns at 16:9, 195 at
// 64:27).
TEST(DrawPicture, TheWideSelectIsDrawnOnlyWideEnoughWithAPlateAndEdgesNotNearlyBlack)
{
    struct Case {
        const char* what;
        int option;
        float aspect;
        bool plates;
        uint32_t edges;  // the back layer's colour (the front is empty)
        bool wanted, shown;
        int extension;
    };
    const Case cases[] = {
        {"16:9, edges of 18", 2, 16.0f / 9.0f, true, 0xff060606u, true, true, 85},
        {"64:27", 6, 64.0f / 27.0f, true, 0xff060606u, true, true, 195},
        {"edges of 17", 2, 16.0f / 9.0f, true, 0xff060605u, true, false, 0},
        {"4:3 plus 0.01", 2, 1.3433333f, true, 0xff808080u, false, false, 0},
        {"a little wider", 2, 1.3434f, true, 0xff808080u, true, true, 4},
        {"the option off", 0, 16.0f / 9.0f, true, 0xff808080u, false, false, 0},
        {"no plate", 2, 16.0f / 9.0f, false, 0xff808080u, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frames frames;
        std::fill(frames.front.begin(), frames.front.end(), 0u);
        std::fill(frames.back.begin(), frames.back.end(), c.edges);
        PictureState state;
        frames.publish(state.frame);
        state.frame.full_screen = false;  // a select screen: no wide sky
        state.frame.plates = c.plates;
        state.frame.sub_state = 19;
        state.options.wide_select = c.option;
        const float aspect = c.aspect;
        state.picture_aspect = [aspect] { return aspect; };
        int extension = 0;
        state.wide_select_sides = [&](PictureState& s, int width) {
            extension = width;
            s.wide_select_picture.assign(size_t(WIDE_W) * ARCADE_H, 0xff112233u);
        };
        draw_picture(state, true, 1.0);
        EXPECT_EQ(state.wide_select_wanted.load(), c.wanted);
        EXPECT_EQ(state.wide_select_shown, c.shown);
        EXPECT_EQ(extension, c.extension);
    }
}

// A select screen with plates on a wide window: the wide select's sides go
// over the widened back layer, its seam pixels next to the arcade picture are
// filled where they stay transparent, and its edge columns go over the front
// layer's, except on the boss cell's lines at the right.
TEST(DrawPicture, TheWideSelectsSidesJoinTheBackAndFrontLayers)
{
    constexpr uint32_t LEFT = 0xff112233u, RIGHT = 0xff445566u, INNER = 0xff778899u, INNER_RIGHT = 0xffaabbccu;
    constexpr uint32_t BACK = 0xff30a050u, FRONT = 0xff0000ffu;
    Frames frames;
    for (int y = 0; y < ARCADE_H; ++y)
        for (int x : {0, 1, ARCADE_W - 2, ARCADE_W - 1})
            frames.back[size_t(y) * ARCADE_W + size_t(x)] = 0;  // the back layer's edges transparent
    // The side pictures: the sides in their colours, the columns over the
    // arcade picture's edges transparent but on lines 100 and 300.
    std::vector<uint32_t> select(size_t(WIDE_W) * ARCADE_H, 0);
    for (int y = 0; y < ARCADE_H; ++y) {
        uint32_t* line = select.data() + size_t(y) * WIDE_W;
        std::fill(line, line + WIDE_LEFT, LEFT);
        std::fill(line + WIDE_LEFT + ARCADE_W, line + WIDE_W, RIGHT);
        if (y == 100 || y == 300) {
            line[WIDE_LEFT] = line[WIDE_LEFT + 7] = INNER;
            line[WIDE_LEFT + ARCADE_W - 10] = line[WIDE_LEFT + ARCADE_W - 1] = INNER_RIGHT;
        }
    }
    PictureState state;
    frames.publish(state.frame);
    state.frame.full_screen = false;  // a select screen: no wide sky
    state.frame.plates = true;
    state.frame.sub_state = 19;
    state.frame.boss_cell = true;
    state.options.wide_select = 2;
    state.picture_aspect = [] { return 16.0f / 9.0f; };
    state.wide_select_sides = [&](PictureState& s, int) { s.wide_select_picture = select; };
    draw_picture(state, true, 1.0);
    ASSERT_TRUE(state.wide_select_shown);
    ASSERT_EQ(state.wide_back.size(), size_t(WIDE_W) * WIDE_H);
    ASSERT_EQ(state.front_copy.size(), size_t(ARCADE_W) * ARCADE_H);

    struct Case {
        int line, x;
        uint32_t back, front;  // the wide back's pixel at wide x; the front copy's at x - WIDE_LEFT
    };
    const Case cases[] = {
        // a line whose side pictures leave the edges transparent: the seam
        // pixels take the side's colour, the rest the arcade layers'
        {10, WIDE_LEFT - 1, LEFT, 0},
        {10, WIDE_LEFT, LEFT, FRONT},
        {10, WIDE_LEFT + 1, LEFT, FRONT},
        {10, WIDE_LEFT + 2, BACK, FRONT},
        {10, WIDE_LEFT + ARCADE_W - 3, BACK, FRONT},
        {10, WIDE_LEFT + ARCADE_W - 2, RIGHT, FRONT},
        {10, WIDE_LEFT + ARCADE_W - 1, RIGHT, FRONT},
        {50, WIDE_LEFT, LEFT, 0},
        // the side pictures' own edge pixels win over the seam fill and go
        // over the front layer's edges ...
        {100, WIDE_LEFT, INNER, INNER},
        {100, WIDE_LEFT + 1, LEFT, 0},
        {100, WIDE_LEFT + 7, INNER, INNER},
        {100, WIDE_LEFT + 8, BACK, 0},
        {100, WIDE_LEFT + ARCADE_W - 11, BACK, 0},
        {100, WIDE_LEFT + ARCADE_W - 10, INNER_RIGHT, INNER_RIGHT},
        {100, WIDE_LEFT + ARCADE_W - 1, INNER_RIGHT, INNER_RIGHT},
        // ... but for the right edge on the boss cell's lines
        {300, WIDE_LEFT, INNER, INNER},
        {300, WIDE_LEFT + ARCADE_W - 10, INNER_RIGHT, 0},
        {300, WIDE_LEFT + ARCADE_W - 1, INNER_RIGHT, 0},
        {369, WIDE_LEFT + ARCADE_W - 1, RIGHT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " x " << c.x);
        EXPECT_EQ(state.wide_back[size_t(WIDE_TOP + c.line) * WIDE_W + size_t(c.x)], c.back);
        const int ax = c.x - WIDE_LEFT;
        if (ax >= 0 && ax < ARCADE_W) {
            EXPECT_EQ(state.front_copy[size_t(c.line) * ARCADE_W + size_t(ax)], c.front);
        }
    }
}

}  // namespace
}  // namespace host

// Screenshot names, the picture's rectangle in the window, a screenshot of a
// window on SDL's software renderer, and the last frame at the arcade's size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "host/demo_fight.h"
#include "host/picture/renderer_choice.h"
#include "kit.h"
#include "host/picture/screenshot.h"
#include "host/temp_folder.h"
#include "host/png_pixels.h"
#include "video/raster/raster.h"

namespace {

void touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

TEST(Screenshot, NamesContinueAfterTheTakenOnes)
{
    kxtest::TempFolder dir;
    std::string folder = dir.path.string();
    touch(dir / "kx3_0001.png");
    touch(dir / "kx3_0002.png");
    int counter = 0;
    EXPECT_EQ(host::next_screenshot_path(folder, counter), folder + "/kx3_0003.png");
    EXPECT_EQ(counter, 3);
    // The next search of the run starts after the last one taken.
    touch(dir / "kx3_0003.png");
    EXPECT_EQ(host::next_screenshot_path(folder, counter), folder + "/kx3_0004.png");
    EXPECT_EQ(counter, 4);
}

// Past 9999 the names grow a fifth digit; a taken name is never overwritten.
TEST(Screenshot, PastNineThousandNineHundredNinetyNineNothingIsOverwritten)
{
    kxtest::TempFolder dir;
    std::string folder = dir.path.string();
    touch(dir / "kx3_9999.png");
    touch(dir / "kx3_10000.png");
    int counter = 9998;
    EXPECT_EQ(host::next_screenshot_path(folder, counter), folder + "/kx3_10001.png");
    EXPECT_EQ(counter, 10001);
    counter = 9999;  // from 9999 on the search still looks
    EXPECT_EQ(host::next_screenshot_path(folder, counter), folder + "/kx3_10001.png");
}

TEST(Screenshot, PictureRectangleCentredInTheOutput)
{
    struct Case {
        int w, h;
        float aspect;
        host::PictureRect rect;
    } cases[] = {
        {1920, 1080, 4.0f / 3.0f, {240, 0, 1440, 1080}},  // pillar-boxed
        {1920, 1080, 16.0f / 9.0f, {0, 0, 1920, 1080}},
        {1000, 1000, 1.6f, {0, 188, 1000, 625}},          // letter-boxed: 187.5 rounds up
        {1366, 768, 2.3703704f, {0, 96, 1366, 576}},      // 576.3 rounds to 576, 95.9 to 96
    };
    for (const Case& c : cases) {
        host::PictureRect r = host::picture_rect(c.w, c.h, c.aspect);
        EXPECT_EQ(r.x, c.rect.x) << c.w << " x " << c.h << " at " << c.aspect;
        EXPECT_EQ(r.y, c.rect.y);
        EXPECT_EQ(r.width, c.rect.width);
        EXPECT_EQ(r.height, c.rect.height);
    }
}

// A window on SDL's software renderer: red bars at the sides of a 4:3 blue
// picture in a 16:9 output; the screenshot holds the picture only.
TEST(Screenshot, TakesThePictureRectangleOfTheComposedScreen)
{
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("shot", 320, 180, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateRenderer(window, "software");
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    kxtest::TempFolder data;
    std::vector<std::string> lines;
    auto log = [&](const std::string& l) { lines.push_back(l); };
    auto compose = [&] {
        SDL_SetRenderDrawColor(renderer, 255, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_SetRenderDrawColor(renderer, 0, 0, 255, 255);
        SDL_FRect picture{40, 0, 240, 180};
        SDL_RenderFillRect(renderer, &picture);
    };
    int counter = 0;
    ASSERT_TRUE(host::take_screenshot(renderer, data.path.string(), counter, 4.0f / 3.0f, compose, log));
    std::string path = data / "Screenshots/kx3_0001.png";
    EXPECT_EQ(lines, std::vector<std::string>{"screenshot " + path + "\n"});
    int w = 0, h = 0;
    std::vector<uint32_t> pixels = kxtest::png_pixels(path, w, h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 180);
    for (uint32_t p : pixels)
        ASSERT_EQ(p, 0xFFFF0000u);  // blue, opaque: no bar in it

    // A screenshot that cannot be written says so instead of claiming it.
    std::filesystem::remove_all(data / "Screenshots");
    touch(data / "Screenshots");  // a file where the folder should be
    lines.clear();
    EXPECT_FALSE(host::take_screenshot(renderer, data.path.string(), counter, 4.0f / 3.0f, compose, log));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("screenshot " + data / "Screenshots/kx3_0002.png: not written (", 0), 0u) << lines[0];

    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

// A picture that cannot be read back writes no file and says why, where a
// reason is asked for.
TEST(Screenshot, APictureNotReadBackWritesNothing)
{
    kxtest::TempFolder data;
    const std::string path = data / "shot.png";
    std::string error;
    EXPECT_FALSE(host::window_to_png(nullptr, path, nullptr, &error));
    EXPECT_EQ(error.rfind("the picture couldn't be read back (", 0), 0u) << error;
    EXPECT_FALSE(host::window_to_png(nullptr, path, nullptr, nullptr));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The frame at 1x: the back layer where it has pixels and black elsewhere,
// the 3D over it, the front layer over both without blending. The layers hold
// the tile generator's ARGB words; the file holds their red, green and blue.
TEST(Screenshot, FrameAtTheArcadesSizeLayersAndThreeD)
{
    constexpr int W = 496, H = 384;
    constexpr uint32_t BACK_ARGB = 0xFF102030u, BACK_RGBA = 0xFF302010u;    // red 0x10, green 0x20, blue 0x30
    constexpr uint32_t FRONT_ARGB = 0x80C00000u, FRONT_RGBA = 0xFF0000C0u;  // half-transparent red, taken as it is
    host::Game::Drawing frame;
    frame.back_layer.assign(size_t(W) * H, 0);
    frame.front_layer.assign(size_t(W) * H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W / 4; ++x)
            frame.back_layer[size_t(y) * W + x] = BACK_ARGB;  // the left quarter
    for (int x = W / 2; x < W; ++x)
        frame.front_layer[size_t(10) * W + x] = FRONT_ARGB;  // row 10, right half

    kxtest::TempFolder dir;
    video::Raster raster;
    std::string error;
    ASSERT_TRUE(host::frame_to_png(dir / "empty.png", frame, raster, &error)) << error;
    int w = 0, h = 0;
    std::vector<uint32_t> p = kxtest::png_pixels(dir / "empty.png", w, h);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    EXPECT_EQ(p[size_t(100) * W + 10], BACK_RGBA);
    EXPECT_EQ(p[size_t(100) * W + 300], 0xFF000000u);  // nothing: black
    EXPECT_EQ(p[size_t(10) * W + 300], FRONT_RGBA);
    EXPECT_EQ(p[size_t(10) * W + 10], BACK_RGBA);

    // The probe's white square fills the 3D picture: white over the back
    // layer, the front layer still on top.
    frame.scenes[0] = host::probe_scene();
    frame.scene_index = 0;
    ASSERT_TRUE(host::frame_to_png(dir / "square.png", frame, raster, &error)) << error;
    p = kxtest::png_pixels(dir / "square.png", w, h);
    ASSERT_EQ(p.size(), size_t(W) * H);
    EXPECT_EQ(p[size_t(100) * W + 10], 0xFFFFFFFFu);
    EXPECT_EQ(p[size_t(100) * W + 300], 0xFFFFFFFFu);
    EXPECT_EQ(p[size_t(10) * W + 300], FRONT_RGBA);
}

// The demo game's frame: every opaque pixel of its front layer is in the
// file with its own red, green and blue.
TEST(Screenshot, DemoGameFrameKeepsTheFrontLayersColours)
{
    auto game = kxtest::demo_image_game();
    ASSERT_TRUE(game);
    kxtest::play_into_the_fight(*game);
    game->publish_frame();

    kxtest::TempFolder dir;
    video::Raster raster;
    std::string path = std::getenv("KX3_KEEP_FRAME_PNG") ? std::getenv("KX3_KEEP_FRAME_PNG") : dir / "frame.png";
    std::string error;
    ASSERT_TRUE(host::frame_to_png(path, game->drawing, raster, &error)) << error;
    int w = 0, h = 0;
    std::vector<uint32_t> p = kxtest::png_pixels(path, w, h);
    ASSERT_EQ(w, 496);
    ASSERT_EQ(h, 384);
    const std::vector<uint32_t>& front = game->drawing.front_layer;
    int checked = 0, wrong = 0;
    for (size_t i = 0; i < front.size(); ++i) {
        uint32_t c = front[i];
        if (c >> 24 != 0xFF)
            continue;
        ++checked;
        uint8_t r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
        wrong += p[i] != (0xFF000000u | uint32_t(b) << 16 | uint32_t(g) << 8 | r);
    }
    EXPECT_GT(checked, 200);
    EXPECT_EQ(wrong, 0) << "of " << checked;
}

}  // namespace

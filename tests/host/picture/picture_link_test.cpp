// The picture texture sized for the render scale and antialiasing on SDL's
// software renderer, and the picture side reading the window's shape and the
// renderer choice through the links.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include "host/picture/picture_link.h"
#include "video/gpu/r3d_gpu.h"

namespace {

struct Linked : ::testing::Test {
    settings::Settings settings;
    bool dirty = false;
    std::vector<std::string> lines;
    host::WindowShape shape{settings, dirty, [this](const std::string& l) { lines.push_back(l); }};
    host::RendererChoice choice{settings, dirty, shape, [this](const std::string& l) { lines.push_back(l); }};
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        window = SDL_CreateWindow("link", 1024, 768, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        renderer = SDL_CreateRenderer(window, "software");
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        shape.window = window;
    }
    void TearDown() override
    {
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
};

TEST_F(Linked, PictureTextureFollowsScaleShapeAndAntialiasing)
{
    settings.picture_shape = 1;
    settings.antialiasing = 2;
    shape.render_scale = 1;
    video::Raster raster;
    SDL_Texture* texture = nullptr;
    ASSERT_TRUE(host::size_picture(shape, renderer, raster, texture));
    ASSERT_NE(texture, nullptr);
    float w = 0, h = 0;
    SDL_GetTextureSize(texture, &w, &h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 384);
    EXPECT_EQ(raster.width, 1024);  // two samples a pixel each way
    EXPECT_EQ(raster.height, 768);
    SDL_BlendMode blend{};
    SDL_GetTextureBlendMode(texture, &blend);
    EXPECT_EQ(blend, SDL_BLENDMODE_BLEND_PREMULTIPLIED);

    // The same size keeps the texture; a wider shape makes a new one, and
    // the old one goes.
    SDL_Texture* first = texture;
    bool first_gone = false;
    ASSERT_TRUE(SDL_SetPointerPropertyWithCleanup(
        SDL_GetTextureProperties(first), "test.gone", &first_gone,
        [](void*, void* value) { *static_cast<bool*>(value) = true; }, nullptr));
    ASSERT_TRUE(host::size_picture(shape, renderer, raster, texture));
    EXPECT_EQ(texture, first);
    EXPECT_FALSE(first_gone);
    // 16:9 at the same scale: as high, wider.
    settings.picture_shape = 3;
    ASSERT_TRUE(host::size_picture(shape, renderer, raster, texture));
    EXPECT_TRUE(first_gone);
    SDL_GetTextureSize(texture, &w, &h);
    EXPECT_EQ(w, 682);
    EXPECT_EQ(h, 384);
    shape.render_scale = 2;
    ASSERT_TRUE(host::size_picture(shape, renderer, raster, texture));
    SDL_GetTextureSize(texture, &w, &h);
    EXPECT_EQ(w, 1364);
    EXPECT_EQ(h, 768);
    EXPECT_EQ(raster.width, 2728);
    EXPECT_EQ(raster.width43, 2048);
    SDL_DestroyTexture(texture);
}

// A renderer that makes no texture: each scale down to 1x is tried, each
// failure logged, and the picture has no texture.
TEST_F(Linked, APictureTextureThatCannotBeMadeAtAnyScaleIsNone)
{
    settings.picture_shape = 1;
    settings.antialiasing = 1;
    shape.render_scale = 2;
    video::Raster raster;
    SDL_Texture* texture = nullptr;
    EXPECT_FALSE(host::size_picture(shape, nullptr, raster, texture));
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(shape.render_scale, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("a 1024 x 768 picture is too large here (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("): trying 1x\n"), std::string::npos) << lines[0];
}

TEST_F(Linked, ThePictureSideReadsTheShapeAndTheChoice)
{
    host::PictureState state;
    state.renderer = renderer;
    R3dGpu gpu;
    host::link_picture(state, choice, shape, gpu);
    settings.picture_shape = 3;
    settings.antialiasing = 3;
    shape.render_scale = 2;
    EXPECT_FLOAT_EQ(state.picture_aspect(), 16.0f / 9.0f);
    EXPECT_EQ(state.antialiasing_level(), 3);
    ASSERT_TRUE(state.size_picture());
    ASSERT_NE(state.picture_texture, nullptr);
    EXPECT_EQ(state.raster.height, 768 * 3);

    choice.state.on = true;
    state.gpu.fallback("it stopped drawing", false);
    EXPECT_FALSE(*state.gpu.on);
    EXPECT_TRUE(choice.state.failed);
    EXPECT_EQ(state.antialiasing_level(), 1);  // the run's cut after the fall-back
    EXPECT_EQ(lines.back(), "the 3D on the GPU: it stopped drawing: on the CPU from now on (this run)\n");
    SDL_DestroyTexture(state.picture_texture);
    state.picture_texture = nullptr;
}

}  // namespace

// The SDL painter's own textures on SDL's software renderer, read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <SDL3/SDL.h>

#include "host/picture/picture.h"
#include "host/picture/sdl_painter.h"

namespace {

// SDL's software renderer drawing into a surface of its own.
struct Software {
    SDL_Surface* window;
    SDL_Renderer* renderer;

    Software(int w, int h)
        : window(SDL_CreateSurface(w, h, SDL_PIXELFORMAT_ARGB8888)),
          renderer(window ? SDL_CreateSoftwareRenderer(window) : nullptr)
    {
    }
    ~Software()
    {
        if (renderer)
            SDL_DestroyRenderer(renderer);
        SDL_DestroySurface(window);
    }
    // What it shows, ARGB, row after row; empty when it cannot be read back.
    std::vector<uint32_t> shown() const
    {
        std::vector<uint32_t> out;
        SDL_Surface* read = SDL_RenderReadPixels(renderer, nullptr);
        SDL_Surface* argb = read ? SDL_ConvertSurface(read, SDL_PIXELFORMAT_ARGB8888) : nullptr;
        SDL_DestroySurface(read);
        if (!argb)
            return out;
        for (int y = 0; y < argb->h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) +
                                                                size_t(y) * size_t(argb->pitch));
            out.insert(out.end(), row, row + argb->w);
        }
        SDL_DestroySurface(argb);
        return out;
    }
};

// The boss cell's picture is 73 x 96 pixels: the painter's texture takes it
// whole, no row read past its end.
TEST(SdlPainter, TheBossCellIsDrawnFromItsWholePicture)
{
    Software screen(73, 96);
    ASSERT_NE(screen.renderer, nullptr) << SDL_GetError();
    std::vector<uint32_t> cell(size_t(73) * 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 73; ++x)
            cell[size_t(y) * 73 + size_t(x)] = 0xFF000000u | uint32_t(x * 3) << 16 | uint32_t(y * 2) << 8 | 0x40u;
    host::PictureState state;
    state.renderer = screen.renderer;
    host::SdlPainter painter(state);
    const SDL_FRect whole{0, 0, 73, 96};
    painter.boss(cell.data(), whole, whole);
    const std::vector<uint32_t> px = screen.shown();
    ASSERT_EQ(px.size(), cell.size());
    size_t wrong = 0;
    for (size_t i = 0; i < px.size(); ++i)
        wrong += px[i] != cell[i];
    EXPECT_EQ(wrong, 0u);
    SDL_DestroyTexture(state.boss_texture);
    state.boss_texture = nullptr;
}

// A layer drawn at half its alpha is whole again at its next draw.
TEST(SdlPainter, ALayerDrawnFadedIsWholeAgainAtItsNextDraw)
{
    Software screen(16, 4);
    ASSERT_NE(screen.renderer, nullptr) << SDL_GetError();
    host::PictureState state;
    state.renderer = screen.renderer;
    state.back_texture = SDL_CreateTexture(screen.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 4, 4);
    ASSERT_NE(state.back_texture, nullptr) << SDL_GetError();
    SDL_SetTextureBlendMode(state.back_texture, SDL_BLENDMODE_BLEND);
    const std::vector<uint32_t> white(16, 0xffffffffu);
    SDL_UpdateTexture(state.back_texture, nullptr, white.data(), 16);
    host::SdlPainter painter(state);
    painter.clear();
    const SDL_FRect src{0, 0, 4, 4};
    painter.draw(host::Layer::back, src, SDL_FRect{0, 0, 4, 4}, false, false, false, 0.5f);
    painter.draw(host::Layer::back, src, SDL_FRect{8, 0, 4, 4}, false, false, false);
    const std::vector<uint32_t> px = screen.shown();
    ASSERT_EQ(px.size(), 64u);
    EXPECT_NEAR(int(px[1] & 0xff), 128, 1) << "half the alpha over black";
    EXPECT_EQ(px[9], 0xffffffffu) << "the next draw whole";
    SDL_DestroyTexture(state.back_texture);
    state.back_texture = nullptr;
}

// The colours go through a target of the output's size: a picture of
// another width or height gets a target of its own size, not the last one's.
TEST(SdlPainter, TheColourTargetTakesEachPicturesSize)
{
    Software screen(64, 48);
    ASSERT_NE(screen.renderer, nullptr) << SDL_GetError();
    host::PictureState state;
    state.renderer = screen.renderer;
    host::SdlPainter painter(state);
    struct Size {
        int w, h;
    };
    uint32_t step = 0;
    for (const Size size : {Size{40, 48}, Size{64, 48}, Size{64, 30}, Size{64, 30}}) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
        // Each picture its own colours.
        ++step;
        const uint32_t LEFT = 0xff00c000u + step, RIGHT = 0xff0000c0u + (step << 8), FOOT = 0xffc00000u + step;
        painter.clear();
        ASSERT_TRUE(painter.begin_colours(size.w, size.h));
        painter.fill(0, 0, float(size.w / 2), float(size.h), LEFT);
        painter.fill(float(size.w / 2), 0, float(size.w - size.w / 2), float(size.h), RIGHT);
        painter.fill(0, float(size.h - 1), float(size.w), 1, FOOT);
        painter.end_colours(size.w, size.h, 0, 100, 100);
        const std::vector<uint32_t> px = screen.shown();
        ASSERT_EQ(px.size(), size_t(64) * 48);
        const auto at = [&](int x, int y) { return px[size_t(y) * 64 + size_t(x)]; };
        EXPECT_EQ(at(0, 0), LEFT);
        EXPECT_EQ(at(size.w / 2 - 1, size.h - 2), LEFT);
        EXPECT_EQ(at(size.w / 2, 0), RIGHT);
        EXPECT_EQ(at(size.w - 1, size.h - 2), RIGHT);
        EXPECT_EQ(at(size.w - 1, size.h - 1), FOOT);
        if (size.h < 48) {
            EXPECT_EQ(at(0, size.h), 0xff000000u) << "below the picture: the clear";
        }
    }
    SDL_DestroyTexture(state.colour_target);
    state.colour_target = nullptr;
}

}  // namespace

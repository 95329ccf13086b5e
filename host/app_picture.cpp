/*
 * Draws a game frame in memory and shows it centred in the window. draw stacks the back layer, the
 * rasterised scene and the front layer into pixels, and uploads them if there is a texture;
 * compose only presents that texture. The pixels outlive the texture, so make_texture can refill a
 * new one.
 */
#include "host/app_picture.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "host/game.h"

namespace host {

namespace {
constexpr int W = 496, H = 384;

// The tile layers keep red in bits 16 to 23, the raster's compose in the low byte.
uint32_t swap_red_blue(uint32_t p)
{
    // 0xFF112233 becomes 0xFF332211; applying it twice gives the original back.
    return (p & 0xFF00FF00u) | ((p & 0xFF) << 16) | ((p >> 16) & 0xFF);
}
}

AppPicture::AppPicture() : pixels(size_t(W) * H, 0xFF000000u)
{
    raster.resize(W, H, 0);
}

AppPicture::~AppPicture()
{
    release();
}

void AppPicture::release()
{
    if (texture)
        SDL_DestroyTexture(texture);
    texture = nullptr;
}

bool AppPicture::make_texture(SDL_Renderer* renderer)
{
    release();
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, W, H);
    if (!texture)
        return false;
    SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_LINEAR);
    if (drawn)
        SDL_UpdateTexture(texture, nullptr, pixels.data(), W * 4);
    return true;
}

double AppPicture::draw(Game& game)
{
    const auto start = std::chrono::steady_clock::now();
    const Game::Drawing& d = game.drawing;
    const video::Scene& scene = d.scenes[d.scene_index];
    // Falls back to the board's live texture memory when the drawing carries no copy.
    const uint16_t* texture_ram = d.texture.empty() ? game.board.texture_ram.data() : d.texture.data();
    raster.render(scene, texture_ram);
    std::vector<uint32_t> back(size_t(W) * H, 0xFF000000u);
    if (d.back_layer.size() == back.size())
        for (size_t i = 0; i < back.size(); ++i)
            if (d.back_layer[i] >= 0x1000000u)
                back[i] = swap_red_blue(d.back_layer[i]);
    raster.compose(back.data(), pixels.data());
    // The texture wants red in bits 16 to 23. The front layer already has that order, so it goes
    // on afterwards, unswapped.
    for (uint32_t& p : pixels)
        p = swap_red_blue(p);
    if (d.front_layer.size() == pixels.size())
        for (size_t i = 0; i < pixels.size(); ++i)
            if (d.front_layer[i] >= 0x1000000u)
                pixels[i] = d.front_layer[i] | 0xFF000000u;
    if (texture)
        SDL_UpdateTexture(texture, nullptr, pixels.data(), W * 4);
    drawn = true;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void AppPicture::compose(SDL_Renderer* renderer) const
{
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (!texture || !drawn)
        return;
    int ow = 0, oh = 0;
    SDL_GetCurrentRenderOutputSize(renderer, &ow, &oh);
    if (ow <= 0 || oh <= 0)
        return;
    float w = float(ow), h = float(oh);
    // Fits a 4:3 picture: at 1920x1080, 5760 > 4320, so the width becomes 1440 with 240 black on
    // each side.
    if (w * 3 > h * 4)
        w = h * 4 / 3;
    else
        h = w * 3 / 4;
    const SDL_FRect to{std::round((float(ow) - w) / 2), std::round((float(oh) - h) / 2), std::round(w), std::round(h)};
    SDL_RenderTexture(renderer, texture, nullptr, &to);
}

}  // namespace host

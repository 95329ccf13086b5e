#pragma once
// A renderer's pixels as RGBA32 bytes, row after row, its queued drawing
// done first.
#include <SDL3/SDL.h>

#include <cstring>
#include <vector>

namespace test_support {

inline std::vector<Uint8> render_pixels(SDL_Renderer* renderer) {
    SDL_FlushRenderer(renderer);
    std::vector<Uint8> out;
    SDL_Surface* s = SDL_RenderReadPixels(renderer, nullptr);
    SDL_Surface* c = s ? SDL_ConvertSurface(s, SDL_PIXELFORMAT_RGBA32) : nullptr;
    if (c) {
        out.resize(size_t(c->w) * size_t(c->h) * 4);
        for (int y = 0; y < c->h; ++y)
            std::memcpy(out.data() + size_t(y) * size_t(c->w) * 4, static_cast<const Uint8*>(c->pixels) + y * c->pitch, size_t(c->w) * 4);
    }
    SDL_DestroySurface(c);
    SDL_DestroySurface(s);
    return out;
}

} // namespace test_support

// A PNG file's pixels as SDL's own loader decodes them: an independent reader
// for the files the program writes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <SDL3/SDL_pixels.h>
#include <SDL3/SDL_surface.h>

namespace kxtest {

// The pixels in RGBA byte order, row after row; empty (and a failed test)
// when SDL cannot read the file.
inline std::vector<uint32_t> png_pixels(const std::string& path, int& width, int& height)
{
    SDL_Surface* loaded = SDL_LoadPNG(path.c_str());
    if (!loaded) {
        ADD_FAILURE() << "SDL can't read " << path << ": " << SDL_GetError();
        return {};
    }
    SDL_Surface* s = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_ABGR8888);
    SDL_DestroySurface(loaded);
    width = s->w;
    height = s->h;
    std::vector<uint32_t> out(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(&out[size_t(y) * width], static_cast<uint8_t*>(s->pixels) + size_t(y) * s->pitch, size_t(width) * 4);
    SDL_DestroySurface(s);
    return out;
}

}  // namespace kxtest

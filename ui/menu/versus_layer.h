// The versus card's geometry layer drawn into the window. SDL's software
// renderer fills its panels pixel by pixel (some 14 ms a picture at
// 1280x720). Fully faded in, the layer covers the window opaquely and stays
// the same, so there it is drawn once into a texture of the window's size and
// copied from it; while it fades, and on other renderers, its triangles are
// drawn as they are.
#pragma once

#include <SDL3/SDL.h>

class VersusLayer {
public:
    VersusLayer() = default;
    ~VersusLayer() { Release(); }
    VersusLayer(const VersusLayer&) = delete;
    VersusLayer& operator=(const VersusLayer&) = delete;

    // Draws the layer for an output of width x height at fade `fade` (1:
    // fully shown), on the software renderer from the kept copy where it can.
    void Draw(SDL_Renderer* renderer, int width, int height, float fade, bool software);
    // Drops the kept copy (the card has ended).
    void Release();
    // Whether the last Draw copied the kept picture.
    bool copied() const { return copied_; }

private:
    SDL_Texture* kept_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    int w_ = 0, h_ = 0;
    bool opaque_ = false;  // the kept picture covers every pixel
    bool copied_ = false;

    bool Keep(SDL_Renderer* renderer, int width, int height);
};

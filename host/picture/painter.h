// What composing lays the picture with. compose_picture walks the picture's
// layout once and hands each piece to a painter: the renderer's own draws
// (SDL's GPU, OpenGL and Vulkan renderers), or the same draws made on the
// CPU into one picture of the window (SDL's software renderer, whose own
// scaled and blended draws cost many times more than the CPU's).
//
// Rectangles are in the current target's pixels; a draw covers the pixels
// whose centres lie inside it, and reads its layer where those centres fall,
// as a GPU does.
#pragma once
#include <cstdint>
#include <string>

#include <SDL3/SDL_rect.h>

struct SDL_Surface;

namespace host {

// The pictures composing lays, each with its own blending: the tile layers,
// the panorama, the boss cell and the flags blend by their alpha; the 3D
// (the CPU's or the GPU's) is premultiplied.
enum class Layer { back, front, picture, gpu_picture, panorama };

class Painter {
public:
    virtual ~Painter() = default;

    // Whether the layer holds a picture now, and its size in texels.
    virtual bool size(Layer layer, float& w, float& h) const = 0;
    bool has(Layer layer) const
    {
        float w = 0, h = 0;
        return size(layer, w, h);
    }
    // Whether a layer drawn as strips of its rows gives the pixels of the
    // whole layer drawn at once.
    virtual bool strips_match() const = 0;

    virtual void clear() = 0;  // opaque black
    // An opaque ARGB colour.
    virtual void fill(float x, float y, float w, float h, uint32_t argb) = 0;
    // `src` of the layer over `dst`, mirrored on either axis, filtered
    // (`linear`) or not, its alpha scaled by `alpha`.
    virtual void draw(Layer layer, const SDL_FRect& src, const SDL_FRect& dst, bool flip_x, bool flip_y,
                      bool linear, float alpha = 1) = 0;
    // The same unmirrored, its alpha scaled from `left` at dst's left edge to
    // `right` at its right edge (the panorama's fading ends).
    virtual void fade(Layer layer, const SDL_FRect& src, const SDL_FRect& dst, bool linear, float left,
                      float right) = 0;
    // The boss's select cell: `src` of its 73 x 96 ARGB words over `dst`, nearest.
    virtual void boss(const uint32_t* cell, const SDL_FRect& src, const SDL_FRect& dst) = 0;
    // A player's flag (0 or 1) of `code`, its cell at (x, y) in the flags'
    // atlas, filtered.
    virtual void flag(int player, const std::string& code, const SDL_Surface& atlas, int x, int y,
                      const SDL_FRect& dst) = 0;
    // Later draws only inside `rect`; null: everywhere.
    virtual void clip(const SDL_Rect* rect) = 0;
    virtual bool clipped() const = 0;

    // The CRT colours over everything drawn between the two calls; begin
    // gives false when they cannot be had (then end does nothing).
    virtual bool begin_colours(int w, int h) = 0;
    virtual void end_colours(int w, int h, int preset, int brightness, int gamma) = 0;
    // The screen filter over `rect` (whole pixels).
    virtual void filter(int x, int y, int w, int h, int kind) = 0;

    // Everything drawn reaches the target.
    virtual void finish() = 0;
};

}  // namespace host

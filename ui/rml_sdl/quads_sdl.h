// Quads drawn as copies on SDL's software renderer. It draws geometry
// triangle by triangle, pixel by pixel: a translucent fill over the window
// takes milliseconds and a glyph several microseconds. A copy of a texture at
// its own size without colour or alpha modulation is blended in wide
// registers instead. So axis-aligned quads on whole pixels are drawn as such
// copies: a large solid one from tiles of its colour, a textured one from a
// copy of its texture tinted with its colour.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

class SoftwareQuads {
public:
    // A quad of a geometry: where it lands, the texels it shows (none for a
    // solid one) and its colour (straight alpha, bytes as SDL takes them).
    struct Quad {
        SDL_Rect dst{0, 0, 0, 0};
        SDL_Rect src{0, 0, 0, 0};
        SDL_Color colour{0, 0, 0, 0};
    };
    // The quads of a triangle list, six indices each: four corners of an
    // axis-aligned rectangle on whole pixels, one colour, and for a texture
    // (tex_w x tex_h texels, 0 without one) its texels at their own size,
    // neither flipped nor turned. False, with `out` undefined, when any six
    // are not such a quad (one with no area is not).
    static bool AsQuads(const SDL_Vertex* vertices, int vertex_count, const int* indices, int index_count, int tex_w,
                        int tex_h, std::vector<Quad>& out);
    // A byte of a colour channel times a byte of modulation, over 255, rounded.
    static uint8_t Modulate(unsigned value, unsigned by);

    explicit SoftwareQuads(SDL_Renderer* renderer) : renderer_(renderer) {}
    ~SoftwareQuads();
    SoftwareQuads(const SoftwareQuads&) = delete;
    SoftwareQuads& operator=(const SoftwareQuads&) = delete;

    // Solid quads smaller than this many pixels keep the triangles: a copy
    // saves little there.
    static constexpr int MIN_FILL_AREA = 4096;
    // Whether a solid quad is drawn by Draw (else by the triangles).
    static bool Fills(const Quad& q) { return q.dst.w * q.dst.h >= MIN_FILL_AREA; }

    // Keeps a texture's straight RGBA32 texels (BGRA32 with `bgra`; rows
    // `pitch` bytes apart) for its tinted copies.
    void Keep(SDL_Texture* texture, const uint8_t* rgba, int w, int h, int pitch, bool bgra = false);
    // The size of a kept texture; false for one not kept.
    bool Size(SDL_Texture* texture, int& w, int& h) const;
    // Forgets a texture and its tinted copies.
    void Forget(SDL_Texture* texture);
    // Draws a quad as a copy: solid (texture null) or of a kept texture.
    // False when it cannot (no texture of its colour could be made).
    bool Draw(const Quad& q, SDL_Texture* texture);

private:
    struct Kept {
        int w = 0, h = 0;
        std::vector<uint32_t> argb;  // straight ARGB8888
    };
    struct Tint {
        SDL_Texture* source = nullptr;
        uint32_t argb = 0;  // the colour
        SDL_Texture* texture = nullptr;
        size_t bytes = 0;
    };
    struct Fill {
        uint32_t argb = 0;
        SDL_Texture* texture = nullptr;  // TILE x TILE of the colour
    };
    // A fill is copied tile by tile; colours and tinted bytes kept at most.
    static constexpr int TILE = 256;
    static constexpr size_t FILLS = 16, TINT_BYTES = size_t(32) << 20;
    SDL_Renderer* renderer_;
    std::unordered_map<SDL_Texture*, Kept> kept_;
    std::vector<Fill> fills_;  // oldest use first
    std::vector<Tint> tints_;  // oldest use first
    size_t tint_bytes_ = 0;

    SDL_Texture* FillOf(uint32_t argb);
    SDL_Texture* TintOf(SDL_Texture* texture, SDL_Color colour);
};

/*
 * Bakes the scanline or CRT pattern into one overlay texture that the painter draws over the
 * finished picture with a multiplying blend. filter_overlay is the entry: while size and filter
 * match it hands back the caller's texture, otherwise it builds a new one. The brightness runs
 * from scanline_depth through scanline_weight into filter_factor, which both filter_gain (to find
 * the mean) and filter_pixels (to write the pixels) evaluate. The caller holds the texture and its
 * size and kind between calls.
 */
#include "host/picture/screen_filter.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "video/raster/row_pool.h"

namespace host {

float scanline_depth(int h, int filter)
{
    // Output lines per arcade line, of which there are 384. The depth is negative because
    // scanline_weight adds it to 1: at h = 768, s is 2 and filter 1 gives -0.2.
    const float s = float(h) / 384.0f;
    return -std::clamp((s - 1.5f) / 1.5f, 0.0f, 1.0f) * (filter == 1 ? 0.6f : 0.45f);
}

float scanline_weight(int i, int h, int filter)
{
    const float s = float(h) / 384.0f;
    const int n = std::max(1, int(std::lroundf(s)));
    // Two lines need phases of their own: 0.25 and 0.75 have the same sine and would show no
    // scanline, while 0 and 0.5 give 0.8 and 1.0 at h = 768 with filter 1. Three lines at h = 1152
    // give 0.7, 1.0, 0.7.
    const float phase = n == 2 ? float(i % 2) * 0.5f : (float(i % n) + 0.5f) / float(n);
    return (std::sin(-std::numbers::pi_v<float> * phase) + 1.0f) * scanline_depth(h, filter) + 1.0f;
}

float filter_factor(int x, int i, int w, int h, int filter, int channel)
{
    float f = scanline_weight(i, h, filter);
    if (filter == 2) {
        // An aperture grille's red, green and blue stripes, dimmer towards the corners.
        if (x % 3 != channel)
            f *= 0.78f;
        const float u = 2.0f * (float(x) + 0.5f) / float(w) - 1.0f;
        const float v = 2.0f * (float(i) + 0.5f) / float(h) - 1.0f;
        // q is 0 in the centre, 0.5 at the middle of an edge and about 1 in a corner, so the
        // vignette factor falls from 1 over 0.945 to 0.78.
        const float q = std::min((u * u + v * v) * 0.5f, 1.0f);
        f *= 1.0f - 0.22f * q * q;
    }
    return f;
}

float filter_gain(int w, int h, int filter)
{
    double sum = 0;
    long count = 0;
    // The column step 7 shares no factor with the 3 stripes, so columns 0, 7 and 14 fall on
    // stripes 0, 1 and 2.
    for (int i = 0; i < h; i += 3)
        for (int x = 0; x < w; x += 7)
            for (int c = 0; c < 3; ++c) {
                sum += filter_factor(x, i, w, h, filter, c);
                ++count;
            }
    return sum > 0 ? float(double(count) / sum) : 1.0f;
}

void filter_pixels(uint32_t* out, int w, int h, int filter, float scale)
{
    row_pool::get().run(h, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            uint32_t* row = out + size_t(i) * size_t(w);
            for (int x = 0; x < w; ++x) {
                uint32_t rgb[3];
                for (int c = 0; c < 3; ++c)
                    rgb[c] = uint32_t(std::min(255.0f, filter_factor(x, i, w, h, filter, c) * scale + 0.5f));
                row[x] = 0xff000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
            }
        }
    }, 4, false);
}

SDL_Texture* filter_overlay(SDL_Renderer* renderer, SDL_Texture*& overlay, int& ow, int& oh, int& kind, int w,
                            int h, int filter)
{
    if (overlay && ow == w && oh == h && kind == filter)
        return overlay;
    if (overlay)
        SDL_DestroyTexture(overlay);
    ow = oh = kind = 0;
    overlay = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!overlay)
        return nullptr;
    SDL_SetTextureScaleMode(overlay, SDL_SCALEMODE_NEAREST);
    // destination x source + source x destination: twice the product, so
    // 128 leaves the picture as it is and the overlay can also brighten.
    const SDL_BlendMode twice = SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_DST_COLOR, SDL_BLENDFACTOR_SRC_COLOR,
                                                           SDL_BLENDOPERATION_ADD, SDL_BLENDFACTOR_ZERO,
                                                           SDL_BLENDFACTOR_ONE, SDL_BLENDOPERATION_ADD);
    // Plain MOD can't brighten, so 255 is its neutral value and the gain is left out. The doubling
    // blend is neutral at half that, and even the largest gain stays in a byte: 1.4 x 127.5 =
    // 178.5.
    float scale = 255.0f;
    if (SDL_SetTextureBlendMode(overlay, twice)) {
        scale = std::min(1.4f, filter_gain(w, h, filter)) * 255.0f * 0.5f;
    } else {
        SDL_SetTextureBlendMode(overlay, SDL_BLENDMODE_MOD);
    }
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    filter_pixels(pixels.data(), w, h, filter, scale);
    SDL_UpdateTexture(overlay, nullptr, pixels.data(), w * 4);
    ow = w;
    oh = h;
    kind = filter;
    return overlay;
}

}  // namespace host

// The screen filter: scanlines or a CRT's aperture mask with its vignette,
// one overlay texture multiplied over the picture.
#pragma once
#include <cstdint>

struct SDL_Renderer;
struct SDL_Texture;

namespace host {

// How dark the edges of each arcade line go: 0 below 1.5 output lines an
// arcade line (no room for a scanline), deepening to the filter's full depth at 3.
float scanline_depth(int h, int filter);
// The brightness factor of output line i of h.
float scanline_weight(int i, int h, int filter);
// The factor of one channel (0 red, 1 green, 2 blue) of pixel (x, i).
float filter_factor(int x, int i, int w, int h, int filter, int channel);
// The reciprocal of the mean factor (sampled), so the overlay gives back
// the brightness the mask takes.
float filter_gain(int w, int h, int filter);
// The overlay's opaque ARGB8888 pixels: each channel min(255, factor x scale + 0.5).
void filter_pixels(uint32_t* out, int w, int h, int filter, float scale);

// The overlay for a w x h picture, made again when its size or filter
// changed; null when it cannot be made.
SDL_Texture* filter_overlay(SDL_Renderer* renderer, SDL_Texture*& overlay, int& ow, int& oh, int& kind, int w,
                            int h, int filter);

}  // namespace host

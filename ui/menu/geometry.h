// The shapes the menu draws straight into the window with SDL's geometry
// call: the notice card's spinner and the versus card's panels and badge.
#pragma once

#include <SDL3/SDL_render.h>

#include <cstdint>
#include <vector>

namespace menu_geometry {

struct Mesh {
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
};

// A band 3/4 of a turn long with soft edges, between radii r and R around
// (cx, cy), turning once a second: its start angle is the tick's place in
// the second. Both ends fade out.
Mesh spinner(float cx, float cy, float R, float r, uint64_t ticks_ms);

// The versus card's layer under the texts, for an output of width x height
// pixels: the gold and blue panels meeting on a slant, the dark band below,
// the white rule, and the badge's dark disc with its white ring. Every
// vertex's alpha is `fade` (the ring's outer edge 0).
std::vector<Mesh> versus(int width, int height, float fade);

} // namespace menu_geometry

// The wide select screen: the character-select screens drawn for the
// 496 x 384 arcade picture, widened to 1008 x 384 by side bands made from the
// screen's plate picture (mirrors, edge-colour ramps, the game's own wide
// plate, or a texture synthesised from the plate's plain background), and
// the front layer's edges mended so that no seam shows at the picture's edge.
//
// Pixels are 32-bit words: alpha in bits 24 to 31 and three channels c0
// (bits 0 to 7), c1 and c2. A pixel is present when its word is at least
// 0x1000000. The game's picture covers the wide picture's columns 256 to 751;
// its own columns 494 and 495 repeat column 493 and its rows 382 and 383 row
// 381, so side 1's edge column is 493.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/wide_select/wide_select_edge.h"
#include "host/wide_select/wide_select_fill.h"
#include "host/wide_select/wide_select_kept.h"

namespace wide_select {

// The start-up's switches (environment variables KX3_WIDE_SELECT...). The
// option chooses how the bands are made:
//   0 none; 1 mirror; 2 synthesised fill on the ramp base (the default);
//   3 edge-colour ramp darkening to 0.4; 4 the wide plate's own sides;
//   5 mirror blended into a ramp; 6 as 2, the grid screens' middle rows left to the base.
struct Switches {
    int option = 2;
    bool shots = false;     // the test series of window shots; an option of 0 becomes 2
    Tuning tuning;          // vignette floor and the synthesis' tuning values
    bool log = false;       // the "(wide select)" log lines
    bool plate_log = false; // the "(plate)" log line
    bool sync = false;      // fills synthesised on the calling thread
    // Whether the game host must make the wide plate picture.
    bool wide_plate() const { return option == 4 || shots; }
};

// Reads the switches through `env` (std::getenv's shape; a seam for tests).
Switches read_switches(const std::function<const char*(const char*)>& env);

// Rows [from, to) mirror a strip of `length` edge columns.
struct Segment {
    int from = 0, to = 0, length = 0;
};

// The select screen's state, fresh for every visit.
struct SideState {
    FillState fill;
    int screen = -1, option = -1;  // what the segments were made for
    std::array<std::vector<int>, 2> bands;
    std::array<std::vector<Segment>, 2> segments;
    std::array<std::vector<int16_t>, 2> row_segment;  // 384 each, -1 none
    std::array<double, 2> lum{};
    std::array<EdgeSource, 2> source;
    uint64_t sources_made = 0;  // the times the sources were made
    Picture base;  // the fill's base picture, 1008 x 384
    uint64_t base_frame = ~0ull;
    int base_key = -1, base_width = -1;
    uint64_t base_sources = 0;  // sources_made when the base was made
    Offsets base_offsets{};     // and the offsets it was moved by
    // Options 1, 3 and 5 give the same bands for the same plate picture:
    // the plate the sources were made from, and the last bands drawn (their
    // columns only, row by row: side 0's, then side 1's).
    Picture source_plate, drawn;
    int drawn_option = -1, drawn_width = -1;

    bool fresh() const
    {
        return screen == -1 && option == -1 && base_key == -1 && base.empty() && fill.fresh() &&
               row_segment[0].empty() && row_segment[1].empty();
    }
};

// Everything extend_sides works with besides the pictures: the switches, the
// kept fills (which outlive a visit) and the fill's worker threads.
struct Context {
    Switches switches;
    Kept kept;
    std::function<void(const std::string&)> log;  // whole lines, each ending in a newline
    std::function<int64_t()> now_ns;              // the steady clock; a seam for tests
    Workers workers;                              // last: joined first when the context goes
    void logf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    int64_t now() const;
};

// Draws the synthesised bands of options 2 and 6 over the base already in
// `wide` (starting, adopting and taking fills as they come); true when a
// result was drawn. `offsets`: the layers' plate offsets, when the caller
// has them.
bool fill(Context& cx, int key, const Picture& plate, const Picture& front, const Picture& back, Picture& wide,
          FillState& state, int n, bool option6, uint64_t frame, const Offsets* offsets = nullptr);

// Remakes the 1008 x 384 `wide` picture for one picture of the select
// screen: `w` side columns are wanted (clamped to 0..256). A plate picture
// that is not 496 x 384 leaves `wide` all zero.
void extend_sides(Context& cx, int option, int screen, const Picture& plate, const Picture& wide_plate,
                  Picture& wide, SideState& state, int w, const Picture& front, const Picture& back,
                  uint64_t frame);

// Both bands as edge-colour ramps (from the state's two sources), darkening
// by `x` over 200 columns.
void ramp_sides(const SideState& state, Picture& wide, int n, float x);

// Continues the front layer's thin edge lines across the bands of `wide`,
// and replaces edge decorations in its three outermost columns by the plate
// picture. Rows r0 to r1 - 1 are left alone.
void mend_edges(Picture& front, const Picture& plate, Picture& wide, int w, int r0, int r1);

}  // namespace wide_select

// The wide select screen's view of a picture's edges: the pictures' shape,
// pixel arithmetic, the plate picture seen from one side's edge, how far
// each band of rows continues the edge's colour, and how the 2D picture
// differs from the plate along an edge.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace wide_select {

inline constexpr int W = 496, H = 384;  // the arcade picture
inline constexpr int WW = 1008;         // the wide picture
inline constexpr int EDGE_W = 494;      // columns with real content (494 and 495 repeat 493)
inline constexpr int BANDS = 48;        // bands of 8 rows
inline constexpr size_t PICTURE_SIZE = size_t(W) * H;
inline constexpr size_t WIDE_SIZE = size_t(WW) * H;

using Picture = std::vector<uint32_t>;

inline bool present(uint32_t p) { return p >= 0x1000000u; }
inline int ch(uint32_t p, int c) { return int((p >> (8 * c)) & 0xff); }
inline int lum(uint32_t p) { return ch(p, 0) + ch(p, 1) + ch(p, 2); }
inline int distance(uint32_t a, uint32_t b)
{
    return std::abs(ch(a, 0) - ch(b, 0)) + std::abs(ch(a, 1) - ch(b, 1)) + std::abs(ch(a, 2) - ch(b, 2));
}
inline uint8_t clamp_byte(int v) { return uint8_t(std::clamp(v, 0, 255)); }
// An opaque pixel of three channels, each clamped to 0..255.
inline uint32_t opaque(int c0, int c1, int c2)
{
    return 0xff000000u | uint32_t(clamp_byte(c0)) | uint32_t(clamp_byte(c1)) << 8 | uint32_t(clamp_byte(c2)) << 16;
}
// The plate's column `j` in from `side`'s edge (side 1's edge is column 493).
inline int column_in(int side, int j) { return side == 0 ? j : EDGE_W - 1 - j; }
inline bool is_picture(const Picture& p) { return p.size() == PICTURE_SIZE; }

// One side's plate picture seen from its edge: column j is the plate's
// column j in from that side's edge, small gaps filled.
struct EdgeSource {
    std::vector<uint32_t> pixels;  // 494 x 384
    std::vector<uint8_t> rows;     // 384: 1 when the row holds any content
    int written = EDGE_W;          // each row's columns from this one on are 0
    uint32_t at(int y, int j) const { return pixels[size_t(y) * EDGE_W + size_t(j)]; }
};

// The edge columns the bands of one picture read: the longest band.
inline constexpr int EDGE_USED = 160;

// `plate` (496 x 384) seen from `side`'s edge; gaps of up to 8 pixels along a
// row are bridged, then each column is filled up and down from its known rows.
// Only the first `columns` columns are made (the rest stay 0); `rows` is
// always the whole picture's.
void edge_source(const Picture& plate, int side, EdgeSource& out, int columns = EDGE_W);

// The integer mean per channel of the plate's present pixels among the
// first `count` columns in from `side`'s edge; false when none is present.
bool edge_mean(const Picture& plate, int side, int y, int count, int out[3]);

// The 48 bands' lengths: how many edge columns of each 8-row band continue
// the edge's colour over the plate picture (at most 160); -1 for a band whose
// rows hold nothing.
std::array<int, BANDS> band_lengths(const EdgeSource& source, const Picture& plate, int side);

// A plate offset for each side.
using Offsets = std::array<std::array<int, 3>, 2>;

// How much `picture` differs from `plate` along `side`'s 16 edge columns,
// per channel: the upper median of the differences over every other row, 0
// with fewer than 32 samples or pictures of another size.
std::array<int, 3> plate_offset(const Picture& plate, const Picture& picture, int side);
// The same for the 2D picture `front` over `back` (compose_2d's), composed
// only where it is read.
std::array<int, 3> plate_offset(const Picture& plate, const Picture& front, const Picture& back, int side);

// The 2D picture: `front` over `back`; all zero when either is not 496 x 384.
Picture compose_2d(const Picture& front, const Picture& back);

// The mean luminance of every 7th word of `plate` that is present (0 when none).
double plate_mean(const Picture& plate);

}  // namespace wide_select

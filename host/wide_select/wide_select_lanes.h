// The bands' per-pixel arithmetic four columns at a time (SSE2): each lane
// makes its pixel with the double operations, in the order, of the
// pixel-at-a-time formulas below, so the bytes are the same.
#pragma once
#include <array>
#include <cstdint>

namespace wide_select {

// Columns out that the rows and their tables hold: the widest band (258)
// rounded up to whole groups of four, which are read and written whole.
inline constexpr int LANE_COLUMNS = 260;

// A ramp's row: for each k below `count`, c = trunc((E (1 - f[k]) + A f[k]) g[k])
// per channel, with keep[k] = 1 - f[k]; out[k] = opaque(c0, c1, c2).
void ramp_row(const int E[3], const double A[3], const double* f, const double* keep, const double* g, int count,
              uint32_t* out);

// Option 5's row: for each d below `count`, per channel dark = trunc(m gs[d])
// of the mirror's channel m and c = trunc(dark + (r - dark) ss[d] + 0.5) of
// the ramp's channel r; out[d] = opaque(c0, c1, c2). gs[d] lies between 0
// and 1, so dark needs no clamp.
void ease_row(const uint32_t* mirror, const uint32_t* ramp, const double* gs, const double* ss, int count,
              uint32_t* out);

// The grid screen's row between two rows: for each x below `count`, per
// channel c = trunc(p + (q - p) t + 0.5) of a[x]'s channel p and b[x]'s q;
// out[x] = opaque(c0, c1, c2).
void between_row(const uint32_t* a, const uint32_t* b, double t, int count, uint32_t* out);

// Moves each present pixel of `band` below `count` by `o`:
// opaque(c0 + o[0], c1 + o[1], c2 + o[2]); each o[q] lies in -255..255.
void offset_row(uint32_t* band, int count, const std::array<int, 3>& o);

}  // namespace wide_select

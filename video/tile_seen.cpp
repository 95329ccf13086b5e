// The seen memories: what each back layer showed at each place of the stage,
// recorded line by line and placed again every frame where the layer's
// picture now lies, so that what scrolled off the screen can be drawn past
// its edges later.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "board/halden.h"
#include "video/tile_gen.h"

namespace video {

namespace {

// The three 5-bit channels of a colour, one per byte.
inline uint32_t spread(uint32_t c) { return (c & 31) | (c & 0x3E0) << 3 | (c & 0x7C00) << 6; }

// Both see-through, or both opaque with no channel more than 3 apart. Without
// branches: the scores call this for every sample and the outcome follows no
// pattern. Per byte, 32 + a - b lies in 1..63 (no borrow crosses a byte); it
// is within 3 of 32 when adding 99 sets bit 7 and adding 92 leaves it clear.
inline bool same_colour(uint32_t a, uint32_t b)
{
    const uint32_t d = spread(a) + 0x202020u - spread(b);
    const bool near = ((d + 0x636363u) & ~(d + 0x5C5C5Cu) & 0x808080u) == 0x808080u;
    return (((a ^ b) & 0x8000) == 0) & (((a & 0x8000) != 0) | near);
}

struct LayerNow {
    bool on, front, four;
    uint32_t x, y;
};

LayerNow layer_now(const uint32_t* regs, const uint8_t* ram, int L)
{
    const uint32_t s = regs[tiles::REG_SCROLL + L];
    return {bool(s & 0x80000000u), bool(regs[tiles::REG_CONTROL] & (1u << (8 + L))),
            bool(regs[tiles::REG_CONTROL] & (1u << (12 + L))),
            ((s & 0x8000) ? tiles::line_scroll(ram, L, 0) : (s & 0xFFFF)) & 0x1FF, (s >> 16) & 0x1FF};
}

// The palette word of plane pixel (u, v) of layer L.
uint32_t plane_colour(const uint8_t* ram, int L, bool four, uint32_t u, uint32_t v)
{
    u &= 511;
    v &= 511;
    return tiles::pixel_colour(ram, tiles::map_entry(ram, L, v >> 3, u >> 3), four, v & 7, u & 7);
}

}  // namespace

void TileGen::seen_reset_check()
{
    for (Seen& s : seen) {
        if (s.lookups >= 4001 && 3 * s.mismatches > s.lookups && !s.world_x.empty()) {
            std::fill(s.world_x.begin(), s.world_x.end(), 0x80000000u);
            s.shift_x = s.shift_y = 0;
            s.fresh = 1;
        }
        s.lookups = s.mismatches = 0;
    }
}

void TileGen::record_seen(int L, unsigned y, uint32_t xs, uint32_t ys, bool four)
{
    Seen& s = seen[L];
    if (s.world_x.empty()) {
        try {
            s.world_x.assign(Seen::SLOTS, 0x80000000u);
            s.world_y.assign(Seen::SLOTS, 0);
            s.colour.assign(Seen::SLOTS, 0);
        } catch (const std::bad_alloc&) {
            // Without its memory the layer is only continued by guessing.
            s.world_x.clear();
            s.world_y.clear();
            s.colour.clear();
            return;
        }
    }
    if (s.x_scroll0 < 0) {
        s.x0 = s.x_scroll0 = int32_t(xs & 511);
        s.y0 = s.y_scroll0 = int32_t(ys);
    }
    s.fresh = 0;
    if (s.hold)
        return;
    const int32_t dx = signed9(int(xs) - s.x_scroll0);
    const int32_t wy = int32_t(y) + s.y0;
    const uint32_t v = (y + ys) & 511;
    uint32_t* slot_x = s.world_x.data();
    uint32_t* slot_y = s.world_y.data();
    uint16_t* slot_c = s.colour.data();
    uint64_t lookups = 0, mismatches = 0;
    const uint32_t fine = v & 7;
    const int bits = four ? 4 : 8;
    const uint32_t mask = four ? 0xF : 0xFF;
    uint64_t pixels = 0;  // the tile row's palette indices, leftmost in the top bits
    uint32_t base = 0;
    int last_col = -1;
    for (int x = 16; x < 480; ++x) {
        const uint32_t u = (uint32_t(x) + xs) & 511;
        if (int(u >> 3) != last_col) {  // one map read and one row read per tile
            last_col = int(u >> 3);
            const uint32_t entry = tiles::map_entry(ram_, L, v >> 3, u >> 3);
            if (four) {
                pixels = uint64_t(tiles::word(ram_, ((((entry & 0x3FFF) * 2 + (entry >> 15)) * 8) + fine) * 4)) << 32;
                base = entry & 0x7FF0;
            } else {
                const uint32_t at = ((entry & 0x3FFF) * 16 + 2 * fine) * 4;
                pixels = uint64_t(tiles::word(ram_, at)) << 32 | tiles::word(ram_, at + 4);
                base = entry & 0x7F00;
            }
        }
        const uint32_t index = base | (uint32_t(pixels >> (64 - bits * int((u & 7) + 1))) & mask);
        const uint32_t c = tiles::palette(ram_, index);
        const int32_t wx = s.x0 + dx + x;
        const size_t i = Seen::slot(wx, wy);
        if (slot_x[i] == uint32_t(wx) && slot_y[i] == uint32_t(wy)) {
            ++lookups;
            mismatches += !same_colour(slot_c[i], c);
            // A place seen again unchanged (the common case) writes nothing, so
            // the memory's cache lines stay clean.
            if (slot_c[i] != uint16_t(c))
                slot_c[i] = uint16_t(c);
            continue;
        }
        slot_x[i] = uint32_t(wx);
        slot_y[i] = uint32_t(wy);
        slot_c[i] = uint16_t(c);
    }
    s.lookups += lookups;
    s.mismatches += mismatches;
}

void TileGen::place_seen(const hdn::Halden& board)
{
    static const bool no_global = std::getenv("KX3_NO_GLOBAL") != nullptr;
    const uint32_t* r = regs_of(board);
    const uint8_t* ram = board.tile_ram.data();
    for (int L = 0; L < LAYERS; ++L) {
        const LayerNow now = layer_now(r, ram, L);
        Seen& s = seen[L];
        if (!now.on || now.front || s.world_x.empty())
            continue;
        if (L == 3 && (backdrop.found || backdrop.loaded)) {
            s.x_scroll0 = -1;  // the stage map stands in for the memory
            continue;
        }
        const int32_t X = int32_t(now.x), Y = int32_t(now.y);
        s.hold = 0;
        if (s.fresh || s.x_scroll0 < 0) {
            s.x0 = s.x_scroll0 = X;
            s.y0 = s.y_scroll0 = Y;
            continue;
        }
        const int32_t px = s.x0 + signed9(X - s.x_scroll0), py = s.y0 + signed9(Y - s.y_scroll0);

        // The screen's colours at every sample point of the finest grid (the
        // coarser grids are subsets of it): each shift tried then costs only
        // the memory's slots.
        constexpr int GRID_ROWS = (HEIGHT - 1 + 5) / 6, GRID_COLS = (WIDTH - 2 + 5) / 6;
        uint16_t* grid = place_grid_.data();
        for (int gy = 0; gy < GRID_ROWS; ++gy)
            for (int gx = 0; gx < GRID_COLS; ++gx)
                grid[gy * GRID_COLS + gx] =
                    uint16_t(plane_colour(ram, L, now.four, uint32_t(X + 2 + 6 * gx), uint32_t(Y + 1 + 6 * gy)));
        const uint32_t* slot_x = s.world_x.data();
        const uint32_t* slot_y = s.world_y.data();
        const uint16_t* slot_c = s.colour.data();
        auto score = [&](int k, int j, int step) {
            Score sc{k, j, 0, 0};
            const int g = step / 6;
            for (int gy = 0; gy < GRID_ROWS; gy += g) {
                const int32_t wy = 8 * j + 1 + 6 * gy + py;
                const uint16_t* row = grid + gy * GRID_COLS;
                for (int gx = 0; gx < GRID_COLS; gx += g) {
                    const int32_t wx = 8 * k + 2 + 6 * gx + px;
                    const size_t i = Seen::slot(wx, wy);
                    if (slot_x[i] != uint32_t(wx) || slot_y[i] != uint32_t(wy))
                        continue;
                    ++sc.o;
                    sc.m += same_colour(row[gx], slot_c[i]);
                }
            }
            return sc;
        };
        std::vector<Score>& list = place_candidates_;
        list.clear();
        bool have = false;
        Score best{};
        auto dist = [&](const Score& c) { return std::abs(c.k - s.shift_x) + std::abs(c.j - s.shift_y); };
        auto below90 = [](const Score& c) { return 10 * c.m < 9 * c.o; };
        auto window = [&](int k1, int k2, int j1, int j2, int step) {
            list.clear();
            int grid[33][33];  // per-mille ratios at the doubled step; -1 too few samples
            int top = -1;
            for (int j = j1; j <= j2; ++j)
                for (int k = k1; k <= k2; ++k) {
                    const Score c = score(k, j, 2 * step);
                    const int q = c.o < 40 ? -1 : int(1000 * c.m / c.o);
                    grid[j - j1][k - k1] = q;
                    top = std::max(top, q);
                }
            for (int j = j1; j <= j2; ++j)
                for (int k = k1; k <= k2; ++k) {
                    const int q = grid[j - j1][k - k1];
                    if (!(q < 0 || q >= top - 50))
                        continue;
                    const Score c = score(k, j, step);
                    if (c.o < 150)
                        continue;
                    list.push_back(c);
                    if (!have || c.m * best.o > best.m * c.o + best.o * c.o / 100 ||
                        (c.m * best.o >= best.m * c.o && dist(c) < dist(best))) {
                        best = c;
                        have = true;
                    }
                }
        };

        const int sx = s.shift_x, sy = s.shift_y;
        const Score last = score(sx, sy, 6);
        if (last.o >= 150 && last.m == last.o) {
            best = last;
            have = true;
            list.push_back(last);
            for (int j = sy - 2; j <= sy + 2 && list.size() == 1; ++j)
                for (int k = sx - 3; k <= sx + 3 && list.size() == 1; ++k) {
                    if (k == sx && j == sy)
                        continue;
                    const Score coarse = score(k, j, 12);
                    if (coarse.o < 40 || 1000 * coarse.m < 950 * coarse.o)
                        continue;
                    const Score fine = score(k, j, 6);
                    if (fine.o >= 150 && fine.m * last.o * 100 >= last.m * fine.o * 98)
                        list.push_back(fine);
                }
        } else {
            window(sx - 3, sx + 3, sy - 2, sy + 2, 6);
        }
        if (!have || below90(best)) {
            have = false;
            window(-12, 12, -8, 8, 12);
        }
        // The whole search's shifts are only ever tried when the windows left
        // no candidate at all; otherwise its work could not change the outcome.
        if ((!have || below90(best)) && !no_global && list.empty()) {
            have = false;
            std::vector<Score>& kept = place_global_;
            kept.clear();
            // Every shift at once. The sample rows of all (j, gy) pairs fall
            // on few distinct slot rows (8 j + 24 g' repeats), so each slot row
            // is read once: its slots that hold a position on that row, sorted
            // into the eight residues of world x mod 8. A sample then meets only
            // the slots of its own residue, which are the only ones any of its
            // 256 shifts can land on (shifts step 8 along the row).
            constexpr int G_STEP = 4, J_SPAN = 33, G_ROWS = (GRID_ROWS + G_STEP - 1) / G_STEP;
            int32_t* gm = global_m_.data();
            int32_t* go = global_o_.data();
            std::fill(global_m_.begin(), global_m_.end(), 0);
            std::fill(global_o_.begin(), global_o_.end(), 0);
            RowSlot* bucket = global_row_.data();
            for (int q = 0; q < J_SPAN + 3 * (G_ROWS - 1); ++q) {
                // Slot row q holds wy = 8 (q - 16) + 1 + py; (j, g') reach it when j + 3 g' = q - 16.
                const int32_t wy = 8 * (q - 16) + 1 + py;
                const size_t row = Seen::slot(0, wy);
                int count[8] = {};
                for (size_t x = 0; x < 2048; ++x) {
                    const uint32_t X = slot_x[row | x];
                    if (slot_y[row | x] != uint32_t(wy) || (X & 0x7FF) != x)
                        continue;
                    const int r = int(X & 7);
                    bucket[r * 256 + count[r]++] = {int32_t(X), slot_c[row | x]};
                }
                for (int gg = 0; gg < G_ROWS; ++gg) {
                    const int j = q - 16 - 3 * gg;
                    if (j < -16 || j > 16)
                        continue;
                    int32_t* mj = gm + (j + 16) * 256;
                    int32_t* oj = go + (j + 16) * 256;
                    const uint16_t* samples = grid + G_STEP * gg * GRID_COLS;
                    for (int gx = 0; gx < GRID_COLS; gx += G_STEP) {
                        const uint16_t colour = samples[gx];
                        const int32_t wx0 = -8 * 128 + 2 + 6 * gx + px;
                        const int r = int(uint32_t(wx0) & 7);
                        const RowSlot* b = bucket + r * 256;
                        for (int n = 0; n < count[r]; ++n) {
                            const uint32_t d = uint32_t(b[n].x) - uint32_t(wx0);
                            if (d >= 2048)
                                continue;
                            ++oj[d >> 3];
                            mj[d >> 3] += same_colour(colour, b[n].colour);
                        }
                    }
                }
            }
            for (int j = -16; j <= 16; ++j) {
                const int32_t* mj = gm + (j + 16) * 256;
                const int32_t* oj = go + (j + 16) * 256;
                for (int kk = 0; kk < 256; ++kk)
                    if (oj[kk] >= 40 && 10 * long(mj[kk]) >= 9 * long(oj[kk]))
                        kept.push_back({kk - 128, j, mj[kk], oj[kk]});
            }
            std::sort(kept.begin(), kept.end(),
                      [](const Score& a, const Score& b) { return 1000 * a.m / a.o > 1000 * b.m / b.o; });
            if (!have)
                for (size_t i = 0; i < kept.size() && i < 12; ++i) {
                    const Score c = score(kept[i].k, kept[i].j, 6);
                    if (c.o < 150)
                        continue;
                    list.push_back(c);
                    if (!have || c.m * best.o > best.m * c.o) {
                        best = c;
                        have = true;
                    }
                }
        }
        int nx = 0, ny = 0;
        if (have && below90(best)) {
            std::fill(s.world_x.begin(), s.world_x.end(), 0x80000000u);
            s.fresh = 1;
            s.shift_x = s.shift_y = 0;
        } else if (have) {
            nx = best.k;
            ny = best.j;
        }
        // Another shift nearly as good: too ambiguous to record this frame.
        if (have)
            for (const Score& c : list)
                if ((c.k != nx || c.j != ny) && best.o > 0 && c.m * best.o * 100 >= c.o * best.m * 98)
                    s.hold = 1;
        s.x0 = 8 * nx + px;
        s.y0 = 8 * ny + py;
        s.shift_x = nx;
        s.shift_y = ny;
        s.x_scroll0 = X;
        s.y_scroll0 = Y;
    }
}

}  // namespace video

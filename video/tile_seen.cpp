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

int signed9(int v) { return ((v & 511) ^ 256) - 256; }

bool same_colour(uint32_t a, uint32_t b)
{
    if ((a ^ b) & 0x8000)
        return false;
    if (a & 0x8000)
        return true;
    for (int s = 0; s <= 10; s += 5)
        if (std::abs(int((a >> s) & 31) - int((b >> s) & 31)) > 3)
            return false;
    return true;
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
    uint32_t entry = 0;
    int last_col = -1;
    for (int x = 16; x < 480; ++x) {
        const uint32_t u = (uint32_t(x) + xs) & 511;
        if (int(u >> 3) != last_col) {  // one map read per tile
            last_col = int(u >> 3);
            entry = tiles::map_entry(ram_, L, v >> 3, u >> 3);
        }
        const uint32_t c = tiles::pixel_colour(ram_, entry, four, v & 7, u & 7);
        const int32_t wx = s.x0 + dx + x;
        const size_t i = Seen::slot(wx, wy);
        if (s.world_x[i] == uint32_t(wx) && s.world_y[i] == uint32_t(wy)) {
            ++s.lookups;
            s.mismatches += !same_colour(s.colour[i], c);
        }
        s.world_x[i] = uint32_t(wx);
        s.world_y[i] = uint32_t(wy);
        s.colour[i] = uint16_t(c);
    }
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
        if ((!have || below90(best)) && !no_global) {
            have = false;
            std::vector<Score>& kept = place_global_;
            kept.clear();
            for (int j = -16; j <= 16; ++j)
                for (int k = -128; k <= 127; ++k) {
                    const Score c = score(k, j, 24);
                    if (c.o >= 40 && 10 * c.m >= 9 * c.o)
                        kept.push_back(c);
                }
            std::sort(kept.begin(), kept.end(),
                      [](const Score& a, const Score& b) { return 1000 * a.m / a.o > 1000 * b.m / b.o; });
            if (!have && list.empty())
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

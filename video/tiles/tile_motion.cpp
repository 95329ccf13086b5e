// How far the background scrolled between two frames: the dominant back
// layer's scroll registers give a guess (the median change over the lines),
// and the pictures decide among it and its whole-tile corrections (the game
// shifts its maps by whole tiles and resets the scroll now and then).
#include <algorithm>
#include <cstdlib>

#include "video/tiles/tile_gen.h"

namespace video {

namespace {

int dominant(const TileGen::Scroll& s)
{
    int best = 0;
    for (int L = 1; L < TileGen::LAYERS; ++L)
        if (s.back_chunks[L] > s.back_chunks[best])
            best = L;
    return best;
}

int median(const uint16_t (&prev)[TileGen::HEIGHT], const uint16_t (&cur)[TileGen::HEIGHT])
{
    int d[TileGen::HEIGHT];
    for (int i = 0; i < TileGen::HEIGHT; ++i)
        d[i] = signed9(int(cur[i]) - int(prev[i]));
    std::nth_element(d, d + 192, d + TileGen::HEIGHT);
    return d[192];
}

}  // namespace

bool TileGen::scrolled(const Scroll& prev, const Scroll& cur, const std::vector<uint32_t>& prev_picture,
                       const std::vector<uint32_t>& cur_picture, float& dx, float& dy)
{
    dx = dy = 0;
    const int D = dominant(cur);
    if (dominant(prev) != D || cur.back_chunks[D] < 1536 || prev_picture.size() != size_t(WIDTH) * HEIGHT ||
        cur_picture.size() != size_t(WIDTH) * HEIGHT)
        return false;
    const int mx = median(prev.x[D], cur.x[D]), my = median(prev.y[D], cur.y[D]);

    struct Cand {
        int cx, cy, order;
    } cands[49];
    int n = 0;
    for (int b = -3; b <= 3; ++b)
        for (int a = -3; a <= 3; ++a)
            cands[n++] = {mx + 8 * a, my + 8 * b, std::abs(a) + std::abs(b)};
    std::stable_sort(cands, cands + n, [](const Cand& p, const Cand& q) { return p.order < q.order; });

    bool found = false;
    int best_x = 0, best_y = 0;
    long best_e = 0, best_n = 0;
    for (const Cand& c : cands) {
        // Once a candidate is identical at every sample, none can beat it.
        if (found && best_e == best_n)
            break;
        if (std::abs(c.cx) > 40 || std::abs(c.cy) > 40)
            continue;
        long count = 0, equal = 0;
        bool hopeless = false;
        for (int y = 8; y <= 368 && !hopeless; y += 6) {
            // Even if every sample still to come were drawn and equal, this
            // candidate could neither reach 90 % (below which it decides
            // nothing: a better one wins, or the answer is no scroll) nor
            // beat the best so far: it is given up.
            const long rest = long((368 - y) / 6 + 1) * 97;
            hopeless = (equal + rest) * 10 < (count + rest) * 9 ||
                       (found && (equal + rest) * best_n <= best_e * (count + rest));
            if (y + c.cy < 0 || y + c.cy > 381)
                continue;
            const uint32_t* cur_row = cur_picture.data() + size_t(y) * WIDTH;
            const uint32_t* prev_row = prev_picture.data() + size_t(y + c.cy) * WIDTH;
            for (int x = 6; x <= 486; x += 5) {
                if (x + c.cx < 0 || x + c.cx > 493)
                    continue;
                const uint32_t a = cur_row[x], b = prev_row[x + c.cx];
                if (a >= 0x1000000 && b >= 0x1000000) {
                    ++count;
                    equal += a == b;
                }
            }
        }
        if (hopeless || count <= 400)
            continue;
        if (!found || equal * best_n > best_e * count) {
            found = true;
            best_x = c.cx;
            best_y = c.cy;
            best_e = equal;
            best_n = count;
        }
    }
    if (!found || best_e * 10 < best_n * 9)
        return false;
    dx = float(best_x);
    dy = float(best_y);
    return true;
}

}  // namespace video

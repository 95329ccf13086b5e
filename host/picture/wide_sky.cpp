/*
 * Works out what goes beside the arcade picture. The line counts from `cover_lines` feed both
 * `decide`, which says whether the sky is on, and `side_runs`, which picks the side colours to
 * suit that answer. Only `decide` carries state from one picture to the next. For the widened
 * layer `widen_back` comes before `mirror_margins`, because it clears the whole buffer and the
 * mirror reads the lines it lays.
 */
#include "host/picture/wide_sky.h"

#include <algorithm>
#include <cstring>

#include "host/picture/picture.h"

namespace host {

LineCoverage cover_lines(const uint32_t* front)
{
    LineCoverage c;
    for (int y = 0; y < ARCADE_H; ++y) {
        const uint32_t* line = front + size_t(y) * ARCADE_W;
        int n = 0;
        for (int x = 0; x < ARCADE_W; ++x)
            n += drawn_pixel(line[x]);
        // Full lines stay out of the three counts, so these describe only the lines the HUD leaves
        // open.
        if (n == ARCADE_W) {
            c.full[size_t(y)] = true;
            continue;
        }
        ++c.k;
        c.covered += n;
        c.edges += drawn_pixel(line[0]) || drawn_pixel(line[ARCADE_W - 1]);
    }
    return c;
}

bool WideSky::decide(const LineCoverage& lines, bool full_screen, bool select, bool online)
{
    // A stage: full-screen 3D, not a select screen, the lines the HUD does
    // not fill less than half covered on average and seldom reaching the edge.
    const bool scene = full_screen && !select;
    // 24800 is half of 496 pixels times 100: with 100 open lines, fewer than 24,800 drawn pixels
    // pass, an average below 248 a line. With no open line there is nothing to judge, hence `k >=
    // 1`.
    const bool detected = scene && lines.k >= 1 && lines.edges < 20 && lines.covered * 100 < lines.k * 24800;
    if (!detected) {
        detections = 0;
        // The edge count is not asked here, and a picture of full lines alone passes as 0 < 24800.
        // After a hold of 20, twenty such pictures keep the sky and the next loses it. Half
        // coverage or more ends it at once.
        if (scene && hold > 0 && lines.covered * 100 < std::max(lines.k, 1) * 24800) {
            --hold;
            return true;
        }
        hold = 0;
        return false;
    }
    ++detections;
    if (!online) {
        hold = 20;
        return true;
    }
    // Online the second detected picture in a row turns the sky on, but only the eighth renews the
    // hold. Until then a hold left from before keeps running down, and without one a single miss
    // turns the sky off.
    if (detections == 1 && hold == 0)
        return false;
    if (detections >= 8) {
        hold = 20;
    } else if (hold > 0) {
        --hold;
    }
    return true;
}

void side_runs(const uint32_t* front, const uint32_t* back, const LineCoverage& lines, bool sky_on, int x,
               uint32_t& colour, std::vector<SideRun>& runs)
{
    colour = OPAQUE_BLACK;
    runs.clear();
    if (sky_on) {
        for (int y = 0; y < ARCADE_H; ++y) {
            if (!lines.full[size_t(y)])
                continue;
            const uint32_t c = front[size_t(y) * ARCADE_W + size_t(x)];
            if (!runs.empty() && runs.back().end == y && runs.back().colour == c)
                ++runs.back().end;
            else
                runs.push_back({y, y + 1, c});
        }
        return;
    }
    auto edge = [&](int y) {
        const uint32_t f = front[size_t(y) * ARCADE_W + size_t(x)];
        if (drawn_pixel(f))
            return f;
        const uint32_t b = back[size_t(y) * ARCADE_W + size_t(x)];
        return drawn_pixel(b) ? b : OPAQUE_BLACK;
    };
    const uint32_t first = edge(0);
    bool same = true;
    for (int y = 1; y < ARCADE_H && same; ++y)
        same = edge(y) == first;
    if (same)
        colour = first;
    runs.push_back({0, ARCADE_H, colour});
}

// Sums each channel over the drawn pixels and divides rounding down: reds of 10 and 21 give 15.
// When none is drawn, `colour` is left as it was.
bool line_mean(const uint32_t* line, int width, uint32_t& colour)
{
    uint64_t r = 0, g = 0, b = 0, n = 0;
    for (int x = 0; x < width; ++x) {
        const uint32_t p = line[x];
        if (!drawn_pixel(p))
            continue;
        r += p & 0xff;
        g += (p >> 8) & 0xff;
        b += (p >> 16) & 0xff;
        ++n;
    }
    if (n == 0)
        return false;
    colour = uint32_t(r / n) | uint32_t(g / n) << 8 | uint32_t(b / n) << 16 | OPAQUE_BLACK;
    return true;
}

void widen_back(const uint32_t* back, std::vector<uint32_t>& wide)
{
    wide.assign(size_t(WIDE_W) * WIDE_H, 0);
    for (int m = 0; m < ARCADE_H; ++m) {
        const uint32_t* src = back + size_t(m) * ARCADE_W;
        uint32_t* dst = wide.data() + size_t(WIDE_TOP + m) * WIDE_W;
        std::memcpy(dst + WIDE_LEFT, src, ARCADE_W * sizeof(uint32_t));
        // Eight columns of the edge pixels soften the seam a linear filter
        // would otherwise show against the transparent rest.
        std::fill(dst + WIDE_LEFT - 8, dst + WIDE_LEFT, src[0]);
        std::fill(dst + WIDE_LEFT + ARCADE_W, dst + WIDE_LEFT + ARCADE_W + 8, src[ARCADE_W - 1]);
    }
}

void mirror_margins(std::vector<uint32_t>& wide)
{
    const size_t row = WIDE_W * sizeof(uint32_t);
    for (int i = 0; i < WIDE_TOP; ++i) {
        std::memcpy(wide.data() + size_t(WIDE_TOP - 1 - i) * WIDE_W, wide.data() + size_t(WIDE_TOP + i) * WIDE_W, row);
        std::memcpy(wide.data() + size_t(WIDE_TOP + ARCADE_H + i) * WIDE_W,
                    wide.data() + size_t(WIDE_TOP + ARCADE_H - 1 - i) * WIDE_W, row);
    }
}

}  // namespace host

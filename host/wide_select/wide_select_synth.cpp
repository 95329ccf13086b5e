// Side synthesis: the plate picture's plain background cut into patches and
// quilted outward from each edge along minimum-error seams, then re-based on
// each row's edge colour so the bands continue the picture's colours.
#include <chrono>
#include <cmath>

#include "host/wide_select/wide_select.h"

namespace wide_select {

namespace {

using Clock = std::chrono::steady_clock;

struct Rgb {
    float c[3] = {0, 0, 0};
    float& operator[](int k) { return c[k]; }
    float operator[](int k) const { return c[k]; }
};

Rgb rgb(uint32_t p) { return {{float(ch(p, 0)), float(ch(p, 1)), float(ch(p, 2))}}; }

// Where the grid screens (keys 19 and 20) differ from the others.
struct Params {
    bool grid;
    float slope_clamp, outlier_floor, colour_match, vertical_cost, decay;
    int radius;
};

Params params_for(int key)
{
    const bool g = key == 19 || key == 20;
    if (g)
        return {true, 1.0f, 90, 40, 4.0f, 200, 24};
    return {false, 0.4f, 150, 70, 0.6f, 96, 48};
}

// A picture of 494 x 384 colours, read with its position clamped.
struct Plane {
    std::vector<Rgb> px = std::vector<Rgb>(size_t(EDGE_W) * H);
    const Rgb& operator()(int y, int x) const
    {
        return px[size_t(std::clamp(y, 0, H - 1)) * EDGE_W + size_t(std::clamp(x, 0, EDGE_W - 1))];
    }
    Rgb& at(int y, int x) { return px[size_t(y) * EDGE_W + size_t(x)]; }
};

struct Position {
    int16_t x, y;
    float energy;
};

struct Cell {
    Rgb colour;
    int16_t sx = -1, sy = -1;
    uint8_t filled = 0, locked = 0, own = 0;
};

struct Canvas {
    int wc = 0;
    std::vector<Cell> cells;
    Cell& at(int y, int x) { return cells[size_t(y) * size_t(wc) + size_t(x)]; }
    const Cell& at(int y, int x) const { return cells[size_t(y) * size_t(wc) + size_t(x)]; }
};

float lum_of(const Rgb& c) { return c[0] + c[1] + c[2]; }

// The mean texture energy of the edge: own pixels and the picture's
// outermost locked ones, against their right and lower neighbours.
double edge_energy(const Canvas& cv, int y0, int ph)
{
    double sum = 0;
    int taken = 0;
    for (int y = y0; y < y0 + ph; y += 2) {
        const int below = std::min(y + 1, H - 1);
        for (int x = 0; x <= 14; ++x) {
            const Cell& p = cv.at(y, x);
            if (!(p.own || (p.locked && x <= 7)))
                continue;
            const Cell& r = cv.at(y, x + 1);
            const Cell& b = cv.at(below, x);
            if (!p.filled || !r.filled || !b.filled)
                continue;
            for (int k = 0; k < 3; ++k)
                sum += std::fabs(r.colour[k] - p.colour[k]) + std::fabs(b.colour[k] - p.colour[k]);
            ++taken;
        }
    }
    return taken > 16 ? sum / taken : -1.0;
}

struct Seams {
    std::vector<double> err, acch, accv;
    std::vector<int> fromh, fromv;
};
thread_local Seams seams;

// The cheapest path down `rows` rows across `cols` columns of `cost`
// (row-major, `stride` wide), moving at most one column a row; the column
// of each row. Diagonal steps win only when strictly cheaper.
void seam_path(const std::vector<double>& cost, int rows, int cols, int stride, std::vector<double>& acc,
               std::vector<int>& from, std::vector<int>& out, bool across)
{
    const auto C = [&](int r, int c) { return across ? cost[size_t(c) * size_t(stride) + size_t(r)]
                                                     : cost[size_t(r) * size_t(stride) + size_t(c)]; };
    acc.assign(size_t(rows) * size_t(cols), 0);
    from.assign(size_t(rows) * size_t(cols), 0);
    for (int c = 0; c < cols; ++c)
        acc[size_t(c)] = C(0, c);
    for (int r = 1; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double* above = &acc[size_t(r - 1) * size_t(cols)];
            double best = above[c];
            int at = c;
            if (c > 0 && above[c - 1] < best) {
                best = above[c - 1];
                at = c - 1;
            }
            if (c + 1 < cols && above[c + 1] < best) {
                best = above[c + 1];
                at = c + 1;
            }
            acc[size_t(r) * size_t(cols) + size_t(c)] = C(r, c) + best;
            from[size_t(r) * size_t(cols) + size_t(c)] = at;
        }
    out.assign(size_t(rows), 0);
    int c = 0;
    for (int k = 1; k < cols; ++k)
        if (acc[size_t(rows - 1) * size_t(cols) + size_t(k)] < acc[size_t(rows - 1) * size_t(cols) + size_t(c)])
            c = k;
    for (int r = rows - 1; r >= 0; --r) {
        out[size_t(r)] = c;
        c = from[size_t(r) * size_t(cols) + size_t(c)];
    }
}

// What the steps of one synthesis share: its inputs, the filled plate
// picture and its low-pass pictures, each side's edge analysis, the usable
// blocks, the patch positions with the patch size, the grid screens' extras
// and the random generator.
struct Synthesis {
    Synthesis(const Picture& plate, const Picture& picture, int width, const Params& prm, const Tuning& tuning,
              FillResult& res)
        : plate(plate), picture(picture), width(width), prm(prm), G(prm.grid), tuning(tuning), res(res)
    {
    }
    const Picture& plate;
    const Picture& picture;
    const int width;
    const Params prm;
    const bool G;
    const Tuning& tuning;
    FillResult& res;

    Plane F, Hp, L2;                          // the filled plate picture, horizontal and 2D low-pass
    std::array<std::vector<Rgb>, 2> R;        // 384 per side: each row's edge colour
    std::array<std::vector<float>, 2> slope;  // 384 x 3 per side: each row's colour slope
    std::vector<uint8_t> usable;              // 496 x 384: plain background to take patches from
    int pw = 40, ph = 24, ox = 10, ov = 8;    // the patch size and its overlaps
    std::vector<Position> pos;
    std::vector<Rgb> noise;       // grid screens: fine noise samples
    std::vector<float> profiles;  // grid screens: each position's row profile
    std::vector<float> reuse;     // grid screens: 125 x 97 cells, patches taken over each
    uint32_t u32 = 0x9E3779B9u;

    bool skipped(int y) const { return res.skip[size_t(y)] != 0; }
    double draw()
    {
        u32 = u32 * 1664525u + 1013904223u;
        return double(u32 >> 28);
    }
};

void begin_result(FillResult& res, const Picture& plate, int width, bool G)
{
    res.width = width;
    res.plate_mean = plate_mean(plate);
    res.skip.assign(H, 0);
    if (G)
        for (int y = 68; y <= 261; ++y)
            res.skip[size_t(y)] = 1;
}

// The filled plate picture, and its low-pass pictures.
void low_pass(Synthesis& s)
{
    Plane& F = s.F;
    {
        EdgeSource s0;
        edge_source(s.plate, 0, s0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < EDGE_W; ++x)
                F.at(y, x) = rgb(s0.at(y, x));
    }
    const int r = s.prm.radius;
    std::vector<double> pre(size_t(EDGE_W + 2 * r + 1));
    for (int y = 0; y < H; ++y)
        for (int k = 0; k < 3; ++k) {
            pre[0] = 0;
            for (int i = 0; i < EDGE_W + 2 * r; ++i)
                pre[size_t(i) + 1] = pre[size_t(i)] + F(y, i - r)[k];
            for (int x = 0; x < EDGE_W; ++x)
                s.Hp.at(y, x)[k] = float((pre[size_t(x + 2 * r + 1)] - pre[size_t(x)]) / (2 * r + 1));
        }
    std::vector<double> col(size_t(H + 17));
    for (int x = 0; x < EDGE_W; ++x)
        for (int k = 0; k < 3; ++k) {
            col[0] = 0;
            for (int i = 0; i < H + 16; ++i)
                col[size_t(i) + 1] = col[size_t(i)] + s.Hp(i - 8, x)[k];
            for (int y = 0; y < H; ++y)
                s.L2.at(y, x)[k] = float((col[size_t(y + 17)] - col[size_t(y)]) / 17);
        }
}

// Each row's slope: the mean gradient of the rows within 12 that have one.
void smooth_slope(Synthesis& s, int side, const std::vector<Rgb>& g, const std::vector<uint8_t>& has_g)
{
    s.slope[size_t(side)].assign(size_t(H) * 3, 0);
    for (int y = 0; y < H; ++y) {
        if (s.skipped(y))
            continue;
        double sum[3] = {};
        int n = 0;
        for (int r = std::max(y - 12, 0); r <= std::min(y + 12, H - 1); ++r)
            if (has_g[size_t(r)]) {
                ++n;
                for (int k = 0; k < 3; ++k)
                    sum[k] += g[size_t(r)][k];
            }
        if (n)
            for (int k = 0; k < 3; ++k)
                s.slope[size_t(side)][size_t(y) * 3 + size_t(k)] =
                    std::clamp(float(sum[k] / n), -s.prm.slope_clamp, s.prm.slope_clamp);
    }
}

// Each row's edge colour and how many columns it was taken over, and the
// colour gradient of the rows whose band runs far enough in.
void edge_analysis(Synthesis& s, int side)
{
    FillResult& res = s.res;
    EdgeSource S;
    edge_source(s.plate, side, S);
    const std::array<int, BANDS> B = band_lengths(S, s.plate, side);
    res.count[size_t(side)].assign(H, 0);
    res.mean[size_t(side)].assign(size_t(H) * 3, 0);
    s.R[size_t(side)].assign(H, Rgb{});
    std::vector<Rgb> g(H);
    std::vector<uint8_t> has_g(H, 0);
    for (int y = 0; y < H; ++y) {
        const int L = B[size_t(y / 8)];
        const int count = std::clamp(L, 1, 16);
        res.count[size_t(side)][size_t(y)] = uint8_t(count);
        int mean[3];
        const bool seen = edge_mean(s.plate, side, y, count, mean);
        for (int k = 0; k < 3; ++k) {
            const int m = seen ? mean[k] : ch(S.at(y, 0), k);
            res.mean[size_t(side)][size_t(y) * 3 + size_t(k)] = int16_t(m);
            s.R[size_t(side)][size_t(y)][k] = float(m);
        }
        if (L > 7 && !s.skipped(y)) {
            const int h = std::clamp(L, 1, 48) / 2;
            for (int k = 0; k < 3; ++k) {
                double a = 0, b = 0;
                for (int j = 0; j < h; ++j) {
                    a += ch(S.at(y, j), k);
                    b += ch(S.at(y, h + j), k);
                }
                g[size_t(y)][k] = float((a - b) / double(h * h));
            }
            has_g[size_t(y)] = 1;
        }
    }
    smooth_slope(s, side, g, has_g);
}

// Whether 8 x 8 block (b, i) of the plate is a candidate: wholly present,
// near an edge colour (`ref`: each side's mean over the band), not busy, no
// bright outlier. `E` is its busyness.
bool candidate_block(const Synthesis& s, int b, int i, const double ref[2][3], double& E)
{
    const Picture& plate = s.plate;
    const Plane& F = s.F;
    if (8 * i + 7 > EDGE_W - 1)
        return false;
    bool all = true;
    double sum[3] = {};
    for (int r = 0; r < 8 && all; ++r)
        for (int c = 0; c < 8; ++c) {
            const uint32_t p = plate[size_t(8 * b + r) * W + size_t(8 * i + c)];
            if (!present(p)) {
                all = false;
                break;
            }
            for (int k = 0; k < 3; ++k)
                sum[k] += ch(p, k);
        }
    if (!all)
        return false;
    double best = 1e30;
    for (int side = 0; side < 2; ++side) {
        double d = 0;
        for (int k = 0; k < 3; ++k)
            d += std::fabs(sum[k] * 0.015625 - ref[side][k]);
        best = std::min(best, d);
    }
    if (best > s.prm.colour_match)
        return false;
    E = 0;
    int lums[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const int y = 8 * b + r, x = 8 * i + c;
            const uint32_t p = plate[size_t(y) * W + size_t(x)];
            const Rgb& f = F(y, std::min(x, 492) + 1);
            for (int k = 0; k < 3; ++k)
                E += std::fabs(ch(p, k) - f[k]);
            lums[r * 8 + c] = lum(p);
        }
    E /= 192;
    if (E > 40)
        return false;
    int sorted[64];
    std::copy(lums, lums + 64, sorted);
    std::nth_element(sorted, sorted + 32, sorted + 64);
    const int med = sorted[32];
    double dev = 0;
    int top = 0;
    for (int l : lums) {
        dev += std::abs(l - med);
        top = std::max(top, l);
    }
    return !(top > med + std::max(6 * dev / 64, double(s.prm.outlier_floor)));
}

// Whether block (b, i) has no vertical seam: its columns' differences to
// their right neighbours are even.
bool seamless_block(const Synthesis& s, int b, int i)
{
    const Plane& F = s.F;
    double sums[8];
    for (int c = 0; c < 8; ++c) {
        const int x = 8 * i + c;
        double sum = 0;
        for (int r = 0; r < 8; ++r) {
            const int y = 8 * b + r;
            const Rgb& a = F(y, std::min(x, 492) + 1);
            const Rgb& o = F(y, std::min(x, 493));
            for (int k = 0; k < 3; ++k)
                sum += std::fabs(a[k] - o[k]);
        }
        sums[c] = sum;
    }
    std::sort(sums, sums + 8);
    return sums[7] <= 3 * sums[3] + 48;
}

void mark_block(std::vector<uint8_t>& usable, int b, int i, uint8_t value)
{
    for (int r = 0; r < 8; ++r)
        std::fill_n(&usable[size_t(8 * b + r) * W + size_t(8 * i)], 8, value);
}

// The blocks of plain background, in the usable mask; the busiest
// candidates (well above the median busyness) are dropped again.
void find_candidates(Synthesis& s)
{
    s.usable.assign(PICTURE_SIZE, 0);
    struct Candidate {
        int b, i;
        double e;
    };
    std::vector<Candidate> cands;
    for (int b = 0; b < BANDS; ++b) {
        bool rows_ok = true;
        for (int r = 0; r < 8; ++r)
            rows_ok = rows_ok && !s.skipped(8 * b + r);
        if (!rows_ok)
            continue;
        double ref[2][3] = {};
        for (int side = 0; side < 2; ++side)
            for (int r = 0; r < 8; ++r)
                for (int k = 0; k < 3; ++k)
                    ref[side][k] += s.R[size_t(side)][size_t(8 * b + r)][k] * 0.125;
        for (int i = 0; i < 62; ++i) {
            double E = 0;
            if (!candidate_block(s, b, i, ref, E))
                continue;
            cands.push_back({b, i, E});
            if (seamless_block(s, b, i))
                mark_block(s.usable, b, i, 1);
        }
    }
    if (cands.size() > 3) {
        std::vector<double> es;
        for (const Candidate& c : cands)
            es.push_back(c.e);
        std::nth_element(es.begin(), es.begin() + std::ptrdiff_t(es.size() / 2), es.end());
        const double limit = es[es.size() / 2] * 1.8 + 4;
        for (const Candidate& c : cands)
            if (c.e > limit)
                mark_block(s.usable, c.b, c.i, 0);
    }
}

// Patch positions over wholly usable rectangles: 40 x 24 patches, or 20 x 12
// ones when the large find fewer than 1000 places; each with its texture
// energy, thinned to about 1200 in quick mode.
void patch_positions(Synthesis& s, bool quick)
{
    std::vector<int> integral(size_t(W + 1) * (H + 1), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            integral[size_t(y + 1) * (W + 1) + size_t(x + 1)] = s.usable[size_t(y) * W + size_t(x)] +
                                                                integral[size_t(y) * (W + 1) + size_t(x + 1)] +
                                                                integral[size_t(y + 1) * (W + 1) + size_t(x)] -
                                                                integral[size_t(y) * (W + 1) + size_t(x)];
    const auto area = [&](int x, int y, int w, int h) {
        const auto I = [&](int yy, int xx) { return integral[size_t(yy) * (W + 1) + size_t(xx)]; };
        return I(y + h, x + w) - I(y, x + w) - I(y + h, x) + I(y, x);
    };
    int& pw = s.pw;
    int& ph = s.ph;
    std::vector<Position>& pos = s.pos;
    const auto find = [&](int sx, int sy) {
        pos.clear();
        for (int y = 0; y + ph <= H; y += sy)
            for (int x = 0; x + pw <= EDGE_W; x += sx)
                if (area(x, y, pw, ph) == pw * ph)
                    pos.push_back({int16_t(x), int16_t(y), 0});
    };
    find(3, 2);
    if (pos.size() < 1000) {
        pw = 20, ph = 12, s.ox = 6, s.ov = 4;
        find(s.G ? 1 : 3, s.G ? 1 : 2);
    }
    const Plane& F = s.F;
    for (Position& p : pos) {
        double e = 0;
        int n = 0;
        for (int u = 0; u < ph; u += 2)
            for (int v = 0; v < pw; v += 2) {
                const int y = p.y + u, x = p.x + v;
                const Rgb& a = F(y, x);
                const Rgb& r = F(y, x + 1);
                const Rgb& d = F(y + 1, x);
                for (int k = 0; k < 3; ++k)
                    e += std::fabs(r[k] - a[k]) + std::fabs(d[k] - a[k]);
                ++n;
            }
        p.energy = float(e / n);
    }
    if (quick && pos.size() > 1200) {
        const size_t every = pos.size() / 1200 + 1;
        std::vector<Position> kept;
        for (size_t i = 0; i < pos.size(); i += every)
            kept.push_back(pos[i]);
        pos.swap(kept);
    }
}

// The grid screens' noise samples (each patch interior pixel's detail
// against its 3 x 3 mean, once a pixel), row profiles and reuse map.
void grid_extras(Synthesis& s)
{
    const Plane& F = s.F;
    const int pw = s.pw, ph = s.ph;
    std::vector<uint8_t> visited(size_t(EDGE_W) * H, 0);
    for (const Position& p : s.pos)
        for (int u = 1; u <= ph - 2; ++u)
            for (int v = 1; v <= pw - 2; ++v) {
                const int y = p.y + u, x = p.x + v;
                uint8_t& seen = visited[size_t(y) * EDGE_W + size_t(x)];
                if (seen)
                    continue;
                seen = 1;
                Rgb m;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        for (int k = 0; k < 3; ++k)
                            m[k] += F(y + dy, x + dx)[k];
                Rgb n;
                for (int k = 0; k < 3; ++k)
                    n[k] = F(y, x)[k] - m[k] / 9;
                s.noise.push_back(n);
            }
    s.profiles.assign(s.pos.size() * size_t(ph), 0);
    for (size_t q = 0; q < s.pos.size(); ++q) {
        float* pr = &s.profiles[q * size_t(ph)];
        double all = 0;
        for (int r = 0; r < ph; ++r) {
            double sum = 0;
            for (int v = 0; v < pw; ++v)
                sum += lum_of(F(s.pos[q].y + r, s.pos[q].x + v));
            pr[r] = float(sum / pw);
            all += pr[r];
        }
        for (int r = 0; r < ph; ++r)
            pr[r] -= float(all / ph);
    }
    s.reuse.assign(125 * 97, 0);
}

struct Sample {
    int u, v;
};

// One side's quilting and re-basing: the canvas (the picture's 16 edge
// columns, then the band), the overlap samples and target profile of the
// patch being placed, and the re-based values.
struct Side {
    Side(Synthesis& s, int side) : s(s), side(side), target(size_t(s.ph), 0.0f)
    {
        cv.wc = s.width + s.pw + 16;
        cv.cells.assign(size_t(cv.wc) * H, Cell{});
    }
    Synthesis& s;
    const int side;
    Canvas cv;
    std::vector<Sample> samples;
    std::vector<float> target;
    std::vector<Rgb> ref, sl;  // each row's reference colour and slope, skipped runs interpolated
    std::vector<Rgb> V;        // the canvas re-based

    // The patch is mirrored on the left, so that its side that faced the
    // picture's centre faces away from it.
    int source_x(const Position& p, int v) const { return side == 1 ? p.x + v : p.x + s.pw - 1 - v; }
    const Rgb& source(const Position& p, int u, int v) const { return s.F(p.y + u, source_x(p, v)); }
    Rgb& value(int y, int x) { return V[size_t(y) * size_t(cv.wc) + size_t(x)]; }
};

// The patch being placed: where, what it must continue, and the best
// position so far.
struct Patch {
    int i = 0, x0 = 0, y0 = 0;
    bool skip_row = false;
    double T = -1.0;  // the edge's texture energy; -1 on a skipped row
    Rgb cmean;        // the overlap samples' canvas mean
    int ns = 1;       // overlap samples, at least 1
    bool with_profile = false;
    int chosen = -1;
    double best = 0;
};

// The canvas' first 16 columns take the picture's edge columns (not on
// skipped rows); plate background showing through may be replaced.
void seed_canvas(Side& sd)
{
    const Synthesis& s = sd.s;
    for (int y = 0; y < H; ++y) {
        if (s.skipped(y))
            continue;
        for (int i = 0; i < 16; ++i) {
            const int x = sd.side == 0 ? 15 - i : 478 + i;
            const uint32_t p = s.picture[size_t(y) * W + size_t(x)];
            if (!present(p))
                continue;
            Cell& c = sd.cv.at(y, i);
            c.colour = rgb(p);
            c.filled = c.locked = 1;
            c.sx = int16_t(x);
            c.sy = int16_t(y);
            const uint32_t pl = s.plate[size_t(y) * W + size_t(x)];
            c.own = i >= 8 && present(pl) && (pl & 0xffffff) == (p & 0xffffff);
        }
    }
}

// The filled canvas pixels a sparse grid of the patch overlaps, and their
// mean.
void overlap_samples(Side& sd, Patch& pt)
{
    const int pw = sd.s.pw, ph = sd.s.ph;
    sd.samples.clear();
    for (int u = 0; u < ph; u += 3)
        for (int v = u % 2; v < pw; v += 3)
            if (sd.cv.at(pt.y0 + u, pt.x0 + v).filled) {
                sd.samples.push_back({u, v});
                for (int k = 0; k < 3; ++k)
                    pt.cmean[k] += sd.cv.at(pt.y0 + u, pt.x0 + v).colour[k];
            }
    pt.ns = std::max(int(sd.samples.size()), 1);
    for (int k = 0; k < 3; ++k)
        pt.cmean[k] /= float(pt.ns);
}

// Grid screens: the rows' luminance profile of the edge colours, when none
// of the patch's rows is skipped.
void target_profile(Side& sd, Patch& pt)
{
    const Synthesis& s = sd.s;
    const int ph = s.ph;
    if (!s.G || pt.skip_row)
        return;
    bool none = true;
    for (int r = 0; r < ph; ++r)
        none = none && !s.skipped(pt.y0 + r);
    if (!none)
        return;
    pt.with_profile = true;
    double all = 0;
    for (int r = 0; r < ph; ++r) {
        sd.target[size_t(r)] = lum_of(s.R[size_t(sd.side)][size_t(pt.y0 + r)]);
        all += sd.target[size_t(r)];
    }
    for (int r = 0; r < ph; ++r)
        sd.target[size_t(r)] -= float(all / ph);
}

// The mean of position p's source pixels at the overlap samples.
Rgb source_mean(const Side& sd, const Patch& pt, const Position& p)
{
    Rgb m;
    for (const Sample& smp : sd.samples)
        for (int k = 0; k < 3; ++k)
            m[k] += sd.source(p, smp.u, smp.v)[k];
    for (int k = 0; k < 3; ++k)
        m[k] /= float(pt.ns);
    return m;
}

// Position q at vertical distance dy: its cost (placement, profile, a
// random draw, reuse) and, unless that already loses, its overlap error
// weighted by how far its energy is from the edge's; the best is kept.
void consider(Side& sd, Patch& pt, size_t q, int dy)
{
    Synthesis& s = sd.s;
    const int pw = s.pw, ph = s.ph;
    const Position& p = s.pos[q];
    double cost = pt.skip_row ? 0.0 : s.prm.vertical_cost * double(dy) * dy;
    if (pt.with_profile) {
        const float* pr = &s.profiles[q * size_t(ph)];
        double sum = 0;
        for (int r = 0; r < ph; ++r)
            sum += double(pr[r] - sd.target[size_t(r)]) * (pr[r] - sd.target[size_t(r)]);
        cost += 2 * sum / ph;
    }
    cost += s.draw();
    if (s.G) {
        const int cells_w = (pw - 1) / 4 + 1, cells_h = (ph - 1) / 4 + 1;
        double sum = 0;
        for (int cy = p.y / 4; cy <= (p.y + ph - 1) / 4; ++cy)
            for (int cx = p.x / 4; cx <= (p.x + pw - 1) / 4; ++cx)
                sum += s.reuse[size_t(cy) * 125 + size_t(cx)];
        cost += double(s.tuning.usek) * sum / (cells_w * cells_h);
    }
    const double T = pt.T;
    const double f = T > 0 ? 1 + 12 * std::pow((p.energy - T) / std::max(T, 4.0), 2.0) : 1.0;
    if (pt.chosen >= 0 && cost >= pt.best)
        return;
    const Rgb sm = source_mean(sd, pt, p);
    const int ns = pt.ns;
    double D = 0;
    for (const Sample& smp : sd.samples) {
        const Rgb& c = sd.cv.at(pt.y0 + smp.u, pt.x0 + smp.v).colour;
        const Rgb& o = sd.source(p, smp.u, smp.v);
        for (int k = 0; k < 3; ++k) {
            const double d = (c[k] - pt.cmean[k]) - (o[k] - sm[k]);
            D += d * d;
        }
        if (pt.chosen >= 0 && pt.best <= D * 16 / ns * f + cost)
            return;
    }
    const double total = D * 16 / ns * f + cost;
    if (pt.chosen < 0 || total < pt.best) {
        pt.chosen = int(q);
        pt.best = total;
    }
}

// The search: a skipped row takes from all positions with no vertical cost;
// others search rings of vertical distance, stopping at the first ring that
// gives a choice. The first position when every ring is empty.
void search(Side& sd, Patch& pt)
{
    const std::vector<Position>& pos = sd.s.pos;
    if (pt.skip_row) {
        for (size_t q = 0; q < pos.size(); ++q)
            consider(sd, pt, q, 0);
    } else {
        const int rings[4] = {-1, 48, 128, 384};
        for (int ring = 0; ring < 3 && pt.chosen < 0; ++ring)
            for (size_t q = 0; q < pos.size(); ++q) {
                const int dy = pos[q].y - pt.y0;
                if (std::abs(dy) > rings[ring] && std::abs(dy) <= rings[ring + 1])
                    consider(sd, pt, q, dy);
            }
    }
    if (pt.chosen < 0)
        pt.chosen = 0;
}

// The chosen position counted, and on grid screens its cells in the reuse
// map.
const Position& take_chosen(Synthesis& s, const Patch& pt)
{
    const Position& p = s.pos[size_t(pt.chosen)];
    ++s.res.patches;
    if (s.G)
        for (int cy = p.y / 4; cy <= (p.y + s.ph - 1) / 4; ++cy)
            for (int cx = p.x / 4; cx <= (p.x + s.pw - 1) / 4; ++cx)
                s.reuse[size_t(cy) * 125 + size_t(cx)] += 1;
    return p;
}

// Each patch pixel's error against the canvas, the mean-removed colour
// difference; a locked pixel of the picture's own may never be crossed.
void seam_errors(const Side& sd, const Patch& pt, const Position& p, Seams& sb)
{
    const int pw = sd.s.pw, ph = sd.s.ph;
    const Rgb sm = source_mean(sd, pt, p);
    sb.err.assign(size_t(ph) * size_t(pw), 0);
    for (int u = 0; u < ph; ++u)
        for (int v = 0; v < pw; ++v) {
            const Cell& c = sd.cv.at(pt.y0 + u, pt.x0 + v);
            double e = 0;
            if (c.locked && !c.own)
                e = 1e12;
            else if (c.filled) {
                const Rgb& o = sd.source(p, u, v);
                for (int k = 0; k < 3; ++k) {
                    const double d = (c.colour[k] - pt.cmean[k]) - (o[k] - sm[k]);
                    e += d * d;
                }
            }
            sb.err[size_t(u) * size_t(pw) + size_t(v)] = e;
        }
}

// The minimum-error seams through the overlaps: down the first ox columns
// (never left of a locked pixel in its row) and across the first ov rows.
void cut_seams(const Synthesis& s, Seams& sb, std::vector<int>& cut_x, std::vector<int>& cut_y)
{
    const int pw = s.pw, ph = s.ph, ox = s.ox, ov = s.ov;
    std::vector<double> vcost(size_t(ph) * size_t(ox));
    for (int u = 0; u < ph; ++u) {
        int Lu = -1;
        for (int v = 0; v < ox; ++v)
            if (sb.err[size_t(u) * size_t(pw) + size_t(v)] >= 1e11)
                Lu = v;
        for (int v = 0; v < ox; ++v)
            vcost[size_t(u) * size_t(ox) + size_t(v)] =
                v < Lu ? 1e12 : std::min(sb.err[size_t(u) * size_t(pw) + size_t(v)], 1e10);
    }
    seam_path(vcost, ph, ox, ox, sb.accv, sb.fromv, cut_x, false);
    std::vector<double> hcost(size_t(ov) * size_t(pw));
    for (int u = 0; u < ov; ++u)
        for (int v = 0; v < pw; ++v)
            hcost[size_t(u) * size_t(pw) + size_t(v)] = std::min(sb.err[size_t(u) * size_t(pw) + size_t(v)], 1e10);
    // Across: the path walks the columns, choosing a row in each.
    seam_path(hcost, pw, ov, pw, sb.acch, sb.fromh, cut_y, true);
}

// The patch written where the canvas is empty or past both seams (the first
// patch row has no seam above), never over the picture's own pixels.
void paste(Side& sd, const Patch& pt, const Position& p, const std::vector<int>& cut_x, const std::vector<int>& cut_y)
{
    const int pw = sd.s.pw, ph = sd.s.ph, ox = sd.s.ox, ov = sd.s.ov;
    for (int u = 0; u < ph; ++u)
        for (int v = 0; v < pw; ++v) {
            Cell& c = sd.cv.at(pt.y0 + u, pt.x0 + v);
            if (c.locked && !c.own)
                continue;
            const bool past =
                (v >= ox || v > cut_x[size_t(u)]) && (u >= ov || u > cut_y[size_t(v)] || pt.i == 0);
            if (c.filled && !past)
                continue;
            c.colour = sd.source(p, u, v);
            c.sx = int16_t(sd.source_x(p, v));
            c.sy = int16_t(std::clamp(p.y + u, 0, H - 1));
            c.filled = 1;
            c.locked = 0;
        }
}

// One patch at canvas column x0, patch row i: its target, the search, the
// seams and the paste.
void place_patch(Side& sd, int x0, int i)
{
    Synthesis& s = sd.s;
    Patch pt;
    pt.i = i;
    pt.x0 = x0;
    pt.y0 = std::min(i * (s.ph - s.ov), H - s.ph);
    pt.skip_row = s.skipped(std::min(pt.y0 + s.ph / 2, H - 1));
    pt.T = pt.skip_row ? -1.0 : edge_energy(sd.cv, pt.y0, s.ph);
    overlap_samples(sd, pt);
    target_profile(sd, pt);
    search(sd, pt);
    const Position& p = take_chosen(s, pt);
    Seams& sb = seams;
    seam_errors(sd, pt, p, sb);
    std::vector<int> cut_x, cut_y;
    cut_seams(s, sb, cut_x, cut_y);
    paste(sd, pt, p, cut_x, cut_y);
}

// Patch columns from 10 columns inside the picture outward, each filled top
// to bottom.
void quilt(Side& sd)
{
    const Synthesis& s = sd.s;
    const int rows_of_patches = (383 + s.ph - 2 * s.ov) / (s.ph - s.ov);
    for (int xr = -10; xr < s.width; xr += s.pw - s.ox)
        for (int i = 0; i < rows_of_patches; ++i)
            place_patch(sd, xr + 16, i);
}

// The edge colours of the rows within 8 that are not skipped.
std::vector<Rgb> smooth_reference(const Side& sd)
{
    const Synthesis& s = sd.s;
    const std::vector<Rgb>& Rs = s.R[size_t(sd.side)];
    std::vector<Rgb> smooth(H);
    for (int y = 0; y < H; ++y) {
        if (s.skipped(y))
            continue;
        int n = 0;
        for (int r = std::max(y - 8, 0); r <= std::min(y + 8, H - 1); ++r)
            if (!s.skipped(r)) {
                ++n;
                for (int k = 0; k < 3; ++k)
                    smooth[size_t(y)][k] += Rs[size_t(r)][k];
            }
        for (int k = 0; k < 3; ++k)
            smooth[size_t(y)][k] /= float(n);
    }
    return smooth;
}

// The means of the smoothed reference and the slope over the rows from..to
// that exist and are not skipped; false when there are none.
bool mean_over(const Side& sd, const std::vector<Rgb>& smooth, int from, int to, Rgb& r, Rgb& sl)
{
    const Synthesis& s = sd.s;
    int n = 0;
    for (int y = std::max(from, 0); y <= std::min(to, H - 1); ++y) {
        if (s.skipped(y))
            continue;
        ++n;
        for (int k = 0; k < 3; ++k) {
            r[k] += smooth[size_t(y)][k];
            sl[k] += s.slope[size_t(sd.side)][size_t(y) * 3 + size_t(k)];
        }
    }
    for (int k = 0; k < 3 && n; ++k) {
        r[k] /= float(n);
        sl[k] /= float(n);
    }
    return n > 0;
}

// Each row's reference colour and slope: its own, and on each run of
// skipped rows [a, b) a line between the 16 rows above and below it.
void reference_and_slope(Side& sd)
{
    const Synthesis& s = sd.s;
    const std::vector<Rgb>& Rs = s.R[size_t(sd.side)];
    const std::vector<Rgb> smooth = smooth_reference(sd);
    sd.ref.assign(H, Rgb{});
    sd.sl.assign(H, Rgb{});
    for (int y = 0; y < H; ++y)
        for (int k = 0; k < 3; ++k) {
            sd.ref[size_t(y)][k] = Rs[size_t(y)][k];
            sd.sl[size_t(y)][k] = s.slope[size_t(sd.side)][size_t(y) * 3 + size_t(k)];
        }
    for (int a = 0; a < H;) {
        if (!s.skipped(a)) {
            ++a;
            continue;
        }
        int b = a;
        while (b < H && s.skipped(b))
            ++b;
        Rgb ra, sa, rb, sbm;
        const bool above = mean_over(sd, smooth, a - 24, a - 9, ra, sa);
        const bool below = mean_over(sd, smooth, b + 8, b + 23, rb, sbm);
        if (!above) {
            ra = rb;
            sa = sbm;
        }
        if (!below) {
            rb = ra;
            sbm = sa;
        }
        for (int y = a; y < b; ++y) {
            const float t = float(y - a + 1) / float(b - a + 1);
            for (int k = 0; k < 3; ++k) {
                sd.ref[size_t(y)][k] = ra[k] + (rb[k] - ra[k]) * t;
                sd.sl[size_t(y)][k] = sa[k] + (sbm[k] - sa[k]) * t;
            }
        }
        a = b;
    }
    FillResult& res = sd.s.res;
    res.ref[size_t(sd.side)].assign(size_t(H) * 3, 0);
    res.slope[size_t(sd.side)].assign(size_t(H) * 3, 0);
    for (int y = 0; y < H; ++y)
        for (int k = 0; k < 3; ++k) {
            res.ref[size_t(sd.side)][size_t(y) * 3 + size_t(k)] = sd.ref[size_t(y)][k];
            res.slope[size_t(sd.side)][size_t(y) * 3 + size_t(k)] = sd.sl[size_t(y)][k];
        }
}

// Each synthesised pixel re-based: its row's reference colour, plus the
// fine detail of the background it came from, plus the row's slope
// continued outward and flattening over the decay length.
void rebase(Side& sd)
{
    const Synthesis& s = sd.s;
    const float decay = s.prm.decay;
    const Canvas& cv = sd.cv;
    sd.V.assign(cv.cells.size(), Rgb{});
    for (int y = 0; y < H; ++y) {
        const Plane& low = s.skipped(y) ? s.L2 : s.Hp;
        for (int x = 0; x < cv.wc; ++x) {
            const Cell& c = cv.at(y, x);
            Rgb& out = sd.value(y, x);
            if (!c.filled)
                continue;
            if (c.locked) {
                out = c.colour;
                continue;
            }
            const int cc = x - 16;
            const double Dc = cc < 1 ? double(cc) : decay * (1 - std::exp(-cc / double(decay)));
            const Rgb& l = low(c.sy, c.sx);
            for (int k = 0; k < 3; ++k)
                out[k] = float(sd.sl[size_t(y)][k] * Dc + sd.ref[size_t(y)][k] + c.colour[k] - l[k]);
        }
    }
}

// The mean re-based value over the filled pixels of row y within d columns
// of column c (from the picture's edge); the pixel's own when none.
Rgb row_mean(Side& sd, int y, int c, int d)
{
    const Canvas& cv = sd.cv;
    Rgb m;
    int n = 0;
    for (int x = std::max(c - d + 16, 0); x <= std::min(c + d + 16, cv.wc - 1); ++x)
        if (cv.at(y, x).filled) {
            ++n;
            for (int k = 0; k < 3; ++k)
                m[k] += sd.value(y, x)[k];
        }
    if (!n)
        return sd.value(y, c + 16);
    for (int k = 0; k < 3; ++k)
        m[k] /= float(n);
    return m;
}

// Grid screens: far from the picture each row becomes a horizontal mean
// (streaks) with fresh fine noise; every mean reads the values before.
void streaks(Side& sd)
{
    const Tuning& tuning = sd.s.tuning;
    const std::vector<Rgb>& noise = sd.s.noise;
    const Canvas& cv = sd.cv;
    std::vector<Rgb> V2 = sd.V;
    for (int y = 0; y < H; ++y) {
        const uint32_t h = uint32_t(y) * 0x85EBCA77u ^ uint32_t(sd.side) * 0xC2B2AE3Du;
        uint32_t q = 0x779B1000u;
        for (int c = 0; c + 16 < cv.wc; ++c, q += 0x9E3779B1u) {
            const Cell& cell = cv.at(y, c + 16);
            if (!cell.filled || cell.locked)
                continue;
            const Rgb& v = sd.value(y, c + 16);
            const Rgb m1 = row_mean(sd, y, c, tuning.streak);
            Rgb nz;
            if (tuning.noise_own == 0 && !noise.empty()) {
                uint32_t x = h ^ q;
                x ^= x >> 15;
                x *= 0x2C1B3C6Du;
                x ^= x >> 12;
                const size_t idx = x < noise.size() ? x : x % noise.size();
                for (int k = 0; k < 3; ++k)
                    nz[k] = tuning.noisek * noise[idx][k];
            } else {
                const Rgb m2 = row_mean(sd, y, c, 1);
                for (int k = 0; k < 3; ++k)
                    nz[k] = v[k] - m2[k];
            }
            const float t = std::min(float(c) * 0.0625f, 1.0f);
            Rgb& o = V2[size_t(y) * size_t(cv.wc) + size_t(c + 16)];
            for (int k = 0; k < 3; ++k)
                o[k] = v[k] + (m1[k] + nz[k] - v[k]) * t;
        }
    }
    sd.V.swap(V2);
}

// The side's band: the synthesised pixels outside the picture and the own
// ones inside it, rounded and clamped to bytes.
void output(Side& sd)
{
    FillResult& res = sd.s.res;
    const int width = sd.s.width;
    const size_t side = size_t(sd.side);
    const int cols = width + 8;
    res.pix[side].assign(size_t(cols) * H * 3, 0);
    res.mask[side].assign(size_t(cols) * H, 0);
    for (int y = 0; y < H; ++y)
        for (int c = -8; c < width; ++c) {
            const Cell& cell = sd.cv.at(y, c + 16);
            if (!cell.filled || cell.locked || !(c >= 0 || cell.own))
                continue;
            const size_t i = res.at(y, c);
            res.mask[side][i] = 1;
            for (int k = 0; k < 3; ++k)
                res.pix[side][i * 3 + size_t(k)] =
                    int16_t(std::clamp(std::round(sd.value(y, c + 16)[k]), 0.0f, 255.0f));
        }
}

}  // namespace

FillResult synth(Picture plate, Picture picture, int key, int width, bool quick, const Tuning& tuning)
{
    const auto started = Clock::now();
    FillResult res;
    const Params prm = params_for(key);
    begin_result(res, plate, width, prm.grid);
    if (!is_picture(plate) || width < 1)
        return res;
    if (!is_picture(picture))
        picture.assign(PICTURE_SIZE, 0);

    Synthesis s(plate, picture, width, prm, tuning, res);
    low_pass(s);
    for (int side = 0; side < 2; ++side)
        edge_analysis(s, side);
    find_candidates(s);
    patch_positions(s, quick);
    res.quick = quick;
    res.candidates = int(s.pos.size());
    if (s.pos.empty())
        return res;
    if (s.G)
        grid_extras(s);

    res.decay = prm.decay;
    res.vignette = s.G;
    for (int side = 0; side < 2; ++side) {
        Side sd(s, side);
        seed_canvas(sd);
        quilt(sd);
        reference_and_slope(sd);
        rebase(sd);
        if (s.G && tuning.streak > 0)
            streaks(sd);
        output(sd);
    }
    res.valid = true;
    res.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    return res;
}

}  // namespace wide_select

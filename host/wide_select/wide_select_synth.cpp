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

}  // namespace

FillResult synth(Picture plate, Picture picture, int key, int width, bool quick, const Tuning& tuning)
{
    const auto started = Clock::now();
    FillResult res;
    res.width = width;
    res.plate_mean = plate_mean(plate);
    res.skip.assign(H, 0);
    const Params prm = params_for(key);
    const bool G = prm.grid;
    if (G)
        for (int y = 68; y <= 261; ++y)
            res.skip[size_t(y)] = 1;
    if (!is_picture(plate) || width < 1)
        return res;
    if (!is_picture(picture))
        picture.assign(PICTURE_SIZE, 0);
    const auto skipped = [&](int y) { return res.skip[size_t(y)] != 0; };

    // The filled plate picture, and its low-pass pictures.
    Plane F, Hp, L2;
    {
        EdgeSource s0;
        edge_source(plate, 0, s0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < EDGE_W; ++x)
                F.at(y, x) = rgb(s0.at(y, x));
    }
    {
        const int r = prm.radius;
        std::vector<double> pre(size_t(EDGE_W + 2 * r + 1));
        for (int y = 0; y < H; ++y)
            for (int k = 0; k < 3; ++k) {
                pre[0] = 0;
                for (int i = 0; i < EDGE_W + 2 * r; ++i)
                    pre[size_t(i) + 1] = pre[size_t(i)] + F(y, i - r)[k];
                for (int x = 0; x < EDGE_W; ++x)
                    Hp.at(y, x)[k] = float((pre[size_t(x + 2 * r + 1)] - pre[size_t(x)]) / (2 * r + 1));
            }
        std::vector<double> col(size_t(H + 17));
        for (int x = 0; x < EDGE_W; ++x)
            for (int k = 0; k < 3; ++k) {
                col[0] = 0;
                for (int i = 0; i < H + 16; ++i)
                    col[size_t(i) + 1] = col[size_t(i)] + Hp(i - 8, x)[k];
                for (int y = 0; y < H; ++y)
                    L2.at(y, x)[k] = float((col[size_t(y + 17)] - col[size_t(y)]) / 17);
            }
    }

    // Edge analysis.
    std::array<std::vector<Rgb>, 2> R;
    std::array<std::vector<float>, 2> slope;
    for (int side = 0; side < 2; ++side) {
        EdgeSource S;
        edge_source(plate, side, S);
        const std::array<int, BANDS> B = band_lengths(S, plate, side);
        res.count[size_t(side)].assign(H, 0);
        res.mean[size_t(side)].assign(size_t(H) * 3, 0);
        R[size_t(side)].assign(H, Rgb{});
        std::vector<Rgb> g(H);
        std::vector<uint8_t> has_g(H, 0);
        for (int y = 0; y < H; ++y) {
            const int L = B[size_t(y / 8)];
            const int count = std::clamp(L, 1, 16);
            res.count[size_t(side)][size_t(y)] = uint8_t(count);
            int mean[3];
            const bool seen = edge_mean(plate, side, y, count, mean);
            for (int k = 0; k < 3; ++k) {
                const int m = seen ? mean[k] : ch(S.at(y, 0), k);
                res.mean[size_t(side)][size_t(y) * 3 + size_t(k)] = int16_t(m);
                R[size_t(side)][size_t(y)][k] = float(m);
            }
            if (L > 7 && !skipped(y)) {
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
        slope[size_t(side)].assign(size_t(H) * 3, 0);
        for (int y = 0; y < H; ++y) {
            if (skipped(y))
                continue;
            double s[3] = {};
            int n = 0;
            for (int r = std::max(y - 12, 0); r <= std::min(y + 12, H - 1); ++r)
                if (has_g[size_t(r)]) {
                    ++n;
                    for (int k = 0; k < 3; ++k)
                        s[k] += g[size_t(r)][k];
                }
            if (n)
                for (int k = 0; k < 3; ++k)
                    slope[size_t(side)][size_t(y) * 3 + size_t(k)] =
                        std::clamp(float(s[k] / n), -prm.slope_clamp, prm.slope_clamp);
        }
    }

    // Candidate blocks of plain background.
    std::vector<uint8_t> usable(PICTURE_SIZE, 0);
    {
        struct Candidate {
            int b, i;
            double e;
        };
        std::vector<Candidate> cands;
        for (int b = 0; b < BANDS; ++b) {
            bool rows_ok = true;
            for (int r = 0; r < 8; ++r)
                rows_ok = rows_ok && !skipped(8 * b + r);
            if (!rows_ok)
                continue;
            double ref[2][3] = {};
            for (int side = 0; side < 2; ++side)
                for (int r = 0; r < 8; ++r)
                    for (int k = 0; k < 3; ++k)
                        ref[side][k] += R[size_t(side)][size_t(8 * b + r)][k] * 0.125;
            for (int i = 0; i < 62; ++i) {
                if (8 * i + 7 > EDGE_W - 1)
                    continue;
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
                    continue;
                double best = 1e30;
                for (int side = 0; side < 2; ++side) {
                    double d = 0;
                    for (int k = 0; k < 3; ++k)
                        d += std::fabs(sum[k] * 0.015625 - ref[side][k]);
                    best = std::min(best, d);
                }
                if (best > prm.colour_match)
                    continue;
                double E = 0;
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
                    continue;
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
                if (top > med + std::max(6 * dev / 64, double(prm.outlier_floor)))
                    continue;
                cands.push_back({b, i, E});
                double sums[8];
                for (int c = 0; c < 8; ++c) {
                    const int x = 8 * i + c;
                    double s = 0;
                    for (int r = 0; r < 8; ++r) {
                        const int y = 8 * b + r;
                        const Rgb& a = F(y, std::min(x, 492) + 1);
                        const Rgb& o = F(y, std::min(x, 493));
                        for (int k = 0; k < 3; ++k)
                            s += std::fabs(a[k] - o[k]);
                    }
                    sums[c] = s;
                }
                std::sort(sums, sums + 8);
                if (sums[7] <= 3 * sums[3] + 48)
                    for (int r = 0; r < 8; ++r)
                        std::fill_n(&usable[size_t(8 * b + r) * W + size_t(8 * i)], 8, uint8_t(1));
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
                    for (int r = 0; r < 8; ++r)
                        std::fill_n(&usable[size_t(8 * c.b + r) * W + size_t(8 * c.i)], 8, uint8_t(0));
        }
    }

    // Patch positions over wholly usable rectangles.
    std::vector<int> integral(size_t(W + 1) * (H + 1), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            integral[size_t(y + 1) * (W + 1) + size_t(x + 1)] = usable[size_t(y) * W + size_t(x)] +
                                                                integral[size_t(y) * (W + 1) + size_t(x + 1)] +
                                                                integral[size_t(y + 1) * (W + 1) + size_t(x)] -
                                                                integral[size_t(y) * (W + 1) + size_t(x)];
    const auto area = [&](int x, int y, int w, int h) {
        const auto I = [&](int yy, int xx) { return integral[size_t(yy) * (W + 1) + size_t(xx)]; };
        return I(y + h, x + w) - I(y, x + w) - I(y + h, x) + I(y, x);
    };
    int pw = 40, ph = 24, ox = 10, ov = 8;
    std::vector<Position> pos;
    const auto find = [&](int sx, int sy) {
        pos.clear();
        for (int y = 0; y + ph <= H; y += sy)
            for (int x = 0; x + pw <= EDGE_W; x += sx)
                if (area(x, y, pw, ph) == pw * ph)
                    pos.push_back({int16_t(x), int16_t(y), 0});
    };
    find(3, 2);
    if (pos.size() < 1000) {
        pw = 20, ph = 12, ox = 6, ov = 4;
        find(G ? 1 : 3, G ? 1 : 2);
    }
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
    res.quick = quick;
    res.candidates = int(pos.size());
    if (pos.empty())
        return res;

    // The grid screens' noise samples, row profiles and reuse map.
    std::vector<Rgb> noise;
    std::vector<float> profiles;
    std::vector<float> reuse;
    if (G) {
        std::vector<uint8_t> visited(size_t(EDGE_W) * H, 0);
        for (const Position& p : pos)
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
                    Rgb s;
                    for (int k = 0; k < 3; ++k)
                        s[k] = F(y, x)[k] - m[k] / 9;
                    noise.push_back(s);
                }
        profiles.assign(pos.size() * size_t(ph), 0);
        for (size_t q = 0; q < pos.size(); ++q) {
            float* pr = &profiles[q * size_t(ph)];
            double all = 0;
            for (int r = 0; r < ph; ++r) {
                double s = 0;
                for (int v = 0; v < pw; ++v)
                    s += lum_of(F(pos[q].y + r, pos[q].x + v));
                pr[r] = float(s / pw);
                all += pr[r];
            }
            for (int r = 0; r < ph; ++r)
                pr[r] -= float(all / ph);
        }
        reuse.assign(125 * 97, 0);
    }

    uint32_t u32 = 0x9E3779B9u;
    const auto draw = [&] {
        u32 = u32 * 1664525u + 1013904223u;
        return double(u32 >> 28);
    };

    const float decay = prm.decay;
    res.decay = decay;
    res.vignette = G;
    Seams& sb = seams;
    for (int side = 0; side < 2; ++side) {
        Canvas cv;
        cv.wc = width + pw + 16;
        cv.cells.assign(size_t(cv.wc) * H, Cell{});
        for (int y = 0; y < H; ++y) {
            if (skipped(y))
                continue;
            for (int i = 0; i < 16; ++i) {
                const int x = side == 0 ? 15 - i : 478 + i;
                const uint32_t p = picture[size_t(y) * W + size_t(x)];
                if (!present(p))
                    continue;
                Cell& c = cv.at(y, i);
                c.colour = rgb(p);
                c.filled = c.locked = 1;
                c.sx = int16_t(x);
                c.sy = int16_t(y);
                const uint32_t pl = plate[size_t(y) * W + size_t(x)];
                c.own = i >= 8 && present(pl) && (pl & 0xffffff) == (p & 0xffffff);
            }
        }
        const auto source = [&](const Position& p, int u, int v) -> const Rgb& {
            return F(p.y + u, side == 1 ? p.x + v : p.x + pw - 1 - v);
        };
        const auto source_x = [&](const Position& p, int v) { return side == 1 ? p.x + v : p.x + pw - 1 - v; };

        struct Sample {
            int u, v;
        };
        std::vector<Sample> samples;
        std::vector<float> target(static_cast<size_t>(ph), 0.0f);
        const int rows_of_patches = (383 + ph - 2 * ov) / (ph - ov);
        for (int xr = -10; xr < width; xr += pw - ox) {
            const int x0 = xr + 16;
            for (int i = 0; i < rows_of_patches; ++i) {
                const int y0 = std::min(i * (ph - ov), H - ph);
                const bool skip_row = skipped(std::min(y0 + ph / 2, H - 1));
                const double T = skip_row ? -1.0 : edge_energy(cv, y0, ph);
                samples.clear();
                Rgb cmean;
                for (int u = 0; u < ph; u += 3)
                    for (int v = u % 2; v < pw; v += 3)
                        if (cv.at(y0 + u, x0 + v).filled) {
                            samples.push_back({u, v});
                            for (int k = 0; k < 3; ++k)
                                cmean[k] += cv.at(y0 + u, x0 + v).colour[k];
                        }
                const int ns = std::max(int(samples.size()), 1);
                for (int k = 0; k < 3; ++k)
                    cmean[k] /= float(ns);
                bool with_profile = false;
                if (G && !skip_row) {
                    bool none = true;
                    for (int r = 0; r < ph; ++r)
                        none = none && !skipped(y0 + r);
                    if (none) {
                        with_profile = true;
                        double all = 0;
                        for (int r = 0; r < ph; ++r) {
                            target[size_t(r)] = lum_of(R[size_t(side)][size_t(y0 + r)]);
                            all += target[size_t(r)];
                        }
                        for (int r = 0; r < ph; ++r)
                            target[size_t(r)] -= float(all / ph);
                    }
                }
                const auto source_mean = [&](const Position& p) {
                    Rgb m;
                    for (const Sample& s : samples)
                        for (int k = 0; k < 3; ++k)
                            m[k] += source(p, s.u, s.v)[k];
                    for (int k = 0; k < 3; ++k)
                        m[k] /= float(ns);
                    return m;
                };
                const int cells_w = (pw - 1) / 4 + 1, cells_h = (ph - 1) / 4 + 1;
                int chosen = -1;
                double best = 0;
                const auto consider = [&](size_t q, int dy) {
                    const Position& p = pos[q];
                    double cost = skip_row ? 0.0 : prm.vertical_cost * double(dy) * dy;
                    if (with_profile) {
                        const float* pr = &profiles[q * size_t(ph)];
                        double s = 0;
                        for (int r = 0; r < ph; ++r)
                            s += double(pr[r] - target[size_t(r)]) * (pr[r] - target[size_t(r)]);
                        cost += 2 * s / ph;
                    }
                    cost += draw();
                    if (G) {
                        double s = 0;
                        for (int cy = p.y / 4; cy <= (p.y + ph - 1) / 4; ++cy)
                            for (int cx = p.x / 4; cx <= (p.x + pw - 1) / 4; ++cx)
                                s += reuse[size_t(cy) * 125 + size_t(cx)];
                        cost += double(tuning.usek) * s / (cells_w * cells_h);
                    }
                    const double f =
                        T > 0 ? 1 + 12 * std::pow((p.energy - T) / std::max(T, 4.0), 2.0) : 1.0;
                    if (chosen >= 0 && cost >= best)
                        return;
                    const Rgb sm = source_mean(p);
                    double D = 0;
                    for (const Sample& s : samples) {
                        const Rgb& c = cv.at(y0 + s.u, x0 + s.v).colour;
                        const Rgb& o = source(p, s.u, s.v);
                        for (int k = 0; k < 3; ++k) {
                            const double d = (c[k] - cmean[k]) - (o[k] - sm[k]);
                            D += d * d;
                        }
                        if (chosen >= 0 && best <= D * 16 / ns * f + cost)
                            return;
                    }
                    const double total = D * 16 / ns * f + cost;
                    if (chosen < 0 || total < best) {
                        chosen = int(q);
                        best = total;
                    }
                };
                if (skip_row) {
                    for (size_t q = 0; q < pos.size(); ++q)
                        consider(q, 0);
                } else {
                    const int rings[4] = {-1, 48, 128, 384};
                    for (int ring = 0; ring < 3 && chosen < 0; ++ring)
                        for (size_t q = 0; q < pos.size(); ++q) {
                            const int dy = pos[q].y - y0;
                            if (std::abs(dy) > rings[ring] && std::abs(dy) <= rings[ring + 1])
                                consider(q, dy);
                        }
                }
                if (chosen < 0)
                    chosen = 0;
                const Position& p = pos[size_t(chosen)];
                ++res.patches;
                if (G)
                    for (int cy = p.y / 4; cy <= (p.y + ph - 1) / 4; ++cy)
                        for (int cx = p.x / 4; cx <= (p.x + pw - 1) / 4; ++cx)
                            reuse[size_t(cy) * 125 + size_t(cx)] += 1;

                // Seams through the overlaps.
                const Rgb sm = source_mean(p);
                sb.err.assign(size_t(ph) * size_t(pw), 0);
                for (int u = 0; u < ph; ++u)
                    for (int v = 0; v < pw; ++v) {
                        const Cell& c = cv.at(y0 + u, x0 + v);
                        double e = 0;
                        if (c.locked && !c.own)
                            e = 1e12;
                        else if (c.filled) {
                            const Rgb& o = source(p, u, v);
                            for (int k = 0; k < 3; ++k) {
                                const double d = (c.colour[k] - cmean[k]) - (o[k] - sm[k]);
                                e += d * d;
                            }
                        }
                        sb.err[size_t(u) * size_t(pw) + size_t(v)] = e;
                    }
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
                std::vector<int> cut_x, cut_y;
                seam_path(vcost, ph, ox, ox, sb.accv, sb.fromv, cut_x, false);
                std::vector<double> hcost(size_t(ov) * size_t(pw));
                for (int u = 0; u < ov; ++u)
                    for (int v = 0; v < pw; ++v)
                        hcost[size_t(u) * size_t(pw) + size_t(v)] =
                            std::min(sb.err[size_t(u) * size_t(pw) + size_t(v)], 1e10);
                // Across: the path walks the columns, choosing a row in each.
                seam_path(hcost, pw, ov, pw, sb.acch, sb.fromh, cut_y, true);
                for (int u = 0; u < ph; ++u)
                    for (int v = 0; v < pw; ++v) {
                        Cell& c = cv.at(y0 + u, x0 + v);
                        if (c.locked && !c.own)
                            continue;
                        const bool past = (v >= ox || v > cut_x[size_t(u)]) &&
                                          (u >= ov || u > cut_y[size_t(v)] || i == 0);
                        if (c.filled && !past)
                            continue;
                        c.colour = source(p, u, v);
                        c.sx = int16_t(source_x(p, v));
                        c.sy = int16_t(std::clamp(p.y + u, 0, H - 1));
                        c.filled = 1;
                        c.locked = 0;
                    }
            }
        }

        // Re-basing on each row's edge colour.
        const std::vector<Rgb>& Rs = R[size_t(side)];
        std::vector<Rgb> smooth(H);
        for (int y = 0; y < H; ++y) {
            if (skipped(y))
                continue;
            int n = 0;
            for (int r = std::max(y - 8, 0); r <= std::min(y + 8, H - 1); ++r)
                if (!skipped(r)) {
                    ++n;
                    for (int k = 0; k < 3; ++k)
                        smooth[size_t(y)][k] += Rs[size_t(r)][k];
                }
            for (int k = 0; k < 3; ++k)
                smooth[size_t(y)][k] /= float(n);
        }
        std::vector<Rgb> ref(H), sl(H);
        for (int y = 0; y < H; ++y)
            for (int k = 0; k < 3; ++k) {
                ref[size_t(y)][k] = Rs[size_t(y)][k];
                sl[size_t(y)][k] = slope[size_t(side)][size_t(y) * 3 + size_t(k)];
            }
        for (int a = 0; a < H;) {
            if (!skipped(a)) {
                ++a;
                continue;
            }
            int b = a;
            while (b < H && skipped(b))
                ++b;
            const auto mean_over = [&](int from, int to, Rgb& r, Rgb& s) {
                int n = 0;
                for (int y = std::max(from, 0); y <= std::min(to, H - 1); ++y) {
                    if (skipped(y))
                        continue;
                    ++n;
                    for (int k = 0; k < 3; ++k) {
                        r[k] += smooth[size_t(y)][k];
                        s[k] += slope[size_t(side)][size_t(y) * 3 + size_t(k)];
                    }
                }
                for (int k = 0; k < 3 && n; ++k) {
                    r[k] /= float(n);
                    s[k] /= float(n);
                }
                return n > 0;
            };
            Rgb ra, sa, rb, sbm;
            const bool above = mean_over(a - 24, a - 9, ra, sa);
            const bool below = mean_over(b + 8, b + 23, rb, sbm);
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
                    ref[size_t(y)][k] = ra[k] + (rb[k] - ra[k]) * t;
                    sl[size_t(y)][k] = sa[k] + (sbm[k] - sa[k]) * t;
                }
            }
            a = b;
        }
        res.ref[size_t(side)].assign(size_t(H) * 3, 0);
        res.slope[size_t(side)].assign(size_t(H) * 3, 0);
        for (int y = 0; y < H; ++y)
            for (int k = 0; k < 3; ++k) {
                res.ref[size_t(side)][size_t(y) * 3 + size_t(k)] = ref[size_t(y)][k];
                res.slope[size_t(side)][size_t(y) * 3 + size_t(k)] = sl[size_t(y)][k];
            }

        std::vector<Rgb> V(cv.cells.size());
        for (int y = 0; y < H; ++y) {
            const Plane& low = skipped(y) ? L2 : Hp;
            for (int x = 0; x < cv.wc; ++x) {
                const Cell& c = cv.at(y, x);
                Rgb& out = V[size_t(y) * size_t(cv.wc) + size_t(x)];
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
                    out[k] = float(sl[size_t(y)][k] * Dc + ref[size_t(y)][k] + c.colour[k] - l[k]);
            }
        }

        if (G && tuning.streak > 0) {
            const auto row_mean = [&](int y, int c, int d) {
                Rgb m;
                int n = 0;
                for (int x = std::max(c - d + 16, 0); x <= std::min(c + d + 16, cv.wc - 1); ++x)
                    if (cv.at(y, x).filled) {
                        ++n;
                        for (int k = 0; k < 3; ++k)
                            m[k] += V[size_t(y) * size_t(cv.wc) + size_t(x)][k];
                    }
                if (!n)
                    return V[size_t(y) * size_t(cv.wc) + size_t(c + 16)];
                for (int k = 0; k < 3; ++k)
                    m[k] /= float(n);
                return m;
            };
            std::vector<Rgb> V2 = V;
            for (int y = 0; y < H; ++y) {
                const uint32_t h = uint32_t(y) * 0x85EBCA77u ^ uint32_t(side) * 0xC2B2AE3Du;
                uint32_t q = 0x779B1000u;
                for (int c = 0; c + 16 < cv.wc; ++c, q += 0x9E3779B1u) {
                    const Cell& cell = cv.at(y, c + 16);
                    if (!cell.filled || cell.locked)
                        continue;
                    const Rgb& v = V[size_t(y) * size_t(cv.wc) + size_t(c + 16)];
                    const Rgb m1 = row_mean(y, c, tuning.streak);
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
                        const Rgb m2 = row_mean(y, c, 1);
                        for (int k = 0; k < 3; ++k)
                            nz[k] = v[k] - m2[k];
                    }
                    const float t = std::min(float(c) * 0.0625f, 1.0f);
                    Rgb& o = V2[size_t(y) * size_t(cv.wc) + size_t(c + 16)];
                    for (int k = 0; k < 3; ++k)
                        o[k] = v[k] + (m1[k] + nz[k] - v[k]) * t;
                }
            }
            V.swap(V2);
        }

        const int cols = width + 8;
        res.pix[size_t(side)].assign(size_t(cols) * H * 3, 0);
        res.mask[size_t(side)].assign(size_t(cols) * H, 0);
        for (int y = 0; y < H; ++y)
            for (int c = -8; c < width; ++c) {
                const Cell& cell = cv.at(y, c + 16);
                if (!cell.filled || cell.locked || !(c >= 0 || cell.own))
                    continue;
                const size_t i = res.at(y, c);
                res.mask[size_t(side)][i] = 1;
                for (int k = 0; k < 3; ++k)
                    res.pix[size_t(side)][i * 3 + size_t(k)] =
                        int16_t(std::clamp(std::round(V[size_t(y) * size_t(cv.wc) + size_t(c + 16)][k]), 0.0f, 255.0f));
            }
    }
    res.valid = true;
    res.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    return res;
}

}  // namespace wide_select

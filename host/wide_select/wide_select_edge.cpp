#include "host/wide_select/wide_select_edge.h"

#include <cmath>

namespace wide_select {

namespace {

// trunc(a + (b - a) * l / d + 0.5) per channel.
uint32_t between(uint32_t a, uint32_t b, int l, int d)
{
    int c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = int(double(ch(a, k)) + double(ch(b, k) - ch(a, k)) * l / d + 0.5);
    return opaque(c[0], c[1], c[2]);
}

}  // namespace

void edge_source(const Picture& plate, int side, EdgeSource& out, int columns)
{
    const int made = std::clamp(columns, 1, EDGE_W);
    // A gap bridged into the last column made ends at most 9 columns on.
    const int scan = std::min(EDGE_W, made + 9);
    // Each row's first `scan` columns are written below, so a source of the
    // right size needs clearing only where its last making wrote past them.
    if (out.pixels.size() != size_t(EDGE_W) * H || !is_picture(plate)) {
        out.pixels.assign(size_t(EDGE_W) * H, 0);
    } else {
        for (int y = 0; y < H && out.written > scan; ++y) {
            uint32_t* row = out.pixels.data() + size_t(y) * EDGE_W;
            std::fill(row + scan, row + out.written, 0u);
        }
    }
    out.rows.assign(H, 0);
    out.written = 0;
    if (!is_picture(plate))
        return;
    out.written = made;
    uint32_t* const px = out.pixels.data();
    // A pixel is marked when present. Bridged pixels are opaque, so after
    // this pass a pixel is marked exactly when it is present.
    for (int y = 0; y < H; ++y) {
        uint32_t* row = px + size_t(y) * EDGE_W;
        const uint32_t* in = plate.data() + size_t(y) * W;
        if (side == 0)
            std::copy(in, in + scan, row);
        else
            for (int j = 0; j < scan; ++j)
                row[j] = in[EDGE_W - 1 - j];
        int c = -1;
        for (int k = 0; k < scan; ++k) {
            if (!present(row[k]))
                continue;
            if (c >= 0 && k - c >= 2 && k - c <= 9)
                for (int l = 1; l < k - c; ++l)
                    row[c + l] = between(row[c], row[k], l, k - c);
            c = k;
        }
        out.rows[size_t(y)] = c >= 0;
    }
    // Columns are filled between their marked rows; walked row by row (with
    // each column's last marked row) so the common case, a plate with no
    // holes, reads the picture in memory order. Filling writes only rows
    // above the one walked, which therefore still shows its marks. A row
    // marked across, after one that was too, fills nothing: such rows only
    // move `full`, every column's last marked row at least.
    std::vector<int> last(size_t(made), -1);
    int full = -1;
    const auto P = [&](int y, int j) -> uint32_t& { return px[size_t(y) * EDGE_W + size_t(j)]; };
    for (int y = 0; y < H; ++y) {
        const uint32_t* row = px + size_t(y) * EDGE_W;
        const bool across = std::all_of(row, row + made, present);
        if (across && full == y - 1) {
            full = y;
            continue;
        }
        for (int j = 0; j < made; ++j) {
            if (!present(row[j]))
                continue;
            const int c = std::max(last[size_t(j)], full);
            if (c < 0) {
                for (int e = 0; e < y; ++e)
                    P(e, j) = P(y, j);
            } else if (y - c > 1) {
                for (int e = 1; e < y - c; ++e)
                    P(c + e, j) = between(P(c, j), P(y, j), e, y - c);
            }
            last[size_t(j)] = y;
        }
        if (across)
            full = y;
    }
    for (int j = 0; j < made; ++j) {
        const int c = std::max(last[size_t(j)], full);
        for (int e = c + 1; c >= 0 && e < H; ++e)
            P(e, j) = P(c, j);
    }
    for (int y = 0; y < H && scan > made; ++y)
        std::fill(px + size_t(y) * EDGE_W + made, px + size_t(y) * EDGE_W + scan, 0u);
    if (made == EDGE_W) {
        for (int y = 0; y < H; ++y) {
            if (out.rows[size_t(y)])
                continue;
            const uint32_t* row = out.pixels.data() + size_t(y) * EDGE_W;
            out.rows[size_t(y)] = std::any_of(row, row + EDGE_W, [](uint32_t p) { return p != 0; });
        }
        return;
    }
    // The rows as the whole picture gives them: a column with any content
    // is filled in every row, so one present pixel anywhere makes every row
    // hold content; without one, a row holds what the plate left in it.
    bool any = false;
    for (int y = 0; y < H && !any; ++y)
        for (int j = 0; j < EDGE_W && !any; ++j)
            any = present(plate[size_t(y) * W + size_t(column_in(side, j))]);
    for (int y = 0; y < H; ++y) {
        bool held = any;
        for (int j = 0; j < EDGE_W && !held; ++j)
            held = plate[size_t(y) * W + size_t(column_in(side, j))] != 0;
        out.rows[size_t(y)] = held;
    }
}

std::array<int, BANDS> band_lengths(const EdgeSource& source, const Picture& plate, int side)
{
    std::array<int, BANDS> out;
    out.fill(-1);
    if (!is_picture(plate) || source.pixels.size() != size_t(EDGE_W) * H)
        return out;
    for (int b = 0; b < BANDS; ++b) {
        bool any = false;
        for (int r = 0; r < 8; ++r)
            any = any || source.rows[size_t(8 * b + r)];
        if (!any)
            continue;
        double R[3] = {}, T[3] = {};
        int length = 160;
        for (int j = 0; j < 160; ++j) {
            double M[3] = {};
            for (int r = 0; r < 8; ++r)
                for (int k = 0; k < 3; ++k)
                    M[k] += ch(source.at(8 * b + r, j), k);
            for (double& v : M)
                v *= 0.125;
            if (j == 0) {
                std::copy(M, M + 3, R);
                std::copy(M, M + 3, T);
                continue;
            }
            int absent = 0;
            for (int r = 0; r < 8; ++r)
                absent += !present(plate[size_t(8 * b + r) * W + size_t(column_in(side, j))]);
            double dr = 0, dt = 0;
            for (int k = 0; k < 3; ++k) {
                dr += std::fabs(M[k] - R[k]);
                dt += std::fabs(M[k] - T[k]);
            }
            if (absent > 4 || dr > 120 || dt > 45) {
                length = j;
                break;
            }
            for (int k = 0; k < 3; ++k) {
                if (j < 4)
                    R[k] += (M[k] - R[k]) * 0.5;
                T[k] += (M[k] - T[k]) * 0.3;
            }
        }
        out[size_t(b)] = length;
    }
    return out;
}

namespace {

// The differences lie in -255..255, so each channel's are counted by value
// and the upper median is the value at which the count passes half of them.
template <typename Pixel>
std::array<int, 3> offset_of(const Picture& plate, int side, const Pixel& picture)
{
    std::array<int, 3> out{};
    std::array<std::array<int, 511>, 3> counts{};
    int samples = 0;
    for (int y = 0; y < H; y += 2)
        for (int j = 0; j < 16; ++j) {
            const size_t i = size_t(y) * W + size_t(column_in(side, j));
            if (!present(plate[i]))
                continue;
            const uint32_t p = picture(i);
            for (int k = 0; k < 3; ++k)
                ++counts[size_t(k)][size_t(ch(p, k) - ch(plate[i], k) + 255)];
            ++samples;
        }
    if (samples < 32)
        return out;
    for (int k = 0; k < 3; ++k) {
        int below = 0, v = 0;
        while (below + counts[size_t(k)][size_t(v)] <= samples / 2)
            below += counts[size_t(k)][size_t(v++)];
        out[size_t(k)] = v - 255;
    }
    return out;
}

}  // namespace

std::array<int, 3> plate_offset(const Picture& plate, const Picture& picture, int side)
{
    if (!is_picture(plate) || !is_picture(picture))
        return {};
    return offset_of(plate, side, [&](size_t i) { return picture[i]; });
}

std::array<int, 3> plate_offset(const Picture& plate, const Picture& front, const Picture& back, int side)
{
    if (!is_picture(plate))
        return {};
    if (!is_picture(front) || !is_picture(back))
        return offset_of(plate, side, [](size_t) { return 0u; });
    return offset_of(plate, side, [&](size_t i) { return (front[i] >> 24) != 0 ? front[i] : back[i]; });
}

Picture compose_2d(const Picture& front, const Picture& back)
{
    Picture out(PICTURE_SIZE, 0);
    if (!is_picture(front) || !is_picture(back))
        return out;
    for (size_t i = 0; i < PICTURE_SIZE; ++i)
        out[i] = (front[i] >> 24) != 0 ? front[i] : back[i];
    return out;
}

double plate_mean(const Picture& plate)
{
    double sum = 0;
    long count = 0;
    for (size_t i = 0; i < plate.size(); i += 7)
        if (present(plate[i])) {
            sum += lum(plate[i]);
            ++count;
        }
    return count ? sum / double(count) : 0.0;
}

// The integer mean per channel of the plate's present pixels among the
// first `count` columns in from `side`'s edge; false when none is present.
bool edge_mean(const Picture& plate, int side, int y, int count, int out[3])
{
    int sum[3] = {}, n = 0;
    for (int j = 0; j < count && j < EDGE_W; ++j) {
        const uint32_t p = plate[size_t(y) * W + size_t(column_in(side, j))];
        if (!present(p))
            continue;
        ++n;
        for (int k = 0; k < 3; ++k)
            sum[k] += ch(p, k);
    }
    if (!n)
        return false;
    for (int k = 0; k < 3; ++k)
        out[k] = sum[k] / n;
    return true;
}

}  // namespace wide_select

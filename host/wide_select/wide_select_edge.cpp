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
    out.pixels.assign(size_t(EDGE_W) * H, 0);
    out.rows.assign(H, 0);
    if (!is_picture(plate))
        return;
    const int made = std::clamp(columns, 1, EDGE_W);
    // A gap bridged into the last column made ends at most 9 columns on.
    const int scan = std::min(EDGE_W, made + 9);
    std::vector<uint8_t> mark(size_t(EDGE_W) * H, 0);
    for (int y = 0; y < H; ++y) {
        uint32_t* row = out.pixels.data() + size_t(y) * EDGE_W;
        uint8_t* m = mark.data() + size_t(y) * EDGE_W;
        for (int j = 0; j < scan; ++j) {
            row[j] = plate[size_t(y) * W + size_t(column_in(side, j))];
            if (present(row[j])) {
                m[j] = 1;
                out.rows[size_t(y)] = 1;
            }
        }
        int c = -1;
        for (int k = 0; k < scan; ++k) {
            if (!m[k])
                continue;
            if (c >= 0 && k - c >= 2 && k - c <= 9)
                for (int l = 1; l < k - c; ++l) {
                    row[c + l] = between(row[c], row[k], l, k - c);
                    m[c + l] = 1;
                }
            c = k;
        }
    }
    // Columns are filled between their marked rows; walked row by row (with
    // each column's last marked row) so the common case, a plate with no
    // holes, reads the picture in memory order.
    std::vector<int> last(EDGE_W, -1);
    uint32_t* px = out.pixels.data();
    const auto P = [&](int y, int j) -> uint32_t& { return px[size_t(y) * EDGE_W + size_t(j)]; };
    for (int y = 0; y < H; ++y) {
        const uint8_t* m = mark.data() + size_t(y) * EDGE_W;
        for (int j = 0; j < made; ++j) {
            if (!m[j])
                continue;
            const int c = last[size_t(j)];
            if (c < 0) {
                for (int e = 0; e < y; ++e)
                    P(e, j) = P(y, j);
            } else if (y - c > 1) {
                for (int e = 1; e < y - c; ++e)
                    P(c + e, j) = between(P(c, j), P(y, j), e, y - c);
            }
            last[size_t(j)] = y;
        }
    }
    for (int j = 0; j < made; ++j)
        for (int e = last[size_t(j)] + 1; last[size_t(j)] >= 0 && e < H; ++e)
            P(e, j) = P(last[size_t(j)], j);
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

template <typename Pixel>
std::array<int, 3> offset_of(const Picture& plate, int side, const Pixel& picture)
{
    std::array<int, 3> out{};
    std::array<std::vector<int>, 3> diffs;
    for (int y = 0; y < H; y += 2)
        for (int j = 0; j < 16; ++j) {
            const size_t i = size_t(y) * W + size_t(column_in(side, j));
            if (!present(plate[i]))
                continue;
            const uint32_t p = picture(i);
            for (int k = 0; k < 3; ++k)
                diffs[size_t(k)].push_back(ch(p, k) - ch(plate[i], k));
        }
    for (int k = 0; k < 3; ++k) {
        std::vector<int>& d = diffs[size_t(k)];
        if (d.size() < 32)
            continue;
        std::nth_element(d.begin(), d.begin() + std::ptrdiff_t(d.size() / 2), d.end());
        out[size_t(k)] = d[d.size() / 2];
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

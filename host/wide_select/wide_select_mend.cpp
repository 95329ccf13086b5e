// Edge mending: where the front layer reaches the picture's edge it draws
// things that stop at the arcade picture's edge. Thin lines of one colour are
// continued across the bands; decorations standing over plain plate picture
// are taken out of the three outermost columns.
#include "host/wide_select/wide_select.h"

namespace wide_select {

namespace {

constexpr int PLATE_SHOWS = 37;  // closer than this to the plate: the plate showing through
constexpr int ONE_COLOUR = 39;   // within this of the edge pixel: the same colour
constexpr int SOLID_WALK = 24, SOLID_MIN = 12, THIN_MAX = 3, DECORATION_MIN = 6;

void mend_side(Picture& front, const Picture& plate, Picture& wide, int n, int r0, int r1, int side)
{
    const int c0 = side == 0 ? 0 : EDGE_W - 1, step = side == 0 ? 1 : -1;
    const auto at = [](int y, int x) { return size_t(y) * W + size_t(x); };
    const auto kept = [&](int y) { return y >= r0 && y < r1; };

    std::array<bool, H> solid{};
    for (int y = 0; y < H; ++y) {
        if (kept(y))
            continue;
        const uint32_t e = front[at(y, c0)];
        int k = 0;
        for (; k < SOLID_WALK; ++k) {
            const int x = c0 + k * step;
            const uint32_t f = front[at(y, x)], p = plate[at(y, x)];
            if (!present(f) || (present(p) && distance(p, f) < PLATE_SHOWS) || distance(f, e) > ONE_COLOUR)
                break;
        }
        solid[size_t(y)] = k >= SOLID_MIN;
    }

    for (int y = 0; y < H;) {
        if (!solid[size_t(y)]) {
            ++y;
            continue;
        }
        int end = y;
        while (end < H && solid[size_t(end)])
            ++end;
        if (end - y <= THIN_MAX && n > 0)
            for (int r = y; r < end; ++r) {
                uint32_t* row = wide.data() + size_t(r) * WW;
                if (!present(row[side == 0 ? 255 : 752]))
                    continue;
                const uint32_t e = front[at(r, c0)];
                if (side == 0)
                    for (int x = 255; x >= 256 - n; --x)
                        row[x] = e;
                else
                    for (int x = 750; x <= 751 + n; ++x)
                        row[x] = e;
            }
        y = end;
    }

    for (int k = 0; k < 3; ++k) {
        const int x = c0 + k * step, inner = x + 3 * step;
        const auto qualifies = [&](int y) {
            if (kept(y) || solid[size_t(y)])
                return false;
            const uint32_t f = front[at(y, x)], p = plate[at(y, x)];
            if (!present(f) || (present(p) && distance(p, f) < PLATE_SHOWS))
                return false;
            const uint32_t fi = front[at(y, inner)], pi = plate[at(y, inner)];
            return !present(fi) || (present(pi) && distance(pi, fi) <= PLATE_SHOWS - 1);
        };
        for (int y = 0; y < H;) {
            if (!qualifies(y)) {
                ++y;
                continue;
            }
            int end = y;
            while (end < H && qualifies(end))
                ++end;
            if (end - y >= DECORATION_MIN)
                for (int r = y; r < end; ++r) {
                    const uint32_t p = plate[at(r, x)];
                    front[at(r, x)] = present(p) ? p : 0;
                }
            y = end;
        }
    }
}

}  // namespace

void mend_edges(Picture& front, const Picture& plate, Picture& wide, int w, int r0, int r1)
{
    if (!is_picture(front) || !is_picture(plate) || wide.size() != WIDE_SIZE)
        return;
    const int n = std::clamp(w, 0, 256);
    mend_side(front, plate, wide, n, r0, r1, 0);
    mend_side(front, plate, wide, n, r0, r1, 1);
}

}  // namespace wide_select

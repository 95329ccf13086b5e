#include "host/wide_select/wide_select.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/wide_select/wide_select_lanes.h"

namespace wide_select {

namespace {

// The left band is written outward from column 255, the right one from
// column 750 (replacing the picture's two repeated columns).
constexpr int LEFT0 = 255, RIGHT0 = 750;

// Columns a side writes for a band width n: the right side also covers the
// picture's two repeated columns.
int side_count(int side, int n) { return side == 0 ? n : n + 2; }

void make_segments(const std::array<int, BANDS>& bands, std::vector<Segment>& segments, std::vector<int16_t>& rows)
{
    segments.clear();
    for (int b = 0; b < BANDS; ++b) {
        int L = bands[size_t(b)];
        if (L == -1)
            continue;
        L = std::max(L, 8);
        if (!segments.empty() && segments.back().to == 8 * b && std::abs(L - segments.back().length) <= 4) {
            segments.back().to += 8;
            segments.back().length = std::min(segments.back().length, L);
        } else {
            segments.push_back({8 * b, 8 * b + 8, L});
        }
    }
    rows.assign(H, -1);
    for (size_t s = 0; s < segments.size(); ++s)
        for (int y = segments[s].from; y < segments[s].to; ++y)
            rows[size_t(y)] = int16_t(s);
}

// Writes row y's `count` band values (band[k] for the side's k-th column
// out) into `wide`.
void put_band(Picture& wide, int side, int y, const uint32_t* band, int count)
{
    uint32_t* row = wide.data() + size_t(y) * WW;
    if (side == 0)
        for (int k = 0; k < count; ++k)
            row[LEFT0 - k] = band[k];
    else
        std::copy(band, band + count, row + RIGHT0);
}

// A row of a segment of length L repeats its L edge columns, reflected at
// the picture's edge and back again every L columns: `at[k]` is the edge
// column the k-th column out reads.
struct Reflection {
    int length = -1;
    std::array<int16_t, 258> at{};
    void make(int L)
    {
        if (L == length)
            return;
        length = L;
        for (int k = 0; k < 258; ++k) {
            const int m = k % (2 * L);
            at[size_t(k)] = int16_t(std::min(m < L ? m : 2 * L - 1 - m, EDGE_W - 1));
        }
    }
};

// The mirror's values of row y (0 where its side has no segment).
void mirror_row(const SideState& st, int side, int y, int count, Reflection& reflection, uint32_t* band)
{
    const int s = st.row_segment[size_t(side)][size_t(y)];
    if (s < 0) {
        std::fill(band, band + count, 0u);
        return;
    }
    reflection.make(st.segments[size_t(side)][size_t(s)].length);
    const uint32_t* edge = st.source[size_t(side)].pixels.data() + size_t(y) * EDGE_W;
    for (int k = 0; k < count; ++k)
        band[k] = edge[reflection.at[size_t(k)]];
}

void mirror(const SideState& st, Picture& wide, int n)
{
    std::array<uint32_t, 258> band;
    for (int side = 0; side < 2; ++side) {
        const EdgeSource& src = st.source[size_t(side)];
        Reflection reflection;
        for (int y = 0; y < H; ++y) {
            if (!src.rows[size_t(y)] || st.row_segment[size_t(side)][size_t(y)] < 0)
                continue;
            mirror_row(st, side, y, side_count(side, n), reflection, band.data());
            put_band(wide, side, y, band.data(), side_count(side, n));
        }
    }
}

// An edge-colour ramp of one side: each row's edge colour (the mean of its
// 8 edge columns) blended over 24 columns into the mean of the rows within
// 10 of it, and darkened by `x` over 200 columns.
class Ramp {
public:
    Ramp(const EdgeSource& src, float x) : src_(src)
    {
        for (int k = 0; k < LANE_COLUMNS; ++k) {
            blend_[size_t(k)] = std::min(k / 24.0, 1.0);
            keep_[size_t(k)] = 1 - blend_[size_t(k)];
            dark_[size_t(k)] = 1 - x * std::min(k / 200.0, 1.0);
        }
        for (int y = 0; y < H; ++y) {
            if (!src.rows[size_t(y)])
                continue;
            for (int k = 0; k < 3; ++k) {
                int sum = 0;
                for (int j = 0; j < 8; ++j)
                    sum += ch(src.at(y, j), k);
                E_[size_t(y)][size_t(k)] = sum / 8;
            }
        }
    }

    // Row y's first `count` columns out (whole groups of four are written);
    // y must hold content.
    void row(int y, int count, uint32_t* band) const
    {
        double A[3] = {};
        int rows = 0;
        for (int r = std::max(y - 10, 0); r <= std::min(y + 10, H - 1); ++r) {
            if (!src_.rows[size_t(r)])
                continue;
            ++rows;
            for (int k = 0; k < 3; ++k)
                A[k] += E_[size_t(r)][size_t(k)];
        }
        for (double& a : A)
            a /= rows;
        ramp_row(E_[size_t(y)].data(), A, blend_.data(), keep_.data(), dark_.data(), count, band);
    }

private:
    const EdgeSource& src_;
    std::array<double, LANE_COLUMNS> blend_, keep_, dark_;
    std::array<std::array<int, 3>, H> E_{};
};

// Option 5: the mirror near the picture, darkened outward, eased into the
// ramp from 12 to 96 columns out.
void blend_mirror_ramp(const SideState& st, Picture& wide, int n)
{
    std::array<double, LANE_COLUMNS> gs, ss;
    for (int d = 0; d < LANE_COLUMNS; ++d) {
        gs[size_t(d)] = d / 200.0 < 1 ? 1 - 0.45 * d / 200.0 : 0.55;
        const double f = std::clamp((d - 12) / 84.0, 0.0, 1.0);
        ss[size_t(d)] = f * f * (3 - 2 * f);
    }
    std::array<uint32_t, LANE_COLUMNS> mirrored{}, ramp{}, band{};
    for (int side = 0; side < 2; ++side) {
        const EdgeSource& src = st.source[size_t(side)];
        if (src.pixels.size() != size_t(EDGE_W) * H)
            continue;
        const Ramp ramps(src, 0.45f);
        Reflection reflection;
        const int count = side_count(side, n);
        for (int y = 0; y < H; ++y) {
            if (!src.rows[size_t(y)])
                continue;
            mirror_row(st, side, y, count, reflection, mirrored.data());
            ramps.row(y, count, ramp.data());
            ease_row(mirrored.data(), ramp.data(), gs.data(), ss.data(), count, band.data());
            put_band(wide, side, y, band.data(), count);
        }
    }
}

// The bands' columns of `wide`, row by row: side 0's, then side 1's.
void keep_bands(const Picture& wide, int n, Picture& kept)
{
    const size_t across = size_t(side_count(0, n) + side_count(1, n));
    kept.resize(size_t(H) * across);
    for (int y = 0; y < H; ++y) {
        const uint32_t* row = wide.data() + size_t(y) * WW;
        uint32_t* to = kept.data() + size_t(y) * across;
        to = std::copy(row + LEFT0 + 1 - side_count(0, n), row + LEFT0 + 1, to);
        std::copy(row + RIGHT0, row + RIGHT0 + side_count(1, n), to);
    }
}

void put_kept_bands(const Picture& kept, int n, Picture& wide)
{
    const size_t across = size_t(side_count(0, n) + side_count(1, n));
    for (int y = 0; y < H; ++y) {
        uint32_t* row = wide.data() + size_t(y) * WW;
        const uint32_t* from = kept.data() + size_t(y) * across;
        std::copy(from, from + side_count(0, n), row + LEFT0 + 1 - side_count(0, n));
        std::copy(from + side_count(0, n), from + across, row + RIGHT0);
    }
}

// The sides' edge sources made from `plate` unless they were made from it
// last; true when made now.
bool make_sources(SideState& st, const Picture& plate)
{
    if (st.source_plate == plate)
        return false;
    for (int side = 0; side < 2; ++side)
        edge_source(plate, side, st.source[size_t(side)], EDGE_USED);
    st.source_plate = plate;
    ++st.sources_made;
    return true;
}

// The fill's base: the ramp without darkening, moved by the 2D picture's
// offsets from the plate. `wide` is all zero. A base is the same for the
// same edge sources, offsets, key and band width, so a new game frame that
// changes none of them takes the last one again.
void make_base(SideState& st, const Picture& plate, const Offsets& offsets, Picture& wide, int n, int key,
               uint64_t frame)
{
    make_sources(st, plate);
    st.base_frame = frame;
    if (st.base_key == key && st.base_width == n && st.base_sources == st.sources_made &&
        st.base_offsets == offsets && st.base.size() == WIDE_SIZE) {
        wide = st.base;
        return;
    }
    // The grid screen's middle rows hold the fighters' cells: the sides
    // there blend from the row above them to the row below (so their ramps
    // are not made). Past the bands both rows are empty, which blends to
    // opaque black.
    const auto middle = [&](int y) { return key == 20 && y >= 68 && y <= 261; };
    std::array<uint32_t, LANE_COLUMNS> band;
    for (int side = 0; side < 2; ++side) {
        const EdgeSource& src = st.source[size_t(side)];
        if (src.pixels.size() != size_t(EDGE_W) * H)
            continue;
        const Ramp ramp(src, 0);
        for (int y = 0; y < H; ++y) {
            if (!src.rows[size_t(y)] || middle(y))
                continue;
            ramp.row(y, side_count(side, n), band.data());
            offset_row(band.data(), side_count(side, n), offsets[size_t(side)]);
            put_band(wide, side, y, band.data(), side_count(side, n));
        }
    }
    if (key == 20) {
        const int left = std::max(LEFT0 + 1 - side_count(0, n), 0), right = std::min(RIGHT0 + side_count(1, n), WW);
        const uint32_t* top = wide.data() + size_t(67) * WW;
        const uint32_t* bottom = wide.data() + size_t(262) * WW;
        for (int y = 68; y <= 261; ++y) {
            const double t = (y - 67) / 195.0;
            uint32_t* row = wide.data() + size_t(y) * WW;
            std::fill(row, row + left, 0xff000000u);
            between_row(top + left, bottom + left, t, LEFT0 + 1 - left, band.data());
            std::copy(band.data(), band.data() + (LEFT0 + 1 - left), row + left);
            between_row(top + RIGHT0, bottom + RIGHT0, t, right - RIGHT0, band.data());
            std::copy(band.data(), band.data() + (right - RIGHT0), row + RIGHT0);
            std::fill(row + right, row + WW, 0xff000000u);
        }
    }
    st.base = wide;
    st.base_key = key;
    st.base_width = n;
    st.base_sources = st.sources_made;
    st.base_offsets = offsets;
}

}  // namespace

Switches read_switches(const std::function<const char*(const char*)>& env)
{
    Switches s;
    const auto integer = [&](const char* name, int fallback) {
        const char* v = env(name);
        return v && *v ? std::atoi(v) : fallback;
    };
    const auto real = [&](const char* name, float fallback) {
        const char* v = env(name);
        if (!v || !*v)
            return fallback;
        const float f = std::strtof(v, nullptr);
        return std::isfinite(f) ? f : fallback;
    };
    s.option = std::clamp(integer("KX3_WIDE_SELECT", 2), 0, 6);
    s.shots = env("KX3_WIDE_SELECT_SHOTS") != nullptr;
    if (s.shots && s.option == 0)
        s.option = 2;
    s.tuning.vignette_floor = std::clamp(integer("KX3_WIDE_SELECT_VIGNETTE", 55), 0, 100);
    s.tuning.usek = real("KX3_WIDE_SELECT_USEK", 4000);
    s.tuning.streak = integer("KX3_WIDE_SELECT_STREAK", 6);
    s.tuning.noisek = real("KX3_WIDE_SELECT_NOISE", 1.0f);
    s.tuning.noise_own = integer("KX3_WIDE_SELECT_NOISE_OWN", 0);
    s.log = env("KX3_WIDE_SELECT_LOG") != nullptr;
    s.plate_log = env("KX3_WIDE_SELECT_PLATE_LOG") != nullptr;
    s.sync = env("KX3_WIDE_SELECT_SYNC") != nullptr;
    return s;
}

void Context::logf(const char* format, ...) const
{
    if (!log)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log(text);
}

int64_t Context::now() const
{
    if (now_ns)
        return now_ns();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ramp_sides(const SideState& state, Picture& wide, int n, float x)
{
    std::array<uint32_t, LANE_COLUMNS> band;
    for (int side = 0; side < 2; ++side) {
        const EdgeSource& src = state.source[size_t(side)];
        if (src.pixels.size() != size_t(EDGE_W) * H)
            continue;
        const Ramp ramp(src, x);
        for (int y = 0; y < H; ++y) {
            if (!src.rows[size_t(y)])
                continue;
            ramp.row(y, side_count(side, n), band.data());
            put_band(wide, side, y, band.data(), side_count(side, n));
        }
    }
}

void extend_sides(Context& cx, int option, int screen, const Picture& plate, const Picture& wide_plate,
                  Picture& wide, SideState& state, int w, const Picture& front, const Picture& back,
                  uint64_t frame)
{
    const int n = std::clamp(w, 0, 256);
    if (!is_picture(plate)) {
        wide.assign(WIDE_SIZE, 0);
        return;
    }
    if (option == 2 || option == 6) {
        const int key = screen == 19 ? 20 : screen;
        Offsets offsets;
        for (int side = 0; side < 2; ++side)
            offsets[size_t(side)] = plate_offset(plate, front, back, side);
        // Once the fill is fully faded in it covers the bands, so the base is
        // skipped; option 6 leaves the grid screens' middle rows to the base,
        // which must then still be there.
        if (!state.fill.faded_in || option == 6) {
            if (state.base_frame == frame && state.base_key == key && state.base_width == n &&
                state.base.size() == WIDE_SIZE) {
                wide = state.base;
            } else {
                wide.assign(WIDE_SIZE, 0);
                make_base(state, plate, offsets, wide, n, key, frame);
            }
        } else {
            wide.assign(WIDE_SIZE, 0);
        }
        fill(cx, key, plate, front, back, wide, state.fill, n, option == 6, frame, &offsets);
        return;
    }
    wide.assign(WIDE_SIZE, 0);
    if (option == 4) {
        if (wide_plate.size() == WIDE_SIZE)
            for (int y = 0; y < H; ++y) {
                const size_t row = size_t(y) * WW;
                std::memcpy(&wide[row], &wide_plate[row], 256 * sizeof(uint32_t));
                std::memcpy(&wide[row + 752], &wide_plate[row + 752], 256 * sizeof(uint32_t));
            }
        return;
    }
    if (option != 1 && option != 3 && option != 5)
        return;
    const bool same_plate = !make_sources(state, plate);
    bool remade = false;
    for (int side = 0; side < 2; ++side) {
        const EdgeSource& src = state.source[size_t(side)];
        double sum = 0;
        for (int y = 0; y < H; y += 4)
            for (int j = 0; j < 64; j += 2)
                sum += lum(src.at(y, j));
        const double l = sum / 3072;
        if (state.screen == screen && state.option == option && !state.row_segment[size_t(side)].empty() &&
            l <= state.lum[size_t(side)] * 1.25 + 6)
            continue;
        remade = true;
        state.lum[size_t(side)] = l;
        const std::array<int, BANDS> bands = band_lengths(src, plate, side);
        state.bands[size_t(side)].assign(bands.begin(), bands.end());
        make_segments(bands, state.segments[size_t(side)], state.row_segment[size_t(side)]);
        if (cx.switches.log) {
            std::string line;
            char part[64];
            std::snprintf(part, sizeof part, "(wide select) screen %d side %d lum %.0f segments", screen, side, l);
            line = part;
            for (const Segment& s : state.segments[size_t(side)]) {
                std::snprintf(part, sizeof part, " %d-%d:%d", s.from, s.to, s.length);
                line += part;
            }
            cx.logf("%s\n", line.c_str());
        }
    }
    if (same_plate && !remade && state.screen == screen && state.drawn_option == option && state.drawn_width == n &&
        state.drawn.size() == size_t(H) * size_t(side_count(0, n) + side_count(1, n))) {
        put_kept_bands(state.drawn, n, wide);
        return;
    }
    state.screen = screen;
    state.option = option;
    if (option == 1)
        mirror(state, wide, n);
    else if (option == 3)
        ramp_sides(state, wide, n, 0.6f);
    else
        blend_mirror_ramp(state, wide, n);
    keep_bands(wide, n, state.drawn);
    state.drawn_option = option;
    state.drawn_width = n;
}

}  // namespace wide_select

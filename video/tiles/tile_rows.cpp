// Learning how the game lays out its tiles: which tiles follow one another
// along a row of a tile sheet, and the tile-number step between map rows.
// The edge continuation asks these to guess the tiles past the screen.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "board/halden.h"
#include "video/tiles/tile_gen.h"

namespace video {

namespace {

constexpr int VISIBLE = 63;  // tile columns that reach the screen at any fine scroll

// next_along(layer, d, +1) for the tiles of one map row, which mostly climb
// one at a time through the same learned run: the map searches are redone
// only when d leaves the span the last search answered for (the run or the
// gap between runs holding it, and the stretch up to the next jump). The
// maps must not change while a cursor is in use.
class RightCursor {
public:
    RightCursor(const TileOrderMap& runs, const TileOrderMap& jumps)
        : runs_(runs), jumps_(jumps)
    {
    }

    // The searches out of line, so that the common step (the tile within
    // the spans searched last) is inlined where a row is walked.
    int32_t next(int32_t d)
    {
        if (d < span_lo_ || d >= span_hi_)
            find_span(d);
        if (in_ && d + 1 == span_hi_)
            return span_lo_;
        if (d < jump_lo_ || d > jump_key_)
            find_jump(d);
        return d == jump_key_ ? jump_to_ : d + 1;
    }

private:
    [[gnu::noinline]] void find_span(int32_t d)
    {
        auto it = runs_.upper_bound(d);
        in_ = it != runs_.begin() && d < std::prev(it)->first + std::prev(it)->second;
        if (in_) {
            span_lo_ = std::prev(it)->first;
            span_hi_ = span_lo_ + std::prev(it)->second;
        } else {
            span_lo_ = it == runs_.begin() ? INT32_MIN : std::prev(it)->first + std::prev(it)->second;
            span_hi_ = it == runs_.end() ? INT32_MAX : it->first;
        }
    }
    [[gnu::noinline]] void find_jump(int32_t d)
    {
        auto j = jumps_.lower_bound(d);
        jump_lo_ = d;
        jump_key_ = j == jumps_.end() ? INT32_MAX : j->first;
        jump_to_ = j == jumps_.end() ? 0 : j->second;
    }

    const TileOrderMap& runs_;
    const TileOrderMap& jumps_;
    int32_t span_lo_ = 1, span_hi_ = 0;  // empty until the first search
    bool in_ = false;
    int32_t jump_lo_ = 1, jump_key_ = 0, jump_to_ = 0;
};

}  // namespace

int TileGen::next_along(int layer, int d, int dir) const
{
    const TileOrderMap& r = rows[layer];
    auto it = r.upper_bound(d);
    const bool in = it != r.begin() && d < std::prev(it)->first + std::prev(it)->second;
    if (in)
        --it;
    if (dir > 0) {
        if (in && d + 1 == it->first + it->second)
            return it->first;
        auto j = right_of[layer].find(d);
        return j != right_of[layer].end() ? j->second : d + 1;
    }
    if (in && d == it->first)
        return it->first + it->second - 1;
    auto j = left_of[layer].find(d);
    return j != left_of[layer].end() ? j->second : d - 1;
}

int TileGen::links_along(int layer, const int32_t* t, int n) const
{
    RightCursor along(rows[layer], right_of[layer]);
    int links = 0;
    for (int i = 1; i < n; ++i)
        links += along.next(t[i - 1]) == t[i];
    return links;
}

uint64_t TileGen::learned_hash(int layer) const
{
    // The three maps' hashes told apart by a multiplier each.
    return rows[layer].hash() * 0x9E3779B97F4A7C15ull ^ right_of[layer].hash() * 0xC2B2AE3D27D4EB4Full ^
           left_of[layer].hash() * 0x165667B19E3779F9ull ^ uint32_t(row_stride[layer]);
}

namespace {

// The first run of `r` that holds `start` or lies past it.
TileOrderMap::const_iterator run_from(const TileOrderMap& r, int start)
{
    auto it = r.lower_bound(start);
    if (it != r.begin() && std::prev(it)->first + std::prev(it)->second > start)
        --it;
    return it;
}

// Whether that run is the row of `length` tiles from `start`, held alone.
bool held_alone(const TileOrderMap& r, TileOrderMap::const_iterator it, int start, int length)
{
    return it != r.end() && it->first == start && it->second == length &&
           (std::next(it) == r.end() || std::next(it)->first >= start + length);
}

}  // namespace

bool TileGen::row_held(int layer, int start, int length) const
{
    return held_alone(rows[layer], run_from(rows[layer], start), start, length);
}

void TileGen::add_row(int layer, int start, int length)
{
    TileOrderMap& r = rows[layer];
    const auto it = run_from(r, start);
    // The row already held alone (the edge learning adds the same rows every
    // frame): erasing and inserting it again would change nothing.
    if (held_alone(r, it, start, length))
        return;
    auto last = it;
    while (last != r.end() && last->first < start + length)
        ++last;
    r.replace(it, last, {start, length});
}

void TileGen::learn(const hdn::Halden& board)
{
    const uint32_t* regs_now = regs_of(board);
    const uint8_t* ram = board.tile_ram.data();
    for (int L = 0; L < LAYERS; ++L) {
        const uint32_t s = regs_now[tiles::REG_SCROLL + L];
        if (!(s & 0x80000000u) || (regs_now[tiles::REG_CONTROL] & (1u << (8 + L)))) {
            rows[L].clear();
            row_stride[L] = 0;
            continue;
        }
        const uint32_t x = (s & 0x8000) ? tiles::line_scroll(ram, L, 0) : (s & 0xFFFF);
        const uint32_t c = (x >> 3) & 63;
        // The map's words, each read once: two entries a word.
        uint32_t map[64 * 32];
        const uint32_t map_base = tiles::MAPS + uint32_t(L) * 0x2000;
        for (uint32_t k = 0; k < 64 * 32; ++k)
            map[k] = tiles::word(ram, map_base + 4 * k);
        LearnPass& pass = learn_pass_[L];
        if (pass.valid && pass.column == c && std::equal(map, map + 64 * 32, pass.map.begin()) &&
            pass.stride_in == row_stride[L] && pass.rows_in == rows[L] && pass.right_in == right_of[L] &&
            pass.left_in == left_of[L]) {
            rows[L] = pass.rows_out;
            right_of[L] = pass.right_out;
            left_of[L] = pass.left_out;
            row_stride[L] = pass.stride_out;
            continue;
        }
        // Valid again only once the pass is over: a failed allocation on
        // the way leaves it unusable.
        pass.valid = false;
        pass.column = c;
        std::copy(map, map + 64 * 32, pass.map.begin());
        pass.rows_in = rows[L];
        pass.right_in = right_of[L];
        pass.left_in = left_of[L];
        pass.stride_in = row_stride[L];
        learn_layer(L, c, map);
        pass.rows_out = rows[L];
        pass.right_out = right_of[L];
        pass.left_out = left_of[L];
        pass.stride_out = row_stride[L];
        pass.valid = true;
    }
}

void TileGen::learn_layer(int L, uint32_t c, const uint32_t* map)
{
    std::fill(stride_votes_.begin(), stride_votes_.end(), 0);
    // The most votes so far and the least step that has them: what the
    // first largest of the votes is once they are all cast.
    int best_votes = 0;
    size_t best_step = 0;
    int accepted = 0;
    bool prev_ok = false;
    int32_t e_row[VISIBLE], p_row[VISIBLE];
    // The run of rows[L] that the last search found before tile `b` (its
    // last tile), valid for the tiles from span_lo up to span_hi; emptied
    // by every change to rows[L].
    int32_t span_lo = 1, span_hi = 0, span_end = 0;
    auto ends_a_run = [&](int32_t b) {
        if (b < span_lo || b >= span_hi) {
            const auto it = rows[L].upper_bound(b);
            span_hi = it == rows[L].end() ? INT32_MAX : it->first;
            span_lo = it == rows[L].begin() ? INT32_MIN : std::prev(it)->first;
            span_end = it == rows[L].begin() ? INT32_MIN : std::prev(it)->first + std::prev(it)->second - 1;
        }
        return b == span_end && span_lo != INT32_MIN;
    };
    for (uint32_t e = 0; e < 64; ++e) {
        // The map row's 64 entries.
        int32_t entries[64];
        for (uint32_t k = 0; k < 32; ++k) {
            const uint32_t w = map[e * 32 + k];
            entries[2 * k] = int32_t(w >> 16 & 0x3FFF);
            entries[2 * k + 1] = int32_t(w & 0x3FFF);
        }
        for (uint32_t i = 0; i < VISIBLE; ++i)
            e_row[i] = entries[(c + i) & 63];
        const int links = links_along(L, e_row, VISIBLE);
        if (4 * links < 188) {
            prev_ok = false;
            continue;
        }
        if (prev_ok)
            for (int i = 0; i < VISIBLE; ++i) {
                const int32_t d = e_row[i] - p_row[i];
                if (d >= 32 && d <= 4096) {
                    const int v = ++stride_votes_[size_t(d)];
                    if (v > best_votes || (v == best_votes && size_t(d) < best_step)) {
                        best_votes = v;
                        best_step = size_t(d);
                    }
                }
            }
        ++accepted;
        std::copy(e_row, e_row + VISIBLE, p_row);
        prev_ok = true;
        for (int i = 1; i < VISIBLE; ++i) {
            const int32_t b = e_row[i - 1], t = e_row[i];
            if (t == b + 1) {
                // The row goes on past the end of a run learned before: that run was wrong.
                if (ends_a_run(b)) {
                    rows[L].erase(std::prev(rows[L].upper_bound(b)));
                    span_lo = 1, span_hi = 0;
                }
            } else if (b - t >= 31 && b - t <= 4095 && (i < 2 || e_row[i - 2] + 1 == b) &&
                       (i == VISIBLE - 1 || e_row[i + 1] == t + 1)) {
                add_row(L, t, b - t + 1);
                span_lo = 1, span_hi = 0;
            } else if (b != t && i >= 2 && i <= VISIBLE - 2 && e_row[i - 2] + 1 == b && e_row[i + 1] == t + 1) {
                right_of[L].set(b, t);
                left_of[L].set(t, b);
            }
        }
    }
    if (!accepted) {
        rows[L].clear();
        row_stride[L] = 0;
        return;
    }
    if (best_votes >= 32)
        row_stride[L] = int32_t(best_step);
}

}  // namespace video

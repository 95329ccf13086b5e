// The back layers continued past the screen's edges into the wide picture,
// one tile row at a time: from the stage's backdrop map where it is known,
// else by guessing the tiles that follow from the learned tile order and the
// colours at the tile seams, mirroring or repeating the row when nothing
// fits; then what the layer showed there before (the seen memory) on top.
// A row's guess is made once a frame and kept for its other lines.
#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "board/halden.h"
#include "video/tiles/tile_decode.h"
#include "video/tiles/tile_gen.h"

namespace video {

namespace {

bool env_on(const char* name) { return std::getenv(name) != nullptr; }
bool no_backdrop()
{
    static const bool on = env_on("KX3_NO_BACKDROP");
    return on;
}
bool ext_mark()
{
    static const bool on = env_on("KX3_EXT_MARK");
    return on;
}
bool no_seen()
{
    static const bool on = env_on("KX3_NO_SEEN");
    return on;
}
bool mem_mark()
{
    static const bool on = env_on("KX3_MEM_MARK");
    return on;
}

constexpr uint32_t MARKS[8] = {0, 0, 0x00FFFF, 0xFFFF00, 0xFF00FF, 0x0000FF, 0x00FF00, 0xFF0000};

// The sum of eight 16-bit lanes that each hold at most 255 (so only their
// low bytes count), by the byte sums: a population count would be a library
// call in a build for plain x86-64.
inline int sum_lanes(__m128i v)
{
    const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
}

// Of `n` slots that follow one another (one world row, one run of 2048
// world x: `place` names them all), each one's colour into `out` where it
// holds its own place and a colour that is not see-through, else 0x8000
// (see-through, which a run of words leaves undrawn); how many colours.
int seen_words(const uint64_t* slots, const uint64_t* ahead, uint64_t place, int n, uint16_t* out)
{
    // Bit 15 of the colour kept in the compare: a see-through colour never equals `place`.
    constexpr uint64_t MASK = ~uint64_t(0x7FFF);
    int found = 0, k = 0;
    const __m128i want = _mm_set1_epi64x(int64_t(place)), mask = _mm_set1_epi64x(int64_t(MASK));
    const __m128i colour = _mm_set1_epi32(0x7FFF), none = _mm_set1_epi32(-0x8000);
    // Four slots as four 32-bit lanes: the colour, or -0x8000, which the
    // saturating pack turns into 0x8000.
    auto four = [&](const uint64_t* p) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        const __m128i ea = _mm_cmpeq_epi32(_mm_and_si128(a, mask), want), eb = _mm_cmpeq_epi32(_mm_and_si128(b, mask), want);
        const __m128i ha = _mm_and_si128(ea, _mm_shuffle_epi32(ea, 0xB1)), hb = _mm_and_si128(eb, _mm_shuffle_epi32(eb, 0xB1));
        const __m128i low = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, 0x08), _mm_shuffle_epi32(b, 0x08));
        const __m128i hit = _mm_unpacklo_epi64(_mm_shuffle_epi32(ha, 0x08), _mm_shuffle_epi32(hb, 0x08));
        return _mm_or_si128(_mm_and_si128(hit, _mm_and_si128(low, colour)), _mm_andnot_si128(hit, none));
    };
    for (; k + 8 <= n; k += 8) {
        // The next line's slots (usually one world row down) fetched meanwhile.
        _mm_prefetch(reinterpret_cast<const char*>(ahead + k), _MM_HINT_T0);
        const __m128i w = _mm_packs_epi32(four(slots + k), four(slots + k + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), w);
        // A word of 0x8000 shifted down leaves 1, a colour 0: the misses summed.
        found += 8 - sum_lanes(_mm_srli_epi16(w, 15));
    }
    for (; k < n; ++k) {
        const bool hit = (slots[k] & MASK) == place;
        out[k] = hit ? uint16_t(slots[k]) : uint16_t(0x8000);
        found += hit;
    }
    return found;
}

}  // namespace


TileGen::ExtSlot& TileGen::ext_slot(const EdgeRow& e, bool& fresh)
{
    ExtSlot* ways = &ext_slots_[((size_t(e.layer) * 64 + e.r) * 2 + size_t(e.side)) * EXT_WAYS];
    for (int w = 0; w < EXT_WAYS; ++w)
        if (ways[w].frame == ext_frame_ && ways[w].xs == e.xs) {
            fresh = false;
            return ways[w];
        }
    // The guess of an earlier frame, where what it was made from stands.
    // It reads the map from the same first column with the same last one
    // (the fine scroll only draws it elsewhere).
    auto same_columns = [&](uint32_t xs) {
        return ((xs ^ e.xs) & 0x1F8) == 0 && ((xs & 7) != 0) == (e.fine != 0);
    };
    ExtSlot* pick = nullptr;
    for (int w = 0; w < EXT_WAYS; ++w)
        if (ways[w].frame != ext_frame_ && same_columns(ways[w].xs)) {
            if (ways[w].keep && kept_stands(ways[w], e)) {
                ExtSlot& kept = ways[w];
                kept.frame = ext_frame_;
                kept.xs = e.xs;
                for (int i = 0; i < kept.votes_n; ++i)
                    if (++learn_count(e.layer, e.side, e.xs, kept.vote_step[i]) == 2)
                        learn_rows_from(e, kept.vote_c4[i], kept.vote_cur[i]);
                fresh = false;
                return kept;
            }
            pick = &ways[w];
        }
    for (int w = 0; w < EXT_WAYS && !pick; ++w)
        if (ways[w].frame != ext_frame_)
            pick = &ways[w];
    // More X scrolls for one tile row in one frame than ways: the oldest guess goes.
    ExtSlot& slot = pick ? *pick : ways[ways[0].xs % EXT_WAYS];
    fresh = true;
    slot.frame = ext_frame_;
    slot.xs = e.xs;
    slot.has_edge = false;
    slot.drawn_n = -1;
    slot.keep = false;
    slot.four = e.four;
    slot.made = line_now_;
    slot.learned = learned_hash(e.layer);
    slot.votes_n = 0;
    return slot;
}

bool TileGen::kept_stands(const ExtSlot& slot, const EdgeRow& e)
{
    if (slot.four != e.four || data_line_ >= slot.made || !map_unwritten(e.layer, slot.made))
        return false;
    if (e.layer == 3 && (backdrop.found || backdrop.loaded) && !no_backdrop())
        return false;
    if (slot.learned != learned_hash(e.layer))
        return false;
    // A vote that now makes two asks for rows to be learned: the guess
    // stands if they are all held already.
    for (int i = 0; i < slot.votes_n; ++i)
        if (learn_count_now(e.layer, e.side, e.xs, slot.vote_step[i]) == 1) {
            const RowsFound& found = rows_found_for(e, slot.vote_c4[i], slot.vote_cur[i]);
            for (int k = 0; k < found.n; ++k)
                if (!row_held(e.layer, found.row_start[k], found.row_length[k]))
                    return false;
        }
    return true;
}

bool TileGen::tile_opaque(uint32_t entry, bool four)
{
    const uint32_t block = four ? (entry & 0x7FF0) >> 4 : 2048 + ((entry & 0x7F00) >> 4);
    if (block_frame_[block] != ext_frame_) {
        block_frame_[block] = ext_frame_;
        uint64_t* m = block_mask_[block].data();
        std::memset(m, 0, 32);
        const uint32_t base = four ? entry & 0x7FF0 : entry & 0x7F00;
        // Without a branch: which colours are see-through follows no
        // pattern a predictor could learn.
        const uint32_t n = four ? 16u : 256u;
        for (uint32_t w = 0; w < (n + 63) / 64; ++w) {
            uint64_t bits = 0;
            for (uint32_t i = 0; i < std::min(64u, n); ++i)
                bits |= uint64_t(tiles::palette(ram_, base | (64 * w + i)) >> 15) << i;
            m[w] = bits;
        }
    }
    const uint64_t* m = block_mask_[block].data();
    if (!(m[0] | m[1] | m[2] | m[3]))
        return true;
    const size_t k = size_t(entry & 0xFFFF) << 1 | four;
    if (tile_frame_[k] != ext_frame_) {
        tile_frame_[k] = ext_frame_;
        bool opaque = true;
        for (uint32_t v = 0; v < 8 && opaque; ++v)
            for (uint32_t u = 0; u < 8 && opaque; ++u) {
                const uint32_t i = tiles::pixel_index(ram_, entry, four, v, u) & (four ? 0xF : 0xFF);
                opaque = !(m[i >> 6] >> (i & 63) & 1);
            }
        tile_opaque_[k] = opaque;
    }
    return tile_opaque_[k];
}

namespace {

// The seam of two tile columns whose rows' palette words are the 16-bit
// lanes of `a` (left) and `b`: see seam_of. The eight rows side by side:
// which rows count follows no pattern a predictor could learn, and the
// candidates' seams are measured thousands of times a frame.
inline float seam_lanes(__m128i a, __m128i b)
{
    const __m128i zero = _mm_setzero_si128(), five_bits = _mm_set1_epi16(31), colour = _mm_set1_epi16(0x7FFF);
    const __m128i clear = _mm_set1_epi16(int16_t(0x8000));
    // A row counts when neither pixel is see-through and both have colour.
    const __m128i drawn = _mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), clear), zero);
    const __m128i blank = _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(a, colour), zero),
                                       _mm_cmpeq_epi16(_mm_and_si128(b, colour), zero));
    const __m128i counts = _mm_andnot_si128(blank, drawn);
    __m128i d = zero;
    for (int s = 0; s <= 10; s += 5) {
        const __m128i ca = _mm_and_si128(_mm_srli_epi16(a, s), five_bits), cb = _mm_and_si128(_mm_srli_epi16(b, s), five_bits);
        d = _mm_add_epi16(d, _mm_sub_epi16(_mm_max_epi16(ca, cb), _mm_min_epi16(ca, cb)));
    }
    // A row's steps come to at most 93: one byte, summed by the byte sums.
    const int sum = sum_lanes(_mm_and_si128(d, counts));
    const int rows = sum_lanes(_mm_srli_epi16(counts, 15));
    return rows > 3 ? float(sum) / float(rows) : -1.f;
}

// The palette words of tile pixel column `px` of a tile, rows 0 to 7 in
// the 16-bit lanes (palette words fit in 16 bits), made in a register:
// stored one at a time, the seam's load of all eight would wait until the
// stores were written out.
inline __m128i column_lanes(const uint8_t* ram, uint32_t entry, bool four, uint32_t px)
{
    auto at = [&](uint32_t v) { return short(tiles::pixel_colour(ram, entry, four, v, px)); };
    return _mm_setr_epi16(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
}

}  // namespace

float TileGen::seam_of(const uint32_t (&left)[8], const uint32_t (&right)[8])
{
    // Bits past 15 take no part, so each word is cut to its low half
    // (sign-extended, which the saturating pack leaves as it is).
    auto low_halves = [](const uint32_t (&w)[8]) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4));
        return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
    };
    return seam_lanes(low_halves(left), low_halves(right));
}

namespace {

// A step between map rows that can be a sheet's row stride.
bool stride_like(int step) { return step >= 31 && step <= 4095; }

// The set bits of a 16-bit mask, without the library call a plain build
// makes of a population count.
inline int bits16(uint32_t v)
{
    v -= v >> 1 & 0x5555;
    v = (v & 0x3333) + (v >> 2 & 0x3333);
    v = (v + (v >> 4)) & 0x0F0F;
    return int((v + (v >> 8)) & 0x1F);
}

// The value that makes up at least three quarters of the first `n` (at
// most 16) of `v`. The stride checks ask this thousands of times a frame:
// the places holding a value are found for all sixteen at once, and the
// values are tried in the order they first appear; such a value is never
// among the places taken by values tried before it, so the search stops
// when too few places are left for it.
bool majority(const int (&v)[16], int n, int& out)
{
    if (n <= 0)
        return false;
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3), count = _mm_set1_epi32(n);
    __m128i rows[4], valid[4];
    for (int j = 0; j < 4; ++j) {
        rows[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4 * j));
        valid[j] = _mm_cmpgt_epi32(count, _mm_add_epi32(lane, _mm_set1_epi32(4 * j)));
    }
    uint32_t left = (1u << n) - 1;
    int left_n = n;
    while (4 * left_n >= 3 * n) {
        const int candidate = v[__builtin_ctz(left)];
        const __m128i c = _mm_set1_epi32(candidate);
        __m128i eq[4];
        for (int j = 0; j < 4; ++j)
            eq[j] = _mm_and_si128(_mm_cmpeq_epi32(rows[j], c), valid[j]);
        const uint32_t at = uint32_t(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(eq[0], eq[1]), _mm_packs_epi32(eq[2], eq[3]))));
        const int found = bits16(at);
        if (4 * found >= 3 * n) {
            out = candidate;
            return true;
        }
        left &= ~at;
        left_n -= found;
    }
    return false;
}

}  // namespace

int TileGen::stride_of_row(const EdgeRow& e, int row) const
{
    auto sample = [&](int upper) {
        int d[16] = {}, n = 0;
        for (int i = e.start; e.inside(i) && n < 16; i -= e.dir) {
            const uint32_t col = uint32_t(e.c0 + i);
            d[n++] = int(tiles::map_entry(e.ram, e.layer, uint32_t(upper + 1), col) & 0x3FFF) -
                     int(tiles::map_entry(e.ram, e.layer, uint32_t(upper), col) & 0x3FFF);
        }
        int m = -1;
        return n && majority(d, n, m) ? m : -1;
    };
    if (row <= 62) {
        const int s = sample(row);
        if (stride_like(s))
            return s;
    }
    if (row >= 2 && row <= 63) {
        const int s = sample(row - 1);
        if (stride_like(s) && sample(row - 2) == s)
            return s;
    }
    return -1;
}

void TileGen::learn_rows_from(const EdgeRow& e, int c4, int cur)
{
    const RowsFound& found = rows_found_for(e, c4, cur);
    // A row that finds no memory is not learned (a failed insertion leaves
    // the runs as they were): the line renderer runs on the tile worker and
    // must not throw, and the guesses go on from the order already learned.
    try {
        for (int i = 0; i < found.n; ++i)
            add_row(e.layer, found.row_start[i], found.row_length[i]);
    } catch (const std::bad_alloc&) {
    }
}

const TileGen::RowsFound& TileGen::rows_found_for(const EdgeRow& e, int c4, int cur)
{
    // The same question on a map unwritten since: the same rows.
    const uint32_t key = uint32_t(e.layer) * 0x9E3779B1u ^ uint32_t(e.c0 * 64 + e.start) * 0x85EBCA77u ^
                         uint32_t(e.r * 2 + (e.dir > 0)) * 0xC2B2AE3Du ^ uint32_t(c4 * 16411 + cur) * 0x27D4EB2Fu;
    RowsFound& found = rows_found_[(key ^ key >> 16) % ROWS_FOUND];
    if (found.valid && map_unwritten(e.layer, found.made) && found.layer == e.layer && found.c0 == e.c0 && found.start == e.start &&
        found.dir == e.dir && found.last == e.last && found.r == e.r && found.c4 == c4 && found.cur == cur)
        return found;
    found = {true, line_now_, e.layer, e.c0, e.start, e.dir, e.last, c4, cur, e.r, 0, {}, {}};
    const int lo = std::min(c4, cur), w = std::abs(cur - c4) + 1;
    // The sampled columns' tile numbers in every map row, read once: each
    // row's offset and its stride (from the row below it, else from the two
    // above, as stride_of_row takes them) read the same samples.
    int sampled[64][16], n = 0;
    for (int i = e.start; e.inside(i) && n < 16; i -= e.dir) {
        for (uint32_t m = 0; m < 64; ++m)
            sampled[m][n] = int(tiles::map_entry(e.ram, e.layer, m, uint32_t(e.c0 + i)) & 0x3FFF);
        ++n;
    }
    if (!n)
        return found;
    int steps[63];  // the majority step from map row u to u + 1; -1 none
    for (int u = 0; u < 63; ++u) {
        int d[16] = {};
        for (int k = 0; k < n; ++k)
            d[k] = sampled[u + 1][k] - sampled[u][k];
        int v = -1;
        steps[u] = majority(d, n, v) ? v : -1;
    }
    auto stride_of = [&](int row) {
        if (row <= 62 && stride_like(steps[row]))
            return steps[row];
        if (row >= 2 && stride_like(steps[row - 1]) && steps[row - 2] == steps[row - 1])
            return steps[row - 1];
        return -1;
    };
    for (int m = 0; m < 64; ++m) {
        int d[16] = {};
        for (int k = 0; k < n; ++k)
            d[k] = sampled[m][k] - sampled[e.r][k];
        int diff = 0;
        if (!majority(d, n, diff))
            continue;
        const int stride = m == int(e.r) ? w : stride_of(m);
        if (stride == -1)
            continue;
        const int start = e.dir < 0 ? diff + lo : diff + lo + w - stride;
        if (start >= 0 && start + stride < 16385) {
            found.row_start[found.n] = start;
            found.row_length[found.n++] = stride;
        }
    }
    return found;
}

void TileGen::build_adjacent(const EdgeRow& e, uint32_t dominant, ExtSlot& out)
{
    auto fallback = [&] {
        for (int m = 0; m < EXT_TILES; ++m)
            out.tiles[m] = {dominant, 0, 7};
    };
    const int L = e.layer, dir = e.dir, start = e.start;
    // The tile columns at the seams, each read once a call: a guess meets
    // the same few tiles again and again (three reads in five were of a
    // column read before in the demo game), and a read is eight pattern and
    // palette words. Keyed by the whole entry and the side (column 0 or 7).
    constexpr int COLUMN_SLOTS = 64;
    uint32_t column_key[COLUMN_SLOTS];
    __m128i column_words[COLUMN_SLOTS];
    std::fill_n(column_key, COLUMN_SLOTS, ~0u);
    auto column = [&](uint32_t entry, uint32_t px) {
        const uint32_t key = entry << 1 | (px != 0), h = key * 0x9E3779B1u >> 26;
        if (column_key[h] != key) {
            column_key[h] = key;
            column_words[h] = column_lanes(ram_, entry, e.four, px);
            // Patterns among the tables are rewritten with them: not kept.
            if (tiles::pattern_among_tables(entry, e.four))
                out.keep = false;
        }
        return column_words[h];
    };
    auto seam = [&](uint32_t left, uint32_t right) {
        const __m128i a = column(left, 7);
        return seam_lanes(a, column(right, 0));
    };
    // The row's tiles must follow the learned order, at least near the edge.
    int32_t row[64];
    for (int i = 0; i <= e.last; ++i)
        row[i] = e.tile(i);
    const int links = links_along(L, row, e.last + 1);
    if (4 * links < 3 * e.last)
        for (int k = 1; k <= 7; ++k) {
            const int from = start - k * dir, to = start - (k - 1) * dir;
            if (!e.inside(from) || !e.inside(to) || next_along(L, e.tile(from), dir) != e.tile(to))
                return fallback();
        }
    int a = -1;
    for (int k = 0; k <= 5 && a < 0; ++k) {
        const int c = start - k * dir;
        if (!e.inside(c - 2 * dir) || !e.inside(c))
            return fallback();
        if (next_along(L, e.tile(c - 2 * dir), dir) != e.tile(c - dir) || next_along(L, e.tile(c - dir), dir) != e.tile(c))
            continue;
        bool on = true;
        int t = e.tile(c);
        for (int i = c + dir; on && e.inside(i) && (i - start) * dir <= 0; i += dir) {
            t = next_along(L, t, dir);
            on = t == e.tile(i);
        }
        if (on)
            a = c;
    }
    if (a < 0)
        return fallback();
    const uint32_t ea = e.entry(a), eb = e.entry(a - dir), ec = e.entry(a - 2 * dir);
    auto rule_of = [](uint32_t x) { return ((x >> 14) & 1) == ((x >> 7) & 1); };
    const bool rule = rule_of(ea) && rule_of(eb) && rule_of(ec);
    const uint32_t high = rule ? ea & 0x8000 : ea & 0xC000;
    auto entry_of = [&](int t) {
        uint32_t x = uint32_t(t) | high;
        if (rule)
            x = (x & ~0x4000u) | (uint32_t(t) >> 7 & 1) << 14;
        return x;
    };
    int cur = e.tile(a);
    for (int k = 0; k < std::abs(a - start); ++k)
        cur = next_along(L, cur, dir);

    // The visible run, inner first, and the seam limit from its own seams.
    uint32_t run[7];
    int run_n = 0;
    for (int i = a - 6 * dir; (i - start) * dir <= 0; i += dir)
        if (e.inside(i))
            run[run_n++] = e.entry(i);
    float sum = 0;
    int costs = 0;
    for (int i = 0; i + 1 < run_n; ++i) {
        const float c = dir > 0 ? seam(run[i], run[i + 1]) : seam(run[i + 1], run[i]);
        if (c >= 0) {
            sum += c;
            ++costs;
        }
    }
    const float T = costs ? std::max(sum / float(costs) * 2.5f + 2.0f, 6.0f) : 9.5f;
    int s = stride_of_row(e, int(e.r));
    if (s == -1)
        s = row_stride[L];

    ExtTile prev{e.entry(start), 0, 0};
    int mirror_from = -1, mirror_len = 0;
    for (int step = 0; step < EXT_TILES; ++step) {
        if (mirror_from >= 0) {
            // Walk back through the visible run and the tiles placed so far.
            const int k = step - mirror_from, idx = std::max(mirror_len - 1 - k, 0);
            const ExtTile src = idx < run_n ? ExtTile{run[idx], 0, 0} : out.tiles[idx - run_n];
            out.tiles[step] = {src.entry, uint8_t(src.flip ^ 1), 6};
            continue;
        }
        int cand[4];
        cand[0] = next_along(L, cur, dir);
        cand[1] = cur + dir;
        {
            const auto& near = dir > 0 ? right_of[L] : left_of[L];
            auto it = near.find(cur);
            cand[2] = it != near.end() ? it->second : cur + dir;
        }
        if (s <= 0)
            cand[3] = -1;
        else if (s == 1)
            cand[3] = cur;
        else {
            // cur walked s - 1 steps against dir: a step through a learned
            // neighbour, else to the tile one below (above). With no learned
            // neighbour among the tiles the walk would pass, it ends s - 1
            // tiles away at once (the stride is often a whole sheet row).
            const auto& back = dir > 0 ? left_of[L] : right_of[L];
            const int lo_t = dir > 0 ? cur - (s - 2) : cur, hi_t = dir > 0 ? cur : cur + (s - 2);
            const auto on_way = back.lower_bound(lo_t);
            int t = cur;
            if (on_way == back.end() || on_way->first > hi_t) {
                t = cur - dir * (s - 1);
            } else {
                for (int k = 0; k < s - 1; ++k) {
                    auto it = back.find(t);
                    t = it != back.end() ? it->second : t - dir;
                }
            }
            cand[3] = t;
        }
        // The seam against the last tile placed: its column on the new
        // tile's side read once, each distinct candidate's once.
        const __m128i prev_col = column(prev.entry, (dir > 0) == bool(prev.flip) ? 0 : 7);
        float cost[4];
        for (int c = 0; c < 4; ++c) {
            if (cand[c] < 0) {
                cost[c] = -1;
                continue;
            }
            int same = -1;
            for (int d = 0; d < c && same < 0; ++d)
                if (cand[d] == cand[c])
                    same = d;
            if (same >= 0) {
                cost[c] = cost[same];
                continue;
            }
            const __m128i col = column(entry_of(cand[c]), dir > 0 ? 0 : 7);
            cost[c] = dir > 0 ? seam_lanes(prev_col, col) : seam_lanes(col, prev_col);
        }
        int taken = -1, reason = 0;
        for (int c = 0; c < 4 && taken < 0; ++c)
            if (cand[c] >= 0 && cost[c] >= 0 && cost[c] <= T) {
                taken = c;
                reason = c + 1;
            }
        const bool c4_within = taken == 3;
        if (taken < 0) {
            float low = 0;
            for (int c = 0; c < 4; ++c)
                if (cand[c] >= 0 && cost[c] >= 0 && cost[c] <= 3 * T && (taken < 0 || cost[c] <= low)) {
                    taken = c;
                    low = cost[c];
                }
            reason = 5;
        }
        if (taken == 3 && cand[0] >= 0 && cand[0] != cand[3] && cost[0] >= 0 && cost[0] <= 3 * T &&
            !(cost[3] < cost[0] / 2)) {
            taken = 0;
            reason = c4_within ? 1 : 5;
        }
        if (taken < 0) {
            mirror_from = step;
            mirror_len = run_n + step;
            --step;
            continue;
        }
        if (taken == 3 && cand[3] != cand[0] && cand[3] != cand[1] && cand[3] != cand[2] && step > 0) {
            if (out.votes_n < ExtSlot::VOTES) {
                out.vote_step[out.votes_n] = uint8_t(step);
                out.vote_c4[out.votes_n] = cand[3];
                out.vote_cur[out.votes_n++] = cur;
            } else {
                out.keep = false;
            }
            int& count = learn_count(L, e.side, e.xs, step);
            if (++count == 2)
                learn_rows_from(e, cand[3], cur);
        }
        cur = cand[taken];
        prev = {entry_of(cur), 0, uint8_t(reason)};
        out.tiles[step] = prev;
    }
}

int TileGen::learn_count_now(int layer, int side, uint32_t xs, int step) const
{
    const LearnCounts* ways = &learn_counts_[size_t(layer * 2 + side) * LEARN_WAYS];
    for (int w = 0; w < LEARN_WAYS; ++w)
        if (ways[w].frame == ext_frame_ && ways[w].xs == xs)
            return ways[w].counts[step];
    return 0;
}

int& TileGen::learn_count(int layer, int side, uint32_t xs, int step)
{
    LearnCounts* ways = &learn_counts_[size_t(layer * 2 + side) * LEARN_WAYS];
    for (int w = 0; w < LEARN_WAYS; ++w)
        if (ways[w].frame == ext_frame_ && ways[w].xs == xs)
            return ways[w].counts[step];
    LearnCounts* pick = &ways[0];
    for (int w = 0; w < LEARN_WAYS; ++w)
        if (ways[w].frame != ext_frame_) {
            pick = &ways[w];
            break;
        }
    pick->frame = ext_frame_;
    pick->xs = xs;
    std::fill(std::begin(pick->counts), std::end(pick->counts), 0);
    return pick->counts[step];
}

void TileGen::continue_edges(const hdn::Halden& board, unsigned y, int pair, const LayerLine (&layers)[2], uint32_t split)
{
    const bool backdrop_on = backdrop.found;
    if (backdrop_on && pair == 0)
        return;
    int recorded = -1;
    for (int side = 0; side < 2; ++side) {
        int edge;
        if (backdrop_on && !split_frame)
            edge = 3;
        else
            edge = 2 * pair + (((split >> (side == 0 ? 15 : 0)) & 1) ? 0 : 1);
        const LayerLine& d = layers[edge - 2 * pair];
        if (!d.on || d.front)
            continue;
        const bool memory = edge < 3 || (!backdrop.found && !backdrop.loaded);
        if (edge != recorded && memory) {
            record_seen(edge, y, d.xs, d.ys, d.four);
            recorded = edge;
        }
        EdgeRow e;
        e.layer = edge;
        e.side = side;
        e.dir = side ? 1 : -1;
        e.xs = d.xs;
        e.ys = d.ys;
        e.fine = int(d.xs & 7);
        e.c0 = int((d.xs >> 3) & 63);
        e.last = e.fine ? 62 : 61;
        e.start = side ? e.last : 0;
        e.r = ((y + d.ys) >> 3) & 63;
        e.fine_row = (y + d.ys) & 7;
        e.four = d.four;
        e.ram = ram_;
        continue_side(board, y, pair, e);
    }
}

// One side of one layer on one line, as the steps of continue_side share it:
// the line, the pair's colours, the wide line (at screen x 0), the screen's
// edge entry and the row's guess; then where the places past the edge that
// the seen memory remembers start (screen x x_lo) and how many it holds.
// The steps run for both sides of every line: each is kept inline, in
// continue_side's own body (and the record in registers: the words of the
// places remembered are an array of continue_side's own).
struct TileGen::SideRun {
    SideRun(const EdgeRow& e, unsigned y, const tiles::Colours& colours, uint32_t* wline)
        : e(e), dir(e.dir), start(e.start), fine(e.fine), y(y), colours(colours), wline(wline),
          edge_entry(e.entry(e.start))
    {
    }
    const EdgeRow& e;
    const int dir, start, fine;  // the side's direction and edge column, and the fine scroll
    const unsigned y;
    const tiles::Colours& colours;
    uint32_t* const wline;
    const uint32_t edge_entry;
    ExtSlot* slot = nullptr;
    int x_lo = 0, hit_n = 0;
};

void TileGen::continue_side(const hdn::Halden& board, unsigned y, int pair, const EdgeRow& e)
{
    SideRun run(e, y, colours_[pair], wide_row(y) + WIDE_LEFT);
    draw_edge_part(run, run.edge_entry);
    bool fresh = false;
    run.slot = &ext_slot(e, fresh);
    if (fresh)
        make_guess(board, run);
    if (run.slot->has_edge)
        redraw_edge(run);
    if (run.slot->drawn_n < 0)
        plan_drawn(run);
    draw_guess(run);
    if (ext_mark())
        mark_reasons(run);
    // What the layer showed there before.
    if (no_seen() || seen[e.layer].keys.empty() || !(e.layer < 3 || (!backdrop.found && !backdrop.loaded)))
        return;
    // Per place past the edge, its remembered colour or 0x8000. Each piece
    // of a stretch is written once, read or see-through; the see-through
    // ones as a whole stretch of 16 words, whose words past the piece the
    // pieces after it write again (hence the room past the end).
    static_assert(Seen::STRETCH == 16, "two stores of eight words clear a stretch");
    alignas(16) uint16_t words[256 + Seen::STRETCH];
    read_seen(run, words);
    draw_seen(run, words);
}

// The part of the edge tile that lies past the screen's edge, from `entry`.
[[gnu::always_inline]] inline void TileGen::draw_edge_part(const SideRun& run, uint32_t entry)
{
    const EdgeRow& e = run.e;
    const int fine = run.fine;
    if (run.dir < 0) {
        if (fine)
            draw_tile_row(run.wline, -fine, entry, e.four, e.fine_row, 0, fine, false, run.colours);
    } else if (8 * e.last - fine + 8 > WIDTH) {
        const int first = WIDTH - (8 * e.last - fine);
        draw_tile_row(run.wline, WIDTH, entry, e.four, e.fine_row, first, 8 - first, false, run.colours);
    }
}

// The row's guess, made on its first line this frame: from the backdrop
// map, else by adjacency (or the fallback), then whether it may be kept.
[[gnu::always_inline]] inline void TileGen::make_guess(const hdn::Halden& board, SideRun& run)
{
    const EdgeRow& e = run.e;
    ExtSlot& slot = *run.slot;
    slot.keep = true;
    const uint32_t dominant = dominant_entry(run);
    const bool backdrop_row = e.layer == 3 && (backdrop.found || backdrop.loaded) && !no_backdrop();
    if (!backdrop_row || !guess_from_backdrop(board, run))
        build_adjacent(e, dominant, slot);
    if (e.layer == 3 && (tiles::pattern_among_tables(run.edge_entry, e.four) ||
                         std::any_of(std::begin(slot.tiles), std::end(slot.tiles), [&](const ExtTile& t) {
                             return tiles::pattern_among_tables(t.entry, e.four);
                         })))
        slot.keep = false;
    if (e.layer == 3 && tile_opaque(run.edge_entry, e.four))
        fill_see_through(run);
    // Learned on the way: the order it was made with is gone.
    if (slot.learned != learned_hash(e.layer))
        slot.keep = false;
}

// The row's most common entry near the edge.
[[gnu::always_inline]] inline uint32_t TileGen::dominant_entry(const SideRun& run) const
{
    const EdgeRow& e = run.e;
    const int dir = run.dir;
    uint32_t near[15];
    int n = 0;
    for (int i = run.start; e.inside(i) && n < 15; i -= dir)
        near[n++] = e.entry(i);
    // Insertion sort: at most 15 entries, and GCC's bounds check cannot
    // see that bound through std::sort's heap fallback at -O3.
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && near[j - 1] > near[j]; --j)
            std::swap(near[j - 1], near[j]);
    uint32_t dominant = run.edge_entry;
    int best = 3;
    for (int i = 0; i < n;) {
        int j = i;
        while (j < n && near[j] == near[i])
            ++j;
        if (j - i > best) {
            best = j - i;
            dominant = near[i];
        }
        i = j;
    }
    return dominant;
}

// The tiles past the edge read from the backdrop map where the row places
// in it; false when it places nowhere.
[[gnu::always_inline]] inline bool TileGen::guess_from_backdrop(const hdn::Halden& board, SideRun& run)
{
    const EdgeRow& e = run.e;
    ExtSlot& slot = *run.slot;
    const int dir = run.dir, start = run.start;
    slot.keep = false;  // placed by the backdrop's search, which moves on its own
    int co = 0, row = 0;
    if (!place_row(board, run.y, e, co, row))
        return false;
    for (int m = 1; m <= EXT_TILES; ++m)
        slot.tiles[m - 1] = {uint32_t(backdrop_entry(board, co + e.c0 + start + m * dir, row, false)), 0, 1};
    slot.edge = uint32_t(backdrop_entry(board, co + e.c0 + start, row, false));
    slot.has_edge = true;
    return true;
}

// Never show the sky through a hole the guess left: see-through tiles are
// replaced by the last solid one, mirrored in turn.
[[gnu::always_inline]] inline void TileGen::fill_see_through(SideRun& run)
{
    uint32_t fill = run.edge_entry;
    uint8_t prev_flip = 0;
    for (ExtTile& t : run.slot->tiles) {
        if (tile_opaque(t.entry, run.e.four)) {
            fill = t.entry;
        } else {
            t.entry = fill;
            t.flip = prev_flip ^ 1;
        }
        prev_flip = t.flip;
    }
}

// The edge tile's part past the edge from the backdrop's own entry for the
// edge column.
[[gnu::always_inline]] inline void TileGen::redraw_edge(const SideRun& run)
{
    const EdgeRow& e = run.e;
    const ExtSlot& slot = *run.slot;
    const int dir = run.dir, fine = run.fine;
    const uint32_t edge_entry = run.edge_entry;
    draw_edge_part(run, slot.edge);
    if (backdrop.found && (slot.edge & 0x3FFF) != (edge_entry & 0x3FFF)) {
        // The screen's edge tile is a stale copy: where it shows its own
        // pixels, show the backdrop's instead.
        uint32_t screen_px[8] = {}, map_px[8] = {};
        draw_tile_row(screen_px, 0, edge_entry, e.four, e.fine_row, 0, 8, false, run.colours);
        draw_tile_row(map_px, 0, slot.edge, e.four, e.fine_row, 0, 8, false, run.colours);
        uint32_t* bline = back_row(run.y);
        const int x_first = dir < 0 ? 0 : 8 * e.last - fine, x_end = dir < 0 ? 8 - fine : WIDTH;
        for (int x = x_first; x < x_end; ++x) {
            const int px = x - (dir < 0 ? -fine : 8 * e.last - fine);
            if (bline[x] == screen_px[px])
                bline[x] = map_px[px];
        }
    }
}

// Screen x of tile m past the edge (0 the nearest), from the edge column
// `start` in the direction `dir` at the fine scroll `fine`.
[[gnu::always_inline]] inline int TileGen::ext_tile_x(int start, int dir, int fine, int m)
{
    return (start + dir * (m + 1)) * 8 - fine;
}

// Which of the guess's tiles reach the wide picture, and its distinct
// entries: made on the row's first line once the guess stands.
[[gnu::always_inline]] inline void TileGen::plan_drawn(SideRun& run)
{
    ExtSlot& slot = *run.slot;
    const int dir = run.dir, start = run.start, fine = run.fine;
    int drawn_n = 0, distinct_n = 0;
    for (int m = 0; m < EXT_TILES; ++m) {
        const int x = ext_tile_x(start, dir, fine, m);
        if ((dir < 0 && x < -263) || (dir > 0 && x > 751))
            break;
        if (std::min(x + 8, WIDE - WIDE_LEFT) - 1 < std::max(x, -WIDE_LEFT))
            continue;
        const uint32_t entry = slot.tiles[m].entry;
        int u = 0;
        while (u < distinct_n && slot.distinct[u] != entry)
            ++u;
        if (u == distinct_n) {
            slot.distinct[distinct_n] = entry;
            slot.distinct_m[distinct_n++] = uint8_t(m);
        }
        slot.drawn_m[drawn_n] = uint8_t(m);
        slot.drawn_word[drawn_n++] = uint8_t(u);
    }
    slot.drawn_n = drawn_n;
    slot.distinct_n = distinct_n;
}

// The listed tiles side by side in one run of palette words (buffer place
// x - x_base), drawn at once.
[[gnu::always_inline]] inline void TileGen::draw_guess(SideRun& run)
{
    const EdgeRow& e = run.e;
    const ExtSlot& slot = *run.slot;
    const int dir = run.dir, start = run.start, fine = run.fine;
    const int x_base = dir < 0 ? -WIDE_LEFT - 8 : WIDTH - 8;
    // Each distinct tile's row decoded once. One that the line shows too is
    // copied from the layer's plane row, decoded for this line with the
    // same fine row and format, instead of decoded again: a row that wraps
    // round its sheet goes on with the columns past the edge. Made in
    // registers: read back from the run, words stored one at a time would
    // hold up the load until they were written out.
    const PlaneRow& plane = plane_[e.layer];
    const bool plane_here = plane.v == ((run.y + e.ys) & 511) && plane.four == e.four;
    __m128i tile_words[EXT_TILES];
    uint32_t decode_entry[EXT_TILES], decode_at[EXT_TILES], w0[EXT_TILES], w1[EXT_TILES];
    int decode_n = 0;
    for (int u = 0; u < slot.distinct_n; ++u) {
        const uint32_t entry = slot.distinct[u];
        const uint32_t col = uint32_t(e.c0 + start + dir * (slot.distinct_m[u] + 1)) & 63;
        if (plane_here && (plane.have >> col & 1) && plane.entry[col] == entry) {
            tile_words[u] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane.word + 8 * col));
        } else {
            decode_entry[decode_n] = entry;
            decode_at[decode_n++] = uint32_t(u);
        }
    }
    // The pattern rows read in a loop of their own, then the palette, as
    // plane_words does.
    auto decode = [&](auto four_bits) {
        constexpr bool FOUR = decltype(four_bits)::value;
        for (int i = 0; i < decode_n; ++i)
            tiles::pattern_row(ram_, decode_entry[i], FOUR, e.fine_row, w0[i], w1[i]);
        for (int i = 0; i < decode_n; ++i)
            tile_words[decode_at[i]] = tiles::row_lanes<FOUR>(ram_, decode_entry[i], w0[i], w1[i]);
    };
    if (e.four)
        decode(std::true_type{});
    else
        decode(std::false_type{});
    auto reverse8 = [](__m128i v) {
        return _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B), 0x4E);
    };
    // The whole row goes into the buffer, even where the tile is cut: its
    // cut-off words lie past the wide picture's edge, which no other tile
    // draws and the run leaves out (no copy of a few words per tile, which
    // costs a library call each).
    alignas(16) uint16_t words[WIDE_LEFT + 24];
    for (int k = 0; k < slot.drawn_n; ++k) {
        const int m = slot.drawn_m[k];
        const __m128i w = tile_words[slot.drawn_word[k]];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + (ext_tile_x(start, dir, fine, m) - x_base)),
                         slot.tiles[m].flip ? reverse8(w) : w);
    }
    if (slot.drawn_n > 0) {
        // The drawn tiles follow one another: the run spans the first and the last.
        const int xa = ext_tile_x(start, dir, fine, slot.drawn_m[0]);
        const int xb = ext_tile_x(start, dir, fine, slot.drawn_m[slot.drawn_n - 1]);
        const int run_lo = std::max(std::min(xa, xb), -WIDE_LEFT), run_hi = std::min(std::max(xa, xb) + 8, WIDE - WIDE_LEFT) - 1;
        put_run(run.wline + run_lo, words + (run_lo - x_base), run_hi - run_lo + 1, run.colours);
    }
}

// KX3_EXT_MARK: each guessed tile tinted with the colour of its reason.
[[gnu::always_inline]] inline void TileGen::mark_reasons(const SideRun& run)
{
    const ExtSlot& slot = *run.slot;
    uint32_t* const wline = run.wline;
    const int dir = run.dir, start = run.start, fine = run.fine;
    for (int k = 0; k < slot.drawn_n; ++k) {
        const ExtTile& t = slot.tiles[slot.drawn_m[k]];
        if (t.reason < 2)
            continue;
        const int x = ext_tile_x(start, dir, fine, slot.drawn_m[k]);
        for (int x2 = std::max(x, -WIDE_LEFT); x2 <= std::min(x + 8, WIDE - WIDE_LEFT) - 1; ++x2) {
            const uint32_t p = wline[x2], mk = MARKS[t.reason];
            uint32_t v = p & 0xFF000000u;
            for (int sh = 0; sh <= 16; sh += 8)
                v |= ((((p >> sh) & 0xFF) + ((mk >> sh) & 0xFF)) / 2) << sh;
            wline[x2] = v;
        }
    }
}

// The 256 places past the edge, in the order of world x: screen x from x_lo
// on (m counts outwards from the edge). Per place (k from x_lo on), its
// remembered colour, or 0x8000, into `words`: the places remembered are then
// drawn like a run of a tile row.
[[gnu::always_inline]] inline void TileGen::read_seen(SideRun& run, uint16_t* words)
{
    const EdgeRow& e = run.e;
    const Seen& s = seen[e.layer];
    const int32_t wy = s.world_y(int(run.y), e.ys);
    const int x_lo = run.dir < 0 ? -256 : WIDTH;
    const int32_t wx_lo = s.world_x(x_lo, e.xs);
    run.x_lo = x_lo;
    int hit_n = 0;
    const size_t row = Seen::slot(0, wy), at = size_t(wx_lo & 0x7FF);
    const int first = int(std::min<size_t>(256, 2048 - at));
    const size_t next = Seen::slot(0, wy + 1);
    // Only the stretches of slots that were written since the memory
    // was last forgotten can hold a place.
    const size_t used_row = size_t(wy & 0x1FF);
    auto search = [&](size_t from, int n, int base) {
        for (int k = 0; k < n;) {
            const size_t i = from + size_t(k);
            const int piece = std::min(n - k, int(Seen::STRETCH - (i & (Seen::STRETCH - 1))));
            if (s.used.empty() || s.marked(used_row, i)) {
                hit_n += seen_words(s.keys.data() + row + i, s.keys.data() + next + i, s.place(wx_lo + base + k, wy),
                                    piece, words + base + k);
            } else {
                const __m128i clear = _mm_set1_epi16(int16_t(0x8000));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(words + base + k), clear);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(words + base + k + 8), clear);
            }
            k += piece;
        }
    };
    // With no stretch marked, no place past the edge is remembered and
    // the words are never read: past an edge the layer has not shown
    // since the memory was forgotten (a screen that stands still), this
    // is every line's case.
    if (s.used.empty() || s.any_marked(used_row, at, size_t(first)) ||
        (first < 256 && s.any_marked(used_row, 0, size_t(256 - first)))) {
        search(at, first, 0);
        if (first < 256)
            search(0, 256 - first, first);
    }
    run.hit_n = hit_n;
}

// The remembered places drawn over the guess; on the tile row's first line
// this frame, whether the guess disagrees with them, and where it does,
// the remembered span reflected past its end instead.
[[gnu::always_inline]] inline void TileGen::draw_seen(SideRun& run, const uint16_t* words)
{
    const EdgeRow& e = run.e;
    const int dir = run.dir, x_lo = run.x_lo, hit_n = run.hit_n;
    uint32_t* const wline = run.wline;
    uint8_t& verdict = verdicts_[(size_t(e.layer) * 64 + e.r) * 2 + size_t(e.side)];
    uint32_t& when = verdict_frame_[(size_t(e.layer) * 64 + e.r) * 2 + size_t(e.side)];
    // Only the tile row's first line this frame judges the guess: the
    // colours it replaces are compared on that line alone.
    const bool judge = when != ext_frame_;
    int last_m = -1;  // the farthest place from the edge remembered
    long diff = 0;
    if (hit_n > 0) {
        int lo = 0, hi = 255;
        while (words[lo] & 0x8000)
            ++lo;
        while (words[hi] & 0x8000)
            --hi;
        last_m = dir < 0 ? 255 - lo : hi;
        const bool marks = mem_mark();
        if (judge || marks) {
            for (int k = lo; k <= hi; ++k) {
                if (words[k] & 0x8000)
                    continue;
                const int x = x_lo + k;
                uint32_t v = run.colours.argb(words[k]);
                if (marks)
                    v = (v & 0xFF000000u) | ((v >> 17 & 0x7F) << 16) | (0xC0u + (v >> 8 & 0x3F)) << 8 | (v & 0xFF) >> 1;
                if (judge) {
                    const uint32_t old = wline[x];
                    for (int sh = 0; sh <= 16; sh += 8)
                        diff += std::abs(int((v >> sh) & 0xFF) - int((old >> sh) & 0xFF));
                }
                wline[x] = v;
            }
        } else {
            put_run(wline + x_lo + lo, words + lo, hi - lo + 1, run.colours);
        }
    }
    if (judge) {
        when = ext_frame_;
        verdict = hit_n >= 24 && diff > 24L * hit_n;
    }
    if (verdict && last_m >= 0 && last_m < 255) {
        // The guess disagrees with the memory: reflect the remembered span instead.
        for (int m = last_m + 1; m < 256; ++m) {
            if (!(words[dir < 0 ? 255 - m : m] & 0x8000))
                continue;
            const int j = (m - last_m - 1) % (2 * last_m + 2);
            const int k = j <= last_m ? last_m - j : j - last_m - 1;
            const int x = dir < 0 ? -1 - m : WIDTH + m, xk = dir < 0 ? -1 - k : WIDTH + k;
            wline[x] = wline[xk];
        }
    }
}

}  // namespace video

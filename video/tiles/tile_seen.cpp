// The seen memories: what each back layer showed at each place of the stage,
// recorded line by line and placed again every frame where the layer's
// picture now lies, so that what scrolled off the screen can be drawn past
// its edges later.
#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "board/halden.h"
#include "board/large_pages.h"
#include "video/tiles/tile_gen.h"

namespace video {

namespace {

// The three 5-bit channels of a colour, one per byte.
inline uint32_t spread(uint32_t c) { return (c & 31) | (c & 0x3E0) << 3 | (c & 0x7C00) << 6; }

// Both see-through, or both opaque with no channel more than 3 apart. Without
// branches: the scores call this for every sample and the outcome follows no
// pattern. Per byte, 32 + a - b lies in 1..63 (no borrow crosses a byte); it
// is within 3 of 32 when adding 99 sets bit 7 and adding 92 leaves it clear.
inline bool same_colour(uint32_t a, uint32_t b)
{
    const uint32_t d = spread(a) + 0x202020u - spread(b);
    const bool near = ((d + 0x636363u) & ~(d + 0x5C5C5Cu) & 0x808080u) == 0x808080u;
    return (((a ^ b) & 0x8000) == 0) & (((a & 0x8000) != 0) | near);
}

// The set bits of a byte, without the library call a plain build makes of a
// population count.
inline uint32_t bits8(uint32_t v)
{
    v -= v >> 1 & 0x55;
    v = (v & 0x33) + (v >> 2 & 0x33);
    return (v + (v >> 4)) & 0x0F;
}

// The placement's finest sample grid: every sixth screen row from 1 and
// every sixth column from 2.
constexpr int GRID_ROWS = (TileGen::HEIGHT - 1 + 5) / 6, GRID_COLS = (TileGen::WIDTH - 2 + 5) / 6;

struct LayerNow {
    bool on, front, four;
    uint32_t x, y;
};

LayerNow layer_now(const uint32_t* regs, const uint8_t* ram, int L)
{
    const uint32_t s = regs[tiles::REG_SCROLL + L];
    return {bool(s & 0x80000000u), bool(regs[tiles::REG_CONTROL] & (1u << (8 + L))),
            bool(regs[tiles::REG_CONTROL] & (1u << (12 + L))),
            ((s & 0x8000) ? tiles::line_scroll(ram, L, 0) : (s & 0xFFFF)) & 0x1FF, (s >> 16) & 0x1FF};
}

// The palette word of plane pixel (u, v) of layer L.
uint32_t plane_colour(const uint8_t* ram, int L, bool four, uint32_t u, uint32_t v)
{
    u &= 511;
    v &= 511;
    return tiles::pixel_colour(ram, tiles::map_entry(ram, L, v >> 3, u >> 3), four, v & 7, u & 7);
}

}  // namespace

namespace {

// Every slot of a memory emptied. Eight megabytes that nothing reads soon
// after: written past the caches, without first fetching what they held.
void forget_slots(std::vector<uint64_t>& keys)
{
    uint64_t* p = keys.data();
    size_t i = 0, n = keys.size();
    for (; i < n && (reinterpret_cast<uintptr_t>(p + i) & 15); ++i)
        p[i] = TileGen::Seen::EMPTY;
    const __m128i empty = _mm_set1_epi64x(int64_t(TileGen::Seen::EMPTY));
    for (; i + 8 <= n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        _mm_stream_si128(q, empty);
        _mm_stream_si128(q + 1, empty);
        _mm_stream_si128(q + 2, empty);
        _mm_stream_si128(q + 3, empty);
    }
    for (; i < n; ++i)
        p[i] = TileGen::Seen::EMPTY;
    _mm_sfence();
}

}  // namespace

void TileGen::Seen::forget()
{
    ++writes;
    std::fill(used.begin(), used.end(), 0);
    if (++epoch < 16)
        return;
    epoch = 0;
    forget_slots(keys);
}

void TileGen::seen_reset_check()
{
    for (Seen& s : seen) {
        if (s.lookups >= 4001 && 3 * s.mismatches > s.lookups && !s.keys.empty()) {
            s.forget();
            s.shift_x = s.shift_y = 0;
            s.fresh = 1;
        }
        s.lookups = s.mismatches = 0;
    }
}

namespace {

// Whether the `n` (at most 16) words at `a` and `b` are the same.
inline bool same_words(const uint16_t* a, const uint16_t* b, int n)
{
    if (n < 16)
        return std::memcmp(a, b, size_t(n) * 2) == 0;
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                  x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8)),
                  y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)),
                  y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8));
    return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(x0, y0), _mm_cmpeq_epi16(x1, y1))) == 0xFFFF;
}

// Whether the `n` words at `a` and `b` are the same.
inline bool same_run(const uint16_t* a, const uint16_t* b, int n)
{
    int i = 0;
    for (; i + 16 <= n; i += 16)
        if (!same_words(a + i, b + i, 16))
            return false;
    return i == n || same_words(a + i, b + i, n - i);
}

// Records `n` pixels of colours `c` into slots that follow one another, all
// of one world row and one run of 2048 world x (so one `place` key names
// them all); counts the slots that already held their place and, of them,
// those whose colour differed. A place seen again unchanged (the common
// case) writes nothing, so the memory's cache lines stay clean.
void record_run(uint64_t* slots, const uint64_t* ahead, const uint16_t* c, uint64_t place, int n, uint64_t& lookups,
                uint64_t& mismatches)
{
    auto one = [&](int i) {
        const uint64_t old = slots[i], want = place | c[i];
        if ((old & TileGen::Seen::PLACE_BITS) == place) {
            ++lookups;
            mismatches += !same_colour(uint32_t(old & 0xFFFF), c[i]);
        }
        if (old != want)
            slots[i] = want;
    };
    int i = 0;
    const __m128i lo = _mm_set1_epi32(int(uint32_t(place))), hi = _mm_set1_epi32(int(uint32_t(place >> 32)));
    const __m128i z = _mm_setzero_si128(), top = _mm_set1_epi32(int(0xFFFF0000u));
    const __m128i five = _mm_set1_epi16(31), clear = _mm_set1_epi16(int16_t(0x8000));
    const __m128i below = _mm_set1_epi16(-4), above = _mm_set1_epi16(4);
    // The low and the high halves of four keys, in slot order.
    auto halves = [](__m128i a, __m128i b, __m128i& low, __m128i& high) {
        low = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
        high = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
    };
    for (; i + 8 <= n; i += 8) {
        // The next line's slots (usually these places one world row down)
        // fetched while this one is compared: a cache line each time.
        _mm_prefetch(reinterpret_cast<const char*>(ahead + i), _MM_HINT_T0);
        // The eight keys the pixels would leave: colour and place.
        const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const __m128i c0 = _mm_or_si128(_mm_unpacklo_epi16(now, z), lo);
        const __m128i c1 = _mm_or_si128(_mm_unpackhi_epi16(now, z), lo);
        __m128i* q = reinterpret_cast<__m128i*>(slots + i);
        const __m128i k0 = _mm_loadu_si128(q), k1 = _mm_loadu_si128(q + 1), k2 = _mm_loadu_si128(q + 2),
                      k3 = _mm_loadu_si128(q + 3);
        const __m128i w0 = _mm_unpacklo_epi32(c0, hi), w1 = _mm_unpackhi_epi32(c0, hi), w2 = _mm_unpacklo_epi32(c1, hi),
                      w3 = _mm_unpackhi_epi32(c1, hi);
        const __m128i e0 = _mm_cmpeq_epi32(k0, w0), e1 = _mm_cmpeq_epi32(k1, w1), e2 = _mm_cmpeq_epi32(k2, w2),
                      e3 = _mm_cmpeq_epi32(k3, w3);
        if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(e0, e1), _mm_and_si128(e2, e3))) == 0xFFFF) {
            lookups += 8;  // every place seen again, unchanged
            continue;
        }
        // Some slot changes: the eight compared side by side, as one()
        // would one at a time (the colours met and how they differ follow
        // no pattern a branch could learn).
        __m128i low0, high0, low1, high1;
        halves(k0, k1, low0, high0);
        halves(k2, k3, low1, high1);
        const __m128i here0 = _mm_and_si128(_mm_cmpeq_epi32(high0, hi), _mm_cmpeq_epi32(_mm_and_si128(low0, top), lo));
        const __m128i here1 = _mm_and_si128(_mm_cmpeq_epi32(high1, hi), _mm_cmpeq_epi32(_mm_and_si128(low1, top), lo));
        const __m128i here = _mm_packs_epi32(here0, here1);
        const __m128i was = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(low0, 16), 16),
                                            _mm_srai_epi32(_mm_slli_epi32(low1, 16), 16));
        __m128i near = _mm_cmpeq_epi16(_mm_and_si128(was, clear), _mm_and_si128(now, clear));
        const __m128i was_clear = _mm_cmpeq_epi16(_mm_and_si128(was, clear), clear);
        __m128i channels = _mm_cmpeq_epi16(z, z);
        for (int shift = 0; shift < 15; shift += 5) {
            const __m128i d = _mm_sub_epi16(_mm_and_si128(_mm_srli_epi16(was, shift), five),
                                            _mm_and_si128(_mm_srli_epi16(now, shift), five));
            channels = _mm_and_si128(channels, _mm_and_si128(_mm_cmpgt_epi16(d, below), _mm_cmplt_epi16(d, above)));
        }
        near = _mm_and_si128(near, _mm_or_si128(was_clear, channels));
        // One bit a slot: the low byte those met, the high byte those of another colour.
        const uint32_t met = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(here, _mm_andnot_si128(near, here))));
        lookups += bits8(met & 0xFF);
        mismatches += bits8(met >> 8);
        // A pair whose two slots already hold their keys is left unwritten.
        if (_mm_movemask_epi8(e0) != 0xFFFF)
            _mm_storeu_si128(q, w0);
        if (_mm_movemask_epi8(e1) != 0xFFFF)
            _mm_storeu_si128(q + 1, w1);
        if (_mm_movemask_epi8(e2) != 0xFFFF)
            _mm_storeu_si128(q + 2, w2);
        if (_mm_movemask_epi8(e3) != 0xFFFF)
            _mm_storeu_si128(q + 3, w3);
    }
    for (; i < n; ++i)
        one(i);
}

}  // namespace

void TileGen::record_seen(int L, unsigned y, uint32_t xs, uint32_t ys, bool four)
{
    (void)four;  // the line's plane row of the layer already knows its format
    Seen& s = seen[L];
    constexpr int FIRST = 16, COUNT = 464;  // screen x 16-479: the 16 pixels next to each edge are never recorded
    if (s.keys.empty()) {
        try {
            // Large pages: its world rows lie 16 KB apart, so with small
            // pages nearly every row read by the recording, the placement and
            // the fill past the edges would also miss the address cache.
            hdn::assign_large(s.keys, Seen::SLOTS, Seen::EMPTY);
            s.used.assign(512 * Seen::USED_WORDS, 0);
            ++s.writes;
        } catch (const std::bad_alloc&) {
            // Without its memory the layer is only continued by guessing.
            s.keys.clear();
            s.used.clear();
            return;
        }
    }
    if (s.row_records.size() != 512) {
        try {
            s.row_colours.assign(size_t(512) * COUNT, 0);
            s.row_records.assign(512, Seen::RowRecord{});
        } catch (const std::bad_alloc&) {
            s.row_records.clear();  // every line then reads its slots
        }
    }
    if (s.x_scroll0 < 0) {
        s.x0 = s.x_scroll0 = int32_t(xs & 511);
        s.y0 = s.y_scroll0 = int32_t(ys);
    }
    s.fresh = 0;
    if (s.hold)
        return;
    const int u0 = int((FIRST + xs) & 511);
    const uint16_t* plane = plane_words(L, u0 >> 3, ((u0 + COUNT - 1) >> 3) - (u0 >> 3) + 1);
    const int head = std::min(COUNT, 512 - u0);
    const int32_t wx = s.world_x(FIRST, xs), wy = s.world_y(int(y), ys);
    const size_t slot_row = size_t(wy & 0x1FF);
    Seen::RowRecord* last = s.row_records.empty() ? nullptr : &s.row_records[slot_row];
    uint16_t* last_colours = last ? s.row_colours.data() + slot_row * COUNT : nullptr;
    // The row's record still names what its slots hold, and at this line's world row.
    const bool record_holds = last && last->writes == s.writes && last->wy == wy;
    if (record_holds && last->wx == wx &&
        same_run(plane + u0, last_colours, head) && same_run(plane, last_colours + head, COUNT - head)) {
        // The line shows what the row recorded last, at the same places: every one met, unchanged.
        s.lookups += COUNT;
        return;
    }
    alignas(16) uint16_t c[COUNT];
    std::memcpy(c, plane + u0, size_t(head) * 2);
    std::memcpy(c + head, plane, size_t(COUNT - head) * 2);

    // The slots of one world row follow one another up to world x mod 2048:
    // pixels i0..i0 + n - 1 of the line recorded in one run or two.
    const size_t row = Seen::slot(0, wy), next = Seen::slot(0, wy + 1);
    uint64_t lookups = 0, mismatches = 0;
    auto record = [&](int i0, int n) {
        const int32_t x = wx + i0;
        const size_t at = size_t(x & 0x7FF);
        const int first = int(std::min<size_t>(size_t(n), 2048 - at));
        record_run(s.keys.data() + row + at, s.keys.data() + next + at, c + i0, s.place(x, wy), first, lookups,
                   mismatches);
        if (first < n)
            record_run(s.keys.data() + row, s.keys.data() + next, c + i0 + first, s.place(x + first, wy), n - first,
                       lookups, mismatches);
        if (!s.used.empty()) {
            s.mark(slot_row, at, size_t(first));
            if (first < n)
                s.mark(slot_row, 0, size_t(n - first));
        }
    };
    bool recorded = false;
    auto record_from = [&](int i0, int end) {
        if (end > i0) {
            record(i0, end - i0);
            recorded = true;
        }
    };
    if (record_holds && std::abs(wx - last->wx) < COUNT) {
        // Where the places recorded last meet the places the line shows now
        // (all of them unless the layer scrolled sideways), pieces of the
        // line with the same colours there leave their slots as they are
        // and count as met, unchanged; only the places that came into view
        // and the pieces that changed are read.
        const int d = wx - last->wx, lo = std::max(0, -d), hi = std::min(COUNT, COUNT - d);
        record_from(d > 0 ? hi : 0, d > 0 ? COUNT : lo);
        int changed_from = -1;
        for (int i = lo; i < hi; i += 16) {
            const int n = std::min(16, hi - i);
            if (!same_words(c + i, last_colours + i + d, n)) {
                if (changed_from < 0)
                    changed_from = i;
                continue;
            }
            s.lookups += uint64_t(n);
            if (changed_from >= 0)
                record_from(changed_from, i);
            changed_from = -1;
        }
        if (changed_from >= 0)
            record_from(changed_from, hi);
        if (!recorded)
            return;
    } else {
        record_from(0, COUNT);
    }
    ++s.records;
    if (last) {
        *last = {wx, wy, s.writes};
        std::memcpy(last_colours, c, sizeof c);
    }
    s.lookups += lookups;
    s.mismatches += mismatches;
}

namespace {

constexpr uint8_t PLANE_ABSENT = 255, PLANE_CLEAR = 254;

// Lanes of `x` within lo..hi (unsigned bytes): all ones.
inline __m128i within(__m128i x, __m128i lo, __m128i hi)
{
    return _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(x, lo), hi), x);
}

int gcd8(int v) { return v % 8 == 0 ? 8 : v % 4 == 0 ? 4 : v % 2 == 0 ? 2 : 1; }

}  // namespace

// One sample of a grid row as the box compares it: the bounds within which
// each channel of a slot's colour counts as the same, whether the sample is
// see-through, and whether the doubled step samples it too. Named outside
// the file's own namespace, as the box's record (a member of the generator)
// holds a pointer to it.
namespace seen_box {
struct BoxSample {
    __m128i lo[3], hi[3];
    bool clear, half;
};
}  // namespace seen_box
using seen_box::BoxSample;

// One scoring of a box of shifts, as score_box's steps share it: the box's
// shape and where its slot rows lie, the grid row's samples, and which
// blocks of sixteen shifts each row of shifts still scores. The steps run
// for every row of samples and row of shifts: each is kept inline, in
// score_box's own body (and the record in registers: its arrays are
// score_box's own).
//
// Sample column i (grid column g i) meets, at shift k, world x
// px + 2 + 8 k + 6 g i. Those places fall on `res` residues of world x
// mod 8, and within one residue the shifts of a sample are one slot
// apart: a slot row read once, as byte planes of channels (red
// PLANE_CLEAR for a see-through colour, PLANE_ABSENT where the slot holds
// another place), compares sixteen shifts of a sample at once.
struct TileGen::BoxRun {
    BoxRun(const Seen& s, const uint16_t* grid, int32_t px, int32_t py, ShiftBox& box, bool cut, BoxSample* samples,
           int* at, uint32_t* alive)
        : s(s), grid(grid), px(px), py(py), box(box), cut(cut), samples(samples), at(at), alive(alive), g(box.g),
          K(box.k2 - box.k1 + 1), blocks((K + 15) / 16), J(box.j2 - box.j1 + 1), cols((GRID_COLS + g - 1) / g),
          rows((GRID_ROWS + g - 1) / g), d(gcd8(6 * g)), res(8 / d), len(6 * g * (cols - 1) / 8 + 16 * blocks),
          row_bytes(res * len * 3), wy_rows((8 * (J - 1) + 6 * g * (rows - 1)) / 2 + 1),
          every(blocks >= 32 ? ~0u : (1u << blocks) - 1), x_first(px + 2 + 8 * box.k1),
          wy_first(8 * box.j1 + 1 + py)
    {
    }
    const Seen& s;
    const uint16_t* const grid;
    const int32_t px, py;
    ShiftBox& box;
    bool cut;
    BoxSample* const samples;  // of the row being scored, GRID_COLS of them
    int* const at;             // each sample column's first place: residue plane and slot
    // With `cut`, a block of sixteen shifts is given up once each of them has
    // more mismatches than a tenth of every sample it could still compare:
    // none of them can then reach 90 %. Per row of shifts (33 at most).
    uint32_t* const alive;
    bool again = false;  // only the blocks the last scoring gave up are scored
    const int g, K, blocks, J, cols, rows, d, res, len, row_bytes;
    const int wy_rows;  // slot rows by world y: 8 j + 6 g r apart, always even
    const uint32_t every;
    const int32_t x_first, wy_first;
    bool ready = false;  // the samples of the row being scored made
    __m128i rest;        // the samples of the rows after it
    __m128i beyond0, beyond1;  // the last block's lanes past the box's own shifts
};

int TileGen::score_box(const Seen& s, const uint16_t* grid, int32_t px, int32_t py, ShiftBox& box, bool cut,
                       bool given_up)
{
    BoxSample samples[GRID_COLS];
    int at[GRID_COLS];
    uint32_t alive[33];
    BoxRun run(s, grid, px, py, box, cut, samples, at, alive);
    start_box(run, given_up);
    if (run.J > 33)
        return 0;
    start_blocks(run);
    for (int r = 0; r < run.rows; ++r)
        score_sample_row(run, r);
    return finish_box(run);
}

// Whether only the blocks the last scoring gave up are scored, and the
// scores and slot row buffers made ready.
[[gnu::always_inline]] inline void TileGen::start_box(BoxRun& run, bool given_up)
{
    ShiftBox& box = run.box;
    const int J = run.J, blocks = run.blocks;
    // Only the blocks the last scoring gave up, when that scoring was this
    // box's, cut, with the same memory, grid and origin: the slot rows it
    // read are still here, and the blocks it kept have their full scores.
    const BoxScored now{&box,   &run.s, run.grid, run.s.writes, run.s.records, run.px, run.py,
                        box.k1, box.k2, box.j1,   box.j2,       run.g};
    run.again = given_up && box_scored_ == now && box_scored_cut_ && J <= 33;
    box_scored_ = now;
    box_scored_cut_ = run.cut;
    if (given_up)
        run.cut = false;
    box.lanes = 16 * blocks;
    if (!run.again) {
        box.m.assign(size_t(J) * size_t(box.lanes), 0);
        box.o.assign(box.m.size(), 0);
        box.m2.assign(box.m.size(), 0);
        box.o2.assign(box.m.size(), 0);
    } else {
        for (int j = 0; j < J; ++j)
            for (int b = 0; b < blocks; ++b)
                if (!(box.kept[j] >> b & 1))
                    for (std::vector<uint16_t>* v : {&box.m, &box.o, &box.m2, &box.o2})
                        std::fill_n(v->begin() + long(size_t(j) * size_t(box.lanes)) + 16 * b, 16, uint16_t(0));
    }
    box_plane_.resize(size_t(run.wy_rows) * size_t(run.row_bytes));
    box_held_.resize(size_t(run.wy_rows) * size_t(run.res) * size_t(run.len + 1));
    if (!run.again)
        box_row_.assign(size_t(run.wy_rows), 0);
}

// Each sample column's first place, and the blocks each row of shifts scores.
[[gnu::always_inline]] inline void TileGen::start_blocks(BoxRun& run)
{
    const int g = run.g, d = run.d, len = run.len;
    for (int i = 0; i < run.cols; ++i) {
        const int off = 6 * g * i;
        run.at[i] = (off % 8 / d) * 3 * len + off / 8;
    }
    for (int j = 0; j < run.J; ++j)
        run.alive[j] = run.again ? run.every & ~run.box.kept[j] : run.every;
    const __m128i last_lane = _mm_set1_epi16(int16_t(run.K - 1 - 16 * (run.blocks - 1)));
    run.beyond0 = _mm_cmpgt_epi16(_mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0), last_lane);
    run.beyond1 = _mm_cmpgt_epi16(_mm_set_epi16(15, 14, 13, 12, 11, 10, 9, 8), last_lane);
}

// Sample row r of the grid against every row of shifts still scored.
[[gnu::always_inline]] inline void TileGen::score_sample_row(BoxRun& run, int r)
{
    // The row's samples made ready only once a block meets a held slot:
    // past the world the layer has shown, none does.
    run.ready = false;
    const int g = run.g;
    run.rest = _mm_set1_epi16(int16_t(run.cols * (run.rows - 1 - r)));
    for (int j = 0; j < run.J; ++j) {
        if (!run.alive[j])
            continue;
        const auto [plane, held] = box_slot_row(run, (8 * j + 6 * g * r) / 2);
        const uint32_t updated = score_blocks(run, r, j, plane, held);
        if (run.cut)
            cut_blocks(run, r, j, updated);
    }
}

// Slot row n's planes and its counts of held places, read when first asked for.
[[gnu::always_inline]] inline std::pair<const uint8_t*, const uint16_t*> TileGen::box_slot_row(BoxRun& run, int n)
{
    uint8_t* plane = box_plane_.data() + size_t(n) * size_t(run.row_bytes);
    uint16_t* held = box_held_.data() + size_t(n) * size_t(run.res) * size_t(run.len + 1);
    if (!box_row_[size_t(n)]) {
        box_row_[size_t(n)] = 1;
        fill_slot_row(run, n, plane, held);
    }
    return {plane, held};
}

// Slot row n read into its byte planes of channels, residue by residue,
// with the running count of held places (h[u] before slot u).
[[gnu::always_inline]] inline void TileGen::fill_slot_row(const BoxRun& run, int n, uint8_t* plane, uint16_t* held)
{
    const Seen& s = run.s;
    const int res = run.res, len = run.len, d = run.d;
    const int32_t x_first = run.x_first;
    const int32_t wy = run.wy_first + 2 * n;
    // A slot outside the stretches written since the memory was last
    // forgotten holds no place of this generation: it is not read, as
    // nearly every read of the memory is a miss and the searches cover
    // far more of the world than was ever recorded.
    const bool by_marks = !s.used.empty();
    const size_t used_row = size_t(wy & 0x1FF);
    for (int q = 0; q < res; ++q) {
        uint8_t* red = plane + size_t(q) * 3 * size_t(len);
        uint8_t* green = red + len;
        uint8_t* blue = green + len;
        uint16_t* h = held + size_t(q) * size_t(len + 1);
        h[0] = 0;
        // The residue's slots of the row (from on, wrapping) in no marked
        // stretch hold no place: only the red plane says so, as the other
        // channels of an absent place never decide. So it is past the
        // world the layer has shown: the windows around a content that
        // jumped away, most of the wide search's shifts.
        const size_t from = size_t((x_first + d * q) & 0x7FF), count = std::min<size_t>(8 * size_t(len - 1) + 1, 2048);
        const size_t first = std::min(count, 2048 - from);
        if (by_marks && !s.any_marked(used_row, from, first) &&
            (first == count || !s.any_marked(used_row, 0, count - first))) {
            std::memset(red, PLANE_ABSENT, size_t(len));
            std::fill_n(h + 1, len, uint16_t(0));
            continue;
        }
        for (int u = 0; u < len; ++u) {
            const int32_t wx = x_first + d * q + 8 * u;
            if (by_marks && !s.marked(used_row, size_t(wx & 0x7FF))) {
                red[u] = PLANE_ABSENT;  // the other channels of an absent place are never compared
                green[u] = blue[u] = 0;
                h[u + 1] = h[u];
                continue;
            }
            const size_t i = Seen::slot(wx, wy);
            const uint64_t key = s.keys[i];
            const bool here = (key & Seen::PLACE_BITS) == s.place(wx, wy);
            const uint32_t c = uint32_t(key & 0xFFFF);
            red[u] = !here ? PLANE_ABSENT : (c & 0x8000) ? PLANE_CLEAR : uint8_t(c >> 10 & 31);
            green[u] = uint8_t(c >> 5 & 31);
            blue[u] = uint8_t(c & 31);
            h[u + 1] = uint16_t(h[u] + here);
        }
    }
}

// Sample row r's samples: each colour's see-through bit and the bounds of
// its channels.
[[gnu::always_inline]] inline void TileGen::ready_samples(BoxRun& run, int r)
{
    const int g = run.g;
    const uint16_t* row = run.grid + size_t(g * r) * GRID_COLS;
    const bool even_row = (r & 1) == 0;
    run.ready = true;
    for (int i = 0; i < run.cols; ++i) {
        const uint32_t c = row[g * i];
        BoxSample& p = run.samples[i];
        p.clear = c & 0x8000;
        p.half = even_row && (i & 1) == 0;
        for (int ch = 0; ch < 3; ++ch) {
            const int v = int(c >> (10 - 5 * ch) & 31);
            p.lo[ch] = _mm_set1_epi8(char(std::max(v - 3, 0)));
            p.hi[ch] = _mm_set1_epi8(char(v + 3));
        }
    }
}

// Sample row r against row of shifts j, sixteen shifts a block, into the
// matches and the compared counts (at the doubled step too on even rows);
// the blocks that met a held slot.
[[gnu::always_inline]] inline uint32_t TileGen::score_blocks(BoxRun& run, int r, int j, const uint8_t* plane,
                                                             const uint16_t* held)
{
    ShiftBox& box = run.box;
    const int g = run.g, blocks = run.blocks, cols = run.cols, res = run.res, len = run.len;
    const uint32_t alive = run.alive[j];
    const bool even_row = (r & 1) == 0;
    const __m128i absent = _mm_set1_epi8(char(PLANE_ABSENT)), clear = _mm_set1_epi8(char(PLANE_CLEAR));
    const __m128i zero = _mm_setzero_si128();
    uint16_t* m = box.m.data() + size_t(j) * size_t(box.lanes);
    uint16_t* o = box.o.data() + size_t(j) * size_t(box.lanes);
    uint32_t updated = 0;
    for (int b = 0; b < blocks; ++b) {
        if (!(alive >> b & 1))
            continue;
        bool none = true;
        for (int q = 0; q < res; ++q) {
            const uint16_t* h = held + size_t(q) * size_t(len + 1);
            none &= h[16 * b + 6 * g * (cols - 1) / 8 + 16] == h[16 * b];
        }
        if (none)
            continue;  // no place of this stretch is held: it would add nothing to m or o
        if (!run.ready)
            ready_samples(run, r);
        updated |= 1u << b;
        __m128i same = zero, gone = zero, same2 = zero, gone2 = zero;
        const uint8_t* block = plane + 16 * b;
        for (int i = 0; i < cols; ++i) {
            const BoxSample& p = run.samples[i];
            const uint8_t* red = block + run.at[i];
            const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red));
            __m128i hit;
            if (p.clear) {
                hit = _mm_cmpeq_epi8(rv, clear);
            } else {
                const __m128i gv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + len));
                const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + 2 * len));
                hit = _mm_and_si128(_mm_and_si128(within(rv, p.lo[0], p.hi[0]), within(gv, p.lo[1], p.hi[1])),
                                    within(bv, p.lo[2], p.hi[2]));
            }
            const __m128i off = _mm_cmpeq_epi8(rv, absent);
            same = _mm_sub_epi8(same, hit);
            gone = _mm_sub_epi8(gone, off);
            if (p.half) {
                same2 = _mm_sub_epi8(same2, hit);
                gone2 = _mm_sub_epi8(gone2, off);
            }
        }
        auto add = [&](uint16_t* to, __m128i v) {
            __m128i* t = reinterpret_cast<__m128i*>(to + 16 * b);
            _mm_storeu_si128(t, _mm_add_epi16(_mm_loadu_si128(t), _mm_unpacklo_epi8(v, zero)));
            _mm_storeu_si128(t + 1, _mm_add_epi16(_mm_loadu_si128(t + 1), _mm_unpackhi_epi8(v, zero)));
        };
        add(m, same);
        add(o, _mm_sub_epi8(_mm_set1_epi8(char(cols)), gone));
        if (even_row) {
            add(box.m2.data() + size_t(j) * size_t(box.lanes), same2);
            add(box.o2.data() + size_t(j) * size_t(box.lanes), _mm_sub_epi8(_mm_set1_epi8(char((cols + 1) / 2)), gone2));
        }
    }
    return updated;
}

// The blocks of row of shifts j that can no longer reach 90 % given up.
[[gnu::always_inline]] inline void TileGen::cut_blocks(BoxRun& run, int r, int j, uint32_t updated)
{
    const __m128i rest = run.rest;
    const ShiftBox& box = run.box;
    const int blocks = run.blocks;
    const uint16_t* m = box.m.data() + size_t(j) * size_t(box.lanes);
    const uint16_t* o = box.o.data() + size_t(j) * size_t(box.lanes);
    const __m128i zero = _mm_setzero_si128();
    // A shift once given up stays so (its mismatches only grow, its
    // samples met and still to come only shrink), so a block is
    // checked only after it compared, and every block on the last
    // row: the blocks left then are those a check after every row
    // would leave.
    const uint32_t check = r == run.rows - 1 ? run.alive[j] : run.alive[j] & updated;
    for (int b = 0; b < blocks; ++b) {
        if (!(check >> b & 1))
            continue;
        // In 16 bits without sign: ten times the mismatches of a fine
        // grid stays below 65536.
        auto kept_lanes = [&](int h) {
            const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + 16 * b + 8 * h));
            const __m128i mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 16 * b + 8 * h));
            const __m128i ten_miss = _mm_mullo_epi16(_mm_sub_epi16(ov, mv), _mm_set1_epi16(10));
            return _mm_cmpeq_epi16(_mm_subs_epu16(ten_miss, _mm_add_epi16(ov, rest)), zero);
        };
        __m128i k0 = kept_lanes(0), k1 = kept_lanes(1);
        if (b == blocks - 1) {  // shifts past the box's own count as given up
            k0 = _mm_andnot_si128(run.beyond0, k0);
            k1 = _mm_andnot_si128(run.beyond1, k1);
        }
        if (_mm_movemask_epi8(_mm_packs_epi16(k0, k1)) == 0)
            run.alive[j] &= ~(1u << b);
    }
}

// The blocks kept: each row of shifts' record of them, and the compared
// counts of those given up cleared (a given-up shift is never kept); how
// many blocks were not given up.
[[gnu::always_inline]] inline int TileGen::finish_box(BoxRun& run)
{
    ShiftBox& box = run.box;
    const int J = run.J, blocks = run.blocks;
    if (run.again)
        return J * blocks;
    int kept = 0;
    for (int j = 0; j < J; ++j) {
        box.kept[j] = run.alive[j];
        for (int b = 0; b < blocks; ++b) {
            if (run.alive[j] >> b & 1)
                ++kept;
            else  // given up: never kept
                std::fill_n(box.o.begin() + long(size_t(j) * size_t(box.lanes)) + 16 * b, 16, uint16_t(0));
        }
    }
    return kept;
}

void TileGen::fill_grid(const uint8_t* ram, int layer, bool four, int32_t X, int32_t Y)
{
    uint16_t* grid = place_grid_.data();
    for (int gy = 0; gy < GRID_ROWS; ++gy)
        for (int gx = 0; gx < GRID_COLS; ++gx)
            grid[gy * GRID_COLS + gx] =
                uint16_t(plane_colour(ram, layer, four, uint32_t(X + 2 + 6 * gx), uint32_t(Y + 1 + 6 * gy)));
}

void TileGen::score_shifts(const hdn::Halden& board, int layer, int32_t X, int32_t Y, int32_t px, int32_t py,
                           ShiftBox& box, bool cut, bool given_up)
{
    const Seen& s = seen[layer & 3];
    if (s.keys.empty() || board.tile_ram.size() < tiles::TILE_RAM_SIZE)
        return;
    const LayerNow now = layer_now(regs_of(board), board.tile_ram.data(), layer & 3);
    fill_grid(board.tile_ram.data(), layer & 3, now.four, X, Y);
    score_box(s, place_grid_.data(), px, py, box, cut, given_up);
}

void TileGen::global_shifts(int32_t px, int32_t py, const Seen& s, const uint16_t* grid, std::vector<Score>& kept)
{
    // Step 24, tile shifts -128..127 across and -16..16 down.
    ShiftBox& box = global_box_;
    box.k1 = -128;
    box.k2 = 127;
    box.j1 = -16;
    box.j2 = 16;
    box.g = 4;
    score_box(s, grid, px, py, box, true);
    for (int j = box.j1; j <= box.j2; ++j) {
        const uint16_t* m = box.m.data() + size_t(j - box.j1) * size_t(box.lanes);
        const uint16_t* o = box.o.data() + size_t(j - box.j1) * size_t(box.lanes);
        for (int kk = 0; kk < 256; ++kk)
            if (o[kk] >= 40 && 10 * long(m[kk]) >= 9 * long(o[kk]))
                kept.push_back({kk - 128, j, m[kk], o[kk]});
    }
}

// One layer's placement, as place_seen's steps share it: the layer, the
// plane position it shows (X, Y) and the origin its scroll predicts (px,
// py), its memory, the screen's colours at the grid's samples, and the
// search's candidates and best so far.
struct TileGen::PlaceRun {
    PlaceRun(int L, Seen& s, int32_t X, int32_t Y, const uint16_t* grid, std::vector<Score>& list, bool no_global)
        : L(L), s(s), X(X), Y(Y), px(s.world_x(0, uint32_t(X))), py(s.world_y(0, uint32_t(Y))), grid(grid),
          list(list), no_global(no_global)
    {
    }
    const int L;
    Seen& s;
    const int32_t X, Y, px, py;
    const uint16_t* const grid;
    std::vector<Score>& list;
    const bool no_global;  // KX3_NO_GLOBAL: never the search over every shift
    bool have = false;
    Score best{};
    int dist(const Score& c) const { return std::abs(c.k - s.shift_x) + std::abs(c.j - s.shift_y); }
    static bool below90(const Score& c) { return 10 * c.m < 9 * c.o; }
};

void TileGen::place_seen(const hdn::Halden& board)
{
    static const bool no_global = std::getenv("KX3_NO_GLOBAL") != nullptr;
    const uint32_t* r = regs_of(board);
    const uint8_t* ram = board.tile_ram.data();
    for (int L = 0; L < LAYERS; ++L) {
        const LayerNow now = layer_now(r, ram, L);
        Seen& s = seen[L];
        if (!now.on || now.front || s.keys.empty())
            continue;
        if (L == 3 && (backdrop.found || backdrop.loaded)) {
            s.x_scroll0 = -1;  // the stage map stands in for the memory
            continue;
        }
        const int32_t X = int32_t(now.x), Y = int32_t(now.y);
        s.hold = 0;
        if (s.fresh || s.x_scroll0 < 0) {
            s.x0 = s.x_scroll0 = X;
            s.y0 = s.y_scroll0 = Y;
            continue;
        }
        // The screen's colours at every sample point of the finest grid (the
        // coarser grids are subsets of it): each shift tried then costs only
        // the memory's slots.
        fill_grid(ram, L, now.four, X, Y);
        PlaceRun run(L, s, X, Y, place_grid_.data(), place_candidates_, no_global);
        if (placement_repeats(run))
            continue;
        place_near(run);
        place_wide(run);
        place_anywhere(run);
        settle_found(run);
    }
}

// The memory anchored anew: the plane's origin at the predicted one moved
// by the shift (nx, ny) in tiles, forgotten first when the placement was
// poor, recording held this frame when it was ambiguous.
void TileGen::settle_seen(PlaceRun& run, bool forget, int nx, int ny, bool hold)
{
    Seen& s = run.s;
    if (forget) {
        s.forget();
        s.fresh = 1;
    }
    s.hold = hold;
    s.x0 = 8 * nx + run.px;
    s.y0 = 8 * ny + run.py;
    s.shift_x = nx;
    s.shift_y = ny;
    s.x_scroll0 = run.X;
    s.y_scroll0 = run.Y;
}

// The search reads nothing but the grid, the predicted origin, the last
// shift and the memory's slots: with all of them as the last search found
// them (a screen that stands still, whose lines record nothing new), it
// would find the same again, and what it found is taken.
bool TileGen::placement_repeats(PlaceRun& run)
{
    const Seen& s = run.s;
    const Placement& last_search = placements_[run.L];
    if (!(last_search.valid && last_search.px == run.px && last_search.py == run.py &&
          last_search.shift_x == s.shift_x && last_search.shift_y == s.shift_y && last_search.writes == s.writes &&
          last_search.records == s.records &&
          std::equal(place_grid_.begin(), place_grid_.end(), last_search.grid.begin())))
        return false;
    settle_seen(run, last_search.forget, last_search.nx, last_search.ny, last_search.hold);
    return true;
}

// The matches and compared samples of the shift (k, j) tiles at grid step
// `step` (every step-th pixel).
inline TileGen::Score TileGen::place_score(const PlaceRun& run, int k, int j, int step) const
{
    const Seen& s = run.s;
    const uint64_t* slots = s.keys.data();
    const uint16_t* grid = run.grid;
    const int32_t px = run.px, py = run.py;
    Score sc{k, j, 0, 0};
    const int g = step / 6;
    for (int gy = 0; gy < GRID_ROWS; gy += g) {
        const int32_t wy = 8 * j + 1 + 6 * gy + py;
        const uint16_t* row = grid + gy * GRID_COLS;
        for (int gx = 0; gx < GRID_COLS; gx += g) {
            const int32_t wx = 8 * k + 2 + 6 * gx + px;
            // The next sample row's slot fetched meanwhile: the rows lie
            // far apart in the memory, each slot read a miss otherwise.
            _mm_prefetch(reinterpret_cast<const char*>(slots + Seen::slot(wx, wy + 6 * g)), _MM_HINT_T0);
            const uint64_t key = slots[Seen::slot(wx, wy)];
            if ((key & Seen::PLACE_BITS) != s.place(wx, wy))
                continue;
            ++sc.o;
            sc.m += same_colour(row[gx], uint32_t(key & 0xFFFF));
        }
    }
    return sc;
}

// Whether the shift (k, j) at step 12 meets at least 40 remembered samples,
// 95 % of them the same: given up as soon as the mismatches so far exceed a
// twentieth of every sample that could still be met (a shift far from the
// picture's own meets its memory with other colours at once).
bool TileGen::coarse_fits(const PlaceRun& run, int k, int j) const
{
    const Seen& s = run.s;
    const uint64_t* slots = s.keys.data();
    const uint16_t* grid = run.grid;
    const int32_t px = run.px, py = run.py;
    constexpr int G = 2, ROWS = (GRID_ROWS + G - 1) / G, COLS = (GRID_COLS + G - 1) / G;
    long o = 0, missed = 0, left = long(ROWS) * COLS;
    for (int gy = 0; gy < GRID_ROWS; gy += G) {
        const int32_t wy = 8 * j + 1 + 6 * gy + py;
        const uint16_t* row = grid + gy * GRID_COLS;
        for (int gx = 0; gx < GRID_COLS; gx += G) {
            --left;
            const int32_t wx = 8 * k + 2 + 6 * gx + px;
            const uint64_t key = slots[Seen::slot(wx, wy)];
            if ((key & Seen::PLACE_BITS) != s.place(wx, wy))
                continue;
            ++o;
            missed += !same_colour(row[gx], uint32_t(key & 0xFFFF));
        }
        if (20 * missed > o + left || o + left < 40)
            return false;
    }
    return o >= 40 && 20 * missed <= o;
}

// The shifts k1..k2 across and j1..j2 down scored at `step`: those within
// 5 % of the window's best at the doubled step (or with too few samples
// there) and with at least 150 samples become candidates, and the best
// of them the best so far. A window whose best matters only when it
// reaches 90 % (`decisive` false: a wider search follows otherwise, and
// starts afresh) is given up as soon as none of its shifts can.
void TileGen::place_window(PlaceRun& run, int k1, int k2, int j1, int j2, int step, bool decisive)
{
    std::vector<Score>& list = run.list;
    Score& best = run.best;
    list.clear();
    ShiftBox& box = window_box_;
    box.k1 = k1;
    box.k2 = k2;
    box.j1 = j1;
    box.j2 = j2;
    box.g = step / 6;
    const int blocks = (k2 - k1 + 16) / 16 * (j2 - j1 + 1);
    const int kept = score_box(run.s, run.grid, run.px, run.py, box, !decisive);
    if (!decisive && kept == 0)
        return;
    if (!decisive && kept < blocks)
        score_box(run.s, run.grid, run.px, run.py, box, false, true);  // some shifts given up: their scores in full
    auto at = [&](int k, int j) { return size_t(j - j1) * size_t(box.lanes) + size_t(k - k1); };
    int ratios[33][33];  // per-mille ratios at the doubled step; -1 too few samples
    int top = -1;
    for (int j = j1; j <= j2; ++j)
        for (int k = k1; k <= k2; ++k) {
            const Score c{k, j, box.m2[at(k, j)], box.o2[at(k, j)]};
            const int q = c.o < 40 ? -1 : int(1000 * c.m / c.o);
            ratios[j - j1][k - k1] = q;
            top = std::max(top, q);
        }
    for (int j = j1; j <= j2; ++j)
        for (int k = k1; k <= k2; ++k) {
            const int q = ratios[j - j1][k - k1];
            if (!(q < 0 || q >= top - 50))
                continue;
            const Score c{k, j, box.m[at(k, j)], box.o[at(k, j)]};
            if (c.o < 150)
                continue;
            list.push_back(c);
            if (!run.have || c.m * best.o > best.m * c.o + best.o * c.o / 100 ||
                (c.m * best.o >= best.m * c.o && run.dist(c) < run.dist(best))) {
                best = c;
                run.have = true;
            }
        }
}

// Near the last shift: when it still matches every sample, it and the
// neighbours nearly as good; otherwise the small window around it.
void TileGen::place_near(PlaceRun& run)
{
    std::vector<Score>& list = run.list;
    list.clear();
    const int sx = run.s.shift_x, sy = run.s.shift_y;
    const Score last = place_score(run, sx, sy, 6);
    if (last.o >= 150 && last.m == last.o) {
        run.best = last;
        run.have = true;
        list.push_back(last);
        for (int j = sy - 2; j <= sy + 2 && list.size() == 1; ++j)
            for (int k = sx - 3; k <= sx + 3 && list.size() == 1; ++k) {
                if (k == sx && j == sy)
                    continue;
                if (!coarse_fits(run, k, j))
                    continue;
                const Score fine = place_score(run, k, j, 6);
                if (fine.o >= 150 && fine.m * last.o * 100 >= last.m * fine.o * 98)
                    list.push_back(fine);
            }
    } else {
        place_window(run, sx - 3, sx + 3, sy - 2, sy + 2, 6, false);
    }
}

// Without a best of 90 % near the last shift, the wide window.
void TileGen::place_wide(PlaceRun& run)
{
    if (!run.have || PlaceRun::below90(run.best)) {
        run.have = false;
        place_window(run, -12, 12, -8, 8, 12, true);
    }
}

// No best of 90 % from the windows: it is dropped, and the search over every
// shift can give a new one only when the windows left no candidate at all
// (otherwise its work could not change the outcome, and the layer is taken
// to have moved as its scroll says, its memory kept). Its best dozen are
// scored again at the finest step.
void TileGen::place_anywhere(PlaceRun& run)
{
    if ((!run.have || PlaceRun::below90(run.best)) && !run.no_global)
        run.have = false;
    if (run.have || run.no_global || !run.list.empty())
        return;
    std::vector<Score>& kept = place_global_;
    kept.clear();
    global_shifts(run.px, run.py, run.s, run.grid, kept);
    std::sort(kept.begin(), kept.end(),
              [](const Score& a, const Score& b) { return 1000 * a.m / a.o > 1000 * b.m / b.o; });
    for (size_t i = 0; i < kept.size() && i < 12; ++i) {
        const Score c = place_score(run, kept[i].k, kept[i].j, 6);
        if (c.o < 150)
            continue;
        run.list.push_back(c);
        if (!run.have || c.m * run.best.o > run.best.m * c.o) {
            run.best = c;
            run.have = true;
        }
    }
}

// The outcome: the best's shift, or none (the scroll alone) when there is
// no best or it is below 90 % (then the memory is forgotten); recording held
// when another candidate comes within 2 % of the best. Kept for the next
// frame's search, and the memory anchored by it.
void TileGen::settle_found(PlaceRun& run)
{
    const bool have = run.have;
    const Score& best = run.best;
    const bool forget = have && PlaceRun::below90(best);
    int nx = 0, ny = 0;
    if (have && !forget) {
        nx = best.k;
        ny = best.j;
    }
    // Another shift nearly as good: too ambiguous to record this frame.
    bool hold = false;
    if (have)
        for (const Score& c : run.list)
            if ((c.k != nx || c.j != ny) && best.o > 0 && c.m * best.o * 100 >= c.o * best.m * 98)
                hold = true;
    const Seen& s = run.s;
    Placement& last_search = placements_[run.L];
    last_search.valid = true;
    last_search.px = run.px;
    last_search.py = run.py;
    last_search.shift_x = s.shift_x;
    last_search.shift_y = s.shift_y;
    last_search.writes = s.writes;
    last_search.records = s.records;
    std::copy(place_grid_.begin(), place_grid_.end(), last_search.grid.begin());
    last_search.forget = forget;
    last_search.nx = nx;
    last_search.ny = ny;
    last_search.hold = hold;
    settle_seen(run, forget, nx, ny, hold);
}

}  // namespace video

// The tile generator's line renderer.
#include "video/tiles/tile_gen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "board/halden.h"
#include "video/tiles/tile_decode.h"
#include "video/tiles/tile_put.h"

namespace video {

namespace tiles {

void Colours::set(uint32_t reg)
{
    const int o[3] = {offset_of(reg, 0), offset_of(reg, 1), offset_of(reg, 2)};
    if (built && o[0] == offsets[0] && o[1] == offsets[1] && o[2] == offsets[2])
        return;
    for (int k = 0; k < 32; ++k) {
        // k x 255 / 31 rounded down: 0, 8, 16, 24, 32, 41, ... 246, 255.
        const int base = k * 255 / 31;
        auto chan = [&](int off) { return uint32_t(std::clamp(base + off, 0, 255)); };
        blue[k] = 0xFF000000u | chan(o[0]);
        green[k] = chan(o[1]) << 8;
        red[k] = chan(o[2]) << 16;
    }
    std::memcpy(offsets, o, sizeof offsets);
    built = true;
}

}  // namespace tiles

namespace {

bool select_log_on()
{
    static const bool on = std::getenv("KX3_WIDE_SELECT_LOG") != nullptr;
    return on;
}

}  // namespace

TileGen::TileGen()
    : back(size_t(WIDTH) * HEIGHT), front(size_t(WIDTH) * HEIGHT), wide(size_t(WIDE) * HEIGHT),
      plate(size_t(WIDTH) * HEIGHT), plate_wide(size_t(WIDE) * HEIGHT), tile_class(131072),
      plate_class(size_t(LAYERS) * 64 * 64)
{
    put_wide_ = put_words_best();
    std::fill(std::begin(score_value_), std::end(score_value_), -1);
}

void TileGen::clear()
{
    rows_due_ = 0;
    std::fill(std::begin(scroll.back_chunks), std::end(scroll.back_chunks), 0);
    for (LineRegs& r : line_regs)
        r.filled = 0;
}

void TileGen::empty_rows(int end)
{
    if (end <= rows_due_)
        return;
    const size_t a = size_t(rows_due_), b = size_t(end);
    if (direct_) {
        empty_direct_rows(rows_due_, end);
    } else {
        std::fill(back.begin() + a * WIDTH, back.begin() + b * WIDTH, 0);
        std::fill(front.begin() + a * WIDTH, front.begin() + b * WIDTH, 0);
        std::fill(wide.begin() + a * WIDE, wide.begin() + b * WIDE, 0);
    }
    rows_due_ = end;
}

const uint32_t* TileGen::regs_of(const hdn::Halden& board) const { return regs ? regs : board.tile_regs; }

void TileGen::compose(const unsigned* p3d, unsigned* out) const
{
    for (size_t i = 0; i < size_t(WIDTH) * HEIGHT; ++i) {
        uint32_t v = back[i] >= 0x1000000 ? back[i] : 0xFF000000u;
        if (p3d && p3d[i] >= 0x1000000)
            v = p3d[i] | 0xFF000000u;
        out[i] = front[i] >= 0x1000000 ? front[i] : v;
    }
}

namespace {

// The palette words of row `fine` of the tile `entry` names.
inline void decode_row(const uint8_t* ram, uint32_t entry, bool four, uint32_t fine, uint16_t* out)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), tiles::decode_lanes(ram, entry, four, fine));
}

}  // namespace

void TileGen::draw_tile_row(uint32_t* dst, int x, uint32_t entry, bool four, uint32_t fine, int first, int n,
                            bool mirror, const tiles::Colours& colours) const
{
    if (n <= 0)
        return;
    uint16_t row[8], run[8];
    decode_row(ram_, entry, four, fine, row);
    const uint16_t* w = row + first;
    if (mirror) {
        for (int i = 0; i < n; ++i)
            run[i] = row[7 - (first + i)];
        w = run;
    }
    put_words(dst + x, w, n, colours);
}

void TileGen::put_run(uint32_t* dst, const uint16_t* words, int n, const tiles::Colours& colours) const
{
    if (n > 0)
        put_wide_(dst, words, n, colours);
}

void TileGen::start_plane(int layer, uint32_t v, bool four)
{
    PlaneRow& p = plane_[layer];
    p.have = 0;
    p.v = v;
    p.four = four;
    p.checked = false;
    DecodedRow& d = decoded_[size_t(layer) * 512 + (v & 511)];
    if (d.four != four) {
        d.held = 0;
        d.four = four;
    }
    p.decoded = &d;
    p.word = d.word;
    p.entry = d.entry;
}

// The board notes writes to the tables apart by the same pages.
static_assert(hdn::Halden::TILE_TABLE_PAGES == tiles::LINE_SCROLL >> 12 && hdn::Halden::TILE_TABLE_END == tiles::PALETTE >> 12);

void TileGen::forget_decoded()
{
    for (DecodedRow& d : decoded_)
        d.held = 0;
    for (RowsFound& f : rows_found_)
        f.valid = false;
    for (ExtSlot& slot : ext_slots_)
        slot.keep = false;
}

void TileGen::check_decoded(DecodedRow& d, const uint32_t (&map)[32]) const
{
    if (!d.held)
        return;
    if (std::memcmp(d.map, map, sizeof d.map) != 0) {
        d.held = 0;
        return;
    }
    // With no write outside the tables since the oldest column was decoded,
    // only the columns whose pattern lies among them are looked at.
    const bool all = data_line_ >= d.made;
    uint64_t look = all ? d.held : d.in_tables & d.held;
    while (look) {
        const uint32_t col = uint32_t(__builtin_ctzll(look));
        look &= look - 1;
        const uint32_t entry = d.entry[col];
        if (!page_unwritten(tiles::pattern_page(entry, d.four), d.made) ||
            !page_unwritten(tiles::palette_page(entry, d.four), d.made))
            d.held &= ~(1ull << col);
    }
    // Every column left was looked at: each gives what it would if decoded
    // now, so all count as decoded now.
    if (all)
        d.made = line_now_;
}

namespace {

// Row `fine` of each of the `n` tiles `entries` names, as palette words at
// out + 8 x cols[i]. The pattern rows read in a loop of their own, then the
// palette looked up: pattern rows lie anywhere in a megabyte and mostly miss
// the caches, and with little else between them, many misses are under way
// at once instead of each stalling its tile's palette reads. Each loop built
// for one pixel depth.
template <typename Entry, typename Col>
inline void expand_rows(const uint8_t* ram, const Entry* entries, const Col* cols, int n, bool four, uint32_t fine,
                        uint16_t* out)
{
    uint32_t w0[64], w1[64];
    auto decode = [&](auto four_bits) {
        constexpr bool FOUR = decltype(four_bits)::value;
        for (int i = 0; i < n; ++i)
            tiles::pattern_row(ram, entries[i], FOUR, fine, w0[i], w1[i]);
        for (int i = 0; i < n; ++i)
            tiles::row_words<FOUR>(ram, entries[i], w0[i], w1[i], out + 8 * cols[i]);
    };
    if (four)
        decode(std::true_type{});
    else
        decode(std::false_type{});
}

}  // namespace

const uint16_t* TileGen::plane_words(int layer, int first, int count)
{
    PlaneRow& p = plane_[layer];
    const uint8_t* const ram = ram_;
    const bool four = p.four;
    const uint32_t fine = p.v & 7, map_row = p.v >> 3;
    if (!p.checked) {
        // The map row as it stands; the plans hold while it is unchanged.
        const uint32_t base = tiles::MAPS + uint32_t(layer) * 0x2000 + (map_row & 63) * 128;
        uint32_t changed = p.map_row != int32_t(map_row);
        for (uint32_t i = 0; i < 32; ++i) {
            const uint32_t w = tiles::word(ram, base + 4 * i);
            changed |= w ^ p.map[i];
            p.map[i] = w;
        }
        if (changed) {
            p.map_row = int32_t(map_row);
            p.plan_n = 0;
        }
        check_decoded(*p.decoded, p.map);
        p.checked = true;
    }
    DecodedRow& d = *p.decoded;
    // Of the columns to decode, those the decoded row keeps are not decoded
    // again; the others are, and kept.
    auto decode_left = [&](const auto* want_cols, const auto* want_entries, int want_n) {
        uint32_t cols[64], entries[64];
        int n = 0;
        if (!d.held) {
            d.made = line_now_;
            std::memcpy(d.map, p.map, sizeof d.map);
        }
        for (int i = 0; i < want_n; ++i) {
            const uint32_t col = want_cols[i], entry = want_entries[i];
            if (d.held >> col & 1)
                continue;
            cols[n] = col;
            entries[n++] = entry;
            d.held |= 1ull << col;
            d.entry[col] = uint16_t(entry);
            d.in_tables = (d.in_tables & ~(1ull << col)) | uint64_t(tiles::pattern_among_tables(entry, four)) << col;
        }
        expand_rows(ram, entries, cols, n, four, fine, p.word);
    };
    // A copied column holds its source's words.
    auto copy = [&](uint32_t to, uint32_t from) {
        if (d.held >> to & 1)
            return;
        std::memcpy(p.word + 8 * to, p.word + 8 * from, 8 * sizeof(uint16_t));
        d.held |= 1ull << to;
        d.entry[to] = d.entry[from];
        d.in_tables = (d.in_tables & ~(1ull << to)) | (d.in_tables >> from & 1) << to;
    };
    for (int i = 0; i < p.plan_n; ++i) {
        const PlaneRow::Plan& q = p.plans[i];
        if (q.first != first || q.count != count || q.have_in != p.have)
            continue;
        p.have = q.have_out;
        // Usually the decoded row keeps every one of them.
        if (!(q.have_out & ~q.have_in & ~d.held))
            return p.word;
        decode_left(q.cols, q.entries, q.n);
        for (int c = 0; c < q.copies; ++c)
            copy(q.copy_to[c], q.copy_from[c]);
        return p.word;
    }
    // A column that names the same tile as the column before it takes that
    // column's words, read from the same memory: backgrounds draw long runs
    // of one tile (in the demo game two columns in three repeat the one
    // before, nearly every repeat on a line).
    uint32_t want_cols[64], want_entries[64], copy_to[64], copy_from[64];
    int want_n = 0, copies = 0;
    const uint64_t have_in = p.have;
    uint64_t have = have_in;
    uint32_t before = uint32_t(first - 1) & 63;
    bool before_known = have >> before & 1;
    uint32_t before_entry = p.entry[before];
    // The column whose words a run of repeats copies: its first, so that
    // no copy waits for the one before it.
    uint32_t source = before;
    for (int k = 0; k < count; ++k) {
        const uint32_t col = uint32_t(first + k) & 63;
        if (have >> col & 1) {
            before_known = true;
            before_entry = p.entry[col];
            source = col;
            continue;
        }
        const uint32_t entry = (col & 1) ? p.map[col >> 1] & 0xFFFF : p.map[col >> 1] >> 16;
        // Without a branch: where runs end follows no pattern a predictor
        // could learn.
        const bool repeat = before_known & (entry == before_entry);
        copy_to[copies] = col;
        copy_from[copies] = source;
        source = repeat ? source : col;
        want_cols[want_n] = col;
        want_entries[want_n] = entry;
        copies += repeat;
        want_n += !repeat;
        have |= 1ull << col;
        before_known = true;
        before_entry = entry;
    }
    p.have = have;
    decode_left(want_cols, want_entries, want_n);
    for (int i = 0; i < copies; ++i)
        copy(copy_to[i], copy_from[i]);
    if (p.plan_n < PlaneRow::PLANS) {
        // The later lines of the tile row repeat this request.
        PlaneRow::Plan& q = p.plans[p.plan_n++];
        q.have_in = have_in;
        q.have_out = have;
        q.first = first;
        q.count = count;
        q.n = want_n;
        q.copies = copies;
        for (int i = 0; i < want_n; ++i) {
            q.cols[i] = uint8_t(want_cols[i]);
            q.entries[i] = uint16_t(want_entries[i]);
        }
        for (int i = 0; i < copies; ++i) {
            q.copy_to[i] = uint8_t(copy_to[i]);
            q.copy_from[i] = uint8_t(copy_from[i]);
        }
    }
    return p.word;
}

void TileGen::draw_pair(const hdn::Halden& board, unsigned y, int pair)
{
    const uint32_t* r = regs;
    const uint8_t* ram = ram_;
    const int l0 = 2 * pair;
    if (!(r[tiles::REG_SCROLL + l0] & 0x80000000u) && !(r[tiles::REG_SCROLL + l0 + 1] & 0x80000000u))
        return;
    LayerLine layers[2];
    for (int i = 0; i < 2; ++i) {
        const int L = l0 + i;
        const uint32_t s = r[tiles::REG_SCROLL + L];
        LayerLine& d = layers[i];
        d.on = s & 0x80000000u;
        d.xs = (s & 0x8000) ? tiles::line_scroll(ram, L, y) : (s & 0x3FF);
        d.ys = (s >> 16) & 0x1FF;
        scroll.x[L][y] = uint16_t(d.xs);
        scroll.y[L][y] = uint16_t(d.ys);
        d.front = r[tiles::REG_CONTROL] & (1u << (8 + L));
        d.four = r[tiles::REG_CONTROL] & (1u << (12 + L));
        d.dst = d.front ? front_row(y) : back_row(y);
        start_plane(L, (y + d.ys) & 511, d.four);
    }
    const uint32_t split = pair == 0 ? tiles::split_word(ram, y) >> 16 : tiles::split_word(ram, y) & 0xFFFF;
    tiles::Colours& colours = colours_[pair];
    colours.set(r[tiles::REG_OFFSET01 + pair]);

    // The layer drawn in chunk k: the split word's bit 15 - k set picks the first.
    auto layer_in = [split](int k) { return (split >> (15 - k)) & 1 ? 0 : 1; };
    for (int k = 0; k < 16;) {
        const int i = layer_in(k);
        // Neighbouring chunks of the same layer drawn as one run.
        int k_end = k + 1;
        while (k_end < 16 && layer_in(k_end) == i)
            ++k_end;
        const int x0 = 32 * k, end = std::min(32 * k_end, WIDTH);
        const int chunks = k_end - k;
        k = k_end;
        const LayerLine& d = layers[i];
        if (!d.on)
            continue;
        const int L = l0 + i;
        if (!d.front)
            scroll.back_chunks[L] += chunks;
        const int u0 = int((uint32_t(x0) + d.xs) & 511), n = end - x0;
        const uint16_t* w = plane_words(L, u0 >> 3, ((u0 + n - 1) >> 3) - (u0 >> 3) + 1);
        // The plane wraps at 512 pixels: at most two runs.
        const int first = std::min(n, 512 - u0);
        put_wide_(d.dst + x0, w + u0, first, colours);
        if (first < n)
            put_wide_(d.dst + x0 + first, w, n - first, colours);
    }
    continue_edges(board, y, pair, layers, split);
}

void TileGen::frame_start(const hdn::Halden& board)
{
    // The learning keeps maps that grow with what the game shows; a failed
    // allocation there costs this frame's learning, never the worker.
    try {
        backdrop_frame_start(board);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tile layers: out of memory for the backdrop learning\n");
    }
    int count = 0;
    for (uint32_t i = 0; i < HEIGHT; ++i)
        count += (tiles::split_word(ram_, i) & 0x8001) != 0;
    split_frame = count >= 193;
    try {
        learn(board);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tile layers: out of memory for the tile rows\n");
    }
    if (plates_on)
        plate_frame(board);
}

void TileGen::line(const hdn::Halden& board, unsigned y, const unsigned* snapshot) noexcept
{
    if (y >= HEIGHT || board.tile_ram.size() < tiles::TILE_RAM_SIZE)
        return;
    regs = snapshot;
    ram_ = board.tile_ram.data();
    // The decoded rows belong to one board's memory, whose line count only grows.
    const uint64_t line_now = __atomic_load_n(&board.tile_line, __ATOMIC_ACQUIRE);
    if (&board != decoded_board_ || ram_ != decoded_ram_ || line_now < line_now_) {
        forget_decoded();
        decoded_board_ = &board;
        decoded_ram_ = ram_;
    }
    line_now_ = line_now;
    data_line_ = __atomic_load_n(&board.tile_data_line, __ATOMIC_ACQUIRE);
    page_lines_ = board.tile_page_lines;
    if (int(y) >= rows_due_) {
        // Rows no line reached are emptied whole; this line's wide row only
        // at its sides, as its middle is the back row (copied there at the
        // end, or with direct drawing the back row itself).
        empty_rows(int(y));
        std::fill_n(back_row(y), WIDTH, 0);
        std::fill_n(front_row(y), WIDTH, 0);
        uint32_t* w = wide_row(y);
        std::fill_n(w, WIDE_LEFT, 0);
        std::fill_n(w + WIDE_LEFT + WIDTH, WIDE - WIDE_LEFT - WIDTH, 0);
        rows_due_ = int(y) + 1;
    } else if (direct_) {
        // A line drawn again in the same frame (no line 0 came between):
        // its own rows are gone, so it starts from empty ones (the wide row
        // holds the back row).
        std::fill_n(front_row(y), WIDTH, 0);
        std::fill_n(wide_row(y), WIDE, 0);
    }
    if (y == 0)
        frame_start(board);
    if (plates_on) {
        if (select_log_on()) {
            const auto t0 = std::chrono::steady_clock::now();
            plate_line(board, y);
            plate_log_sum += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            if (++plate_log_count == 46080) {
                std::fprintf(stderr, "(wide select) the background's lines %.3f ms a frame\n",
                             plate_log_sum / 1000 / 120);
                plate_log_sum = 0;
                plate_log_count = 0;
            }
        } else {
            plate_line(board, y);
        }
    }
    LineRegs& lr = line_regs[y];
    lr.control = regs[tiles::REG_CONTROL];
    lr.colour_offset = regs[tiles::REG_OFFSET23];
    for (int L = 0; L < LAYERS; ++L)
        lr.scroll[L] = regs[tiles::REG_SCROLL + L];
    lr.filled = 1;

    if (direct_)
        fetch_direct_rows(y);
    draw_pair(board, y, 1);
    draw_pair(board, y, 0);

    const uint32_t* b = back_row(y);
    uint32_t* w = wide_row(y);
    if (!direct_)
        std::memcpy(w + WIDE_LEFT, b, WIDTH * sizeof(uint32_t));
    if (std::all_of(b, b + WIDTH, [](uint32_t p) { return p == 0; })) {
        std::fill(w, w + WIDE_LEFT, 0);
        std::fill(w + WIDE_LEFT + WIDTH, w + WIDE, 0);
    }
    if (direct_)
        export_line(y);
    regs = nullptr;
}

}  // namespace video

// The stage backdrop on layer 3: the game keeps each stage's whole backdrop
// as a map in its ROM (the stage descriptor) and copies the part in view
// into layer 3's 64 x 64 name table as the camera moves. Finding which map is
// on show, where the name table sits in it and where each tile bank's
// graphics lie lets the backdrop be drawn past the screen's edges.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "board/halden.h"
#include "video/tiles/tile_gen.h"

namespace video {

namespace {

constexpr int PRE_ROWS = 4, PRE_COLS = 19;  // the pre-check: four varied rows, every third column
constexpr int PRE_TOLERATED = 22, PRE_SAMPLES = PRE_ROWS * PRE_COLS;

bool no_tile_skip()
{
    static const bool on = std::getenv("KX3_NO_TILE_SKIP") != nullptr;
    return on;
}

int mod(int a, int m) { return ((a % m) + m) % m; }

int circular(int a, int b, int width)
{
    const int d = mod(a - b, width);
    return std::min(d, width - d);
}

}  // namespace

// What a search sees of layer 3 and the map.
struct TileGen::BackdropView {
    const hdn::Halden& board;
    const TileGen& gen;
    const uint8_t* ram;
    int xs = 0, ys = 0, ys8 = 0;
    int kept_rows[PRE_ROWS] = {-1, -1, -1, -1};

    int tile(int row, int col) const { return int(tiles::map_entry(ram, 3, uint32_t(row) & 63, uint32_t(col) & 63) & 0x3FFF); }
    // The map word shown at name-table row `row` and visible column xs + k
    // under the offsets (x, y).
    uint32_t word(int x, int y, int row, int k) const { return gen.backdrop_word(board, x + xs + k, y + row); }
    bool matches(uint32_t e, int t) const
    {
        const Backdrop& b = gen.backdrop;
        const uint32_t bank = (e >> 7) & 0x7F, low = e & 0x7F;
        if (int((low + b.table[bank]) & 0x3FFF) == t)
            return true;
        return b.screen[bank] >= 0 && int((low + uint32_t(b.screen[bank])) & 0x3FFF) == t;
    }
    int pre_misses(int x, int y, int limit) const
    {
        int misses = 0;
        for (int r : kept_rows)
            for (int m = 0; m < PRE_COLS; ++m)
                if (!matches(word(x, y, r, 3 * m), tile(r, xs + 3 * m)) && ++misses >= limit)
                    return misses;
        return misses;
    }
    int full_misses(int x, int y, int limit) const
    {
        int misses = 0;
        for (int k = 0; k < 48; ++k) {
            const int r = (ys8 + k) & 63;
            for (int m = 0; m < 13; ++m)
                if (!matches(word(x, y, r, 5 * m), tile(r, xs + 5 * m)) && ++misses >= limit)
                    return misses;
        }
        return misses;
    }
    // Whether the offsets fit with bases of their own (no bank table needed).
    bool bank_free(int x, int y) const
    {
        int base[128];
        std::fill(std::begin(base), std::end(base), -1);
        int misses = 0, samples = 0;
        for (int r : kept_rows)
            for (int m = 0; m < PRE_COLS; ++m) {
                const uint32_t e = word(x, y, r, 3 * m);
                const int implied = (tile(r, xs + 3 * m) - int(e & 0x7F)) & 0x3FFF;
                const int bank = int((e >> 7) & 0x7F);
                ++samples;
                if (base[bank] < 0)
                    base[bank] = implied;
                else if (base[bank] != implied)
                    ++misses;
            }
        return 10 * misses <= samples;
    }
};

uint32_t TileGen::backdrop_word(const hdn::Halden& board, int x, int y) const
{
    const Backdrop& b = backdrop;
    if (b.width <= 0)
        return 0;
    size_t index;
    if (y < 0)
        index = 0;
    else if (y >= b.height)
        index = size_t(b.height - 1) * size_t(b.width);
    else
        index = size_t(y) * size_t(b.width) + size_t(mod(x, b.width));
    if (index < b.map.size())
        return b.map[index];
    return board.peek16(uint32_t(b.desc + 8 + 2 * index));
}

int TileGen::backdrop_entry(const hdn::Halden& board, int x, int y, bool use_table) const
{
    const Backdrop& b = backdrop;
    const uint32_t e = backdrop_word(board, x, y);
    const uint32_t bank = (e >> 7) & 0x7F;
    const int base = use_table || b.screen[bank] < 0 ? int(b.table[bank]) : b.screen[bank];
    const uint32_t n = (e & 0x7F) + uint32_t(base);
    return int((n & 0x3FFF) | (n << 7 & 0x4000));
}

uint64_t TileGen::banks_sum(const Backdrop& b)
{
    uint64_t h = tiles::FP_BASIS;
    for (int i = 0; i < 128; ++i)
        h = (h ^ (uint64_t(uint32_t(b.screen[i])) << 16 | b.table[i])) * 0x100000001B3ull;
    return h;
}

void TileGen::learn_bases(const BackdropView& v)
{
    Backdrop& b = backdrop;
    int votes[128] = {};
    std::fill(std::begin(b.screen), std::end(b.screen), -1);
    for (int k = 0; k < 48; ++k) {
        const int r = (v.ys8 + k) & 63;
        for (int c = 0; c < 62; ++c) {
            const uint32_t e = v.word(b.x0, b.y0, r, c);
            const int bank = int((e >> 7) & 0x7F);
            const int implied = (v.tile(r, v.xs + c) - int(e & 0x7F)) & 0x3FFF;
            if (implied == b.screen[bank])
                ++votes[bank];
            else if (votes[bank] > 0)
                --votes[bank];
            else {
                b.screen[bank] = implied;
                votes[bank] = 1;
            }
        }
    }
    for (int i = 0; i < 128; ++i)
        if (votes[i] > 3 && b.screen[i] >= 0)
            b.kept[i] = b.screen[i];
}

void TileGen::view_rows(uint32_t s27, BackdropView& v, int (&counts)[4]) const
{
    const uint32_t xscroll = (s27 & 0x8000) ? tiles::line_scroll(v.ram, 3, 0) : (s27 & 0xFFFF);
    v.xs = int((xscroll >> 3) & 63);
    v.ys = int((s27 >> 16) & 0x1FF);
    v.ys8 = v.ys >> 3;

    // The four most varied rows.
    for (int k = 1; k <= 45; ++k) {
        const int row = (v.ys8 + k) & 63;
        int seen[PRE_COLS], n = 0;
        for (int m = 0; m < PRE_COLS; ++m) {
            const int t = v.tile(row, v.xs + 3 * m);
            if (std::find(seen, seen + n, t) == seen + n)
                seen[n++] = t;
        }
        for (int slot = 0; slot < PRE_ROWS; ++slot)
            if (counts[slot] < n) {
                for (int j = PRE_ROWS - 1; j > slot; --j) {
                    counts[j] = counts[j - 1];
                    v.kept_rows[j] = v.kept_rows[j - 1];
                }
                counts[slot] = n;
                v.kept_rows[slot] = row;
                break;
            }
    }
}

bool TileGen::precheck_all(const hdn::Halden& board, std::vector<uint8_t>& matches, int (&rows)[4])
{
    if (!backdrop.loaded || board.tile_ram.size() < tiles::TILE_RAM_SIZE)
        return false;
    BackdropView v{board, *this, board.tile_ram.data()};
    int counts[PRE_ROWS] = {};
    view_rows(regs_of(board)[tiles::REG_SCROLL + 3], v, counts);
    if (v.kept_rows[3] < 0 || !vote_offsets(v))
        return false;
    std::copy(std::begin(v.kept_rows), std::end(v.kept_rows), rows);
    matches = offset_votes_;
    return true;
}

bool TileGen::vote_offsets(const BackdropView& v)
{
    // The pre-check's samples, turned around: each sample's tile is looked
    // up among the map's cells that show it (through the bank table or the
    // bank's override), and each such cell votes for the one offset that
    // puts the sample on it. An offset's votes are then its pre-check
    // matches. Rows above and below the map show one word throughout, so
    // their votes depend on the row alone.
    const Backdrop& b = backdrop;
    const int width = b.width, height = b.height;
    if (width <= 0 || height <= 0 || b.map.size() != size_t(width) * size_t(height) || height > 256 || width > 2048)
        return false;
    auto values = [&](uint32_t e, int (&out)[2]) {
        const uint32_t bank = (e >> 7) & 0x7F, low = e & 0x7F;
        out[0] = int((low + b.table[bank]) & 0x3FFF);
        out[1] = b.screen[bank] >= 0 ? int((low + uint32_t(b.screen[bank])) & 0x3FFF) : -1;
        if (out[1] == out[0])
            out[1] = -1;
    };
    // The cells by tile, built again only when the map or the banks changed.
    const bool same = index_desc_ == b.desc && index_width_ == width && index_height_ == height &&
                      std::memcmp(index_table_, b.table, sizeof index_table_) == 0 &&
                      std::memcmp(index_screen_, b.screen, sizeof index_screen_) == 0;
    if (!same) {
        index_desc_ = 0;
        index_start_.assign(16385, 0);
        int vals[2];
        for (uint16_t e : b.map) {
            values(e, vals);
            for (int t : vals)
                if (t >= 0)
                    ++index_start_[size_t(t) + 1];
        }
        for (size_t t = 1; t < index_start_.size(); ++t)
            index_start_[t] += index_start_[t - 1];
        index_cells_.resize(index_start_.back());
        std::vector<uint32_t> fill(index_start_.begin(), index_start_.end() - 1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                values(b.map[size_t(y) * size_t(width) + size_t(x)], vals);
                for (int t : vals)
                    if (t >= 0)
                        index_cells_[fill[size_t(t)]++] = uint32_t(y) << 16 | uint32_t(x);
            }
        index_desc_ = b.desc;
        index_width_ = width;
        index_height_ = height;
        std::memcpy(index_table_, b.table, sizeof index_table_);
        std::memcpy(index_screen_, b.screen, sizeof index_screen_);
    }
    // Offsets y = -64 .. height, x = 0 .. width - 1.
    offset_votes_.assign(size_t(height + 65) * size_t(width), 0);
    int above[2], below[2];
    values(b.map[0], above);
    values(b.map[size_t(height - 1) * size_t(width)], below);
    int row_votes[256 + 65] = {};
    for (int r : v.kept_rows)
        for (int m = 0; m < PRE_COLS; ++m) {
            const int t = v.tile(r, v.xs + 3 * m), col = v.xs + 3 * m;
            const uint32_t* cell = index_cells_.data() + index_start_[size_t(t)];
            const uint32_t* end = index_cells_.data() + index_start_[size_t(t) + 1];
            for (; cell < end; ++cell) {
                const int y = int(*cell >> 16) - r, x = mod(int(*cell & 0xFFFF) - col, width);
                ++offset_votes_[size_t(y + 64) * size_t(width) + size_t(x)];
            }
            const bool top = above[0] == t || above[1] == t, bottom = below[0] == t || below[1] == t;
            for (int y = -64; y <= height; ++y)
                row_votes[y + 64] += (y + r < 0 && top) || (y + r >= height && bottom);
        }
    for (int y = 0; y < height + 65; ++y) {
        uint8_t* votes = offset_votes_.data() + size_t(y) * size_t(width);
        if (row_votes[y])
            for (int x = 0; x < width; ++x)
                votes[x] = uint8_t(votes[x] + row_votes[y]);
    }
    return true;
}

// One search for the backdrop, as find_backdrop's steps share it: the
// board and its profile, whether the exhaustive stages are allowed and
// whether the backdrop was on before, the stage map's descriptor and size,
// layer 3's scroll register and what it shows (its view, with the counts
// of its four most varied rows), and the best offset so far (its misses,
// its place, whether there is one, and whether candidates must pass the
// pre-check first).
struct TileGen::BackdropSearch {
    BackdropSearch(const hdn::Halden& board, const TileGen& gen, bool full, bool was_found)
        : board(board), p(board.profile), full(full), was_found(was_found), v{board, gen, board.tile_ram.data()}
    {
    }
    const hdn::Halden& board;
    const hdn::Profile* const p;
    const bool full, was_found;
    uint32_t s27 = 0, desc = 0;
    int width = 0, height = 0;
    BackdropView v;
    int counts[PRE_ROWS] = {};
    int best = 0, best_x = 0, best_y = 0;
    bool candidate = false, precheck = false;
    // A hint's row that can be the map's (the camera a little past its edges).
    bool plausible(int y) const { return y >= -112 && y <= height + 48; }
};

void TileGen::find_backdrop(const hdn::Halden& board, bool full)
{
    BackdropSearch run(board, *this, full, backdrop.found);
    backdrop.found = backdrop.loaded = false;
    if (!load_stage(run))
        return;
    view_rows(run.s27, run.v, run.counts);
    const bool uniform = run.v.kept_rows[3] < 0 || run.counts[0] + run.counts[1] + run.counts[2] + run.counts[3] < 24;
    read_hints(run);
    if (uniform)
        search_uniform(run);
    else
        search_detail(run);
}

// The stage on show and its map, when layer 3 is on and the game's stage
// descriptor passes its checks (else false, and the search ends): a new
// stage forgets the offsets and the banks' bases; the map is copied when
// new, and the bank table read.
bool TileGen::load_stage(BackdropSearch& run)
{
    Backdrop& b = backdrop;
    const hdn::Halden& board = run.board;
    const hdn::Profile* p = run.p;
    run.s27 = regs_of(board)[tiles::REG_SCROLL + 3];
    if (!(run.s27 & 0x80000000u) || !p || !p->stage_descs || board.tile_ram.size() < tiles::TILE_RAM_SIZE)
        return false;
    const uint32_t stage = board.peek16(board.cpu.gpr[13] - p->stage_var_offset);
    if (stage > 255)
        return false;
    const uint32_t desc = board.peek32(p->stage_descs + 4 * stage);
    if (desc < 0xFF000000u)
        return false;
    const int width = int(board.peek16(desc + 4)), height = int(board.peek16(desc + 6));
    if (width < 64 || width > 2048 || height < 1 || height > 256)
        return false;
    if (desc != b.desc) {
        b.x0 = b.y0 = 0;
        std::fill(std::begin(b.screen), std::end(b.screen), -1);
        std::fill(std::begin(b.kept), std::end(b.kept), -1);
    }
    if (desc != b.desc || b.map.size() != size_t(width) * size_t(height)) {
        b.map.resize(size_t(width) * size_t(height));
        for (size_t i = 0; i < b.map.size(); ++i)
            b.map[i] = board.peek16(uint32_t(desc + 8 + 2 * i));
    }
    b.desc = desc;
    b.width = width;
    b.height = height;
    b.stage = int32_t(stage);
    b.loaded = true;
    for (uint32_t i = 0; i < 128; ++i)
        b.table[i] = board.peek16(p->bank_table + 2 * i);
    run.desc = desc;
    run.width = width;
    run.height = height;
    return true;
}

// The camera's own position, in tiles: this frame's, and the previous
// frame's when the last one read was of the frame just before.
void TileGen::read_hints(const BackdropSearch& run)
{
    Backdrop& b = backdrop;
    const hdn::Halden& board = run.board;
    if (!run.p->backdrop_watch)
        return;
    const int hx = int32_t(board.peek32(run.p->backdrop_watch + 4)) >> 3;
    const int hy = int32_t(board.peek32(run.p->backdrop_watch + 8)) >> 3;
    if (board.frame_count != b.hint_frame) {
        b.prev_hint_x = b.hint_x;
        b.prev_hint_y = b.hint_frame != ~0ull && board.frame_count == b.hint_frame + 1 ? b.hint_y : INT_MIN;
        b.hint_x = hx;
        b.hint_y = hy;
        b.hint_frame = board.frame_count;
    }
}

// The offset (x, y) against the best so far: dropped when the pre-check is
// on and it fails it, else taken when its full count misses fewer.
void TileGen::try_offset(BackdropSearch& run, int x, int y)
{
    if (run.best == 0)
        return;
    if (run.precheck && run.v.pre_misses(x, y, PRE_TOLERATED + 1) > PRE_TOLERATED)
        return;
    const int misses = run.v.full_misses(x, y, run.best);
    if (misses < run.best) {
        run.best = misses;
        run.best_x = mod(x, run.width);
        run.best_y = y;
        run.candidate = true;
    }
}

// The camera's place now and a frame ago, and the last offset found.
void TileGen::try_hints(BackdropSearch& run)
{
    const Backdrop& b = backdrop;
    if (run.plausible(b.hint_y))
        try_offset(run, b.hint_x, b.hint_y);
    if (run.plausible(b.prev_hint_y))
        try_offset(run, b.prev_hint_x, b.prev_hint_y);
    if (run.was_found || run.precheck)
        try_offset(run, b.x0, b.y0);
}

// The offsets around the camera's place when it is far from the last
// offset, then around the last offset, until one misses nothing.
void TileGen::search_near(BackdropSearch& run)
{
    const Backdrop& b = backdrop;
    if (run.best == 0)
        return;
    const bool far =
        run.plausible(b.hint_y) && (std::abs(b.hint_y - b.y0) > 2 || circular(b.hint_x, b.x0, run.width) >= 5);
    int centres[2][2], n = 0;
    if (far) {
        centres[n][0] = b.hint_x;
        centres[n++][1] = b.hint_y;
    }
    centres[n][0] = b.x0;
    centres[n++][1] = b.y0;
    // The box |dx| <= 4, |dy| <= 2 ring by ring, rows from the top,
    // the positive step before the negative one.
    for (int c = 0; c < n; ++c)
        for (int ring = 0; ring <= 5; ++ring)
            for (int dy = -2; dy <= 2; ++dy) {
                const int a = ring + 1 - std::abs(dy);
                if (a < 0 || a > 4)
                    continue;
                for (int dx : {a, -a}) {
                    try_offset(run, centres[c][0] + dx, centres[c][1] + dy);
                    if (run.best == 0)
                        return;
                    if (a == 0)
                        break;
                }
            }
}

// The backdrop found at (x, y), and the banks' bases the screen shows there.
void TileGen::take_offset(BackdropSearch& run, int x, int y)
{
    Backdrop& b = backdrop;
    b.x0 = mod(x, run.width);
    b.y0 = y;
    b.found = true;
    learn_bases(run.v);
}

// A screen of few distinct tiles (sky, ground): the hints and the last
// offset, the map's top or bottom edge row when the screen shows it, and
// the offsets near the last one; without a candidate the backdrop stays as
// it was, unless the screen is all but one tile.
void TileGen::search_uniform(BackdropSearch& run)
{
    backdrop.found = run.was_found;
    run.best = 63;
    try_hints(run);
    try_edge_row(run);
    if (run.was_found)
        search_near(run);
    if (!run.candidate) {
        if (run.counts[0] <= 2)
            backdrop.found = false;
        return;
    }
    take_offset(run, run.best_x, run.best_y);
}

// When nine in ten of the screen's samples show the map's top or bottom
// tile, the row that puts the screen's first row above or below the map.
void TileGen::try_edge_row(BackdropSearch& run)
{
    const hdn::Halden& board = run.board;
    const BackdropView& v = run.v;
    const int height = run.height;
    const int top[2] = {backdrop_entry(board, 0, -1, false) & 0x3FFF, backdrop_entry(board, 0, -1, true) & 0x3FFF};
    const int bottom[2] = {backdrop_entry(board, 0, height, false) & 0x3FFF,
                           backdrop_entry(board, 0, height, true) & 0x3FFF};
    int tops = 0, bottoms = 0;
    for (int k = 0; k <= 22; ++k)
        for (int m = 0; m < 12; ++m) {
            const int t = v.tile((v.ys8 + 1 + 2 * k) & 63, v.xs + 5 * m);
            tops += t == top[0] || t == top[1];
            bottoms += t == bottom[0] || t == bottom[1];
        }
    bool edge = true;
    int ey = 0;
    if (10 * bottoms >= 9 * 276)
        ey = height - v.ys8;
    else if (10 * tops >= 9 * 276)
        ey = -48 - v.ys8;
    else
        edge = false;
    if (run.best > 0 && edge) {
        const int misses = v.full_misses(backdrop.x0, ey, INT_MAX);
        if (misses < run.best || !run.candidate) {
            run.best = misses;
            run.best_x = backdrop.x0;
            run.best_y = ey;
            run.candidate = true;
        }
    }
}

// A screen with detail: the hints and the offsets near them through the
// pre-check; then, when allowed and the screen is not the one the last
// full search failed on, every offset of the map, and the bank-free tests
// of the hints and of the offsets near the last one.
void TileGen::search_detail(BackdropSearch& run)
{
    run.precheck = true;
    run.best = INT_MAX;
    try_hints(run);
    search_near(run);
    if (run.candidate) {
        take_offset(run, run.best_x, run.best_y);
        return;
    }
    if (!run.full)
        return;
    const uint64_t fp = screen_print(run);
    if (fp == last_miss && !no_tile_skip())
        return;
    if (search_every_offset(run))
        return;
    last_miss = fp;
    if (take_bank_free(run))
        return;
    if (std::getenv("KX3_BD_WHY"))
        report_miss(run);
}

// The screen as the full search sees it: the banks, the stage and the
// pre-check's tiles of the four kept rows.
uint64_t TileGen::screen_print(const BackdropSearch& run) const
{
    const BackdropView& v = run.v;
    uint64_t fp = banks_sum(backdrop) ^ run.desc;
    for (int row : v.kept_rows)
        for (int m = 0; m < PRE_COLS; ++m)
            fp = fp * 1000003 + 7 * uint64_t(row) + uint64_t(v.tile(row, v.xs + 3 * m));
    return fp;
}

// Every offset of the map through the pre-check (all at once by the votes
// of the map's cells, else one by one when their tables find no memory);
// of those that pass, the nearest to the last offset is taken (the first
// on equal terms). False when none passes.
bool TileGen::search_every_offset(BackdropSearch& run)
{
    const Backdrop& b = backdrop;
    const BackdropView& v = run.v;
    const int width = run.width, height = run.height;
    int near = INT_MAX, nx = 0, ny = 0;
    auto consider = [&](int x, int y) {
        const int d = circular(x, b.x0, width) + std::abs(y - b.y0);
        if (d < near) {
            near = d;
            nx = x;
            ny = y;
        }
    };
    bool voted = false;
    try {
        voted = vote_offsets(v);
    } catch (const std::bad_alloc&) {
        voted = false;  // the offsets one by one instead
    }
    if (voted) {
        const uint8_t* votes = offset_votes_.data();
        for (int y = -64; y <= height; ++y, votes += width)
            for (int x = 0; x < width; ++x)
                if (votes[x] >= PRE_SAMPLES - PRE_TOLERATED)
                    consider(x, y);
    } else {
        for (int y = -64; y <= height; ++y)
            for (int x = 0; x < width; ++x)
                if (v.pre_misses(x, y, PRE_TOLERATED + 1) <= PRE_TOLERATED)
                    consider(x, y);
    }
    if (near == INT_MAX)
        return false;
    take_offset(run, nx, ny);
    return true;
}

// The first of the hints, then of the offsets around the last one, that
// fits with bases of its own is taken; false when none does.
bool TileGen::take_bank_free(BackdropSearch& run)
{
    const Backdrop& b = backdrop;
    const BackdropView& v = run.v;
    const int width = run.width;
    if (run.plausible(b.hint_y) && v.bank_free(mod(b.hint_x, width), b.hint_y)) {
        take_offset(run, b.hint_x, b.hint_y);
        return true;
    }
    if (run.plausible(b.prev_hint_y) && v.bank_free(mod(b.prev_hint_x, width), b.prev_hint_y)) {
        take_offset(run, b.prev_hint_x, b.prev_hint_y);
        return true;
    }
    if (b.x0 != 0 || b.y0 != 0)
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -4; dx <= 4; ++dx)
                if (v.bank_free(mod(b.x0 + dx, width), b.y0 + dy)) {
                    take_offset(run, b.x0 + dx, b.y0 + dy);
                    return true;
                }
    return false;
}

// KX3_BD_WHY: why the full search found nothing, row by kept row.
void TileGen::report_miss(const BackdropSearch& run) const
{
    const Backdrop& b = backdrop;
    const hdn::Halden& board = run.board;
    const BackdropView& v = run.v;
    std::fprintf(stderr, "bd miss f%llu sy %d s %d x0 %d y0 %d:", (unsigned long long)board.frame_count, v.ys, v.xs,
                 b.x0, b.y0);
    for (int row : v.kept_rows) {
        int bad = 0;
        for (int m = 0; m < PRE_COLS; ++m)
            bad += (backdrop_entry(board, b.x0 + v.xs + 3 * m, b.y0 + row, false) & 0x3FFF) != v.tile(row, v.xs + 3 * m);
        std::fprintf(stderr, " row %d bad %d (map %04x tile %04x)", row, bad,
                     backdrop_entry(board, v.xs + b.x0 + 3, b.y0 + row, false) & 0x3FFF, v.tile(row, v.xs + 3));
    }
    std::fprintf(stderr, "\n");
}

uint64_t TileGen::backdrop_inputs(const hdn::Halden& board, bool full) const
{
    const Backdrop& b = backdrop;
    const hdn::Profile* p = board.profile;
    uint64_t h = tiles::FP_BASIS;
    auto fold = [&](uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
    fold(full);
    fold(last_miss);
    fold(board.frame_count);
    const uint32_t* r = regs_of(board);
    for (int i = 0; i < 64; ++i)
        fold(r[i]);
    const uint8_t* ram = board.tile_ram.data();
    fold(tiles::word(ram, 0xF6C00));
    for (uint32_t i = 0; i < 2048; ++i)
        fold(tiles::word(ram, 0xFE000 + 4 * i));
    if (p && p->stage_descs) {
        const uint16_t stage = board.peek16(board.cpu.gpr[13] - p->stage_var_offset);
        fold(uint32_t(int32_t(int16_t(stage))));
        if (stage < 256)
            fold(board.peek32(p->stage_descs + 4 * stage));
        for (uint32_t i = 0; i < 128; ++i)
            fold(board.peek16(p->bank_table + 2 * i));
        fold(board.peek32(p->backdrop_watch + 4));
        fold(board.peek32(p->backdrop_watch + 8));
    }
    fold(b.found);
    fold(b.loaded);
    fold(b.desc);
    fold(uint64_t(uint32_t(b.width)) << 32 | uint32_t(b.height));
    fold(uint64_t(uint32_t(b.x0)) << 32 | uint32_t(b.y0));
    fold(uint64_t(uint32_t(b.hint_x)) << 32 | uint32_t(b.hint_y));
    fold(uint64_t(uint32_t(b.prev_hint_x)) << 32 | uint32_t(b.prev_hint_y));
    fold(b.hint_frame);
    fold(b.map.size());
    return (banks_sum(b) ^ h) * 0x100000001B3ull;
}

void TileGen::refind_backdrop(const hdn::Halden& board, bool full)
{
    if (no_tile_skip()) {
        find_backdrop(board, full);
        return;
    }
    const uint64_t fp = backdrop_inputs(board, full);
    if (fp == last_inputs)
        return;
    find_backdrop(board, full);
    if (backdrop.found)
        last_inputs = 0;
    else
        last_inputs = backdrop_inputs(board, full) == fp ? fp : 0;
}

std::string TileGen::backdrop_list(const hdn::Halden& board) const
{
    const hdn::Profile* p = board.profile;
    std::string out;
    if (!p || !p->stage_descs)
        return out;
    char line[160];
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t desc = board.peek32(p->stage_descs + 4 * i);
        if (desc < 0xFF000000u)
            continue;
        const int w = board.peek16(desc + 4), h = board.peek16(desc + 6);
        if (w < 64 || w > 2048 || h < 1 || h > 256)
            continue;
        std::snprintf(line, sizeof line, "  stage %d: desc %08x, %d x %d tiles (%d x %d pixels)%s\n", int(i), desc, w, h,
                      w * 8, h * 8, desc == backdrop.desc ? " <- on now" : "");
        out += line;
    }
    if (backdrop.found && std::getenv("KX3_TEST_BANKS")) {
        int count[128] = {};
        for (uint16_t e : backdrop.map)
            ++count[(e >> 7) & 0x7F];
        for (int i = 0; i < 128; ++i)
            if (count[i]) {
                std::snprintf(line, sizeof line, "  bank %d: table %d (%04x), screen %d, %d tiles\n", i,
                              int(int16_t(backdrop.table[i])), backdrop.table[i], backdrop.screen[i], count[i]);
                out += line;
            }
        for (int y = 0; y < backdrop.height; ++y) {
            out += "  row ";
            for (int x = 0; x < backdrop.width; x += 4) {
                std::snprintf(line, sizeof line, "%02x ", (backdrop.map[size_t(y) * backdrop.width + x] >> 7) & 0x7F);
                out += line;
            }
            out += "\n";
        }
    }
    return out;
}

std::string TileGen::audit(const hdn::Halden& board)
{
    const uint32_t* r = regs_of(board);
    const uint32_t s27 = r[tiles::REG_SCROLL + 3];
    if (!(s27 & 0x80000000u))
        return "off";
    const hdn::Profile* p = board.profile;
    char line[200];
    if (backdrop.found) {
        BackdropView v{board, *this, board.tile_ram.data()};
        const uint32_t xscroll = (s27 & 0x8000) ? tiles::line_scroll(v.ram, 3, 0) : (s27 & 0xFFFF);
        v.xs = int((xscroll >> 3) & 63);
        v.ys8 = int((s27 >> 16) & 0x1FF) >> 3;
        bool used[128] = {};
        int bad = 0, stale = 0;
        for (int k = 0; k < 48; ++k) {
            const int row = (v.ys8 + k) & 63;
            for (int c = 0; c < 62; ++c) {
                const int name = int(tiles::map_entry(v.ram, 3, uint32_t(row), uint32_t(v.xs + c)) & 0x7FFF);
                bad += name != backdrop_entry(board, v.xs + c + backdrop.x0, backdrop.y0 + row, false);
                used[(backdrop_word(board, v.xs + c + backdrop.x0, backdrop.y0 + row) >> 7) & 0x7F] = true;
            }
        }
        for (int k = 0; k < 48; ++k) {
            const int row = (v.ys8 + k) & 63;
            for (int j = 1; j <= 24; ++j)
                for (int col : {v.xs - j + backdrop.x0, v.xs + 61 + j + backdrop.x0}) {
                    const uint32_t bank = (backdrop_word(board, col, backdrop.y0 + row) >> 7) & 0x7F;
                    if (used[bank])
                        continue;
                    for (int o = 0; o < 128; ++o)
                        if (used[o] && backdrop.table[o] == backdrop.table[bank]) {
                            ++stale;
                            break;
                        }
                }
        }
        std::snprintf(line, sizeof line, "map stage %d %dx%d at %d,%d screen-bad %d/%d side-stale %d/%d", backdrop.stage,
                      backdrop.width, backdrop.height, backdrop.x0, backdrop.y0, bad, 2976, stale, 2304);
        return line;
    }
    int stage = -1;
    uint32_t desc = 0, changes = 0;
    if (p && p->stage_descs) {
        stage = int16_t(board.peek16(board.cpu.gpr[13] - p->stage_var_offset));
        if (uint16_t(stage) < 256)
            desc = board.peek32(p->stage_descs + 4 * uint32_t(uint16_t(stage)));
        for (uint32_t i = 0; i < 128; ++i) {
            const uint16_t w = board.peek16(p->bank_table + 2 * i);
            changes += w != audit_banks_[i];
            audit_banks_[i] = w;
        }
    }
    std::snprintf(line, sizeof line, "NOMAP stage %d desc %08x bank-changes %u", stage, desc, changes);
    return line;
}

}  // namespace video

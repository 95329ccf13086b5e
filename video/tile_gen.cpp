// The tile generator's line renderer.
#include "video/tile_gen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "board/halden.h"

namespace video {

namespace tiles {

// Builds three 32-entry tables, one per colour channel, so turning a 15-bit colour into a pixel
// costs three lookups and no arithmetic on offsets. The opaque alpha sits in the blue table alone.
void Colours::set(uint32_t reg)
{
    const int o[3] = {offset_of(reg, 0), offset_of(reg, 1), offset_of(reg, 2)};
    // This runs for each drawn line of a pair, while the tables depend only on the three offsets,
    // so they are rebuilt only when one differs. `built` forces the first build whatever `offsets`
    // holds.
    if (built && o[0] == offsets[0] && o[1] == offsets[1] && o[2] == offsets[2])
        return;
    for (int k = 0; k < 32; ++k) {
        // k x 255 / 31 rounded down: 0, 8, 16, 24, 32, 41, ... 246, 255.
        const int base = k * 255 / 31;
        // Clamping keeps a channel inside its byte: level 30 (246) with offset 20 gives 255, level
        // 1 (8) with offset -10 gives 0. Without it the shifted value would spill into the
        // neighbouring channel.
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
    // Read once, on the first call; later changes to the environment have no effect.
    static const bool on = std::getenv("KX3_WIDE_SELECT_LOG") != nullptr;
    return on;
}

}  // namespace

TileGen::TileGen()
    : back(size_t(WIDTH) * HEIGHT), front(size_t(WIDTH) * HEIGHT), wide(size_t(WIDE) * HEIGHT),
      plate(size_t(WIDTH) * HEIGHT), plate_wide(size_t(WIDE) * HEIGHT), tile_class(131072),
      plate_class(size_t(LAYERS) * 64 * 64)
{
    std::fill(std::begin(score_value_), std::end(score_value_), -1);
}

void TileGen::clear()
{
    std::fill(back.begin(), back.end(), 0);
    std::fill(front.begin(), front.end(), 0);
    std::fill(wide.begin(), wide.end(), 0);
    std::fill(std::begin(scroll.back_chunks), std::end(scroll.back_chunks), 0);
    for (LineRegs& r : line_regs)
        r.filled = 0;
}

// `regs` is set only while line() runs; outside it the board's current registers answer.
const uint32_t* TileGen::regs_of(const hdn::Halden& board) const { return regs ? regs : board.tile_regs; }

// Picks, per pixel, the front layer, then the 3D picture, then the back layer, then opaque black.
// A pixel counts as present when its top byte is not zero. `p3d` may be null; its pixels are made
// fully opaque, so 0x80123456 comes out as 0xFF123456.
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

// One run of a tile row, the format and direction fixed at compile time so
// the per-pixel work is a shift, a palette read and three table lookups.
template <bool FOUR, bool MIRROR>
void draw_run(const uint8_t* ram, uint32_t* out, uint32_t entry, uint32_t fine, int first, int n,
              const tiles::Colours& colours)
{
    uint64_t row;  // the row's pixels, leftmost in the top bits
    uint32_t base;
    if (FOUR) {
        // A tile number steps by 64 bytes in both formats; a four-bit tile fills half of that and
        // entry bit 15 picks the half. Entry 0x8001 with fine 2 reads byte ((1 * 2 + 1) * 8 + 2) *
        // 4 = 104. The word goes to the top half so the shift below suits both formats.
        row = uint64_t(tiles::word(ram, ((((entry & 0x3FFF) * 2 + (entry >> 15)) * 8) + fine) * 4)) << 32;
        // Bits 4 to 13 of the entry serve twice, in the tile number and in the palette index.
        base = entry & 0x7FF0;
    } else {
        const uint32_t at = ((entry & 0x3FFF) * 16 + 2 * fine) * 4;
        row = uint64_t(tiles::word(ram, at)) << 32 | tiles::word(ram, at + 4);
        base = entry & 0x7F00;
    }
    constexpr int BITS = FOUR ? 4 : 8;
    constexpr uint32_t MASK = FOUR ? 0xF : 0xFF;
    for (int i = 0; i < n; ++i) {
        const int p = MIRROR ? 7 - (first + i) : first + i;
        const uint32_t v = uint32_t(row >> (64 - BITS * (p + 1))) & MASK;
        const uint32_t c = tiles::palette(ram, base | v);
        // Without a branch: see-through colours come in no pattern a
        // predictor could learn.
        const uint32_t keep = 0u - (c >> 15 & 1);
        // Palette bit 15 set makes `keep` all ones and leaves the pixel beneath; clear makes it 0
        // and the new colour replaces it.
        out[i] = (out[i] & keep) | (colours.argb(c) & ~keep);
    }
}

}  // namespace

// `first` + `n` must not pass 8, the pixels in one tile row, and the caller keeps x + n inside
// `dst`.
void TileGen::draw_tile_row(uint32_t* dst, int x, uint32_t entry, bool four, uint32_t fine, int first, int n,
                            bool mirror, const tiles::Colours& colours) const
{
    if (n <= 0)
        return;
    uint32_t* out = dst + x;
    if (four)
        mirror ? draw_run<true, true>(ram_, out, entry, fine, first, n, colours)
               : draw_run<true, false>(ram_, out, entry, fine, first, n, colours);
    else
        mirror ? draw_run<false, true>(ram_, out, entry, fine, first, n, colours)
               : draw_run<false, false>(ram_, out, entry, fine, first, n, colours);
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
        // Bit 15 of the scroll register takes this line's scroll from tile memory instead of the
        // register's low ten bits.
        d.xs = (s & 0x8000) ? tiles::line_scroll(ram, L, y) : (s & 0x3FF);
        d.ys = (s >> 16) & 0x1FF;
        scroll.x[L][y] = uint16_t(d.xs);
        scroll.y[L][y] = uint16_t(d.ys);
        d.front = r[tiles::REG_CONTROL] & (1u << (8 + L));
        d.four = r[tiles::REG_CONTROL] & (1u << (12 + L));
        d.dst = (d.front ? front.data() : back.data()) + size_t(y) * WIDTH;
    }
    const uint32_t split = pair == 0 ? tiles::split_word(ram, y) >> 16 : tiles::split_word(ram, y) & 0xFFFF;
    tiles::Colours& colours = colours_[pair];
    colours.set(r[tiles::REG_OFFSET01 + pair]);

    for (int k = 0; k < 16; ++k) {
        // Bit 15 of `split` is the leftmost 32-pixel chunk; a set bit shows the pair's first layer
        // there, a clear one its second.
        const int i = (split >> (15 - k)) & 1 ? 0 : 1;
        const LayerLine& d = layers[i];
        if (!d.on)
            continue;
        const int L = l0 + i;
        if (!d.front)
            ++scroll.back_chunks[L];
        // The map wraps at 512 pixels: y 300 with scroll 400 gives 188, map row 23, fine 4.
        const uint32_t v = (y + d.ys) & 511;
        const uint32_t map_row = v >> 3, fine = v & 7;
        int x = 32 * k;
        const int end = std::min(x + 32, WIDTH);
        while (x < end) {
            const uint32_t u = (uint32_t(x) + d.xs) & 511;
            const uint32_t entry = tiles::map_entry(ram, L, map_row, u >> 3);
            const int first = int(u & 7);
            // A run stops at the tile's or the chunk's end. With scroll 3, the first chunk draws
            // runs of 5, 8, 8, 8 and 3.
            const int n = std::min(8 - first, end - x);
            draw_tile_row(d.dst, x, entry, d.four, fine, first, n, false, colours);
            x += n;
        }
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
    // Bits 0 and 15 are the outermost chunks of pair 1; 193 lines is just over half of the 384.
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
    if (y == 0)
        frame_start(board);
    if (plates_on) {
        if (select_log_on()) {
            const auto t0 = std::chrono::steady_clock::now();
            plate_line(board, y);
            plate_log_sum += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            // 46080 lines are 120 frames of 384.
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

    // Pair 1 goes first so that pair 0 covers it where both draw into the same picture.
    draw_pair(board, y, 1);
    draw_pair(board, y, 0);

    const uint32_t* b = back.data() + size_t(y) * WIDTH;
    uint32_t* w = wide.data() + size_t(y) * WIDE;
    std::memcpy(w + WIDE_LEFT, b, WIDTH * sizeof(uint32_t));
    // On a wholly empty line the sides are blanked as well; otherwise they keep what they held.
    if (std::all_of(b, b + WIDTH, [](uint32_t p) { return p == 0; })) {
        std::fill(w, w + WIDE_LEFT, 0);
        std::fill(w + WIDE_LEFT + WIDTH, w + WIDE, 0);
    }
    regs = nullptr;
}

}  // namespace video

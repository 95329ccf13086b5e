// The whole stage backdrop as one picture: every map tile from pattern
// memory where the screen's banks say where its graphics lie, from the
// stage's ROM picture where that agrees with the screen, colours guessed
// from the neighbouring rows elsewhere, and soft fades to the sky colours
// at the top and bottom.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "board/halden.h"
#include "video/tiles/tile_gen.h"
#include "video/tiles/tile_picture.h"

namespace video {

namespace {

// Builds the stage backdrop as one ARGB picture and keeps it between calls, drawing it again only
// when a hash of what it is drawn from changes. A check line that agrees with the screen must be
// found first; it supplies the colour tables, the pixel depth and the picture's place on the
// screen. Tiles drawn from tile RAM come first and are also the measure of the ROM tiles, which
// fill gaps only if nearly all the compared ones match. Guessed colours then fill what is left,
// and the fades come last because they blend over finished rows. The environment variable that
// switches the ROM tiles off is read once per process.
bool no_sky_rom()
{
    static const bool on = std::getenv("KX3_NO_SKY_ROM") != nullptr;
    return on;
}

// Takes the mean of each channel, rounded down, over n pixels lying stride apart; n must be above
// 0. The result has alpha 0xFF, so it can never be mistaken for the 0 that means no colour in this
// code.
uint32_t average(const uint32_t* px, int n, int stride)
{
    uint32_t sum[3] = {};
    for (int i = 0; i < n; ++i) {
        const uint32_t p = px[size_t(i) * size_t(stride)];
        sum[0] += (p >> 16) & 0xFF;
        sum[1] += (p >> 8) & 0xFF;
        sum[2] += p & 0xFF;
    }
    return 0xFF000000u | (sum[0] / uint32_t(n)) << 16 | (sum[1] / uint32_t(n)) << 8 | sum[2] / uint32_t(n);
}

}  // namespace

// A bank counts if the screen gave it a base, or if the base kept for it still equals the low 14
// bits of the current table entry. A negative number in either array means there is none.
bool TileGen::bank_usable(uint32_t bank) const
{
    const Backdrop& b = backdrop;
    return b.screen[bank] >= 0 || (b.kept[bank] >= 0 && b.kept[bank] == int(b.table[bank] & 0x3FFF));
}

// Gives up at the first transparent pixel, so after a false return the 64 pixels in out may be
// partly overwritten and must not be used.
bool TileGen::pattern_tile(const hdn::Halden& board, uint32_t e, const SkyLine& l, uint32_t* out) const
{
    const Backdrop& b = backdrop;
    const uint32_t bank = (e >> 7) & 0x7F;
    const int base = b.screen[bank] >= 0 ? b.screen[bank] : int(b.table[bank]);
    const uint32_t n = (e & 0x7F) + uint32_t(base);
    // The low 14 bits of the sum are the tile number, and bit 7 is copied to bit 14, where it
    // selects palette colours: n = 0x1085 gives the name 0x5085. Bit 15 stays clear.
    const uint32_t name = (n & 0x3FFF) | (n << 7 & 0x4000);
    for (uint32_t v = 0; v < 8; ++v)
        for (uint32_t u = 0; u < 8; ++u) {
            const uint32_t c = tiles::pixel_colour(board.tile_ram.data(), name, l.four, v, u);
            if (c & 0x8000)
                return false;
            out[v * 8 + u] = l.colours.argb(c);
        }
    return true;
}

// The ROM counterpart of pattern_tile: a missing part, tile or palette entry, or a transparent
// pixel, returns false, again with out perhaps partly written.
bool TileGen::rom_tile(uint32_t e, const SkyLine& l, uint32_t* out) const
{
    const RomPicture* rp = rom_picture_.get();
    if (!rp || !rp->found)
        return false;
    const uint32_t part = (e >> 7) & 0x7F, t = e & 0x7F;
    if (part >= rp->data.pixels.size() || rp->data.pixels[part].size() < 64 * (t + 1))
        return false;
    // No size check is needed here, as the decoder adds one palette with each part's pixels.
    const std::vector<uint16_t>& pal = rp->data.palettes[part];
    for (uint32_t k = 0; k < 64; ++k) {
        const uint8_t i = rp->data.pixels[part][64 * t + k];
        if (i >= pal.size())
            return false;
        uint32_t c = pal[i];
        // Two stages' pictures differ from what the game shows in one way each.
        if (rp->stage == 162 && c == 0x739C)
            c = 0x7FFF;
        // Red goes to its full 31 in every colour but 0; bit 15 is not touched, so the
        // transparency test below still holds.
        if (rp->stage == 13 && c != 0)
            c |= 0x7C00;
        if (c & 0x8000)
            return false;
        out[k] = l.colours.argb(c);
    }
    return true;
}

// Expects out to be the same object from call to call, since its hash, size and pixels decide
// whether it is drawn again. Each early return before valid is set leaves it false, with the old
// pixels in place.
void TileGen::panorama(const hdn::Halden& board, Panorama& out)
{
    out.valid = false;
    const Backdrop& b = backdrop;
    if (!b.found || split_frame || b.width <= 0 || b.height <= 0 || board.tile_ram.size() < tiles::TILE_RAM_SIZE)
        return;
    ram_ = board.tile_ram.data();
    SkyLine l;
    bool anchored = false;
    for (int k = 0; k < 5; ++k)
        if (sky_line(CHECK_LINES[k], l) && sky_agrees(board, l)) {
            anchored = true;
            break;
        }
    if (!anchored)
        return;
    out.valid = true;
    // The position is set on every successful call and left out of the hash, so scrolling moves
    // the picture without redrawing it.
    out.screen_x = l.X + 8 * b.x0 + 2;
    out.screen_y = l.f - l.t + 8 * (l.R + b.y0) + 2;

    uint64_t h = tiles::FP_BASIS;
    auto fold = [&](uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
    fold(b.desc);
    fold(l.four);
    fold(line_regs[size_t(l.t)].colour_offset);
    fold(uint64_t(uint32_t(8 * b.width)) << 32 | uint32_t(8 * b.height));
    for (int i = 0; i < 128; ++i)
        fold(uint64_t(b.table[i]) << 32 | uint32_t(b.screen[i]));
    for (int i = 0; i < 128; ++i)
        fold(uint32_t(b.kept[i]));

    if (!rom_picture_)
        rom_picture_ = std::make_shared<RomPicture>();
    // The search runs once per header, and a failed one is remembered too, so the ROM is not
    // decoded again on each call. The result goes into a new object, which leaves the old one
    // unchanged for whoever still shares it.
    if (rom_picture_->desc != int32_t(b.desc)) {
        auto rp = std::make_shared<RomPicture>();
        rp->desc = int32_t(b.desc);
        rp->stage = b.stage;
        const hdn::Profile* p = board.profile;
        if (b.stage >= 0 && p && p->stage_descs) {
            const uint32_t data = p->zelvra ? p->zelvra->picture_data : 0xFF300000u;
            const int first = p->zelvra ? p->zelvra->picture_bank : 7;
            // Step -1 tries the expected bank, then 0 to 15 follow without it. A decode counts
            // only if its header address and size match the backdrop's.
            for (int k = -1; k < 16 && !rp->found; ++k) {
                const int bank = k < 0 ? first : k;
                if (k >= 0 && k == first)
                    continue;
                TilePictureData d;
                if (tile_picture_data(board, bank, p->stage_descs, data, b.stage, d) && d.header == b.desc &&
                    d.width == b.width && d.height == b.height) {
                    rp->found = true;
                    rp->bank = bank;
                    rp->data = std::move(d);
                }
            }
        }
        rom_picture_ = rp;
    }
    const bool use_rom = rom_picture_->found && !no_sky_rom();
    fold(use_rom);
    for (uint32_t i = 0; i < 0x8000; ++i)
        fold(tiles::word(ram_, tiles::PALETTE + 4 * i));
    // Samples the 1 MiB below the palette, one word in seven: an 8-bit tile of 16 words gets two
    // or three samples.
    for (uint32_t w = 0; w < 262144; w += 7)
        fold(tiles::word(ram_, 4 * w));
    const int W = 8 * b.width, H = 8 * b.height;
    if (h == out.inputs && out.width == W && out.height == H && out.pixels.size() == size_t(W) * size_t(H))
        return;

    out.inputs = h;
    out.desc = int32_t(b.desc);
    out.width = W;
    out.height = H;
    // Rises only on a redraw, so an unchanged version means unchanged pixels.
    ++out.version;
    // Zero marks a pixel not drawn yet; drawn ones have alpha 0xFF.
    out.pixels.assign(size_t(W) * size_t(H), 0);
    out.from_screen = out.compared = out.identical = out.from_rom = out.missing = 0;
    out.rom_bank = rom_picture_->found ? rom_picture_->bank : -1;
    const int tw = b.width, th = b.height;
    std::vector<uint8_t> done(size_t(tw) * size_t(th), 0);
    uint32_t px[64], rom[64];
    auto put = [&](int m, int row, const uint32_t* tile) {
        for (int v = 0; v < 8; ++v)
            std::copy(tile + 8 * v, tile + 8 * v + 8, out.pixels.begin() + long((size_t(row) * 8 + size_t(v)) * size_t(W)) + 8 * m);
    };
    for (int row = 0; row < th; ++row)
        for (int m = 0; m < tw; ++m) {
            const uint32_t e = backdrop_word(board, m, row);
            if (!bank_usable((e >> 7) & 0x7F) || !pattern_tile(board, e, l, px))
                continue;
            put(m, row, px);
            done[size_t(row) * tw + m] = 1;
            ++out.from_screen;
            // Compared whenever the picture was found, used or not: the
            // counts say how far it agrees with the screen.
            if (rom_picture_->found && rom_tile(e, l, rom)) {
                ++out.compared;
                out.identical += std::equal(px, px + 64, rom);
            }
        }
    // Needs 64 compared tiles and 98 % of them identical: with exactly 64, 63 must match, as 50 x
    // 63 = 3150 reaches 49 x 64 = 3136 and 50 x 62 = 3100 does not.
    const bool trusted = use_rom && out.compared >= 64 && 50 * out.identical >= 49 * out.compared;
    if (trusted)
        for (int row = 0; row < th; ++row)
            for (int m = 0; m < tw; ++m)
                if (!done[size_t(row) * tw + m] && rom_tile(backdrop_word(board, m, row), l, rom)) {
                    put(m, row, rom);
                    done[size_t(row) * tw + m] = 1;
                    ++out.from_rom;
                }
    // Counted before the guessing, so tiles with a guessed colour still count as missing.
    for (uint8_t d : done)
        out.missing += !d;

    // Colours guessed row by row from the neighbouring row, up then down.
    std::vector<uint32_t> fill(done.size(), 0), colours;
    // Takes the median of each channel over the source row. A drawn tile gives the average of its
    // pixel row facing the target, the top one when guessing upwards, and a guessed tile gives its
    // own colour.
    auto guess = [&](int target, int source, bool top_row) {
        colours.clear();
        for (int m = 0; m < tw; ++m) {
            const size_t i = size_t(source) * tw + m;
            if (done[i]) {
                const int py = source * 8 + (top_row ? 0 : 7);
                colours.push_back(average(&out.pixels[size_t(py) * W + size_t(8 * m)], 8, 1));
            } else if (fill[i]) {
                colours.push_back(fill[i]);
            }
        }
        if (colours.empty())
            return;
        uint32_t c = 0xFF000000u;
        std::vector<uint32_t> ch(colours.size());
        for (int s = 0; s <= 16; s += 8) {
            for (size_t i = 0; i < colours.size(); ++i)
                ch[i] = (colours[i] >> s) & 0xFF;
            std::nth_element(ch.begin(), ch.begin() + long(ch.size() / 2), ch.end());
            c |= ch[ch.size() / 2] << s;
        }
        for (int m = 0; m < tw; ++m) {
            const size_t i = size_t(target) * tw + m;
            // Drawn tiles and earlier guesses are kept, so the upward pass has precedence over the
            // downward one.
            if (!done[i] && !fill[i])
                fill[i] = c;
        }
    };
    // The order lets a guess travel: with only row 1 of 4 drawn, this pass fills row 0, and the
    // next fills the gaps of row 1, then rows 2 and 3.
    for (int t = th - 2; t >= 0; --t)
        guess(t, t + 1, true);
    for (int t = 1; t < th; ++t)
        guess(t, t - 1, false);
    for (int row = 0; row < th; ++row)
        for (int m = 0; m < tw; ++m)
            if (!done[size_t(row) * tw + m] && fill[size_t(row) * tw + m]) {
                std::fill_n(px, 64, fill[size_t(row) * tw + m]);
                put(m, row, px);
            }

    // Averages the given tile from tile RAM, else from a trusted ROM picture, else the drawn
    // pixels of row py; 0 means no colour was found, and fade then does nothing.
    auto edge_colour = [&](uint32_t e, int py) -> uint32_t {
        if (bank_usable((e >> 7) & 0x7F) && pattern_tile(board, e, l, px))
            return average(px, 64, 1);
        if (trusted && rom_tile(e, l, rom))
            return average(rom, 64, 1);
        uint32_t sum[3] = {}, n = 0;
        for (int x = 0; x < W; ++x) {
            const uint32_t p = out.pixels[size_t(py) * W + size_t(x)];
            if (!p)
                continue;
            sum[0] += (p >> 16) & 0xFF;
            sum[1] += (p >> 8) & 0xFF;
            sum[2] += p & 0xFF;
            ++n;
        }
        return n ? 0xFF000000u | (sum[0] / n) << 16 | (sum[1] / n) << 8 | sum[2] / n : 0;
    };
    out.top_colour = edge_colour(backdrop_word(board, 0, 0), 0);
    out.bottom_colour = edge_colour(backdrop_word(board, 0, th - 1), H - 1);
    auto fade = [&](uint32_t colour, bool top) {
        if (!colour)
            return;
        // The weight follows a smooth curve, 256 at the edge row, 131 at k = 27 and 0 at k = 55.
        // Stopping at a third of the height keeps the two fades apart in a low picture.
        for (int k = 0; k <= 55 && k < H / 3; ++k) {
            const float t = 1.0f - (float(k) + 0.5f) / 56.0f;
            const int w = int(std::lroundf(256.0f * t * t * (3.0f - 2.0f * t)));
            uint32_t* row = out.pixels.data() + size_t(top ? k : H - 1 - k) * size_t(W);
            for (int x = 0; x < W; ++x) {
                // An empty pixel takes the edge colour itself, so no gaps remain inside the faded
                // rows.
                const uint32_t p = row[x] ? row[x] : colour;
                uint32_t v = 0xFF000000u;
                for (int s = 0; s <= 16; s += 8)
                    v |= uint32_t((w * int((colour >> s) & 0xFF) + (256 - w) * int((p >> s) & 0xFF)) >> 8) << s;
                row[x] = v;
            }
        }
    };
    fade(out.top_colour, true);
    fade(out.bottom_colour, false);
}

}  // namespace video

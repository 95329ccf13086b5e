// The tile generator's pictures pinned bit for bit: every picture it makes
// (back, front, wide, the plates, the exported aligned and tall pictures,
// the sky past the edges and the stage panorama) over several frames of
// representative inputs, folded into one fingerprint per scene. The drawing
// code is tuned for speed; these fingerprints say that no tuning changed a
// single pixel. They were taken from pictures a person looked at; a
// deliberate change of a picture rule renews them.
//
// KX3_PIN_PNG=folder writes each scene's last wide picture there as a PNG
// (empty pixels magenta).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "stage_kit.h"
#include "video/png.h"
#include "video/tile_kit.h"
#include "video/tiles/tile_gen.h"

namespace video {
namespace {

struct Fingerprint {
    uint64_t h = 0xCBF29CE484222325ull;
    void add(uint32_t w)
    {
        for (int i = 0; i < 4; ++i)
            h = (h ^ ((w >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
    }
    void add(const std::vector<uint32_t>& v)
    {
        add(uint32_t(v.size()));
        for (uint32_t w : v)
            add(w);
    }
    template <size_t N>
    void add(const uint16_t (&v)[N])
    {
        for (uint16_t w : v)
            add(w);
    }
};

// Everything one frame leaves for its readers.
void fold_frame(Fingerprint& f, const TileGen& gen)
{
    f.add(gen.back);
    f.add(gen.front);
    f.add(gen.wide);
    for (int L = 0; L < TileGen::LAYERS; ++L) {
        f.add(gen.scroll.x[L]);
        f.add(gen.scroll.y[L]);
        f.add(uint32_t(gen.scroll.back_chunks[L]));
    }
    std::vector<uint32_t> back, front, tall;
    gen.aligned(back, front);
    gen.aligned_tall(tall);
    f.add(back);
    f.add(front);
    f.add(tall);
    if (gen.plates_on) {
        std::vector<uint32_t> plate, plate_wide;
        gen.aligned_plate(plate, plate_wide);
        f.add(plate);
        f.add(plate_wide);
    }
}

// The program's generator draws straight into its exports. A twin fed the
// same lines that way must hand out, every frame, the pictures the pinned
// generator's copies make. The vectors handed in keep an earlier frame's
// pictures, so a pixel the lines left unwritten shows.
struct DirectTwin {
    TileGen gen;
    std::vector<uint32_t> back, front, tall;
    DirectTwin(const TileGen& like)
    {
        gen.draw_direct(true);
        gen.plates_on = like.plates_on;
        gen.plates_wide = like.plates_wide;
    }
    template <class Regs>
    void frame(const hdn::Halden& board, Regs regs_of, unsigned lines = 384)
    {
        gen.clear();
        for (unsigned y = 0; y < lines; ++y)
            gen.line(board, y, regs_of(y));
        gen.empty_unreached_rows();
        gen.take_aligned(back, front);
        gen.take_tall(tall);
    }
    // The first index where two pictures differ, or "same".
    static std::string first_difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width)
    {
        if (a.size() != b.size())
            return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return "row " + std::to_string(i / size_t(width)) + " column " + std::to_string(i % size_t(width));
        return "same";
    }
    void expect_like(const TileGen& raster, int frame) const
    {
        std::vector<uint32_t> b, f, t;
        raster.aligned(b, f);
        raster.aligned_tall(t);
        EXPECT_EQ(first_difference(back, b, TileGen::WIDTH), "same") << "back, frame " << frame;
        EXPECT_EQ(first_difference(front, f, TileGen::WIDTH), "same") << "front, frame " << frame;
        EXPECT_EQ(first_difference(tall, t, TileGen::WIDE), "same") << "tall, frame " << frame;
    }
};

void keep_png(const TileGen& gen, const char* name)
{
    const char* dir = std::getenv("KX3_PIN_PNG");
    if (!dir)
        return;
    const std::string path = std::string(dir) + "/" + name + ".png";
    png::Image image;
    image.width = TileGen::WIDE;
    image.height = TileGen::HEIGHT;
    for (uint32_t p : gen.wide) {
        // Empty pixels show as magenta.
        const uint32_t v = p >= 0x1000000 ? p : 0xFFFF00FFu;
        image.rgba.insert(image.rgba.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0xFF});
    }
    std::string error;
    if (!png::write(path, image, error))
        ADD_FAILURE() << path << ": " << error;
}

std::string hex(uint64_t v)
{
    char s[24];
    std::snprintf(s, sizeof s, "0x%016llX", (unsigned long long)v);
    return s;
}

// Tile RAM of random patterns, maps and colours (a quarter see-through), the
// four layers on in two split pairs, layer 0 in front at 4 bits per pixel.
// `sheet`: each map draws consecutive tiles in map order, as a stage's
// backdrop does (the continuation then follows the tile order); otherwise
// every entry names any tile.
struct Layers {
    tilekit::Tiles t;
    std::vector<std::array<uint32_t, 64>> regs = std::vector<std::array<uint32_t, 64>>(384);

    Layers(bool sheet, uint32_t seed)
    {
        std::mt19937 rng(seed);
        for (uint32_t i = 0; i < 0xF6000; i += 4)
            t.put(i, rng());
        for (int L = 0; L < 4; ++L)
            for (int r = 0; r < 64; ++r)
                for (int c = 0; c < 64; ++c) {
                    const uint32_t k = uint32_t(r * 64 + c);
                    const uint32_t tile = sheet ? (uint32_t(L) * 2048 + k) & 0x3FFF : rng() & 0x3FFF;
                    t.map(L, r, c, uint16_t(tile | (rng() & 0xC000)));
                }
        for (uint32_t i = 0; i < 0x8000; ++i)
            t.colour(i, uint16_t((rng() & 0x7FFF) | ((rng() & 3) == 0 ? 0x8000 : 0)));
        for (int y = 0; y < 384; ++y) {
            t.split(y, y < 192 ? 0xF0F00F0F : 0xFF00FF00);
            t.line_scroll(3, y, uint16_t(((y / 16) * 37) & 0x1FF));
        }
    }
    // Frame f: the scrolls move a little each frame and change within it;
    // the colour offsets change half way down.
    void set_regs(int f, bool line_table)
    {
        for (int y = 0; y < 384; ++y) {
            std::array<uint32_t, 64>& r = regs[size_t(y)];
            r = {};
            r[8] = 0x3300 | 1 << 8;
            r[16] = y < 200 ? 0x00020406 : 0x007F8001;
            r[17] = 0x00FEFCFA;
            r[24] = 0x80000000 | uint32_t(f);
            r[25] = 0x80200013 + uint32_t(3 * f + (y >= 300 ? 5 : 0));
            r[26] = 0x80400105 + uint32_t((f & 1) << 16) + uint32_t(y / 96);
            r[27] = line_table ? 0x80108000 : 0x80100123 + uint32_t(7 * f);
        }
    }
    void frame(TileGen& gen, uint64_t count, unsigned lines = 384)
    {
        t.board.frame_count = count;
        gen.clear();
        for (unsigned y = 0; y < lines; ++y)
            gen.line(t.board, y, regs[y].data());
        gen.empty_unreached_rows();
    }
    void frame(DirectTwin& twin, unsigned lines = 384)
    {
        twin.frame(t.board, [&](unsigned y) { return regs[y].data(); }, lines);
    }
};

TEST(TilePin, FourLayersSplitScrolledAndContinued)
{
    struct Case {
        const char* name;
        bool sheet, line_table, plates;
        uint64_t want;
    } cases[] = {
        {"scattered", false, false, false, 0x41C3CC300A77AB04ull},
        {"scattered_bands", false, true, false, 0x398C47CFE0432237ull},
        {"sheet", true, false, false, 0x762FE7CEAE5F7E58ull},
        {"sheet_bands_plates", true, true, true, 0xD7E8097F618885B7ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layers l(c.sheet, 11);
        TileGen gen;
        gen.plates_on = c.plates;
        gen.plates_wide = c.plates;
        DirectTwin twin(gen);
        Fingerprint f;
        for (int frame = 0; frame < 6; ++frame) {
            l.set_regs(frame, c.line_table);
            l.frame(gen, uint64_t(frame));
            l.frame(twin);
            fold_frame(f, gen);
            twin.expect_like(gen, frame);
        }
        keep_png(gen, c.name);
        EXPECT_EQ(hex(f.h), hex(c.want));
        // Frames that stopped short: at the first lines, in the middle, and
        // one line before the last.
        int frame = 6;
        for (unsigned lines : {1u, 2u, 3u, 200u, 383u}) {
            l.set_regs(frame, c.line_table);
            l.frame(gen, uint64_t(frame), lines);
            l.frame(twin, lines);
            twin.expect_like(gen, frame++);
        }
    }
}

// Tiles cut from sheets as a game's artist lays them out: each tile a
// gradient that goes on into the next tile of its sheet row, sheet rows of
// 32 tiles a fixed step apart, maps that show sheet rows in order (wrapping
// at the row's end, or jumping between sheets), some rows of one tile, some
// scattered, and a few see-through tiles. The guesses past the edges then
// take every path: the learned order, the numeric step, learned neighbours,
// the sheet's row step, the loose limit, mirroring and the dominant tile.
TEST(TilePin, SheetRowsContinuedByTheLearnedOrder)
{
    tilekit::Tiles t;
    std::mt19937 rng(21);
    for (uint32_t n = 0; n < 0x2000; ++n)
        for (int r = 0; r < 8; ++r)
            for (int u = 0; u < 8; ++u) {
                t.pixel8(n, r, u, (3 * (n % 32) + u + 2 * r) & 0xFF);
                if (n < 0x1000)
                    t.pixel4(n, r, u, (n % 32 / 2 + u / 4 + r / 4) & 0xF);
            }
    for (uint32_t i = 0; i < 0x8000; ++i) {
        const int v = int(i & 0xFF);
        t.colour(i, tilekit::Tiles::rgb(v / 8 % 32, (v / 4 + int(i >> 8)) % 32, (31 - v / 8 + int(i >> 11)) % 32));
    }
    // A palette block with see-through colours (entries 0x1E00-0x1EFF): at
    // 8 bits per pixel the tiles from 0x1E00 on show holes.
    for (uint32_t i = 0x1E00; i < 0x1F00; i += 3)
        t.colour(i, tilekit::TRANSPARENT);
    for (int L = 0; L < 4; ++L)
        for (int r = 0; r < 64; ++r) {
            const int kind = (r + L) % 7;
            const uint32_t sheet = uint32_t(64 * L + 32 * r) % 0xE00;
            for (int c = 0; c < 64; ++c) {
                uint32_t tile;
                if (L == 3 && kind == 5)
                    tile = 0x1DC1 + uint32_t(c);  // solid up to the right edge, see-through past it
                else if (kind == 0)
                    tile = 100 + uint32_t(L);  // one tile
                else if (kind == 1)
                    tile = rng() % 0x1000;  // scattered
                else if (kind == 2)
                    tile = sheet + uint32_t((c + 5) % 32);  // a sheet row, wrapping
                else if (kind == 3)
                    tile = sheet + uint32_t(c % 20) + uint32_t(c / 20) * 320;  // jumps between sheets
                else
                    tile = sheet + uint32_t(c / 32) * 32 + uint32_t(c % 32);
                uint32_t palette = uint32_t(L) << 9 | (r % 5 == 4 ? 0x1E00 : 0);
                t.map(L, r, c, uint16_t(tile | (palette & 0x3F00) << 2));
            }
        }
    for (int y = 0; y < 384; ++y)
        t.split(y, y < 100 ? 0xFFFF0000 : y < 250 ? 0x7FFE8001 : 0x00FF00FF);
    uint32_t regs[64] = {};
    regs[8] = 0x1 << 13 | 0x1 << 14;  // layers 1 and 2 at 4 bits per pixel
    TileGen gen;
    DirectTwin twin(gen);
    Fingerprint f;
    for (int frame = 0; frame < 10; ++frame) {
        regs[24] = frame < 6 ? 0x80000000u | uint32_t(11 * frame) : 0;  // then layer 3 shows at the top
        regs[25] = 0x80000000u | uint32_t(500 - 6 * frame) | uint32_t(frame) << 16;
        regs[26] = 0x80000000u | uint32_t(8 * frame);
        regs[27] = 0x80000000u | uint32_t(3 + 9 * frame) | uint32_t(2 * frame) << 16;
        t.board.frame_count = uint64_t(frame);
        gen.clear();
        for (unsigned y = 0; y < 384; ++y)
            gen.line(t.board, y, regs);
        twin.frame(t.board, [&](unsigned) { return regs; });
        fold_frame(f, gen);
        twin.expect_like(gen, frame);
    }
    keep_png(gen, "sheets");
    EXPECT_EQ(hex(f.h), hex(0x17DD59F93A9B19D9ull));
}

// A layer of distinct tiles and colours that the camera pans across, then
// jumps two tiles in the map with its scroll moved back (the same picture),
// then shows a new place: the seen memory is recorded, re-placed, drawn past
// the edges and forgotten.
TEST(TilePin, SeenMemoryAcrossAPanAndAJump)
{
    tilekit::Tiles t;
    std::mt19937 rng(5);
    tilekit::noise_patterns_and_palette(t, rng);
    for (int L : {1, 2})
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                t.map(L, r, c, uint16_t(rng() % 0x3D00));
    for (int y = 0; y < 384; ++y)
        t.split(y, y < 128 ? 0x0000FFFF : 0x0000F00F);
    uint32_t regs[64] = {};
    TileGen gen;
    DirectTwin twin(gen);
    Fingerprint f;
    int xs = 0;
    for (int frame = 0; frame < 14; ++frame) {
        if (frame == 6) {
            // The map moved two tiles left and the scroll back by 16.
            for (int r = 0; r < 64; ++r) {
                uint16_t row[64];
                for (int c = 0; c < 64; ++c)
                    row[c] = uint16_t(t.get(0xFA000 + uint32_t(r) * 128 + uint32_t(c / 2) * 4) >> ((c & 1) ? 0 : 16));
                for (int c = 0; c < 64; ++c)
                    t.map(1, r, c, row[(c + 2) & 63]);
            }
            xs -= 16;
        }
        if (frame == 10)
            for (int r = 0; r < 64; ++r)
                for (int c = 0; c < 64; ++c)
                    t.map(1, r, c, uint16_t(rng() % 0x3D00));
        xs += 5;
        regs[25] = 0x80000000u | uint32_t(xs & 511) | uint32_t(frame / 3) << 16;
        regs[26] = 0x80000000u | uint32_t((3 * frame) & 511);
        t.board.frame_count = uint64_t(frame);
        gen.clear();
        for (unsigned y = 0; y < 384; ++y)
            gen.line(t.board, y, regs);
        twin.frame(t.board, [&](unsigned) { return regs; });
        fold_frame(f, gen);
        twin.expect_like(gen, frame);
    }
    keep_png(gen, "seen");
    EXPECT_EQ(hex(f.h), hex(0x5DD939832CD1BF16ull));
}

// A stage backdrop the camera pans across, with jumps, rows of sky and
// ground, a bank the game moved, and a line table: the placement, its
// searches and their rationing, the sky past the edges and the panorama.
TEST(TilePin, StageBackdropPanWithJumps)
{
    stagekit::Stage s(200, 60);
    TileGen gen;
    DirectTwin twin(gen);
    Fingerprint f;
    auto camera = [&](int cam_x, int cam_y) {
        const int col = cam_x >> 3;
        const int x0 = ((col - (col & 63)) % s.width + s.width) % s.width;
        s.show(x0, (cam_y >> 3) - 1, cam_x & 511, 8 + (cam_y & 7));
    };
    for (int frame = 0; frame < 40; ++frame) {
        int cam_x = 40 + 7 * frame, cam_y = 64 + (frame % 9);
        if (frame >= 15 && frame < 20)
            cam_x += 600;  // a jump and back
        if (frame >= 25)
            cam_y = frame < 32 ? -200 : 380;  // above the map, then below it
        camera(cam_x, cam_y);
        if (frame == 12)
            s.put_ram16(s.p.bank_table + 2 * 3, 0x1F00);  // the table moves, the screen does not
        if (frame >= 5 && frame < 9) {
            // The game has not yet renewed the name table's left edge column.
            const int xs = (cam_x >> 3) & 63;
            for (int r = 0; r < 64; r += 2)
                s.t.map(3, r, xs, uint16_t(0x800 + r));
        }
        if (frame >= 34) {
            // Layer 3 from its line table: bands of the same scroll.
            s.regs[27] |= 0x8000;
            for (int y = 0; y < 384; ++y)
                s.t.line_scroll(3, y, uint16_t((cam_x & 511) + (y / 48 == 3 ? 512 : 0)));
        }
        s.t.board.frame_count = uint64_t(frame);
        gen.clear();
        for (unsigned y = 0; y < 384; ++y)
            gen.line(s.t.board, y, s.regs);
        twin.frame(s.t.board, [&](unsigned) { return s.regs; });
        fold_frame(f, gen);
        twin.expect_like(gen, frame);
        std::vector<uint32_t> tall;
        gen.aligned_tall(tall);
        gen.sky_past(s.t.board, 64, 64, tall);
        f.add(tall);
        // The sky past the edges read from the twin's own tall picture; the
        // top band by fewer rows than the bottom one.
        const int above = frame % 3 == 0 ? 64 : 5 + frame;
        twin.gen.sky_past(s.t.board, above, 64, twin.tall);
        std::vector<uint32_t> want;
        gen.aligned_tall(want);
        gen.sky_past(s.t.board, above, 64, want);
        EXPECT_EQ(DirectTwin::first_difference(twin.tall, want, TileGen::WIDE), "same") << "sky, frame " << frame;
    }
    TileGen::Panorama p;
    gen.panorama(s.t.board, p);
    f.add(p.pixels);
    f.add(uint32_t(p.screen_x));
    f.add(uint32_t(p.screen_y));
    keep_png(gen, "stage");
    EXPECT_EQ(hex(f.h), hex(0xA527726B7D7D26EFull));
}

}  // namespace
}  // namespace video

// The HUD painters on a drawn fight HUD, compared with committed pictures
// (the top 128 rows of the composed picture). The pictures are integer work
// throughout, so they must match exactly; a changed one is written to the
// test's temporary folder for a person to look at.
#include <gtest/gtest.h>

#include <string>

#include "video/hud/hud.h"
#include "video/png.h"
#include "video/tile_kit.h"
#include "video/tiles/tile_gen.h"

namespace video {
namespace {

constexpr int ROWS = 128;

uint16_t letter(char ch)
{
    const unsigned c = uint8_t(ch);
    return uint16_t(0x180 + (c & 0xF) + 2 * (c & 0x70) + ((c < 'A' || c > '_') ? 0x4000 : 0));
}

// A fight HUD drawn by the tile layers: a blue backdrop on layer 3, plates
// and the game's names and streak words on the text layer.
png::Image draw(const hdn::Profile* profile, const std::string* names, const std::string* streaks)
{
    tilekit::Tiles t;
    t.board.profile = profile;
    for (uint32_t i = 0; i < 0x8000; ++i)
        t.colour(i, tilekit::TRANSPARENT);
    // Backdrop: tile 0x300 (8 bits) with a vertical ramp of blues.
    for (int r = 0; r < 8; ++r)
        for (int p = 0; p < 8; ++p)
            t.pixel8(0x300, r, p, uint32_t(r + (p >> 2)));
    for (int k = 0; k < 16; ++k)
        t.colour(0x300 + k, tilekit::Tiles::rgb(2, 4 + k, 12 + k));
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            t.map(3, r, c, 0x300);
    // Plates: tiles 0x100/0x101 (4 bits, palette block 0x100): a bevelled bar.
    for (int half = 0; half < 2; ++half)
        for (int r = 0; r < 8; ++r)
            for (int p = 0; p < 8; ++p)
                t.pixel4(0x100 + uint32_t(half), r, p, r == 0 ? 3 : r == 7 ? 1 : 2);
    t.colour(0x101, tilekit::Tiles::rgb(6, 6, 10));
    t.colour(0x102, tilekit::Tiles::rgb(12, 12, 20));
    t.colour(0x103, tilekit::Tiles::rgb(24, 24, 30));
    for (int row : {6, 7})
        for (int c = 16; c < 48; c += 2)
            if (c < 26 || c >= 40) {
                t.map(0, row, c, 0x100);
                t.map(0, row, c + 1, 0x101);
            }
    // The game's names: blocks of tile 0x41 (palette block 0x40) on row 6.
    t.fill4(0x41, 1);
    t.colour(0x41, tilekit::Tiles::rgb(31, 31, 0));
    for (int c = 3; c <= 10; ++c)
        t.map(0, 6, c, 0x41);
    for (int c = 50; c <= 58; ++c)
        t.map(0, 6, c, 0x41);
    // Large letters: the top tile a frame, the bottom tile a filled box.
    for (char ch : std::string("ABCDEFGHILMNOPRSTUVWY0123456789")) {
        const uint16_t e = letter(ch);
        for (int r = 0; r < 8; ++r)
            for (int p = 0; p < 8; ++p) {
                t.pixel4(e, r, p, (p == 0 || p == 6 || r == 0) && p < 7 ? 1 : 0);
                t.pixel4(e + 0x10u, r, p, p < 7 && r < 7 && (p == 0 || p == 6 || r == 6 || r == 2) ? 1 : 0);
            }
        for (uint32_t base : {e & 0x7FF0u, (e + 0x10u) & 0x7FF0u})
            t.colour(base | 1, ch >= 'A' ? tilekit::Tiles::rgb(31, 20, 4) : tilekit::Tiles::rgb(10, 28, 31));
    }
    auto write = [&](int col, const std::string& s) {
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] != ' ') {
                t.map(0, 1, col + int(i), letter(s[i]));
                t.map(0, 2, col + int(i), uint16_t(letter(s[i]) + 0x10));
            }
    };
    write(2, "CHALLENGER");
    write(45, "CHAMPION 3 WINS");
    for (int y = 0; y < 384; ++y)
        t.split(y, 0xFFFF0000);
    t.reg(8, 1 << 12 | 1 << 8);  // the text layer: 4 bits per pixel, in front
    t.reg(24, 0x80000000);
    t.reg(27, 0x80000000);

    TileGen gen;
    gen.clear();
    for (unsigned y = 0; y < 384; ++y)
        gen.line(t.board, y, t.board.tile_regs);
    std::vector<uint32_t> back, front, out(496 * 384);
    gen.aligned(back, front);
    HudFlag flag{12, 8, std::vector<uint32_t>(96)};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            flag.pixels[size_t(y) * 12 + x] = y < 4 ? 0xFFFFFFFF : 0xFFD02020;
    const HudFlag* flags[2] = {&flag, &flag};
    hud_names(t.board, front, names, flags, nullptr);
    hud_streak(t.board, front, streaks);
    png::Image img;
    img.width = 496;
    img.height = ROWS;
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < 496; ++x) {
            const size_t i = size_t(y) * 496 + x;
            const uint32_t v = front[i] >= 0x1000000 ? front[i] : back[i] >= 0x1000000 ? back[i] : 0xFF000000u;
            img.rgba.push_back(uint8_t(v >> 16));
            img.rgba.push_back(uint8_t(v >> 8));
            img.rgba.push_back(uint8_t(v));
            img.rgba.push_back(0xFF);
        }
    return img;
}

void expect_golden(const png::Image& got, const std::string& file)
{
    png::Image want;
    std::string error;
    const bool have = png::read(std::string(KX_VIDEO_GOLDENS) + "/" + file, want, error);
    if (!have || want.width != got.width || want.height != got.height || want.rgba != got.rgba) {
        const std::string path = std::string(::testing::TempDir()) + "/" + file;
        png::write(path, got, error);
        ADD_FAILURE() << file << " differs from the committed picture; the new one is in " << path;
    }
}

TEST(HudGolden, TavrinNamesFlagsAndStreaks)
{
    const std::string names[2] = {"KESTREL", "NOVA 7"};
    const std::string streaks[2] = {"", "CHAMPION 12 WINS"};
    expect_golden(draw(hdn::KX3_TAV, names, streaks), "hud-tavrin.png");
}

TEST(HudGolden, BrennikNamesOnTheShiftedPlates)
{
    const std::string names[2] = {"ORIN", ""};
    const std::string streaks[2] = {"NEW Lower", ""};
    expect_golden(draw(hdn::KX3_BN, names, streaks), "hud-brennik.png");
}

}  // namespace
}  // namespace video

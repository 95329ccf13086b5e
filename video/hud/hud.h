#pragma once
// Painters over the finished fight HUD and select screen, in the screen-
// aligned front-layer picture (496 x 384; pixel (x, y) shows the tile
// generator's raster position (x + 2, y + 2)): the online players' names
// with their flags, the win-streak texts, and the boss's select cell.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hdn {
class Halden;
}

namespace video {

// The front-layer picture the painters draw into.
inline constexpr int FRONT_W = 496, FRONT_H = 384;

class TileGen;

// A small flag picture shown beside a name (ARGB, row by row).
struct HudFlag {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// Replaces the game's two names on the fight HUD with `names` (left, right),
// each with its flag when `flags` holds one that fits; `flag_pos` (when
// given) receives each flag's position, -1 when not drawn. False, with the
// picture untouched, when the frame is not the fight HUD.
bool hud_names(const hdn::Halden& board, std::vector<uint32_t>& aligned_front, const std::string* names,
               const HudFlag** flags, int (*flag_pos)[2]);

// The two name plates on rows 6 and 7 of the text layer's map (64 x 64
// entries): the left player's names end before column `left`, the right
// player's start after column `right`.
using TextMap = std::array<uint16_t, 64 * 64>;
bool find_name_plates(const TextMap& text_map, int& left, int& right);
// The text layer's map (layer 0), row by row.
TextMap text_map(const hdn::Halden& board);

// The painted width of `name` in the HUD font (5 per blank, 10 per other
// character, less the last glyph's 3 columns of spacing).
int text_width(const std::string& name);
// `text` in the HUD font, black-outlined, its first glyph's top left at (x, y).
void draw_hud_text(std::vector<uint32_t>& aligned_front, int x, int y, const std::string& text);
// `flag` framed in black, centred on the name row at y = 49; records (x, 49)
// in flag_pos[player] when flag_pos is given.
void draw_hud_flag(std::vector<uint32_t>& aligned_front, const HudFlag& flag, int x, int player,
                   int (*flag_pos)[2]);

// Replaces the game's win-streak words on the fight HUD with `texts` (left,
// right; null: both empty). False, untouched, when the frame is not the HUD.
bool hud_streak(const hdn::Halden& board, std::vector<uint32_t>& aligned_front, const std::string* texts);
// Which characters of a decoded text row belong to the game's streak words
// ("CHALLENGER", "CHAMPION" with its count and "WIN" or "WINS").
std::vector<bool> hud_words(const std::string& row);

// The boss's portrait, decoded once.
struct ZelvraPicture {
    int32_t width = 0;   // 0 not yet decoded, -1 failed, else pixels
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> cell;    // 67 x 90: the portrait's face scaled to the select cell
    std::vector<uint32_t> marker;  // 23 x 18: player 2's cursor marker as last seen
};

// The cell as it continues past the arcade picture's right edge: aligned
// columns 461-533, rows 270-365.
struct ZelvraWide {
    bool valid = false;
    std::vector<uint32_t> pixels;  // 73 x 96
};

bool zelvra_picture(const hdn::Halden& board, ZelvraPicture& picture);
// Paints the boss's cell at the select screen's right edge; false, with
// nothing painted, when the frame is not the select screen.
bool zelvra_cell(const hdn::Halden& board, const TileGen& gen, std::vector<uint32_t>& aligned_front,
                 ZelvraPicture& picture, ZelvraWide* wide);

}  // namespace video

#pragma once
// The game's ROM pictures (stage skies, select portraits): a map of 8 x 8
// tiles over a list of parts, each part with its own palette and tile
// pixels, optionally packed; and the boss's select cell painted from one.
#include <cstdint>
#include <vector>

namespace hdn {
class Halden;
}

namespace video {

class TileGen;

struct TilePictureData {
    int32_t parts = 0;
    int32_t width = 0, height = 0;  // tiles
    uint32_t header = 0;            // the header's ROM address
    std::vector<std::vector<uint16_t>> palettes;  // per part, the colour count rounded up to even
    std::vector<std::vector<uint8_t>> pixels;     // per part, 64 bytes a tile
};

// Decodes picture `index` of the given header and part-list tables (guest
// ROM addresses; CROM addresses in CROM bank `bank`). False, with `out`
// empty, when any read leaves the ROM regions or any count is out of range.
bool tile_picture_data(const hdn::Halden& board, int bank, uint32_t header_table, uint32_t part_table, int index,
                       TilePictureData& out);

// The picture drawn into ARGB pixels (width x 8 by height x 8, row by row);
// tiles naming a missing part or tile stay 0.
std::vector<uint32_t> draw_tile_picture(const hdn::Halden& board, int bank, const TilePictureData& picture);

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

#pragma once
// The game's ROM pictures (stage skies, select portraits): a map of 8 x 8
// tiles over a list of parts, each part with its own palette and tile
// pixels, optionally packed.
#include <cstdint>
#include <vector>

namespace hdn {
class Halden;
}

namespace video {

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

}  // namespace video

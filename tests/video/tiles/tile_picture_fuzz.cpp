// Fuzz target of the ROM picture decoder: the input is the end of the
// program ROM, holding the two tables, the header, the map and the parts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "board/halden.h"
#include "video/tiles/tile_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::unique_ptr<hdn::Halden> board = [] {
        auto b = std::make_unique<hdn::Halden>();
        b->program_rom.assign(0x800000, 0);
        b->crom.assign(0x800000, 0);
        return b;
    }();
    if (size > 0x10000)
        return 0;
    // Guest byte a of the last 64 KiB is host byte a ^ 3.
    const size_t base = 0x800000 - 0x10000;
    std::fill(board->program_rom.begin() + base, board->program_rom.end(), 0);
    for (size_t i = 0; i < size; ++i)
        board->program_rom[(base + i) ^ 3] = data[i];
    video::TilePictureData d;
    if (video::tile_picture_data(*board, 0, 0xFFFF0000u, 0xFFFF0004u, 0, d))
        (void)video::draw_tile_picture(*board, 0, d);
    return 0;
}

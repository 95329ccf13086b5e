#include "kit.h"

#include <malloc.h>

namespace {
// Boards are big (over 250 MB of ROM regions and memories) and tests make
// them one after another: keep freed blocks in the heap so that the next
// board reuses pages already mapped instead of faulting in new ones.
const bool heap_kept = [] {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();
}  // namespace

namespace kit {

bool load(hdn::Halden& board, const RomImage& image, std::string& error)
{
    if (!board.load_roms(regions(image), error))
        return false;
    board.power_on();
    return true;
}

std::unique_ptr<hdn::Halden> boot(const std::string& elf_path, std::string& error, const hdn::Profile* profile)
{
    RomImage image;
    if (!load_elf(image, elf_path, error))
        return nullptr;
    auto board = std::make_unique<hdn::Halden>();
    board->profile = profile;
    if (!load(*board, image, error))
        return nullptr;
    return board;
}

std::unique_ptr<hdn::Halden> blank_board(const hdn::Profile* profile)
{
    RomImage image;
    image.poke32(0xFFF00100, 0x48000000);  // b .
    auto board = std::make_unique<hdn::Halden>();
    board->profile = profile;
    std::string error;
    if (!load(*board, image, error))
        return nullptr;
    return board;
}

}  // namespace kit

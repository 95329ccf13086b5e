/*
 * Hashes the five ROMs with the run-time patches taken out, then patches the board again as it
 * was. The boss flags are read before the removal, so the same variant can be put back.
 */
#include "network/adapter/content_hash.h"

#include <vector>

#include "board/halden.h"
#include "network/session/hash.h"

namespace kx3net {

namespace {

uint64_t hash_of(const std::vector<uint8_t>& rom)
{
    return kxnet::hash64(rom.data(), rom.size());
}

}  // namespace

uint64_t content_hash(hdn::Halden& board)
{
    const bool free_play = !board.free_play_patches.empty();
    const bool zelvra = !board.zelvra_patches.empty();
    const bool extra = board.zelvra_extra, short_ = board.zelvra_short;
    if (free_play)
        board.show_free_play_text();
    if (zelvra)
        board.set_zelvra(false, false, false, false);
    const uint64_t parts[5] = {hash_of(board.program_rom), hash_of(board.crom), hash_of(board.model_rom),
                               hash_of(board.sound_rom), hash_of(board.sample_rom)};
    if (free_play)
        board.hide_free_play_text();
    if (zelvra)
        board.set_zelvra(true, extra, short_, false);
    // Multiplying before each xor makes the order count, so the same contents in swapped ROMs do
    // not simply cancel out.
    uint64_t h = parts[0];
    for (int i = 1; i < 5; ++i)
        h = (h * 0x100000001B3ull) ^ parts[i];
    return h;
}

}  // namespace kx3net

// The 64-bit hash of the game's ROMs that two copies compare before a match.
// The board's run-time patches are left out, so a patched and an unpatched
// copy of the same set agree.
#pragma once

#include <cstdint>

namespace hdn {
class Halden;
}

namespace kx3net {

// Takes out the free-play and boss patches that are applied, hashes the
// program ROM, CROM, model ROM, sound ROM and sample ROM, and puts back
// exactly the patches it took out (game RAM untouched).
uint64_t content_hash(hdn::Halden& board);

}  // namespace kx3net

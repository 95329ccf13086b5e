// One player's controls as the 16-bit input word the netcode sends and
// stores for every frame: bits 0..9 up, down, left, right, punch, kick,
// guard, escape, start, coin; bits 10..15 are 0 and ignored. Test and
// service never travel.
#pragma once

#include <cstdint>

namespace hdn {
struct Controls;
}

namespace kx3net {

uint16_t pack(const hdn::Controls& controls, int player);
// Writes the player's ten controls from the word; test and service := 0.
void unpack(uint16_t word, int player, hdn::Controls& controls);

}  // namespace kx3net

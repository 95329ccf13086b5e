/*
 * Converts between a player's controls and the input word through one table, so both directions
 * agree on the bit order.
 */
#include "network/adapter/input_pack.h"

#include "board/halden.h"

namespace kx3net {

namespace {

// The control of each bit of the word, bit 0 first.
constexpr hdn::Controls::Input word_bits[10] = {
    hdn::Controls::UP,    hdn::Controls::DOWN, hdn::Controls::LEFT,   hdn::Controls::RIGHT,
    hdn::Controls::PUNCH, hdn::Controls::KICK, hdn::Controls::GUARD, hdn::Controls::ESCAPE,
    hdn::Controls::START, hdn::Controls::COIN,
};

}  // namespace

// Any nonzero control counts as pressed: up and punch held together give 0x0011.
uint16_t pack(const hdn::Controls& controls, int player)
{
    uint16_t word = 0;
    for (int bit = 0; bit < 10; ++bit)
        if (controls[2 * word_bits[bit] + player] != 0)
            word = static_cast<uint16_t>(word | 1u << bit);
    return word;
}

void unpack(uint16_t word, int player, hdn::Controls& controls)
{
    for (int bit = 0; bit < 10; ++bit)
        controls.at(word_bits[bit], player) = (word >> bit) & 1;
    // Cleared each time, so a locally held switch cannot make the two boards run differently.
    controls.at(hdn::Controls::TEST, player) = 0;
    controls.at(hdn::Controls::SERVICE, player) = 0;
}

}  // namespace kx3net

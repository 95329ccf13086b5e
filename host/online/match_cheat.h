// The boss-stage cheat in a played match. Offline the cheat moves the game's
// luck counter; online both boards must keep the same RAM, so it only holds
// Start for this side's player and confirms at the next good second, on the
// word this side sends, counting down on screen.
#pragma once
#include <cstdint>

#include "host/game/boss_cheat.h"

class Online;
namespace hdn {
class Halden;
}

namespace host {

// This side's word for the frame the session plays it on: the cheat played
// for the board's player this side plays (player 1 when it hosts), with the
// frames the word waits in the session before the board plays it, and no
// RAM written. Its events go to `report`, with the countdown. Outside a
// played match the word passes untouched.
uint16_t match_cheat_word(Online& online, ZelvraStage& state, int setting, hdn::Halden& board, uint16_t word,
                          const ZelvraReport* report);

// Whether the online match plays with the boss, so a match's start paints
// its select cell: never without the controller.
bool online_plays_boss(const Online* online);

}  // namespace host

// Round and match wins read from game RAM: the two round-win counters and the
// players-in-game byte, settled once a reading has held for 30 more frames.
#pragma once

#include <cstdint>

namespace hdn {
class Halden;
}

namespace kx3net {

struct Score {
    uint32_t wins[2] = {};           // versus matches won by player 1 and 2
    uint32_t versus_rounds[2] = {};  // rounds won in matches versus from their first round
    uint32_t rounds = 0;             // every settled round-win step of either player
    uint8_t settled_wins[2] = {};    // the counters of the last settled reading
    uint8_t seen[3] = {};            // the last reading
    uint8_t players = 0;             // the players byte of the last settled reading
    uint32_t held = 0;               // further readings the last one has stayed the same
    bool versus = false;             // the match has been versus from its first round

    // Player 1's and 2's counters and the players byte (low two bits: bit 0
    // player 1 in the game, bit 1 player 2). False, leaving `out` alone, when
    // the edition has no counters.
    static bool bytes(const hdn::Halden& board, uint8_t out[3]);
    // Feeds the board's current score bytes, where the edition has them.
    void frame(const hdn::Halden& board);
    // One reading.
    void feed(const uint8_t b[3]);
};

}  // namespace kx3net

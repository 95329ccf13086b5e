/*
 * Turns a stream of raw score readings into round and match tallies. Each frame's three RAM bytes
 * go to feed, which restarts its count on a change and otherwise waits for the reading to settle.
 * It then compares it with the previous settled one: one up is a won round, both back to zero ends
 * the match.
 */
#include "network/adapter/score.h"

#include "board/guest_memory.h"
#include "board/halden.h"
#include "board/profile.h"

namespace kx3net {

namespace {

// A reading is settled once it has stayed the same for this many more frames:
// the counters change in steps the game may show for a moment only.
constexpr uint32_t settle_readings = 30;

uint8_t ram_byte(const hdn::Halden& board, uint32_t address)
{
    return static_cast<uint8_t>(hdn::guest_byte(board.ram, address, 0));
}

}  // namespace

bool Score::bytes(const hdn::Halden& board, uint8_t out[3])
{
    const hdn::Profile& p = *board.profile;
    if (p.p1_wins_addr == 0)
        return false;
    out[0] = ram_byte(board, p.p1_wins_addr);
    out[1] = ram_byte(board, p.p2_wins_addr);
    out[2] = ram_byte(board, p.match_state_addr) & 3;
    return true;
}

void Score::frame(const hdn::Halden& board)
{
    uint8_t b[3];
    if (bytes(board, b))
        feed(b);
}

void Score::feed(const uint8_t b[3])
{
    if (b[0] != seen[0] || b[1] != seen[1] || b[2] != seen[2]) {
        seen[0] = b[0];
        seen[1] = b[1];
        seen[2] = b[2];
        held = 0;
        return;
    }
    // Equality makes a steady reading settle once: repeats 1 to 29 wait, 30 acts, 31 is already
    // past it.
    if (++held != settle_readings)
        return;
    players = b[2];
    const bool v = players == 3;
    const uint8_t a = settled_wins[0], c = settled_wins[1];
    const bool first_round = a == 0 && c == 0;
    for (int side = 0; side < 2; ++side) {
        if (b[side] != settled_wins[side] + 1)
            continue;
        ++rounds;
        if (first_round)
            versus = v;
        if (!v)
            versus = false;
        else if (versus)
            ++versus_rounds[side];
    }
    // Judged by the old settled counters, as the new ones are already zero: 2-1 falling to 0-0 in
    // a versus match adds a win for player 1.
    if (b[0] == 0 && b[1] == 0 && (a != 0 || c != 0)) {
        if (a != c && versus)
            ++wins[a > c ? 0 : 1];
        versus = false;
    }
    settled_wins[0] = b[0];
    settled_wins[1] = b[1];
}

}  // namespace kx3net

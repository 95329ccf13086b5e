/*
 * Small decisions the loop takes around a frame, made from their arguments. Only seed_seen_boot
 * changes the board, and only IdleSelect remembers anything between calls.
 */
#include "host/loop/frame_rules.h"

#include <algorithm>

#include "board/halden.h"
#include "host/game/boot.h"
#include "network/adapter/start_blob.h"

namespace host {

bool seed_seen_boot(hdn::Halden& board, bool boot_seen, bool scripted, const BootSwitches& switches,
                    uint64_t before, uint64_t after, const std::function<uint32_t()>& fresh)
{
    if (!boot_seen || !board.profile)
        return false;
    const uint64_t count = uint64_t(std::max(0, int(board.profile->versus_boot_frames)));
    // Acts on the crossing alone: for a count of 100, 96 to 104 acts and 100 to 101 does not.
    if (count == 0 || before >= count || after < count)
        return false;
    if (scripted) {
        // A negative versus_count leaves the board's own count alone.
        if (switches.versus_count >= 0)
            kx3net::set_versus_count(board, uint32_t(switches.versus_count));
        if (switches.seed_given)
            kx3net::set_random_seed(board, switches.seed);
    } else {
        kx3net::set_versus_count(board, kx3net::random_versus_count());
        kx3net::set_random_seed(board, fresh());
    }
    return true;
}

bool order_reseed_allowed(bool tavrin, bool random_order, int online_mode, bool room2_board, bool match_board)
{
    return tavrin && random_order && online_mode == 0 && !room2_board && !match_board;
}

uint32_t order_seed(bool scripted, const BootSwitches& switches, const std::function<uint32_t()>& fresh)
{
    // The product wraps at 32 bits: seed 2 gives 0x3c6ef372.
    if (scripted && switches.seed_given)
        return uint32_t(switches.seed * 0x9e3779b9u);
    return fresh();
}

bool fast_forward(bool tab_held, bool frozen, bool online_match)
{
    return tab_held && !frozen && !online_match;
}

bool IdleSelect::step(bool room_open, int mode_byte)
{
    const bool now = room_open && mode_byte == 5;
    // Only the change into the idle state counts, so a stretch that ends between two calls would
    // go unnoticed.
    const bool first = now && !was_;
    was_ = now;
    return first;
}

}  // namespace host

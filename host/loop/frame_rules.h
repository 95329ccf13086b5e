// What the loop does after an offline frame besides drawing it: the draws a
// seen boot gets at the boot-frame count, the CPU opponents' order drawn
// afresh, and the note that a Rooms 2 room's board sits at the character
// select between its matches; and when the frames may run fast.
#pragma once
#include <cstdint>
#include <functional>

namespace hdn {
class Halden;
}

namespace host {

struct BootSwitches;

// A boot that was seen (the arcade way, --show-boot, an input script) ran
// the game's own boot frames as ordinary frames; once the frames shown pass
// the edition's boot-frame count (`before` < count <= `after`), the game
// gets its versus count and random seed: a scripted run those its switches
// give (KX3_VERSUS_COUNT, KX3_SEED, each when set), other runs fresh ones.
// `fresh` gives a fresh 32-bit value (the system's random device). True when
// it acted.
bool seed_seen_boot(hdn::Halden& board, bool boot_seen, bool scripted, const BootSwitches& switches,
                    uint64_t before, uint64_t after, const std::function<uint32_t()>& fresh);

// Whether Tavrin's CPU opponents' order may be drawn afresh: the setting
// asks for it and the board is the player's own, with no online activity.
bool order_reseed_allowed(bool tavrin, bool random_order, int online_mode, bool room2_board, bool match_board);

// The seed for the order: in a scripted run with KX3_SEED, that seed times
// 0x9e3779b9 (32 bits), so the run is the same every time; else `fresh`.
uint32_t order_seed(bool scripted, const BootSwitches& switches, const std::function<uint32_t()>& fresh);

// Fast forward (Tab held: 8 frames a pass, their sound dropped) is for the
// player's own game only: never while the clock stands still, and never in
// an online match played or watched, where the frames keep the peer's pace.
bool fast_forward(bool tab_held, bool frozen, bool online_match);

// The Rooms 2 board alone at the character select: true on the first frame
// of each stretch in which a room is open, no online match runs and the
// game's mode byte reads 5 (the select).
class IdleSelect {
public:
    bool step(bool room_open, int mode_byte);

private:
    bool was_ = false;
};

}  // namespace host

/*
 * Turns environment variables into switches and applies them to one frame's input word in a fixed
 * order: the test player's word replaces the given one, spammed Start is added on top, and the
 * away rule clears the result last. Between frames the player keeps its random state, pulse count,
 * held word and the start of the rematch wait.
 */
#include "host/testing/room2_player.h"

#include <cstdlib>
#include <cstring>

#include "board/halden.h"
#include "network/adapter/input_pack.h"

namespace host {

namespace {

constexpr int WATCHING = 4;

// "2.5" gives 2500; text without a leading number gives 0, and only an unset variable gives
// `otherwise`.
double seconds_as_ms(const char* text, double otherwise)
{
    return text ? std::strtod(text, nullptr) * 1000.0 : otherwise;
}

}  // namespace

Room2Switches Room2Switches::read(const std::function<const char*(const char*)>& get)
{
    Room2Switches s;
    const char* fight = get("KX3_ROOM2_FIGHT");
    s.fight = fight != nullptr;
    s.win = fight && std::strcmp(fight, "win") == 0;
    s.rematch_after_ms = seconds_as_ms(get("KX3_ROOM2_REMATCH_AFTER"), 0);
    s.winner_idle = get("KX3_ROOM2_WINNER_IDLE") != nullptr;
    s.away_after_ms = seconds_as_ms(get("KX3_ROOM2_AWAY_AFTER"), -1);
    s.spam_start = get("KX3_ROOM2_SPAM_START") != nullptr;
    return s;
}

bool room2_spam_due(bool spam_start, bool room_open, uint64_t pass)
{
    return spam_start && room_open && pass % 10 <= 2;
}

// Start held for 6 of every 40 frames of the pulse count (frames 1 to 5 the
// first time round, as the count starts at 0).
uint16_t Room2TestPlayer::start_pulse()
{
    ++start_count;
    return start_count % 40 < 6 ? START_BIT : 0;
}

// Buttons come from r, the xorshift state before its last shift. The masks set the odds: 1 in 4
// for left, right and kick, 1 in 8 for up, down and guard, 1 in 2 for punch. An r of 5 presses
// right, down, kick and guard.
uint16_t Room2TestPlayer::random_word()
{
    uint64_t x = rng;
    x ^= x << 13;
    x ^= x >> 7;
    const uint32_t r = uint32_t(x);
    x ^= x << 17;
    rng = x;
    using Input = hdn::Controls::Input;
    hdn::Controls c;
    c.at(Input::LEFT, 0) = (r & 3) == 0;
    c.at(Input::RIGHT, 0) = (r & 3) == 1;
    c.at(Input::UP, 0) = (r & 0x1c) == 0;
    c.at(Input::DOWN, 0) = (r & 0x1c) == 4;
    c.at(Input::PUNCH, 0) = (r >> 5) & 1;
    c.at(Input::KICK, 0) = (r & 0xc0) == 0;
    c.at(Input::GUARD, 0) = (r & 0x700) == 0;
    last_word = kx3net::pack(c, 0);
    // The word serves this frame and hold_left more, 4 to 11 in all.
    hold_left = 3 + int((rng >> 12) & 7);
    return last_word;
}

uint16_t Room2TestPlayer::step(uint16_t w, const Room2View& v, const Room2Switches& s, uint64_t now_ms,
                               uint64_t ticks_ns)
{
    const bool away = s.away_after_ms >= 0 && double(now_ms) >= s.away_after_ms;
    if (s.fight && !away && v.room_open && v.seated && v.mode != WATCHING) {
        if (!seeded) {
            // The constant keeps a tick count of 0 from seeding 0, a state xorshift cannot leave.
            rng = ticks_ns ^ 0x9e3779b97f4a7c15ull;
            seeded = true;
        }
        const int wait = v.start_wait;
        uint16_t start = 0;
        if (wait == 3) {
            if (rematch_since == 0)
                rematch_since = now_ms;
            if (double(now_ms - rematch_since) >= s.rematch_after_ms)
                start = start_pulse();
        } else {
            // Forgotten here, so the next rematch waits its full delay again.
            rematch_since = 0;
            if (wait == 1)
                start = start_pulse();
        }
        // The players' own presses are dropped: the test player alone plays.
        w = start;
        if (s.win && wait != 1 && !(s.winner_idle && wait == 4)) {
            const uint16_t word = hold_left-- > 0 ? last_word : random_word();
            w = uint16_t(start | word);
        }
    }
    if (room2_spam_due(s.spam_start, v.room_open, v.pass))
        w |= START_BIT;
    // Silences a person's presses too, with or without the fight switch.
    if (away)
        w = 0;
    return w;
}

}  // namespace host

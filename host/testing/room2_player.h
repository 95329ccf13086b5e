// The Rooms 2 test player: a room member that plays without a person, for
// test runs of Rooms 2 (KX3_ROOM2_FIGHT and its companions). In every online
// frame it works on this side's 10-bit input word (bit 8, 0x100, is Start):
// it presses Start whenever the match waits for this side, fights at random
// with "win", holds back before a rematch, idles while it has won, and from
// a given time sends nothing at all.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>

namespace host {

inline constexpr uint16_t START_BIT = 0x100;

// What the test player reads of the online controller in an online frame.
struct Room2View {
    // Online::start_wait(): 0 nothing; 1 this side hasn't pressed Start since
    // the match began; 2 the other side hasn't; 3 this side is out of the
    // game (a continue or rematch is up to it); 4 the other side is.
    int start_wait = 0;
    bool room_open = false;  // a Rooms 2 room is open
    bool seated = false;     // this member sits at the table
    int mode = 0;            // the online controller's mode; 4 is watching
    uint64_t pass = 0;       // the main loop's pass count
};

struct Room2Switches {
    bool fight = false;              // KX3_ROOM2_FIGHT set: the test player is on
    bool win = false;                // KX3_ROOM2_FIGHT is exactly "win": it also fights
    double rematch_after_ms = 0;     // KX3_ROOM2_REMATCH_AFTER seconds, x 1000
    bool winner_idle = false;        // KX3_ROOM2_WINNER_IDLE
    double away_after_ms = -1;       // KX3_ROOM2_AWAY_AFTER seconds since SDL's start, x 1000; -1 never
    bool spam_start = false;         // KX3_ROOM2_SPAM_START
    // Reads the variables through `get` (getenv by default).
    static Room2Switches read(const std::function<const char*(const char*)>& get);
};

// The Start spam of test runs: Start pressed in the passes whose count
// modulo 10 is 0, 1 or 2 while a Rooms 2 room is open. Outside online
// frames it presses player 1's Start.
bool room2_spam_due(bool spam_start, bool room_open, uint64_t pass);

// The test player's state: one for the process, never reset.
struct Room2TestPlayer {
    uint64_t rng = 0;             // xorshift state, seeded at the first action
    bool seeded = false;
    int start_count = 0;          // frames in which the Start rule pulsed
    uint64_t rematch_since = 0;   // tick (ms) the wait for a rematch began; 0: none
    int hold_left = 0;            // frames the last random word is still used
    uint16_t last_word = 0;

    // This side's word `w` for the frame, as the frame pacing made it from
    // the players' controls; returns the word to send. `now_ms` is SDL's tick
    // count, `ticks_ns` its nanosecond count (the seed at the first action).
    uint16_t step(uint16_t w, const Room2View& view, const Room2Switches& s, uint64_t now_ms, uint64_t ticks_ns);

private:
    uint16_t start_pulse();
    uint16_t random_word();
};

// The test player as the online frames' input step uses it: the switches
// are read at the first online frame, then the word goes through the player.
// Call after the word is made from the players' controls and before the
// rule that a watching side sends all ones.
class Room2Player {
public:
    explicit Room2Player(std::function<const char*(const char*)> get) : get_(std::move(get)) {}
    uint16_t online_frame(uint16_t w, const Room2View& view, uint64_t now_ms, uint64_t ticks_ns)
    {
        if (!read_) {
            switches_ = Room2Switches::read(get_);
            read_ = true;
        }
        return player_.step(w, view, switches_, now_ms, ticks_ns);
    }
    const Room2TestPlayer& state() const { return player_; }

private:
    std::function<const char*(const char*)> get_;
    bool read_ = false;
    Room2Switches switches_;
    Room2TestPlayer player_;
};

}  // namespace host

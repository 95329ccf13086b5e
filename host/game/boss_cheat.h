// The boss-stage cheat. On the stage screen the challenger gets the boss's
// version of a stage only by holding Start and confirming at a good second
// of the countdown, which a luck counter in RAM decides. The cheat asks for
// it (or for the stage's KX3 version, or the plain stage) with a button
// chord and presses the right buttons at the right moment: offline it moves
// the luck counter so the current second is good; online, where RAM must not
// change, it waits for the next good second or reports that none is left.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace hdn {
class Halden;
}

namespace host {

// A player's input word: bits 0-3 up, down, left, right; 4-7 punch, kick,
// guard, escape; 8 start; 9 coin.
namespace pad {
inline constexpr uint16_t UP = 1 << 0, DOWN = 1 << 1, LEFT = 1 << 2, RIGHT = 1 << 3;
inline constexpr uint16_t PUNCH = 1 << 4, KICK = 1 << 5, GUARD = 1 << 6, ESCAPE = 1 << 7;
inline constexpr uint16_t START = 1 << 8, COIN = 1 << 9;
inline constexpr uint16_t BUTTONS = PUNCH | KICK | GUARD | ESCAPE;
}  // namespace pad

// What the cheat reports, one event per frame at most.
enum ZelvraEvent {
    ZELVRA_NONE = 0,
    ZELVRA_PICK_IN = 1,     // value: seconds until the pick
    ZELVRA_NEVER = 2,       // the stage has no boss version on this screen
    ZELVRA_NOT_NOW = 3,     // online: no good second left
    ZELVRA_CAVE = 4,        // Brennik's cave: its KX3 version, the boss's look
    ZELVRA_PICKED = 5,      // value: the stage the game picked
};

struct ZelvraStage {
    // 0 off; 1, 2, 7 the chords; 3 to 6 one button (guard, punch, kick, escape).
    int setting = 7;
    struct Player {
        uint16_t history[32] = {};  // the last input words, oldest overwritten
        int written = 0;            // words written so far
        bool engaged = false;       // the cheat drives this player's pick
        bool cave = false, punched = false, boss_less = false, reported = false, holding = false;
        uint16_t held = 0;          // the buttons held for a plain pick
        int target = -1;            // the second to confirm in; -1 none
        uint16_t previous_buttons = 0;
        int countdown_s = 0;        // seconds until the cheat confirms; 0 none
    } players[2];
    int countdown_s = 0;  // for the menu: the larger of the two players' countdowns

    void clear(int player);
};

// The stage the player's cursor will stand on once the inputs of the last
// `frames` frames (0 to 30) have reached the game.
int stage_at_cursor(const ZelvraStage& state, const hdn::Halden& board, int player, uint16_t word, int frames);

// One player's frame, before the board runs: returns the input word to use.
// `frame_offset` is how many of the player's last words, this one included,
// the board's RAM has not seen yet: 0 for local play, where the board plays
// the word next as its RAM stands; online the words the session still holds
// back and this one. `offline` allows moving the luck counter.
uint16_t zelvra_stage_step(ZelvraStage& state, hdn::Halden& board, int player, uint16_t word, int frame_offset,
                           bool offline, int& event, int& value);

// Where the cheat's events go: the log, the shell's toast (shown for six
// seconds; events 2 and 4 have one) and the not-now notice's deadline; and
// where the shell reads the countdown it shows.
struct ZelvraReport {
    std::function<void(const std::string&)> log;
    std::function<void(int event)> toast;
    std::atomic<int64_t>* not_now_until = nullptr;  // milliseconds on `now_ms`'s clock
    std::function<int64_t()> now_ms;
    std::atomic<int>* countdown = nullptr;  // seconds; 0 none
};
void report_zelvra_stage(const ZelvraReport& report, int event, int value);
// The state's countdown (the larger of the two players') to the shell.
void share_zelvra_countdown(const ZelvraReport& report, const ZelvraStage& state);

}  // namespace host

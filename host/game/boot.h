// Booting the game on top of the board's reset: the play style's patches,
// the boss on the select screen, the settling frames that let the game set
// up its settings, the coin setting, the boot frames run unseen, and the
// game's versus count and random seed. Also the restart of the Game page
// and the online glue.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace settings {
struct Settings;
}

namespace host {

class Game;

// The play style: the PC way (free play, boot frames unseen) unless the
// player chose the arcade way.
bool pc_way(const settings::Settings& settings);

// The test switches the boot reads from the environment.
struct BootSwitches {
    long long quit_after = -1;  // KX3_QUIT_AFTER: the run's frame limit; -1 none
    int versus_count = -1;      // KX3_VERSUS_COUNT: 0 to 15; -1 drawn at random
    bool seed_given = false;    // KX3_SEED
    uint32_t seed = 0;

    // Reads the three switches; a value that does not parse is logged and
    // left unset.
    static BootSwitches from_environment(const std::function<void(const std::string&)>& log);
};

// KX3_QUIT_AFTER: a whole decimal number of frames, 0 or more.
bool parse_quit_after(const char* text, long long& frames);
// KX3_VERSUS_COUNT: a decimal number from 0 to 15 (the game counts 16).
bool parse_versus_count(const char* text, int& count);
// KX3_SEED: decimal, hexadecimal after "0x", or octal after a leading 0; 32 bits.
bool parse_seed(const char* text, uint32_t& seed);

// What a boot needs beyond the game: the settings it reads and writes, the
// run's switches and the shell's parts of a restart.
struct Boot {
    using Log = std::function<void(const std::string&)>;

    Game& game;
    settings::Settings& settings;
    BootSwitches switches;
    bool show_boot = false;  // --show-boot: the boot frames are seen
    bool scripted = false;   // a scripted test run: the boot frames are seen
    // The shell's parts of a restart: before (close the menu, clear the
    // window to black and present it) and after (its frame counters and
    // frame clock back to the start).
    std::function<void()> before_restart, after_restart;
    Log log;

    bool settings_changed = false;  // arcade_coins took a new value
    uint64_t boot_frames = 0;       // frames run unseen by the last boot

    Boot(Game& game, settings::Settings& settings, Log log = {});
};

// Boots the game; at start-up after the memory is read, and by restart_game.
void boot_game(Boot& boot);

// Saves the memory through the saver and boots again; nothing while a match
// holds the board. False when it did not restart.
bool restart_game(Boot& boot);

}  // namespace host

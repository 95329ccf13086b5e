// The player's settings as the host reads them: plain data, filled from
// "settings.ini" and edited by the menu pages.
#pragma once
#include <cstdint>

namespace settings {

struct Settings {
    bool arcade_mode = false;     // the arcade way: coins, boot frames seen; false: the PC way
    int cheat_zelvra = 0;         // 0 off, 1 to 3: the boss offered on the select screen
    int cheat_zelvra_stage = 0;   // 0 to 7
    bool cheat_debug_mode = false;
    // -2: nothing remembered; -1: the game's own setting was free play; else
    // the game's own coin setting (1 to 26) while the PC way forces free play.
    int arcade_coins = -2;
    bool online_chime = true;
};

}  // namespace settings

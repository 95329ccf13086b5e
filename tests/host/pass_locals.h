// The locals the main loop lends the online pass, on a game host that loaded
// nothing, and the pass's context made of them over a menu (a real one, or
// one with no documents).
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/game/game.h"
#include "host/online/online_pass.h"
#include "online/online.h"
#include "settings/settings.h"
#include "ui/menu/game_menu.h"

namespace kxtest {

struct PassLocals {
    host::Game game{false, [](const std::string&) {}};
    Online online{game.board};
    settings::Settings settings;
    SDL_AudioStream* chime = nullptr;
    bool match_running = false;
    host::PendingCommands pending;
    uint64_t frames_run = 0;
    bool menu_closed = false, restart_clock = false, memory_held = false, in_flight = false;
    std::vector<uint8_t> kept_backup, kept_eeprom;
    uint16_t held = 0;
    int restarts = 0;  // the game restarted by the pass
    // A hidden run's pass, without a window or the game's sound.
    host::OnlinePassContext ctx;

    explicit PassLocals(game_menu* menu, uint64_t versus_boot_frames = 0)
        : ctx{online, game, settings, menu, chime, nullptr, nullptr, true, match_running, pending, frames_run,
              versus_boot_frames, menu_closed, restart_clock, memory_held, kept_backup, kept_eeprom, in_flight, held,
              [this] { ++restarts; }}
    {
    }
    PassLocals(const PassLocals&) = delete;
    PassLocals& operator=(const PassLocals&) = delete;
};

}  // namespace kxtest

// The demo sets' game loaded from its zip and booted as a run of the program
// boots it, with a fixed seed so runs compare.
#pragma once

#include <memory>
#include <string>

#include "host/game/boot.h"
#include "host/game/game.h"
#include "settings/settings.h"

namespace benchkit {

// Null, with the reason in `error`, when the zip does not load.
inline std::unique_ptr<host::Game> boot_demo(const std::string& zip, settings::Settings& settings, std::string& error)
{
    auto game = std::make_unique<host::Game>(true, [](const std::string&) {});
    if (!game->load(zip, error, false))
        return nullptr;
    host::Boot boot(*game, settings, [](const std::string&) {});
    boot.switches.seed_given = true;
    boot.switches.seed = 1;
    host::boot_game(boot);
    return game;
}

}  // namespace benchkit

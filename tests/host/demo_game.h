// The demo game's sets ("kx3.zip", "kx3bn.zip"), packed once per process into
// a temporary folder, and games loaded from them through the ordinary ROM-set
// path (Game::load: the zip reader, the recompiler, the sound board).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board/halden.h"
#include "demo_set.h"
#include "demo_world.h"
#include "settings/settings.h"
#include "host/game/boot.h"
#include "host/game/game.h"
#include "host/temp_folder.h"

namespace kxtest {

inline const std::string& demo_sets()
{
    static const TempFolder folder;
    static const bool packed = [] {
        std::string error;
        const bool ok = demo::write_sets(folder.path.string(), error);
        if (!ok)
            ADD_FAILURE() << "cannot pack the demo: " << error;
        return ok;
    }();
    static const std::string path = packed ? folder.path.string() : std::string();
    return path;
}

// A game loaded from the demo's set of `profile`; its clock fixed so that
// two games run alike. `log` receives the game's log lines.
inline std::unique_ptr<host::Game> demo_game(bool interpret = false, bool threaded_tiles = false,
                                             const hdn::Profile* profile = hdn::KX3_TAV,
                                             host::Game::Log log = [](const std::string&) {})
{
    auto game = std::make_unique<host::Game>(threaded_tiles, std::move(log));
    game->board.profile = profile;  // the version chosen: the set to read
    std::string error;
    const std::string zip = demo_sets() + (profile == hdn::KX3_BN ? "/kx3bn.zip" : "/kx3.zip");
    if (demo_sets().empty() || !game->load(zip, error, interpret)) {
        ADD_FAILURE() << "cannot load " << zip << ": " << error;
        return nullptr;
    }
    game->board.rtc_time = 1700000000;
    return game;
}

// Boots `game` as the program does, with the draws of its boot fixed (the
// versus count and the seed) so that two boots run alike; returns the
// frames the boot ran.
inline uint64_t boot_fixed(host::Game& game, settings::Settings& settings, int versus_count, uint32_t seed)
{
    host::Boot boot(game, settings, [](const std::string&) {});
    boot.switches.versus_count = versus_count;
    boot.switches.seed_given = true;
    boot.switches.seed = seed;
    host::boot_game(boot);
    return boot.boot_frames;
}

inline uint32_t demo_var(const hdn::Halden& board, int word) { return board.peek32(0xA0000 + 4 * word); }
inline uint8_t guest_byte(const std::vector<uint8_t>& memory, uint32_t a) { return memory[a ^ 3]; }

}  // namespace kxtest

// The menu pages joined to the running program: the locals the pages share
// with the main loop, and the hooks that reach the game, the sound board and
// the pads.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/pages/pages.h"

namespace host {

struct App;

// What the pages and the main loop share beyond App.
struct MenuLocals {
    int freecam_request = -1;
    bool service_request = false;
    bool identity_done = false;
    bool pc_way = true;
    std::vector<uint8_t> arcade_snapshot;
    std::vector<::FoundGame> found_games;
    Renderer3d renderer_3d;
};

// The pages over `app` and `locals`; `restart_game` is the loop's own.
std::unique_ptr<MenuPages> make_menu_pages(App& app, MenuLocals& locals, std::unique_ptr<MenuState>& state,
                                           std::function<void()> restart_game);

}  // namespace host

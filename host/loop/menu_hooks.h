// The menu pages joined to the running program: the locals the pages share
// with the main loop, and the hooks that reach the game, the sound board and
// the pads.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/pages/pages.h"

class Online;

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

// What the pages reach of the main loop itself.
struct LoopLinks {
    std::function<void()> restart_game;
    std::function<void()> clear_pause;  // both of the loop's pause flags
};

// The pages over `app` and `locals`: the editions found at start-up, the
// renderer decided then, and hooks into the game, the window and the loop.
std::unique_ptr<MenuPages> make_menu_pages(App& app, MenuLocals& locals, std::unique_ptr<MenuState>& state,
                                           LoopLinks loop);

// The Online page's save hook: marks the settings for writing, and fills the
// online identity again when the stage-select choice changed.
std::function<void()> online_save_hook(App& app, Online& online, bool& identity_done);
// The shell's builder of the Online page: fills the online identity, then
// builds the page with that save hook.
std::function<menu_page()> online_page_maker(App& app, Online& online, bool& identity_done);

// Where the 3D is drawn can change during the run (a GPU fall-back): the
// pages' copy follows it each pass.
void note_renderer_state(const App& app, MenuLocals& locals);

// The menu open again on the Game page over the root page, titled for the
// online mode, with the row that was selected still selected.
void open_game_page(game_menu& menu, MenuPages& pages, int online_mode);

// The root page's Online row.
int online_row(const MenuState& state);
// The menu opened afresh on the root page with its Online row selected, and
// the Online page pushed over it as that row does (when the run has one).
void open_online_page(game_menu& menu, MenuPages& pages, MenuState& state);

}  // namespace host

/*
 * Builds the menu's pages and fills a MenuState with closures through which they act on the game,
 * the window, the pads and the online controller. The closures hold App, Game, Online and the
 * shared locals by reference, so those objects must outlive the state and the pages. Window, pads,
 * shape and picture are looked up when a hook runs, so a part that is absent at build time can
 * appear later; Game and Online are fixed at build time. Other functions here open the menu at a
 * chosen page and refresh what the pages know of the renderer.
 */
#include "host/loop/menu_hooks.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "host/app/app.h"
#include "host/loop/freecam_run.h"
#include "host/game/game.h"
#include "board/guest_memory.h"
#include "board/romset.h"
#include "host/game/pads.h"
#include "host/app/rom_folder.h"
#include "host/picture/picture.h"
#include "host/picture/renderer_choice.h"
#include "host/loop/update_note.h"
#include "host/picture/window_shape.h"
#include "online/screens/online_menu.h"
#include "ui/tr/tr.h"
#include "video/raster/raster.h"

namespace host {

namespace {

// A null profile gives a default BoardInfo, so callers need no check of their own. The edition is
// told by the profile's address, not its name.
BoardInfo board_info(const hdn::Profile* p) {
    BoardInfo b;
    if (!p)
        return b;
    b.set = p->set;
    b.title = p->title;
    b.short_title = p->short_title;
    b.brennik = p == hdn::KX3_BN;
    b.online_ready = p->online_ready;
    b.settings_base = p->settings_base;
    b.bn_1v1_setting = p->bn_1v1_setting;
    b.cpu_rounds_setting = p->cpu_rounds_setting;
    b.vs_rounds_setting = p->vs_rounds_setting;
    b.difficulty_setting = p->difficulty_setting;
    b.demo_sound_setting = p->demo_sound_setting;
    b.energy_cpu_setting = p->energy_cpu_setting;
    b.energy_vs_setting = p->energy_vs_setting;
    b.stage_select_setting = p->stage_select_setting;
    b.country_setting = p->country_setting;
    b.zelvra = p->zelvra != nullptr;
    b.debug = p->debug_addr != 0;
    return b;
}

}  // namespace

std::function<void()> online_save_hook(App& app, Online& online, bool& identity_done) {
    return [&app, &online, &identity_done] {
        app.settings_dirty = true;
        // The identity carries the stage-select choice in its version: a
        // changed choice fills it again.
        if (app.settings.online.stage_select != online.match().stage_rule) {
            // Cleared before the call, which is handed this flag and would otherwise find the
            // identity marked as already filled.
            identity_done = false;
            online.set_online_identity(identity_done, app.settings);
        }
    };
}

// The identity is filled each time a page is asked for, before the page is built. The page's save
// hook shares the same flag, so a change made on the page is seen by the next fill.
std::function<menu_page()> online_page_maker(App& app, Online& online, bool& identity_done) {
    return [&app, &online, &identity_done] {
        online.set_online_identity(identity_done, app.settings);
        return online_menu::page(online, app.settings.online, *app.menu,
                                 online_save_hook(app, online, identity_done));
    };
}

// Copies only the two values that can change during a run; the mode in force and the crash mark
// are set once in make_menu_pages. Without a renderer choice the locals stay as they were.
void note_renderer_state(const App& app, MenuLocals& l) {
    if (!app.choice)
        return;
    l.renderer_3d.gpu_draws = app.choice->state.on;
    l.renderer_3d.gpu_failed = app.choice->state.failed;
}

void open_game_page(game_menu& menu, MenuPages& pages, int online_mode) {
    menu.set_title(online_mode == 4   ? std::string(tr::TITLE_WATCHING)
                   : online_mode == 3 ? std::string(tr::TITLE_ONLINE_MATCH)
                                      : std::string(tr::TITLE_PAUSED));
    // Read before the menu is opened again, because the selections below replace it.
    const int noted = menu.selected;
    menu_page root = pages.root_page();
    const std::string game = tr::P_GAME;
    // The Game row is found by its label, so rows may move on the root page; if none matches, the
    // first row is selected.
    int at = 0;
    for (size_t i = 0; i < root.rows.size(); ++i)
        if (root.rows[i].label == game) {
            at = int(i);
            break;
        }
    menu.open(std::move(root));
    // Each selection applies to the page then on top: with Game at row 2 and row 6 noted, 2 is
    // selected on the root page, the Game page is pushed, and 6 is selected there.
    menu.select(at);
    menu.push(pages.game_page());
    menu.select(noted);
}

// Rows count from 0. A board with a settings base has Online one row further down, at 5 instead of
// 4. These are fixed positions, so a change to the root page's row order must be matched here.
int online_row(const MenuState& state) {
    const BoardInfo board = state.board ? state.board() : BoardInfo{};
    return board.settings_base != 0 ? 5 : 4;
}

void open_online_page(game_menu& menu, MenuPages& pages, MenuState& state) {
    if (menu.is_open)
        menu.close();
    menu_page root = pages.root_page();
    menu.open(std::move(root));
    menu.select(online_row(state));
    if (state.set_online_identity)
        state.set_online_identity();
    // Without an online controller this hook is never set, and the menu stays on the root page
    // with the row selected.
    if (state.online_page)
        menu.push(state.online_page());
}

// Returns null before touching the locals or the state when there is no menu or no game. Otherwise
// the locals are filled first, then the state is made over them, then the hooks are set, and the
// pages come last.
std::unique_ptr<MenuPages> make_menu_pages(App& app, MenuLocals& l, std::unique_ptr<MenuState>& state,
                                           LoopLinks loop) {
    if (!app.menu || !app.game)
        return nullptr;
    l.pc_way = !app.settings.arcade_mode;
    // Emptied first so that a second call does not list the same games twice.
    l.found_games.clear();
    for (const FoundGame& g : app.found_games)
        l.found_games.push_back({board_info(g.profile), g.zip});
    if (app.choice) {
        l.renderer_3d.in_force = app.choice->renderer_mode;
        l.renderer_3d.crashed = app.choice->marker_current;
    }
    note_renderer_state(app, l);
    state = std::make_unique<MenuState>(*app.menu, app.settings, app.settings_dirty, app.match_board, app.running,
                                        app.restart_requested, l.freecam_request, l.service_request,
                                        l.identity_done, l.pc_way, l.arcade_snapshot, l.found_games, l.renderer_3d);
    MenuState& s = *state;
    // The hooks below keep this reference, so the game object must not be replaced while they can
    // still be called.
    Game& game = *app.game;
    // Reads the profile at each call, so the pages follow a change of the board's profile.
    s.board = [&game] { return board_info(game.board.profile); };
    s.read_backup = [&game](uint32_t offset, int width, uint32_t& value) {
        return hdn::guest_read(game.board.backup, offset, unsigned(width), value);
    };
    s.write_backup = [&game](uint32_t offset, int width, uint32_t value) {
        return hdn::guest_write(game.board.backup, offset, unsigned(width), value);
    };
    s.wait_idle = [&game] { game.wait_idle(); };
    s.restart_game = std::move(loop.restart_game);
    s.clear_pause = std::move(loop.clear_pause);
    s.power_on = [&game] { game.board.power_on(); };
    s.update_note_due = [&app] { return update_note_allowed(app); };
    s.log = [](const std::string& line) { log_line(line); };
    s.audio = [&app] { return app.audio; };
    // The sound thread mixes under its own lock: the levels change under it.
    s.set_master_level = [&game](double v) {
        // The wait comes before the lock, so the sound mutex is not held while the game thread
        // finishes its work.
        game.wait_idle();
        std::lock_guard lock(game.sound_mutex);
        game.sound.master = v;
    };
    s.set_volumes = [&game](float music, float effects) {
        game.wait_idle();
        std::lock_guard lock(game.sound_mutex);
        game.sound.set_volumes(music, effects);
    };
    s.player_pad = [&app](int p) { return app.pads ? app.pads->player[p] : nullptr; };
    s.open_pads = [&app] {
        if (app.pads)
            app.pads->open_pads(app.settings.players);
    };
    s.swap_pad_handles = [&app] {
        if (!app.pads)
            return;
        // The flag turns over together with the handles, so a second swap restores both.
        app.pads->pads_swapped = !app.pads->pads_swapped;
        std::swap(app.pads->player[0], app.pads->player[1]);
    };
    s.forget_made_mapping = [&app](const std::string& guid) {
        if (app.pads)
            app.pads->made_mappings.erase(guid);
    };
    s.loaded_zip = [&app] { return app.game_zip; };
    s.is_brennik_zip = [](const std::string& zip) {
        // One zip can hold several sets; a single match is enough.
        for (const hdn::Profile* p : romset::sets_in(zip))
            if (p == hdn::KX3_BN)
                return true;
        return false;
    };
    s.copy_zip = [](const std::string& from, const std::string& to, std::string& why) {
        return copy_file_atomic(from, to, why);
    };
    s.window = [&app] { return app.window; };
    DisplayHooks& d = s.display;
    // The window's shape does the work once the start-up has made it; the
    // settings alone change before that.
    d.fullscreen_now = [&app] {
        if (app.shape)
            return app.shape->is_fullscreen();
        return app.window && (SDL_GetWindowFlags(app.window) & SDL_WINDOW_FULLSCREEN) != 0;
    };
    d.apply_fullscreen = [&app](bool on) {
        // The shape leaves the setting as the window took the switch.
        if (app.shape) {
            app.shape->apply_fullscreen(on);
            return;
        }
        // Before the shape exists the window is switched directly, and the setting is recorded
        // even when there is no window.
        if (app.window)
            SDL_SetWindowFullscreen(app.window, on);
        app.settings.fullscreen = on;
        app.settings_dirty = true;
    };
    d.apply_window_size = [&app] {
        if (app.shape)
            app.shape->apply_window_size();
    };
    d.largest_window_scale = [&app] { return app.shape ? app.shape->largest_window_scale() : 1; };
    d.set_render_scale = [&app](int scale) {
        if (app.shape) {
            app.shape->set_render_scale(scale);
        } else {
            app.settings.scale = clamp_render_scale(scale);
            app.settings_dirty = true;
        }
    };
    d.set_picture_shape = [&app](int shape) {
        if (app.shape) {
            app.shape->set_picture_shape(shape);
        } else {
            // Kept within 0 to 4 before it is stored: 7 becomes 4 and -1 becomes 0.
            app.settings.picture_shape = std::clamp(shape, 0, 4);
            app.settings_dirty = true;
        }
    };
    d.antialiasing_level = [&app] { return app.shape ? app.shape->antialiasing_level() : 1; };
    d.start_scale = [&app] { return app.shape ? app.shape->auto_scale : 2; };
    d.set_vsync = [&app](bool on, std::string& error) {
        if (app.renderer && SDL_SetRenderVSync(app.renderer, on ? 1 : 0))
            return true;
        error = SDL_GetError();
        return false;
    };
    d.render_scale_in_use = [&app] { return app.shape ? app.shape->render_scale : app.governor.scale; };
    d.smooth_held = [&app] { return app.governor.smooth_held; };
    d.scale_cut = [&app] { return app.governor.scale_cut != 0 || (app.shape && app.shape->run_cut); };
    // The run's cut after a GPU fall-back takes antialiasing off with the
    // renderer's own words for why; the governor's cuts carry no words.
    d.aa_cut = [&app] {
        // One step below the player's setting but never under 1: a setting of 3 gives 2, and 1
        // stays 1.
        if (app.shape && app.shape->run_cut)
            return std::max(1, app.settings.antialiasing - 1);
        return app.governor.antialiasing_cut;
    };
    d.aa_cut_text = [&app] {
        return app.shape && app.shape->run_cut && app.choice ? app.choice->cut_note : std::string();
    };
    d.set_background_filter = [&app](bool smooth) {
        if (app.picture && app.picture->back_texture)
            SDL_SetTextureScaleMode(app.picture->back_texture, smooth ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    };
    d.set_arcade_lod = [](bool arcade) { video::Raster::arcade_lod = arcade; };
    d.screen_rate = [&app] {
        const SDL_DisplayMode* mode =
            app.window ? SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(app.window)) : nullptr;
        // Rounded to a whole rate, so 59.94 gives 60; with no window or an unknown rate the answer
        // is also 60.
        return mode && mode->refresh_rate > 0 ? int(lroundf(mode->refresh_rate)) : 60;
    };
    d.colour_failed = [&app] { return app.picture && app.picture->colours.failed; };
    d.remove_crash_marker = [&app] {
        // A missing marker is no error: SDL's answer is not needed.
        SDL_RemovePath((app.data_folder + "/" + GPU_MARKER).c_str());
    };
    d.freecam_on = [&app] { return freecam::is_on(app); };
    d.lift_governor_cuts = [&app] {
        if (app.shape)
            app.shape->lift_governor_cuts();
        else
            app.governor.lift_cuts(now_ns(), app.governor.scale + app.governor.scale_cut);
    };
    if (app.online) {
        Online& online = *app.online;
        // Refers to the flag in the locals, so each hook that fills the identity shares one flag.
        bool& identity_done = l.identity_done;
        s.online_mode = [&online] { return int(online.activity().mode); };
        s.set_online_identity = [&app, &online, &identity_done] {
            online.set_online_identity(identity_done, app.settings);
        };
        s.online_page = online_page_maker(app, online, identity_done);
        s.match_rows = [&app, &online](std::vector<menu_item>& rows) {
            // Saving from these rows only marks the settings for writing; unlike online_save_hook
            // it does not fill the identity again.
            online_menu::match_rows(online, app.settings.online, *app.menu, [&app] { app.settings_dirty = true; },
                                    rows);
        };
    }
    auto pages = std::make_unique<MenuPages>(s);
    // Returning the pages moves their ownership, not the object, so this pointer stays good for as
    // long as the pages live.
    MenuPages* p = pages.get();
    // The menu's title follows the controller's mode of the moment, as
    // the pause menu's does.
    s.open_game_page = [&app, p] {
        open_game_page(*app.menu, *p, app.online ? int(app.online->activity().mode) : 0);
    };
    return pages;
}

}  // namespace host

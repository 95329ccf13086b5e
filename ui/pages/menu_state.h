// What the menu pages reach of the running program: references to the
// start-up's own locals and hooks into the game, the window and the pads,
// which the host fills once at start-up. The pages never see the machine;
// everything they read of the board comes through `BoardInfo` and the backup
// RAM's two hooks.
// A hook left empty does nothing (or answers its type's empty value).
#pragma once

#include "settings/settings.h"
#include "ui/menu/game_menu.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The board's profile as the pages need it.
struct BoardInfo {
    std::string set;          // "kx3" or "kx3bn"
    std::string title;        // the game's full title, for the log
    std::string short_title;  // the game's short title, for the pages
    bool brennik = false;     // the edition with three fighters a side
    bool online_ready = false;
    uint32_t settings_base = 0;  // the arcade's settings block in backup RAM; 0 none
    int32_t bn_1v1_setting = 0;  // the one-on-one byte's offset in that block; 0 none
    // The places of the arcade's single settings in that block, as the
    // profile gives them.
    int32_t cpu_rounds_setting = 0, vs_rounds_setting = 0, difficulty_setting = 0, demo_sound_setting = 0;
    int32_t energy_cpu_setting = 0, energy_vs_setting = 0, stage_select_setting = 0, country_setting = 0;
    bool zelvra = false;         // the profile has a boss patch table
    bool debug = false;          // the profile has a debug word
};

// An edition found at start-up and its zip.
struct FoundGame {
    BoardInfo profile;
    std::string zip;
};

// The 3D renderer as decided at start-up, and the crash retry of this run.
struct Renderer3d {
    int in_force = 2;         // 0 CPU, 1 GPU, 2 Auto
    bool gpu_draws = false;   // the GPU draws the 3D now
    bool gpu_failed = false;  // the GPU renderer failed this run
    bool crashed = false;     // the GPU crashed at the last start (marker found)
    bool retry = false;       // the 3D renderer row asked for a retry
};

// The picture's run state and setters.
struct DisplayHooks {
    std::function<bool()> fullscreen_now;
    std::function<void(bool)> apply_fullscreen;
    std::function<void()> apply_window_size;
    std::function<int()> largest_window_scale;
    std::function<void(int)> set_render_scale;
    std::function<void(int)> set_picture_shape;
    std::function<int()> antialiasing_level;
    std::function<void()> lift_governor_cuts;
    std::function<int()> render_scale_in_use;
    std::function<int()> start_scale;       // the render scale picked at start for `scale` 0
    std::function<bool()> scale_cut;        // the governor has lowered the render scale
    std::function<int()> aa_cut;            // the governor's antialiasing cut
    std::function<std::string()> aa_cut_text;  // non-empty: the 3D was moved to the CPU
    std::function<bool()> smooth_held;      // the governor holds smooth motion back
    std::function<void(bool)> set_background_filter;  // linear or nearest on the backdrop
    std::function<void(bool)> set_arcade_lod;
    // Turns V-Sync on or off; false with SDL's error text when refused.
    std::function<bool(bool, std::string&)> set_vsync;
    std::function<int()> screen_rate;       // the window's display, Hz rounded; 0 unknown
    std::function<bool()> colour_failed;    // the CRT colour state failed on this renderer
    std::function<void()> remove_crash_marker;
    std::function<bool()> freecam_on;
};

struct MenuState {
    MenuState(game_menu& menu_, settings::Settings& settings_, bool& settings_dirty_, bool& match_board_,
              bool& running_, bool& restart_requested_, int& freecam_request_, bool& service_request_,
              bool& identity_done_, bool& pc_way_, std::vector<uint8_t>& arcade_snapshot_,
              const std::vector<FoundGame>& found_games_, Renderer3d& renderer_3d_)
        : menu(menu_), settings(settings_), settings_dirty(settings_dirty_), match_board(match_board_),
          running(running_), restart_requested(restart_requested_), freecam_request(freecam_request_),
          service_request(service_request_), identity_done(identity_done_), pc_way(pc_way_),
          arcade_snapshot(arcade_snapshot_), found_games(found_games_), renderer_3d(renderer_3d_) {}

    game_menu& menu;
    settings::Settings& settings;
    bool& settings_dirty;
    bool& match_board;
    bool& running;
    bool& restart_requested;
    int& freecam_request;      // -1 none, 0 off, 1 on
    bool& service_request;
    bool& identity_done;
    bool& pc_way;
    std::vector<uint8_t>& arcade_snapshot;
    const std::vector<FoundGame>& found_games;
    Renderer3d& renderer_3d;
    DisplayHooks display;

    std::function<int()> online_mode;      // 0 idle, 3 playing a match, 4 watching
    std::function<BoardInfo()> board;
    // The board's backup RAM as the game sees it: the big-endian value of
    // `width` (1, 2 or 4) bytes from a guest offset. False when the RAM holds
    // no such bytes: nothing is read or written then.
    std::function<bool(uint32_t offset, int width, uint32_t& value)> read_backup;
    std::function<bool(uint32_t offset, int width, uint32_t value)> write_backup;
    std::function<void()> wait_idle;       // until the game thread is between frames
    std::function<void()> restart_game;
    std::function<void()> power_on;        // the board powered on again (after wait_idle)
    std::function<void()> clear_pause;     // both of the main loop's pause flags
    std::function<void()> open_game_page;  // the menu again, the root under the Game page
    std::function<bool()> update_note_due;
    std::function<void(const std::string&)> log;  // one line, ending in "\n"
    std::function<SDL_AudioStream*()> audio;      // null: no sound

    // Online: the Online page; the match's rows of the root page's short form.
    std::function<menu_page()> online_page;
    std::function<void()> set_online_identity;
    std::function<void(std::vector<menu_item>&)> match_rows;

    // The sound board's levels, written under the game's lock.
    std::function<void(double)> set_master_level;
    std::function<void(float, float)> set_volumes;

    // Pads: each player's open gamepad (null: none), opening them again from
    // the pad choices, and the run's swap of two pads of one kind.
    std::function<SDL_Gamepad*(int)> player_pad;
    std::function<void()> open_pads;
    std::function<void()> swap_pad_handles;  // toggles the swap flag and exchanges the handles
    std::function<void(const std::string&)> forget_made_mapping;

    // The Add Brennik row: whether a zip holds the Brennik set; a whole copy.
    std::function<bool(const std::string&)> is_brennik_zip;
    std::function<bool(const std::string& from, const std::string& to, std::string& why)> copy_zip;
    std::function<std::string()> loaded_zip;
    std::function<SDL_Window*()> window;
    // Shows the open-file dialog; empty: SDL's own (tests answer it by hand).
    std::function<void(SDL_DialogFileCallback, void*, const SDL_DialogFileFilter*, int)> show_open_file_dialog;
};

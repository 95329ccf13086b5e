// The main loop: one pass takes the events, runs the frames the game clock
// says are due (handing the last to the game thread so it runs while this
// thread draws), draws and presents at most one picture, and does the
// periodic work. Every step names itself in pass_marker for the watchdog.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "board/halden.h"
#include "host/app/hooks.h"
#include "host/online/online_pass.h"
#include "host/pace/pacing.h"
#include "host/pace/present.h"

namespace host {

struct App;

// The FNV-1a hash of the test RAM log (its own starting value) over the
// board's main RAM in index order.
uint64_t ram_log_hash(const uint8_t* bytes, size_t size);

// Runs the main loop until the running flag is cleared.
void run_main_loop(App& app);

// The loop's state between passes (the start-up's locals in one place).
struct LoopState {
    uint64_t passes = 0;
    bool paused = false, pause_pending = false;
    bool frame_in_flight = false;
    int frames_in_flight = 1;  // the frames of the run in flight
    uint64_t kick_ns = 0;
    bool redraw = true;
    bool first_done = false;
    bool menu_was_open = false;
    bool clock_restart = false;
    int pass_kind = 0;
    MatchStep match_step;
    PendingCommands pending_commands;
    // The online match: the Start and coin bits a step did not take, kept
    // for the next frame's word; whether a match runs on the board.
    uint16_t held_inputs = 0;
    bool match_running = false;
    bool menu_closed = false;
    OnlinePassState online;

    // Drawing and presenting.
    PictureBudget budget;
    double screen_hz = 60, display_hz = 0;
    bool vsync_on = true;
    bool each_refresh = false;
    uint64_t rate_read_ns = 0;
    bool rate_known = false, vsync_known = false;
    double picture_ms = 0;  // smoothed, for the frame cap
    uint64_t last_pass_end_ns = 0;
    uint64_t last_fps_ns = 0;
    int fps_count = 0;
    int keyboard_check = 300;  // passes left to look for the keyboard focus

    // The pace line.
    uint64_t pace_interval_ns = 10000000000ull;
    uint64_t pace_start_ns = 0;
    double pace_still_at_start = 0;
    uint64_t pace_between_at_start = 0, pace_cut_at_start = 0, pace_game_frames_at_start = 0;
    GameClock::Lost pace_lost_at_start;
    PaceFigures pace;

    // Periodic saves.
    uint64_t nvram_at_ns = 0, settings_at_ns = 0;
    uint64_t update_look_ns = 0;

    // The test RAM log.
    FILE* ram_log = nullptr;
    bool ram_log_tried = false;

    // Switches read once.
    bool no_emu_thread = false, no_halves = false, no_even_pace = false, no_pictures = false;
    bool ram_log_wanted = false;
};

}  // namespace host

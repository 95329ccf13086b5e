// The online pass of the main loop: advances the online controller once a
// pass and shows its state (the notices in the log, the versus card, the
// banner and notice card, the network line or cells); starts and ends the
// host side of a match (its sound hook, the HUD names and flags, the match
// flags and counters, the player's own memory put back afterwards). And the
// match frames: while a match is played, each frame due is a poll and a
// step of the controller, the last of a pass on the game thread.
#pragma once
#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/halden.h"
#include "host/app/hooks.h"
#include "host/picture/renderer_choice.h"
#include "ui/menu/game_menu.h"
#include "ui/menu/menu_page.h"
#include "ui/tr/tr.h"

class Online;
namespace settings {
struct Settings;
}

namespace host {

class Game;

// The main loop's state the pass works on, by reference.
struct OnlinePassContext {
    Online& online;
    Game& game;
    settings::Settings& settings;
    game_menu* menu;                  // null without menus
    SDL_AudioStream*& chime_stream;
    SDL_Window* window;
    SDL_AudioStream* game_stream;     // null when the run has no sound
    bool hidden_run;
    bool& match_running;              // an online match runs on the board
    PendingCommands& pending_sound;   // match sound queued by the adapter
    uint64_t& frames_run;
    uint64_t versus_boot_frames;
    bool& menu_closed;                // set when the pass closed the menu for a match
    bool& restart_clock;
    bool& match_memory_held;          // the board holds a match's memory
    std::vector<uint8_t>& kept_backup;
    std::vector<uint8_t>& kept_eeprom;
    bool& frame_in_flight;
    uint16_t& held_inputs;
    std::function<void()> restart_game;
    // The menu's rule for the game sound: paused while the menu stands open
    // outside a match. Applied at a match's start and end.
    std::function<void()> sync_sound_pause = {};
    // Opens the menu on the root page with the Online row selected and the
    // Online page on top (closing an open menu first).
    std::function<void()> open_online_page = {};
    // Builds the Online page; null or empty when the menus have none.
    const std::function<menu_page()>* online_page = nullptr;
    int online_row = 4;  // the root page's Online row
    // The local player's pad (null: none), whose Start button the "PRESS"
    // banner names; without one it names player 1's Start key.
    std::function<SDL_Gamepad*()> start_pad = {};
    // The boss stage's banners: seconds until it can be picked, and until
    // when (SDL ticks, ms) its not-this-time notice shows, as the boss-stage
    // cheat shares them (ZelvraReport). Null: never.
    const std::atomic<int>* zelvra_countdown = nullptr;
    const std::atomic<int64_t>* zelvra_not_now_until = nullptr;
    // The renderer's notice toast, which online activity holds back: its
    // text in English (empty: none) and the notice it is shown with again.
    const std::string* renderer_notice_text = nullptr;
    const CpuNote* renderer_notice = nullptr;
};

// What the pass keeps from one pass to the next.
struct OnlinePassState {
    bool identity_done = false;  // set_online_identity has run for the settings in use
    std::string hud_countries[2];
    bool dropped_shown = false;
    uint64_t other_rematch_since = 0;
    int last_start_wait = 0;
    game_menu::net_cells cells;
    bool cells_valid = false;
    uint64_t cells_at = 0;
    int hud_mask = 3;
    bool room2_match = false;  // the HUD shows the room's win streaks
    std::string streaks[2];    // the streak texts last handed to the HUD
    bool cards_shown = false;  // the banner, notice card or network line were set
    // A Rooms 2 room's idle spell: since when this member sits alone at the
    // table, and what the pass opened for it.
    uint64_t alone_since = 0;
    bool alone_shown = false;
    bool page_opened = false;
    bool page_by_pass = false;
    bool menu_was_open = false;
    uint64_t table_card_since = 0;
    // The ready check's banner, and the KX3_ROOM2_SHOT screenshot it asks for once.
    uint64_t ready_since = 0;
    bool shot_done = false;
    bool room2_shot = false;  // the main loop takes the screenshot and clears it
    // The renderer's notice toast waits for the online activity to end.
    bool renderer_notice_held = false;
    // The controller's mode the running match began in: 3 played, 4 watched.
    int match_mode = 0;
    // KX3_TEST_ONLINE_SHOTS (read at the first pass): window pictures of what
    // a match shows over the game, each once a run, a moment after it first
    // shows so that it has settled: "versus" (the versus card), "banner_N"
    // (the start-wait banner of code N), "hud" (both players' names on the
    // HUD) and "after" (the menu after a match that sent the player back to
    // playing alone). The main loop takes those due and clears them.
    struct Shot {
        std::string name;
        uint64_t due_ms = 0;
    };
    int shots_wanted = -1;  // -1: not read yet
    std::vector<Shot> shots;
    std::vector<std::string> shots_asked;
};

// The shots due at `now_ms`, taken out of the state's list.
std::vector<std::string> take_due_shots(OnlinePassState& st, uint64_t now_ms);

struct BannerFacts;
// What the banner line reads besides the controller, at `now` (SDL ticks, ms):
// the start wait, the menu, the boss stage's banners, and the name of the
// local player's Start button (their pad's, or their key's without one).
BannerFacts banner_facts(const OnlinePassContext& ctx, int wait, uint64_t now);

// The start-wait codes as the log names them.
const char* start_wait_name(int code);

// Whether a country code has a flag: two letters, either case, in the list.
bool has_flag(const std::string& code);

// The pass; main thread, once per main-loop pass.
void online_pass(OnlinePassContext& ctx, OnlinePassState& st);

// The adapter's hooks from the loop's hooks.
void install_online_hooks(Online& online, const LoopHooks& hooks);

// Whether the controller plays or watches a match (its frames are the match's).
bool online_match_frames(const Online& online);

// This side's word for a match frame: `read_keys` reads the local controls
// into the board's, from which player 1's word is taken; the board's controls
// then go back to the match's inputs of the last frame. They are part of the
// state both sides save and compare, so this side's keys must not stay there.
uint16_t local_match_word(hdn::Controls& board_controls, const std::function<void()>& read_keys);

// One match frame's step as the loop runs it: this side's word gets the held
// Start and coin bits, the controller is polled and stepped; a step that
// advanced clears the held bits. True when a frame advanced.
bool match_frame(Online& online, uint16_t word, uint16_t& held_inputs);

}  // namespace host

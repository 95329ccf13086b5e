// The host's hooks for the netcode: the function objects through which the
// game adapter reaches the game thread, the recompiler, the window and the
// sound thread while a match begins and runs, the match step job that runs
// the last online frame of a pass on the game thread, and the small glue
// functions the online pass and the key pages call.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/pace/present_rate.h"
#include "ui/tr/tr.h"

struct SDL_AudioStream;
struct SDL_Window;
struct SDL_Gamepad;

namespace host {

class Game;
struct FrameInputs;

// What the adapter calls. The start-up fills these once, before the loop;
// the adapter copies them into its own members.
struct LoopHooks {
    std::function<void()> wait_idle;
    std::function<void()> recompile;
    std::function<void()> busy_frame;
    std::function<void(bool replay)> run_frame;
    std::function<void()> reset_av;
    std::function<void(const std::vector<uint8_t>&)> sound_out;
    std::function<void(const std::vector<uint8_t>&)> sound_push;
    std::function<uint64_t()> sound_count;
    std::function<void(bool)> skip_dsp;
    // Moves the match frame's sound commands into the vector (the adapter's
    // take_midi); the match sound-command hook calls it.
    std::function<void(std::vector<uint8_t>&)> take_midi;
};

// What a match step job hands back to the main loop. Written by the job on
// the game thread before the thread goes idle; read after waiting for idle.
struct MatchStep {
    bool handed = false;
    bool ran = false;
    double ms = 0;
    std::atomic<uint16_t> word{0};
};

// The match step job: runs `step(word)` on the game thread and records
// whether a frame advanced and how long it took.
std::function<void()> match_step_job(MatchStep& record, std::function<bool(uint16_t)> step, uint16_t word);
// The step handed last pass taken back, once `wait_idle` has seen the game
// thread idle: true when its frame advanced. A step whose frame did not
// advance leaves its word's Start and coin in `held` for the next word; one
// that advanced took them. Nothing is waited for when no step was handed.
bool collect_match_step(MatchStep& record, uint16_t& held, const std::function<void()>& wait_idle);

// The pending sound commands of a match frame: filled by sound_out, emptied
// into the front of the frame's commands by the match sound-command hook.
// Both run inside a frame on the thread that runs the step.
struct PendingCommands {
    std::vector<uint8_t> bytes;
    void append(const std::vector<uint8_t>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
    // The sound-command hook: `take` fills v, then the pending commands go in front.
    void merge_into(std::vector<uint8_t>& v, const std::function<void(std::vector<uint8_t>&)>& take);
};

// What the loop's frame-state reset at a match's start touches.
struct MatchReset {
    bool* frame_in_flight = nullptr;
    bool* pause_pending = nullptr;
    bool* paused = nullptr;
    // The frame inputs' counters of the select screen and the arcade's test
    // menu start again with the match.
    FrameInputs* inputs = nullptr;
    // Whether the online identity plays with the boss: its select cell is
    // painted then.
    std::function<bool()> boss_on;
};

// Fills the hooks that only need the Game and the loop state. `markers` is
// written with the match start's progress texts; `slow` is the test's slow
// frames (KX3_TEST_FRAME_MS), none when all 0.
void install_game_hooks(LoopHooks& hooks, Game& game, bool& match_board, std::vector<uint8_t>& kept_backup,
                        std::vector<uint8_t>& kept_eeprom, MatchReset reset, PendingCommands& pending,
                        std::atomic<const char*>& marker, TestFrameMs slow);

// The match-found chime: flashes an unfocused window, then plays the samples
// scaled by `volume` on its own stream (made on first use, cleared before each
// chime so a new one replaces one still playing).
void play_chime(SDL_AudioStream*& stream, SDL_Window* window, const std::vector<int16_t>& samples, int rate,
                float volume);
// The samples scaled by the volume, clamped to 16 bits and truncated toward zero.
std::vector<int16_t> scaled_samples(const std::vector<int16_t>& samples, float volume);

// The "3D on the CPU" notice line with its two sub-lines.
tr::line notice_line(bool cut, const tr::line& why, const tr::line& todo);

// The name of the button a player presses for Start, in upper case. `start_key`
// and `start_button` are the player's bindings (-1 no button; 100 and 101 the
// triggers); `pad` that player's open gamepad or null.
std::string start_button_name(int start_key, int start_button, SDL_Gamepad* pad);
// The same decision on a pad's name and SDL gamepad type, for tests.
std::string start_button_name_for(int start_button, const char* pad_name, int pad_type);

}  // namespace host

// The application: the start-up sequence, the state that the main loop, the
// menu pages and the hooks share, and the shut-down. The program (main.cpp)
// is the start-up, the main loop and the shut-down, in that order.
//
// Everything the run owns is a member of App (the start-up's state, in one
// object rather than loose statics) or one of the two process-wide objects
// the start-up builds on first use (the Game; the online controller).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/app/cmdline.h"
#include "settings/settings.h"
#include "host/pace/governor.h"
#include "host/app/hooks.h"
#include "host/pace/pacing.h"
#include "host/app/rom_folder.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_AudioStream;
struct SDL_Joystick;
class game_menu;
class R3dGpu;
class Online;
namespace update_check {
class checker;
}
namespace freecam {
class Run;
}

namespace host {

class Game;
class Nvram;
class Saver;
struct PictureState;
class Pads;
class WindowShape;
class RendererChoice;
class VulkanWarmUp;
class Gpu3d;
struct Boot;
class InputScript;
class Recording;

inline constexpr const char* VERSION = "v0.1.23-alpha";

struct App {
    int argc = 0;
    char** argv = nullptr;
    Options options;
    bool hidden = false;
    int64_t quit_after = -1;  // KX3_QUIT_AFTER, -1 when unset
    bool test_run() const { return hidden || quit_after >= 0; }
    std::string pace_log;     // KX3_PACE_LOG's text; empty when unset
    bool pace_log_set = false;
    std::string data_folder;
    bool data_writable = true;  // false: nothing the run keeps reaches the disk
    std::string game_zip;
    std::vector<FoundGame> found_games;  // the editions found at start-up, in profile order
    settings::Settings settings;
    settings::SettingsHooks settings_hooks;
    std::string settings_path;  // "settings.ini" in the data folder
    bool settings_dirty = false;
    bool running = true;
    bool restart_requested = false;
    bool match_board = false;
    std::vector<uint8_t> kept_backup, kept_eeprom;  // the player's own, while a match board holds its own
    uint64_t start_ns = 0;
    bool marker_written = false;  // "running.pid" is this process's
    std::string pending_link;     // a program link waiting to be followed, at most 64 characters

    Game* game = nullptr;  // the process-wide Game, built by the start-up
    Online* online = nullptr;  // the process-wide online controller, built on the Game's board
    std::unique_ptr<Boot> boot;
    std::unique_ptr<Saver> saver;
    std::unique_ptr<Nvram> nvram;
    std::unique_ptr<update_check::checker> updates;
    uint64_t update_decided_ns = 0;  // when the start-up decided on the check (now_ns)
    int screenshot_number = 0;  // the last screenshot number used

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_AudioStream* audio = nullptr;
    SDL_AudioStream* chime_stream = nullptr;
    game_menu* menu = nullptr;
    std::unique_ptr<PictureState> picture;
    std::unique_ptr<Pads> pads;
    SDL_Joystick* test_stick = nullptr;  // KX3_TEST_VJOY's virtual stick, once attached
    bool window_size_given = false;  // KX3_WINDOW
    // The window's shape and the render scale in effect; the renderer and
    // where the 3D is drawn. The choice refers to the shape and to gpu_link.
    std::unique_ptr<WindowShape> shape;
    std::unique_ptr<R3dGpu> gpu3d;
    std::unique_ptr<Gpu3d> gpu_link;
    std::unique_ptr<RendererChoice> choice;
    std::unique_ptr<VulkanWarmUp> vulkan_warm_up;  // the driver loading while the ROMs load

    Governor governor;
    GameClock clock;
    LoopHooks hooks;                  // what the netcode adapter calls (filled by install_hooks)
    freecam::Run* freecam = nullptr;  // the main loop's free camera while the loop runs
    uint64_t frames_shown = 0;  // since the game last started (a match's start sets it too)
    uint64_t frames_run = 0;    // by this program, online frames and every restart's included

    // Test runs: the input script (KX3_SCRIPT; null without one) and the
    // recording (KX3_RECORD; off without a folder).
    std::unique_ptr<InputScript> script;
    std::unique_ptr<Recording> recording;

    App();
    ~App();
};

// The start-up: false when the run ends early with `status`.
bool start_up(App& app, int& status);
// The shut-down after the main loop; returns the exit status (shutdown.cpp).
int shut_down(App& app);
// Removes "running.pid" when this run wrote it (and it still names this
// process), on every way out of the program.
void unmark_running_copy(App& app);
// The game's fatal end (its own threads failing to start) removes the
// marker before the process ends.
void unmark_before_fatal(App& app, Game& game);

// Writes "settings.ini" (first keeping a file that reading did not take
// whole in "settings.ini.bad"); clears settings_dirty when written.
void save_settings(App& app);

// What reading and writing "settings.ini" needs from the layers above.
settings::SettingsHooks settings_hooks();

// The SDL flags the window is made with: hidden, resizable, of high pixel
// density; fullscreen when the settings ask for SDL's own fullscreen;
// maximised when it opens where it was last left (`placed`) and was
// maximised then.
uint64_t window_flags(const settings::Settings& s, bool placed);

// The window's first size without KX3_WINDOW: 1366 x 768 points, shrunk
// to 90 % of a display's usable area of `usable_w` x `usable_h` (an area of
// no size leaves it whole).
void default_window_size(int usable_w, int usable_h, int& w, int& h);

// The build id the settings and the GPU start's marker hold: the version,
// the build date and the short source revision, a blank between them.
std::string build_id();

// The log's line writer: one plain line on standard error.
void log_line(const std::string& text);
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// SDL's tick count in nanoseconds.
uint64_t now_ns();

}  // namespace host

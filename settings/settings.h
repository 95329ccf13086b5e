// The player's settings: plain data, read from "settings.ini" at start-up,
// edited by the menu pages and written back whole. Every key, its default
// and its range is one row of the table in settings/keys.cpp; the defaults
// below are filled from that table.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "settings/bindings.h"

namespace settings {

// A command-line value that lasts for this run only: while the setting still
// holds `value`, the file keeps `saved`.
struct RunOverride {
    bool on = false;
    int saved = 0;
    int value = 0;
    bool operator==(const RunOverride&) const = default;
};

// The "online_" keys: copied whole into the online controller when an
// activity starts.
struct OnlineSettings {
    std::string name;        // the player's name, cleaned; empty = not set
    int delay = 0;           // input delay in frames, -1 automatic
    int connection = 0;      // the in-match connection display: off, on, detailed
    int port = 0;            // for hosting and joining by address
    std::string address;     // the host last joined by address
    std::string lobby;       // the lobby's base address; empty = the built-in one
    bool hide_ip = false;    // every lobby match through the relay
    int max_ping = 0;        // quick match's ping limit in ms, 0 = any
    bool chime = false;      // the match-found chime
    bool stage_select = false;
    std::string room_name;   // cleaned like a room name; empty = the default
    int room_listed = 0;     // a created room is listed when above 0
    int rooms_show = 0;      // the rooms browser's filter: all, open, playing
    bool quick_listed = false;
    // The room rules of a created room.
    bool room_side = false;
    bool room_zelvra = false;
    bool room_custom = false;
    int room_max = 0;        // 0 = no limit
    bool room_stage = false;
    bool room_change = false;
    std::string stun_server; // host[:port] asked for this side's public address

    OnlineSettings();
    bool operator==(const OnlineSettings&) const = default;
};

struct Settings {
    int settings_version = 0;
    int scale = 0;                  // render scale, 0 = auto
    int picture_shape = 0;          // fit, 4:3, 16:10, 16:9, 21:9
    bool fullscreen = false;
    int volume = 0;
    bool arcade_mode = false;       // the arcade way: coins, boot frames seen; false: the PC way
    bool show_fps = false;
    bool smooth_motion = false;
    int renderer_3d = 0;            // CPU, GPU, Auto
    bool background_filter = false;
    std::string roms_folder;
    std::string game;               // the edition's set name; empty = the first found
    int cheat_zelvra = 0;           // 0 off, 1 to 3: the boss offered on the select screen
    int cheat_zelvra_stage = 0;     // 0 to 7
    bool arcade_random_order = false;
    bool cheat_debug_mode = false;
    bool brennik_1v1 = false;
    bool log = false;
    bool update_check = false;
    int64_t update_checked = 0;     // seconds since 1970 of the last check started
    std::string update_tag;         // the newer release remembered, with its page
    std::string update_url;
    std::string update_seen;        // the tag the note was shown for
    std::string language;
    bool fullscreen_window = false;
    bool fullscreen_exclusive = false;
    std::string gpu_3d_failed;      // GPU drivers the 3D failed on, blank-separated
    std::string gpu_3d_failed_build;
    int crt_colours = 0;
    int brightness = 0;
    int gamma = 0;
    bool sharp_textures = false;
    bool hud = false;
    bool vsync = false;
    int frame_limit = 0;            // -1 none, 0 the display's rate, else frames per second
    int graphics = 0;
    int window_scale = 0;
    int window_w = 0;               // 0: no saved window
    int window_h = 0;
    int window_x = 0;
    int window_y = 0;
    bool window_maximised = false;
    int screen_filter = 0;
    int antialiasing = 0;
    int music_volume = 0;
    int effects_volume = 0;
    // -2: nothing remembered; -1: the game's own setting was free play; else
    // the game's own coin setting (1 to 26) while the PC way forces free play.
    int arcade_coins = 0;
    bool frame_timings = false;
    OnlineSettings online;
    std::array<PlayerBindings, 2> players;
    std::vector<std::string> pad_mappings;  // SDL gamepad mapping texts, in file order

    // Command-line values for this run only.
    RunOverride scale_override;
    RunOverride picture_shape_override;
    RunOverride fullscreen_override;
    // Set when reading changed what the file said (a migration): the file is
    // written again at once.
    bool changed_at_read = false;
    // Set when reading did not take all of the file's text as written (each
    // such place is logged): before the file is first written over, it is
    // kept beside it (keep_as_read).
    bool not_as_written = false;

    Settings();  // every key's default
    bool operator==(const Settings&) const = default;
};

// The Steam Deck's own defaults, applied before reading.
void apply_steam_deck_defaults(Settings& s);

// What reading and writing need from the layers above: the checks of the
// texts whose meaning lives there, the key and button names, this build's
// id and where log lines go. A null check refuses its text (the default
// stays).
struct SettingsHooks {
    bool (*known_game)(const std::string& set_name) = nullptr;
    bool (*known_language)(const std::string& value) = nullptr;
    bool (*release_version)(const std::string& tag) = nullptr;
    BindingNames names;
    std::string build_id;  // version, build date and short revision
    // Log lines (each ends with "\n"); standard error when empty.
    std::function<void(const std::string&)> log;
};

// Reads "settings.ini" at `path` into `s` (which holds its defaults) and
// migrates it. False when the file could not be opened: `s` is untouched.
bool read_settings(const std::string& path, Settings& s, const SettingsHooks& hooks);

// The same from the file's text (what read_settings does once it has it).
void read_settings_text(const std::string& text, Settings& s, const SettingsHooks& hooks);

// Writes the whole record to `path` atomically. False on failure; the first
// failure of the process is logged, later ones are not.
bool write_settings(const Settings& s, const std::string& path, const SettingsHooks& hooks);

// The file's text as write_settings writes it.
std::string settings_text(const Settings& s, const SettingsHooks& hooks);

// Keeps the file at `path` as it stands in `path` + ".bad", replacing an
// older one, before a write over a file that reading did not take whole; the
// log says so. False when it couldn't be kept (logged once a process): the
// file must not be written over then. A file that is gone needs no keeping.
bool keep_as_read(const std::string& path, const SettingsHooks& hooks);

// The setting for `scale`, `picture_shape` or `fullscreen` takes `value` for
// this run; the file keeps the current value until the user changes it.
void override_for_run(RunOverride& o, int& field, int value);
void override_for_run(RunOverride& o, bool& field, bool value);

// The form of a setting: `out` = atoi(value) clamped to [min, max] when the
// map holds the key; otherwise `out` stays.
void setting_int(const KeyMap& map, const std::string& key, int& out, int min, int max);

}  // namespace settings

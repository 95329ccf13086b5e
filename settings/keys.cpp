// The one table of "settings.ini": every key with its field, default, range
// and reading and writing rule, in the order the file is written. The
// record's defaults, the reader and the writer all walk it.
#include "settings/settings.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <variant>

#include "settings/file_write.h"
#include "settings/ini.h"
#include "settings/online_text.h"

namespace settings {

namespace {

using Ref = std::variant<int*, bool*, int64_t*, std::string*>;

// When a row is written.
enum class Written : uint8_t {
    always,
    when_set,     // a text not empty, a number not 0
    only_on,      // only "= 1", when on
    only_off,     // only "= 0", when off
    with_window,  // when window_w is above 0
    custom,       // the row's own writer
};

struct Row;
using ReadFn = void (*)(const Row&, const IniLines&, Settings&, const SettingsHooks&);
using WriteFn = void (*)(const Settings&, std::FILE*, const SettingsHooks&);

struct Row {
    const char* key;
    Ref (*field)(Settings&) = nullptr;          // a key of the record itself
    Ref (*online)(OnlineSettings&) = nullptr;   // an "online_" key
    int64_t def = 0;
    const char* def_text = "";
    int64_t min = 0, max = 0;
    Written written = Written::always;
    // The value an older file that lacks the key gets instead of `def`.
    std::optional<int64_t> when_absent{};
    // The key's older name, taken when a file lacks the key itself (so the
    // key wins when both are there); never written.
    const char* older = nullptr;
    // A text is taken when this accepts it (and may clean it in place).
    bool (*take)(std::string& value, const SettingsHooks&) = nullptr;
    // A bool read as the early look at the log switch reads it: a value
    // that starts with no number keeps the default, any number but 0 is on.
    bool scanned = false;
    // Run after the row is read, whether the key was there or not.
    void (*after)(Settings&) = nullptr;
    ReadFn read = nullptr;    // a row of its own kind: reads itself
    WriteFn write = nullptr;  // and writes itself
    const char* pair = nullptr;  // the second key such a row reads
};

Ref at(const Row& r, Settings& s) { return r.online ? r.online(s.online) : r.field(s); }

void log_line(const SettingsHooks& hooks, const std::string& line)
{
    if (hooks.log)
        hooks.log(line);
    else
        std::fputs(line.c_str(), stderr);
}

// A text ends at its first line end: a line feed in a value (a pad's name
// in a mapping, a typed folder) would start a line of its own in the file.
std::string one_line(const std::string& text)
{
    return text.substr(0, text.find_first_of(std::string("\n\r\0", 3)));
}

bool any_text(std::string&, const SettingsHooks&) { return true; }

bool a_known_game(std::string& v, const SettingsHooks& h) { return h.known_game && h.known_game(v); }

bool a_known_language(std::string& v, const SettingsHooks& h) { return h.known_language && h.known_language(v); }

bool a_release_version(std::string& v, const SettingsHooks& h) { return h.release_version && h.release_version(v); }

bool a_name(std::string& v, const SettingsHooks&) { v = clean_name(v); return true; }
bool a_room(std::string& v, const SettingsHooks&) { v = clean_room(v); return true; }
bool an_address(std::string& v, const SettingsHooks&) { v = clean_address(v); return true; }

bool a_server(std::string& v, const SettingsHooks&)
{
    v = clean_address(v);
    return !v.empty();
}

// A lobby address must name its scheme, and one that is too long is refused
// whole: a cut address would send the player's requests somewhere else.
bool a_lobby(std::string& v, const SettingsHooks&)
{
    if (v.compare(0, 8, "https://") != 0 && v.compare(0, 7, "http://") != 0)
        return false;
    return v.size() <= 200;
}

void stage_one_and_two_are_seven(Settings& s)
{
    // Stages 1 and 2 are not offered to the boss: an older menu could store them.
    if (s.cheat_zelvra_stage == 1 || s.cheat_zelvra_stage == 2)
        s.cheat_zelvra_stage = 7;
}

void frame_limit_choices(Settings& s)
{
    const int v = s.frame_limit;
    if (v != -1 && v != 0 && v != 30 && v != 60 && v != 120 && v != 144)
        s.frame_limit = 120;
}

void no_small_window(Settings& s)
{
    // Without a saved size the place means nothing either; the file keeps
    // none of the five then.
    if (s.window_w < 64 || s.window_h < 48) {
        s.window_w = s.window_h = s.window_x = s.window_y = 0;
        s.window_maximised = false;
    }
}

void no_antialiasing_off(Settings& s)
{
    if (s.antialiasing == 0)
        s.antialiasing = 1;
}

// Bools and clamped numbers: atoi's reading, so "12abc" is 12 and "abc" 0.
int64_t number(const std::string& v) { return std::strtoll(v.c_str(), nullptr, 10); }

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

const std::string* find(const IniLines& in, const char* key)
{
    const auto it = in.map.find(key);
    return it == in.map.end() ? nullptr : &it->second;
}

// A value as the log shows it: quoted, cut to a readable length, control
// characters as "?" (the file may hold any bytes).
std::string shown(const std::string& v)
{
    constexpr size_t most = 80;
    std::string out = "\"";
    for (char c : v.substr(0, most))
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out + (v.size() > most ? "...\"" : "\"");
}

// One line for a value that was not taken as written, so that a player can
// see why a setting is not what the file says.
void not_taken(Settings& s, const SettingsHooks& h, const std::string& key, const std::string& value,
               const std::string& used)
{
    s.not_as_written = true;
    log_line(h, "settings: " + key + " " + shown(value) + " not taken: " + used + " used instead\n");
}

// Whether a number's text says exactly `n`: a sign or none, decimal digits,
// blanks after them at most.
bool says(const std::string& v, int64_t n)
{
    const size_t end = v.find_last_not_of(" \t");
    if (end == std::string::npos)
        return false;
    const std::string t = v.substr(0, end + 1);
    const size_t digits = t[0] == '-' || t[0] == '+' ? 1 : 0;
    if (digits == t.size() || t.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    errno = 0;
    const long long x = std::strtoll(t.c_str(), nullptr, 10);
    return errno != ERANGE && x == n;
}

// --- rows of their own kind ------------------------------------------------

void read_update_pair(const Row&, const IniLines& in, Settings& s, const SettingsHooks& h)
{
    const std::string* tag = find(in, "update_tag");
    const std::string* url = find(in, "update_url");
    if (!tag || !url)
        return;
    std::string t = *tag;
    if (a_release_version(t, h) && is_project_url(*url, "kx3-recomp")) {
        s.update_tag = *tag;
        s.update_url = *url;
    }
}

void write_update_pair(const Settings& s, std::FILE* f, const SettingsHooks&)
{
    if (!s.update_tag.empty())
        std::fprintf(f, "update_tag = %s\nupdate_url = %s\n", one_line(s.update_tag).c_str(), one_line(s.update_url).c_str());
}

void read_gpu_pair(const Row&, const IniLines& in, Settings& s, const SettingsHooks&)
{
    if (const std::string* v = find(in, "gpu_3d_failed"))
        s.gpu_3d_failed = *v;
    if (const std::string* v = find(in, "gpu_3d_failed_build"))
        s.gpu_3d_failed_build = *v;
}

void write_gpu_pair(const Settings& s, std::FILE* f, const SettingsHooks& h)
{
    // The build that writes the list is the one it was seen by.
    if (!s.gpu_3d_failed.empty())
        std::fprintf(f, "gpu_3d_failed = %s\ngpu_3d_failed_build = %s\n", one_line(s.gpu_3d_failed).c_str(),
                     one_line(h.build_id).c_str());
}

void read_bindings_rows(const Row&, const IniLines& in, Settings& s, const SettingsHooks& h)
{
    const NotTaken told = [&s, &h](const std::string& key, const std::string& value, const std::string& used) {
        not_taken(s, h, key, value, used);
    };
    read_bindings(in.map, s.players[0], 0, h.names, told);
    read_bindings(in.map, s.players[1], 1, h.names, told);
}

void write_bindings_rows(const Settings& s, std::FILE* f, const SettingsHooks& h)
{
    write_bindings(s.players[0], f, 0, h.names);
    write_bindings(s.players[1], f, 1, h.names);
}

void read_stage_marker(const Row&, const IniLines&, Settings&, const SettingsHooks&) {}

void write_stage_marker(const Settings&, std::FILE* f, const SettingsHooks&)
{
    std::fputs("online_stage_select_on = 1\n", f);
}

void read_room_rules(const Row&, const IniLines& in, Settings& s, const SettingsHooks& h)
{
    const std::string* v = find(in, "online_room_rules");
    if (!v)
        return;
    int got[6] = {};
    const int n = std::sscanf(v->c_str(), "%d %d %d %d %d %d", &got[0], &got[1], &got[2], &got[3], &got[4], &got[5]);
    OnlineSettings& o = s.online;
    if (n >= 5) {
        o.room_side = got[0] != 0;
        o.room_zelvra = got[1] != 0;
        o.room_custom = got[2] != 0;
        o.room_max = int(clamp(got[3], 0, 32));
        o.room_stage = got[4] != 0;
        o.room_change = n == 6 && got[5] != 0;
    }
    // Five numbers are an older file's rules (no change rule yet): taken as
    // written. Fewer, or numbers beyond their ranges, are not.
    const int used[6] = {o.room_side, o.room_zelvra, o.room_custom, o.room_max, o.room_stage, o.room_change};
    bool as_written = n >= 5;
    for (int i = 0; i < n && i < 6; ++i)
        as_written = as_written && got[i] == used[i];
    if (!as_written) {
        char text[80];
        std::snprintf(text, sizeof text, "\"%d %d %d %d %d %d\"", used[0], used[1], used[2], used[3], used[4], used[5]);
        not_taken(s, h, "online_room_rules", *v, text);
    }
}

void write_room_rules(const Settings& s, std::FILE* f, const SettingsHooks&)
{
    const OnlineSettings& o = s.online;
    std::fprintf(f, "online_room_rules = %d %d %d %d %d %d\n", o.room_side, o.room_zelvra, o.room_custom,
                 o.room_max, o.room_stage, o.room_change);
}

void read_pad_mappings(const Row&, const IniLines& in, Settings& s, const SettingsHooks&)
{
    s.pad_mappings = in.pad_mappings;
}

void write_pad_mappings(const Settings& s, std::FILE* f, const SettingsHooks&)
{
    for (const std::string& m : s.pad_mappings)
        std::fprintf(f, "pad_mapping = %s\n", one_line(m).c_str());
}

// --- the table ---------------------------------------------------------------

#define FIELD(name) [](Settings& s) -> Ref { return &s.name; }
#define ONLINE(name) [](OnlineSettings& o) -> Ref { return &o.name; }

const Row rows[] = {
    {.key = "settings_version", .field = FIELD(settings_version), .def = 3, .min = 0, .max = 1000,
     .when_absent = 0},
    {.key = "scale", .field = FIELD(scale), .def = 0, .min = 0, .max = 6},
    {.key = "picture_shape", .field = FIELD(picture_shape), .def = 0, .min = 0, .max = 4},
    {.key = "fullscreen", .field = FIELD(fullscreen), .def = 0, .min = 0, .max = 1},
    {.key = "volume", .field = FIELD(volume), .def = 100, .min = 0, .max = 100},
    {.key = "arcade_mode", .field = FIELD(arcade_mode), .def = 0, .min = 0, .max = 1},
    {.key = "show_fps", .field = FIELD(show_fps), .def = 0, .min = 0, .max = 1},
    {.key = "smooth_motion", .field = FIELD(smooth_motion), .def = 1, .min = 0, .max = 1},
    {.key = "renderer_3d", .field = FIELD(renderer_3d), .def = 2, .min = 0, .max = 2},
    {.key = "background_filter", .field = FIELD(background_filter), .def = 1, .min = 0, .max = 1,
     .older = "smooth_backgrounds"},
    {.key = "roms_folder", .field = FIELD(roms_folder), .written = Written::when_set, .take = any_text},
    {.key = "game", .field = FIELD(game), .written = Written::when_set, .take = a_known_game},
    {.key = "cheat_zelvra", .field = FIELD(cheat_zelvra), .def = 0, .min = 0, .max = 3,
     .written = Written::when_set},
    {.key = "cheat_zelvra_stage", .field = FIELD(cheat_zelvra_stage), .def = 7, .min = 0, .max = 7,
     .after = stage_one_and_two_are_seven},
    {.key = "arcade_random_order", .field = FIELD(arcade_random_order), .def = 0, .min = 0, .max = 1,
     .written = Written::only_on},
    {.key = "cheat_debug_mode", .field = FIELD(cheat_debug_mode), .def = 0, .min = 0, .max = 1,
     .written = Written::only_on},
    {.key = "brennik_1v1", .field = FIELD(brennik_1v1), .def = 1, .min = 0, .max = 1},
    // The log is set up before the settings are read, by a look at this
    // line alone; a value it cannot read leaves the log on, and the record
    // agrees, so that the next write keeps it on too.
    {.key = "log", .field = FIELD(log), .def = 1, .min = 0, .max = 1, .written = Written::only_off, .scanned = true},
    {.key = "update_check", .field = FIELD(update_check), .def = 1, .min = 0, .max = 1},
    {.key = "update_checked", .field = FIELD(update_checked), .def = 0, .min = 0, .max = INT64_MAX},
    {.key = "update_tag", .written = Written::custom, .read = read_update_pair, .write = write_update_pair,
     .pair = "update_url"},
    {.key = "update_seen", .field = FIELD(update_seen), .written = Written::when_set, .take = a_release_version},
    {.key = "language", .field = FIELD(language), .def_text = "auto", .take = a_known_language},
    {.key = "fullscreen_window", .field = FIELD(fullscreen_window), .def = 0, .min = 0, .max = 1,
     .written = Written::only_on},
    {.key = "fullscreen_exclusive", .field = FIELD(fullscreen_exclusive), .def = 0, .min = 0, .max = 1,
     .written = Written::only_on},
    {.key = "gpu_3d_failed", .written = Written::custom, .read = read_gpu_pair, .write = write_gpu_pair,
     .pair = "gpu_3d_failed_build"},
    {.key = "crt_colours", .field = FIELD(crt_colours), .def = 0, .min = 0, .max = 5},
    {.key = "brightness", .field = FIELD(brightness), .def = 100, .min = 50, .max = 150},
    {.key = "gamma", .field = FIELD(gamma), .def = 100, .min = 50, .max = 200},
    {.key = "sharp_textures", .field = FIELD(sharp_textures), .def = 1, .min = 0, .max = 1},
    {.key = "hud", .field = FIELD(hud), .def = 1, .min = 0, .max = 1},
    {.key = "vsync", .field = FIELD(vsync), .def = 1, .min = 0, .max = 1},
    {.key = "frame_limit", .field = FIELD(frame_limit), .def = -1, .min = -1, .max = 1000, .when_absent = 120,
     .after = frame_limit_choices},
    {.key = "graphics", .field = FIELD(graphics), .def = 0, .min = 0, .max = 1, .written = Written::when_set},
    {.key = "window_scale", .field = FIELD(window_scale), .def = 0, .min = 0, .max = 16},
    {.key = "window_w", .field = FIELD(window_w), .def = 0, .min = 0, .max = 65535, .written = Written::with_window},
    {.key = "window_h", .field = FIELD(window_h), .def = 0, .min = 0, .max = 65535, .written = Written::with_window},
    {.key = "window_x", .field = FIELD(window_x), .def = 0, .min = -65535, .max = 65535,
     .written = Written::with_window},
    {.key = "window_y", .field = FIELD(window_y), .def = 0, .min = -65535, .max = 65535,
     .written = Written::with_window},
    {.key = "window_maximised", .field = FIELD(window_maximised), .def = 0, .min = 0, .max = 1,
     .written = Written::with_window, .after = no_small_window},
    {.key = "screen_filter", .field = FIELD(screen_filter), .def = 0, .min = 0, .max = 2},
    {.key = "antialiasing", .field = FIELD(antialiasing), .def = 1, .min = 0, .max = 3, .after = no_antialiasing_off},
    {.key = "music_volume", .field = FIELD(music_volume), .def = 100, .min = 0, .max = 100},
    {.key = "effects_volume", .field = FIELD(effects_volume), .def = 100, .min = 0, .max = 100},
    {.key = "arcade_coins", .field = FIELD(arcade_coins), .def = -2, .min = -2, .max = 26},
    {.key = "frame_timings", .field = FIELD(frame_timings), .def = 0, .min = 0, .max = 1},
    {.key = "online_name", .online = ONLINE(name), .take = a_name},
    {.key = "online_delay", .online = ONLINE(delay), .def = -1, .min = -1, .max = 10},
    {.key = "online_connection", .online = ONLINE(connection), .def = 1, .min = 0, .max = 2},
    {.key = "online_port", .online = ONLINE(port), .def = 7700, .min = 1024, .max = 65535},
    {.key = "online_address", .online = ONLINE(address), .written = Written::when_set, .take = an_address},
    {.key = "online_lobby", .online = ONLINE(lobby), .written = Written::when_set, .take = a_lobby},
    {.key = "online_hide_ip", .online = ONLINE(hide_ip), .def = 0, .min = 0, .max = 1},
    {.key = "online_max_ping", .online = ONLINE(max_ping), .def = 0, .min = 0, .max = 1000},
    {.key = "online_chime", .online = ONLINE(chime), .def = 1, .min = 0, .max = 1},
    {.key = "online_stage_select", .online = ONLINE(stage_select), .def = 1, .min = 0, .max = 1},
    {.key = "online_stage_select_on", .written = Written::custom, .read = read_stage_marker,
     .write = write_stage_marker},
    {.key = "online_room_name", .online = ONLINE(room_name), .written = Written::when_set, .take = a_room},
    {.key = "online_room_listed", .online = ONLINE(room_listed), .def = 0, .min = 0, .max = 2},
    {.key = "online_rooms_show", .online = ONLINE(rooms_show), .def = 0, .min = 0, .max = 2},
    {.key = "online_quick_listed", .online = ONLINE(quick_listed), .def = 1, .min = 0, .max = 1},
    {.key = "online_room_rules", .written = Written::custom, .read = read_room_rules, .write = write_room_rules},
    // Any server that answers STUN Binding requests serves; the player may
    // name their own.
    {.key = "online_stun", .online = ONLINE(stun_server), .def_text = "stun.cloudflare.com:3478", .take = a_server},
    // Both players' "p1_" and "p2_" keys.
    {.key = "p1_", .written = Written::custom, .read = read_bindings_rows, .write = write_bindings_rows},
    {.key = "pad_mapping", .written = Written::custom, .read = read_pad_mappings, .write = write_pad_mappings},
};

#undef FIELD
#undef ONLINE

// The room rules a new record starts with: only the stage rule on.
void default_room_rules(OnlineSettings& o)
{
    o.room_side = o.room_zelvra = o.room_custom = o.room_change = false;
    o.room_max = 0;
    o.room_stage = true;
}

void set_default(const Ref& ref, const Row& r)
{
    std::visit(
        [&](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, std::string>)
                *p = r.def_text;
            else if constexpr (std::is_same_v<T, bool>)
                *p = r.def != 0;
            else
                *p = T(r.def);
        },
        ref);
}

void read_row(const Row& r, const IniLines& in, Settings& s, const SettingsHooks& h)
{
    if (r.read) {
        r.read(r, in, s, h);
        return;
    }
    const Ref ref = at(r, s);
    const std::string* v = find(in, r.key);
    if (!v && r.older)
        v = find(in, r.older);
    if (!v && r.when_absent)
        std::visit([&](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (!std::is_same_v<T, std::string>)
                *p = T(*r.when_absent);
        }, ref);
    if (v) {
        std::visit(
            [&](auto* p) {
                using T = std::remove_pointer_t<decltype(p)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    std::string text = *v;
                    if (r.take(text, h))
                        *p = text;
                } else if constexpr (std::is_same_v<T, bool>) {
                    if (!r.scanned) {
                        *p = clamp(number(*v), r.min, r.max) != 0;
                    } else {
                        char* end = nullptr;
                        const long long n = std::strtoll(v->c_str(), &end, 10);
                        if (end != v->c_str())
                            *p = n != 0;
                    }
                } else {
                    *p = T(clamp(number(*v), r.min, r.max));
                }
            },
            ref);
    }
    if (r.after)
        r.after(s);
}


// After every row is read (a later row's rule may change an earlier field:
// the saved window's), each value the file gave is compared with the one in
// force; those not taken as written are logged.
void log_not_taken(const Row& r, const IniLines& in, Settings& s, const SettingsHooks& h)
{
    if (r.read) {
        // Of the rows of their own kind, the release pair is taken whole or
        // not at all; the room rules and the bindings say so themselves.
        if (r.read == read_update_pair)
            for (const auto& [key, field] : {std::pair{"update_tag", &s.update_tag}, {"update_url", &s.update_url}})
                if (const std::string* v = find(in, key); v && *v != *field)
                    not_taken(s, h, key, *v, shown(*field));
        return;
    }
    const char* key = r.key;
    const std::string* v = find(in, key);
    if (!v && r.older)
        v = find(in, key = r.older);
    if (!v)
        return;
    std::visit(
        [&](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, std::string>) {
                if (*p != *v)
                    not_taken(s, h, key, *v, shown(*p));
            } else {
                const int64_t used = int64_t(*p);
                if (!says(*v, used))
                    not_taken(s, h, key, *v, std::to_string(used));
            }
        },
        at(r, s));
}

// Whether the table reads a key of the file.
bool known_key(const std::string& key)
{
    for (const Row& r : rows) {
        if (r.read == read_bindings_rows) {
            if (binding_key(key))
                return true;
        } else if (key == r.key || (r.older && key == r.older) || (r.pair && key == r.pair)) {
            return true;
        }
    }
    return false;
}

void write_row(const Row& r, const Settings& s, std::FILE* f, const SettingsHooks& h)
{
    if (r.written == Written::custom) {
        r.write(s, f, h);
        return;
    }
    if (r.written == Written::with_window && s.window_w <= 0)
        return;
    const Ref ref = at(r, const_cast<Settings&>(s));
    std::visit(
        [&](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, std::string>) {
                if (r.written == Written::when_set && p->empty())
                    return;
                std::fprintf(f, "%s = %s\n", r.key, one_line(*p).c_str());
            } else {
                const int64_t v = int64_t(*p);
                if ((r.written == Written::when_set && v == 0) || (r.written == Written::only_on && v == 0) ||
                    (r.written == Written::only_off && v != 0))
                    return;
                std::fprintf(f, "%s = %" PRId64 "\n", r.key, v);
            }
        },
        ref);
}

void migrate(const IniLines& in, Settings& s, const SettingsHooks& h)
{
    const bool any_key = !in.map.empty();
    // The stage select became the online default; older files turned it on
    // once, and the marker says it happened.
    if (any_key && !find(in, "online_stage_select_on")) {
        if (!s.online.stage_select)
            log_line(h, "settings: stage select online turned on (once: Online > Settings turns it off)\n");
        s.online.stage_select = true;
        s.changed_at_read = true;
    }
    // The arcade way's coin moved to View; a player who had it on the menu
    // and no coin button keeps tapping View for a coin.
    if (s.arcade_mode && !find(in, "p1_pad_menu")) {
        for (PlayerBindings& b : s.players) {
            if (b.pad[COIN] == PAD_NONE && b.pad[MENU] == PAD_BACK) {
                b.pad[COIN] = PAD_BACK;
                b.pad[MENU] = PAD_NONE;
                s.changed_at_read = true;
                log_line(h, "settings: View tapped stays the arcade way's coin (the menu: L3 + R3, the "
                            "touchpad, View + Start or Esc)\n");
            }
        }
    }
    if (s.settings_version <= 2 && !s.gpu_3d_failed.empty()) {
        log_line(h, "settings: the GPU's failures remembered by an older build forgotten (" + s.gpu_3d_failed +
                        "): the GPU tried again\n");
        s.gpu_3d_failed.clear();
        s.changed_at_read = true;
    }
    if (!s.gpu_3d_failed.empty() && s.gpu_3d_failed_build != h.build_id) {
        const std::string by = s.gpu_3d_failed_build.empty() ? "an older build" : s.gpu_3d_failed_build;
        log_line(h, "settings: the GPU's failures remembered by " + by + " forgotten (" + s.gpu_3d_failed +
                        "): this build tries the GPU again\n");
        s.gpu_3d_failed.clear();
        s.changed_at_read = true;
    }
    if (s.gpu_3d_failed.empty())
        s.gpu_3d_failed_build.clear();
    if (s.settings_version <= 2 && any_key)
        s.changed_at_read = true;
    s.settings_version = 3;
}

// What reading makes of the file's lines: every row taken by its rule, the
// values not taken as written and the keys no row reads logged (the next
// write would drop their text), then the migrations.
void take_lines(const IniLines& in, Settings& s, const SettingsHooks& h)
{
    for (const Row& r : rows)
        read_row(r, in, s, h);
    for (const Row& r : rows)
        log_not_taken(r, in, s, h);
    for (const auto& [key, value] : in.map) {
        if (!known_key(key)) {
            s.not_as_written = true;
            log_line(h, "settings: " + key + " " + shown(value) + " not taken: no such setting\n");
        }
    }
    if (in.skipped > 0)
        s.not_as_written = true;
    migrate(in, s, h);
}

void write_all(Settings s, std::FILE* f, const SettingsHooks& h)
{
    // A run-only value is saved as what the file held, until the user moves
    // the setting away from it.
    auto put_back = [](const RunOverride& o, auto& field) {
        using T = std::remove_reference_t<decltype(field)>;
        if (o.on && field == T(o.value))
            field = T(o.saved);
    };
    put_back(s.scale_override, s.scale);
    put_back(s.picture_shape_override, s.picture_shape);
    put_back(s.fullscreen_override, s.fullscreen);
    s.settings_version = 3;
    std::fputs("# Ostrand 3 settings (the in-game menu writes these)\n", f);
    for (const Row& r : rows)
        write_row(r, s, f, h);
}

}  // namespace

OnlineSettings::OnlineSettings()
{
    for (const Row& r : rows)
        if (r.online)
            set_default(r.online(*this), r);
    default_room_rules(*this);
}

Settings::Settings()
{
    for (const Row& r : rows)
        if (r.field)
            set_default(r.field(*this), r);
    players = {default_bindings(0), default_bindings(1)};
}

void apply_steam_deck_defaults(Settings& s)
{
    s.fullscreen = true;
    s.scale = 2;
    s.picture_shape = 2;
}

void setting_int(const KeyMap& map, const std::string& key, int& out, int min, int max)
{
    const auto it = map.find(key);
    if (it != map.end())
        out = int(clamp(number(it->second), min, max));
}

void read_settings_text(const std::string& text, Settings& s, const SettingsHooks& hooks)
{
    IniReader reader([&](const std::string& line) { log_line(hooks, line); });
    reader.feed(text.data(), text.size());
    reader.finish();
    take_lines(reader.lines, s, hooks);
}

bool read_settings(const std::string& path, Settings& s, const SettingsHooks& hooks)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    IniReader reader([&](const std::string& line) { log_line(hooks, line); });
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        reader.feed(buffer, got);
    std::fclose(f);
    reader.finish();
    take_lines(reader.lines, s, hooks);
    return true;
}

std::string settings_text(const Settings& s, const SettingsHooks& hooks)
{
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = ::open_memstream(&data, &size);
    if (!f)
        return {};
    write_all(s, f, hooks);
    std::fclose(f);
    std::string text(data, size);
    std::free(data);
    return text;
}

bool write_settings(const Settings& s, const std::string& path, const SettingsHooks& hooks)
{
    std::error_code ignored;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ignored);
    const bool ok = write_file_atomic_with(path, [&](std::FILE* f) {
        write_all(s, f, hooks);
        return std::ferror(f) == 0;
    });
    // Said once per process: the main loop tries again every few seconds and
    // a read-only folder would fill the log.
    static std::atomic<bool> said{false};
    if (!ok && !said.exchange(true))
        log_line(hooks, "couldn't save the settings in " + path + "\n");
    return ok;
}

bool keep_as_read(const std::string& path, const SettingsHooks& hooks)
{
    std::FILE* from = std::fopen(path.c_str(), "rb");
    if (!from)
        return true;
    const std::string kept = path + ".bad";
    const bool ok = write_file_atomic_with(kept, [from](std::FILE* to) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, from)) > 0)
            if (std::fwrite(buffer, 1, got, to) != got)
                return false;
        return std::ferror(from) == 0;
    });
    std::fclose(from);
    static std::atomic<bool> said{false};
    if (ok)
        log_line(hooks, "settings: " + path + " kept as it was in " + kept +
                            " before it is written over: some of it wasn't taken as written\n");
    else if (!said.exchange(true))
        log_line(hooks, "settings: couldn't keep " + path + " as it was in " + kept + ": it is not written over\n");
    return ok;
}

void override_for_run(RunOverride& o, int& field, int value)
{
    o = {true, field, value};
    field = value;
}

void override_for_run(RunOverride& o, bool& field, bool value)
{
    o = {true, field ? 1 : 0, value ? 1 : 0};
    field = value;
}

}  // namespace settings

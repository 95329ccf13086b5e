/*
 * Turns the argument list into an options record in one left-to-right pass, then lays that record
 * over the settings in a second, separate step. The two halves meet only in Options, whose "not
 * given" values (0 for the scale, -1 for the shape, fullscreen and volumes) tell the second step
 * what to leave alone. Nothing is printed and the process is not ended here: help and errors
 * travel back in the ParseResult. Reading stops at the first help request, error or program link.
 */
#include "host/app/cmdline.h"
#include "online/match/rules.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace host {

// A const at namespace scope is local to its file by default; the extern declaration in the
// included header is what lets other files link to this one.
const char* const usage_text =
    "usage: kx3 [kx3.zip] [--arcade] [--fullscreen | --window] [--no-sound] [--volume N] [--music N] "
    "[--effects N]\n"
    "           [--scale N] [--aspect fit|4:3|16:10|16:9|21:9] [--show-boot] [--interp] [--roms <folder>]\n"
    "           [--host [--port N] | --join ADDRESS[:PORT]] [--game kx3|bn]\n"
    "  --game kx3|bn   play Tavrin (kx3) or Brennik (bn) this time, whatever Game > Version remembers";

// A failed stat of whatever cause counts as no file, and so does a folder; a symbolic link is
// followed to its target.
bool is_regular_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// A volume: 1 to 99 as given, below that silence, above it full.
int volume_value(const char* text)
{
    // Text that does not start with a number reads as 0, so it means silence. The result is never
    // negative, which keeps it apart from the -1 of an option not given.
    const int v = std::atoi(text);
    return v < 1 ? 0 : v > 99 ? 100 : v;
}

int shape_value(const std::string& text)
{
    if (text == "fit" || text == "auto")
        return 0;
    static const char* const shapes[] = {"4:3", "16:10", "16:9", "21:9"};
    // The result is the list position plus one, since 0 is taken by "fit": "16:10" at index 1
    // gives 2.
    for (int i = 0; i < 4; ++i)
        if (text == shapes[i])
            return i + 1;
    return -1;
}

// The program's own link scheme, in any case. (The links module's is_link
// says the same; this reader must not wait for it.)
bool is_link(const char* arg) { return std::strlen(arg) >= 10 && ::strncasecmp(arg, "kx3dazura:", 10) == 0; }

}  // namespace

// When an option is repeated the later one wins, and options read before an error or help stay set
// in `o`.
ParseResult parse_command_line(int argc, const char* const* argv, Options& o, FileTest file_exists)
{
    ParseResult r;
    // Being set is enough: an empty value or "0" also asks for the interpreter.
    if (std::getenv("KX3_INTERP"))
        o.interpret = true;
    auto fail = [&](std::string message) {
        r.stop = true;
        r.exit_status = 2;
        r.err = std::move(message);
        return r;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_next = i + 1 < argc;
        // "--name value" or "--name=value": the value, or null when this
        // argument is not that form.
        auto value_of = [&](const char* name) -> const char* {
            const size_t n = std::strlen(name);
            // Stepping `i` here consumes the value, so the loop does not read it again as an
            // argument of its own.
            if (a == name && has_next)
                return argv[++i];
            // For "--port=7000" the name is 6 long, a[6] is '=' and the value starts at 7.
            // "--roms=" yields an empty string, not null, so it still matches.
            if (a.size() > n && a.compare(0, n, name) == 0 && a[n] == '=')
                return argv[i] + n + 1;
            return nullptr;
        };
        // Takes the spaced form only: "--volume=5" falls through to the unknown option error, as
        // does a last "--volume" with no value.
        auto next_of = [&](const char* name) -> const char* { return a == name && has_next ? argv[++i] : nullptr; };

        if (a == "--help" || a == "-h") {
            r.stop = true;
            r.out = std::string(usage_text) + "\n";
            return r;
        }
        if (a == "--arcade") {
            o.arcade = true;
        } else if (const char* v = value_of("--roms")) {
            o.roms_folder = v;
        } else if (a == "--interp") {
            o.interpret = true;
        } else if (a == "--fullscreen" || a == "--window") {
            o.fullscreen = a == "--fullscreen" ? 1 : 0;
        } else if (a == "--no-sound") {
            o.sound = false;
        } else if (const char* v = next_of("--volume")) {
            o.volume = volume_value(v);
        } else if (const char* v = next_of("--music")) {
            o.music = volume_value(v);
        } else if (const char* v = next_of("--effects")) {
            o.effects = volume_value(v);
        } else if (const char* v = next_of("--scale")) {
            // 0 here means 1, not the setting's auto.
            const int n = std::atoi(v);
            // Held to 1 to 6, so 9 gives 6 and no input leaves the 0 that means not given.
            o.scale = n < 2 ? 1 : n > 5 ? 6 : n;
        } else if (const char* v = next_of("--aspect")) {
            o.picture_shape = shape_value(v);
            if (o.picture_shape < 0)
                return fail("--aspect: fit, 4:3, 16:10, 16:9 or 21:9\n");
        } else if (a == "--show-boot") {
            o.show_boot = true;
        } else if (a == "--host") {
            o.host = true;
        } else if (const char* v = value_of("--join")) {
            o.join_address = v;
        } else if (const char* v = value_of("--port")) {
            o.port = online_match::host_port(online_match::read_number(v));
        } else if (const char* v = value_of("--game")) {
            const std::string g = v;
            if (g == "kx3")
                o.edition = "kx3";
            else if (g == "bn" || g == "kx3bn")
                o.edition = "kx3bn";
            else
                return fail("--game " + g + ": kx3 (Tavrin) or bn (Brennik)\n");
        } else if (a == "--game") {
            // Reached only when "--game" is the last argument, as value_of takes it otherwise.
            return fail("--game: kx3 (Tavrin) or bn (Brennik)\n");
        } else if (is_link(argv[i])) {
            // A link ends the reading: earlier options stand, later arguments are ignored.
            o.link = a.substr(0, 64);
            return r;
        } else if (a.compare(0, 2, "--") == 0) {
            // Tested before the file check, so a mistyped option is reported as such and not as a
            // missing file.
            return fail("unknown option " + a + "\n");
        } else if (a.compare(0, 5, "-psn_") == 0) {
            // The process serial number some launchers add.
        } else if (file_exists(a)) {
            o.game_zip = a;
        } else {
            return fail(a + ": no such file (options start with --)\n");
        }
    }
    return r;
}

void apply_options(const Options& o, settings::Settings& s)
{
    if (o.scale != 0)
        settings::override_for_run(s.scale_override, s.scale, o.scale);
    // 0 is a real choice here ("fit"), hence the test against -1.
    if (o.picture_shape >= 0)
        settings::override_for_run(s.picture_shape_override, s.picture_shape, o.picture_shape);
    if (o.fullscreen >= 0)
        settings::override_for_run(s.fullscreen_override, s.fullscreen, o.fullscreen != 0);
    // Can only switch arcade mode on; without the option the stored setting stands.
    if (o.arcade)
        s.arcade_mode = true;
    if (o.volume >= 0)
        s.volume = o.volume;
    if (o.music >= 0)
        s.music_volume = o.music;
    if (o.effects >= 0)
        s.effects_volume = o.effects;
}

}  // namespace host

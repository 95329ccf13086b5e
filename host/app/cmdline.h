// The program's arguments, read once at start-up into an options record.
// Help and usage errors end the program at once (status 0 or 2); the options
// change the settings after "settings.ini" has been read, most for this run
// only.
#pragma once
#include <string>

#include "settings/settings.h"

namespace host {

struct Options {
    std::string game_zip;       // a plain argument naming an existing file
    std::string roms_folder;    // --roms, for this run
    std::string link;           // a program link (its first 64 characters)
    std::string join_address;   // --join ADDRESS[:PORT], cleaned when used
    std::string edition;        // --game: "kx3" or "kx3bn"; the setting stays
    bool host = false;          // --host: host a game by address
    int port = 0;               // --port, instead of the online_port setting
    int volume = -1;            // -1: not given
    int music = -1;
    int effects = -1;
    int scale = 0;              // 0: not given
    int picture_shape = -1;     // -1: not given
    int fullscreen = -1;        // -1: not given, 0 --window, 1 --fullscreen
    bool arcade = false;
    bool show_boot = false;
    bool sound = true;          // false: no audio at all
    bool interpret = false;     // the interpreter instead of the recompiler
};

// The outcome of reading the arguments: go on, or end with `exit_status`
// after writing `out` to standard output and `err` to standard error.
struct ParseResult {
    bool stop = false;
    int exit_status = 0;
    std::string out;
    std::string err;
};

// Whether a path names an existing regular file (a test may pass its own).
using FileTest = bool (*)(const std::string& path);
bool is_regular_file(const std::string& path);

// Reads argv[1..argc-1] into `o` (which starts with every option absent).
// The KX3_INTERP switch, when set, asks for the interpreter as --interp does.
ParseResult parse_command_line(int argc, const char* const* argv, Options& o, FileTest file_exists = is_regular_file);

// The usage text printed by --help (without its line end).
extern const char* const usage_text;

// What the options do to the settings once "settings.ini" is read: scale,
// picture shape and fullscreen for this run only; arcade, volume, music and
// effects into the settings themselves.
void apply_options(const Options& o, settings::Settings& s);

}  // namespace host

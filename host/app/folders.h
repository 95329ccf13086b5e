// Where the program keeps its files (the data folder), where it lives and
// where its assets are; folder texts typed by users made into clean
// absolute paths; fatal errors shown to the user.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace tr {
struct line;
}

struct SDL_Window;

namespace host {

// What the system says about the program's whereabouts: SDL's answers at run
// time, a fake in tests.
struct FolderFacts {
    std::string kx3_data;    // KX3_DATA, or empty
    std::string base_path;   // the executable's folder with its trailing "/", or empty
    // The per-user folder (with its trailing "/"), or empty. SDL makes that
    // folder when it is asked for, so it is asked only when it is used.
    std::function<std::string()> pref_path;
    std::string game_zip;    // given on the command line, or empty
    bool roms_given = false; // --roms or KX3_ROMS
    std::function<bool(const std::string&)> is_file;    // a regular file
    std::function<bool(const std::string&)> is_folder;  // an existing folder
};

struct Folders {
    std::string data;             // no trailing separator
    std::string program;          // with its trailing "/", or empty
    std::string portable_reason;  // empty when no marker was found
    bool search_needed = true;    // false when the game zip is already known
    std::string keep;             // where copies of the zips are kept, or empty
    std::string game_zip;         // the command line's, or "roms/kx3.zip"
};

// The program's folder from SDL's base path: inside an application bundle,
// the folder that holds the bundle.
std::string program_folder(const std::string& base_path);
std::string program_folder();

// Decides the data folder and the rest from the facts.
Folders decide_folders(const FolderFacts& facts);

// The facts as SDL and the environment give them (SDL's per-user folder is
// $XDG_DATA_HOME, or ~/.local/share, and "Ostrand 3 Devodi" on Linux; it is
// made only when the decision asks for it).
FolderFacts system_folder_facts(const std::string& game_zip, bool roms_given);

// A folder text a user typed, made absolute: trimmed, unquoted, "~" for the
// home folder, joined to `base` (or the working folder) when relative,
// lexically normal, without a trailing separator.
std::string expand_home(const std::string& text, const std::string& base);

// The assets folder: the first of base + "assets", base + "../../assets" and
// "assets" that holds "ui/menu.rml"; "assets" when none does.
std::string find_assets(const std::string& base_path);
std::string find_assets();

// The window's icon: "icon/icon.png" in the assets folder, when it loads.
// Returns whether the window took it.
bool set_window_icon(SDL_Window* window, const std::string& assets);

// Whether the program can keep files in `folder`: it is made (with its
// parents) when missing, then a file is made in it and removed again.
bool folder_writable(const std::string& folder);

// Reads exactly `size` bytes of the file into `buffer`; a file of any other
// length, or none, leaves `buffer` as it was. Returns whether it was read.
bool read_whole_file(const std::string& path, void* buffer, size_t size);

// A fatal error: in English on standard error, and (unless KX3_HIDDEN is set)
// in the user's language in a message box.
void show_error(const tr::line& message);

}  // namespace host

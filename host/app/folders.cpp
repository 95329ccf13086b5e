/*
 * Turns SDL's answers, environment variables and marker files into the paths the program works
 * with. system_folder_facts gathers the inputs as values and callbacks, and decide_folders weighs
 * them in a fixed order of preference, reaching the disk and SDL only through those callbacks, so
 * a test can feed it made-up facts. The remaining functions share no state with that decision:
 * they clean a typed path, probe for the assets or for a writable folder, set the icon, read a
 * file of known length and report an error.
 */
#include "host/app/folders.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include <SDL3/SDL.h>

#include "ui/tr/tr.h"

namespace host {

namespace {

bool ends_with(const std::string& s, const std::string& tail)
{
    // The size test must come first: with a shorter `s` the unsigned subtraction would wrap round
    // to a huge offset.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool separator(char c) { return c == '/' || c == '\\'; }

std::string sdl_base_path()
{
    const char* base = SDL_GetBasePath();  // owned by SDL
    return base ? base : "";
}

// The folder above `folder` (which ends with its separator), with its own
// trailing separator; empty when there is none.
std::string parent_folder(std::string folder)
{
    // Without this the search below would find the folder's own ending. "/opt/kx3/" becomes
    // "/opt/kx3" and gives "/opt/", while "/" becomes empty and has no folder above.
    while (!folder.empty() && separator(folder.back()))
        folder.pop_back();
    const size_t cut = folder.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
}

struct Marker {
    const char* file;
    const char* beside;
    const char* above;
};

// The order counts: within one folder the first name found supplies the reason.
constexpr Marker markers[] = {
    {"portable.txt", "portable.txt beside the program", "portable.txt in the folder above"},
    {"portable", "portable beside the program", "portable in the folder above"},
    // The name a text editor gives "portable.txt" when it adds its own ending.
    {"portable.txt.txt", "portable.txt.txt beside the program", "portable.txt.txt in the folder above"},
};

}  // namespace

std::string program_folder(const std::string& base_path)
{
    static const std::string bundle = ".app/Contents/Resources/";
    // A path that is nothing but the ending has no bundle name to cut, so it is returned as it
    // came.
    if (!ends_with(base_path, bundle) || base_path.size() <= bundle.size())
        return base_path;
    // Cut "/Contents/Resources/" and the bundle's own name: the folder that
    // holds the bundle.
    std::string p = base_path.substr(0, base_path.size() - bundle.size());
    // "/Applications/KX3.app/Contents/Resources/" is "/Applications/KX3" by now, and cutting after
    // the last slash leaves "/Applications/".
    const size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

std::string program_folder() { return program_folder(sdl_base_path()); }

Folders decide_folders(const FolderFacts& f)
{
    Folders out;
    // KX3_DATA wins in each branch below, because they fill `d` only while it is empty. The
    // branches still decide whether a search is needed and which zip is used.
    std::string d = f.kx3_data;
    out.program = program_folder(f.base_path);
    const std::string& p = out.program;
    if (!p.empty()) {
        const std::string above = parent_folder(p);
        // The program's own folder is tried with all the marker names before the folder above.
        // This runs even when the zip is already given, so portable_reason can be set while the
        // data folder comes from the zip's place.
        for (int where = 0; where < 2 && out.portable_reason.empty(); ++where) {
            const std::string folder = where == 0 ? p : above;
            if (folder.empty())
                break;
            for (const Marker& m : markers) {
                // The callbacks are tested before use because calling an empty std::function
                // throws.
                if (f.is_file && f.is_file(folder + m.file)) {
                    out.portable_reason = where == 0 ? m.beside : m.above;
                    break;
                }
            }
        }
    }
    // `d` may stay empty here; it is then derived from the zip's folder near the end.
    if (!f.game_zip.empty()) {
        out.search_needed = false;
        out.game_zip = f.game_zip;
    } else if (!out.portable_reason.empty()) {
        out.search_needed = true;
        if (d.empty())
            d = p;
    } else if (!f.base_path.empty() && f.is_folder && f.is_folder(f.base_path + "roms")) {
        out.search_needed = true;
        if (d.empty()) {
            d = f.base_path;
            // Asking for the per-user folder creates it, so it is asked for only when the data
            // goes beside the program and KX3_DATA has not chosen another place.
            out.keep = f.pref_path ? f.pref_path() : std::string();
            if (!out.keep.empty() && out.keep.back() == '/')
                out.keep.pop_back();
        }
    } else if (!f.roms_given && f.is_file && f.is_file("roms/kx3.zip")) {
        out.search_needed = false;
        out.game_zip = "roms/kx3.zip";
    } else {
        out.search_needed = true;
        if (d.empty()) {
            d = f.pref_path ? f.pref_path() : std::string();
            if (d.empty())
                d = ".";
        }
    }
    // Trailing separators go, but a lone "/" and a drive root ("C:\") stay.
    while (d.size() > 1 && separator(d.back()) && d[d.size() - 2] != ':')
        d.pop_back();
    // Only the two branches with a known zip can arrive here empty. "/games/kx3.zip" gives
    // "/games/kx3_data", and a bare "kx3.zip" gives "kx3_data" in the working folder.
    if (d.empty()) {
        const std::string zip_folder = std::filesystem::path(out.game_zip).parent_path().string();
        d = zip_folder.empty() ? "kx3_data" : (std::filesystem::path(zip_folder) / "kx3_data").string();
    }
    out.data = d;
    return out;
}

FolderFacts system_folder_facts(const std::string& game_zip, bool roms_given)
{
    FolderFacts f;
    if (const char* v = std::getenv("KX3_DATA"))
        f.kx3_data = v;
    f.base_path = sdl_base_path();
    // Kept as a callback rather than called now, since the call makes the folder. The string SDL
    // returns belongs to the caller, so it is copied and then freed.
    f.pref_path = [] {
        std::string path;
        if (char* pref = SDL_GetPrefPath(nullptr, "Ostrand 3 Devodi")) {
            path = pref;
            SDL_free(pref);
        }
        return path;
    };
    f.game_zip = game_zip;
    f.roms_given = roms_given;
    f.is_file = [](const std::string& path) {
        SDL_PathInfo info;
        return SDL_GetPathInfo(path.c_str(), &info) && info.type == SDL_PATHTYPE_FILE;
    };
    f.is_folder = [](const std::string& path) {
        SDL_PathInfo info;
        return SDL_GetPathInfo(path.c_str(), &info) && info.type == SDL_PATHTYPE_DIRECTORY;
    };
    return f;
}

std::string expand_home(const std::string& text, const std::string& base)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    std::string t = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one. Blanks inside the quotes are kept.
    if (t.size() > 1 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        t = t.substr(1, t.size() - 2);
    if (t.empty())
        return {};
    // Only "~" alone or before a separator means the home folder; "~name" is treated as an
    // ordinary relative name.
    if (t[0] == '~' && (t.size() == 1 || separator(t[1]))) {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            home = std::getenv("USERPROFILE");
        if (home && *home)
            t = home + t.substr(1);
    }
    std::filesystem::path path(t);
    if (path.is_relative()) {
        if (!base.empty()) {
            path = std::filesystem::path(base) / path;
        } else {
            std::error_code ignored;
            path = std::filesystem::absolute(path, ignored);
        }
    }
    path = path.lexically_normal();
    // A normal path that ended in a separator has no file name, so "/home/a/kx3/" becomes
    // "/home/a/kx3". The root has no relative part and stays whole.
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path.string();
}

std::string find_assets(const std::string& base_path)
{
    std::vector<std::string> tries;
    if (!base_path.empty()) {
        tries.push_back(base_path + "assets");
        tries.push_back(base_path + "../../assets");
    }
    tries.push_back("assets");
    for (const std::string& t : tries) {
        // Opening the menu file proves that the folder holds readable assets, which the folder's
        // mere existence would not.
        if (std::FILE* f = std::fopen((t + "/ui/menu.rml").c_str(), "rb")) {
            std::fclose(f);
            return t;
        }
    }
    return "assets";
}

std::string find_assets() { return find_assets(sdl_base_path()); }

bool set_window_icon(SDL_Window* window, const std::string& assets)
{
    // A null window skips the load and takes the same failure return as a missing picture.
    SDL_Surface* icon = window ? SDL_LoadPNG((assets + "/icon/icon.png").c_str()) : nullptr;
    if (!icon)
        return false;
    const bool taken = SDL_SetWindowIcon(window, icon);
    // The surface is still ours whether or not the window took the icon.
    SDL_DestroySurface(icon);
    return taken;
}

bool folder_writable(const std::string& folder)
{
    std::error_code ignored;
    // An error here needs no check of its own: if the folder is missing afterwards, making the
    // file below fails.
    std::filesystem::create_directories(folder, ignored);
    // A file of its own name, made and removed again: the folder's rights,
    // a read-only disk and a file in the way of the folder all show here.
    std::string name = folder + "/.kx3-write-check-XXXXXX";
    // mkstemp writes the chosen letters over the X's in `name`, so the removal below names the
    // file that was really made.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    ::close(fd);
    std::remove(name.c_str());
    return true;
}

bool read_whole_file(const std::string& path, void* buffer, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    // One byte more than wanted tells a longer file from an exact one.
    std::vector<unsigned char> bytes(size + 1);
    // With a size of 128 this asks for 129 bytes: a 200-byte file gives 129, a 100-byte one gives
    // 100, and only exactly 128 passes. Reading into `bytes` first is what keeps `buffer`
    // untouched on failure.
    const size_t got = std::fread(bytes.data(), 1, size + 1, f);
    std::fclose(f);
    if (got != size)
        return false;
    std::copy(bytes.begin(), bytes.begin() + size, static_cast<unsigned char*>(buffer));
    return true;
}

void show_error(const tr::line& message)
{
    std::fprintf(stderr, "%s\n", message.en().c_str());
    // The variable's presence is what counts, even with an empty value. The text has already gone
    // to standard error by then.
    if (std::getenv("KX3_HIDDEN"))
        return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Ostrand 3", message.str().c_str(), nullptr);
}

}  // namespace host

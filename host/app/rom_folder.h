// Finding the game's zip at start-up: the ROM folder the user named, the data
// folder's "roms", the per-user keep folder; when none holds a usable set, a
// message box and SDL's file picker, and the picked zip copied into the ROM
// folder so this happens once. Then the edition to play and its zip.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "board/profile.h"
#include "board/romset.h"

namespace host {

// What the search starts from, settled by the command line, the environment,
// the settings and the folders.
struct RomFolders {
    std::string folder;       // the configured ROM folder, already expanded; empty when none
    std::string label;        // where it came from, for the log: "--roms", "KX3_ROMS" or "settings.ini"
    std::string data_folder;  // its "roms" is searched when no folder is configured
    std::string keep_folder;  // per-user folder whose "roms" outlives the program's own folder; may be empty
    bool hidden = false;      // a test run: no dialogs
};

struct RomSearch {
    enum End { found, cancelled, failed };
    End end = failed;
    std::string game_zip;  // when found
    std::string link;      // a program link dropped on the window while the picker was open
    // The set the search read to check the zip, and the edition it was read
    // as, so that start-up need not read the zip again; null when no set was
    // read (or after it was taken).
    std::shared_ptr<romset::Roms> roms;
    const hdn::Profile* roms_profile = nullptr;
    // How start-up ends when nothing was found: only a cancel by the user is
    // a normal end; a hidden run, a missing picker or message box is not.
    int exit_status() const { return end == cancelled ? 0 : 1; }
};

// The first edition's zip in `folder` (Tavrin's, then Brennik's) that is a
// file holding at least one complete set; else folder/"kx3.zip", which may not
// exist.
std::string zips_in_folder(const std::string& folder);

// Copies src to dst through dst + ".tmp", synced to disk before the rename,
// so dst is either the old file or the whole copy. A dst that is src itself
// is left as it is (true); a temporary name that is src is refused. On false,
// `why` says what failed.
bool copy_file_atomic(const std::string& src, const std::string& dst, std::string& why);

// The whole search, with the picker when nothing is found (not when hidden).
RomSearch find_game_zip(const RomFolders& where);

struct FoundGame {
    const hdn::Profile* profile;
    std::string zip;
};

struct EditionChoice {
    std::vector<FoundGame> found_games;       // one per edition found, in profile order
    const hdn::Profile* profile = nullptr;  // the edition to play
    std::string game_zip;                   // the zip to play it from
};

// Which edition to play and from which zip, once the game zip is known:
// `wanted` is the set name from "--game" (command_line true) or the `game`
// setting. Logs the choice and every edition found.
EditionChoice choose_edition(const std::string& game_zip, const std::string& wanted, bool command_line);

}  // namespace host

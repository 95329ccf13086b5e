// Finding the game zip: the search order over the named ROM folder, the data
// folder's "roms" and the keep folder (temp folders holding sets packed by
// the guest kit); the copies kept for the next update; the picker flow
// through SDL's zenity dialog driver with a stand-in "zenity" on PATH; the
// atomic copy; the choice of the edition.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "host/app/rom_folder.h"
#include "host/temp_folder.h"
#include "packer.h"
#include "support/read_file.h"

namespace {

namespace fs = std::filesystem;
using kxtest::read_file;

// The fixture's sets: our own empty ROM images packed with the real CRCs.
struct Sets {
    static void tavrin(const std::string& folder)
    {
        fs::create_directories(folder);
        std::string error;
        ASSERT_TRUE(kit::write_sets(folder, kit::RomImage{}, nullptr, error)) << error;
    }
    // "kx3.zip" and "kx3bn.zip" (Brennik reading its parent).
    static void both(const std::string& folder)
    {
        fs::create_directories(folder);
        kit::RomImage bn;
        std::string error;
        ASSERT_TRUE(kit::write_sets(folder, kit::RomImage{}, &bn, error)) << error;
    }
    // One zip holding all of Brennik's files and nothing else of Tavrin's own.
    static void brennik_alone(const std::string& path)
    {
        fs::create_directories(fs::path(path).parent_path());
        const auto items = kit::set_items(kit::RomImage{}, *hdn::KX3_BN, 0, hdn::KX3_BN->rom_count);
        ASSERT_TRUE(kit::write_file(path, kit::zip_bytes(items)));
    }
    static void junk(const std::string& path, const std::string& bytes = "not a zip at all")
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

uint64_t inode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct Outcome {
    host::RomSearch result;
    std::string log;
};

Outcome search(const host::RomFolders& where)
{
    testing::internal::CaptureStderr();
    Outcome r;
    r.result = host::find_game_zip(where);
    r.log = testing::internal::GetCapturedStderr();
    return r;
}

// ---------------------------------------------------------------- search order

TEST(RomFolderSearch, FolderOrderAsATable)
{
    enum Where { none, named, data, keep };
    struct Case {
        const char* what;
        Where configured;  // named: the ROM folder is configured (it may be empty)
        bool named_exists;
        Where zip_in;
        bool keep_set;
        Where expect;  // none: nothing found
        const char* log_part;
    };
    const Case cases[] = {
        {"the data folder's roms", none, false, data, false, data, "ROM folder: "},
        {"a named folder first", named, true, named, false, named, "the game from the ROM folder "},
        {"a named empty folder, then data", named, true, data, false, data, "looking in "},
        {"a named missing folder, then data", named, false, data, false, data, " (no such folder): looking in "},
        {"the keep folder when nothing is named", none, false, keep, true, keep, "the game from "},
        {"the keep folder is not searched for a named folder", named, true, keep, true, none, "no kx3.zip in "},
        {"nothing anywhere", none, false, none, true, none, "no kx3.zip in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::TempFolder t;
        const std::string named_dir = t / "named", data_dir = t / "data", keep_dir = t / "keep";
        fs::create_directories(data_dir);
        if (c.named_exists)
            fs::create_directories(named_dir);
        const std::string zip_folder = c.zip_in == named ? named_dir
                                       : c.zip_in == data ? data_dir + "/roms"
                                       : c.zip_in == keep ? keep_dir + "/roms"
                                                          : "";
        if (!zip_folder.empty())
            Sets::tavrin(zip_folder);
        host::RomFolders where{c.configured == named ? named_dir : "", "--roms", data_dir,
                               c.keep_set ? keep_dir : "", true};
        const Outcome r = search(where);
        EXPECT_TRUE(contains(r.log, c.log_part)) << r.log;
        if (c.expect == none) {
            EXPECT_EQ(r.result.end, host::RomSearch::failed);
            EXPECT_EQ(r.result.exit_status(), 1);
            EXPECT_FALSE(r.result.roms);
        } else {
            EXPECT_EQ(r.result.end, host::RomSearch::found) << r.log;
            EXPECT_EQ(r.result.game_zip, zip_folder + "/kx3.zip");
            // The set read to check the zip comes with it, for the game.
            ASSERT_TRUE(r.result.roms);
            EXPECT_TRUE(r.result.roms->ok);
            EXPECT_EQ(r.result.roms->program_rom.size(), 0x800000u);
            EXPECT_EQ(r.result.roms_profile, hdn::KX3_TAV);
        }
    }
}

TEST(RomFolderSearch, NamedFolderLogLineSaysWhetherItExists)
{
    kxtest::TempFolder t;
    fs::create_directories(t / "empty");
    Sets::tavrin(t / "data/roms");
    Outcome r = search({t / "empty", "--roms", t / "data", "", true});
    EXPECT_TRUE(contains(r.log, "ROM folder (--roms): " + (t / "empty") + "\n")) << r.log;
    EXPECT_TRUE(contains(r.log, "ROM folder: no kx3.zip or kx3bn.zip in " + (t / "empty") + ": looking in " +
                                    (t / "data/roms") + " next\n"))
        << r.log;
    EXPECT_TRUE(contains(r.log, "the game from " + (t / "data/roms") + "\n")) << r.log;
    r = search({t / "gone", "KX3_ROMS", t / "data", "", true});
    EXPECT_TRUE(contains(r.log, "no kx3.zip or kx3bn.zip in " + (t / "gone") + " (no such folder): looking in "))
        << r.log;
}

TEST(RomFolderSearch, BrokenZipGivesTheLoadersReasonWhenHidden)
{
    kxtest::TempFolder t;
    Sets::junk(t / "data/roms/kx3.zip");
    const Outcome r = search({"", "", t / "data", "", true});
    EXPECT_EQ(r.result.end, host::RomSearch::failed);
    EXPECT_TRUE(contains(r.log, "Couldn't read " + (t / "data/roms/kx3.zip") + " as a zip file.\n\nno kx3.zip in " +
                                    (t / "data/roms") + "\n"))
        << r.log;
}

TEST(RomFolderSearch, ZipsInFolderPrefersACompleteSet)
{
    kxtest::TempFolder t;
    EXPECT_EQ(host::zips_in_folder(t / "x"), t / "x/kx3.zip");  // nothing there: the name to look for
    Sets::junk(t / "a/kx3.zip");
    Sets::brennik_alone(t / "a/kx3bn.zip");
    EXPECT_EQ(host::zips_in_folder(t / "a"), t / "a/kx3bn.zip");
    Sets::both(t / "b");
    EXPECT_EQ(host::zips_in_folder(t / "b"), t / "b/kx3.zip");
}

TEST(RomFolderSearch, CopiesKeptInTheKeepFolderOnceForTheNextUpdate)
{
    kxtest::TempFolder t;
    Sets::both(t / "data/roms");
    const host::RomFolders where{"", "", t / "data", t / "keep", true};
    Outcome r = search(where);
    ASSERT_EQ(r.result.end, host::RomSearch::found) << r.log;
    EXPECT_EQ(r.result.game_zip, t / "data/roms/kx3.zip");
    for (const char* name : {"kx3.zip", "kx3bn.zip"}) {
        EXPECT_EQ(read_file(t / (std::string("keep/roms/") + name)), read_file(t / (std::string("data/roms/") + name)));
        EXPECT_TRUE(contains(r.log, std::string("a copy of ") + name + " kept in " + (t / "keep/roms") +
                                        " (for the next update)\n"))
            << r.log;
    }
    // Same sizes the next time: nothing is copied again.
    r = search(where);
    EXPECT_FALSE(contains(r.log, "a copy of")) << r.log;
    // A named folder is the user's own choice: no copies from it.
    kxtest::TempFolder u;
    Sets::tavrin(u / "named");
    r = search({u / "named", "--roms", u / "data", u / "keep", true});
    EXPECT_EQ(r.result.end, host::RomSearch::found);
    EXPECT_FALSE(fs::exists(u / "keep/roms"));
    // Nor into the data folder's "roms", which is searched after it.
    EXPECT_FALSE(fs::exists(u / "data/roms"));
    EXPECT_FALSE(contains(r.log, "a copy of")) << r.log;
}

// ---------------------------------------------------------------- copying

TEST(RomFolderCopy, WholeCopyAndNoTemporaryLeft)
{
    kxtest::TempFolder t;
    std::string big(3 * 1048576 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 131 + (i >> 11));
    Sets::junk(t / "src.zip", big);
    Sets::junk(t / "dst.zip", "old");
    std::string why;
    ASSERT_TRUE(host::copy_file_atomic(t / "src.zip", t / "dst.zip", why)) << why;
    EXPECT_EQ(read_file(t / "dst.zip"), big);
    EXPECT_FALSE(fs::exists(t / "dst.zip.tmp"));
}

TEST(RomFolderCopy, FailuresLeaveTheOldFileAndSayWhy)
{
    kxtest::TempFolder t;
    std::string why;
    EXPECT_FALSE(host::copy_file_atomic(t / "missing.zip", t / "dst.zip", why));
    EXPECT_EQ(why, "can't read " + (t / "missing.zip"));
    Sets::junk(t / "src.zip", "new");
    EXPECT_FALSE(host::copy_file_atomic(t / "src.zip", t / "no/such/dst.zip", why));
    EXPECT_EQ(why, "can't write " + (t / "no/such/dst.zip.tmp"));
    // A source that cannot be read to its end (a folder): the old file stays,
    // no temporary file is left.
    Sets::junk(t / "dst.zip", "old");
    fs::create_directories(t / "folder.zip");
    EXPECT_FALSE(host::copy_file_atomic(t / "folder.zip", t / "dst.zip", why));
    EXPECT_EQ(why, "couldn't write " + (t / "dst.zip"));
    EXPECT_EQ(read_file(t / "dst.zip"), "old");
    EXPECT_FALSE(fs::exists(t / "dst.zip.tmp"));
    // The source itself named as the copy's temporary file is never emptied.
    Sets::junk(t / "kx3.zip.tmp", "the pick");
    EXPECT_FALSE(host::copy_file_atomic(t / "kx3.zip.tmp", t / "kx3.zip", why));
    EXPECT_EQ(read_file(t / "kx3.zip.tmp"), "the pick");
    // Onto itself: nothing to do, nothing lost.
    EXPECT_TRUE(host::copy_file_atomic(t / "src.zip", t / "./src.zip", why));
    EXPECT_EQ(read_file(t / "src.zip"), "new");
}

// ---------------------------------------------------------------- the picker

// A stand-in for zenity: reports a version, records every call's arguments in
// the log file, answers each file selection with the next line of the picks
// file (an empty line or none: the user cancelled); with KX3_TEST_NO_PICKER
// set it fails as a picker that cannot run.
const char* const zenity_script = R"(#!/bin/sh
case "$1" in --version) echo 4.0.1; exit 0;; esac
{ echo "-- call"; for a in "$@"; do echo "$a"; done; } >> "$KX3_TEST_ZENITY_LOG"
for a in "$@"; do
  if [ "$a" = "--file-selection" ]; then
    [ -n "$KX3_TEST_NO_PICKER" ] && exit 5
    first=$(head -n 1 "$KX3_TEST_PICKS")
    tail -n +2 "$KX3_TEST_PICKS" > "$KX3_TEST_PICKS.rest"; mv "$KX3_TEST_PICKS.rest" "$KX3_TEST_PICKS"
    [ -z "$first" ] && exit 1
    if [ -n "$KX3_TEST_PLACE" ]; then
      cp "$KX3_TEST_PLACE" "$first"; stat -c %i "$first" > "$KX3_TEST_ZENITY_LOG.inode"
    fi
    echo "$first"; exit 0
  fi
done
exit 0
)";

// SDL starts zenity with its own copy of the environment, taken when it was
// first used: both must change for every case to run in one process.
void set_env(const char* name, const char* value)
{
    setenv(name, value, 1);
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), name, value, true);
}
void unset_env(const char* name)
{
    unsetenv(name);
    SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), name);
}

class Picker : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(t / "bin");
        std::ofstream(t / "bin/zenity") << zenity_script;
        fs::permissions(t / "bin/zenity", fs::perms::owner_all);
        // No display: SDL's own X11 box would wait for a click.
        unset_env("DISPLAY");
        unset_env("WAYLAND_DISPLAY");
        set_env("SDL_FILE_DIALOG_DRIVER", "zenity");
        set_env("KX3_TEST_ZENITY_LOG", (t / "zenity.log").c_str());
        set_env("KX3_TEST_PICKS", (t / "picks").c_str());
        const char* path = std::getenv("PATH");
        set_env("PATH", ((t / "bin") + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    }
    void picks(const std::vector<std::string>& lines)
    {
        std::ofstream out(t / "picks");
        for (const auto& l : lines)
            out << l << "\n";
    }
    std::string calls() { return read_file(t / "zenity.log"); }

    kxtest::TempFolder t;
};

TEST_F(Picker, BadZipInDataFolderIsReplacedByThePick)
{
    Sets::junk(t / "data/roms/kx3.zip");
    Sets::tavrin(t / "elsewhere");
    picks({t / "elsewhere/kx3.zip"});
    const Outcome r = search({"", "", t / "data", "", false});
    ASSERT_EQ(r.result.end, host::RomSearch::found) << r.log << calls();
    EXPECT_EQ(r.result.game_zip, t / "data/roms/kx3.zip");
    EXPECT_EQ(read_file(t / "data/roms/kx3.zip"), read_file(t / "elsewhere/kx3.zip"));
    // The box's text starts with the loader's reason and names the folder.
    const std::string c = calls();
    EXPECT_TRUE(contains(c, "Couldn't read " + (t / "data/roms/kx3.zip") + " as a zip file.\n\nChoose your copy"))
        << c;
    EXPECT_TRUE(contains(c, "It's copied into " + (t / "data/roms") + ", so you only do this once.")) << c;
    EXPECT_TRUE(contains(c, "--file-selection")) << c;
}

TEST_F(Picker, NamedFolderWithABrokenZipIsLeftAloneTheCopyGoesToData)
{
    Sets::junk(t / "named/kx3.zip", "the user's own file");
    Sets::tavrin(t / "elsewhere");
    picks({t / "elsewhere/kx3.zip"});
    const Outcome r = search({t / "named", "--roms", t / "data", "", false});
    ASSERT_EQ(r.result.end, host::RomSearch::found) << r.log;
    EXPECT_EQ(r.result.game_zip, t / "data/roms/kx3.zip");
    EXPECT_EQ(read_file(t / "named/kx3.zip"), "the user's own file");
}

TEST_F(Picker, BrennikAloneIsCopiedAsKx3bn)
{
    Sets::brennik_alone(t / "downloads/some name.zip");
    picks({t / "downloads/some name.zip"});
    const Outcome r = search({"", "", t / "data", "", false});
    ASSERT_EQ(r.result.end, host::RomSearch::found) << r.log;
    EXPECT_EQ(r.result.game_zip, t / "data/roms/kx3bn.zip");
    EXPECT_FALSE(fs::exists(t / "data/roms/kx3.zip"));
}

TEST_F(Picker, NotASetAsksAgainThenAGoodPickIsTaken)
{
    Sets::junk(t / "downloads/other.zip");
    Sets::tavrin(t / "downloads/set");
    picks({t / "downloads/other.zip", t / "downloads/set/kx3.zip"});
    const Outcome r = search({"", "", t / "data", "", false});
    ASSERT_EQ(r.result.end, host::RomSearch::found) << r.log;
    const std::string c = calls();
    EXPECT_TRUE(contains(c, "other.zip: Couldn't read ")) << c;
    EXPECT_EQ(read_file(t / "data/roms/kx3.zip"), read_file(t / "downloads/set/kx3.zip"));
}

TEST_F(Picker, PickingTheFileAlreadyInPlaceCopiesNothing)
{
    // The user puts the set into the folder while the box is up, then picks
    // it there: it is the copy's destination itself.
    Sets::tavrin(t / "elsewhere");
    set_env("KX3_TEST_PLACE", (t / "elsewhere/kx3.zip").c_str());
    fs::create_directories(t / "data/roms");
    picks({t / "data/roms/kx3.zip"});
    const Outcome r = search({"", "", t / "data", "", false});
    unset_env("KX3_TEST_PLACE");
    ASSERT_EQ(r.result.end, host::RomSearch::found) << r.log;
    EXPECT_EQ(r.result.game_zip, t / "data/roms/kx3.zip");
    const std::string placed = read_file(t / "zenity.log.inode");
    ASSERT_FALSE(placed.empty());
    EXPECT_EQ(std::stoull(placed), inode(t / "data/roms/kx3.zip"));
}

TEST_F(Picker, CancelEndsNormallyHiddenFails)
{
    picks({""});
    Outcome r = search({"", "", t / "data", "", false});
    EXPECT_EQ(r.result.end, host::RomSearch::cancelled);
    EXPECT_EQ(r.result.exit_status(), 0);

    // Hidden: no dialog at all.
    fs::remove(t / "zenity.log");
    r = search({"", "", t / "data", "", true});
    EXPECT_EQ(r.result.exit_status(), 1);
    EXPECT_FALSE(fs::exists(t / "zenity.log"));
}

TEST_F(Picker, MissingPickerOrMessageBoxFails)
{
    // No dialog driver: the instruction is shown, the folder made, status 1.
    Outcome r;
    set_env("KX3_TEST_NO_PICKER", "1");
    r = search({"", "", t / "data", "", false});
    EXPECT_EQ(r.result.end, host::RomSearch::failed);
    EXPECT_EQ(r.result.exit_status(), 1);
    EXPECT_TRUE(fs::is_directory(t / "data/roms"));
    EXPECT_TRUE(contains(calls(), "There's no file picker here.")) << calls();

    // No way to show the message box at all: status 1, not a cancel.
    set_env("PATH", (t / "nothing").c_str());
    r = search({"", "", t / "data2", "", false});
    EXPECT_EQ(r.result.end, host::RomSearch::failed);
    EXPECT_EQ(r.result.exit_status(), 1);
}

// ---------------------------------------------------------------- the edition

TEST(RomFolderEdition, ChoiceAndLogAsATable)
{
    kxtest::TempFolder t;
    Sets::both(t / "roms");
    struct Case {
        const char* wanted;
        bool command_line;
        const hdn::Profile* played;
        const char* zip;
        const char* log;
    };
    const std::string tav = hdn::KX3_TAV->title, bn = hdn::KX3_BN->title;
    const Case cases[] = {
        {"kx3bn", false, hdn::KX3_BN, "kx3bn.zip", ""},
        {"kx3", false, hdn::KX3_TAV, "kx3.zip", ""},
        {"nonsense", false, hdn::KX3_TAV, "kx3.zip", ""},
        {"kx3bn", true, hdn::KX3_BN, "kx3bn.zip", "for this run (Game > Version kept as it was)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        testing::internal::CaptureStderr();
        const host::EditionChoice e = host::choose_edition(t / "roms/kx3.zip", c.wanted, c.command_line);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(e.found_games.size(), 2u);
        EXPECT_EQ(e.found_games[0].profile, hdn::KX3_TAV);
        EXPECT_EQ(e.found_games[0].zip, t / "roms/kx3.zip");
        EXPECT_EQ(e.found_games[1].profile, hdn::KX3_BN);
        EXPECT_EQ(e.found_games[1].zip, t / "roms/kx3bn.zip");
        EXPECT_EQ(e.profile, c.played);
        EXPECT_EQ(e.game_zip, t / (std::string("roms/") + c.zip));
        const std::string other = c.played == hdn::KX3_BN ? tav : bn;
        const std::string other_zip = c.played == hdn::KX3_BN ? "roms/kx3.zip" : "roms/kx3bn.zip";
        EXPECT_TRUE(contains(log, "playing " + std::string(c.played->title) + ": " + e.game_zip + "\n")) << log;
        EXPECT_TRUE(contains(log, "also here, " + other + ": " + (t / other_zip) + "\n")) << log;
        EXPECT_TRUE(contains(log, c.log)) << log;
    }
}

TEST(RomFolderEdition, WantedEditionMissingFromTheCommandLine)
{
    kxtest::TempFolder t;
    Sets::tavrin(t / "roms");
    testing::internal::CaptureStderr();
    const host::EditionChoice e = host::choose_edition(t / "roms/kx3.zip", "kx3bn", true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.profile, hdn::KX3_TAV);
    EXPECT_TRUE(contains(log, "--game: Brennik isn't in the ROM folder's zips: playing " +
                                  std::string(hdn::KX3_TAV->title) + "\n"))
        << log;
}

TEST(RomFolderEdition, ZipNamedAfterTheSetWinsOverAnotherHoldingIt)
{
    kxtest::TempFolder t;
    Sets::tavrin(t / "roms");
    fs::copy_file(t / "roms/kx3.zip", t / "roms/my copy.zip");
    const host::EditionChoice e = host::choose_edition(t / "roms/my copy.zip", "kx3", false);
    ASSERT_EQ(e.found_games.size(), 1u);
    EXPECT_EQ(e.game_zip, t / "roms/kx3.zip");
}

}  // namespace

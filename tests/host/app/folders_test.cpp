/*
 * Checks how the program chooses its folders and reads the paths it is given. The choice works
 * from a FolderFacts, so a table of made-up machines, with files and folders held in memory, can
 * drive host::decide_folders through its rules. Later tests fill the same struct through
 * host::system_folder_facts and check it against a real temporary folder. The path helpers are
 * tested on their own, on plain strings or on files made for the test. Tests that depend on
 * environment variables set them before the call, because the variables belong to the whole
 * process.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host/app/folders.h"
#include "host/temp_folder.h"

namespace {

using host::FolderFacts;
using host::Folders;

// A fake machine: the files and folders that exist, by full path, and
// whether the per-user folder was asked for (SDL makes it when asked).
struct FakeDisk {
    // Matched as exact strings: a folder is listed without a trailing slash, and a path relative
    // to the working folder, such as "roms/kx3.zip", stays relative.
    std::set<std::string> files, folders;
    bool pref_asked = false;
    // The callbacks hold a pointer to this disk, so it must stay in place for as long as the facts
    // are used.
    FolderFacts facts(const std::string& base)
    {
        FolderFacts f;
        f.base_path = base;
        f.pref_path = [this] {
            pref_asked = true;
            // Ends in a slash, while the expected data and keep folders do not: decide_folders has
            // to drop it.
            return std::string("/home/a/.local/share/Ostrand 3 Devodi/");
        };
        f.is_file = [this](const std::string& p) { return files.count(p) > 0; };
        f.is_folder = [this](const std::string& p) { return folders.count(p) > 0; };
        return f;
    }
};

TEST(Folders, DataFolderRules)
{
    struct Case {
        const char* what;
        std::set<std::string> files, folders;
        // The inputs. A base inside an application bundle counts as the folder holding the bundle,
        // and with an empty base a portable.txt in the working folder is no marker.
        std::string base, kx3_data, game_zip;
        bool roms_given;
        // The expected results. The reason is filled even when KX3_DATA overrules the marker, and
        // keep is set only where a roms folder beside the program makes that the data folder.
        std::string data, reason, keep, zip;
        // False in the rows that settle on one game zip, whether it was given or found as
        // roms/kx3.zip.
        bool search;
    } cases[] = {
        {"nothing special: the per-user folder", {}, {}, "/opt/kx3/", "", "", false,
         "/home/a/.local/share/Ostrand 3 Devodi", "", "", "", true},
        {"a marker beside the program", {"/opt/kx3/portable.txt"}, {}, "/opt/kx3/", "", "", false, "/opt/kx3",
         "portable.txt beside the program", "", "", true},
        {"a marker folder does not count", {}, {"/opt/kx3/portable"}, "/opt/kx3/", "", "", false,
         "/home/a/.local/share/Ostrand 3 Devodi", "", "", "", true},
        {"the doubled name counts", {"/opt/kx3/portable.txt.txt"}, {}, "/opt/kx3/", "", "", false, "/opt/kx3",
         "portable.txt.txt beside the program", "", "", true},
        {"a marker above: the program's folder still", {"/opt/portable"}, {}, "/opt/kx3/", "", "", false, "/opt/kx3",
         "portable in the folder above", "", "", true},
        {"the first marker in the program's folder wins", {"/opt/kx3/portable", "/opt/portable.txt"}, {},
         "/opt/kx3/", "", "", false, "/opt/kx3", "portable beside the program", "", "", true},
        {"KX3_DATA decides the folder, the marker is still seen", {"/opt/kx3/portable.txt"}, {}, "/opt/kx3/",
         "/data/kx//", "", false, "/data/kx", "portable.txt beside the program", "", "", true},
        {"a roms folder beside the program", {}, {"/opt/kx3/roms"}, "/opt/kx3/", "", "", false, "/opt/kx3", "",
         "/home/a/.local/share/Ostrand 3 Devodi", "", true},
        {"a roms folder with KX3_DATA keeps no copies", {}, {"/opt/kx3/roms"}, "/opt/kx3/", "/d", "", false, "/d", "",
         "", "", true},
        {"roms/kx3.zip in the working folder", {"roms/kx3.zip"}, {}, "/opt/kx3/", "", "", false, "roms/kx3_data", "",
         "", "roms/kx3.zip", false},
        {"--roms given: roms/kx3.zip not taken", {"roms/kx3.zip"}, {}, "/opt/kx3/", "", "", true,
         "/home/a/.local/share/Ostrand 3 Devodi", "", "", "", true},
        {"a game zip given", {}, {"/opt/kx3/roms"}, "/opt/kx3/", "", "/tmp/sets/kx3.zip", false,
         "/tmp/sets/kx3_data", "", "", "/tmp/sets/kx3.zip", false},
        {"a game zip in the working folder", {}, {}, "/opt/kx3/", "", "kx3.zip", false, "kx3_data", "", "",
         "kx3.zip", false},
        {"an application bundle", {"/Apps/portable.txt"}, {}, "/Apps/Game.app/Contents/Resources/", "", "", false,
         "/Apps", "portable.txt beside the program", "", "", true},
        {"a bundle at the root", {"/portable.txt"}, {}, "/Apps/Game.app/Contents/Resources/", "", "", false, "/Apps",
         "portable.txt in the folder above", "", "", true},
        {"no SDL base path", {"portable.txt"}, {}, "", "", "", false, "/home/a/.local/share/Ostrand 3 Devodi", "",
         "", "", true},
        {"a program at the root", {"/portable"}, {}, "/", "", "", false, "/", "portable beside the program", "", "",
         true},
        {"a drive root keeps its separator", {}, {}, "/opt/kx3/", "C:\\", "", false, "C:\\", "", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new disk for each row, so that pref_asked starts false again.
        FakeDisk disk{c.files, c.folders};
        FolderFacts f = disk.facts(c.base);
        f.kx3_data = c.kx3_data;
        f.game_zip = c.game_zip;
        f.roms_given = c.roms_given;
        const Folders out = host::decide_folders(f);
        EXPECT_EQ(out.data, c.data);
        EXPECT_EQ(out.portable_reason, c.reason);
        EXPECT_EQ(out.keep, c.keep);
        EXPECT_EQ(out.game_zip, c.zip);
        EXPECT_EQ(out.search_needed, c.search);
        // The per-user folder is asked for only when it is the data folder
        // or the folder that keeps the zips' copies.
        const std::string per_user = "/home/a/.local/share/Ostrand 3 Devodi";
        // With a roms folder beside the program, data is "/opt/kx3" but keep is the per-user
        // folder, so it must be asked for. With KX3_DATA as "/d" neither is, and asking would
        // already make the folder on a real machine.
        EXPECT_EQ(disk.pref_asked, c.data == per_user || c.keep == per_user);
    }
}

TEST(Folders, NoPerUserFolderMeansTheWorkingFolder)
{
    FakeDisk disk;
    FolderFacts f = disk.facts("");
    // Replaces the fake's callback with one that finds no per-user folder, which leaves
    // decide_folders nothing but ".".
    f.pref_path = [] { return std::string(); };
    EXPECT_EQ(host::decide_folders(f).data, ".");
}

// SDL makes its per-user folder when asked for it: a data folder named by
// KX3_DATA leaves the per-user folder unmade; without it, that folder is
// the data folder.
TEST(Folders, KX3DataMakesNoPerUserFolder)
{
    kxtest::TempFolder dir;
    const std::string per_user = dir / "share/Ostrand 3 Devodi";
    ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
    ::setenv("KX3_DATA", (dir / "data").c_str(), 1);
    const Folders named = host::decide_folders(host::system_folder_facts("", true));
    EXPECT_EQ(named.data, dir / "data");
    EXPECT_FALSE(std::filesystem::exists(per_user));
    EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "the log and the writers make the data folder";

    ::unsetenv("KX3_DATA");
    // XDG_DATA_HOME stays set until this choice is made, since the per-user folder is looked for
    // under it.
    const Folders own = host::decide_folders(host::system_folder_facts("", true));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(own.data, per_user);
    EXPECT_TRUE(std::filesystem::is_directory(per_user));
}

// The system's checks tell a file from a folder, and a missing path is
// neither.
TEST(Folders, TheSystemsChecksTellAFileFromAFolder)
{
    kxtest::TempFolder dir;
    const std::string file = dir / "game.zip";
    // The unnamed stream closes at the end of the statement, so the file is complete before it is
    // checked.
    std::ofstream(file) << "PK";
    const FolderFacts f = host::system_folder_facts("", true);
    struct Case {
        std::string path;
        bool file, folder;
    } cases[] = {{file, true, false}, {dir.path.string(), false, true}, {dir / "missing", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(f.is_file(c.path), c.file);
        EXPECT_EQ(f.is_folder(c.path), c.folder);
    }
}

TEST(Folders, ProgramFolder)
{
    EXPECT_EQ(host::program_folder("/opt/kx3/"), "/opt/kx3/");
    EXPECT_EQ(host::program_folder("/Apps/Game.app/Contents/Resources/"), "/Apps/");
    // With no name before ".app" this is not taken for a bundle, and the path comes back
    // unchanged.
    EXPECT_EQ(host::program_folder(".app/Contents/Resources/"), ".app/Contents/Resources/");
    // A bundle with nothing in front of it leaves an empty folder, not "/".
    EXPECT_EQ(host::program_folder("G.app/Contents/Resources/"), "");
    EXPECT_EQ(host::program_folder(""), "");
}

TEST(Folders, ExpandHome)
{
    ::setenv("HOME", "/Users/a", 1);
    struct Case {
        const char* text;
        const char* base;
        const char* out;
    } cases[] = {
        {"  '~/My ROMs/'  ", "", "/Users/a/My ROMs"},
        {"\t\"~\"", "", "/Users/a"},
        {"roms", "/data", "/data/roms"},
        {"a/../b", "/x", "/x/b"},
        {"/abs/./c//", "/x", "/abs/c"},
        {"~user/x", "/base", "/base/~user/x"},
        {"   ", "/x", ""},
        {"''", "/x", ""},
        {"'", "/x", "/x/'"},
        {"/", "", "/"},
    };
    // Outer blanks go first, then one matching pair of quotes, then a leading "~" on its own or
    // before a slash: "  '~/My ROMs/'  " becomes "/Users/a/My ROMs". What is still relative goes
    // under the base and is tidied, so "a/../b" gives "/x/b". Text that ends up empty stays empty
    // and does not become the base.
    for (const Case& c : cases)
        EXPECT_EQ(host::expand_home(c.text, c.base), c.out) << c.text;
    ::unsetenv("HOME");
    ::setenv("USERPROFILE", "/Users/b", 1);
    EXPECT_EQ(host::expand_home("~/x", "/base"), "/Users/b/x");
    ::unsetenv("USERPROFILE");
    // With neither variable set, "~" is an ordinary name under the base.
    EXPECT_EQ(host::expand_home("~/x", "/base"), "/base/~/x");
}

TEST(Folders, FindAssets)
{
    kxtest::TempFolder dir;
    const std::string base = dir / "bin/sub/";
    std::filesystem::create_directories(dir / "bin/sub");
    std::filesystem::create_directories(dir / "assets/ui");
    // assets/ui exists by now, but without menu.rml it does not count, so the answer is the plain
    // relative name.
    EXPECT_EQ(host::find_assets(base), "assets");  // nothing found yet
    std::ofstream(dir / "assets/ui/menu.rml") << "<rml/>";
    // Two levels up from bin/sub. The base is joined as it stands, so it needs its trailing slash
    // and the ".." parts remain.
    EXPECT_EQ(host::find_assets(base), base + "../../assets");
    std::filesystem::create_directories(dir / "bin/sub/assets/ui");
    std::ofstream(dir / "bin/sub/assets/ui/menu.rml") << "<rml/>";
    // Both places now hold menu.rml, and the one beside the program wins.
    EXPECT_EQ(host::find_assets(base), base + "assets");
}

// A folder takes files once made; one under a file cannot be made, whoever
// asks. The check leaves nothing behind.
TEST(Folders, WritableFolders)
{
    kxtest::TempFolder dir;
    EXPECT_TRUE(host::folder_writable(dir / "new/deeper"));
    // Both missing levels were made by the check itself.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "new/deeper"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "new/deeper"));
    std::ofstream(dir / "file") << "in the way";
    EXPECT_FALSE(host::folder_writable(dir / "file/data"));
    EXPECT_FALSE(host::folder_writable(dir / "file"));
}

TEST(Folders, ReadWholeFileOnlyAtItsExactSize)
{
    kxtest::TempFolder dir;
    std::ofstream(dir / "four", std::ios::binary) << "abcd";
    // Four characters and a terminator: a read of 4 leaves the last byte alone, so the buffer can
    // still be compared as a string.
    char buffer[5] = "....";
    EXPECT_FALSE(host::read_whole_file(dir / "four", buffer, 3));
    EXPECT_FALSE(host::read_whole_file(dir / "four", buffer, 5));
    EXPECT_FALSE(host::read_whole_file(dir / "none", buffer, 4));
    // Neither a wrong size nor a missing file may touch the buffer, even in part.
    EXPECT_STREQ(buffer, "....");
    EXPECT_TRUE(host::read_whole_file(dir / "four", buffer, 4));
    EXPECT_STREQ(buffer, "abcd");
}

}  // namespace

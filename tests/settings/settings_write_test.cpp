/*
 * Checks that a settings record survives being written as text and read again, and that files on
 * disk are replaced whole or left alone. Most cases build or read a Settings record, turn it into
 * text with settings_text, then look for single lines or read the text back and compare. The later
 * cases go through write_settings, keep_as_read and the plain file writers, and look at the
 * target's bytes, the temporary file beside it and the log. A full /dev/full or a folder in the
 * wrong place provokes the failures. Each test has its own fixture or temporary folder, so nothing
 * carries over between them.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/temp_folder.h"
#include "settings/file_write.h"
#include "settings_fixture.h"

namespace {

using settings::Settings;

// Binary mode brings the bytes over unchanged. A file that cannot be opened gives an empty string,
// not an error, so compare with contents that are not empty.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool has_line(const std::string& text, const std::string& line)
{
    // The added line feed lets the first line match too. Both ends are pinned, so "volume = 10" is
    // not found in "volume = 100", and a last line without its line feed does not count.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A record with every kind of field away from its default.
Settings changed_record()
{
    Settings s;
    s.scale = 4;
    s.fullscreen = true;
    s.volume = 35;
    s.arcade_mode = true;
    s.roms_folder = "/home/a/My ROMs";
    s.game = "kx3bn";
    s.cheat_zelvra = 2;
    s.cheat_zelvra_stage = 5;
    s.arcade_random_order = true;
    s.log = false;
    // Too large for 32 bits, so a narrower type anywhere on the way out or in would change it.
    s.update_checked = 1765000000123LL;
    s.update_tag = "v2.0.0";
    s.update_url = "https://github.com/kx3-devodi/kx3-recomp/releases/tag/v2.0.0";
    s.language = "de";
    s.fullscreen_window = true;
    s.gpu_3d_failed = "vulkan";
    // The writer puts the running build's id here whatever the record holds, so another id would
    // make the round trip compare unequal.
    s.gpu_3d_failed_build = "1.4.0 2026-12-16 abc1234";  // the fixture's build
    s.frame_limit = 60;
    s.window_w = 1280;
    s.window_h = 720;
    // Negative, so the sign has to survive the text form as well.
    s.window_x = -20;
    s.window_y = 30;
    s.window_maximised = true;
    s.antialiasing = 3;
    s.arcade_coins = 5;
    s.online.name = "ZED";
    s.online.delay = 3;
    s.online.address = "[::1]:7701";
    s.online.lobby = "https://lobby.example";
    s.online.room_name = "ROOM ONE";
    s.online.room_side = true;
    s.online.room_max = 16;
    s.online.room_change = true;
    s.online.stun_server = "stun.example:3478";
    s.players[0].key2[settings::PUNCH] = 44;
    s.players[1].pad2[settings::KICK] = settings::PAD_LEFT_TRIGGER;
    // The default for player 2's MENU is the back button. Here COIN takes that button and MENU is
    // set to PAD_NONE, which must come through the file without the default returning.
    s.players[1].pad[settings::COIN] = settings::PAD_BACK;
    s.players[1].pad[settings::MENU] = settings::PAD_NONE;
    s.players[1].pad_choice = "none";
    // Each entry becomes a pad_mapping line of its own. The names run B then A, so sorting by name
    // would show up as a changed order.
    s.pad_mappings = {"03000000,Pad B,a:b0", "03000001,Pad A,a:b1"};
    return s;
}

TEST(SettingsWrite, WhatIsWrittenIsReadBack)
{
    kxtest::SettingsFixture fx;
    const Settings out = changed_record();
    Settings in = fx.read(settings::settings_text(out, fx.hooks));
    EXPECT_FALSE(in.changed_at_read) << fx.logged();
    EXPECT_FALSE(in.not_as_written) << fx.logged();
    // Equal texts alone prove too little: a field the writer leaves out is missing from both, and
    // only the comparison of the records after this shows the loss.
    EXPECT_EQ(settings::settings_text(in, fx.hooks), settings::settings_text(out, fx.hooks));
    EXPECT_EQ(in, out);
    EXPECT_EQ(fx.logged(), "");
}

// An old file's choice under the key's older name is kept, and written
// again under the key's own name only.
TEST(SettingsWrite, AnOlderKeysChoiceIsWrittenUnderItsNewName)
{
    kxtest::SettingsFixture fx;
    const Settings in = fx.read("settings_version = 2\nsmooth_backgrounds = 0\n");
    // The record no longer matches the text it came from, so the flag must be set. In the round
    // trip above, with a current version and current keys, it must stay false.
    EXPECT_TRUE(in.changed_at_read);
    const std::string text = settings::settings_text(in, fx.hooks);
    EXPECT_TRUE(has_line(text, "background_filter = 0")) << text;
    EXPECT_EQ(text.find("smooth_backgrounds"), std::string::npos) << text;
}

TEST(SettingsWrite, DefaultsReadBackAsDefaults)
{
    kxtest::SettingsFixture fx;
    Settings in = fx.read(settings::settings_text(Settings(), fx.hooks));
    Settings expected;
    // Reading the defaults back has to give -1 here, while the other fields must equal those of a
    // fresh record.
    expected.frame_limit = -1;
    EXPECT_EQ(in, expected);
}

TEST(SettingsWrite, LinesUnderTheirWrittenRules)
{
    kxtest::SettingsFixture fx;
    const std::string defaults = settings::settings_text(Settings(), fx.hooks);
    // Without a line feed, find gives npos, and npos + 1 wraps to 0: the comparison is then with
    // an empty string and fails.
    EXPECT_EQ(defaults.substr(0, defaults.find('\n') + 1), "# Ostrand 3 settings (the in-game menu writes these)\n");
    EXPECT_TRUE(has_line(defaults, "settings_version = 3"));
    EXPECT_TRUE(has_line(defaults, "volume = 100"));
    EXPECT_TRUE(has_line(defaults, "online_stage_select_on = 1"));
    EXPECT_TRUE(has_line(defaults, "online_room_rules = 0 0 0 0 1 0"));
    // An empty name still gets its line, with the space after the equals sign, so the trailing
    // space here matters.
    EXPECT_TRUE(has_line(defaults, "online_name = "));
    EXPECT_TRUE(has_line(defaults, "p1_key_up = #82"));
    EXPECT_TRUE(has_line(defaults, "p2_pad_menu = back"));
    // Plain substrings, so a key is caught whatever its value, and one entry can cover several
    // keys: gpu_3d_failed also covers gpu_3d_failed_build.
    for (const char* absent : {"log =", "fullscreen_window", "cheat_debug_mode", "window_w", "roms_folder", "game =", "graphics",
                               "gpu_3d_failed", "update_tag", "online_lobby", "pad_mapping", "p1_key2_", "p1_pad_up"})
        EXPECT_EQ(defaults.find(absent), std::string::npos) << absent;

    Settings older = changed_record();
    older.gpu_3d_failed_build = "1.0.0 2025-01-01 0000000";
    const std::string changed = settings::settings_text(older, fx.hooks);
    EXPECT_TRUE(has_line(changed, "log = 0"));
    EXPECT_TRUE(has_line(changed, "arcade_random_order = 1"));
    EXPECT_TRUE(has_line(changed, "window_x = -20"));
    EXPECT_TRUE(has_line(changed, "update_checked = 1765000000123"));
    // The GPU list is written with this build's id, whatever it said before.
    EXPECT_TRUE(has_line(changed, "gpu_3d_failed_build = 1.4.0 2026-12-16 abc1234"));
    // Three fields share this line with others. Against the default 0 0 0 0 1 0, the first, fourth
    // and sixth numbers have moved, for room_side, room_max 16 and room_change.
    EXPECT_TRUE(has_line(changed, "online_room_rules = 1 0 0 16 1 1"));
    EXPECT_TRUE(has_line(changed, "p2_pad2_kick = lefttrigger"));
    EXPECT_LT(changed.find("pad_mapping = 03000000,Pad B"), changed.find("pad_mapping = 03000001,Pad A"));
    // The space and equals sign keep the search from stopping at p2_pad_menu or p2_pad2_kick.
    EXPECT_LT(changed.find("p2_pad ="), changed.find("pad_mapping"));
}

TEST(SettingsWrite, ValueWithALineFeedCannotAddKeys)
{
    kxtest::SettingsFixture fx;
    Settings s;
    // Written raw, this one value would read back as volume, gamma and hud lines too; the carriage
    // return is there because it may also end a line.
    s.roms_folder = "/roms\nvolume = 0\rgamma = 60\nhud = 0";
    s.pad_mappings = {"0300,Pad\nscale = 6"};
    const Settings back = fx.read(settings::settings_text(s, fx.hooks));
    // The values expected here and below differ from the 0, 60, 0 and 6 hidden in the strings, so
    // any one getting through fails its own check.
    EXPECT_EQ(back.volume, 100);
    EXPECT_EQ(back.gamma, 100);
    EXPECT_EQ(back.hud, 1);
    EXPECT_EQ(back.scale, 0);
    // The value is cut at its first line break; the rest is neither joined on nor a reason to drop
    // the whole value.
    EXPECT_EQ(back.roms_folder, "/roms");
}

// One run: the file's scale is read, the option laid over it, then perhaps a menu choice. The last
// field is what the saved file must hold.
struct OverrideCase {
    const char* what;
    int file_scale;
    int option;
    int menu;  // what the user chose during the run, or -1
    int written;
};

TEST(SettingsWrite, RunOnlyOverrides)
{
    // Saving restores the file's value while the field still equals the option. With 2 in the file
    // and option 4, an untouched 4 writes 2 and a chosen 3 writes 3; a chosen 4 looks the same as
    // untouched, so it writes 2.
    const OverrideCase cases[] = {
        {"--scale 4, never touched: the file keeps 2", 2, 4, -1, 2},
        {"--scale 4, the user chose 3", 2, 4, 3, 3},
        {"--scale 4, the user chose 4 again", 2, 4, 4, 2},
    };
    for (const OverrideCase& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::SettingsFixture fx;
        Settings s = fx.read("scale = " + std::to_string(c.file_scale) + "\n");
        // Has to come after the read, which supplies the value to keep, and before the menu
        // choice, which must count as a change.
        settings::override_for_run(s.scale_override, s.scale, c.option);
        EXPECT_EQ(s.scale, c.option);
        if (c.menu >= 0)
            s.scale = c.menu;
        EXPECT_EQ(fx.read(settings::settings_text(s, fx.hooks)).scale, c.written);
    }
    kxtest::SettingsFixture fx;
    Settings s = fx.read("fullscreen = 1\npicture_shape = 3\n");
    // Overrides of false and 0 must count as overrides too: if they were taken for "none given",
    // the file would lose its 1 and 3.
    settings::override_for_run(s.fullscreen_override, s.fullscreen, false);
    settings::override_for_run(s.picture_shape_override, s.picture_shape, 0);
    const Settings back = fx.read(settings::settings_text(s, fx.hooks));
    EXPECT_TRUE(back.fullscreen);
    EXPECT_EQ(back.picture_shape, 3);
}

TEST(SettingsWrite, FileReplacedWholeNoTemporaryLeft)
{
    kxtest::TempFolder dir;
    kxtest::SettingsFixture fx;
    // The test never makes the folder "deeper", so the writer has to create it.
    const std::string path = dir / "deeper/settings.ini";
    ASSERT_TRUE(settings::write_settings(changed_record(), path, fx.hooks));
    Settings back;
    ASSERT_TRUE(settings::read_settings(path, back, fx.hooks));
    EXPECT_EQ(back, changed_record());
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_EQ(fx.logged(), "");
}

TEST(SettingsWrite, FailedWriteKeepsTheOldFileAndSaysSoOnce)
{
    kxtest::TempFolder dir;
    kxtest::SettingsFixture fx;
    const std::string path = dir / "settings.ini";
    ASSERT_TRUE(settings::write_settings(Settings(), path, fx.hooks));
    const std::string before = slurp(path);
    // Whatever the temporary file's name points at fills up: every write
    // fails at the flush, whoever runs the test.
    ASSERT_EQ(::symlink("/dev/full", (path + ".tmp").c_str()), 0);
    EXPECT_FALSE(settings::write_settings(changed_record(), path, fx.hooks));
    EXPECT_EQ(fx.logged(), "couldn't save the settings in " + path + "\n");
    EXPECT_EQ(slurp(path), before);
    // symlink_status looks at the link itself and does not follow it to /dev/full.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".tmp")));

    // The first failure removed the link, so it is laid again. The log is not cleared in between:
    // one entry after two failures shows that the second stayed silent.
    ASSERT_EQ(::symlink("/dev/full", (path + ".tmp").c_str()), 0);
    EXPECT_FALSE(settings::write_settings(changed_record(), path, fx.hooks));
    EXPECT_EQ(fx.log.size(), 1u);
    EXPECT_EQ(slurp(path), before);
}

// Before a file that reading did not take whole is first written over, it
// is kept beside it as it was, replacing an older copy; a file that is gone
// needs no copy; a copy that cannot be made is said once, and the caller
// leaves the file alone.
TEST(SettingsWrite, AFileNotTakenWholeIsKeptBesideIt)
{
    kxtest::TempFolder dir;
    kxtest::SettingsFixture fx;
    const std::string path = dir / "settings.ini", kept = path + ".bad";
    // Two kinds of trouble: a key that is not known, and a known key whose value is not a number.
    const std::string text = "volumme = 80\nvolume = loud\n";
    std::ofstream(path) << text;
    std::ofstream(kept) << "an older copy";
    Settings s;
    ASSERT_TRUE(settings::read_settings(path, s, fx.hooks));
    EXPECT_TRUE(s.not_as_written);
    // Drops whatever reading logged, so the check below sees only what keep_as_read says.
    fx.log.clear();
    EXPECT_TRUE(settings::keep_as_read(path, fx.hooks));
    EXPECT_EQ(slurp(kept), text);
    // The file is copied, not moved: the original stays in place until it is written over.
    EXPECT_EQ(slurp(path), text);
    EXPECT_FALSE(std::filesystem::exists(kept + ".tmp"));
    EXPECT_EQ(fx.logged(), "settings: " + path + " kept as it was in " + kept +
                               " before it is written over: some of it wasn't taken as written\n");

    std::filesystem::remove(path);
    std::filesystem::remove(kept);
    fx.log.clear();
    // True means the caller may go on and write, not that a copy was made.
    EXPECT_TRUE(settings::keep_as_read(path, fx.hooks));
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_EQ(fx.logged(), "");

    std::ofstream(path) << text;
    for (int i = 0; i < 2; ++i) {
        // Making the link a second time works only if the failed call before it cleared the
        // temporary name.
        ASSERT_EQ(::symlink("/dev/full", (kept + ".tmp").c_str()), 0);
        EXPECT_FALSE(settings::keep_as_read(path, fx.hooks));
    }
    EXPECT_EQ(fx.logged(), "settings: couldn't keep " + path + " as it was in " + kept + ": it is not written over\n");
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_EQ(slurp(path), text);
}

TEST(FileWrite, FailedFillRemovesTheTemporaryFile)
{
    kxtest::TempFolder dir;
    const std::string path = dir / "nvram";
    const uint8_t old_bytes[] = {1, 2, 3};
    ASSERT_TRUE(settings::write_file_atomic(path, old_bytes, sizeof old_bytes));
    // The callback's false alone fails the write, even though its bytes went out without error;
    // "half" must never reach the final path.
    EXPECT_FALSE(settings::write_file_atomic_with(path, [](std::FILE* f) {
        std::fputs("half", f);
        return false;
    }));
    EXPECT_EQ(slurp(path), std::string("\1\2\3"));
    // Listing the whole folder catches a leftover under any name, not just ".tmp".
    EXPECT_EQ(dir.names(), std::vector<std::string>{"nvram"});
}

// A ".tmp" that cannot be opened (here a folder left in its place) fails
// this write but is cleared away, so the next save goes through.
TEST(FileWrite, ATemporaryThatCannotBeOpenedIsClearedForTheNextWrite)
{
    kxtest::TempFolder dir;
    const std::string path = dir / "nvram";
    const uint8_t old_bytes[] = {1, 2, 3}, new_bytes[] = {4, 5};
    ASSERT_TRUE(settings::write_file_atomic(path, old_bytes, sizeof old_bytes));
    ASSERT_TRUE(std::filesystem::create_directory(path + ".tmp"));
    EXPECT_FALSE(settings::write_file_atomic(path, new_bytes, sizeof new_bytes));
    EXPECT_EQ(slurp(path), std::string("\1\2\3"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"nvram"});
    // The same call that failed above now succeeds, with nothing cleaned up by the test in
    // between.
    EXPECT_TRUE(settings::write_file_atomic(path, new_bytes, sizeof new_bytes));
    EXPECT_EQ(slurp(path), std::string("\4\5"));
}

TEST(FileWrite, RenameIntoPlaceTakesTheFinalPathFirst)
{
    kxtest::TempFolder dir;
    std::ofstream(dir / "a.tmp") << "new";
    std::ofstream(dir / "a") << "old";
    // With the two paths taken the other way round, "a" would vanish and "a.tmp" would hold "old",
    // which the next two checks would catch.
    EXPECT_TRUE(settings::rename_into_place(dir / "a", dir / "a.tmp"));
    EXPECT_EQ(slurp(dir / "a"), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a"});
    // A rename that cannot happen (into a folder that does not exist) still
    // removes the temporary file.
    std::ofstream(dir / "b.tmp") << "x";
    EXPECT_FALSE(settings::rename_into_place(dir / "no/b", dir / "b.tmp"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a"});
}

}  // namespace

/*
 * Feeds settings files as strings to the reader and checks the record that comes out, the log
 * lines, and the two flags the reader leaves in the record, changed_at_read and not_as_written.
 * The larger tests are tables: a loop reads a row's text into a default record and compares the
 * result with the row. The range test also goes the other way, writing the record out with
 * settings_text and searching that text. The last test calls the line splitter ini_line directly,
 * without a record. A fixture's log grows across its reads, so rows that compare the log get a
 * fixture of their own.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "settings/ini.h"
#include "settings_fixture.h"

namespace {

using settings::Settings;

// One file text and the checks on the record read from it. The checks are a function because rows
// look at different fields, some at several at once.
struct ReadCase {
    const char* what;
    std::string file;
    std::function<void(const Settings&)> check;
};

TEST(SettingsRead, KeysTakenByTheirRules)
{
    // The scheme is a good one, so the length alone can be what gets this value refused.
    const std::string long_https = "https://" + std::string(292, 'a');  // 300 characters
    // 8 characters of scheme and 192 more make 200. The row's lambda captures this string by
    // value, so the stored function keeps its own copy.
    const std::string lobby_200 = "https://" + std::string(192, 'a');
    // Two kinds of fallback are mixed here. A plain range pulls a number to its nearer end, so
    // volume 150 becomes 100, and "loud" counts as 0 and ends at brightness 50. A list of choices
    // goes to one fixed value instead, so frame_limit 75 becomes 120 and boss stage 2 becomes 7,
    // although neither is the nearest end of anything.
    const ReadCase cases[] = {
        {"no blanks around =, clamped", "scale=9\n", [](const Settings& s) { EXPECT_EQ(s.scale, 6); }},
        {"capital letter in the key", "Scale = 3\n", [](const Settings& s) { EXPECT_EQ(s.scale, 0); }},
        {"nothing after =", "scale =\n", [](const Settings& s) { EXPECT_EQ(s.scale, 0); }},
        {"the last of two lines wins", "volume = 20\nvolume = 30\n", [](const Settings& s) { EXPECT_EQ(s.volume, 30); }},
        {"not a number reads as 0, then clamped", "brightness = loud\n",
         [](const Settings& s) { EXPECT_EQ(s.brightness, 50); }},
        {"atoi's leading digits", "gamma = 120%\n", [](const Settings& s) { EXPECT_EQ(s.gamma, 120); }},
        {"a bool is on when not 0", "fullscreen = 7\nsmooth_motion = 0\n",
         [](const Settings& s) {
             // Both values differ from the defaults, fullscreen off and smooth_motion on, so the
             // checks cannot pass on a record the reader left alone.
             EXPECT_TRUE(s.fullscreen);
             EXPECT_FALSE(s.smooth_motion);
         }},
        {"the older name of background_filter", "smooth_backgrounds = 0\n",
         [](const Settings& s) { EXPECT_FALSE(s.background_filter); }},
        {"background_filter wins over its older name", "background_filter = 1\nsmooth_backgrounds = 0\n",
         [](const Settings& s) { EXPECT_TRUE(s.background_filter); }},
        {"and when it comes first", "smooth_backgrounds = 1\nbackground_filter = 0\n",
         [](const Settings& s) { EXPECT_FALSE(s.background_filter); }},
        {"frame limit not offered reads as 120", "frame_limit = 75\n", [](const Settings& s) { EXPECT_EQ(s.frame_limit, 120); }},
        {"frame limit offered stays", "frame_limit = 144\n", [](const Settings& s) { EXPECT_EQ(s.frame_limit, 144); }},
        {"a file without frame_limit gets 120", "volume = 50\n", [](const Settings& s) { EXPECT_EQ(s.frame_limit, 120); }},
        {"boss stage 2 reads as 7", "cheat_zelvra_stage = 2\n",
         [](const Settings& s) { EXPECT_EQ(s.cheat_zelvra_stage, 7); }},
        {"boss stage 3 stays", "cheat_zelvra_stage = 3\n", [](const Settings& s) { EXPECT_EQ(s.cheat_zelvra_stage, 3); }},
        {"antialiasing 0 reads as 1", "antialiasing = 0\n", [](const Settings& s) { EXPECT_EQ(s.antialiasing, 1); }},
        {"a window too narrow is no saved window", "window_w = 50\nwindow_h = 600\n",
         [](const Settings& s) {
             // The width of 50 clears the height too, though 600 would do by itself: the two sizes
             // stand or fall together.
             EXPECT_EQ(s.window_w, 0);
             EXPECT_EQ(s.window_h, 0);
         }},
        {"a saved window", "window_w = 800\nwindow_h = 600\nwindow_x = -70000\n",
         [](const Settings& s) {
             EXPECT_EQ(s.window_w, 800);
             EXPECT_EQ(s.window_h, 600);
             // The position is clamped on its own and does not cost the window its size: -70000 is
             // pulled to -65535 and 800 by 600 stays.
             EXPECT_EQ(s.window_x, -65535);
         }},
        {"five room rules", "online_room_rules = 1 0 1 40 0\n",
         [](const Settings& s) {
             // The order in the line is side, zelvra, custom, max, stage, change. Here 1 0 1 40 0
             // sets the first three, the size 40 is clamped to 32, and the 0 after it turns
             // room_stage off, which is on by default.
             EXPECT_TRUE(s.online.room_side);
             EXPECT_FALSE(s.online.room_zelvra);
             EXPECT_TRUE(s.online.room_custom);
             EXPECT_EQ(s.online.room_max, 32);
             EXPECT_FALSE(s.online.room_stage);
             // A line of five numbers has none for room_change, which then stays off.
             EXPECT_FALSE(s.online.room_change);
         }},
        {"six room rules", "online_room_rules = 0 1 0 8 1 1\n",
         [](const Settings& s) {
             // The sixth number is room_change. The size 8 lies within the range and comes through
             // unchanged.
             EXPECT_TRUE(s.online.room_zelvra);
             EXPECT_EQ(s.online.room_max, 8);
             EXPECT_TRUE(s.online.room_change);
         }},
        {"four room rules are ignored", "online_room_rules = 1 1 1 4\n",
         [](const Settings& s) {
             // Four numbers are too few, so none of them is used: the leading 1 would have turned
             // room_side on, and the 4 would have been the size. What remains are the defaults,
             // with room_stage on.
             EXPECT_FALSE(s.online.room_side);
             EXPECT_TRUE(s.online.room_stage);
             EXPECT_EQ(s.online.room_max, 0);
         }},
        {"a lobby of another scheme", "online_lobby = ftp://lobby.example\n",
         [](const Settings& s) { EXPECT_EQ(s.online.lobby, ""); }},
        {"a lobby of HTTPS", "online_lobby = https://lobby.example\n",
         [](const Settings& s) { EXPECT_EQ(s.online.lobby, "https://lobby.example"); }},
        {"a lobby of HTTP", "online_lobby = http://127.0.0.1:8080\n",
         [](const Settings& s) { EXPECT_EQ(s.online.lobby, "http://127.0.0.1:8080"); }},
        {"a lobby of upper-case scheme", "online_lobby = HTTPS://lobby.example\n",
         [](const Settings& s) { EXPECT_EQ(s.online.lobby, ""); }},
        {"an over-long lobby is refused, not cut", "online_lobby = " + long_https + "\n",
         [](const Settings& s) { EXPECT_EQ(s.online.lobby, ""); }},
        {"a lobby of 200 characters is taken", "online_lobby = " + lobby_200 + "\n",
         [lobby_200](const Settings& s) { EXPECT_EQ(s.online.lobby, lobby_200); }},
        {"a known edition", "game = kx3bn\n", [](const Settings& s) { EXPECT_EQ(s.game, "kx3bn"); }},
        {"an unknown edition", "game = kx3zz\n", [](const Settings& s) { EXPECT_EQ(s.game, ""); }},
        {"an unknown language keeps auto", "language = xx\n", [](const Settings& s) { EXPECT_EQ(s.language, "auto"); }},
        {"a negative check time reads as 0", "update_checked = -5\n",
         [](const Settings& s) { EXPECT_EQ(s.update_checked, 0); }},
        {"a 64-bit check time", "update_checked = 5000000000\n",
         [](const Settings& s) { EXPECT_EQ(s.update_checked, 5000000000LL); }},
        {"a release remembered with its page",
         "update_tag = v1.2.0\nupdate_url = https://github.com/kx3-devodi/kx3-recomp/releases/tag/v1.2.0\n",
         [](const Settings& s) {
             // The tag and its page are kept as a pair: the fixture's release_version hook knows
             // this tag, and the address is a release page under the project's prefix.
             EXPECT_EQ(s.update_tag, "v1.2.0");
             EXPECT_EQ(s.update_url, "https://github.com/kx3-devodi/kx3-recomp/releases/tag/v1.2.0");
         }},
        {"a release whose page is elsewhere is dropped with it",
         "update_tag = v1.2.0\nupdate_url = https://example.com/kx3-devodi/kx3-recomp/releases/tag/v1.2.0\n",
         [](const Settings& s) {
             // The tag alone would pass the hook. It goes because the page is on another host, so
             // a remembered release does not stay behind without a page to open.
             EXPECT_EQ(s.update_tag, "");
             EXPECT_EQ(s.update_url, "");
         }},
        {"a tag without its page", "update_tag = v1.2.0\n", [](const Settings& s) { EXPECT_EQ(s.update_tag, ""); }},
        {"names cleaned", "online_name =   ab cdefghijk \nonline_address = 10.0.0.2:7700/x Y\n",
         [](const Settings& s) {
             // The line splitter drops the blanks after the equals sign before the cleaner runs,
             // so the cut to 10 starts at the a: "ab cdefghi" remains and becomes upper case.
             // Given straight to clean_name, leading blanks would count towards the 10.
             EXPECT_EQ(s.online.name, "AB CDEFGHI");  // the blanks before the value are the line's
             // The slash and the blank are removed and the text around them closes up, with Y made
             // lower case.
             EXPECT_EQ(s.online.address, "10.0.0.2:7700xy");
         }},
        {"a port below the range", "online_port = 80\n", [](const Settings& s) { EXPECT_EQ(s.online.port, 1024); }},
        {"a volume above the range", "volume = 150\n", [](const Settings& s) { EXPECT_EQ(s.volume, 100); }},
        {"the STUN server by default", "volume = 1\n",
         [](const Settings& s) { EXPECT_EQ(s.online.stun_server, "stun.cloudflare.com:3478"); }},
        {"the player's own STUN server", "online_stun = [::1]:3478\n",
         [](const Settings& s) { EXPECT_EQ(s.online.stun_server, "[::1]:3478"); }},
        {"a carriage return ends the value", "scale = 3\r\nroms_folder = /roms\r\n",
         [](const Settings& s) {
             // A file saved with CR LF line ends must read like one with LF alone. For the number
             // a leftover carriage return would hardly matter, but the folder would become a path
             // that ends in one.
             EXPECT_EQ(s.scale, 3);
             EXPECT_EQ(s.roms_folder, "/roms");
         }},
        {"blanks at a value's end stay", "roms_folder = /my roms  \n",
         [](const Settings& s) { EXPECT_EQ(s.roms_folder, "/my roms  "); }},
        {"a key of 64 characters is no key", std::string(64, 'a') + " = 1\nvolume = 5\n",
         [](const Settings& s) { EXPECT_EQ(s.volume, 5); }},
        {"the last line may lack its line feed", "volume = 42", [](const Settings& s) { EXPECT_EQ(s.volume, 42); }},
    };
    // The checks inside the rows are EXPECTs, which do not stop the test, so one run reports the
    // failures of the whole table.
    for (const ReadCase& c : cases) {
        // A failure inside a lambda reports the lambda's own line; the trace adds the row's
        // description to it.
        SCOPED_TRACE(c.what);
        kxtest::SettingsFixture fx;
        c.check(fx.read(c.file));
    }
}

TEST(SettingsRead, DefaultsOfTheRecord)
{
    // No reader has touched this record. What is checked here is what a player gets without a
    // settings file, and what a key missing from a file mostly falls back to.
    const Settings s;
    // A new record starts at the version the migrations raise older files to, so it counts as up
    // to date when it is written and read again.
    EXPECT_EQ(s.settings_version, 3);
    EXPECT_EQ(s.volume, 100);
    EXPECT_EQ(s.renderer_3d, 2);
    // -1 stands until a file has been read. Reading a file without the key turns it into 120, as a
    // row of the table above shows, so the two cases can be told apart.
    EXPECT_EQ(s.frame_limit, -1);
    EXPECT_EQ(s.cheat_zelvra_stage, 7);
    EXPECT_EQ(s.arcade_coins, -2);
    EXPECT_EQ(s.brightness, 100);
    EXPECT_EQ(s.language, "auto");
    EXPECT_TRUE(s.log);
    EXPECT_TRUE(s.brennik_1v1);
    EXPECT_EQ(s.online.delay, -1);
    EXPECT_EQ(s.online.connection, 1);
    EXPECT_EQ(s.online.port, 7700);
    EXPECT_TRUE(s.online.chime);
    EXPECT_TRUE(s.online.room_stage);
    EXPECT_FALSE(s.online.room_side);
    EXPECT_EQ(s.players[0].pad_choice, "auto");
    // SDL scancode 82 is the Up arrow, 12 the I key; pad 2 is the West (x) button.
    EXPECT_EQ(s.players[0].key[settings::UP], 82);
    EXPECT_EQ(s.players[1].key[settings::UP], 12);
    EXPECT_EQ(s.players[0].pad[settings::GUARD], 2);
    // The View button starts on the menu. The arcade migration tested further down depends on
    // this: it moves that button from MENU to COIN when no menu button was saved.
    EXPECT_EQ(s.players[0].pad[settings::MENU], settings::PAD_BACK);
}

// Every number and bool key written on each write: its default in a new
// record, and a value past either end of its range clamped to that end (a
// bool past its range reads as on). Bounds are the settings table's.
TEST(SettingsRead, EachNumberKeysDefaultAndRange)
{
    // def is the value a new record writes, min and max the ends of the range. They are 64 bits
    // wide so that min can hold the BOOL mark and max + 1 cannot overflow.
    struct Key {
        const char* key;
        int64_t def, min, max;
    };
    // Marks a row as a bool, which has no lower end to test: a negative number does not turn into
    // 0 there. No real bound in the table comes near this value.
    const int64_t BOOL = INT64_MIN;
    const Key keys[] = {
        {"scale", 0, 0, 6},
        {"picture_shape", 0, 0, 4},
        {"fullscreen", 0, BOOL, 1},
        {"volume", 100, 0, 100},
        {"arcade_mode", 0, BOOL, 1},
        {"show_fps", 0, BOOL, 1},
        {"smooth_motion", 1, BOOL, 1},
        {"renderer_3d", 2, 0, 2},
        {"background_filter", 1, BOOL, 1},
        {"cheat_zelvra_stage", 7, 0, 7},
        {"brennik_1v1", 1, BOOL, 1},
        {"update_check", 1, BOOL, 1},
        {"crt_colours", 0, 0, 5},
        {"brightness", 100, 50, 150},
        {"gamma", 100, 50, 200},
        {"sharp_textures", 1, BOOL, 1},
        {"hud", 1, BOOL, 1},
        {"vsync", 1, BOOL, 1},
        {"window_scale", 0, 0, 16},
        {"screen_filter", 0, 0, 2},
        {"antialiasing", 1, 1, 3},  // below the range reads as 0, which reads as 1
        {"music_volume", 100, 0, 100},
        {"effects_volume", 100, 0, 100},
        {"arcade_coins", -2, -2, 26},
        {"frame_timings", 0, BOOL, 1},
        {"online_delay", -1, -1, 10},
        {"online_connection", 1, 0, 2},
        {"online_port", 7700, 1024, 65535},
        {"online_hide_ip", 0, BOOL, 1},
        {"online_max_ping", 0, 0, 1000},
        {"online_chime", 1, BOOL, 1},
        {"online_stage_select", 1, BOOL, 1},
        {"online_room_listed", 0, 0, 2},
        {"online_rooms_show", 0, 0, 2},
        {"online_quick_listed", 1, BOOL, 1},
    };
    kxtest::SettingsFixture fx;
    // Builds the line to search for with a line feed on both sides. Without the first, "scale = 0"
    // would also be found inside "window_scale = 0"; without the last, "volume = 10" would match
    // "volume = 100".
    auto line = [](const char* key, int64_t v) { return "\n" + std::string(key) + " = " + std::to_string(v) + "\n"; };
    // Written once from an untouched record; the default of each row is looked up in this one
    // text.
    const std::string fresh = settings::settings_text(Settings(), fx.hooks);
    for (const Key& k : keys) {
        EXPECT_NE(fresh.find(line(k.key, k.def)), std::string::npos) << k.key << "'s default";
        // One past the top, so scale gets 7 and must be written as 6, and a bool gets 2 and must
        // be written as 1. The version line keeps the text from being treated as an old file,
        // which the reader would migrate.
        const std::string top = "settings_version = 3\n" + std::string(k.key) + " = " + std::to_string(k.max + 1) + "\n";
        // Goes through read and write together: the clamped value has to be in the record and come
        // out under the same key.
        EXPECT_NE(settings::settings_text(fx.read(top), fx.hooks).find(line(k.key, k.max)), std::string::npos)
            << k.key << " past its top";
        // Must come before the next step, since INT64_MIN - 1 would overflow a signed number,
        // which is undefined in C++.
        if (k.min == BOOL)
            continue;
        // One below the bottom: brightness gets 49 and must be written as 50, arcade_coins gets -3
        // and must be written as -2.
        const std::string bottom = "settings_version = 3\n" + std::string(k.key) + " = " + std::to_string(k.min - 1) + "\n";
        EXPECT_NE(settings::settings_text(fx.read(bottom), fx.hooks).find(line(k.key, k.min)), std::string::npos)
            << k.key << " past its bottom";
    }
    // Two keys written only when set keep their ranges too.
    EXPECT_EQ(fx.read("settings_version = 3\ncheat_zelvra = 9\n").cheat_zelvra, 3);
    EXPECT_EQ(fx.read("settings_version = 3\ngraphics = 9\n").graphics, 1);
    // The saved window's four numbers, written only with a window.
    const Settings w = fx.read("settings_version = 3\nwindow_w = 70000\nwindow_h = 70000\nwindow_x = 70000\n"
                               "window_y = -70000\n");
    // The large sizes are clamped and still count as a saved window. A size that is too small is
    // handled differently and clears the window, as the 47 below shows.
    EXPECT_EQ(w.window_w, 65535);
    EXPECT_EQ(w.window_h, 65535);
    EXPECT_EQ(w.window_x, 65535);
    EXPECT_EQ(w.window_y, -65535);
    // One pixel of height decides: 800 by 47 is no window, so the width is cleared as well, while
    // 64 by 48 in the next check is taken.
    EXPECT_EQ(fx.read("settings_version = 3\nwindow_w = 800\nwindow_h = 47\n").window_w, 0);
    EXPECT_EQ(fx.read("settings_version = 3\nwindow_w = 64\nwindow_h = 48\n").window_h, 48);
}

// On a Steam Deck the record starts from three defaults of its own, before
// the file is read: fullscreen on, render scale 2, picture shape 2 (16:10,
// its screen's). A value in the file still wins; nothing else differs.
TEST(SettingsRead, SteamDeckDefaultsComeBeforeTheFile)
{
    kxtest::SettingsFixture fx;
    Settings deck;
    settings::apply_steam_deck_defaults(deck);
    EXPECT_TRUE(deck.fullscreen);
    EXPECT_EQ(deck.scale, 2);
    EXPECT_EQ(deck.picture_shape, 2);
    // The expected record is built by hand from a default one and compared as a whole, so a fourth
    // default added for the Deck fails here until it is listed too.
    Settings plain;
    plain.fullscreen = true;
    plain.scale = 2;
    plain.picture_shape = 2;
    EXPECT_EQ(deck, plain);

    // The reader works on the record it is given and does not reset it first. Keys missing from
    // the text keep what was set before, so the defaults have to be applied before the read;
    // applied afterwards, they would overwrite the player's scale of 3.
    settings::read_settings_text("scale=3\n", deck, fx.hooks);
    EXPECT_EQ(deck.scale, 3);
    EXPECT_TRUE(deck.fullscreen);
    EXPECT_EQ(deck.picture_shape, 2);
}

TEST(SettingsRead, MissingFileKeepsEveryDefault)
{
    kxtest::SettingsFixture fx;
    Settings s;
    // false tells the caller that there was no file to read, and the record must come back as it
    // went in.
    EXPECT_FALSE(settings::read_settings("/nonexistent/folder/settings.ini", s, fx.hooks));
    EXPECT_EQ(s, Settings());
    // Still -1 and not 120: the fallback for a missing frame_limit belongs to reading a file's
    // text, and here there was none.
    EXPECT_EQ(s.frame_limit, -1);
    // Nothing was migrated, so there is no change that would call for writing a file.
    EXPECT_FALSE(s.changed_at_read);
}

TEST(SettingsRead, OverLongLineSkippedWholeItsTailNeverALine)
{
    // A reader that takes lines in pieces would read this line's tail as
    // "volume = 7".
    std::string line = "roms_folder = ";
    // Fills the line to exactly INI_LINE_MOST characters. The ten characters of "volume = 7" added
    // below then start just where a piece of that size would end, which makes 1109 characters in
    // one line.
    line += std::string(settings::INI_LINE_MOST - line.size(), 'a');
    kxtest::SettingsFixture fx;
    // The long line is the second of three. scale before it and hud after it must both be read,
    // which shows that the reader goes on at the next line feed.
    const Settings s = fx.read("scale = 2\n" + line + "volume = 7\nhud = 0\n");
    // 100 is the default; a 7 here would mean that the tail was read as a line.
    EXPECT_EQ(s.volume, 100);
    EXPECT_EQ(s.roms_folder, "");
    EXPECT_EQ(s.scale, 2);
    EXPECT_FALSE(s.hud);
    EXPECT_NE(fx.logged().find("settings: line 2 skipped"), std::string::npos) << fx.logged();
}

TEST(SettingsRead, LineOfTheLongestLengthStillRead)
{
    // 11 + 63 + 2 + 1023 = 1099 characters: the longest line, with the
    // longest value.
    const std::string line = "roms_folder" + std::string(63, ' ') + "= " + std::string(1023, 'a');
    // The value alone is at its limit of 1023, so the rest of the length comes from blanks before
    // the equals sign. If INI_LINE_MOST changes, the test stops here instead of measuring some
    // other length.
    ASSERT_EQ(line.size(), settings::INI_LINE_MOST);
    kxtest::SettingsFixture fx;
    EXPECT_EQ(fx.read(line + "\n").roms_folder, std::string(1023, 'a'));
    // An empty log matters as much as the value: the line counts as taken in full, with nothing
    // skipped or cut.
    EXPECT_EQ(fx.logged(), "");
}

TEST(SettingsRead, BadLinesLoggedAndSkippedCommentsNot)
{
    kxtest::SettingsFixture fx;
    const Settings s = fx.read("# a comment\n\nthis is not a setting\nonline_name = \nvolume = 9\nVolume = 8\n");
    EXPECT_EQ(s.volume, 9);
    EXPECT_EQ(fx.logged(), "settings: line 3 skipped: not a \"key = value\" line\n"
                           "settings: line 6 skipped: not a \"key = value\" line\n");
    // Writing the settings again would lose the two skipped lines, so the record notes it. The
    // next check reads the same kind of file without them, and the flag stays off.
    EXPECT_TRUE(s.not_as_written);
    EXPECT_FALSE(fx.read("# a comment\n\nonline_name = \nvolume = 9\n").not_as_written);
}

TEST(SettingsRead, PadMappingsKeptInFileOrder)
{
    kxtest::SettingsFixture fx;
    // The one key here that gathers its lines instead of letting the last one win. The letters are
    // out of order, so sorting would show, and the volume line between them must not end the list.
    const Settings s = fx.read("pad_mapping = c,one\npad_mapping = a,two\nvolume = 1\npad_mapping = b,three\n");
    EXPECT_EQ(s.pad_mappings, (std::vector<std::string>{"c,one", "a,two", "b,three"}));
}

TEST(SettingsRead, BindingsByName)
{
    kxtest::SettingsFixture fx;
    // p1 and p2 stand for players[0] and players[1]; key2 and pad2 are a second set of bindings
    // beside the first. A number sign gives a key by its number, other values are names.
    const Settings s = fx.read(
        "p1_key_punch = #40\np1_pad_kick = righttrigger\np1_pad_guard = leftshoulder\n"
        "p2_key2_start = #9999\np2_pad = 030000005e0400008e02000014010000\np2_pad2_coin = none\n");
    EXPECT_EQ(s.players[0].key[settings::PUNCH], 40);
    // The trigger has a constant of its own here, while the shoulder button in the next line gives
    // SDL's button number.
    EXPECT_EQ(s.players[0].pad[settings::KICK], settings::PAD_RIGHT_TRIGGER);
    EXPECT_EQ(s.players[0].pad[settings::GUARD], 9);  // SDL's left shoulder
    // 9999 is past the last key number and is clamped to 511, not unbound as an unknown name would
    // be.
    EXPECT_EQ(s.players[1].key2[settings::START], 511);
    // A long controller id is taken as the choice just as it stands, where the default is "auto".
    EXPECT_EQ(s.players[1].pad_choice, "030000005e0400008e02000014010000");
    EXPECT_EQ(s.players[1].pad2[settings::COIN], settings::PAD_NONE);
}

// A damaged file: each value not taken as written gets one line naming the
// key, the file's text and what is used instead; values that mean what they
// say get none.
TEST(SettingsRead, ValuesNotTakenAsWrittenAreLoggedWithWhatIsUsed)
{
    // The log is the full text expected, empty where the values are taken as written. The same
    // field also gives the expected not_as_written flag, so a row cannot ask for one without the
    // other.
    struct Case {
        const char* what;
        std::string file;
        std::string log;
    };
    // The log shows the first 80 characters of a long value and three dots inside the quotes, so a
    // damaged file cannot fill the log with one line.
    const std::string cut = "\"" + std::string(80, 'x') + "...\"";
    // Text settings are reported with the used value in quotes, numbers and bindings without. The
    // log switch has its own rule: "banana" would be 0 for another number, but here it leaves the
    // log on, and a text that starts with 0 turns it off. A key is named as the file spells it, so
    // the older smooth_backgrounds appears under that name. Blanks after a number and a room rule
    // line of five numbers count as taken in full.
    const Case cases[] = {
        {"not a number mutes the game", "volume = banana\n", "settings: volume \"banana\" not taken: 0 used instead\n"},
        {"an over-long number", "scale = 99999999999999999999999\n",
         "settings: scale \"99999999999999999999999\" not taken: 6 used instead\n"},
        {"a number beyond its range", "window_x = -70000\nwindow_w = 800\nwindow_h = 600\n",
         "settings: window_x \"-70000\" not taken: -65535 used instead\n"},
        {"atoi's leading digits", "gamma = 120%\n", "settings: gamma \"120%\" not taken: 120 used instead\n"},
        {"a bool of 7", "fullscreen = 7\n", "settings: fullscreen \"7\" not taken: 1 used instead\n"},
        {"a log switch that is no number keeps the log", "log = banana\n",
         "settings: log \"banana\" not taken: 1 used instead\n"},
        {"a log switch below 0 is on", "log = -1\n", "settings: log \"-1\" not taken: 1 used instead\n"},
        {"a log switch of 0 and more is off", "log = 0 or so\n", "settings: log \"0 or so\" not taken: 0 used instead\n"},
        {"under the older name", "smooth_backgrounds = 5\n",
         "settings: smooth_backgrounds \"5\" not taken: 1 used instead\n"},
        {"a rule of the key", "frame_limit = 75\n", "settings: frame_limit \"75\" not taken: 120 used instead\n"},
        {"a saved window too small: both sizes", "window_w = 50\nwindow_h = 600\n",
         "settings: window_w \"50\" not taken: 0 used instead\nsettings: window_h \"600\" not taken: 0 used instead\n"},
        {"an unknown key name unbinds Punch", "p1_key_punch = Blah\n",
         "settings: p1_key_punch \"Blah\" not taken: none used instead\n"},
        {"an unknown button name", "p2_pad2_kick = bogus\n",
         "settings: p2_pad2_kick \"bogus\" not taken: none used instead\n"},
        {"a key number past the last", "p1_key2_start = #9999\n",
         "settings: p1_key2_start \"#9999\" not taken: #511 used instead\n"},
        {"an unknown language", "language = xx\n", "settings: language \"xx\" not taken: \"auto\" used instead\n"},
        {"an unknown edition", "game = kx3zz\n", "settings: game \"kx3zz\" not taken: \"\" used instead\n"},
        {"a lobby of another scheme", "online_lobby = ftp://lobby.example\n",
         "settings: online_lobby \"ftp://lobby.example\" not taken: \"\" used instead\n"},
        {"a name cleaned", "online_name = ab\n", "settings: online_name \"ab\" not taken: \"AB\" used instead\n"},
        {"a release tag without its page", "update_tag = v1.2.0\n",
         "settings: update_tag \"v1.2.0\" not taken: \"\" used instead\n"},
        {"four room rules", "online_room_rules = 1 1 1 4\n",
         "settings: online_room_rules \"1 1 1 4\" not taken: \"0 0 0 0 1 0\" used instead\n"},
        {"a room size beyond 32", "online_room_rules = 1 0 1 40 0\n",
         "settings: online_room_rules \"1 0 1 40 0\" not taken: \"1 0 1 32 0 0\" used instead\n"},
        {"a control character shown as ?", "volume = 5\x01\n", "settings: volume \"5?\" not taken: 5 used instead\n"},
        {"a long value shown cut", "language = " + std::string(100, 'x') + "\n",
         "settings: language " + cut + " not taken: \"auto\" used instead\n"},
        {"a key name with a typo", "volumme = 80\n", "settings: volumme \"80\" not taken: no such setting\n"},
        {"bindings of no control, a button for a direction, or no player",
         "p1_key_dash = #4\np1_pad_up = a\np2_key3_punch = #4\np2_pad2_down = b\np3_key_punch = #40\n",
         "settings: p1_key_dash \"#4\" not taken: no such setting\n"
         "settings: p1_pad_up \"a\" not taken: no such setting\n"
         "settings: p2_key3_punch \"#4\" not taken: no such setting\n"
         "settings: p2_pad2_down \"b\" not taken: no such setting\n"
         "settings: p3_key_punch \"#40\" not taken: no such setting\n"},
        {"values that say what they mean",
         "volume = 30\nscale = 3   \nwindow_w = 800\nwindow_h = 600\nwindow_x = -20\nupdate_checked = 5000000000\nfullscreen = 1\n"
         "p1_key_punch = #40\np1_key_kick = none\np1_pad_kick = righttrigger\np2_pad_guard = leftshoulder\n"
         "online_room_rules = 1 0 1 8 0\nonline_name = AB\nlanguage = de\ngame = kx3bn\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::SettingsFixture fx;
        // Text the next write would drop or change is noted, so that the
        // file is kept before it is written over.
        EXPECT_EQ(fx.read(c.file).not_as_written, !c.log.empty());
        // Compared as one whole string, so an extra line, a missing one or another order fails
        // too.
        EXPECT_EQ(fx.logged(), c.log);
    }
}

// A file as an older or other build may have left it. changed is the expected changed_at_read,
// which is set when the reader altered the record itself, not when a value was merely refused.
struct MigrationCase {
    const char* what;
    std::string file;
    bool changed;
    const char* log;  // the expected log, or null for none
    // May be null for rows where the flag and the log say enough.
    std::function<void(const Settings&)> check;
};

TEST(SettingsRead, Migrations)
{
    // This line says that stage select has already been turned on once. Rows about the other
    // migrations carry it, so that this one-time change cannot set their flag or add to their log.
    const std::string marker = "online_stage_select_on = 1\n";
    // The remembered GPU failures stay only when the file is of version 3 and its build id equals
    // the fixture's build_id, so a change to that id in the fixture must be made in the first row
    // too. The version 2 row has a log text of its own, while a missing id is reported as "an
    // older build". The arcade row expects its message twice, once for each player.
    const MigrationCase cases[] = {
        {"a version 3 file of this build: nothing to do",
         "settings_version = 3\n" + marker + "gpu_3d_failed = metal\ngpu_3d_failed_build = 1.4.0 2026-12-16 abc1234\n",
         false, nullptr, [](const Settings& s) { EXPECT_EQ(s.gpu_3d_failed, "metal"); }},
        {"GPU failures of a version 2 file forgotten",
         "settings_version = 2\n" + marker + "gpu_3d_failed = vulkan metal\n", true,
         "settings: the GPU's failures remembered by an older build forgotten (vulkan metal): the GPU tried again\n",
         [](const Settings& s) {
             // Two effects of one read: the failures are cleared, and the record leaves with the
             // present version, so the next read of the written file does not repeat this.
             EXPECT_EQ(s.gpu_3d_failed, "");
             EXPECT_EQ(s.settings_version, 3);
         }},
        {"GPU failures of another build forgotten",
         "settings_version = 3\n" + marker + "gpu_3d_failed = vulkan\ngpu_3d_failed_build = 1.3.9 2026-01-01 1234567\n",
         true,
         "settings: the GPU's failures remembered by 1.3.9 2026-01-01 1234567 forgotten (vulkan): this build tries "
         "the GPU again\n",
         [](const Settings& s) { EXPECT_EQ(s.gpu_3d_failed, ""); }},
        {"GPU failures without a build id", "settings_version = 3\n" + marker + "gpu_3d_failed = vulkan\n", true,
         "settings: the GPU's failures remembered by an older build forgotten (vulkan): this build tries the GPU "
         "again\n",
         nullptr},
        {"stage select turned on once", "settings_version = 3\nonline_stage_select = 0\n", true,
         "settings: stage select online turned on (once: Online > Settings turns it off)\n",
         [](const Settings& s) { EXPECT_TRUE(s.online.stage_select); }},
        {"stage select left off once the marker is there",
         "settings_version = 3\nonline_stage_select = 0\n" + marker, false, nullptr,
         [](const Settings& s) { EXPECT_FALSE(s.online.stage_select); }},
        {"an old file is written again", "settings_version = 1\n" + marker, true, nullptr,
         [](const Settings& s) { EXPECT_EQ(s.settings_version, 3); }},
        {"a file without a version is old", marker + "volume = 3\n", true, nullptr, nullptr},
        {"View stays the arcade way's coin", "settings_version = 3\narcade_mode = 1\n" + marker, true,
         "settings: View tapped stays the arcade way's coin (the menu: L3 + R3, the touchpad, View + Start or Esc)\n"
         "settings: View tapped stays the arcade way's coin (the menu: L3 + R3, the touchpad, View + Start or Esc)\n",
         [](const Settings& s) {
             // Both players start with View on MENU. The migration gives it to COIN and empties
             // MENU, since one button left on both would do two things at a tap.
             for (const auto& p : s.players) {
                 EXPECT_EQ(p.pad[settings::COIN], settings::PAD_BACK);
                 EXPECT_EQ(p.pad[settings::MENU], settings::PAD_NONE);
             }
         }},
        {"View left alone once the menu button was saved",
         "settings_version = 3\narcade_mode = 1\np1_pad_menu = back\n" + marker, false, nullptr,
         [](const Settings& s) { EXPECT_EQ(s.players[1].pad[settings::MENU], settings::PAD_BACK); }},
    };
    for (const MigrationCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each row, because the log is compared in full and would otherwise
        // still hold the lines of the rows before.
        kxtest::SettingsFixture fx;
        const Settings s = fx.read(c.file);
        EXPECT_EQ(s.changed_at_read, c.changed);
        EXPECT_EQ(fx.logged(), c.log ? c.log : "");
        // Calling an empty std::function throws std::bad_function_call, so rows without a check
        // must skip this.
        if (c.check)
            c.check(s);
    }
}

TEST(SettingsRead, IniFormTable)
{
    // Tests one line at a time with no reader around it. The pairs at the limits belong together:
    // a value of 1023 characters is taken and one of 1024 refused, a key of 63 is taken and one of
    // 64 refused. Blanks before the key and the value are dropped, those at the value's end are
    // kept, and a carriage return ends the value.
    struct Case {
        std::string line;
        bool ok;
        // Null in a taken row means that the key is worked out from the line itself, which saves
        // spelling out 63 letters.
        const char* key;
        // Null in a taken row means that the value is not compared.
        const char* value;
    } cases[] = {
        {"a = b", true, "a", "b"},
        {" \tkey_1=\tv a l ", true, "key_1", "v a l "},
        {"k = v\rtail", true, "k", "v"},
        {"k = ", false, "", ""},
        {"K = v", false, "", ""},
        {"k-x = v", false, "", ""},
        {"= v", false, "", ""},
        {"k v", false, "", ""},
        {"k = " + std::string(1023, 'x'), true, "k", nullptr},
        {"k = " + std::string(1024, 'x'), false, "", ""},
        {std::string(63, 'k') + " = v", true, nullptr, "v"},  // the longest key
        {std::string(64, 'k') + " = v", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string key, value;
        EXPECT_EQ(settings::ini_line(c.line, key, value), c.ok) << c.line.substr(0, 40);
        // The outputs are compared for taken lines only; the empty strings in the refused rows
        // just fill the fields.
        if (c.ok) {
            // Without a key in the row, the text up to the first blank is expected: in the row
            // with the longest key the blank is at index 63, so substr gives the 63 letters.
            EXPECT_EQ(key, c.key ? std::string(c.key) : c.line.substr(0, c.line.find(' ')));
            if (c.value) {
                EXPECT_EQ(value, c.value);
            }
        }
    }
}

}  // namespace

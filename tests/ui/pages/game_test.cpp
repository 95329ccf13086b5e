// The Game page with one or both editions, the version switch, adding
// Brennik's zip, Brennik's mode byte; the Arcade settings page on the
// settings block; the Cheats page.
#include "fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace pages_test {
namespace {

using Rows = std::vector<std::string>;
// Must equal settings_base in tavrin(); otherwise the tests would set bytes in one place while the
// pages read another.
constexpr size_t BLOCK = 0x1E000;

// The Version row needs both editions found, Add Brennik appears when only Tavrin is found, and
// Brennik mode follows the running board. A null `version` marks a case without a Version row.
TEST_F(PagesFixture, GamePageRowsByEditionsFound) {
    const FoundGame tav{tavrin(), "/roms/kx3.zip"}, bn{brennik(), "/roms/kx3bn.zip"};
    struct Case {
        std::vector<FoundGame> found;
        BoardInfo board;
        Rows want;
        const char* version;
    } cases[] = {
        {{tav, bn}, tavrin(), {"Language", "Play style", "Reset game", "Version", "Log file", "Check for updates", "Back"},
         "Ostrand 3"},
        {{tav, bn}, brennik(),
         {"Language", "Play style", "Reset game", "Version", "Brennik mode", "Log file", "Check for updates", "Back"},
         "Brennik"},
        {{tav}, tavrin(), {"Language", "Play style", "Reset game", "Add Brennik", "Log file", "Check for updates", "Back"},
         nullptr},
        {{bn}, brennik(),
         {"Language", "Play style", "Reset game", "Brennik mode", "Log file", "Check for updates", "Back"}, nullptr},
    };
    // The page is built anew for each case, because its set of rows is settled when it is built.
    for (const Case& c : cases) {
        w.found = c.found;
        w.board = c.board;
        const menu_page page = pages->game_page();
        EXPECT_EQ(labels(page), c.want);
        // Looking up a row that is rightly absent would itself fail the test in row().
        if (c.version) {
            EXPECT_EQ(row(page, "Version").value(), c.version);
        }
    }
    w.found = {tav};
    w.board = tavrin();
    EXPECT_EQ(row(pages->game_page(), "Add Brennik").value(), "kx3bn.zip");
}

// One step turns arcade mode on, clears pc_way (true at the start) and asks for one restart. On a
// match board the same step leaves both the setting and the count alone.
TEST_F(PagesFixture, PlayStyleRestartsAndIsRefusedOnAMatchBoard) {
    const menu_page page = pages->game_page();
    const menu_item& style = row(page, "Play style");
    w.settings.arcade_mode = false;
    style.change(+1);
    EXPECT_TRUE(w.settings.arcade_mode);
    EXPECT_FALSE(w.pc_way);
    EXPECT_EQ(w.restarts, 1);
    // The page was built before the setting changed, so this also shows that value() reads the
    // current setting.
    EXPECT_EQ(style.value(), "Arcade");
    w.match_board = true;
    style.change(+1);
    EXPECT_TRUE(w.settings.arcade_mode);
    EXPECT_EQ(w.restarts, 1);
}

TEST_F(PagesFixture, ResetGameRestartsIt) {
    // The temporary page lives until the end of the statement, which is long enough for its row to
    // be activated.
    row(pages->game_page(), "Reset game").activate();
    EXPECT_EQ(w.restarts, 1);
}

// The choices form a ring with "auto" before choice 1. A change of language also asks for the Game
// page to be opened again, which the hook counts.
TEST_F(PagesFixture, LanguageStepsThroughAutoAndTheLanguages) {
    const menu_page page = pages->game_page();
    const menu_item& lang = row(page, "Language");
    w.settings.language = "auto";
    lang.change(+1);
    EXPECT_EQ(w.settings.language, tr::choice_key(1));
    EXPECT_EQ(w.opened_game_page, 1);
    // 13 is the last choice, so a step forward wraps to "auto". This number has to follow the list
    // of languages if it grows.
    w.settings.language = tr::choice_key(13);
    lang.change(+1);
    EXPECT_EQ(w.settings.language, "auto");
    // On "auto" the row also names the language that was picked from the system.
    EXPECT_EQ(lang.value(), tr::fill(tr::LANG_AUTO_IS, {{"lang", tr::info(tr::system()).name}}));
    EXPECT_NE(w.log_text().find("Game > Language: auto (the menus in "), std::string::npos);
    // A value the setting cannot hold steps as Auto would.
    w.settings.language = "klingon";
    lang.change(+1);
    EXPECT_EQ(w.settings.language, "en");
    // The menu language is shared by the whole test program, and other tests compare English
    // texts, so it is put back.
    tr::set(tr::ENGLISH);
}

// Stepping or activating the row only opens the question. The setting and the run flags change
// when the first answer is activated.
TEST_F(PagesFixture, VersionSwitchAsksFirstAndRestartsOnTheOtherEdition) {
    w.found = {{tavrin(), "/roms/kx3.zip"}, {brennik(), "/roms/kx3bn.zip"}};
    show(pages->game_page());
    row(top(), "Version").change(+1);
    // Three pages: the root and the Game page from show(), and the question on top.
    ASSERT_EQ(m->pages.size(), 3u);
    EXPECT_EQ(top().title, "Switch to Brennik?");
    // Cancel is selected at first, so a hasty second press does not restart the game.
    EXPECT_EQ(m->selected, 1);
    EXPECT_EQ(labels(top()), (Rows{"Switch and restart", "Cancel"}));
    // Cancel takes the question off again, which leaves the two pages of show() and a running
    // game.
    top().rows[1].activate();
    EXPECT_EQ(m->pages.size(), 2u);
    EXPECT_TRUE(w.running);
    row(top(), "Version").activate();
    top().rows[0].activate();
    // The setting takes the board's set name, not its title. A cleared `running` with `restart`
    // set means that the program's loop ends in order to start again.
    EXPECT_EQ(w.settings.game, "kx3bn");
    EXPECT_TRUE(w.restart);
    EXPECT_FALSE(w.running);
    EXPECT_EQ(w.log.back(), "Game > Version: Ostrand 3: Brennik, the game starts again\n");

    // Online the question is not even opened, so the depth of the menu stays as it was.
    w.online = 1;
    const size_t depth = m->pages.size();
    pages->version_switch_page();
    EXPECT_EQ(m->pages.size(), depth);
}

// Adding Brennik: the file dialog's answer handed in as SDL would.
class AddBrennik : public PagesFixture {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        PagesFixture::SetUp();
        // When the base did not get through start(), `state` is null and the hooks below could not
        // be set.
        if (IsSkipped() || HasFatalFailure()) return;
        dir = std::filesystem::temp_directory_path() / ("kx3_pages_" + std::to_string(SDL_GetTicksNS()));
        std::filesystem::create_directories(dir / "roms");
        std::filesystem::create_directories(dir / "elsewhere");
        // Tells the pages which folder the new zip belongs in: it is to land beside this path, as
        // dest() has it. The hook gives a path only; no kx3.zip is created there.
        state->loaded_zip = [this] { return (dir / "roms" / "kx3.zip").string(); };
        // A zip holds Brennik when its text says so; "needs parent" only
        // beside Tavrin's zip, as a clone set does.
        state->is_brennik_zip = [](const std::string& p) {
            std::ifstream f(p);
            std::string text((std::istreambuf_iterator<char>(f)), {});
            // The answer for a clone depends on where it lies: the same text is refused in
            // "elsewhere" and accepted in "roms". It can therefore be judged rightly only at its
            // destination.
            return text == "brennik" ||
                   (text == "needs parent" && std::filesystem::path(p).parent_path().filename() == "roms");
        };
        state->copy_zip = [](const std::string& from, const std::string& to, std::string& why) {
            // With an error code copy_file reports failure without throwing. `why` gets a message
            // on success too, so the returned bool is what decides.
            std::error_code ec;
            std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
            why = ec.message();
            return !ec;
        };
    }
    void TearDown() override {
        // The error code keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        PagesFixture::TearDown();
    }
    // The stream is a temporary and closes at the end of its statement, so the text is on disk
    // before the path is returned. The folder must exist; a file already there is overwritten.
    std::string file(const std::string& rel, const std::string& text) {
        std::ofstream((dir / rel).string()) << text;
        return (dir / rel).string();
    }
    // Chooses Add Brennik; the dialog answers with `files` (null: no picker),
    // and the main loop's pass finishes the pick.
    void pick(const char* const* files) {
        // `files` takes the forms of SDL's answer: a null pointer for an error, a list that starts
        // with null for a cancel, or paths ended by null. The answer comes while activate() is
        // still running, so the array only has to last through pick().
        state->show_open_file_dialog = [this, files](SDL_DialogFileCallback cb, void* user,
                                                     const SDL_DialogFileFilter* filters, int n) {
            ASSERT_EQ(n, 1);
            EXPECT_STREQ(filters[0].pattern, "zip");
            // The row must show the wait already when the dialog opens, so the pick is marked as
            // begun before the hook is called.
            EXPECT_EQ(row(top(), "Add Brennik").value(), "choosing...");
            cb(user, files, 0);
        };
        show(pages->game_page());
        row(top(), "Add Brennik").activate();
        // The callback only hands over the answer; copying, checking and restarting happen in this
        // call. Without it the pick would stay open.
        pages->finish_zip_pick();
        EXPECT_FALSE(pages->picking());
    }
    std::string dest() const { return (dir / "roms" / "kx3bn.zip").string(); }
};

// A successful pick ends like a version switch: the set name in the settings, `restart` set and
// `running` cleared. No message remains, since the game is about to start again.
TEST_F(AddBrennik, AWholeBrennikZipIsCopiedAndTheGameRestartsInBrennik) {
    const std::string chosen = file("elsewhere/mine.zip", "brennik");
    const char* files[] = {chosen.c_str(), nullptr};
    pick(files);
    EXPECT_TRUE(std::filesystem::exists(dest()));
    EXPECT_EQ(w.settings.game, "kx3bn");
    EXPECT_TRUE(w.restart);
    EXPECT_FALSE(w.running);
    EXPECT_TRUE(pages->add_message().empty());
}

// The zip in place is the same file on disk however the dialog names it: a
// copy onto itself would empty it. A zip of the same name elsewhere is
// another file and is copied.
TEST_F(AddBrennik, TheZipAlreadyInPlaceIsNotCopiedOntoItself) {
    const std::string in_place = file("roms/kx3bn.zip", "brennik");
    // Both links have paths that differ from the zip in place but lead to the same file, so
    // comparing path texts would not recognise them.
    std::filesystem::create_symlink(in_place, dir / "elsewhere" / "link.zip");
    std::filesystem::create_hard_link(in_place, dir / "elsewhere" / "hard.zip");
    // The opposite case: the same file name but a separate file, which a comparison of names would
    // wrongly skip.
    file("elsewhere/kx3bn.zip", "brennik");
    const struct {
        std::string chosen;
        bool copied;
    } cases[] = {
        {in_place, false},
        {(dir / "roms" / ".." / "roms" / "kx3bn.zip").string(), false},
        {(dir / "elsewhere" / "link.zip").string(), false},
        {(dir / "elsewhere" / "hard.zip").string(), false},
        {(dir / "elsewhere" / "kx3bn.zip").string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Clears what the case before left behind; a leftover "kx3bn" would let a pick that did
        // nothing pass.
        w.settings.game.clear();
        w.running = true;
        int copies = 0;
        // Does the same copy as the fixture's hook and counts it as well. `copies` belongs to this
        // pass of the loop, so the hook is set again each time and does not refer to a dead
        // counter.
        state->copy_zip = [&copies](const std::string& from, const std::string& to, std::string& why) {
            ++copies;
            std::error_code ec;
            std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
            why = ec.message();
            return !ec;
        };
        const char* files[] = {c.chosen.c_str(), nullptr};
        pick(files);
        EXPECT_EQ(copies, c.copied ? 1 : 0);
        EXPECT_EQ(w.settings.game, "kx3bn");
        EXPECT_TRUE(pages->add_message().empty());
        // The text must survive in the cases without a copy as well: a zip copied onto itself
        // could end up empty even though the settings look right.
        std::ifstream f(dest());
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), "brennik");
    }
}

// The clone is not recognised where it was chosen, only once it is copied into "roms". A zip that
// fails the check there is deleted again, and the game runs on with its setting untouched.
TEST_F(AddBrennik, ACloneIsKnownBesideItsParentAndOtherZipsAreTakenAwayAgain) {
    const std::string clone = file("elsewhere/clone.zip", "needs parent");
    const char* files[] = {clone.c_str(), nullptr};
    pick(files);
    EXPECT_EQ(w.settings.game, "kx3bn");

    w.settings.game.clear();
    w.running = true;
    // Removes the clone accepted above, so that the missing file further down can only mean that
    // the refused zip was taken away.
    std::filesystem::remove(dest());
    const std::string other = file("elsewhere/kx3.zip", "tavrin");
    const char* files2[] = {other.c_str(), nullptr};
    pick(files2);
    EXPECT_FALSE(std::filesystem::exists(dest()));
    EXPECT_EQ(w.settings.game, "");
    EXPECT_TRUE(w.running);
    // The row's status and the log carry the same sentence, the log with the name of the row
    // before it.
    EXPECT_EQ(row(top(), "Add Brennik").status(), "That zip isn't Brennik: choose MAME's kx3bn.zip.");
    EXPECT_EQ(w.log.back(), "Game > Add Brennik: That zip isn't Brennik: choose MAME's kx3bn.zip.\n");
}

// Three ways to end without a new zip, in one menu state. None of them may stop the running game.
TEST_F(AddBrennik, NoPickerCancelAndAFailedCopy) {
    pick(nullptr);
    EXPECT_EQ(row(top(), "Add Brennik").status(), std::string(tr::G_ADD_NO_PICKER));
    // An empty list is a cancel. It is no error, so the status is blank and the message of the
    // pick before is gone as well.
    const char* none[] = {nullptr};
    pick(none);
    EXPECT_EQ(row(top(), "Add Brennik").status(), "");
    EXPECT_TRUE(w.running);
    // Fails without touching the disk; the text in `why` must reach the player behind the row's
    // own words.
    state->copy_zip = [](const std::string&, const std::string&, std::string& why) {
        why = "disk full";
        return false;
    };
    const std::string chosen = file("elsewhere/mine.zip", "brennik");
    const char* files[] = {chosen.c_str(), nullptr};
    pick(files);
    EXPECT_EQ(row(top(), "Add Brennik").status(), "Couldn't copy it: disk full");
    EXPECT_TRUE(w.running);
}

// The pages may go (the program ends) while the dialog is still open: its
// late answer still finds the record it was given, which it then frees
// (AddressSanitizer sees a write into freed memory, or a leak, otherwise).
TEST_F(AddBrennik, ADialogThatAnswersAfterThePagesAreGoneFindsItsRecord) {
    SDL_DialogFileCallback answer = nullptr;
    void* record = nullptr;
    // Keeps the callback and its record instead of answering, as a dialog that stays open would.
    state->show_open_file_dialog = [&](SDL_DialogFileCallback cb, void* user, const SDL_DialogFileFilter*, int) {
        answer = cb;
        record = user;
    };
    show(pages->game_page());
    row(top(), "Add Brennik").activate();
    // Without an open pick there would be no callback to call below, so the test stops here.
    ASSERT_TRUE(pages->picking());
    ASSERT_TRUE(answer);
    // The menu lets go of its page before the object that built the page is destroyed.
    m->close();
    pages.reset();
    const std::string chosen = file("elsewhere/mine.zip", "brennik");
    const char* files[] = {chosen.c_str(), nullptr};
    // Called exactly once, since the call also frees the record.
    answer(record, files, 0);
    EXPECT_FALSE(std::filesystem::exists(dest())) << "nothing is left to finish the pick";
}

// The byte holds 1 for 1 vs 1 and 0 for 3 vs 3. The first sync writes the setting into the block;
// after that a valid byte that differs is taken as the arcade's own change and moves the setting.
// Any other value is replaced from the setting.
TEST_F(PagesFixture, BrennikModeFollowsTheArcadeByteAndOverwritesAStrangeOne) {
    w.board = brennik();
    // Refers straight into the vector, so the backup must not be resized while this is in use.
    uint8_t& byte = w.backup[BLOCK + 35];
    w.settings.brennik_1v1 = true;
    byte = 0;
    pages->sync_brennik_mode();  // nothing seen yet: the setting wins
    EXPECT_EQ(byte, 1);
    byte = 0;                    // the arcade's service menu changed it
    w.dirty = false;
    w.identity = true;
    pages->sync_brennik_mode();
    // The byte went from 1 to 0 since the last sync, so the setting follows it. The settings are
    // marked for saving and the identity flag is cleared.
    EXPECT_FALSE(w.settings.brennik_1v1);
    EXPECT_TRUE(w.dirty);
    EXPECT_FALSE(w.identity);
    EXPECT_EQ(w.log.back(), "Brennik mode: 3 vs 3, as the arcade's settings have it\n");
    // 2 is neither mode, so it is no choice to follow: the setting, now 3 vs 3, is written back as
    // 0.
    byte = 2;
    pages->sync_brennik_mode();
    EXPECT_EQ(byte, 0);
    EXPECT_FALSE(w.settings.brennik_1v1);

    const menu_page page = pages->game_page();
    // The row steps from the setting and not from the strange byte: 3 vs 3 becomes 1 vs 1, and 1
    // is written over the 2 without a sync.
    byte = 2;
    row(page, "Brennik mode").activate();
    EXPECT_TRUE(w.settings.brennik_1v1);
    EXPECT_EQ(byte, 1);
    // In an online mode the row refuses the step.
    w.online = 2;
    row(page, "Brennik mode").change(+1);
    EXPECT_TRUE(w.settings.brennik_1v1);

    // Tavrin's block has no such byte: neither the block nor the setting moves.
    w.board = tavrin();
    // On Brennik's board a 7 would be overwritten with 1, so an unchanged copy of the RAM shows
    // that the sync kept away from the block.
    byte = 7;
    const std::vector<uint8_t> block = w.backup;
    pages->sync_brennik_mode();
    EXPECT_EQ(w.backup, block);
    EXPECT_TRUE(w.settings.brennik_1v1);
}

// The switch takes effect at once, and the page is asked for again through the hook, which here
// only counts.
TEST_F(PagesFixture, UpdatesRowReopensTheGamePage) {
    w.settings.update_check = false;
    row(pages->game_page(), "Check for updates").activate();
    EXPECT_TRUE(w.settings.update_check);
    EXPECT_EQ(w.opened_game_page, 1);
}

// The arcade's block as a fresh board of the demo sets would not have it:
// set by hand to the values each case starts from.
void put32(std::vector<uint8_t>& ram, size_t at, int32_t v) {
    // Highest byte first, as the fixture's hooks store it: 300 becomes 00 00 01 2C.
    for (int i = 0; i < 4; ++i) ram[at + size_t(i)] = uint8_t(uint32_t(v) >> (24 - 8 * i));
}
int32_t get32(const std::vector<uint8_t>& ram, size_t at) {
    // Each high byte is widened to uint32_t before its shift; as an int, a byte of 0x80 or more
    // moved up by 24 would run into the sign bit.
    return int32_t(uint32_t(ram[at]) << 24 | uint32_t(ram[at + 1]) << 16 | uint32_t(ram[at + 2]) << 8 | ram[at + 3]);
}

TEST_F(PagesFixture, ArcadeRowsReadAndWriteTheBlockInTheArcadesEncoding) {
    const menu_page page = pages->arcade_page();
    EXPECT_EQ(labels(page), (Rows{"Difficulty", "Rounds to win (vs CPU)", "Rounds to win (vs player)", "Energy (vs CPU)",
                                  "Energy (vs player)", "Stage select (vs player)", "CPU opponents' order", "Demo sound",
                                  "Country", "Debug mode", "Service menu", "Back"}));
    // `from` is put in the block, the row is stepped by `dir`, and `to` must be there afterwards.
    // Steps stop at the ends: rounds against the CPU run from 2 to 5, so 4 becomes 5 and 5 stays.
    // A 1 is out of range and shows "-". For the demo sound, 1 means off.
    struct Byte {
        const char* row;
        size_t offset;
        int from, dir, to;
        const char* shown;
    } bytes[] = {{"Difficulty", 6, 3, +1, 3, "Hardest"},
                 {"Difficulty", 6, 0, -1, 0, "Easy"},
                 {"Rounds to win (vs CPU)", 2, 4, +1, 5, "5"},
                 {"Rounds to win (vs CPU)", 2, 5, +1, 5, "5"},
                 {"Rounds to win (vs CPU)", 2, 2, -1, 2, "2"},
                 {"Rounds to win (vs CPU)", 2, 1, +1, 1, "-"},
                 {"Rounds to win (vs player)", 3, 6, -1, 6, "-"},
                 {"Demo sound", 7, 0, +1, 1, "Off"},
                 {"Demo sound", 7, 2, +1, 2, "-"},
                 {"Stage select (vs player)", 23, 2, -1, 2, "-"},
                 {"Country", 30, 1, +1, 2, "Export"}};
    // Each case on a page built over its byte: a byte out of its range
    // shows "-" and its row cannot be stepped (it has no arrows).
    for (const Byte& b : bytes) {
        w.backup[BLOCK + b.offset] = uint8_t(b.from);
        const menu_page now = pages->arcade_page();
        const menu_item& r = row(now, b.row);
        EXPECT_EQ(bool(r.change), std::string(b.shown) != "-") << b.row;
        if (r.change)
            r.change(b.dir);
        // This holds for the rows without arrows too: their byte must be left exactly as it was
        // found, not pulled into range.
        EXPECT_EQ(w.backup[BLOCK + b.offset], b.to) << b.row;
        EXPECT_EQ(r.value(), b.shown) << b.row;
    }
    // A step is ten, cut off at the ends of the range. Against the CPU 355 + 10 = 365 becomes 360,
    // and 165 - 10 = 155 becomes 160, while 400 lies outside and shows "-". Against a player 400
    // is allowed. The step from 0x100 to 0xF6 crosses a byte border, so it shows that the whole
    // word is written.
    struct Energy {
        const char* row;
        size_t offset;
        int from, dir, to;
        const char* shown;
    } energies[] = {{"Energy (vs CPU)", 8, 355, +1, 360, "360"},
                    {"Energy (vs CPU)", 8, 165, -1, 160, "160"},
                    {"Energy (vs CPU)", 8, 400, +1, 400, "-"},
                    {"Energy (vs player)", 12, 400, +1, 400, "400"},
                    {"Energy (vs player)", 12, 0x00000100, -1, 0xF6, "246"}};
    for (const Energy& e : energies) {
        put32(w.backup, BLOCK + e.offset, e.from);
        const menu_page now = pages->arcade_page();
        const menu_item& r = row(now, e.row);
        EXPECT_EQ(bool(r.change), std::string(e.shown) != "-") << e.row;
        if (r.change)
            r.change(e.dir);
        EXPECT_EQ(get32(w.backup, BLOCK + e.offset), e.to) << e.row << " " << e.from;
        EXPECT_EQ(r.value(), e.shown) << e.row;
    }
    // The arcade's settings live in the backup RAM, so stepping them does not mark the program's
    // own settings as changed.
    EXPECT_FALSE(w.dirty);
    // On a match board the row can still be stepped, but the write is refused: 1 stays 1.
    w.match_board = true;
    w.backup[BLOCK + 6] = 1;
    row(pages->arcade_page(), "Difficulty").change(+1);
    EXPECT_EQ(w.backup[BLOCK + 6], 1);

    w.board = brennik();
    const menu_page bn = pages->arcade_page();
    const Rows bn_rows = labels(bn);
    EXPECT_EQ(std::count(bn_rows.begin(), bn_rows.end(), "CPU opponents' order"), 0);
    // Set after the page was built, since value() reads the block anew. On Brennik 2 is a valid
    // choice, while on Tavrin the same byte shows "-".
    w.backup[BLOCK + 23] = 2;
    EXPECT_EQ(row(bn, "Stage select (vs player)").value(), "Variable");
}

// The rows find their settings where the board's profile places them in
// the block, not at the places the two editions happen to share.
TEST_F(PagesFixture, ArcadeRowsTakeTheirPlacesFromTheProfile) {
    // Places that tavrin() does not use for any row. The energy word takes 44 to 47, clear of the
    // single bytes at 40 to 43.
    w.board.difficulty_setting = 40;
    w.board.cpu_rounds_setting = 41;
    w.board.demo_sound_setting = 42;
    w.board.country_setting = 43;
    w.board.energy_vs_setting = 44;
    // Starts the block from zero, so whatever is found in it later was put there by this test or
    // by a row.
    std::fill(w.backup.begin() + BLOCK, w.backup.begin() + BLOCK + 64, uint8_t(0));
    w.backup[BLOCK + 40] = 2;
    w.backup[BLOCK + 41] = 4;
    w.backup[BLOCK + 42] = 1;
    w.backup[BLOCK + 43] = 3;
    put32(w.backup, BLOCK + 44, 300);
    const menu_page page = pages->arcade_page();
    EXPECT_EQ(row(page, "Difficulty").value(), "Hard");
    EXPECT_EQ(row(page, "Rounds to win (vs CPU)").value(), "4");
    EXPECT_EQ(row(page, "Demo sound").value(), "Off");
    EXPECT_EQ(row(page, "Country").value(), "Asia");
    EXPECT_EQ(row(page, "Energy (vs player)").value(), "300");
    // One byte and one word are stepped, to show that writes use the profile's places as reads do:
    // 2 becomes 3, and 300 becomes 290.
    row(page, "Difficulty").change(+1);
    row(page, "Energy (vs player)").change(-1);
    EXPECT_EQ(w.backup[BLOCK + 40], 3);
    EXPECT_EQ(get32(w.backup, BLOCK + 44), 290);
    EXPECT_EQ(w.backup[BLOCK + 6], 0) << "the shared place is not this profile's";
    EXPECT_EQ(get32(w.backup, BLOCK + 12), 0);
}

// Opening the page keeps a copy of the block, and arcade_after_close() compares the block with it.
// A difference asks for one restart however many steps led to it; without one the game runs on.
TEST_F(PagesFixture, ArcadeChangesRestartOnceTheMenuCloses) {
    w.backup[BLOCK + 30] = 0;
    pages->arcade_page();
    pages->arcade_after_close();
    EXPECT_EQ(w.restarts, 0);
    // The copy is dropped after the comparison, so the next opening starts from a new one.
    EXPECT_TRUE(w.snapshot.empty());

    const menu_page page = pages->arcade_page();
    // The byte goes from 0 to 1 and back to 0. What counts is the block at closing, so there is no
    // restart.
    row(page, "Country").change(+1);
    row(page, "Country").change(-1);
    pages->arcade_after_close();
    EXPECT_EQ(w.restarts, 0);

    const menu_page first = pages->arcade_page();
    row(first, "Country").change(+1);
    // If this opening took a new copy, the change made just before would be part of it and the
    // restart would be lost.
    pages->arcade_page();  // a second opening compares against the first
    pages->arcade_after_close();
    EXPECT_EQ(w.restarts, 1);

    // A byte outside any row (the game's coin settings) counts too, at any
    // place of the block's words.
    int restarts = w.restarts;
    // 48 to 51 are the four bytes of one word and 63 is the last byte of another, so a comparison
    // that looked at only part of a word would miss one of them. Flipping a bit guarantees a
    // difference from the copy.
    for (size_t at : {48, 49, 50, 51, 63}) {
        pages->arcade_page();
        w.backup[BLOCK + at] ^= 0x01;
        pages->arcade_after_close();
        EXPECT_EQ(w.restarts, ++restarts) << at;
    }
    pages->arcade_page();
    w.backup[BLOCK + 50] ^= 0xFF;
    // The block did change, but on a match board the close must not restart the game.
    w.match_board = true;
    pages->arcade_after_close();
    EXPECT_EQ(w.restarts, restarts);
}

// The service row closes the menu, raises the flag and clears the pause. The debug row changes a
// setting and asks for both a power-on and a restart, and is refused online.
TEST_F(PagesFixture, ServiceMenuAndDebugRows) {
    m->open(pages->root_page());
    const menu_page page = pages->arcade_page();
    row(page, "Service menu").activate();
    EXPECT_FALSE(m->is_open);
    EXPECT_TRUE(w.service);
    EXPECT_EQ(w.pauses_cleared, 1);

    // The page is the test's own copy, so its rows still work although the menu is closed.
    row(page, "Debug mode").change(+1);
    EXPECT_TRUE(w.settings.cheat_debug_mode);
    EXPECT_EQ(w.power_ons, 1);
    EXPECT_EQ(w.restarts, 1);
    w.online = 1;
    row(page, "Debug mode").change(+1);
    EXPECT_TRUE(w.settings.cheat_debug_mode);
    EXPECT_EQ(w.restarts, 1);
}

// The ring does not follow the numbers: 0, 7, 3, 4, 5, 6 and back to 0. 1 and 2 are not stops on
// it, yet a stored one still steps sensibly: 2 goes forward to 3 and 1 goes back to 0.
TEST_F(PagesFixture, CheatsStageModeCycleAndHelp) {
    w.board.zelvra = true;
    show(pages->cheats_page());
    struct Case {
        int from, dir, to;
        const char* shown;
    } cases[] = {{0, +1, 7, "Start + Guard / Punch"}, {7, +1, 3, "Guard"}, {3, +1, 4, "Punch"}, {4, +1, 5, "Kick"},
                 {5, +1, 6, "Escape"}, {6, +1, 0, "Off"}, {0, -1, 6, "Escape"}, {2, +1, 3, "Guard"}, {1, -1, 0, "Off"}};
    for (const Case& c : cases) {
        w.settings.cheat_zelvra_stage = c.from;
        // The row is fetched through top() each time instead of being kept, so it stays right even
        // if a step replaces the page.
        top().rows[1].change(c.dir);
        EXPECT_EQ(w.settings.cheat_zelvra_stage, c.to) << c.from << " " << c.dir;
        EXPECT_EQ(top().rows[1].value(), c.shown);
        EXPECT_EQ(m->selected, 1);
    }
    w.settings.cheat_zelvra_stage = 0;
    // Two steps from off: 0 to 7, then 7 to 3, which is Guard. The help text must name that
    // button.
    top().rows[1].change(+1);
    top().rows[1].change(+1);
    EXPECT_EQ(top().rows[1].help, tr::fill(tr::C_ZELVRA_STAGE_BUTTON_HELP, {{"button", "Guard"}}));
    // Unlike the row above it, this one takes effect without a restart.
    EXPECT_EQ(w.restarts, 0);
}

TEST_F(PagesFixture, ZelvraOnTheSelectRestartsAndIsRefusedOnline) {
    w.board.zelvra = true;
    const menu_page page = pages->cheats_page();
    // A stored 2 counts as on, so the step leads to 0 and not to another kind of on.
    w.settings.cheat_zelvra = 2;
    EXPECT_EQ(page.rows[0].value(), "On");
    page.rows[0].change(+1);
    EXPECT_EQ(w.settings.cheat_zelvra, 0);
    EXPECT_FALSE(w.identity);
    EXPECT_EQ(w.restarts, 1);
    // Both online modes refuse: the setting stays at 0.
    for (int mode : {1, 2}) {
        w.online = mode;
        page.rows[0].change(+1);
        EXPECT_EQ(w.settings.cheat_zelvra, 0);
    }
}

TEST_F(PagesFixture, WithoutABossTableTheCheatRowsSaySoAndChangeNothing) {
    w.board.zelvra = false;
    EXPECT_EQ(row(pages->root_page(), "Cheats").label, "Cheats");
    show(pages->cheats_page());
    // A copy of the settings as a whole, so a change to any compared field shows up, not just one
    // to the two cheats.
    const settings::Settings before = w.settings;
    for (int i : {0, 1}) {
        const menu_item& r = top().rows[size_t(i)];
        EXPECT_EQ(r.value(), "Not in this version");
        // A row that cannot change has no arrows, and its help promises no boss.
        EXPECT_FALSE(r.change);
        EXPECT_EQ(r.help, std::string(tr::C_NO_BOSS_HELP));
        // Goes through the menu as a player would, because the row itself has no change function
        // to call. Neither a press nor a step may do anything.
        m->select(i);
        m->activate();
        m->change(+1);
        // The text of the selected row is its label and value run together, with no space between.
        EXPECT_EQ(m->class_text("row selected"), r.label + "Not in this version");
    }
    // Checks the layout as well as the row: no arrow may be drawn on the page.
    EXPECT_TRUE(m->boxes("arrow").empty());
    EXPECT_EQ(w.settings, before);
    EXPECT_EQ(w.restarts, 0);
}

}  // namespace
}  // namespace pages_test

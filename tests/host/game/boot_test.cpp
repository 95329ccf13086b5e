// Booting the demo game through the ordinary ROM-set path: the play style's
// coin setting, the unseen boot frames, the versus count and seed, restarts
// and the memory saved around them; and the test switches' values.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <iterator>

#include "host/demo_game.h"
#include "host/game/boot.h"
#include "host/game/nvram.h"
#include "host/game/saver.h"
#include "settings/settings.h"

namespace {

using kxtest::guest_byte;

struct Booted {
    // The game's match chime is made on another thread, which logs too: the
    // lines are guarded and outlive the game.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<host::Game> game;
    settings::Settings settings;
    std::unique_ptr<host::Boot> boot;

    explicit Booted(const hdn::Profile* profile = hdn::KX3_TAV, bool interpret = false)
    {
        auto log = [this](const std::string& l) {
            std::lock_guard lock(mutex);
            lines.push_back(l);
        };
        game = kxtest::demo_game(interpret, false, profile, log);
        if (game)
            boot = std::make_unique<host::Boot>(*game, settings, log);
    }
    ~Booted()
    {
        boot.reset();
        game.reset();
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        lines.clear();
    }
    bool logged(const std::string& line)
    {
        std::lock_guard lock(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool logged_prefix(const std::string& prefix)
    {
        std::lock_guard lock(mutex);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    }
    hdn::Halden& board() { return game->board; }
};

// The frame (counted from 1 after a reset) at which the demo has finished
// its start-up, read on a plain board of the same set.
uint64_t demo_boot_done_frame(const hdn::Profile* profile)
{
    auto game = kxtest::demo_game(true, false, profile);
    if (!game)
        return 0;
    game->board.reset();
    for (uint64_t n = 1; n <= 100; ++n) {
        game->board.run_frame();
        if (guest_byte(game->board.ram, DEMO_BOOT_MARK_BYTE) == 16)
            return n;
    }
    return 0;
}

TEST(Boot, PcWayRunsTheBootUnseenForcesFreePlayAndSeedsTheGame)
{
    for (const hdn::Profile* profile : {hdn::KX3_TAV, hdn::KX3_BN}) {
        SCOPED_TRACE(profile->set);
        const uint64_t done = demo_boot_done_frame(profile);
        ASSERT_GT(done, 0u);
        Booted b(profile);
        ASSERT_TRUE(b.game);
        // A count of 0 is a count too, not "drawn at random".
        const uint32_t versus = profile == hdn::KX3_BN ? 0 : 9;
        b.boot->switches.versus_count = int(versus);
        b.boot->switches.seed_given = true;
        b.boot->switches.seed = 0x13572468;
        host::boot_game(*b.boot);

        // The boot-state byte read 16 at frame `done`; 12 more frames follow.
        EXPECT_EQ(b.boot->boot_frames, done + 12);
        EXPECT_TRUE(b.logged_prefix("boot: " + std::to_string(done + 12) + " frames in "));
        EXPECT_TRUE(b.game->lines_on);
        EXPECT_EQ(b.game->board.frame_count, done + 12);
        EXPECT_TRUE(b.game->pending_samples.empty()) << "the boot is not heard";

        // A blank memory: the game chose one coin a credit; the PC way plays free
        // and remembers the game's own setting.
        EXPECT_EQ(guest_byte(b.board().backup, DEMO_COIN_BYTE), 27);
        EXPECT_EQ(guest_byte(b.board().backup, DEMO_FREE_PLAY_BYTE), 1);
        EXPECT_EQ(b.settings.arcade_coins, 1);
        EXPECT_TRUE(b.boot->settings_changed);

        EXPECT_EQ(b.board().peek32(DEMO_SEED), 0x13572468u);
        EXPECT_EQ(b.board().peek32(profile->versus_count_addr), versus);
        // The demo steps its seed once a frame: x * 1103515245 + 12345.
        b.game->timed_frame_start();
        b.game->finish_frame(true, true);
        EXPECT_EQ(b.board().peek32(DEMO_SEED), 0x13572468u * 1103515245u + 12345u);

        // Free play: start without a coin begins a game.
        b.board().controls.at(hdn::Controls::START, 0) = 1;
        for (int i = 0; i < 2; ++i) {
            b.game->timed_frame_start();
            b.game->finish_frame(true, true);
            b.board().controls.at(hdn::Controls::START, 0) = 0;
        }
        EXPECT_EQ(guest_byte(b.board().ram, DEMO_GAME_STATE), 4);
    }
}

// The PC way with a game whose coin setting is 5: the game runs with 27 and
// the setting remembers 5; the arcade way and a restart put 5 back and clear
// the free-play flag. The restart first saves the memory as it was.

// Without the boot-state byte reading 16 the unseen boot runs its limit: the
// profile's boot frames, twice over where the profile has a boot-state
// address (here one the demo never writes).
TEST(Boot, AnUnseenBootWithoutItsDoneByteRunsItsLimit)
{
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked);
        hdn::Profile profile = *hdn::KX3_TAV;
        profile.versus_boot_frames = 2;
        profile.boot_mark_addr = marked ? 0x400000 : 0;
        Booted b(&profile, true);
        ASSERT_TRUE(b.game);
        host::boot_game(*b.boot);
        EXPECT_EQ(b.boot->boot_frames, marked ? 4u : 2u);
    }
}

TEST(Boot, ArcadeWayRestartPutsTheGamesCoinSettingBackAndSavesFirst)
{
    kxtest::TempFolder folder;
    Booted b;
    ASSERT_TRUE(b.game);
    host::Nvram nvram(folder.path.string(), [](const std::string&) {});
    host::Saver saver;
    b.game->nvram = &nvram;
    b.game->saver = &saver;
    b.board().backup[DEMO_COIN_BYTE ^ 3] = 5;
    nvram.read(b.board());  // no files: the board keeps what it holds
    host::boot_game(*b.boot);
    EXPECT_EQ(guest_byte(b.board().backup, DEMO_COIN_BYTE), 27);
    EXPECT_EQ(b.settings.arcade_coins, 5);

    int before = 0, after = 0;
    b.boot->before_restart = [&] { ++before; };
    b.boot->after_restart = [&] { after += before; };
    b.settings.arcade_mode = true;
    b.clear();
    ASSERT_TRUE(host::restart_game(*b.boot));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1) << "the shell's after-part runs once, after the before-part";
    EXPECT_TRUE(b.logged("the game restarted\n"));
    EXPECT_FALSE(b.logged_prefix("boot: ")) << "the arcade way's boot is seen";
    EXPECT_EQ(b.boot->boot_frames, 0u);
    EXPECT_EQ(b.board().frame_count, 0u);

    // The game's settling frames ran: the game holds its coin setting 5 again.
    EXPECT_EQ(guest_byte(b.board().backup, DEMO_COIN_BYTE), 5);
    EXPECT_EQ(guest_byte(b.board().backup, DEMO_COIN_BYTE_2), 5);
    EXPECT_EQ(guest_byte(b.board().backup, DEMO_FREE_PLAY_BYTE), 0);
    EXPECT_EQ(b.settings.arcade_coins, -1);

    // The save before the restart holds the PC way's free play.
    saver.flush();
    std::ifstream in(folder / "backup", std::ios::binary);
    const std::vector<uint8_t> saved{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(saved.size(), host::BACKUP_BYTES);
    EXPECT_EQ(guest_byte(saved, DEMO_COIN_BYTE), 27);
    EXPECT_EQ(guest_byte(saved, DEMO_FREE_PLAY_BYTE), 1);
    saver.stop();
}

// Runs that see their boot: the arcade way, --show-boot and scripted runs.
// Only a test's own versus count and seed are written.
TEST(Boot, SeenBootsRunNoFramesAndKeepTheGamesOwnSeedUnlessGiven)
{
    struct Case {
        bool arcade, show_boot, scripted, seed_given;
    };
    const Case cases[] = {{true, false, false, false}, {false, true, false, false},
                          {false, false, true, true}, {true, false, false, true}};
    Booted b;
    ASSERT_TRUE(b.game);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.arcade << c.show_boot << c.scripted << c.seed_given);
        b.settings.arcade_mode = c.arcade;
        b.boot->show_boot = c.show_boot;
        b.boot->scripted = c.scripted;
        b.boot->switches = {};
        if (c.seed_given) {
            b.boot->switches.seed_given = true;
            b.boot->switches.seed = 0xC0FFEE;
            b.boot->switches.versus_count = 3;
        }
        b.clear();
        host::boot_game(*b.boot);
        EXPECT_EQ(b.boot->boot_frames, 0u);
        EXPECT_FALSE(b.logged_prefix("boot: "));
        EXPECT_EQ(b.board().peek32(DEMO_SEED), c.seed_given ? 0xC0FFEEu : 0u);
        EXPECT_EQ(b.board().peek32(hdn::KX3_TAV->versus_count_addr), c.seed_given ? 3u : 0u);
        EXPECT_TRUE(b.game->lines_on);
    }
}

// An online match's board: no restart; a test run with a frame limit: no
// memory written, also not by a restart.
TEST(Boot, AMatchBoardIsNotRestartedAndATestRunWritesNoMemory)
{
    kxtest::TempFolder folder;
    Booted b;
    ASSERT_TRUE(b.game);
    host::Nvram nvram(folder.path.string(), [](const std::string&) {});
    b.game->nvram = &nvram;
    nvram.read(b.board());
    b.boot->switches.quit_after = 100;
    host::boot_game(*b.boot);  // changes the coin setting: the memory differs from the disk
    const uint64_t frames = b.board().frame_count;

    bool held = true;
    b.game->match_board = [&] { return held; };
    int shell = 0;
    b.boot->before_restart = [&] { ++shell; };
    EXPECT_FALSE(host::restart_game(*b.boot));
    EXPECT_TRUE(b.logged("(no restart: an online match's board)\n"));
    EXPECT_EQ(shell, 0);
    EXPECT_EQ(b.board().frame_count, frames);
    EXPECT_FALSE(b.game->save_nvram(true));

    held = false;
    EXPECT_TRUE(host::restart_game(*b.boot));
    EXPECT_FALSE(b.game->save_nvram(true)) << "a test run with a frame limit";
    b.game->frame_limit = 0;
    EXPECT_FALSE(b.game->save_nvram(true)) << "a run limited to no frames is a test run too";
    EXPECT_TRUE(folder.names().empty());

    b.game->frame_limit = -1;
    EXPECT_TRUE(b.game->save_nvram(true));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"backup", "eeprom"}));
    EXPECT_FALSE(b.game->save_nvram(true)) << "unchanged since the last save";
}

// The boss on the select screen needs the edition's patch table; neither
// edition has one, so the cheat is reported unavailable and patches nothing.
TEST(Boot, TheBossOnTheSelectScreenIsNotAvailableWithoutItsTable)
{
    Booted b;
    ASSERT_TRUE(b.game);
    ASSERT_EQ(b.board().profile->zelvra, nullptr);
    const std::vector<uint8_t> program = b.board().program_rom;
    b.settings.cheat_zelvra = 2;
    host::boot_game(*b.boot);
    EXPECT_TRUE(b.logged("Zelvra on the select: not available in this version\n"));
    EXPECT_EQ(b.game->zelvra_select.load(), 0);
    EXPECT_TRUE(b.board().zelvra_patches.empty());
    // The PC way's free-play patch is the only change the boot may make (the
    // demo's sets carry the game's notice): taken back, the program is as
    // loaded.
    EXPECT_FALSE(b.logged("not the data known: the FREE PLAY notices stay\n"));
    EXPECT_EQ(b.board().free_play_patches.size(), 2u);
    b.board().show_free_play_text();
    EXPECT_EQ(b.board().program_rom, program);
}

// A program whose free-play notice differs by one byte is not the one known:
// the PC way's boot leaves it as it is and says so.
TEST(Boot, AnUnknownProgramKeepsItsFreePlayNotice)
{
    Booted b;
    ASSERT_TRUE(b.game);
    const hdn::Profile& p = *b.board().profile;
    b.board().program_rom[(p.program_offset + p.credit_text + 5) ^ 3] = 'X';
    const std::vector<uint8_t> unknown = b.board().program_rom;
    host::boot_game(*b.boot);
    EXPECT_TRUE(b.logged("not the data known: the FREE PLAY notices stay\n"));
    EXPECT_TRUE(b.board().free_play_patches.empty());
    EXPECT_EQ(b.board().program_rom, unknown);
}

TEST(BootSwitches, ValuesThatParseAndValuesThatDoNot)
{
    struct Case {
        const char* text;
        bool quit_ok;
        long long quit;
        bool versus_ok;
        int versus;
        bool seed_ok;
        uint32_t seed;
    };
    const Case cases[] = {
        {"0", true, 0, true, 0, true, 0},
        {"15", true, 15, true, 15, true, 15},
        {"16", true, 16, false, 0, true, 16},
        {"0x1F", false, 0, false, 0, true, 31},
        {"017", true, 17, false, 0, true, 15},  // decimal for counts, octal for the seed
        {"012", true, 12, true, 12, true, 10},
        {"4294967295", true, 4294967295LL, false, 0, true, 0xFFFFFFFFu},
        {"4294967296", true, 4294967296LL, false, 0, false, 0},
        {"9223372036854775807", true, 9223372036854775807LL, false, 0, false, 0},
        {"9223372036854775808", false, 0, false, 0, false, 0},  // past a signed count of frames
        {"-1", false, 0, false, 0, false, 0},
        {"+5", false, 0, false, 0, false, 0},
        {"", false, 0, false, 0, false, 0},
        {"12 ", false, 0, false, 0, false, 0},
        {" 12", false, 0, false, 0, false, 0},
        {"09", true, 9, true, 9, false, 0},  // 9 is no octal digit
        {"abc", false, 0, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        long long quit = -7;
        int versus = -7;
        uint32_t seed = 7;
        EXPECT_EQ(host::parse_quit_after(c.text, quit), c.quit_ok);
        EXPECT_EQ(host::parse_versus_count(c.text, versus), c.versus_ok);
        EXPECT_EQ(host::parse_seed(c.text, seed), c.seed_ok);
        if (c.quit_ok) {
            EXPECT_EQ(quit, c.quit);
        }
        if (c.versus_ok) {
            EXPECT_EQ(versus, c.versus);
        }
        if (c.seed_ok) {
            EXPECT_EQ(seed, c.seed);
        }
    }
    long long q = 0;
    EXPECT_FALSE(host::parse_quit_after(nullptr, q));
}

// The three switches from the environment: a value that parses is taken
// quietly; one that does not is named in a line and left unset.
TEST(BootSwitches, AValueThatDoesNotParseIsLoggedAndLeftUnset)
{
    struct Case {
        const char *quit, *versus, *seed;
        long long quit_after;
        int versus_count;
        bool seed_given;
        const char* refused;  // the variable named in the one line; null: no line
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, -1, -1, false, nullptr},
        {"600", "3", "0x10", 600, 3, true, nullptr},
        {"ten", nullptr, nullptr, -1, -1, false, "KX3_QUIT_AFTER = \"ten\" ignored: "},
        {nullptr, "16", nullptr, -1, -1, false, "KX3_VERSUS_COUNT = \"16\" ignored: "},
        {nullptr, nullptr, "-5", -1, -1, false, "KX3_SEED = \"-5\" ignored: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused ? c.refused : "none refused");
        const std::pair<const char*, const char*> vars[] = {
            {"KX3_QUIT_AFTER", c.quit}, {"KX3_VERSUS_COUNT", c.versus}, {"KX3_SEED", c.seed}};
        for (auto [name, value] : vars) {
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
        std::vector<std::string> lines;
        const host::BootSwitches s =
            host::BootSwitches::from_environment([&](const std::string& line) { lines.push_back(line); });
        for (auto [name, value] : vars)
            ::unsetenv(name);
        EXPECT_EQ(s.quit_after, c.quit_after);
        EXPECT_EQ(s.versus_count, c.versus_count);
        EXPECT_EQ(s.seed_given, c.seed_given);
        if (c.seed_given) {
            EXPECT_EQ(s.seed, 16u);
        }
        if (!c.refused) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.refused, 0), 0u) << lines[0];
        EXPECT_EQ(lines[0].back(), '\n');
    }
}

}  // namespace

// The boss-stage cheat on this side's word of a played match: played for the
// board's player this side plays, with the words the session still holds
// back replayed for the cursor, never writing the game's RAM (the two boards
// must stay alike); its events in the log, its countdown and not-now
// deadline shared, and the banner the online pass makes of them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/halden.h"
#include "board/profile.h"
#include "host/online/match_cheat.h"
#include "host/online/online_cards.h"
#include "host/online/online_pass.h"
#include "host/game/game.h"
#include "online/null_link.h"
#include "online/online.h"
#include "settings/settings.h"
#include "support/session_door.h"
#include "ui/tr/tr.h"

namespace {

using namespace host;

constexpr uint16_t START = pad::START, GUARD = pad::GUARD, RIGHT = pad::RIGHT;

// A played match on the stage screen: this side's session running at frame
// 600, the game waiting for a pick, the luck counter and the countdown as a
// case sets them.
struct PlayedStage {
    hdn::Halden board;
    Online online{board};
    kxtest::NullLink link;
    ZelvraStage cheat;
    std::vector<std::string> log;
    std::vector<int> toasts;
    std::atomic<int> countdown{-1};
    std::atomic<int64_t> not_now_until{0};
    int64_t now_ms = 50000;
    ZelvraReport report{[this](const std::string& l) { log.push_back(l); }, [this](int e) { toasts.push_back(e); },
                        &not_now_until, [this] { return now_ms; }, &countdown};

    explicit PlayedStage(bool hosting)
    {
        board.profile = hdn::KX3_TAV;
        board.ram.assign(0x800000, 0);
        byte(0x102008, 5);   // the mode of the stage screen
        byte(0x102010, 20);  // a pick can be confirmed
        byte(0x10636A, 255); // nothing picked yet
        auto& m = online.match();
        m.session = std::make_unique<kxnet::Session>(link, m.game, kxnet::Identity{}, kxnet::Config{}, hosting,
                                                     std::vector<uint8_t>{});
        m.hosting = hosting;
        kxnet::SessionTestDoor::state(*m.session) = 1;
        kxnet::SessionTestDoor::frame(*m.session) = 600;
        queued(0);
        online.activity().mode = 3;
    }
    void byte(uint32_t a, int v) { board.ram[a ^ 3] = uint8_t(v); }
    int byte(uint32_t a) const { return board.ram[a ^ 3]; }
    void countdown_frames(uint32_t frames) { std::memcpy(&board.ram[0x10200C], &frames, 4); }
    void cursor(int row, int column, int stage)
    {
        byte(0x1020C5, row);
        byte(0x1020C6, column);
        byte(0x1020C7, stage);
    }
    // This side's words the session holds back: sent, not yet played.
    void queued(int words)
    {
        kxnet::SessionTestDoor::local_inputs(*online.match().session).assign(size_t(600 + words), 0);
    }
    uint16_t word(uint16_t w) { return match_cheat_word(online, cheat, 7, board, w, &report); }
};

TEST(MatchCheat, OnlineCasesHoldStartForTheGoodSecondAndNeverWriteRam)
{
    struct Case {
        const char* what;
        bool hosting;
        int challenger;             // 1: player 2 picks
        int luck;                   // a second s is good when luck + s is a multiple of 17
        uint32_t count;             // the screen's countdown in frames, 64 a second
        int row, column, stage;     // the cursor in RAM
        std::vector<uint16_t> before;  // this side's earlier words, oldest first
        int queued;                 // of them, the ones the board has not played
        int mode;                   // the controller's
        uint16_t in, out;
        std::vector<std::string> log;
        int countdown;              // the seconds shared for the banner
        int64_t not_now_until;
    };
    // Luck 5: second 12 is the good one. 15 s left: the pick in
    // (960 - (12 x 64 + 32)) / 58 = 2 s, the banner's countdown
    // (2 x (960 - 800) + 114) / 115 = 3 s.
    const Case cases[] = {
        {"the host asks: Start alone until the good second", true, 0, 5, 15 * 64, 0, 0, 14, {}, 0, 3,
         START | GUARD, START, {"Zelvra's stage: the pick in 2 s\n"}, 3, 0},
        {"the guest picks as player 2", false, 1, 5, 15 * 64, 0, 0, 14, {}, 0, 3, START | GUARD, START,
         {"Zelvra's stage: the pick in 2 s\n"}, 3, 0},
        {"the host does not pick: the word passes", true, 1, 5, 15 * 64, 0, 0, 14, {}, 0, 3, START | GUARD,
         START | GUARD, {}, 0, 0},
        // 10 s left: 640 - 6 frames is less than (17 - 5) x 64.
        {"no good second left: not this time", true, 0, 5, 10 * 64, 0, 0, 14, {}, 0, 3, START | GUARD,
         START | GUARD, {"Zelvra's stage: not this time (online: no second left for it)\n"}, 0, 50000 + 4000},
        // The cursor stands on stage 8 (row 1, column 3); the right pressed two
        // words ago is still held back by the session and moves it onto
        // stage 6, which has no Zelvra version.
        {"a cursor move still held back by the session", true, 0, 5, 15 * 64, 1, 3, 8, {0, RIGHT, 0}, 2, 3,
         START | GUARD, START | GUARD,
         {"Zelvra's stage: the stage screen never gives this stage's Zelvra version\n"}, 0, 0},
        {"the same words all played: the cursor as RAM has it", true, 0, 5, 15 * 64, 1, 3, 8, {0, RIGHT, 0}, 0, 3,
         START | GUARD, START,
         {"Zelvra's stage: the pick in 2 s\n"}, 3, 0},
        {"watching: the word passes", true, 0, 5, 15 * 64, 0, 0, 14, {}, 0, 4, 0x3FF, 0x3FF, {}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayedStage s(c.hosting);
        s.byte(0x106092, c.challenger);
        s.byte(0x100083, 0x10 << (c.hosting ? 0 : 1));  // this side's player may confirm
        s.byte(0x10637C, c.luck);
        s.countdown_frames(c.count);
        s.cursor(c.row, c.column, c.stage);
        s.online.activity().mode = c.mode;
        // The earlier words, seen away from the stage screen.
        s.byte(0x102008, 4);
        for (uint16_t w : c.before)
            s.word(w);
        s.byte(0x102008, 5);
        s.queued(c.queued);
        s.log.clear();
        s.countdown = -1;
        const std::vector<uint8_t> ram = s.board.ram;
        EXPECT_EQ(s.word(c.in), c.out);
        EXPECT_EQ(s.log, c.log);
        EXPECT_EQ(s.countdown.load(), c.countdown);
        EXPECT_EQ(s.not_now_until.load(), c.not_now_until);
        EXPECT_TRUE(s.board.ram == ram) << "the game's RAM was written";
    }
}

// Engaged, the cheat confirms inside the good second and no sooner: the
// countdown falls as the screen's does, and Guard joins Start at the second.
TEST(MatchCheat, TheConfirmComesAtTheGoodSecond)
{
    PlayedStage s(true);
    s.byte(0x106092, 0);
    s.byte(0x100083, 0x10);
    s.byte(0x10637C, 5);
    s.cursor(0, 0, 14);
    s.countdown_frames(15 * 64);
    ASSERT_EQ(s.word(START | GUARD), START);
    struct Row {
        uint32_t count;
        uint16_t out;
        int countdown;
    };
    // B = 12 x 64 + 32 = 800 frames: above it Start alone and
    // (2 x (count - 800) + 114) / 115 seconds; at or below it Start + Guard.
    for (const Row& r : {Row{14 * 64, START, 2}, Row{801, START, 1}, Row{800, START | GUARD, 0},
                         Row{12 * 64 + 10, START | GUARD, 0}}) {
        SCOPED_TRACE(r.count);
        s.countdown_frames(r.count);
        EXPECT_EQ(s.word(0), r.out);
        EXPECT_EQ(s.countdown.load(), r.countdown);
    }
    EXPECT_EQ(s.byte(0x10637C), 5) << "the luck counter stays as the game left it";
    // The game's pick: reported once, Start alone held from then on.
    s.byte(0x10636A, 14 + 16);
    s.log.clear();
    EXPECT_EQ(s.word(0), START);
    EXPECT_EQ(s.log, (std::vector<std::string>{"Zelvra's stage: the game picked stage 30 (the Zelvra version)\n"}));
}

// What the banner line makes of the shared countdown and not-now deadline.
TEST(MatchCheat, TheBannerRowsOfTheBossStage)
{
    struct Row {
        const char* what;
        int countdown;
        int64_t not_now_until;
        uint64_t now;
        bool menu_open;
        const char *title, *sub;
        bool high;
    };
    const Row rows[] = {
        {"the countdown", 3, 0, 1000, false, "Zelvra's stage in 3",
         "Start is held for you: online the game allows it only at certain seconds.", true},
        {"not this time, until its deadline", 0, 5000, 4999, false, "No Zelvra's stage this time",
         "Online the game allows it only at certain seconds, and none is left for this pick.", true},
        {"not this time, its deadline passed", 0, 5000, 5000, false, "", "", false},
        {"the countdown under the open menu", 3, 0, 1000, true, "", "", false},
        {"the deadline under the open menu", 0, 5000, 1000, true, "", "", false},
    };
    tr::set(tr::ENGLISH);
    host::Game game{false, [](const std::string&) {}};
    Online online{game.board};
    settings::Settings settings;
    game_menu menu;
    SDL_AudioStream* chime = nullptr;
    bool running = true, closed = false, restart = false, held_memory = false, in_flight = false;
    host::PendingCommands pending;
    uint64_t frames = 0;
    std::vector<uint8_t> backup, eeprom;
    uint16_t held = 0;
    host::OnlinePassContext ctx{online,      game,   settings, &menu,     chime,   nullptr, nullptr,
                                true,        running, pending, frames,    0,       closed,  restart,
                                held_memory, backup, eeprom,   in_flight, held,    [] {}};
    std::atomic<int> countdown{0};
    std::atomic<int64_t> until{0};
    ctx.zelvra_countdown = &countdown;
    ctx.zelvra_not_now_until = &until;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        menu.is_open = r.menu_open;
        countdown = r.countdown;
        until = r.not_now_until;
        const host::BannerText b = host::choose_banner(online, host::banner_facts(ctx, 0, r.now));
        EXPECT_EQ(b.title, r.title);
        EXPECT_EQ(b.sub, r.sub);
        EXPECT_EQ(b.high, r.high);
    }
}

}  // namespace

// A match's start paints the boss's select cell only when the online match
// plays with the boss: the cheat on, on an edition that has the boss's table;
// never without the controller.
TEST(MatchCheat, OnlyAMatchWithTheBossPaintsItsSelectCell)
{
    static const hdn::ZelvraPatches boss_table{};
    hdn::Profile with_boss = *hdn::KX3_TAV;
    with_boss.zelvra = &boss_table;
    struct Row {
        const char* what;
        const hdn::Profile* profile;
        int cheat;
        bool boss;
    };
    const Row rows[] = {
        {"the cheat off", &with_boss, 0, false},
        {"the cheat on", &with_boss, 2, true},
        {"the cheat on, an edition without the boss", hdn::KX3_TAV, 2, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        hdn::Halden board;
        board.profile = r.profile;
        Online online{board};
        settings::Settings s;
        s.cheat_zelvra = r.cheat;
        bool done = false;
        online.set_online_identity(done, s);
        ASSERT_TRUE(done);
        EXPECT_EQ(online_plays_boss(&online), r.boss);
    }
    EXPECT_FALSE(online_plays_boss(nullptr));
}

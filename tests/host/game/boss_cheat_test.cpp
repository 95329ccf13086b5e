// The boss-stage cheat on a board whose game RAM shows the stage screen as
// the tests set it: the luck counter's rule (a second s is good when
// luck + s is a multiple of 17), the buttons pressed for the player, the
// cursor's replay and the events reported.
#include <gtest/gtest.h>

#include <cstring>

#include "board/halden.h"
#include "host/game/boss_cheat.h"

namespace {

using namespace host;

constexpr uint16_t START = pad::START, GUARD = pad::GUARD, PUNCH = pad::PUNCH, KICK = pad::KICK;

// The stage screen with player 1 as the challenger, nothing picked yet.
struct StageScreen {
    hdn::Halden board;
    ZelvraStage cheat;
    int event = -1, value = -1;

    explicit StageScreen(const hdn::Profile* profile = hdn::KX3_TAV)
    {
        board.profile = profile;
        board.ram.assign(0x800000, 0);
        byte(0x102008, 5);
        sub_state(20);
        byte(0x106092, 0);
        byte(0x10636A, 255);
        ready(true);
    }
    void byte(uint32_t a, int v) { board.ram[a ^ 3] = uint8_t(v); }
    int byte(uint32_t a) const { return board.ram[a ^ 3]; }
    void countdown(uint32_t frames) { std::memcpy(&board.ram[0x10200C], &frames, 4); }
    void luck(int v) { byte(0x10637C, v); }
    int luck() const { return byte(0x10637C); }
    void sub_state(int v) { byte(0x102010, v); }
    void ready(bool on, int player = 0) { byte(0x100083, on ? 0x10 << player : 0); }
    // Row, column and the stage the game shows under the cursor.
    void cursor(int row, int column, int stage)
    {
        byte(0x1020C5, row);
        byte(0x1020C6, column);
        byte(0x1020C7, stage);
    }
    void picked(int stage) { byte(0x10636A, stage); }
    uint16_t step(uint16_t word, bool offline = true, int player = 0, int offset = 0)
    {
        return zelvra_stage_step(cheat, board, player, word, offset, offline, event, value);
    }
};

TEST(BossStage, OffOrAwayFromTheStageScreenTheWordsPassUntouched)
{
    struct Case {
        const char* what;
        int setting, mode, sub_state, challenger;
    };
    const Case cases[] = {
        {"setting 0", 0, 5, 20, 0},  {"another mode", 7, 4, 20, 0},   {"another sub-state", 7, 5, 18, 0},
        {"player 2 picks", 7, 5, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StageScreen s;
        s.cheat.setting = c.setting;
        s.byte(0x102008, c.mode);
        s.sub_state(c.sub_state);
        s.byte(0x106092, c.challenger);
        s.cursor(0, 0, 14);
        s.countdown(10 * 64 + 30);
        s.luck(3);
        const std::vector<uint8_t> ram = s.board.ram;
        for (uint16_t w : {uint16_t(START), uint16_t(START | GUARD), uint16_t(START | PUNCH), uint16_t(0)}) {
            EXPECT_EQ(s.step(w), w);
            EXPECT_EQ(s.event, ZELVRA_NONE);
        }
        EXPECT_FALSE(s.cheat.players[0].engaged);
        EXPECT_TRUE(s.board.ram == ram) << "RAM untouched";
    }
}

// Offline the current second is made good at once: Start + Guard asks for the
// boss version and the confirm goes out in the same second.
TEST(BossStage, OfflineTheLuckCounterMakesTheCurrentSecondGood)
{
    struct Case {
        int luck;
        uint32_t count;
        int target, luck_after;
        uint16_t out;  // this frame's word, the game ready to confirm
    };
    const Case cases[] = {
        {3, 10 * 64 + 30, 10, 7, START | GUARD},      // 7 + 10 = 17
        {7, 10 * 64 + 30, 10, 7, START | GUARD},      // already good
        {3, 10 * 64 + 5, 9, 8, START},                // too late in second 10: second 9 (8 + 9 = 17) is awaited
        {250, 10 * 64 + 30, 10, 245, START | GUARD},  // 262 would pass 255: 245 + 10 = 255
        {0, 40, 0, 0, START | GUARD},                 // the last second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        StageScreen s;
        s.cursor(0, 0, 14);
        s.luck(c.luck);
        s.countdown(c.count);
        std::memset(s.board.cpu.ram_dirty, 0, sizeof s.board.cpu.ram_dirty);
        s.step(START);
        const uint16_t out = s.step(START | GUARD);
        // A changed counter is a store a save state must keep.
        if (c.luck_after != c.luck) {
            EXPECT_TRUE(s.board.cpu.ram_dirty[0x10637C >> 12]) << "the luck counter's page is not marked";
        }
        EXPECT_EQ(s.event, ZELVRA_PICK_IN);
        EXPECT_EQ(s.value, 0);
        EXPECT_EQ(s.cheat.players[0].target, c.target);
        EXPECT_EQ(s.luck(), c.luck_after);
        EXPECT_EQ((s.luck() + c.target) % 17, 0);
        EXPECT_EQ(out, c.out);
    }

    // Until the game has picked, the confirm waits for the ready bit; then the
    // pick is reported and Start alone is held.
    StageScreen s;
    s.cursor(1, 2, 11);
    s.luck(3);
    s.countdown(10 * 64 + 30);
    s.ready(false);
    EXPECT_EQ(s.step(START | GUARD), START);
    s.ready(true);
    EXPECT_EQ(s.step(START | GUARD), START | GUARD);
    s.picked(11 + 16);
    EXPECT_EQ(s.step(0), START);
    EXPECT_EQ(s.event, ZELVRA_PICKED);
    EXPECT_EQ(s.value, 27);
    EXPECT_EQ(s.step(0), START);
    EXPECT_EQ(s.event, ZELVRA_NONE) << "reported once";
}

// The chord settings (1, 2 and 7) ask with Start + Guard; the one-button
// settings with their button alone (3 Guard, 4 Punch, 5 Kick, 6 Escape).
TEST(BossStage, EachSettingAsksWithItsOwnButtons)
{
    struct Case {
        int setting;
        uint16_t first, then;
        bool asks;
    };
    const Case cases[] = {
        {1, START, START | GUARD, true}, {2, START, START | GUARD, true}, {7, START, START | GUARD, true},
        {3, 0, GUARD, true},             {4, 0, PUNCH, true},             {5, 0, KICK, true},
        {6, 0, pad::ESCAPE, true},       {4, START, START | GUARD, false}, {1, 0, GUARD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << " word " << c.then);
        StageScreen s;
        s.cheat.setting = c.setting;
        s.cursor(0, 0, 14);
        s.luck(3);
        s.countdown(10 * 64 + 30);
        s.step(c.first);
        s.step(c.then);
        EXPECT_EQ(s.event, c.asks ? ZELVRA_PICK_IN : ZELVRA_NONE);
        EXPECT_EQ(s.cheat.players[0].target, c.asks ? 10 : -1);
    }
}

TEST(BossStage, StagesWithoutABossVersionAndBrenniksCave)
{
    struct Case {
        const hdn::Profile* profile;
        int stage;
        int event;
        uint16_t out;
    };
    const Case cases[] = {
        {hdn::KX3_TAV, 4, ZELVRA_NEVER, START | GUARD},
        {hdn::KX3_TAV, 6, ZELVRA_NEVER, START | GUARD},
        {hdn::KX3_BN, 6, ZELVRA_NEVER, START | GUARD},
        {hdn::KX3_BN, 4, ZELVRA_CAVE, START},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        StageScreen s(c.profile);
        // Stage 4 is row 0, column 3; stage 6 row 1, column 4.
        if (c.stage == 4)
            s.cursor(0, 3, 4);
        else
            s.cursor(1, 4, 6);
        s.luck(3);
        s.countdown(10 * 64 + 30);
        EXPECT_EQ(s.step(START | GUARD), c.out);
        EXPECT_EQ(s.event, c.event);
        EXPECT_EQ(s.luck(), 3) << "the luck counter untouched";
        if (c.event == ZELVRA_CAVE) {
            s.ready(false);
            EXPECT_EQ(s.step(START), START);
            s.ready(true);
            EXPECT_EQ(s.step(START), START | GUARD) << "the cave's confirm";
        }
    }
}

// Online RAM stays as it is: the cheat waits for the good second, or reports
// that none is left before the countdown ends.
TEST(BossStage, OnlineWaitsForTheGoodSecondOrSaysNotNow)
{
    StageScreen late;
    late.cursor(0, 0, 14);
    late.luck(5);  // good second: 12
    late.countdown(10 * 64);
    EXPECT_EQ(late.step(START | GUARD, false), START | GUARD);
    EXPECT_EQ(late.event, ZELVRA_NOT_NOW);
    EXPECT_FALSE(late.cheat.players[0].engaged);

    StageScreen s;
    s.cursor(0, 0, 14);
    s.luck(5);
    s.countdown(15 * 64);
    const std::vector<uint8_t> ram = s.board.ram;
    EXPECT_EQ(s.step(START | GUARD, false), START);
    EXPECT_EQ(s.event, ZELVRA_PICK_IN);
    EXPECT_EQ(s.value, (15 * 64 - (12 * 64 + 32)) / 58);
    EXPECT_EQ(s.cheat.countdown_s, (2 * (15 * 64 - 800) + 114) / 115);
    // The menu's seconds round up: 115 frames above the good second's middle
    // are two of them, one frame above is one.
    s.countdown(12 * 64 + 32 + 115);
    EXPECT_EQ(s.step(START, false), START);
    EXPECT_EQ(s.cheat.countdown_s, 2);
    s.countdown(12 * 64 + 33);
    EXPECT_EQ(s.step(START, false), START);
    EXPECT_EQ(s.cheat.countdown_s, 1);
    s.countdown(12 * 64 + 32);  // the middle of the good second
    EXPECT_EQ(s.step(START, false), START | GUARD);
    EXPECT_TRUE(s.board.ram == (([&] {
        std::vector<uint8_t> r = ram;
        std::memcpy(&r[0x10200C], &s.board.ram[0x10200C], 4);
        return r;
    })())) << "online the cheat writes no RAM";
}

TEST(BossStage, StartAndPunchAsksForTheKx3VersionStartAndKickForThePlainStage)
{
    StageScreen s;
    s.cursor(0, 0, 14);
    s.luck(3);
    s.countdown(10 * 64 + 30);
    EXPECT_EQ(s.step(START | PUNCH), START | PUNCH);
    EXPECT_EQ(s.cheat.players[0].target, 10);
    EXPECT_NE((s.luck() + 10) % 17, 0) << "the current second is not a good one";
    EXPECT_EQ(s.luck(), 8);

    StageScreen plain;
    plain.cursor(0, 0, 14);
    EXPECT_EQ(plain.step(START | KICK | pad::RIGHT), pad::RIGHT) << "buttons and Start taken out";
    plain.ready(false);
    EXPECT_EQ(plain.step(START | KICK), KICK) << "the kick held until the game may confirm";
    plain.ready(true);
    EXPECT_EQ(plain.step(START | KICK), 0);
    plain.sub_state(19);
    plain.ready(false);
    EXPECT_EQ(plain.step(KICK), 0) << "held only on sub-state 20";
}

// Online Start + Punch moves no luck: the pick is confirmed at any second
// but the good one, within its frames 4 to 59, and in the last second.
TEST(BossStage, OnlineStartAndPunchConfirmsOffTheGoodSecond)
{
    struct Case {
        uint32_t countdown;
        uint16_t out;
    };
    const Case cases[] = {
        {15 * 64 + 30, START | PUNCH}, {15 * 64 + 4, START | PUNCH}, {15 * 64 + 59, START | PUNCH},
        {15 * 64 + 3, START},          {15 * 64 + 60, START},        {12 * 64 + 30, START},  // the good second
        {40, START | PUNCH},           {12, START | PUNCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.countdown);
        StageScreen s;
        s.cursor(0, 0, 14);
        s.luck(5);  // good second: 12
        s.countdown(c.countdown);
        EXPECT_EQ(s.step(START | PUNCH, false), c.out);
        EXPECT_EQ(s.cheat.players[0].target, -1);
        EXPECT_EQ(s.luck(), 5);
    }
}

// The cursor's stage once the inputs ahead of the board have reached it.
TEST(BossStage, TheCursorReplaysTheLastFramesInputs)
{
    struct Case {
        const char* what;
        int row, column;
        std::vector<uint16_t> words;  // oldest first; the last is the current word
        int frames;
        int stage;
    };
    const Case cases[] = {
        {"no frames ahead", 0, 5, {pad::RIGHT}, 0, 5},
        {"right from the last column wraps", 0, 5, {0, pad::RIGHT}, 1, 14},
        {"left from the first column wraps", 1, 0, {0, pad::LEFT}, 1, 13},
        {"down keeps the column", 0, 2, {0, pad::DOWN}, 1, 11},
        {"up from row 1, column 6", 1, 6, {0, pad::UP}, 1, 0},
        {"held right steps once", 1, 1, {0, pad::RIGHT, pad::RIGHT, pad::RIGHT}, 3, 11},
        {"right, release, right", 1, 1, {0, pad::RIGHT, 0, pad::RIGHT}, 3, 8},
        {"up while left is held", 1, 2, {pad::LEFT, pad::LEFT | pad::UP}, 1, 9},
        {"down while right is held", 0, 2, {pad::RIGHT, pad::RIGHT | pad::DOWN}, 1, 8},
        {"older frames than asked are not replayed", 1, 1, {0, pad::RIGHT, 0, 0}, 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StageScreen s;
        s.byte(0x102008, 4);  // away from the stage screen: the words are only recorded
        s.cursor(c.row, c.column, c.row == 0 ? 5 : 7);
        for (size_t i = 0; i + 1 < c.words.size(); ++i)
            s.step(c.words[i]);
        EXPECT_EQ(stage_at_cursor(s.cheat, s.board, 0, c.words.back(), c.frames), c.stage);
    }
    // With no frames ahead, the stage of each cell of the screen's grid (row
    // 0's last column holds the game's own byte: only row 1 reaches it).
    const int grid[2][7] = {{14, 9, 12, 4, 1, 5, 0}, {2, 7, 11, 8, 6, 15, 13}};
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < (row == 0 ? 6 : 7); ++column) {
            StageScreen on;
            on.cursor(row, column, 99);
            EXPECT_EQ(stage_at_cursor(on.cheat, on.board, 0, 0, 0), grid[row][column]) << row << ", " << column;
        }
    StageScreen s;
    s.cursor(2, 0, 99);
    EXPECT_EQ(stage_at_cursor(s.cheat, s.board, 0, pad::RIGHT, 5), 99) << "off the grid: the game's own";
}

TEST(BossStage, ReportsLogLinesToastsAndTheNotNowDeadline)
{
    std::vector<std::string> lines;
    std::vector<int> toasts;
    std::atomic<int64_t> until{0};
    const ZelvraReport report{[&](const std::string& l) { lines.push_back(l); }, [&](int e) { toasts.push_back(e); },
                              &until, [] { return int64_t(1000); }};
    report_zelvra_stage(report, ZELVRA_PICK_IN, 3);
    report_zelvra_stage(report, ZELVRA_NEVER, 0);
    report_zelvra_stage(report, ZELVRA_NOT_NOW, 0);
    report_zelvra_stage(report, ZELVRA_CAVE, 0);
    report_zelvra_stage(report, ZELVRA_PICKED, 33);
    report_zelvra_stage(report, ZELVRA_PICKED, 32);
    report_zelvra_stage(report, ZELVRA_PICKED, 31);
    report_zelvra_stage(report, ZELVRA_PICKED, 16);
    report_zelvra_stage(report, ZELVRA_PICKED, 15);
    report_zelvra_stage(report, ZELVRA_NONE, 0);
    const std::vector<std::string> want = {
        "Zelvra's stage: the pick in 3 s\n",
        "Zelvra's stage: the stage screen never gives this stage's Zelvra version\n",
        "Zelvra's stage: not this time (online: no second left for it)\n",
        "Zelvra's stage: the cave's KX3 version (Brennik's: its Zelvra look)\n",
        "Zelvra's stage: the game picked stage 33 (the KX3 version)\n",
        "Zelvra's stage: the game picked stage 32 (the KX3 version)\n",
        "Zelvra's stage: the game picked stage 31 (the Zelvra version)\n",
        "Zelvra's stage: the game picked stage 16 (the Zelvra version)\n",
        "Zelvra's stage: the game picked stage 15 (the plain stage)\n",
    };
    EXPECT_EQ(lines, want);
    EXPECT_EQ(toasts, (std::vector<int>{ZELVRA_NEVER, ZELVRA_CAVE}));
    EXPECT_EQ(until.load(), 5000);

    // Every part of a report may be missing: without a clock the deadline stays.
    std::atomic<int64_t> kept{7};
    report_zelvra_stage(ZelvraReport{{}, {}, &kept, {}}, ZELVRA_NOT_NOW, 0);
    EXPECT_EQ(kept.load(), 7);
}

}  // namespace

// The game's HUD block and hooks on the kit's still board: the online names
// and flags the frame's HUD job paints over a fight HUD, written only between
// frames; the sound-command hook; a scene rebuilt for a paused picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/game/game.h"
#include "host/kit_game.h"
#include "video/tile_kit.h"

namespace {

// The fight HUD's text layer written into the game's board.
void fight_hud(hdn::Halden& board)
{
    tilekit::Tiles t;
    tilekit::fight_hud(t);
    board.tile_ram = t.board.tile_ram;
    std::copy(std::begin(t.board.tile_regs), std::end(t.board.tile_regs), board.tile_regs);
}

void full_frame(host::Game& game)
{
    ASSERT_TRUE(game.kick());
    game.wait_idle();
    game.publish_frame();
}

// A flag beside player 1's name lands at (17, 49) on this HUD, player 2's
// on the same line; which names are painted follows the mask.
TEST(GameHud, TheMaskChoosesTheNamesPaintedAndTheFlagsPlacementIsPublished)
{
    auto game = kxtest::still_game(true);
    ASSERT_TRUE(game);
    fight_hud(game->board);
    const video::HudFlag flag{8, 6, std::vector<uint32_t>(48, 0xFF00FF00)};
    const video::HudFlag* flags[2] = {&flag, &flag};
    const std::string names[2] = {"AB", "XY"};

    full_frame(*game);
    const std::vector<uint32_t> plain = game->front_layer;
    EXPECT_EQ(game->drawing.hud_placement[0][0], -1) << "no names set";

    struct Case {
        int mask;
        bool left_flag, right_flag, changed;
    };
    // No names right after a placed flag: the placement goes too.
    const Case cases[] = {{3, true, true, true}, {1, true, false, true}, {0, false, false, false}, {2, false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        game->set_hud_names(names, flags, c.mask, false);
        full_frame(*game);
        EXPECT_EQ(game->drawing.hud_placement[0][0], c.left_flag ? 17 : -1);
        EXPECT_EQ(game->drawing.hud_placement[0][1], c.left_flag ? 49 : -1);
        EXPECT_EQ(game->drawing.hud_placement[1][0] >= 0, c.right_flag);
        EXPECT_EQ(game->drawing.hud_placement[1][1], c.right_flag ? 49 : -1) << "both names on the HUD's row 6";
        EXPECT_EQ(game->drawing.front_layer != plain, c.changed);
    }

    // A frame that is not the fight HUD places nothing.
    game->set_hud_names(names, flags, 3, false);
    game->board.tile_regs[24] = 0;
    full_frame(*game);
    EXPECT_EQ(game->drawing.hud_placement[0][0], -1);
    EXPECT_EQ(game->drawing.hud_placement[1][0], -1);
}

// Each player's streak words are painted on their own side of the HUD, and
// only for the players the mask shows.
TEST(GameHud, EachShownPlayersStreakIsPaintedOnTheirSide)
{
    auto game = kxtest::still_game(true);
    ASSERT_TRUE(game);
    fight_hud(game->board);
    const std::string names[2] = {"AB", "XY"};
    // The halves of the streak rows (y 0..29) that differ between two frames.
    auto changed = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, bool right) {
        for (int y = 0; y < 30; ++y)
            for (int x = right ? 248 : 0; x < (right ? 496 : 248); ++x)
                if (a[size_t(y) * 496 + x] != b[size_t(y) * 496 + x])
                    return true;
        return false;
    };
    struct Case {
        int mask;
        const char *left, *right;
        bool left_changed, right_changed;
    };
    const Case cases[] = {{3, "3 WINS", "", true, false},
                          {3, "", "3 WINS", false, true},
                          {1, "", "3 WINS", false, false},
                          {2, "3 WINS", "", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mask << " '" << c.left << "' '" << c.right << "'");
        game->set_hud_names(names, nullptr, c.mask, true);
        game->set_hud_streaks("", "");
        full_frame(*game);
        const std::vector<uint32_t> blank = game->drawing.front_layer;
        game->set_hud_streaks(c.left, c.right);
        full_frame(*game);
        const std::vector<uint32_t>& shown = game->drawing.front_layer;
        ASSERT_EQ(shown.size(), size_t(496) * 384);
        EXPECT_EQ(changed(blank, shown, false), c.left_changed);
        EXPECT_EQ(changed(blank, shown, true), c.right_changed);
    }
}

// The boss's cell on the select screen is painted, and its wide part kept,
// only while the boss is on the select (the boss-cell mode 3): a select
// grid's frame on layer 2 and a one-tile red portrait in program ROM.
TEST(GameHud, TheBossCellIsPaintedOnlyWhileTheBossIsOnTheSelect)
{
    hdn::ZelvraPatches boss{};
    boss.picture = 0;
    boss.picture_headers = 0xFFB00000u;
    boss.picture_data = 0xFFB10000u;
    boss.picture_bank = 0;
    hdn::Profile profile = *hdn::KX3_TAV;
    profile.zelvra = &boss;
    profile.select_cursor_addr = 0;
    auto game = kxtest::still_game(true);
    ASSERT_TRUE(game);
    hdn::Halden& board = game->board;
    board.profile = &profile;
    ASSERT_GE(board.program_rom.size(), size_t(0x800000));
    const auto put16 = [&](uint32_t a, uint32_t v) {
        board.program_rom[(a & 0x7FFFFF) ^ 3] = uint8_t(v >> 8);
        board.program_rom[((a + 1) & 0x7FFFFF) ^ 3] = uint8_t(v);
    };
    put16(0xFFB00000u, 0xFFC0);  // the headers and the data at 0xFFC00000 and 0xFFC10000
    put16(0xFFB00002u, 0x0000);
    put16(0xFFB10000u, 0xFFC1);
    put16(0xFFB10002u, 0x0000);
    put16(0xFFC00002u, 1);  // 1 part, 45 x 39 tiles
    put16(0xFFC00004u, 45);
    put16(0xFFC00006u, 39);
    put16(0xFFC10000u, 2);  // 2 colours, 1 plain tile
    put16(0xFFC10002u, 0x7C00);
    put16(0xFFC10004u, 0x8000);
    put16(0xFFC10006u, 1);
    tilekit::Tiles t;
    for (int r = 33; r <= 48; ++r)
        for (int c = 0; c < 64; ++c)
            t.map(2, r, c, (r == 33 || r == 48 || c >= 62) ? 32 : 1);
    t.colour(0, tilekit::TRANSPARENT);
    for (int y = 0; y < 384; ++y)
        t.split(y, 0x0000FFFF);  // layer 2 owns every chunk
    board.tile_ram = t.board.tile_ram;
    std::copy(std::begin(t.board.tile_regs), std::end(t.board.tile_regs), board.tile_regs);
    board.tile_regs[24] = board.tile_regs[26] = 0x80000000u;  // layers 0 and 2 still

    for (const int mode : {0, 3}) {
        SCOPED_TRACE(mode);
        game->zelvra_select.exchange(mode);
        full_frame(*game);
        EXPECT_EQ(game->drawing.zelvra_wide.valid, mode == 3);
        // The cell's middle, in the select grid's last column.
        const uint32_t cell = game->drawing.front_layer[size_t(318) * 496 + 480];
        EXPECT_EQ(cell > 0xFF000000u && (cell & 0xFF0000u) > 0x800000u, mode == 3) << std::hex << cell;
    }
}

// The frame's HUD job reads the names without a lock, so writing them waits
// for the frame in progress to end.
TEST(GameHud, SettingTheNamesWaitsForTheRunningFrame)
{
    auto game = kxtest::still_game(true);
    ASSERT_TRUE(game);
    std::atomic<bool> finished{false};
    ASSERT_TRUE(game->set_job([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    }));
    const std::string names[2] = {"A", "B"};
    game->set_hud_names(names, nullptr, 3, true);
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(game->hud_names[1], "B");
    EXPECT_EQ(game->hud_flags[0].width, 0);

    // The streak texts may change any time, also while a frame runs.
    ASSERT_TRUE(game->kick());
    game->set_hud_streaks("2 WINS", "");
    game->wait_idle();
    std::lock_guard lock(game->hud_mutex);
    EXPECT_EQ(game->hud_streaks[0], "2 WINS");
}

// While a match runs the sound bytes come from the hook, and the board's
// queue is left to the netcode.
TEST(GameHooks, TheSoundCommandHookReplacesTheBoardsQueue)
{
    auto game = kxtest::still_game(true);
    ASSERT_TRUE(game);
    int calls = 0;
    game->board.midi_queue = {1, 2, 3};
    game->sound_commands = [&](std::vector<uint8_t>& out) {
        ++calls;
        out.push_back(0x42);
    };
    game->timed_frame_start();
    game->finish_frame(true, false);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(game->board.midi_queue.size(), 3u);

    game->sound_commands = nullptr;
    game->timed_frame_start();
    game->finish_frame(true, false);
    EXPECT_TRUE(game->board.midi_queue.empty());
}

TEST(GameHooks, RebuildingTheSceneRefreshesOnlyTheDrawingSidesCurrentSlot)
{
    auto game = kxtest::still_game(true);
    ASSERT_TRUE(game);
    full_frame(*game);
    full_frame(*game);
    const int slot = game->drawing.scene_index;
    const uint64_t other = game->drawing.scenes[slot ^ 1].seq, current = game->drawing.scenes[slot].seq;
    game->drawing.panorama.valid = true;
    game->rebuild_scene();
    EXPECT_EQ(game->drawing.scene_index, slot);
    EXPECT_GT(game->drawing.scenes[slot].seq, current);
    EXPECT_EQ(game->drawing.scenes[slot].seq, game->scenes[game->scene_index].seq);
    EXPECT_EQ(game->drawing.scenes[slot ^ 1].seq, other);
    EXPECT_FALSE(game->drawing.panorama.valid) << "no free camera: no panorama";
}

}  // namespace

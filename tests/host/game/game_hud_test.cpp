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

// A flag beside player 1's name lands at (17, 49) on this HUD; which names
// are painted follows the mask.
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
    const Case cases[] = {{3, true, true, true}, {1, true, false, true}, {2, false, true, true}, {0, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        game->set_hud_names(names, flags, c.mask, false);
        full_frame(*game);
        EXPECT_EQ(game->drawing.hud_placement[0][0], c.left_flag ? 17 : -1);
        EXPECT_EQ(game->drawing.hud_placement[0][1], c.left_flag ? 49 : -1);
        EXPECT_EQ(game->drawing.hud_placement[1][0] >= 0, c.right_flag);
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

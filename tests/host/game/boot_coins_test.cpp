// The boot's coin decision: the PC way plays free and remembers the game's
// own coin setting; the arcade way puts it back.
#include <gtest/gtest.h>

#include "board/halden.h"
#include "host/game/boot_coins.h"
#include "settings/settings.h"

namespace {

TEST(BootCoins, DecisionTable)
{
    struct Case {
        bool pc_way;
        int game, remembered;
        int coin, coin2, free_flag, remember;
    };
    const Case cases[] = {
        // The PC way forces free play and remembers the game's own setting.
        {true, 5, -2, 27, -1, 1, 5},
        {true, 1, 12, 27, -1, 1, 1},
        // The game already plays free: keep what was remembered (-2 becomes -1).
        {true, 27, 5, 27, -1, 1, 5},
        {true, 27, -2, 27, -1, 1, -1},
        {true, 27, -1, 27, -1, 1, -1},
        // The arcade way puts a remembered setting back over free play.
        {false, 27, 5, 5, 5, 0, -1},
        {false, 27, 26, 26, 26, 0, -1},
        {false, 27, 1, 1, 1, 0, -1},
        {false, 27, 27, 27, -1, 1, -1},
        // Nothing to put back, or the game is not on free play: left alone.
        {false, 27, -1, -1, -1, -1, -1},
        {false, 27, -2, -1, -1, -1, -1},
        {false, 5, 9, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.pc_way ? "PC" : "arcade") << " game " << c.game << " remembered "
                                        << c.remembered);
        const host::CoinDecision d = host::decide_coins(c.pc_way, c.game, c.remembered);
        EXPECT_EQ(d.coin, c.coin);
        EXPECT_EQ(d.coin2, c.coin2);
        EXPECT_EQ(d.free_flag, c.free_flag);
        EXPECT_EQ(d.remember, c.remember);
    }
}

// Guest byte a of backup RAM sits at a ^ 3 in the board's array.
struct CoinBoard {
    hdn::Halden board;
    const hdn::Profile& p = *board.profile;
    CoinBoard(int coins, int free_flag)
    {
        board.backup.assign(131072, 0);
        at(p.coin_byte) = static_cast<uint8_t>(coins);
        at(p.free_play_byte) = static_cast<uint8_t>(free_flag);
    }
    uint8_t& at(uint32_t guest_offset) { return board.backup[guest_offset ^ 3]; }
};

TEST(BootCoins, PcWayThenArcadeWayPutsTheGamesSettingBack)
{
    CoinBoard b(5, 0);
    settings::Settings s;
    std::vector<std::string> log;
    auto logger = [&](const std::string& line) { log.push_back(line); };

    bool changed = false;
    ASSERT_TRUE(host::apply_coin_setting(b.board, true, s, changed, logger));
    EXPECT_EQ(b.at(b.p.coin_byte), 27);
    EXPECT_EQ(b.at(b.p.free_play_byte), 1);
    EXPECT_EQ(s.arcade_coins, 5);
    EXPECT_TRUE(changed);

    // A second boot the PC way changes nothing more.
    changed = false;
    ASSERT_TRUE(host::apply_coin_setting(b.board, true, s, changed, logger));
    EXPECT_FALSE(changed);
    EXPECT_EQ(s.arcade_coins, 5);

    ASSERT_TRUE(host::apply_coin_setting(b.board, false, s, changed, logger));
    EXPECT_EQ(b.at(b.p.coin_byte), 5);
    EXPECT_EQ(b.at(b.p.coin_byte_2), 5);
    EXPECT_EQ(b.at(b.p.free_play_byte), 0);
    EXPECT_EQ(s.arcade_coins, -1);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(log.empty());
}

TEST(BootCoins, AGameWithoutAValidCoinSettingIsLeftAlone)
{
    for (int coins : {0, 28, 255}) {
        SCOPED_TRACE(coins);
        CoinBoard b(coins, 0);
        settings::Settings s;
        bool changed = false;
        EXPECT_FALSE(host::coin_setting_ready(b.board));
        EXPECT_FALSE(host::apply_coin_setting(b.board, true, s, changed, [](const std::string&) {}));
        EXPECT_EQ(b.at(b.p.coin_byte), coins);
        EXPECT_EQ(s.arcade_coins, -2);
        EXPECT_FALSE(changed);
    }
    // The valid settings' edges: one coin and free play.
    for (int coins : {1, 27}) {
        SCOPED_TRACE(coins);
        EXPECT_TRUE(host::coin_setting_ready(CoinBoard(coins, 0).board));
    }
    // A profile without a coin setting, and a backup RAM too short to hold the flag.
    CoinBoard none(5, 0);
    hdn::Profile p = *none.board.profile;
    p.coin_byte = 0;
    none.board.profile = &p;
    EXPECT_FALSE(host::coin_setting_ready(none.board));
    CoinBoard short_ram(5, 0);
    short_ram.board.backup.resize(short_ram.p.free_play_byte & ~3u);
    EXPECT_FALSE(host::coin_setting_ready(short_ram.board));
}

}  // namespace

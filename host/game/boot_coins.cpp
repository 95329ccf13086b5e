/*
 * Works out which coin setting the play style calls for and writes it into the game's backup RAM.
 * decide_coins only computes, from the game's present value and the remembered one;
 * apply_coin_setting reads both, writes the bytes that are not -1 and stores the new remembered
 * value. Nothing is written until the game itself has put a valid setting there, so frames must
 * run first.
 */
#include "host/game/boot_coins.h"

#include <cstdio>

#include "board/guest_memory.h"
#include "board/halden.h"
#include "board/profile.h"
#include "settings/settings.h"

namespace host {

namespace {

// The game's bytes of backup RAM, as the game reads and writes them.
int backup_byte(const hdn::Halden& board, uint32_t offset)
{
    return hdn::guest_byte(board.backup, offset);
}

void set_backup_byte(hdn::Halden& board, uint32_t offset, int v)
{
    hdn::guest_write(board.backup, offset, 1, static_cast<uint8_t>(v));
}

bool inside(const hdn::Halden& board, uint32_t offset)
{
    return hdn::guest_holds(board.backup, offset);
}

bool valid_coins(int v)
{
    return v >= 1 && v <= FREE_PLAY_COINS;
}

}  // namespace

// With a game set to 3, the PC way writes 27 and remembers 3. A later arcade boot finds 27, puts 3
// back in both coin bytes, clears the flag and forgets the value with -1.
CoinDecision decide_coins(bool pc_way, int game, int remembered)
{
    CoinDecision d;
    if (pc_way) {
        d.coin = FREE_PLAY_COINS;
        d.free_flag = 1;
        // On a repeated PC boot the game already holds 27, which must not replace the value
        // remembered earlier.
        if (game != FREE_PLAY_COINS)
            d.remember = game;
        else
            d.remember = remembered == -2 ? -1 : remembered;
        return d;
    }
    if (game == FREE_PLAY_COINS && valid_coins(remembered)) {
        d.coin = remembered;
        if (remembered == FREE_PLAY_COINS) {
            d.free_flag = 1;
        } else {
            d.coin2 = remembered;
            d.free_flag = 0;
        }
    }
    d.remember = -1;
    return d;
}

bool coin_setting_ready(const hdn::Halden& board)
{
    const hdn::Profile& p = *board.profile;
    // Both offsets are checked before the read, and apply_coin_setting relies on this for its own
    // accesses.
    if (!p.coin_byte || !inside(board, p.coin_byte) || !inside(board, p.free_play_byte))
        return false;
    return valid_coins(backup_byte(board, p.coin_byte));
}

bool apply_coin_setting(hdn::Halden& board, bool pc_way, settings::Settings& settings,
                        bool& settings_changed, const std::function<void(const std::string&)>& log)
{
    const hdn::Profile& p = *board.profile;
    if (!coin_setting_ready(board))
        return false;
    const CoinDecision d = decide_coins(pc_way, backup_byte(board, p.coin_byte), settings.arcade_coins);
    if (d.coin >= 0)
        set_backup_byte(board, p.coin_byte, d.coin);
    if (d.coin2 >= 0 && p.coin_byte_2 && inside(board, p.coin_byte_2))
        set_backup_byte(board, p.coin_byte_2, d.coin2);
    if (d.free_flag >= 0)
        set_backup_byte(board, p.free_play_byte, d.free_flag);
    if (d.remember != settings.arcade_coins) {
        settings.arcade_coins = d.remember;
        settings_changed = true;
    }
    if (pc_way) {
        // Read back from the memory to see that the writes took hold.
        const int coin = backup_byte(board, p.coin_byte);
        if (coin != FREE_PLAY_COINS || backup_byte(board, p.free_play_byte) != 1) {
            char line[120];
            std::snprintf(line, sizeof line,
                          "the PC way: couldn't set FREE PLAY in the game's settings (coin setting %d)\n",
                          valid_coins(coin) ? coin : -1);
            log(line);
        }
    }
    return true;
}

}  // namespace host

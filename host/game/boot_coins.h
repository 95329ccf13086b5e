// The boot's coin decision: the PC way plays free, and the game's own coin
// setting is remembered in the settings so the arcade way can put it back.
#pragma once
#include <functional>
#include <string>

namespace hdn {
class Halden;
}
namespace settings {
struct Settings;
}

namespace host {

// The game's coin setting value that means free play.
inline constexpr int FREE_PLAY_COINS = 27;

// What the boot writes into the game's settings; -1 leaves a byte alone.
struct CoinDecision {
    int coin = -1;       // the coin setting byte
    int coin2 = -1;      // the second coin setting byte
    int free_flag = -1;  // the free-play flag byte
    int remember;        // the new arcade_coins setting
};

// `game` is the game's coin setting (1 to 27), `remembered` the arcade_coins
// setting (-2 to 26).
CoinDecision decide_coins(bool pc_way, int game, int remembered);

// Applies the decision to the board's backup RAM when the profile has a coin
// setting and the game holds a valid one. Returns true when it did (the
// caller then resets the board so the game starts from the new settings);
// `settings_changed` is set when arcade_coins took a new value.
bool apply_coin_setting(hdn::Halden& board, bool pc_way, settings::Settings& settings,
                        bool& settings_changed, const std::function<void(const std::string&)>& log);

// The game's coin setting byte holds a coin setting and the free-play flag
// lies inside the backup RAM: the game has set up its settings.
bool coin_setting_ready(const hdn::Halden& board);

}  // namespace host

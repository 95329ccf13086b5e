// Keeping an open Online page current between the player's own actions: the
// main loop's online pass asks once a pass, after the controller's poll.
#include "online/screens/online_menu.h"

namespace online_menu {

bool keep_up(Online& online, OnlineSettings& settings, game_menu& menu, const std::function<menu_page()>& make_page)
{
    if (online.activity().mode != 0)
        return false;
    // A COULDN'T CONNECT or MATCH OVER screen stays as the player left it.
    if (!online.activity().failure.str().empty() || online.activity().last.valid)
        return false;
    // Never forced: the list paces its own fetches.
    online.rooms_list(settings, false);
    BrowserState& shown = online.page_memory().browser;
    if (int(online.lobby().rooms_version) == shown.shown_version) {
        const int players = online.players_online(settings);
        if (players != shown.shown_players) {
            shown.shown_players = players;
            menu.refresh();
        }
        return false;
    }
    menu.replace(make_page(), -1);
    return true;
}

namespace {

bool online_on_top(const game_menu& menu)
{
    return !menu.pages.empty() && menu.top_name() == tr::text(tr::P_ONLINE).c_str();
}

int32_t room2_signature_of(const Online& online)
{
    if (!online.rooms2().room2)
        return 0;
    return 1 + 2 * (online.activity().mode == 4) + 4 * online.rooms2().room2->changes;
}

}  // namespace

void PageUpkeep::step(Online& online, OnlineSettings& settings, game_menu& menu,
                      const std::function<menu_page()>& make_page)
{
    const bool on_top = online_on_top(menu);
    const bool capture = menu.capturing();
    const uint64_t now = menu.ticks();
    const std::string code = online.room_code_text();
    auto rebuild = [&] { menu.replace(make_page(), -1); };
    auto done = [&] {
        mode = online.activity().mode;
        if (!capture)
            room_code = code;
    };

    // A new Rooms 2 state waits until the Online page is on top again: the
    // signature is remembered only when the rebuild is made.
    const int32_t signature = room2_signature_of(online);
    if (signature != room2_signature && on_top && !capture) {
        room2_signature = signature;
        rebuild();
        return done();
    }
    // A ready check's seconds count down on the room page.
    if (online.rooms2().room2 && online.room2_ready_left() >= 0 && on_top && now - refreshed_at >= 251) {
        refreshed_at = now;
        menu.refresh();
        return done();
    }
    if ((online.activity().mode != mode || code != room_code) && on_top && !capture) {
        rebuild();
        return done();
    }
    if (online.activity().mode != mode && !capture) {
        menu.refresh();
        return done();
    }
    if (online.activity().mode == 3 || online.activity().mode == 4) {
        if (!capture && now - refreshed_at >= 501) {
            refreshed_at = now;
            menu.refresh();
        }
    } else if (online.activity().mode == 1 || online.activity().mode == 2) {
        if (now - refreshed_at > 250) {
            refreshed_at = now;
            std::string line = online.status();
            if (line != status) {
                status = std::move(line);
                menu.refresh();
            }
        }
    } else if (on_top && !capture) {
        keep_up(online, settings, menu, make_page);
    }
    done();
}

}  // namespace online_menu

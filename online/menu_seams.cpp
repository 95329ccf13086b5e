// Stand-ins for pages and controller operations that other areas build.
// Each goes when its owner's version lands.
#include "online/menu_frame.h"

namespace online_menu {

namespace seams {

bool watch(Online& online, const OnlineSettings& settings, const std::string& code, tr::line& err)
{
    return online.watch(settings, code, err);
}

bool find_random(Online& online, const OnlineSettings& settings, tr::line& err)
{
    return online.find_random(settings, err);
}

bool room2_enter(Online&, const OnlineSettings&, const std::string&, tr::line& err, bool)
{
    err = tr::line(tr::ONLINE_NOT_READY);
    return false;
}

void room2_watch(Online&, bool) {}

bool watch_random(const Online&) { return false; }

}  // namespace seams

void browser_page(Online& online, OnlineSettings&, game_menu&, save_hook, menu_page& page,
                  std::shared_ptr<std::string>)
{
    // The page shows this list version, so the upkeep rebuilds only on a new one.
    browser_state().shown_version = int(online.rooms_version);
    menu_item row;
    row.label = tr::P_ONLINE;
    row.info = true;
    page.rows.push_back(row);
}

menu_page name_page(OnlineSettings&, game_menu& menu, save_hook, std::function<void()>)
{
    menu_page p;
    p.title = tr::P_ONLINE;
    p.rows.push_back(frame::button_row(tr::BACK, [&menu] { menu.pop(); }));
    return p;
}

}  // namespace online_menu

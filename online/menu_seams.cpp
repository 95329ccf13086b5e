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

bool room2_create(Online&, const OnlineSettings&, tr::line& err)
{
    err = tr::line(tr::ONLINE_NOT_READY);
    return false;
}

}  // namespace seams

}  // namespace online_menu

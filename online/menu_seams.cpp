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

bool room2_enter(Online& online, const OnlineSettings& settings, const std::string& code, tr::line& err,
                 bool from_watching)
{
    return online.room2_enter(settings, code, err, from_watching);
}

void room2_watch(Online& online, bool on) { online.room2_watch(on); }

bool room2_create(Online&, const OnlineSettings&, tr::line& err)
{
    err = tr::line(tr::ONLINE_NOT_READY);
    return false;
}

}  // namespace seams

}  // namespace online_menu

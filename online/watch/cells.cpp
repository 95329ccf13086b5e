// The in-match cells while this side watches.
#include <string>

#include "online/core/codes.h"
#include "online/watch/spectator.h"
#include "online/watch/view.h"
#include "online/watch/watch.h"

namespace online_watch {

bool Watch::watch_cells(game_menu::net_cells& cells, bool in_room)
{
    if (!spectator || !spectator->started || !view)
        return false;
    const kxnet::watch::Spectator& sp = *spectator;
    cells = game_menu::net_cells{};
    cells.watchers = -1;
    cells.watching = true;
    cells.name = tr::line(tr::WATCHING).str();
    // In a room the table's running score says nothing until a round is won.
    if (!(in_room && sp.score[0] == 0 && sp.score[1] == 0))
        cells.mid = online_menu::clean_name(view->watch_meta.p1) + "  " + std::to_string(sp.score[0]) +
                    "\xE2\x80\x93" + std::to_string(sp.score[1]) + "  " + online_menu::clean_name(view->watch_meta.p2);
    cells.watchers = view->watch_watchers;
    cells.quality = sp.state == kxnet::watch::Spectator::buffering ? 1 : 0;
    return true;
}

}  // namespace online_watch

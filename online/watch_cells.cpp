// The in-match cells while this side watches, and the Rooms 2 "next in line"
// cell shown over a played or watched match of a room.
#include <string>

#include "online/online.h"
#include "online/watch_spectator.h"
#include "online/watch_view.h"

bool Online::watch_cells(game_menu::net_cells& cells)
{
    if (!spectator || !spectator->started || !view)
        return false;
    const kxnet::watch::Spectator& sp = *spectator;
    cells = game_menu::net_cells{};
    cells.watchers = -1;
    cells.watching = true;
    cells.name = tr::line(tr::WATCHING).str();
    // In a room the table's running score says nothing until a round is won.
    if (!(room2 && sp.score[0] == 0 && sp.score[1] == 0))
        cells.mid = online_menu::clean_name(view->watch_meta.p1) + "  " + std::to_string(sp.score[0]) +
                    "\xE2\x80\x93" + std::to_string(sp.score[1]) + "  " + online_menu::clean_name(view->watch_meta.p2);
    room2_next_cell(cells);
    cells.watchers = view->watch_watchers;
    cells.quality = sp.state == kxnet::watch::Spectator::buffering ? 1 : 0;
    return true;
}

void Online::room2_next_cell(game_menu::net_cells& cells) const
{
    if (!room2 || !room2->have_state)
        return;
    const Room2& r = *room2;
    cells.next = room2_line_name(r);
    bool next = false;
    if (!cells.next.empty() && r.pos > 0) {
        if (r.ready_you) {
            next = true;
        } else if (r.ready && size_t(r.pos) <= r.line.size()) {
            next = true;
            for (size_t i = 0; i + 1 < size_t(r.pos); ++i)
                next = next && !r.line[i].ready;
        }
    }
    cells.next_me = next;
}

// The in-match network cells of a played match: who, the watchers, the
// link, ping, delay and rollbacks, the stall rate and the quality they add up
// to, and the detailed figures.
#include <chrono>

#include "online/core/text.h"
#include "online/match/match.h"
#include "online/match/rules.h"

namespace online_match {

void Match::cells(game_menu::net_cells& cells, int watchers, bool detailed)
{
    const kxnet::Session& s = *session;
    cells = game_menu::net_cells{};
    cells.watchers = watchers;
    cells.name = opponent();
    cells.relay = room_link && room_link->via_relay();
    cells.interrupted = s.interrupted();
    cells.ping_ms = online_match::round_ms(s.stats().ping_ms);
    cells.delay = s.config().delay;
    cells.rollbacks = s.stats().max_rollback;
    const double now = online_detail::steady_ms();
    const double total = s.stalled_ms();
    online_match::StallWindow w{connection_view[0], connection_view[1], connection_view[2]};
    online_match::update_stall_window(w, total, now);
    connection_view[0] = w.start_total;
    connection_view[1] = w.start_ms;
    connection_view[2] = w.rate;
    cells.quality = online_match::connection_quality(cells.delay, cells.rollbacks, cells.interrupted, w.rate);
    cells.detailed = detailed;
    if (detailed) {
        const kxnet::Session::Stats& st = s.stats();
        cells.jitter = st.jitter_ms;
        cells.rb_avg = st.rollbacks ? double(st.rerun_frames) / double(st.rollbacks) : 0;
        cells.ahead = st.ahead_avg;
        cells.frame_ms = st.steps ? (st.save_ms + st.advance_ms + st.rerun_ms + st.hash_ms) / double(st.steps) : 0;
    }
}

}  // namespace online_match

// Watching the table of a Rooms 2 room: the room names no match of its own to
// the viewer, so a replay that stopped moving or whose match was followed by a
// new pair is let go and the table's next match taken up when the lobby names
// it; a table match that never catches up is given up on without leaving the
// room. Main thread only.
#include <string>

#include "online/core/text.h"
#include "online/watch/spectator.h"
#include "online/watch/view.h"
#include "online/watch/watch.h"

namespace {

using kxnet::watch::Spectator;

constexpr double stall_ms = 6000;    // a caught-up replay without a new frame this long has lost the match
constexpr double stuck_limit_ms = 30000;

}  // namespace

namespace online_watch {

bool Watch::watch_room2()
{
    const std::string* phase = hooks.room_phase();
    if (!phase || !view)
        return true;
    View& v = *view;
    const double now = act.now_ms;

    if (spectator) {
        Spectator& sp = *spectator;
        if (sp.played != v.progress_frame) {
            v.progress_frame = sp.played;
            v.progress_ms = now;
        }
        const bool stalled = v.caught_up && now - v.progress_ms > stall_ms;
        const bool over = sp.state == Spectator::ended || v.ran_dry(sp.buffer_ms, now);
        if (stalled || (*phase == "CONNECTING" && over)) {
            online_detail::log("watching " + watch_code_text() +
                               (stalled ? ": no frame for 6 s: let go" : ": the next pair connecting: the last match let go"));
            stream_stop();
            spectator.reset();
            v.ask_fetch.reset();
            v.snap_fetch.reset();
            v.snap_get.reset();
            v.snap_step = 0;
            v.snap_pending_frame = -1;
            v.caught_up = false;
            // A stall in a match still played is taken up again from its
            // start; otherwise the lobby's next match is awaited.
            v.watch_match = stalled && *phase == "PLAYING" ? 0 : v.lobby_match;
            // The next replay catches up unheard.
            match.game.sound_queue = true;
        }
    }

    const uint32_t played = spectator ? spectator->played : 0;
    if (!v.caught_up && *phase == "PLAYING" && (!spectator || played == v.stuck_frame)) {
        if (v.stuck_ms == 0)
            v.stuck_ms = now;
        if (now - v.stuck_ms > stuck_limit_ms) {
            const std::string where = spectator ? "at frame " + std::to_string(played) + " of the lobby's " +
                                                      std::to_string(spectator->total)
                                                : std::string("no match had");
            online_detail::log("watching " + watch_code_text() + ": no frame caught up in 30 s (" + where +
                               "): let go");
            hooks.room_watch_dropped();
            hooks.stop_activity(false, 0);
            act.notices.push_back({7, tr::line(tr::ROOM2_WATCH_FAILED)});
            return false;
        }
    } else {
        v.stuck_frame = played;
        v.stuck_ms = now;
    }
    return true;
}

}  // namespace online_watch

// The room's line while the host of a kept room plays: once the match is
// decided, the lobby is asked whether anyone waits in the room's line, and
// if so the guest makes way for them a little later.
#include <algorithm>
#include <cmath>

#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/lobby/lobby.h"

namespace online_lobby {

// Works over many polls: the decided match is noted, the lobby asked, the answer read, and the
// quit sent when its time comes. Once make_way_ms is set, nothing else happens here until that
// quit.
void Lobby::line_poll()
{
    if (!room_kept || !match.hosting || act.quick || !act.lobby || room_key.empty() || act.mode != 3 || !match.session ||
        match.session->state() != 1)
        return;
    LineState& ls = line_state;
    if (ls.make_way_ms > 0) {
        // An interrupted connection would not carry the quit.
        if (act.now_ms < ls.make_way_ms || match.session->interrupted())
            return;
        ls.make_way_ms = 0;
        const std::string name = match.opponent();
        online_detail::log("someone in the room's line: " + name + " makes way for them");
        match.ended(tr::line(tr::MADE_WAY_HOST, {{"name", tr::line::plain(name)}}), false);
        match.session->quit(2);
        return;
    }
    // Without a decided match the time is cleared and no new request goes out. A fresh decision
    // asks at once, and logged at -2 lets its first answer be logged whatever the count.
    if (!match.versus_seen || match.score.players == 3) {
        ls.decided_ms = 0;
    } else if (ls.decided_ms <= 0) {
        ls.decided_ms = act.now_ms;
        ls.next_ms = act.now_ms;
        ls.logged = -2;
    }
    if (ls.hold && ls.hold->done.load()) {
        // Stays -1 when the reply is unusable; otherwise the number is cut to a whole one from 0
        // to 99, so 2.7 gives 2 and 250 gives 99.
        int32_t count = -1;
        kxnet::json::Value v;
        if (ls.hold->status == 200 && kxnet::json::parse(ls.hold->body, v) && v["queue"].kind == 2) {
            const double q = std::trunc(v["queue"].number);
            count = q < 0 ? 0 : q > 99 ? 99 : int32_t(q);
        }
        ls.hold.reset();
        if (ls.asked_for_ms > 0) {
            const double asked = ls.asked_for_ms;
            ls.asked_for_ms = 0;
            if (count != ls.logged)
                online_detail::log(
                    "the match decided: " +
                    (count < 0    ? std::string("the room's line not known (the lobby didn't say): the loser's "
                                                "Start plays on")
                     : count == 0 ? std::string("nobody in the room's line: the loser's Start plays on")
                                  : std::to_string(count) + " in the room's line: the guest makes way"));
            ls.logged = count;
            // At least 3 seconds after the decision and 2 after the answer: decided at 10000 and
            // answered at 10400 gives 13000, answered at 12500 gives 14500.
            if (count > 0)
                ls.make_way_ms = std::max(asked + 3000, act.now_ms + 2000);
        }
        return;
    }
    // One request at a time, sent at least 10 seconds apart while the same decision stands.
    if (ls.decided_ms > 0 && !ls.hold && act.now_ms >= ls.next_ms) {
        ls.next_ms = act.now_ms + 10000;
        ls.asked_for_ms = ls.decided_ms;
        ls.hold = online_core::fetch("POST", act.lobby_url_of("/v1/hold"),
                        "{\"code\":" + json_quote(act.room_code) + ",\"key\":" + json_quote(room_key) + "}", 5000, 4096);
    }
}

}  // namespace online_lobby

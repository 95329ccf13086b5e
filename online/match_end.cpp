// What the controller keeps when a match ends, and the opponent's name.
#include <cstdio>

#include "online/match_rules.h"
#include "online/online.h"
#include "settings/online_text.h"

// Must run while the session still exists, because the opponent's name and the ping are read from
// it. Without one the name is empty and the ping 0.
void Online::ended(const tr::line& reason, bool lost)
{
    last.valid = true;
    last.hosted = hosting;
    last.lobby = lobby;
    last.lost = lost;
    last.quick = quick;
    last.relay = room_link && room_link->via_relay();
    last.reason = reason;
    last.opponent = opponent();
    last.room_code = lobby ? room_code : std::string();
    last.address = lobby ? std::string() : address;
    // Whole seconds, rounded down: 61999 ms gives 61.
    last.seconds = int32_t((now_ms - match_start_ms) / 1000);
    last.ping_ms = session ? int32_t(session->stats().ping_ms + 0.5) : 0;
    last.wins[0] = score.wins[0];
    last.wins[1] = score.wins[1];
    const int mine = hosting ? 0 : 1;
    last.countries[mine] = country_code;
    last.countries[1 - mine] = peer_country;
    char head[96];
    // A long name can only cut this head short. The reason is appended afterwards as a string of
    // its own, so it reaches the log whole.
    std::snprintf(head, sizeof head, "the match with %s ended after %d s: ", last.opponent.c_str(), last.seconds);
    online_detail::log(head + reason.en());
    feed_last();
}

// Falls back from the session's name to peer_name, then to a placeholder for the other side's
// number. The result is empty only when there is no session.
std::string Online::opponent() const
{
    if (!session)
        return {};
    std::string name = settings::clean_name(session->peer_name());
    if (name.empty())
        name = settings::clean_name(peer_name);
    if (name.empty())
        name = hosting ? "PLAYER 2" : "PLAYER 1";
    return name;
}

void Online::drop_session()
{
    // The snapper stops while the session is still there.
    snapper_stop();
    session.reset();
}

tr::line version_mismatch_line(const std::string& theirs, const std::string& mine)
{
    return online_match::version_mismatch_line(theirs, mine);
}

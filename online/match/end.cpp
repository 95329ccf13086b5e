// What the match records when it ends, the opponent's name, the session let go.
#include <cstdio>

#include "online/core/text.h"
#include "online/match/match.h"
#include "online/match/rules.h"
#include "settings/online_text.h"

namespace online_match {

// Call this while the session still exists: the opponent's name and the ping are read from it, and
// without one they are recorded as an empty name and 0.
void Match::ended(const tr::line& reason, bool lost)
{
    act.last.valid = true;
    act.last.hosted = hosting;
    act.last.lobby = act.lobby;
    act.last.lost = lost;
    act.last.quick = act.quick;
    act.last.relay = room_link && room_link->via_relay();
    act.last.reason = reason;
    act.last.opponent = opponent();
    // The record carries a room code for a lobby match or an address otherwise; the one that does
    // not apply is stored empty.
    act.last.room_code = act.lobby ? act.room_code : std::string();
    act.last.address = act.lobby ? std::string() : address;
    act.last.seconds = int32_t((act.now_ms - match_start_ms) / 1000);
    act.last.ping_ms = session ? int32_t(session->stats().ping_ms + 0.5) : 0;
    act.last.wins[0] = score.wins[0];
    act.last.wins[1] = score.wins[1];
    // Index 0 is the host's side, so a joining player writes its own country to 1 and the peer's
    // to 0.
    const int mine = hosting ? 0 : 1;
    act.last.countries[mine] = country_code;
    act.last.countries[1 - mine] = peer_country;
    char head[96];
    std::snprintf(head, sizeof head, "the match with %s ended after %d s: ", act.last.opponent.c_str(), act.last.seconds);
    online_detail::log(head + reason.en());
    hooks.ended();
}

// Tries the session's name, then peer_name, each after cleaning, and last a seat label: the host
// sees PLAYER 2, the joiner PLAYER 1.
std::string Match::opponent() const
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

void Match::drop_session()
{
    // The hook must run first, while the session is still alive, so that what depends on it can
    // let go.
    hooks.session_dropping();
    session.reset();
}

tr::line Match::options_line(const std::string& text) const
{
    // An empty line means the options do not explain the refusal, so the text is passed on as it
    // came.
    tr::line line = online_match::refusal_options_line(text, identity.version);
    return line.empty() ? tr::line::plain(text) : line;
}

}  // namespace online_match

tr::line version_mismatch_line(const std::string& theirs, const std::string& mine)
{
    return online_match::version_mismatch_line(theirs, mine);
}

// The controller's construction, which wires each area's hooks to what
// they reach above them, the notices, and the accessors the shell, the HUD
// and the pages read that answer from more than one area.
#include "online/online.h"

#include <algorithm>

#include "network/web/http.h"
#include "online/watch/view.h"
#include "settings/online_text.h"

// Each area takes references to those declared before it in the class, so the member order there
// must keep to this chain. The hooks are installed in the body, once all areas exist, which lets
// the match call up into Rooms 2, built after it. They capture this, which stays valid because the
// class cannot be copied.
Online::Online(hdn::Halden& b)
    : match_(act_, b), watch_(act_, match_), lobby_(act_, match_, watch_), rooms2_(act_, match_, watch_, lobby_)
{
    // Every lobby request runs on a thread of its own: the library is loaded
    // here, on the thread that owns the controller, never under an exit.
    kxnet::http::preload();

    online_match::Match::Hooks& m = match_.hooks;
    m.start = [this](int32_t kind, const OnlineSettings& s, bool host_side) { start_common(kind, s, host_side); };
    m.session_dropping = [this] { watch_.snapper_stop(); };
    m.ended = [this] { watch_.feed_last(); };
    m.seat_connect_ms = [this](bool host) { return rooms2_.seat_connect_ms(host); };
    m.seat_connecting = [this] { rooms2_.seat_connecting(); };
    m.seated = [this] { return rooms2_.seated(); };

    online_watch::Watch::Hooks& w = watch_.hooks;
    w.stop = [this] { stop(); };
    w.stop_activity = [this](bool keep_match, unsigned char reason) { stop_activity(keep_match, reason); };
    w.hold_room = [this] { lobby_.hold_room(); };
    w.room_phase = [this] { return rooms2_.table_phase(); };
    w.room_watch_started = [this] { rooms2_.table_watch_started(); };
    w.room_watch_again = [this](double after_ms) { rooms2_.table_watch_again(after_ms); };
    w.room_watch_dropped = [this] { rooms2_.table_watch_dropped(); };

    online_lobby::Lobby::Hooks& l = lobby_.hooks;
    l.start = [this](int32_t kind, const OnlineSettings& s, bool host_side) { start_common(kind, s, host_side); };
    l.stop = [this] { stop(); };

    online_rooms2::Rooms2::Hooks& r = rooms2_.hooks;
    r.stop_activity = [this](bool keep_match, unsigned char reason) { stop_activity(keep_match, reason); };
    r.stop = [this] { stop(); };
}

// Hands out one notice a call, oldest first, so a caller repeats it until it returns false. With
// none left, out is not touched.
bool Online::next_notice(Notice& out)
{
    if (act_.notices.empty())
        return false;
    out = std::move(act_.notices.front());
    act_.notices.pop_front();
    return true;
}

// Members go in reverse order of declaration, so each area is destroyed before the ones it holds
// references to.
Online::~Online() = default;

std::string Online::player_name(int player) const
{
    // While watching, neither player is this side, so both names come from the watched match. The
    // mask keeps the index at 0 or 1.
    if (act_.mode == 4)
        return settings::clean_name(watch_.watched_names[player & 1]);
    if (!match_.session)
        return {};
    // The host is player 0 and the joining side player 1. Any other number than this side's own is
    // answered with the opponent.
    const int mine = match_.hosting ? 0 : 1;
    if (player == mine)
        return settings::clean_name(match_.identity.name);
    return match_.opponent();
}

// Unlike player_name it does not ask for a session, so outside watching it answers from the stored
// codes even when no session exists.
std::string Online::player_country(int player) const
{
    if (act_.mode == 4)
        return country(watch_.watched_countries[player & 1]);
    const int mine = match_.hosting ? 0 : 1;
    return player == mine ? match_.country_code : match_.peer_country;
}

// -1 means there is no count to show, while 0 is a real count of nobody watching.
int Online::watchers() const
{
    if (act_.mode == 4)
        return watch_.view ? watch_.view->watch_watchers : -1;
    if (act_.mode != 3 || watch_.watch_code.empty())
        return -1;
    // The host reads the count from its own running feed. The joining side has only watch_count,
    // where a negative value is shown as 0.
    if (match_.hosting)
        return watch_.feed_running() ? watch_.feed_watchers() : -1;
    return std::max(watch_.watch_count, 0);
}

// Before the session has a name this gives the stored one, which may be empty, where opponent()
// would give a placeholder.
std::string Online::peer() const
{
    if (match_.session && !match_.session->peer_name().empty())
        return match_.opponent();
    return settings::clean_name(match_.peer_name);
}

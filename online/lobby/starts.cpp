// Starting the lobby activities (quick match, hosting a room by code, joining
// one), the relay job that gathers the relay credentials first, and the
// searches and re-offers that restart a lobby activity midway.
#include <cinttypes>
#include <cstdio>

#include "online/core/codes.h"
#include "online/core/lobby_url.h"
#include "online/core/text.h"
#include "online/lobby/lobby.h"
#include "online/watch/view.h"

namespace online_lobby {

namespace {

constexpr uint16_t stun_default_port = 3478;

std::string content_text(uint64_t content) { return online_detail::hex(content); }

// "host[:port]" of the STUN setting, the port defaulting to 3478.
std::string stun_address(const std::string& setting)
{
    std::string host = setting;
    int32_t port = stun_default_port;
    const size_t colon = setting.rfind(':');
    // Only a single colon splits off a port: "host:5000" gives host and 5000, while "::1" has
    // several and stays whole with the default port.
    if (colon != std::string::npos && setting.find(':') == colon) {
        host = setting.substr(0, colon);
        // An unreadable port gives an empty address; the default doesn't step in for it.
        if (!online_detail::parse_port(setting.substr(colon + 1), port))
            return {};
    }
    if (host.empty())
        return {};
    return kxnet::RoomLink::resolve(host, port);
}

}  // namespace

// The lobby starts' own resets after the common start of every activity.
void Lobby::lobby_start(int32_t kind, const OnlineSettings& s)
{
    hooks.start(kind, s, kind == 1);
    // 5 comes from find_random, 1 from host_room and 2 from join_room. Each calls this before
    // setting its own values, such as want_code or reopen_deadline_ms.
    switch (kind) {
    case 5:
        want_code.clear();
        reopen_deadline_ms = 0;
        break;
    case 1:
        act.quick = false;
        reopening = false;
        reopen_deadline_ms = 0;
        break;
    case 2:
        act.quick = false;
        room_poll_state[0] = 0;
        room_timers[1] = 0;
        break;
    default:
        break;
    }
}

namespace {

// The checks and the room link every lobby start shares; false with `error` set.
bool lobby_ready(Lobby& o, tr::line& error)
{
    if (!o.act.lobby_address(error))
        return false;
    // Loopback addresses are allowed on the link only when the lobby itself is local.
    const bool local = online_detail::lobby_local(o.act.lobby_url);
    o.match.room_link = std::make_unique<kxnet::RoomLink>();
    o.match.room_link->allow_loopback(local);
    std::string why;
    if (!o.match.room_link->open(0, why)) {
        error = tr::line::plain(why);
        // A link that failed to open is dropped, so the tests of room_link elsewhere see that
        // there is none.
        o.match.room_link.reset();
        return false;
    }
    // With hide_ip set the link is told to use the relay only, before the caller starts any job on
    // it.
    o.match.room_link->set_relay_only(o.act.settings.hide_ip);
    o.match.identity.name = o.act.settings.name;
    o.act.lobby = true;
    return true;
}

}  // namespace

// True means that the preparation has started, not that an opponent was found: the gather job runs
// on, and search() makes the move to the searching step. On false, error holds the reason.
bool Lobby::find_random(const OnlineSettings& s, tr::line& error)
{
    lobby_start(5, s);
    if (!lobby_ready(*this, error))
        return false;
    // Set after lobby_start. host_again reads it to choose between a new search and reopening the
    // room.
    act.quick = true;
    match.connect_failures = 0;
    act.room_code.clear();
    act.mode = 2;
    act.lobby_step = 1;
    room_timers[0] = act.now_ms;
    players_searching = 0;
    online_detail::log("finding a random opponent: getting ready (" + match.identity.version + ", game files " +
                       content_text(match.identity.content) + ")");
    start_job(gather(act.lobby_url, turn_json()));
    return true;
}

bool Lobby::host_room(const OnlineSettings& s, tr::line& error, const std::string& wanted)
{
    lobby_start(1, s);
    // Kept beyond this call, since try_again_other asks for the same code again.
    want_code = online_menu::clean_code(wanted);
    if (!lobby_ready(*this, error))
        return false;
    act.mode = 1;
    act.lobby_step = 1;
    room_timers[0] = act.now_ms;
    online_detail::log("hosting with a room code: getting ready (" + match.identity.version + ", game files " +
                       content_text(match.identity.content) + ")");
    start_job(gather(act.lobby_url, turn_json()));
    return true;
}

bool Lobby::join_room(const OnlineSettings& s, const std::string& code, tr::line& error, bool reopen)
{
    const std::string clean = online_menu::clean_code(code);
    // Checked before lobby_start, so a mistyped code doesn't disturb the running activity.
    if (clean.size() != 6) {
        error = tr::line(tr::ROOM_CODE_BAD);
        return false;
    }
    // Taken before lobby_start, so nothing the start resets in act can lose the opponent's name.
    const std::string kept_name = reopen ? act.last.opponent : std::string();
    lobby_start(2, s);
    // A reopened room has 60 seconds from now: at 5000 ms the deadline is 65000. 0 means no
    // deadline.
    reopen_deadline_ms = reopen ? act.now_ms + 60000 : 0;
    reopen_name = kept_name;
    if (!lobby_ready(*this, error))
        return false;
    act.room_code = clean;
    act.mode = 2;
    act.lobby_step = 1;
    room_timers[0] = act.now_ms;
    online_detail::log("joining room " + act.room_code_text() + ": getting ready (" + match.identity.version +
                       ", game files " + content_text(match.identity.content) + ")");
    start_job(gather(act.lobby_url, turn_json()));
    return true;
}

std::string Lobby::turn_json() const
{
    return "{\"game\":" + json_quote(match.identity.game) + ",\"version\":" + json_quote(match.identity.version) +
           ",\"content\":" + json_quote(content_text(match.identity.content)) + "}";
}

// Builds the job that resolves the STUN address and asks the lobby for relay servers. It captures
// copies of its inputs, so the job doesn't read the Lobby while it runs.
std::function<void(online_core::Job&)> Lobby::gather(const std::string& base, const std::string& body) const
{
    return [base, body, stun = act.settings.stun_server](online_core::Job& job) {
        job.stun = stun_address(stun);
        const kxnet::http::Reply r = kxnet::http::request("POST", base + "/v1/turn", body, 8000, 65536);
        // The raw reply is handed on in every case. After a failed request or an unreadable body,
        // the country and the relay fields are simply not filled in.
        job.status = r.status;
        job.body = r.body;
        job.error = r.error;
        kxnet::json::Value v;
        if (r.status != 200 || !kxnet::json::parse(r.body, v))
            return;
        auto text = [](const kxnet::json::Value& x) { return x.kind == 3 ? x.text : std::string(); };
        job.country = text(v["country"]);
        for (const kxnet::json::Value& server : v["servers"].items) {
            int64_t port = 0;
            if (server["port"].kind == 2) {
                const double d = server["port"].number;
                // Kept within 0 to 65535 before the cast: 70000 becomes 65535, and a missing port
                // stays 0.
                port = d < 0 ? 0 : d > 65535 ? 65535 : static_cast<int64_t>(d);
            }
            const std::string host = text(server["host"]);
            const std::string address = host.empty() ? std::string() : kxnet::RoomLink::resolve(host, static_cast<int>(port));
            // The first server whose host resolves is used and the rest are ignored. If none does,
            // job.turn isn't set here.
            if (address.empty())
                continue;
            job.turn = address;
            job.user = text(server["username"]);
            job.credential = text(server["credential"]);
            break;
        }
    };
}

// Puts a quick match at its searching step with no ticket and no failures counted. It starts no
// job, so the link must be ready already.
void Lobby::search()
{
    act.lobby_step = 5;
    ticket.clear();
    players_searching = 0;
    room_failures = 0;
    room_timers[1] = act.now_ms;
    online_detail::log("searching for a random opponent");
}

// Gives up the current opponent and goes back to searching. close_room runs first, while the
// session and the room code are still there. The link stays open and forgets only its peer, so the
// search can go on without another gather.
void Lobby::search_again(const tr::line& why)
{
    close_room();
    match.drop_session();
    if (match.room_link)
        match.room_link->clear_peer();
    match.ping_check = false;
    match.hosting = false;
    act.mode = 2;
    match.peer_name.clear();
    match.peer_country.clear();
    act.room_code.clear();
    act.search_note = why;
    search();
}

// Called when a player couldn't join. A quick match closes its room and searches again; a hosted
// room keeps its code and is offered again under it.
void Lobby::host_again(const tr::line& why)
{
    act.notices.push_back({2, tr::line(tr::PLAYER_COULDNT_JOIN, {{"why", why}})});
    act.search_note = why;
    match.drop_session();
    if (match.room_link)
        match.room_link->clear_peer();
    if (act.quick) {
        close_room();
        match.hosting = false;
        act.mode = 2;
        match.peer_name.clear();
        match.peer_country.clear();
        search();
        return;
    }
    // The room's screen shows why until the next activity starts.
    act.host_problem = tr::line(tr::PLAYER_COULDNT_JOIN, {{"why", why}});
    act.lobby_step = 2;
    reopening = true;
    // The key goes with the code in the reopen request; both still belong to the first room, as
    // this path clears neither.
    start_job(online_detail::post_job(
        act.lobby_url_of("/v1/reopen"), "{\"code\":" + json_quote(act.room_code) + ",\"key\":" + json_quote(room_key) + "}",
        10000));
}

void Lobby::host_again(const std::string& text) { host_again(tr::from_net(text)); }

bool Lobby::reopen_room(const std::string& code, tr::line& error)
{
    // A copy, since host_room takes the settings by reference and its start may replace
    // act.settings.
    const OnlineSettings s = act.settings;
    return host_room(s, error, code);
}

// Repeats the last activity according to act.kind, which uses the same numbers as lobby_start,
// with 6 for watching.
bool Lobby::try_again_other(const OnlineSettings& s, tr::line& error)
{
    switch (act.kind) {
    case 1: {
        // The room asked for again is the first attempt's: its code and its
        // name, whatever the settings hold now.
        OnlineSettings again = s;
        again.room_name = act.settings.room_name;
        // A copy, because host_room assigns want_code while it still holds this text by reference.
        const std::string wanted = want_code;
        return host_room(again, error, wanted);
    }
    case 2:
        // join_room cleans the code into a string of its own before the start, so the member can
        // be passed directly.
        return join_room(s, act.room_code, error, false);
    case 5:
        return find_random(s, error);
    case 6:
        return watch.watch(s, watch.view ? watch.view->again_code : std::string(), error);
    default:
        error = tr::line(tr::NOTHING_TO_TRY);
        return false;
    }
}

// The side that hosted asks for its old code again; the other joins that code with reopen set,
// which gives it the 60 second deadline and the opponent's name to expect.
bool Lobby::play_again_lobby(const OnlineSettings& s, tr::line& error, const online_core::LastMatch& was)
{
    if (was.hosted)
        return host_room(s, error, was.room_code);
    return join_room(s, was.room_code, error, true);
}

}  // namespace online_lobby

// Starting a match by address: hosting on a UDP port, joining a typed
// address, and the two repeaters (try again, play again).
#include "board/halden.h"
#include "network/lan_list.h"
#include "online/match_rules.h"
#include "online/online.h"

bool Online::local_address(const std::string& text)
{
    return online_match::local_address(text);
}

// Every start by address passes through here first. It stops what runs, clears the last activity's
// records and stores the new settings and side, which open_host and join then read from the
// members.
void Online::start_common(int32_t kind, const OnlineSettings& s, bool host_side)
{
    ++act.serial;
    // What runs is stopped before kind, settings and hosting are overwritten, so they still
    // describe the old activity during the stop.
    stop_activity(false, 0);
    if (room2)
        room2_leave(false);
    act.last = LastMatch{};
    act.failure = {};
    act.search_note = {};
    peer_name.clear();
    ticket.clear();
    peer_country.clear();
    act.kind = kind;
    // Kinds 3 and 4 are hosting and joining by address. For other kinds these three fields keep
    // the values they had.
    if (kind == 3 || kind == 4) {
        act.quick = false;
        country_code.clear();
        reopen_deadline_ms = 0;
    }
    act.settings = s;
    hosting = host_side;
    // A negative delay asks for an automatic one. Zero is a fixed delay of no frames.
    auto_delay = s.delay < 0;
    auto_delay_chosen = false;
}

bool Online::host(const OnlineSettings& s, tr::line& error)
{
    start_common(3, s, true);
    host_port = online_match::host_port(s.port);
    host_addresses.clear();
    for (const lan_list::Item& item : lan_list::addresses(kxnet::lan_address()))
        host_addresses.emplace_back(item.address, item.name);
    // The first address stands for the host where only one is shown.
    host_addresses_text = host_addresses.empty() ? std::string() : host_addresses[0].first;
    if (!open_host(error))
        return false;
    std::string list;
    for (const auto& [addr, name] : host_addresses) {
        if (!list.empty())
            list += ", ";
        list += addr;
        if (!name.empty())
            list += " on " + name;
    }
    online_detail::log("hosting on UDP port " + std::to_string(host_port) + " (" +
                       (list.empty() ? std::string("no network address") : list) + ")");
    return true;
}

// Opens the socket from host_port and act.settings alone. It reports a bind failure through error
// and leaves mode 0.
bool Online::open_host(tr::line& error)
{
    drop_session();
    // The old socket holds the port until it is closed: it goes before the
    // new one binds, so that hosting again on the same port works.
    drop_link.reset();
    lag_link.reset();
    udp.reset();
    auto link = std::make_unique<kxnet::UdpLink>();
    std::string why;
    if (!link->bind(uint16_t(host_port), why)) {
        error = tr::line::plain(why);
        act.mode = 0;
        return false;
    }
    udp = std::move(link);
    // The hook is optional. When set, it is called before the identity and the session change, so
    // that the game thread is idle by then.
    if (game.wait_idle)
        game.wait_idle();
    identity.name = act.settings.name;
    use_terms("", "");
    snapper_stop();
    make_session(lagged(*udp), true, config(act.settings));
    act.mode = 1;
    return true;
}

// Connects to the typed address and makes the joining session. The old session and links are
// dropped before the connect is tried, so a failed connect leaves neither.
bool Online::join(const OnlineSettings& s, tr::line& error)
{
    start_common(4, s, false);
    std::string host_part;
    int port = 0;
    tr::line why = online_match::split_join_address(s.address, host_part, port);
    if (!why.empty()) {
        error = why;
        return false;
    }
    drop_session();
    drop_link.reset();
    lag_link.reset();
    udp.reset();
    auto link = std::make_unique<kxnet::UdpLink>();
    std::string text;
    if (!link->connect(host_part, uint16_t(port), text)) {
        error = tr::line::plain(text);
        return false;
    }
    udp = std::move(link);
    identity.name = act.settings.name;
    use_terms("", "");
    snapper_stop();
    make_session(lagged(*udp), false, config(act.settings));
    address = online_match::shown_address(host_part, port);
    act.mode = 2;
    online_detail::log("joining " + host_part + ", port " + std::to_string(port));
    return true;
}

// Repeats the last kind of start with the settings given now. It relies on act.kind still holding
// what start_common stored, which a failed host or join does not change.
bool Online::try_again(const OnlineSettings& s, tr::line& error)
{
    switch (act.kind) {
    case 3:
        return host(s, error);
    case 4:
        return join(s, error);
    default:
        return try_again_other(s, error);
    }
}

bool Online::play_again(const OnlineSettings& s, tr::line& error)
{
    // A copy, not a reference: host and join go through start_common, which resets act.last.
    const LastMatch was = act.last;
    if (!was.valid) {
        error = tr::line(tr::NO_MATCH_AGAIN);
        return false;
    }
    if (was.lobby)
        return play_again_lobby(s, error, was);
    // A joining side connects to the address in s. The one recorded in the last match is not read
    // here.
    return was.hosted ? host(s, error) : join(s, error);
}

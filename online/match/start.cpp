// Starting a match by address: hosting on a UDP port and joining a typed
// address.
#include "board/halden.h"
#include "network/links/lan_list.h"
#include "online/core/text.h"
#include "online/match/match.h"
#include "online/match/rules.h"

namespace online_match {

bool Match::local_address(const std::string& text)
{
    return online_match::local_address(text);
}

// Order matters here: open_host takes no settings, so the port must be in host_port and the
// settings in act.settings before it runs. The address list is only for display and the log, and
// an empty list does not stop the hosting.
bool Match::host(const OnlineSettings& s, tr::line& error)
{
    hooks.start(3, s, true);
    host_port = online_match::host_port(s.port);
    host_addresses.clear();
    for (const lan_list::Item& item : lan_list::addresses(kxnet::lan_address()))
        host_addresses.emplace_back(item.address, item.name);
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

// Drops the old session and links, binds host_port and starts a host session in mode 1. If the
// bind fails, the old session is already gone, the mode is 0 and udp stays null.
bool Match::open_host(tr::line& error)
{
    // The session was made over a reference to *udp, so it goes before the socket it runs on.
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
    // The new link becomes the member only once it is bound. On failure the local pointer destroys
    // it on return.
    udp = std::move(link);
    if (game.wait_idle)
        game.wait_idle();
    identity.name = act.settings.name;
    use_terms("", "");
    hooks.session_dropping();
    make_session(lagged(*udp), true, config(act.settings));
    act.mode = 1;
    return true;
}

bool Match::join(const OnlineSettings& s, tr::line& error)
{
    hooks.start(4, s, false);
    std::string host_part;
    int port = 0;
    // The address is split before any link is touched, so a malformed one returns with its reason
    // in error and no socket opened.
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
    hooks.session_dropping();
    make_session(lagged(*udp), false, config(act.settings));
    address = online_match::shown_address(host_part, port);
    // The mode changes only after the connect succeeded and the session exists.
    act.mode = 2;
    online_detail::log("joining " + host_part + ", port " + std::to_string(port));
    return true;
}

}  // namespace online_match

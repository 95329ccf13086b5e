// The datagram link of a match made through the lobby. Before the peer is
// known it gathers this side's addresses (LAN, public as a STUN server sees
// it); once the lobby has told each player the other's candidates, it tries
// every way to the peer at once and keeps the one that delivers. The host
// knocks on every path and answers whoever reaches it first; the guest sends
// on every path and accepts only hosts the lobby named.
//
// Addresses are canonical texts, compared byte for byte: "a.b.c.d:port" for
// IPv4 and IPv4-mapped IPv6, "[inet_ntop form]:port" for other IPv6.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/links/clock.h"
#include "network/links/link.h"

namespace kxnet {

class RoomLink : public Link {
public:
    explicit RoomLink(const Clock& clock = steady_clock());
    ~RoomLink() override;
    RoomLink(const RoomLink&) = delete;
    RoomLink& operator=(const RoomLink&) = delete;

    // A dual-stack UDP socket on `port`, or on any free port when that one
    // is taken.
    bool open(uint16_t port, std::string& error);
    // The canonical text of `host` (IPv4 preferred), or empty.
    static std::string resolve(const std::string& host, int port);

    // Starts asking this STUN server (an address text, as `resolve` gives)
    // for the public address; empty is ignored.
    void use_stun(const std::string& server);
    // Starts allocating a relayed address on this TURN relay (an address
    // text) with long-term credentials; empty is ignored.
    void use_turn(const std::string& server, const std::string& user, const std::string& credential);
    // The relayed address while the relay holds one, else empty.
    std::string relay_address() const;
    bool gathered() const;
    void set_relay_only(bool on);
    void allow_loopback(bool on);
    // For tests on machines that reach only loopback: this side's own
    // candidate is 127.0.0.1 at the bound port instead of the LAN address,
    // and loopback peer candidates are accepted.
    void loopback_only(bool on);
    std::vector<std::string> candidates() const;
    uint16_t local_port() const;
    std::string public_address() const;
    // STUN retries, time-outs and knocks; `recv` and `set_peer` run it too.
    void tick();

    void set_peer(const std::vector<std::string>& candidates, const std::string& relay, bool host);
    void clear_peer();

    void send(const uint8_t* data, size_t len) override;
    bool recv(std::vector<uint8_t>& out) override;
    void lock() override;

    bool locked() const;
    bool via_relay() const;
    std::string way() const;
    // The system refused sends to the peer's private addresses (no route).
    bool local_blocked() const;
    // One line: the relay's state, per-path counters and unexpected senders;
    // `mask` is applied to every address.
    std::string report(const std::function<std::string(const std::string&)>& mask) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// The address helpers of the room link, shared with its tests.
namespace room_address {
std::string host_of(const std::string& text);
// Parses "host:port" into a socket address (IPv4 as ::ffff:a.b.c.d when
// `want_ipv6`); false when it does not parse or the port is not 1 to 65535.
bool parse(const std::string& text, bool want_ipv6, void* storage, unsigned& len);
std::string canonical(const std::string& text);
bool acceptable(const std::string& text, bool loopback_ok);
bool is_private(const std::string& text);
}  // namespace room_address

}  // namespace kxnet

// The plain UDP link of a match played by typed address: the host binds a
// port and answers whoever greets it; the guest resolves the host's address
// and sends to it. Once the peer is fixed (connect, or lock on the host),
// datagrams from any other address are dropped before anyone parses them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "network/links/link.h"

struct sockaddr_storage;

namespace kxnet {

class UdpLink : public Link {
public:
    UdpLink();
    ~UdpLink() override;
    UdpLink(const UdpLink&) = delete;
    UdpLink& operator=(const UdpLink&) = delete;

    // Host side: every local address, this port (0: any free port).
    bool bind(uint16_t port, std::string& error);
    // Guest side: resolves `host` and fixes the peer; sends nothing.
    bool connect(const std::string& host, uint16_t port, std::string& error);

    void send(const uint8_t* data, size_t len) override;
    bool recv(std::vector<uint8_t>& out) override;
    void lock() override;

    uint16_t local_port() const;
    // The fixed peer's address without port (IPv4-mapped shown as IPv4);
    // empty while not fixed.
    std::string peer_address() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
    bool fixed = false;
    bool open_socket(std::string& error);
};

// Whether a sender is the fixed peer: the same family, port and address
// bytes; flow and scope are not compared.
bool same_address(const sockaddr_storage& a, const sockaddr_storage& b);

// The IPv4 address of the interface that routes towards the internet; empty
// when it cannot be found.
std::string lan_address();

}  // namespace kxnet

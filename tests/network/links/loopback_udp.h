// A plain UDP socket on 127.0.0.1 for tests that play the far side of a link
// by hand: a STUN server, a relay, a stranger, another program.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace nettest {

// 127.0.0.1 at `port` (0: let the system pick).
inline sockaddr_in loopback(uint16_t port = 0)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Bound to a port of the system's choosing; a read gives up after `wait_us`
// so a test that expects nothing does not hang.
struct LoopbackUdp {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    uint16_t port = 0;

    explicit LoopbackUdp(long wait_us = 20000)
    {
        sockaddr_in a = loopback();
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        timeval tv{0, wait_us};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~LoopbackUdp() { ::close(fd); }
    LoopbackUdp(const LoopbackUdp&) = delete;
    LoopbackUdp& operator=(const LoopbackUdp&) = delete;

    std::string text() const { return "127.0.0.1:" + std::to_string(port); }
    void send_to(uint16_t to, const std::vector<uint8_t>& d)
    {
        const sockaddr_in a = loopback(to);
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
};

// A relay that never answers: a socket on loopback that reads what comes
// only when asked to, to count the ports that knocked.
struct SilentRelay : LoopbackUdp {
    std::set<uint16_t> senders;

    void drain()
    {
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        while (::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len) > 0) {
            senders.insert(ntohs(from.sin_port));
            len = sizeof from;
        }
    }
};

// A UDP port that was free a moment ago.
inline uint16_t free_udp_port() { return LoopbackUdp().port; }

}  // namespace nettest

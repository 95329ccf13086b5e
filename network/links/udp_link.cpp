/*
 * Sends and receives datagrams with a single peer over one non-blocking UDP socket. bind waits for
 * a peer to appear and connect names one; either opens the socket first, so a link takes one of
 * them, once. While `fixed` is false, recv remembers the latest sender whose datagram passes
 * has_magic, and send answers that sender. lock, or connect itself, sets `fixed`; from then on
 * send goes to `peer` and recv skips other senders.
 */
#include "network/links/udp_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/links/datagram.h"

namespace kxnet {

// `peer` is the settled address and counts only once `fixed` is set. `from` is the latest accepted
// sender, and a from_len of 0 means that nobody has been heard yet.
struct UdpLink::Impl {
    int fd = -1;
    sockaddr_storage peer{};
    socklen_t peer_len = 0;
    sockaddr_storage from{};
    socklen_t from_len = 0;
    bool dual_stack = true;
};

UdpLink::UdpLink() : impl(std::make_unique<Impl>()) {}

UdpLink::~UdpLink()
{
    if (impl->fd >= 0) ::close(impl->fd);
}

bool UdpLink::open_socket(std::string& error)
{
    if (impl->fd >= 0) {
        error = "The link is already open.";
        return false;
    }
    int fd = ::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    // Records which family the socket got, because bind and connect must build addresses of that
    // same family. IPv4 alone is the fallback when the system gives no IPv6 socket.
    impl->dual_stack = fd >= 0;
    if (fd < 0) fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        error = std::string("Couldn't open a UDP socket: ") + std::strerror(errno);
        return false;
    }
    if (impl->dual_stack) {
        // IPV6_V6ONLY must be off before bind for one socket to serve both families; IPv4 peers
        // then appear as ::ffff: addresses.
        int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    int size = 262144;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    impl->fd = fd;
    return true;
}

bool UdpLink::bind(uint16_t port, std::string& error)
{
    if (!open_socket(error)) return false;
    int rc;
    if (impl->dual_stack) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        rc = ::bind(impl->fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        rc = ::bind(impl->fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        error = "Couldn't use port " + std::to_string(port) + " (another program may have it): " + std::strerror(errno);
        return false;
    }
    return true;
}

bool UdpLink::connect(const std::string& host, uint16_t port, std::string& error)
{
    if (!open_socket(error)) return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    // An IPv4-only socket cannot send to an IPv6 address, so the lookup is narrowed to match. Of
    // the results, only the first is used.
    hints.ai_family = impl->dual_stack ? AF_UNSPEC : AF_INET;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) {
        if (res) ::freeaddrinfo(res);
        error = "Couldn't find " + host + ".";
        return false;
    }
    // An IPv6 socket needs IPv4 targets in mapped form: ten zero bytes, two of 0xFF, then the four
    // address bytes. recvfrom reports such peers in the same form, so same_address can match them
    // in recv. The port is copied as it is, already in network order.
    if (impl->dual_stack && res->ai_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
        sockaddr_in6 m{};
        m.sin6_family = AF_INET6;
        m.sin6_port = v4->sin_port;
        m.sin6_addr.s6_addr[10] = 0xFF;
        m.sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&m.sin6_addr.s6_addr[12], &v4->sin_addr, 4);
        std::memcpy(&impl->peer, &m, sizeof m);
        impl->peer_len = sizeof m;
    } else {
        size_t n = res->ai_addrlen <= sizeof impl->peer ? res->ai_addrlen : sizeof impl->peer;
        std::memcpy(&impl->peer, res->ai_addr, n);
        impl->peer_len = socklen_t(n);
    }
    ::freeaddrinfo(res);
    fixed = true;
    return true;
}

void UdpLink::send(const uint8_t* data, size_t len)
{
    // Without a socket or a known receiver the datagram is silently dropped; a bound link
    // therefore cannot speak first. Results of sendto are ignored, so a failed send looks like a
    // lost datagram.
    if (impl->fd < 0) return;
    if (fixed)
        ::sendto(impl->fd, data, int(len), 0, reinterpret_cast<const sockaddr*>(&impl->peer), impl->peer_len);
    else if (impl->from_len != 0)
        ::sendto(impl->fd, data, int(len), 0, reinterpret_cast<const sockaddr*>(&impl->from), impl->from_len);
}

bool UdpLink::recv(std::vector<uint8_t>& out)
{
    if (impl->fd < 0) return false;
    uint8_t buf[2048];
    // Skipped datagrams and passing errors use up looks, so a stream of unwanted traffic cannot
    // hold the caller here for more than 256 reads. A false return can thus also mean that more is
    // waiting.
    for (int look = 0; look < 256; ++look) {
        sockaddr_storage sender{};
        socklen_t sender_len = sizeof sender;
        ssize_t n = ::recvfrom(impl->fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sender), &sender_len);
        if (n < 0) {
            // Neither error means that the queue is empty, so the loop looks again. Others end the
            // call, among them the would-block error that the non-blocking socket gives when
            // nothing is waiting.
            if (errno == ECONNREFUSED || errno == EINTR) continue;
            return false;
        }
        if (fixed) {
            if (!same_address(sender, impl->peer)) continue;
        } else {
            // Only the session's own datagrams may choose whom a host answers.
            if (!has_magic(buf, size_t(n))) continue;
            // Until lock is called, each accepted datagram moves the answers to its sender, so the
            // latest one wins.
            impl->from = sender;
            impl->from_len = sender_len;
        }
        out.assign(buf, buf + n);
        return true;
    }
    return false;
}

void UdpLink::lock()
{
    // Does nothing after connect or an earlier lock, so the peer never changes once fixed. With no
    // sender heard yet the link stays open to anyone, and lock has to be called again later.
    if (fixed || impl->from_len == 0) return;
    impl->peer = impl->from;
    impl->peer_len = impl->from_len;
    fixed = true;
}

uint16_t UdpLink::local_port() const
{
    if (impl->fd < 0) return 0;
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    // Asks the system instead of remembering bind's argument, so a link bound to port 0 reports
    // the port it was really given.
    if (::getsockname(impl->fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    return 0;
}

std::string UdpLink::peer_address() const
{
    if (!fixed) return {};
    char text[46] = {};
    if (impl->peer.ss_family == AF_INET) {
        auto& a = reinterpret_cast<const sockaddr_in&>(impl->peer);
        if (!::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return {};
        return text;
    }
    if (impl->peer.ss_family == AF_INET6) {
        auto& a = reinterpret_cast<const sockaddr_in6&>(impl->peer);
        // A mapped peer is shown as plain dotted IPv4, from the last four of its 16 bytes, so the
        // text is the same whichever kind of socket is in use. The port is left out.
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
            if (!::inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text)) return {};
        } else if (!::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text)) {
            return {};
        }
        return text;
    }
    return {};
}

bool same_address(const sockaddr_storage& a, const sockaddr_storage& b)
{
    // Compares family, port and address one by one, because the structures also hold fields that
    // may differ for the same peer, such as the IPv6 flow label. A plain IPv4 address and its
    // mapped form count as different.
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        auto& x = reinterpret_cast<const sockaddr_in&>(a);
        auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, 16) == 0;
    }
    return false;
}

std::string lan_address()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) return {};
    std::string out;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    // A well-known public resolver; connecting a UDP socket only picks the
    // route, nothing is sent.
    ::inet_pton(AF_INET, "8.8.8.8", &to.sin_addr);
    // After connect has picked a route, getsockname gives the local address that route uses. With
    // no route, connect fails and the result stays empty.
    sockaddr_in me{};
    socklen_t len = sizeof me;
    char text[INET_ADDRSTRLEN] = {};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) == 0 &&
        ::inet_ntop(AF_INET, &me.sin_addr, text, sizeof text) && std::strcmp(text, "0.0.0.0") != 0)
        out = text;
    ::close(fd);
    return out;
}

}  // namespace kxnet

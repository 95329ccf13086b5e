// The room link against coturn on loopback: two links learn their public
// addresses from a real STUN server and then play a session directly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "network/coturn.h"
#include "network/match.h"
#include "network/room_link.h"

namespace {

using kxnet::RoomLink;

// Polls the link by calling recv and throwing away whatever lands in b; only gathered() matters.
// At most 500 tries with a 2 ms sleep each, so a server that never answers costs about a second,
// not a hang.
bool gather(RoomLink& link)
{
    std::vector<uint8_t> b;
    for (int i = 0; i < 500 && !link.gathered(); ++i) {
        link.recv(b);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return link.gathered();
}

TEST(RoomLinkCoturn, TwoLinksLearnTheirPublicAddressesAndPlay)
{
    nettest::Coturn server;
    ASSERT_TRUE(server.ok()) << "turnserver did not start";
    const std::string stun = RoomLink::resolve("127.0.0.1", server.port);
    ASSERT_EQ(stun, server.address());

    RoomLink host, guest;
    std::string err;
    // Port 0 leaves the choice of port to the system, so the expected addresses below are built
    // from local_port().
    ASSERT_TRUE(host.open(0, err)) << err;
    ASSERT_TRUE(guest.open(0, err)) << err;
    host.loopback_only(true);
    guest.loopback_only(true);
    host.use_stun(stun);
    guest.use_stun(stun);
    // Still false before the first recv, so gather() below has to see it change.
    EXPECT_FALSE(host.gathered());
    ASSERT_TRUE(gather(host));
    ASSERT_TRUE(gather(guest));
    // Seen from a server on loopback, the public address is the link's own.
    const std::string host_text = "127.0.0.1:" + std::to_string(host.local_port());
    EXPECT_EQ(host.public_address(), host_text);
    EXPECT_EQ(guest.public_address(), "127.0.0.1:" + std::to_string(guest.local_port()));
    // Exactly one entry: the local and public addresses coincide here and must not be listed
    // twice.
    EXPECT_EQ(host.candidates(), std::vector<std::string>{host_text});

    // Each side gets the other's candidates, which is why both had to finish gathering first.
    host.set_peer(guest.candidates(), "", true);
    guest.set_peer(host.candidates(), "", false);
    nettest::ToyGame hg(4096, 1), gg(4096, 2);
    auto blob = nettest::pattern_blob(5000);
    kxnet::Session hs(host, hg, nettest::identity("HOST"), nettest::online_config(), true, blob);
    kxnet::Session gs(guest, gg, nettest::identity("GUEST"), nettest::online_config(), false, {});
    auto ms = [] { return double(kxnet::steady_clock().now_ns()) / 1e6; };
    const double start = ms();
    // One thread drives both sessions, so each pass polls both; after 10 s the loop gives up and
    // the asserts below fail.
    while ((hs.state != 1 || gs.state != 1) && ms() - start < 10000) {
        hs.poll(ms());
        gs.poll(ms());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(hs.state, 1);
    ASSERT_EQ(gs.state, 1);
    EXPECT_EQ(guest.way(), "to " + host_text);
    EXPECT_FALSE(guest.via_relay());
}

}  // namespace

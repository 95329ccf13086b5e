// The controller's status line and in-match cells as the shell shows them,
// and the by-address host opening its port again.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board/profile.h"
#include "kit.h"
#include "network/links/udp_link.h"
#include "online/null_link.h"
#include "online/online.h"
#include "support/session_door.h"

namespace {

using kxtest::NullLink;

struct Controller {
    std::unique_ptr<hdn::Halden> board = kit::blank_board(hdn::KX3_TAV);
    Online online{*board};
    NullLink link;

    Controller() { tr::set(tr::ENGLISH); }

    kxnet::Session& session(bool host, const std::string& peer = "")
    {
        online.match().session = std::make_unique<kxnet::Session>(link, online.match().game, kxnet::Identity{}, kxnet::Config{},
                                                          host, std::vector<uint8_t>{});
        kxnet::SessionTestDoor::peer_name(*online.match().session) = peer;
        online.match().hosting = host;
        return *online.match().session;
    }
};

TEST(MatchStatus, ByAddressFromWaitingToPlaying)
{
    struct Case {
        int mode;
        bool host;
        const char* peer;  // the name the peer's side sent
        bool begun;
        const char* status;
    };
    const Case cases[] = {
        {1, true, "", false, "Waiting for a player to join..."},
        {1, true, "zed", false, "ZED is joining..."},
        {2, false, "", false, "Connecting to example.org:7701..."},  // the host has not answered yet
        {2, false, "zed", false, "Getting ZED's settings..."},
        {2, false, "zed", true, "Starting the game..."},
        {3, false, "zed", true, "Playing ZED"},
        {3, true, "", true, "Playing "},  // no name sent: the status has none either
        {0, true, "zed", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Controller k;
        k.online.match().address = "example.org:7701";
        kxnet::SessionTestDoor::begun(k.session(c.host, c.peer)) = c.begun;
        k.online.activity().mode = c.mode;
        EXPECT_EQ(k.online.status(), c.status);
    }
    Controller idle;
    EXPECT_EQ(idle.online.status(), "");
}

TEST(MatchStatus, LobbySteps)
{
    Controller k;
    Online& o = k.online;
    o.activity().lobby = true;
    o.activity().mode = 2;
    o.activity().room_code = "KXQ4M7";
    o.activity().lobby_step = 1;
    EXPECT_EQ(o.status(), "Getting ready...");
    o.activity().lobby_step = 4;
    o.lobby().room_poll_state[0] = 2;
    o.lobby().room_poll_state[1] = 5;
    EXPECT_EQ(o.status(), "In line for room KXQ-4M7: 2 of 5. You play the host when it's your turn.");
    o.lobby().room_poll_state[0] = 0;
    EXPECT_EQ(o.status(), "Finding room KXQ-4M7...");
    o.activity().lobby_step = 5;
    o.lobby().players_searching = 3;
    EXPECT_EQ(o.status(), "Looking for an opponent near you (2 more searching)...");
    o.lobby().players_searching = 1;
    EXPECT_EQ(o.status(), "Looking for an opponent near you...");
    o.activity().search_note = tr::line(tr::ST_OPENING_ROOM);  // a note with a text id shows that text
    EXPECT_EQ(o.status(), "Opening a room...");
    o.activity().lobby_step = 6;
    EXPECT_EQ(o.status(), "Connecting to the other player...");
}

TEST(MatchCells, FilledFromTheSessionWhilePlaying)
{
    Controller k;
    game_menu::net_cells cells;
    cells.name = "untouched";
    EXPECT_FALSE(k.online.connection(cells, false));  // idle: no cells, left alone
    EXPECT_EQ(cells.name, "untouched");

    kxnet::Session& s = k.session(true);
    k.online.activity().mode = 1;
    EXPECT_FALSE(k.online.connection(cells, false));  // hosting, no match yet
    k.online.activity().mode = 3;

    struct Case {
        double ping;
        int delay, rollback;
        bool interrupted;
        int shown_ping, quality;
    };
    const Case cases[] = {
        {20.5, 2, 0, false, 21, 0}, {20.4, 8, 0, false, 20, 1}, {5, 11, 0, false, 5, 2},
        {5, 2, 7, false, 5, 0},     {5, 2, 0, true, 5, 2},
    };
    for (const Case& c : cases) {
        kxnet::SessionTestDoor::stats(s).ping_ms = c.ping;
        kxnet::SessionTestDoor::config(s).delay = c.delay;
        kxnet::SessionTestDoor::stats(s).max_rollback = c.rollback;
        kxnet::SessionTestDoor::interrupted(s) = c.interrupted;
        ASSERT_TRUE(k.online.connection(cells, false));
        EXPECT_EQ(cells.name, "PLAYER 2");
        EXPECT_EQ(cells.ping_ms, c.shown_ping);
        EXPECT_EQ(cells.delay, c.delay);
        EXPECT_EQ(cells.rollbacks, c.rollback);
        EXPECT_EQ(cells.interrupted, c.interrupted);
        EXPECT_EQ(cells.quality, c.quality) << c.delay << " " << c.rollback << " " << c.interrupted;
        EXPECT_FALSE(cells.detailed);
        EXPECT_FALSE(cells.relay);
    }

    kxnet::SessionTestDoor::stats(s).rollbacks = 10;
    kxnet::SessionTestDoor::stats(s).rerun_frames = 30;
    kxnet::SessionTestDoor::stats(s).steps = 4;
    kxnet::SessionTestDoor::stats(s).save_ms = 2;
    kxnet::SessionTestDoor::stats(s).advance_ms = 4;
    kxnet::SessionTestDoor::stats(s).rerun_ms = 1;
    kxnet::SessionTestDoor::stats(s).hash_ms = 1;
    kxnet::SessionTestDoor::stats(s).jitter_ms = 3.5;
    kxnet::SessionTestDoor::stats(s).ahead_avg = 0.75;
    ASSERT_TRUE(k.online.connection(cells, true));
    EXPECT_TRUE(cells.detailed);
    EXPECT_DOUBLE_EQ(cells.rb_avg, 3.0);
    EXPECT_DOUBLE_EQ(cells.frame_ms, 2.0);
    EXPECT_DOUBLE_EQ(cells.jitter, 3.5);
    EXPECT_DOUBLE_EQ(cells.ahead, 0.75);
}

TEST(MatchHost, OpensItsPortAgainAfterAGuestWasTurnedAway)
{
    // A free port, found by binding one and letting it go.
    uint16_t port = 0;
    {
        kxnet::UdpLink probe;
        std::string error;
        ASSERT_TRUE(probe.bind(0, error)) << error;
        port = probe.local_port();
    }
    Controller k;
    k.online.match().host_port = port;
    tr::line error;
    ASSERT_TRUE(k.online.match().open_host(error)) << error.en();
    EXPECT_EQ(k.online.activity().mode, 1);
    // The old link still held the port when the new one was bound: the
    // second opening failed and hosting stopped.
    ASSERT_TRUE(k.online.match().open_host(error)) << error.en();
    EXPECT_EQ(k.online.activity().mode, 1);
    ASSERT_TRUE(k.online.match().udp);
    EXPECT_EQ(k.online.match().udp->local_port(), port);
    ASSERT_TRUE(k.online.match().session);
    EXPECT_TRUE(k.online.match().session->host());
}

}  // namespace

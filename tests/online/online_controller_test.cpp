// The controller on a bare board: the session settings it derives, the
// input-delay setter on a running session, the notice queue, the accessors,
// who has to press Start, this side's lobby description and what a stop
// sends and leaves behind.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board/halden.h"
#include "board/profile.h"
#include "network/links/datagram.h"
#include "network/links/udp_link.h"
#include "network/toy_game.h"
#include "online/online.h"
#include "online/watch/feed.h"
#include "online/watch/snapper.h"
#include "online/watch/spectator.h"
#include "online/watch/view.h"
#include "settings/settings.h"
#include "support/session_door.h"

namespace {

// A link whose sent datagrams the test reads; nothing ever arrives.
struct SentLink : kxnet::Link {
    std::vector<std::vector<uint8_t>> out;
    void send(const uint8_t* d, size_t n) override { out.emplace_back(d, d + n); }
    bool recv(std::vector<uint8_t>&) override { return false; }
    void lock() override {}
    size_t count(kxnet::Msg m) const
    {
        size_t n = 0;
        for (const auto& d : out)
            n += d.size() > 4 && d[4] == uint8_t(m);
        return n;
    }
};

class Controller : public ::testing::Test {
protected:
    // A session that has reached its match: state 1 (running).
    void give_session(bool host)
    {
        online.match().hosting = host;
        online.match().session = std::make_unique<kxnet::Session>(link, online.match().game, online.match().identity,
                                                          online.config(online.activity().settings), host,
                                                          std::vector<uint8_t>{});
        kxnet::SessionTestDoor::state(*online.match().session) = 1;
        online.activity().mode = 3;
    }

    hdn::Halden board;
    Online online{board};
    SentLink link;
};

TEST_F(Controller, SessionSettingsFollowTheDelaySetting)
{
    struct Row {
        int delay;
        int expected;
    };
    for (Row r : {Row{-1, 2}, Row{0, 0}, Row{7, 7}, Row{10, 10}, Row{12, 10}}) {
        OnlineSettings s;
        s.delay = r.delay;
        const kxnet::Config c = online.config(s);
        EXPECT_EQ(c.delay, r.expected) << r.delay;
        EXPECT_EQ(c.window, 7);
        EXPECT_EQ(c.hash_every, 120);
        EXPECT_NEAR(c.frame_ms, 17.384, 0.001);
        EXPECT_EQ(c.interrupted_ms, 1000);
        EXPECT_EQ(c.lost_ms, 8000);
        EXPECT_EQ(c.connect_ms, 15000);
        EXPECT_EQ(c.max_blob, 4u << 20);
        EXPECT_TRUE(c.use_sync_threshold);
        EXPECT_EQ(c.session_id, 0u);
        EXPECT_EQ(c.sync_threshold, 2.5);
    }
}

TEST_F(Controller, DelayChangesReachARunningSession)
{
    give_session(true);
    online.match().delay_logged = 4;
    online.set_delay(20);
    EXPECT_EQ(online.match().session->config().delay, 15);
    EXPECT_FALSE(online.match().auto_delay);
    EXPECT_EQ(online.match().delay_logged, -1);
    online.set_delay(3);
    EXPECT_EQ(online.match().session->config().delay, 3);
    online.set_delay(0);  // no frames of delay is a fixed choice, not Auto
    EXPECT_EQ(online.match().session->config().delay, 0);
    EXPECT_FALSE(online.match().auto_delay);
    online.set_delay(-1);
    EXPECT_EQ(online.match().session->config().delay, 0);  // Auto chooses later
    EXPECT_TRUE(online.match().auto_delay);
    EXPECT_FALSE(online.match().auto_delay_chosen);
}

// An activity takes Auto from its settings' delay: -1 is Auto, 0 is a fixed
// delay of no frames, like any other number up to 10.
TEST_F(Controller, AnActivityStartsOnAutoOnlyForADelayOfMinusOne)
{
    struct Row {
        int delay;
        bool auto_delay;
    };
    for (Row r : {Row{-1, true}, Row{0, false}, Row{1, false}, Row{10, false}}) {
        SCOPED_TRACE(r.delay);
        OnlineSettings s;
        s.delay = r.delay;
        s.address = "127.0.0.1:7000";
        tr::line error;
        ASSERT_TRUE(online.match().join(s, error)) << error.en();
        EXPECT_EQ(online.match().auto_delay, r.auto_delay);
        EXPECT_FALSE(online.match().auto_delay_chosen);
        online.stop_activity(false, 0);
    }
}

// Joining by address starts clear of an earlier quick match: not quick, no
// country of this player's, no room to wait for.
TEST_F(Controller, JoiningByAddressForgetsAnEarlierQuickMatch)
{
    online.activity().quick = true;
    online.match().country_code = "DE";
    online.lobby().reopen_deadline_ms = 5000;
    OnlineSettings s;
    s.address = "127.0.0.1:7000";
    tr::line error;
    ASSERT_TRUE(online.match().join(s, error)) << error.en();
    EXPECT_FALSE(online.activity().quick);
    EXPECT_EQ(online.match().country_code, "");
    EXPECT_EQ(online.lobby().reopen_deadline_ms, 0);
}

// Only the activities by address (3 host, 4 join) forget this player's
// country from the lobby, the quick flag and the reopen deadline at their
// start; the lobby's own starts keep them for their own resets.
TEST_F(Controller, TheCommonStartForgetsTheLobbysCountryOnlyForActivitiesByAddress)
{
    struct Row {
        int32_t kind;
        bool host;
        bool forgets;
    };
    for (Row r : {Row{3, true, true}, Row{4, false, true}, Row{5, false, false}, Row{1, true, false},
                  Row{2, false, false}}) {
        SCOPED_TRACE(r.kind);
        online.activity().quick = true;
        online.match().country_code = "DE";
        online.lobby().reopen_deadline_ms = 5000;
        OnlineSettings s;
        s.delay = 3;
        online.match().hooks.start(r.kind, s, r.host);
        EXPECT_EQ(online.activity().kind, r.kind);
        EXPECT_EQ(online.match().hosting, r.host);
        EXPECT_EQ(online.activity().quick, !r.forgets);
        EXPECT_EQ(online.match().country_code, r.forgets ? "" : "DE");
        EXPECT_EQ(online.lobby().reopen_deadline_ms, r.forgets ? 0 : 5000);
        EXPECT_EQ(online.activity().settings.delay, 3);
        EXPECT_FALSE(online.match().auto_delay);
    }
}

TEST_F(Controller, NoticesComeOutOldestFirst)
{
    Online::Notice n{9, tr::line::plain("kept")};
    EXPECT_FALSE(online.next_notice(n));
    EXPECT_EQ(n.kind, 9);
    EXPECT_EQ(n.text.en(), "kept");
    online.activity().notices.push_back({2, tr::line::plain("first")});
    online.activity().notices.push_back({3, tr::line::plain("second")});
    ASSERT_TRUE(online.next_notice(n));
    EXPECT_EQ(n.kind, 2);
    EXPECT_EQ(n.text.en(), "first");
    ASSERT_TRUE(online.next_notice(n));
    EXPECT_EQ(n.text.en(), "second");
    EXPECT_FALSE(online.next_notice(n));
}

TEST_F(Controller, ConfirmedFramesOnlyWhilePlayingARunningSession)
{
    ASSERT_TRUE(online.match().game.confirmed);
    EXPECT_EQ(online.match().game.confirmed(), 0xFFFFFFFFu);
    give_session(true);
    kxnet::SessionTestDoor::frame(*online.match().session) = 5;
    kxnet::SessionTestDoor::remote_inputs(*online.match().session).assign(3, 0);
    EXPECT_EQ(online.match().game.confirmed(), 3u);
    online.activity().mode = 2;
    EXPECT_EQ(online.match().game.confirmed(), 0xFFFFFFFFu);
    online.activity().mode = 3;
    kxnet::SessionTestDoor::state(*online.match().session) = 2;
    EXPECT_EQ(online.match().game.confirmed(), 0xFFFFFFFFu);
}

// A step runs a frame only while a match is played: outside one (the poll
// before it may just have ended the match), or when the session takes no
// step, it says none ran and gives the session nothing.
TEST_F(Controller, AStepOutsideAMatchRunsNoFrame)
{
    struct Case {
        const char* what;
        int mode;
        bool session;
        uint8_t state = 1;  // the session's: 1 running, 2 ended
    };
    const Case cases[] = {
        {"idle", 0, false},
        {"the match just ended", 3, false},
        {"hosting, not yet playing", 1, true},
        {"joining, not yet playing", 2, true},
        {"playing, the session ended", 3, true, 2},
    };
    for (const Case& c : cases) {
        online.match().session.reset();
        if (c.session) {
            give_session(true);
            kxnet::SessionTestDoor::state(*online.match().session) = c.state;
        }
        online.activity().mode = c.mode;
        EXPECT_FALSE(online.step(0x100)) << c.what;
        if (c.session) {
            EXPECT_TRUE(online.match().session->local_inputs().empty()) << c.what;
        }
    }
    // Playing, with the other side's inputs there: the session steps and the
    // step says a frame ran.
    nettest::ToyGame toy;
    online.match().session = std::make_unique<kxnet::Session>(link, toy, kxnet::Identity{}, kxnet::Config{}, true,
                                                              std::vector<uint8_t>{});
    kxnet::SessionTestDoor::state(*online.match().session) = 1;
    kxnet::SessionTestDoor::remote_inputs(*online.match().session).assign(64, 0);
    online.activity().mode = 3;
    // A host's feed: the frame that ran hands it the score.
    online.match().hosting = true;
    online.watching().watch_code = "ABCDEF";
    online.watching().match_began();
    ASSERT_TRUE(online.watching().feed_running());
    online.match().score.wins[0] = 2;
    EXPECT_TRUE(online.step(0x100));
    EXPECT_FALSE(online.match().session->local_inputs().empty());
    EXPECT_EQ(online.watching().feed->score[0], 2);
    online.stop_activity(false, 0);
}

// A new activity starts with no opponent: the name and country the lobby
// gave for the last one are not shown for whoever comes next.
TEST_F(Controller, ANewActivityForgetsTheLastOpponent)
{
    online.match().peer_name = "bea";
    online.match().peer_country = "SE";
    online.lobby().ticket = "t-1";
    online.activity().search_note = tr::line::plain("looking");
    online.activity().last.valid = true;
    online.activity().failure = tr::line::plain("refused");
    OnlineSettings s;
    s.address = "127.0.0.1:7701";
    tr::line error;
    ASSERT_TRUE(online.join(s, error)) << error.en();
    EXPECT_EQ(online.lobby().ticket, "");
    EXPECT_TRUE(online.activity().search_note.empty());
    EXPECT_FALSE(online.activity().last.valid);
    EXPECT_TRUE(online.activity().failure.empty());
    EXPECT_EQ(online.peer(), "");
    EXPECT_EQ(online.player_country(0), "");
    EXPECT_EQ(online.opponent(), "PLAYER 1");  // the host, before its hello names it
}

TEST_F(Controller, AccessorsWhileIdleAndForAGuest)
{
    EXPECT_EQ(online.watchers(), -1);
    EXPECT_EQ(online.player_name(0), "");
    online.match().identity.name = "ana";
    EXPECT_EQ(online.player_name(0), "");  // no session yet
    give_session(false);
    online.watching().watch_code = "ABCDEF";
    online.watching().watch_count = -1;
    EXPECT_EQ(online.watchers(), 0);
    online.watching().watch_count = 4;
    EXPECT_EQ(online.watchers(), 4);
    EXPECT_EQ(online.player_name(1), "ANA");  // the guest is player 2
    online.match().country_code = "PT";
    online.match().peer_country = "BR";
    EXPECT_EQ(online.player_country(1), "PT");
    EXPECT_EQ(online.player_country(0), "BR");
    online.match().peer_name = "zoë";
    EXPECT_EQ(online.peer(), "ZO");  // the lobby's name, cleaned: upper case, the other bytes dropped
}

// The host is player 1: its own name and country are player 1's, the
// opponent's player 2's.
TEST_F(Controller, AHostsOwnNameAndCountryArePlayerOnes)
{
    online.match().identity.name = "ana";
    online.match().country_code = "PT";
    online.match().peer_name = "bea";
    online.match().peer_country = "BR";
    give_session(true);
    EXPECT_EQ(online.player_name(0), "ANA");
    EXPECT_EQ(online.player_name(1), "BEA");
    EXPECT_EQ(online.player_country(0), "PT");
    EXPECT_EQ(online.player_country(1), "BR");
}

// While watching, the players are the watched match's, and the watcher count
// the one the lobby gave the viewer; a host counts its feed's watchers only
// while the feed runs.
TEST_F(Controller, AViewersPlayersAndAHostsWatchersComeFromTheWatching)
{
    online.activity().mode = 4;
    online.watching().watched_names[0] = "ana";
    online.watching().watched_names[1] = "bo";
    online.watching().watched_countries[0] = "DE";
    online.watching().watched_countries[1] = "jp";
    EXPECT_EQ(online.player_name(0), "ANA");
    EXPECT_EQ(online.player_name(1), "BO");
    EXPECT_EQ(online.player_country(0), "DE");
    EXPECT_EQ(online.player_country(1), "") << "not a country";
    EXPECT_EQ(online.watchers(), -1) << "nothing asked yet";
    online.watching().view = std::make_shared<online_watch::View>();
    online.watching().view->watch_watchers = 7;
    EXPECT_EQ(online.watchers(), 7);
    online.watching().watch_code = "ABC234";
    EXPECT_EQ(online.status(), "Looking for the match ABC-234...") << "the status is the watching's";
    online.watching().view.reset();

    give_session(true);
    online.watching().watch_code = "ABCDEF";
    EXPECT_EQ(online.watchers(), -1) << "no feed yet";
    online.watching().match_began();
    ASSERT_TRUE(online.watching().feed_running());
    online.watching().feed->watchers = 3;
    EXPECT_EQ(online.watchers(), 3);
    online.watching().feed->given_up = true;
    EXPECT_EQ(online.watchers(), -1);
}

TEST_F(Controller, SelectScreenBytesComeFromGameRam)
{
    const hdn::Profile* p = board.profile;
    ASSERT_TRUE(p && p->select_cursor_addr && p->mode_addr);
    // Before a ROM set is loaded the board has no RAM: nothing to read.
    int low = -1, cursor = -1;
    EXPECT_FALSE(online.sel_cursor(0, low, cursor));
    EXPECT_FALSE(online.sel_joined(1));
    board.ram.assign(0x800000, 0);
    auto poke = [&](uint32_t a, uint8_t v) { board.ram[a ^ 3] = v; };
    EXPECT_FALSE(online.sel_cursor(0, low, cursor));  // not the cursor screen
    poke(p->mode_addr + 8, 18);
    poke(p->select_cursor_addr + 128 - 1, 0x03);
    poke(p->select_cursor_addr + 128, 6);
    EXPECT_TRUE(online.sel_cursor(1, low, cursor));
    EXPECT_EQ(low, 1);
    EXPECT_EQ(cursor, 6);
    poke(p->select_cursor_addr + 128, 7);
    EXPECT_FALSE(online.sel_cursor(1, low, cursor));
    poke(p->select_cursor_addr - 3, 21);
    EXPECT_EQ(online.sel_fighter(0), 21);
    poke(0x10009F, 0x20);
    EXPECT_FALSE(online.sel_joined(0));
    EXPECT_TRUE(online.sel_joined(1));
}

// Nothing switches a session's lockstep on; a step that finds it on switches
// it off with one log line, and a step without it writes no such line.
TEST_F(Controller, AStepInLockstepSwitchesItOffOnce)
{
    board.ram.assign(0x800000, 0);
    give_session(true);
    kxnet::Session& s = *online.match().session;
    testing::internal::CaptureStderr();
    online.step(0);
    online.step(0);
    s.set_lockstep(true);
    online.step(0);
    online.step(0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s.lockstep());
    size_t lines = 0;
    for (size_t at = log.find("online: the character select over: rollback again, input delay "); at != std::string::npos;
         at = log.find("online: the character select over: rollback again, input delay ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

TEST_F(Controller, StartWaitAtTheMatchStartThenForARematch)
{
    give_session(true);  // this side is player 1: the local words
    auto& mine = kxnet::SessionTestDoor::local_inputs(*online.match().session);
    auto& theirs = kxnet::SessionTestDoor::remote_inputs(*online.match().session);
    mine.assign(10, 0);
    theirs.assign(10, 0);
    EXPECT_EQ(online.start_wait(), 1);
    mine.push_back(0x100);
    EXPECT_EQ(online.start_wait(), 2);
    theirs.push_back(0x100);
    EXPECT_EQ(online.start_wait(), 0);

    // A versus match played; player 2 goes out of the game at frame 200 and
    // had pressed Start in the frame before: the backward search finds it,
    // logged once.
    online.match().versus_seen = true;
    online.match().after_versus_players = 1;
    mine.resize(210, 0);
    theirs.resize(210, 0);
    theirs[199] = 0x100;
    online.match().score.players = 1;
    online.match().score.seen[2] = 1;
    online.match().out_frame[1] = 200;
    testing::internal::CaptureStderr();
    EXPECT_EQ(online.start_wait(), 0);
    EXPECT_EQ(online.start_wait(), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("online: player 2 pressed Start at frame 199, 1 frames before they went out at 200\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("pressed Start", log.find("pressed Start") + 1), std::string::npos) << log;
    EXPECT_NE(log.find("online: player 2 out of the game at frame 200 (seen at 210)\n"), std::string::npos) << log;
    EXPECT_TRUE(online.rematch_coming());

    // Player 1 goes out too, without a press: this side waits.
    online.match().score.players = 0;
    online.match().score.seen[2] = 0;
    online.match().out_frame[0] = 205;
    testing::internal::CaptureStderr();
    EXPECT_EQ(online.start_wait(), 3);
    // A press after the reading caught up ends the wait.
    mine.push_back(0x100);
    EXPECT_EQ(online.start_wait(), 0);
    const std::string log2 = testing::internal::GetCapturedStderr();
    EXPECT_NE(log2.find("online: player 1 pressed Start at frame 210\n"), std::string::npos) << log2;
    // Player 1 left the game since the versus match ended: no rematch of those two.
    EXPECT_FALSE(online.rematch_coming());
}

// After a versus match the player who went out brings a rematch only by
// pressing Start: until then the other side waits for them and none is coming.
TEST_F(Controller, ARematchComesOnlyOnceThePlayerWhoWentOutPressesStart)
{
    give_session(true);  // this side is player 1
    auto& mine = kxnet::SessionTestDoor::local_inputs(*online.match().session);
    auto& theirs = kxnet::SessionTestDoor::remote_inputs(*online.match().session);
    mine.assign(10, 0);
    theirs.assign(10, 0);
    mine.push_back(0x100);
    theirs.push_back(0x100);
    ASSERT_EQ(online.start_wait(), 0);

    // Player 2 went out at frame 200 with no press before or since.
    online.match().versus_seen = true;
    online.match().after_versus_players = 1;
    online.match().score.players = 1;
    online.match().out_frame[1] = 200;
    mine.resize(210, 0);
    theirs.resize(210, 0);
    testing::internal::CaptureStderr();  // the reading's log lines
    EXPECT_EQ(online.start_wait(), 4);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(online.rematch_coming());
    theirs.push_back(0x100);
    testing::internal::CaptureStderr();
    EXPECT_EQ(online.start_wait(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(online.rematch_coming());
}

// A played match begins: a host with a watch code starts its match's feed;
// a host without one, or the guest, sends nothing.
// A match beginning tells whom this player plays (a notice of kind 0), then
// what the match is (kind 3), and is playing from then on.
TEST_F(Controller, AMatchsBeginningNamesTheOpponentThenTheMatch)
{
    give_session(true);
    online.activity().mode = 1;
    online.match().begin("BEA");
    EXPECT_EQ(online.activity().mode, 3);
    Online::Notice n;
    ASSERT_TRUE(online.next_notice(n));
    EXPECT_EQ(n.kind, 0);
    EXPECT_EQ(n.text.en(), "Playing BEA: press Start");
    ASSERT_TRUE(online.next_notice(n));
    EXPECT_EQ(n.kind, 3);
    EXPECT_EQ(n.text.en(), online.match().match_said().en());
    EXPECT_FALSE(online.next_notice(n));
}

// A session's start begins the match in every area: a room not kept for the
// next in line is closed at the lobby (a guest closes nothing), the play
// notice comes, the quick-match ticket goes, a kept room's line is asked
// about at once, the seat records start over, and watching counts afresh
// and begins its feed for a host with a watch code.
TEST_F(Controller, ASessionsStartBeginsTheMatchEverywhere)
{
    struct Row {
        const char* name;
        bool host;
        bool kept;
        const char* watch_code;
        bool closed;
    };
    const Row rows[] = {
        {"a host whose room is kept", true, true, "ABCDEF", false},
        {"a host whose room is not kept", true, false, "", true},
        {"a guest", false, false, "ABCDEF", false},
    };
    const std::string key(32, 'k');
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        online.stop();
        for (Online::Notice old; online.next_notice(old);) {
        }
        online.activity().lobby_url = "http://127.0.0.1:9";
        give_session(r.host);
        online.activity().mode = r.host ? 1 : 2;
        online.activity().lobby = true;
        online.activity().lobby_step = 6;
        online.activity().room_code = "ABC234";
        online.lobby().room_key = key;
        online.lobby().room_kept = r.kept;
        online.lobby().closed_code.clear();
        online.lobby().ticket = "7";
        online.rooms2().select_state.join_bits = 3;
        online.watching().watch_code = r.watch_code;
        online.watching().watch_count = 5;
        kxnet::SessionTestDoor::config(*online.match().session).lost_ms = 1e9;
        kxnet::SessionTestDoor::events(*online.match().session).push_back({kxnet::Session::Event::started, "BEA"});
        testing::internal::CaptureStderr();
        online.poll(1000);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(online.activity().mode, 3);
        Online::Notice n;
        ASSERT_TRUE(online.next_notice(n));
        EXPECT_EQ(n.kind, 0);
        EXPECT_EQ(n.text.en(), "Playing BEA: press Start");
        EXPECT_EQ(online.lobby().room_key.empty(), r.closed);
        EXPECT_EQ(online.lobby().closed_code, r.closed ? "ABC234" : "");
        EXPECT_EQ(online.lobby().ticket, "");
        EXPECT_EQ(online.lobby().line_state.next_ms, r.host && r.kept ? 1000 : 0);
        EXPECT_EQ(online.rooms2().select_state.join_bits, 0);
        EXPECT_EQ(online.watching().watch_count, -1);
        EXPECT_EQ(online.watching().watch_count_ms, 4000);
        EXPECT_EQ(online.watching().feed_running(), r.host && *r.watch_code);
    }
}

// A stop leaves nothing of the activity: the effects DSP runs again, the
// listed name, the watch code, key and count and the sound queue are
// cleared, the mode, step and lobby flag go back to idle, and a viewer logs
// the code it stopped watching.
TEST_F(Controller, AStopLeavesNothingOfTheActivity)
{
    for (int mode : {4, 1}) {
        SCOPED_TRACE(mode);
        std::vector<bool> dsp;
        online.match().game.skip_dsp = [&](bool skip) { dsp.push_back(skip); };
        online.activity().mode = mode;
        online.activity().lobby = true;
        online.activity().lobby_step = 3;
        online.activity().host_problem = tr::line::plain("gone");
        online.match().ping_check = true;
        online.lobby().listed_as = "DEN";
        online.watching().watch_code = "ABCDEF";
        online.watching().watch_key = std::string(32, 'k');
        online.watching().watch_count = 5;
        online.match().game.sound_queue = true;
        online.lobby().job = std::make_shared<online_core::Job>();
        online.lobby().room_kept = true;
        online.lobby().room_poll_state[0] = 2;
        online.match().udp = std::make_unique<kxnet::UdpLink>();
        online.match().room_link = std::make_unique<kxnet::RoomLink>();
        // The spectating side: a replay with its requests out.
        online.watching().view = std::make_shared<online_watch::View>();
        online.watching().view->seen_fetch = std::make_shared<online_core::Fetch>();
        online.watching().view->ask_fetch = std::make_shared<online_core::Fetch>();
        online.watching().spectator.reset(new kxnet::watch::Spectator(&online.match().game));
        testing::internal::CaptureStderr();
        online.stop_activity(false, 0);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(online.watching().spectator);
        EXPECT_FALSE(online.watching().view->seen_fetch);
        EXPECT_FALSE(online.watching().view->ask_fetch);
        EXPECT_EQ(dsp, std::vector<bool>{false});
        EXPECT_EQ(log.find("online: stopped watching ABC-DEF\n") != std::string::npos, mode == 4) << log;
        EXPECT_EQ(online.lobby().listed_as, "");
        EXPECT_EQ(online.watching().watch_code, "");
        EXPECT_EQ(online.watching().watch_key, "");
        EXPECT_EQ(online.watching().watch_count, -1);
        EXPECT_FALSE(online.match().game.sound_queue);
        EXPECT_EQ(online.activity().mode, 0);
        EXPECT_EQ(online.activity().lobby_step, 0);
        EXPECT_FALSE(online.activity().lobby);
        EXPECT_TRUE(online.activity().host_problem.empty());
        EXPECT_FALSE(online.match().ping_check);
        EXPECT_FALSE(online.lobby().job);
        EXPECT_FALSE(online.lobby().room_kept) << "the lobby's side stopped too";
        EXPECT_EQ(online.lobby().room_poll_state[0], 0);
        EXPECT_FALSE(online.match().udp);
        EXPECT_FALSE(online.match().room_link);
        online.match().game.skip_dsp = nullptr;
    }
}

// With no match or activity before, PLAY AGAIN and TRY AGAIN start nothing
// and say why.
TEST_F(Controller, AgainWithNothingBeforeIsRefused)
{
    OnlineSettings s;
    s.address = "127.0.0.1:7000";
    tr::line err;
    EXPECT_FALSE(online.play_again(s, err));
    EXPECT_EQ(err.id, tr::line(tr::NO_MATCH_AGAIN).id);
    EXPECT_EQ(online.activity().mode, 0);
    err = {};
    EXPECT_FALSE(online.try_again(s, err));
    EXPECT_EQ(err.id, tr::line(tr::NOTHING_TO_TRY).id);
    EXPECT_EQ(online.activity().mode, 0);
}

TEST_F(Controller, AMatchBeginningStartsTheFeedOnlyForAHostWithAWatchCode)
{
    struct Row {
        bool host;
        const char* code;
        bool feeds;
    };
    const Row rows[] = {{true, "ABCDEF", true}, {true, "", false}, {false, "ABCDEF", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.host ? "host " : "guest ") + r.code);
        online.stop();
        give_session(r.host);
        online.watching().watch_code = r.code;
        testing::internal::CaptureStderr();
        online.watching().match_began();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(online.watching().feed_running(), r.feeds);
        EXPECT_EQ(log.find("this match may be watched") != std::string::npos, r.feeds) << log;
    }
}

// The feed's Start names the match as its watchers see it: the host is
// player 1, the opponent player 2, each with their country, and the game,
// terms, build and content that a viewer checks before taking it up.
TEST_F(Controller, AHostsFeedNamesThePlayersAndTheMatchAndCarriesTheScore)
{
    online.match().identity.game = "kx3";
    online.match().identity.version = "1.4.0";
    online.match().identity.content = 0x1234567890abcdefull;
    online.match().identity.name = "ana";
    online.match().country_code = "PT";
    online.match().peer_name = "bea";
    online.match().peer_country = "BR";
    online.match().terms = "1.4.0 delay 2";
    give_session(true);
    online.watching().watch_code = "ABCDEF";
    online.watching().match_began();
    ASSERT_TRUE(online.watching().feed_running());
    const kxnet::watch::Meta& m = online.watching().feed->start.meta;
    EXPECT_EQ(m.p1, "ANA");
    EXPECT_EQ(m.c1, "PT");
    EXPECT_EQ(m.p2, "BEA");
    EXPECT_EQ(m.c2, "BR");
    EXPECT_EQ(m.game, "kx3");
    EXPECT_EQ(m.terms, "1.4.0 delay 2");
    EXPECT_EQ(m.build, "1.4.0");
    EXPECT_EQ(m.content, "1234567890abcdef");
    EXPECT_NE(online.watching().feed->start.match, 0u);

    // Each step hands the feed the score its next push carries: the matches
    // won by players 1 and 2, then their rounds, a byte each.
    online.match().score.wins[0] = 3;
    online.match().score.wins[1] = 300;
    online.match().score.versus_rounds[0] = 7;
    online.match().score.versus_rounds[1] = 255;
    online.watching().feed_step();
    const std::array<uint8_t, 4> pushed{3, 255, 7, 255};
    EXPECT_EQ(online.watching().feed->score, pushed);
}

// A session that goes takes the snapshot for late watchers with it: a copy
// may read the session's ring, so the snapshot stops before the session is
// deleted, whichever way it goes.
TEST_F(Controller, DroppingTheSessionStopsTheSnapshotFirst)
{
    online.watching().snapper.reset(new kxnet::watch::Snapper);
    kxnet::watch::Snapper& sn = *online.watching().snapper;
    give_session(true);
    sn.phase = 2;
    sn.wanted = true;
    online.match().drop_session();
    EXPECT_FALSE(online.match().session);
    EXPECT_EQ(sn.phase, 0);
    EXPECT_FALSE(sn.wanted);
}

// A player who goes out of the game counts a Start pressed up to 172 frames
// before that (about three seconds) as pressed for the rematch.
TEST_F(Controller, StartPressedUpTo172FramesBeforeGoingOutCounts)
{
    struct Row {
        size_t pressed_at;  // player 2's press; they go out at frame 200
        int wait;           // 0 nobody waits, 4 the other player
    };
    for (Row r : {Row{199, 0}, Row{28, 0}, Row{27, 4}}) {
        SCOPED_TRACE(r.pressed_at);
        give_session(true);
        online.match().begin("P2");  // the match's Start bookkeeping afresh
        auto& mine = kxnet::SessionTestDoor::local_inputs(*online.match().session);
        auto& theirs = kxnet::SessionTestDoor::remote_inputs(*online.match().session);
        mine.assign(210, 0);
        theirs.assign(210, 0);
        mine[5] = theirs[5] = 0x100;  // both pressed Start at the match's start
        theirs[r.pressed_at] = 0x100;
        online.match().versus_seen = true;
        online.match().after_versus_players = 1;
        online.match().score.players = 1;
        online.match().score.seen[2] = 1;
        online.match().out_frame[1] = 200;
        EXPECT_EQ(online.start_wait(), r.wait);
    }
}

// This side's identity: the game key, the online version with the options
// this side plays with, in their order, and the rule words it accepts, from
// the edition, the boss and one-on-one settings and the stage select.
TEST(OnlineIdentity, VersionOptionsAndAcceptedRulesFollowTheEditionAndTheSettings)
{
    static const hdn::ZelvraPatches boss_table{};
    hdn::Profile tav_boss = *hdn::KX3_TAV, bn_boss = *hdn::KX3_BN;
    tav_boss.zelvra = &boss_table;
    bn_boss.zelvra = &boss_table;
    struct Row {
        const hdn::Profile* profile;
        int boss;
        bool one_on_one, stage;
        const char* game;
        const char* version;
        std::vector<std::string> accepts;
    };
    const Row rows[] = {
        {hdn::KX3_TAV, 0, false, false, "kx3", "v0.1.7-online-preview", {"stage"}},
        {hdn::KX3_TAV, 1, true, true, "kx3", "v0.1.7-online-preview+stage", {"stage"}},  // no boss table, no 1v1
        {&tav_boss, 2, false, true, "kx3", "v0.1.7-online-preview+zelvra3+stage", {"stage", "zelvra3", "zelvra2"}},
        {&tav_boss, 0, false, false, "kx3", "v0.1.7-online-preview", {"stage", "zelvra3", "zelvra2"}},
        {hdn::KX3_BN, 0, true, false, "kx3bn", "v0.1.7-online-preview+1v1", {"stage", "1v1"}},
        {&bn_boss, 3, true, true, "kx3bn", "v0.1.7-online-preview+zelvra3+1v1+stage",
         {"stage", "1v1", "zelvra3", "zelvra"}},
        {&bn_boss, 1, false, false, "kx3bn", "v0.1.7-online-preview+zelvra3", {"stage", "1v1", "zelvra3", "zelvra"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.version);
        hdn::Halden board;
        board.profile = r.profile;
        Online online{board};
        int waits = 0;
        online.match().game.wait_idle = [&] { ++waits; };
        settings::Settings s;
        s.cheat_zelvra = r.boss;
        s.brennik_1v1 = r.one_on_one;
        s.online.stage_select = r.stage;
        bool done = false;
        online.set_online_identity(done, s);
        EXPECT_TRUE(done);
        EXPECT_EQ(waits, 1) << "the game thread is idle first";
        const online_match::Match& m = online.match();
        EXPECT_EQ(m.identity.game, r.game);
        EXPECT_EQ(m.identity.version, r.version);
        EXPECT_EQ(m.identity.name, "");
        EXPECT_EQ(m.pool, "v0.1.7-online-preview+host1");
        EXPECT_EQ(m.accepts, r.accepts);
        EXPECT_EQ(m.build, "v0.1.23-alpha");
        EXPECT_EQ(m.zelvra_rule, r.boss != 0 && r.profile->zelvra != nullptr);
        EXPECT_EQ(m.game.zelvra, m.zelvra_rule);
        EXPECT_EQ(m.stage_rule, r.stage);
        EXPECT_EQ(m.game.stage_select, r.stage);
        EXPECT_EQ(m.team_edition, std::string(r.game) == "kx3bn");

        // Done stays done: a changed setting is taken only once the flag is cleared.
        s.online.stage_select = !r.stage;
        online.set_online_identity(done, s);
        EXPECT_EQ(waits, 1);
        EXPECT_EQ(m.stage_rule, r.stage);
    }
}

// A lobby activity's status line, the first rule that applies: the ping
// check, then the lobby step (the room opening, the code to send or the quick
// opponent being reached, the wait for a host to open its room again, the
// game starting or the other side being connected to).
TEST_F(Controller, ALobbyActivitysStatusFollowsItsStep)
{
    struct Row {
        const char* status;
        int32_t step;
        bool quick, ping_check;
        const char* name;         // the lobby's name for the opponent
        double reopen_ms;         // the reopen wait's end; the clock is at 5000
        const char* reopen_name;  // the kept host name
        int session;              // 0 none, 1 not begun, 2 begun
    };
    const Row rows[] = {
        {"Connected to BEA: checking the ping...", 6, true, true, "bea", 0, "", 1},
        {"Connected to your opponent: checking the ping...", 3, true, true, "", 0, "", 1},
        {"Opening a room...", 2, false, false, "", 0, "", 0},
        {"Connecting to BEA...", 3, true, false, "bea", 0, "", 0},
        {"Connecting to your opponent...", 3, true, false, "", 0, "", 0},
        {"Send it to your opponent: they choose Online > Enter code and type it", 3, false, false, "bea", 0, "", 0},
        {"Waiting for ANA to open room KXQ-4M7 again...", 4, false, false, "", 5001, "ANA", 0},
        {"Waiting for the host to open room KXQ-4M7 again...", 4, false, false, "", 5001, "", 0},
        {"Finding room KXQ-4M7...", 4, false, false, "", 5000, "ANA", 0},
        {"Starting the game...", 6, true, false, "bea", 0, "", 2},
        {"Connecting to BEA...", 6, true, false, "bea", 0, "", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status);
        online.match().session.reset();
        if (r.session != 0) {
            give_session(false);
            kxnet::SessionTestDoor::begun(*online.match().session) = r.session == 2;
        }
        online.activity().mode = 2;
        online.activity().lobby = true;
        online.activity().lobby_step = r.step;
        online.activity().quick = r.quick;
        online.activity().room_code = "KXQ4M7";
        online.activity().now_ms = 5000;
        online.match().ping_check = r.ping_check;
        online.match().peer_name = r.name;
        online.lobby().reopen_deadline_ms = r.reopen_ms;
        online.lobby().reopen_name = r.reopen_name;
        EXPECT_EQ(online.status(), r.status);
    }
    online.match().session.reset();
}

// While searching (step 5) the status counts the others searching, or says
// why the search goes on; getting ready (step 1) and waiting in a room's line
// (step 4) have lines of their own.
TEST_F(Controller, ASearchsStatusCountsTheOthersOrSaysWhyItSearchesAgain)
{
    struct Row {
        const char* status;
        int32_t step;
        int32_t searching;  // players the lobby counts as searching, this one among them
        tr::line note;
        int32_t place, of;  // this player's place in a room's line
    };
    const Row rows[] = {
        {"Looking for an opponent near you...", 5, 0, {}, 0, 0},
        {"Looking for an opponent near you...", 5, 1, {}, 0, 0},
        {"Looking for an opponent near you (1 more searching)...", 5, 2, {}, 0, 0},
        {"Looking for an opponent near you (4 more searching)...", 5, 5, {}, 0, 0},
        {"Having trouble reaching the online service: still trying...", 5, 5, tr::line(tr::LOBBY_TROUBLE), 0, 0},
        {"BEA was too far away for their ping limit: looking for someone else...", 5, 2,
         tr::line(tr::TOO_FAR_FOR_THEM, {{"name", tr::line::plain("BEA")}}), 0, 0},
        {"gone", 5, 2, tr::line::plain("gone"), 0, 0},
        {"Getting ready...", 1, 0, {}, 0, 0},
        {"In line for room KXQ-4M7: 2 of 3. You play the host when it's your turn.", 4, 0, {}, 2, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status);
        online.activity().mode = 2;
        online.activity().lobby = true;
        online.activity().quick = true;
        online.activity().lobby_step = r.step;
        online.activity().room_code = "KXQ4M7";
        online.activity().search_note = r.note;
        online.lobby().players_searching = r.searching;
        online.lobby().room_poll_state[0] = r.place;
        online.lobby().room_poll_state[1] = r.of;
        online.lobby().reopen_deadline_ms = 1e18;  // the line's place comes first
        EXPECT_EQ(online.status(), r.status);
    }
}

TEST_F(Controller, LobbyDescription)
{
    online.match().identity.game = "kx3";
    online.match().identity.version = "v0.1.7-online-preview+stage";
    online.match().identity.content = 0xABCDEF;
    online.match().identity.name = "AN\"A";
    EXPECT_EQ(online.lobby().me_json(""),
              "{\"game\":\"kx3\",\"version\":\"v0.1.7-online-preview+stage\",\"content\":\"0000000000abcdef\","
              "\"name\":\"AN\\\"A\",\"cands\":[],\"relay\":\"\",\"watchable\":true}");
    online.match().pool = "v0.1.7-online-preview+host1";
    online.match().accepts = {"stage", "zelvra3"};
    online.activity().quick = true;
    online.activity().settings.quick_listed = false;
    EXPECT_EQ(online.lobby().me_json(",\"ticket\":\"t1\""),
              "{\"game\":\"kx3\",\"version\":\"v0.1.7-online-preview+stage\",\"content\":\"0000000000abcdef\","
              "\"name\":\"AN\\\"A\",\"cands\":[],\"relay\":\"\",\"pool\":\"v0.1.7-online-preview+host1\","
              "\"accepts\":[\"stage\",\"zelvra3\"],\"watchable\":true,\"qm_listed\":false,\"ticket\":\"t1\"}");

    // A room link on loopback gives its own candidate; a quick match keeps it
    // (loopback is not a LAN address).
    online.match().room_link = std::make_unique<kxnet::RoomLink>();
    std::string error;
    online.match().room_link->loopback_only(true);
    ASSERT_TRUE(online.match().room_link->open(0, error)) << error;
    const std::string cand = "127.0.0.1:" + std::to_string(online.match().room_link->local_port());
    EXPECT_NE(online.lobby().me_json("").find("\"cands\":[\"" + cand + "\"]"), std::string::npos) << online.lobby().me_json("");
}

TEST(OnlineCandidates, PrivateAddressesAreKeptFromQuickMatches)
{
    const std::pair<const char*, bool> cases[] = {
        {"10.1.2.3:7700", true},       {"172.16.0.1:7700", true},   {"172.31.255.1:1", true},
        {"172.32.0.1:7700", false},    {"172.15.0.1:7700", false},  {"192.168.0.9:7700", true},
        {"192.169.0.9:7700", false},   {"169.254.3.3:7700", true},  {"203.0.113.5:7700", false},
        {"[fc00::1]:7700", true},      {"[FD12::1]:7700", true},    {"[fe80::1]:7700", true},
        {"[Fe80::1]:7700", true},      {"[2001:db8::1]:7700", false}, {"[ff02::1]:7700", false},
        {"127.0.0.1:7700", false},     {"[f", false},
    };
    for (const auto& [c, priv] : cases)
        EXPECT_EQ(online_detail::private_candidate(c), priv) << c;
}

TEST_F(Controller, StopDuringAMatchQuitsOnceAndLeavesIdle)
{
    give_session(true);
    online.activity().lobby = true;
    online.activity().lobby_step = 6;
    online.watching().watch_code = "ABCDEF";
    online.watching().watch_key = std::string(32, 'a');
    online.watching().watch_count = 3;
    online.lobby().room_kept = true;
    online.match().game.sound_queue = true;
    bool dsp = true;
    online.match().game.skip_dsp = [&](bool on) { dsp = on; };
    online.stop_activity(false, 0);
    EXPECT_EQ(link.count(kxnet::Msg::quit), 3u);
    EXPECT_FALSE(dsp);
    EXPECT_EQ(online.activity().mode, 0);
    EXPECT_EQ(online.activity().lobby_step, 0);
    EXPECT_FALSE(online.activity().lobby);
    EXPECT_FALSE(online.match().session);
    EXPECT_TRUE(online.watching().watch_code.empty());
    EXPECT_TRUE(online.watching().watch_key.empty());
    EXPECT_EQ(online.watching().watch_count, -1);
    EXPECT_FALSE(online.lobby().room_kept);
    EXPECT_FALSE(online.match().game.sound_queue);

    // A session that has already ended sends nothing more.
    give_session(true);
    link.out.clear();
    kxnet::SessionTestDoor::state(*online.match().session) = 2;
    online.stop_activity(false, 0);
    EXPECT_TRUE(link.out.empty());
}

// A quick match's guest whose session never reached its opponent searches
// again, twice, with the same room link; the third time the activity fails
// with the reason that names the opponent.
TEST_F(Controller, AQuickGuestThatCannotConnectSearchesAgainTwiceThenFails)
{
    online.activity().lobby = true;
    online.activity().quick = true;
    online.match().room_link = std::make_unique<kxnet::RoomLink>();
    const kxnet::RoomLink* link_before = online.match().room_link.get();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        online.activity().mode = 2;
        online.activity().lobby_step = 6;
        online.match().peer_name = "bea";
        online.match().peer_country = "SE";
        give_session(false);
        online.activity().mode = 2;
        kxnet::Session& s = *online.match().session;
        kxnet::SessionTestDoor::state(s) = 2;
        kxnet::SessionTestDoor::end(s) = kxnet::Session::End::timed_out;
        kxnet::SessionTestDoor::events(s).push_back({kxnet::Session::Event::ended, "timed out"});
        online.poll(1000.0 * attempt);
        EXPECT_FALSE(online.match().session);
        if (attempt < 3) {
            EXPECT_EQ(online.match().connect_failures, attempt);
            EXPECT_EQ(online.activity().mode, 2);
            EXPECT_EQ(online.activity().lobby_step, 5);
            EXPECT_TRUE(online.activity().lobby);
            EXPECT_EQ(online.match().room_link.get(), link_before);
            EXPECT_TRUE(online.match().peer_name.empty());
            EXPECT_TRUE(online.match().peer_country.empty());
            EXPECT_TRUE(online.activity().failure.empty());
        } else {
            EXPECT_EQ(online.activity().mode, 0);
            EXPECT_FALSE(online.activity().lobby);
            EXPECT_FALSE(online.match().room_link);
            EXPECT_EQ(online.activity().failure_step, 6);
            EXPECT_EQ(online.activity().failure.en(),
                      "Couldn't connect to BEA, directly or through the relay. Try again; if it keeps failing, send "
                      "both players' log.txt (README: Online play).");
        }
    }
}

// A quick match whose opponent left because the ping was over their limit
// (quit reason 1) searches again, avoiding that room for a while, and says
// why; an opponent who left for any other reason ends the match, as does
// the same reason outside a quick match.
TEST_F(Controller, AQuickOpponentWhosePingWasOverTheirLimitIsLeftForAnotherSearch)
{
    struct Row {
        const char* what;
        bool quick;
        uint8_t quit_reason;
        bool searches;
    };
    const Row rows[] = {
        {"a quick match, the ping over their limit", true, 1, true},
        {"a quick match, a plain quit", true, 0, false},
        {"a quick match, making way for the next in line", true, 2, false},
        {"a quick match, another reason", true, 3, false},
        {"a room by code, the ping over their limit", false, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        online.lobby().avoid.clear();
        online.activity().search_note = {};
        online.activity().lobby = true;
        online.activity().quick = r.quick;
        online.activity().lobby_step = 6;
        online.activity().room_code = "ABC234";
        online.match().room_link = std::make_unique<kxnet::RoomLink>();
        online.match().peer_name = "BEA";
        give_session(true);
        kxnet::Session& s = *online.match().session;
        kxnet::SessionTestDoor::state(s) = 2;
        kxnet::SessionTestDoor::end(s) = kxnet::Session::End::peer_quit;
        kxnet::SessionTestDoor::peer_quit_reason(s) = r.quit_reason;
        kxnet::SessionTestDoor::events(s).push_back({kxnet::Session::Event::ended, "the peer quit"});
        online.poll(5000);
        EXPECT_FALSE(online.match().session);
        if (r.searches) {
            EXPECT_EQ(online.activity().mode, 2);
            EXPECT_EQ(online.activity().lobby_step, 5);
            EXPECT_TRUE(online.activity().lobby);
            EXPECT_TRUE(online.match().room_link);
            ASSERT_EQ(online.lobby().avoid.size(), 1u);
            EXPECT_EQ(online.lobby().avoid[0].code, "ABC234");
            EXPECT_EQ(online.lobby().avoid[0].added_ms, 5000);
            EXPECT_EQ(online.activity().search_note.en(),
                      "BEA was too far away for their ping limit: looking for someone else...");
        } else {
            EXPECT_EQ(online.activity().mode, 0);
            EXPECT_EQ(online.activity().lobby_step, 0);
            EXPECT_FALSE(online.activity().lobby);
            EXPECT_FALSE(online.match().room_link);
            EXPECT_TRUE(online.lobby().avoid.empty());
            EXPECT_TRUE(online.activity().search_note.empty());
        }
        online.stop_activity(false, 0);
    }
}

// A quick match's session that started measures the ping first: the check
// ends after more than 29 round trips or 10 s, and a ping over this player's
// limit (rounded) quits with the reason byte that tells the peer so, keeps
// away from that room and searches again; a ping within it begins the match.
TEST_F(Controller, AQuickMatchsPingIsCheckedBeforeItsMatchBegins)
{
    struct Row {
        const char* what;
        uint64_t samples;
        double after_ms;  // since the session started
        double ping_ms;
        int outcome;  // 0 still measuring, 1 the match begins, 2 searching again
        const char* note;
        int32_t limit = 100;
    };
    const Row rows[] = {
        {"29 round trips under 10 s", 29, 9999, 500, 0, ""},
        {"30 round trips, within the limit once rounded", 30, 10, 100.49, 1, ""},
        {"30 round trips, over it once rounded", 30, 10, 100.5, 2,
         "BEA's ping was 101 ms, over your limit (100 ms): looking for someone else..."},
        {"10 s without a round trip", 0, 10000, 250, 2,
         "BEA's ping was 250 ms, over your limit (100 ms): looking for someone else..."},
        {"the smallest limit is one", 30, 10, 1.5, 2,
         "BEA's ping was 2 ms, over your limit (1 ms): looking for someone else...", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        online.lobby().avoid.clear();
        online.activity().search_note = {};
        online.activity().lobby = true;
        online.activity().quick = true;
        online.activity().settings.max_ping = r.limit;
        online.activity().lobby_step = 6;
        online.activity().room_code = "ABC234";
        online.match().room_link = std::make_unique<kxnet::RoomLink>();
        online.match().peer_name = "BEA";
        give_session(false);
        online.activity().mode = 2;
        link.out.clear();
        kxnet::Session& s = *online.match().session;
        // Nothing arrives on the test's link: the session must not call the
        // opponent lost meanwhile.
        kxnet::SessionTestDoor::config(s).lost_ms = 1e9;
        kxnet::SessionTestDoor::config(s).interrupted_ms = 1e9;
        kxnet::SessionTestDoor::events(s).push_back({kxnet::Session::Event::started, "started"});
        online.poll(1000);
        EXPECT_TRUE(online.match().ping_check);
        EXPECT_EQ(online.activity().mode, 2);
        kxnet::SessionTestDoor::stats(s).ping_samples = r.samples;
        kxnet::SessionTestDoor::stats(s).ping_ms = r.ping_ms;
        // On Auto, past the first 120 frames: the delay is steered from the
        // poll the check passes in, never while it measures.
        online.match().auto_delay = true;
        kxnet::SessionTestDoor::frame(s) = 121;
        testing::internal::CaptureStderr();
        online.poll(1000 + r.after_ms);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("online: Auto input delay ") != std::string::npos, r.outcome == 1) << log;
        std::vector<uint8_t> reasons;
        for (const auto& d : link.out) {
            kxnet::Reader rd(d);
            kxnet::Header h;
            if (kxnet::read_header(rd, h) && h.type == kxnet::Msg::quit)
                reasons.push_back(kxnet::read_quit(rd));
        }
        EXPECT_EQ(online.match().ping_check, r.outcome == 0);
        if (r.outcome == 2) {
            EXPECT_EQ(reasons, (std::vector<uint8_t>{1, 1, 1}));
            EXPECT_FALSE(online.match().session);
            EXPECT_EQ(online.activity().mode, 2);
            EXPECT_EQ(online.activity().lobby_step, 5);
            ASSERT_EQ(online.lobby().avoid.size(), 1u);
            EXPECT_EQ(online.lobby().avoid[0].code, "ABC234");
            EXPECT_EQ(online.lobby().avoid[0].added_ms, 1000 + r.after_ms);
            EXPECT_EQ(online.activity().search_note.en(), r.note);
        } else {
            EXPECT_TRUE(reasons.empty());
            EXPECT_TRUE(online.match().session);
            EXPECT_EQ(online.activity().mode, r.outcome == 1 ? 3 : 2);
            EXPECT_TRUE(online.lobby().avoid.empty());
        }
        online.stop_activity(false, 0);
    }
}

// Only a quick match from the lobby with a ping limit set measures the ping
// before its match begins; with no limit (0), by a code or by address the
// match begins as the session starts.
TEST_F(Controller, OnlyAQuickMatchWithAPingLimitChecksThePingFirst)
{
    struct Row {
        const char* what;
        bool lobby, quick;
        int32_t limit;
        bool checks;
    };
    const Row rows[] = {
        {"a quick match with a limit", true, true, 100, true},
        {"a quick match without one", true, true, 0, false},
        {"a room by code", true, false, 100, false},
        {"by address", false, false, 100, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        online.activity().lobby = r.lobby;
        online.activity().quick = r.quick;
        online.activity().settings.max_ping = r.limit;
        online.activity().lobby_step = r.lobby ? 6 : 0;
        online.match().peer_name = "BEA";
        if (r.lobby)
            online.match().room_link = std::make_unique<kxnet::RoomLink>();
        online.lobby().ticket = "t-1";
        give_session(false);
        online.activity().mode = 2;
        kxnet::Session& s = *online.match().session;
        kxnet::SessionTestDoor::config(s).lost_ms = 1e9;
        kxnet::SessionTestDoor::config(s).interrupted_ms = 1e9;
        kxnet::SessionTestDoor::events(s).push_back({kxnet::Session::Event::started, "started"});
        testing::internal::CaptureStderr();
        online.poll(1000);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(online.match().ping_check, r.checks);
        EXPECT_EQ(online.activity().mode, r.checks ? 2 : 3);
        EXPECT_EQ(log.find("the ping measured first (at most 100 ms)") != std::string::npos, r.checks) << log;
        // A match begun over the lobby's room link says which way it went;
        // the search ticket is spent once it begins.
        EXPECT_EQ(log.find("online: connected directly, ") != std::string::npos, r.lobby && !r.checks) << log;
        EXPECT_EQ(online.lobby().ticket.empty(), !r.checks);
        online.stop_activity(false, 0);
    }
}

// A match that ends tells why on the last match's record and in a notice,
// unless this side quit; a host whose room the lobby keeps opens it again
// for the next in line, but not after the match went out of step.
// The poll writes the match's statistics lines (every ten seconds) only
// while the match is played, not while its session is still connecting.
TEST_F(Controller, StatisticsLinesOnlyWhileTheMatchIsPlayed)
{
    for (int mode : {3, 2, 1}) {
        SCOPED_TRACE(mode);
        give_session(true);
        online.activity().mode = mode;
        online.match().stats_ms = 1000;
        testing::internal::CaptureStderr();
        online.poll(11000);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("online: frame ") != std::string::npos, mode == 3) << log;
        online.match().session.reset();
    }
}

TEST_F(Controller, AMatchsEndSaysWhyAndAKeptRoomOpensAgainAfterIt)
{
    using End = kxnet::Session::End;
    struct Row {
        const char* what;
        bool host;
        End end;
        uint8_t quit_reason;
        const char* why;  // nullptr: no notice
        bool lost;
        bool reopens;
    };
    const Row rows[] = {
        {"this side quit", true, End::quit, 0, nullptr, false, true},
        {"the opponent left", true, End::peer_quit, 0, "BEA left the match.", false, true},
        {"the guest made way for the room's line", false, End::peer_quit, 2,
         "Others are waiting in BEA's room: you made way for the next in line.", false, false},
        {"the host's opponent made way", true, End::peer_quit, 2, "BEA left the match.", false, true},
        {"the opponent's game went silent", true, End::lost, 0, "BEA's game stopped answering.", true, true},
        {"out of step", true, End::desync, 0, "The match went out of step.", false, false},
        {"another end", true, End::timed_out, 0, "the session's own words", false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A lobby this test cannot reach: the room's opening again fails at once.
        online.activity().settings.lobby = "http://203.0.113.1";
        online.activity().lobby = true;
        online.activity().quick = false;
        online.activity().lobby_step = 6;
        online.activity().room_code = "ABC234";
        online.lobby().room_kept = true;
        online.lobby().room_key = "00ff";
        online.lobby().room_ws.no_ws = true;
        online.lobby().hold_next_at = 1e12;
        give_session(r.host);
        kxnet::Session& s = *online.match().session;
        kxnet::SessionTestDoor::peer_name(s) = "BEA";
        kxnet::SessionTestDoor::state(s) = 2;
        kxnet::SessionTestDoor::end(s) = r.end;
        kxnet::SessionTestDoor::peer_quit_reason(s) = r.quit_reason;
        kxnet::SessionTestDoor::events(s).push_back({kxnet::Session::Event::ended, "the session's own words"});
        Online::Notice n;
        while (online.next_notice(n)) {
        }
        online.activity().last = {};
        testing::internal::CaptureStderr();
        online.poll(5000);
        const std::string log = testing::internal::GetCapturedStderr();
        std::vector<std::string> notices;
        while (online.next_notice(n))
            if (n.kind == 1)
                notices.push_back(n.text.en());
        if (r.why) {
            EXPECT_EQ(online.activity().last.reason.en(), r.why);
            EXPECT_EQ(online.activity().last.lost, r.lost);
            EXPECT_EQ(notices, std::vector<std::string>{r.why});
        } else {
            EXPECT_TRUE(notices.empty());
        }
        EXPECT_FALSE(online.match().session);
        EXPECT_EQ(log.find("online: the room stays: open again for the next in line\n") != std::string::npos,
                  r.reopens)
            << log;
        EXPECT_EQ(log.find("online: the room couldn't open again: The lobby's address (settings.ini's "
                           "online_lobby) must start with https://.\n") != std::string::npos,
                  r.reopens)
            << log;
        online.stop_activity(false, 0);
    }
}

// A guest whose session ends before its match began gives the activity up:
// the failure the page shows, with the step it failed at, and a notice; the
// session and the links gone, the controller idle.
TEST_F(Controller, AGuestThatCannotConnectEndsTheActivityWithItsFailure)
{
    struct Case {
        const char* what;
        bool lobby;
        const char* address;
        kxnet::Session::End end;
        int failure_step;
        const char* failure;
        const char* said = "no answer";  // the session's text
    };
    const Case cases[] = {
        {"by an address on the Internet", false, "203.0.113.5:7000", kxnet::Session::End::timed_out, 6, "no answer"},
        {"by a local address", false, "192.168.1.20:7000", kxnet::Session::End::timed_out, 6,
         "no answer 192.168.1.20 is a local address: it works only on the same network (Wi-Fi, a hotspot). Over "
         "the internet, use the host's public address or a VPN like Tailscale."},
        {"a local address, the host gone silent", false, "192.168.1.20", kxnet::Session::End::lost, 6, "no answer"},
        {"a room by code", true, "", kxnet::Session::End::lost, 6, "no answer"},
        // A refusal for a differing option says what to change, not the
        // session's text.
        {"refused: the host has stage select on", false, "203.0.113.5:7000", kxnet::Session::End::refused, 6,
         "Your opponent has stage select on (Online > Settings): turn it on too to play them, or ask them to turn "
         "it off.",
         "The host has v0.1.7-online-preview+stage, you have v0.1.7-online-preview: you both need the same version."},
        {"refused for another version", false, "203.0.113.5:7000", kxnet::Session::End::refused, 6,
         "The host has v0.2.0, you have v0.1.7-online-preview: you both need the same version.",
         "The host has v0.2.0, you have v0.1.7-online-preview: you both need the same version."},
    };
    online.match().identity.version = "v0.1.7-online-preview";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        online.activity().settings.address = c.address;
        online.activity().lobby = c.lobby;
        online.activity().quick = false;
        online.activity().lobby_step = c.lobby ? 6 : 0;
        online.match().udp = std::make_unique<kxnet::UdpLink>();
        if (c.lobby)
            online.match().room_link = std::make_unique<kxnet::RoomLink>();
        give_session(false);
        online.activity().mode = 2;
        kxnet::Session& s = *online.match().session;
        kxnet::SessionTestDoor::state(s) = 2;
        kxnet::SessionTestDoor::end(s) = c.end;
        kxnet::SessionTestDoor::events(s).push_back({kxnet::Session::Event::ended, c.said});
        testing::internal::CaptureStderr();
        online.poll(1000);
        const std::string log = testing::internal::GetCapturedStderr();
        // Over a room link the path report is logged.
        EXPECT_EQ(log.find("online: didn't connect: relay none\n") != std::string::npos, c.lobby) << log;
        EXPECT_EQ(online.activity().failure.en(), c.failure);
        EXPECT_EQ(online.activity().failure_step, c.failure_step);
        Online::Notice n;
        ASSERT_TRUE(online.next_notice(n));
        EXPECT_EQ(n.kind, 2);
        EXPECT_EQ(n.text.en(), c.failure);
        EXPECT_EQ(online.activity().mode, 0);
        EXPECT_FALSE(online.activity().lobby);
        EXPECT_FALSE(online.match().session);
        EXPECT_FALSE(online.match().udp);
        EXPECT_FALSE(online.match().room_link);
    }
}

// A host by address whose guest was turned away, went or never answered
// says so in a notice and in the search note, with what to change when it
// was a differing option, and opens its port again for the next guest.
TEST_F(Controller, AHostByAddressSaysWhyAGuestCouldntJoinAndWaitsForTheNext)
{
    struct Case {
        const char* what;
        kxnet::Session::End end;
        const char* said;  // the session's text
        const char* why;
    };
    const Case cases[] = {
        {"refused: the guest has stage select off", kxnet::Session::End::refused,
         "Your opponent has v0.1.7-online-preview, you have v0.1.7-online-preview+stage: you both need the same "
         "version.",
         "Your opponent has stage select off, and you have it on (Online > Settings): turn it off to play them."},
        {"refused for another version", kxnet::Session::End::refused,
         "Your opponent has v0.2.0, you have v0.1.7-online-preview+stage: you both need the same version.",
         "Your opponent has v0.2.0, you have v0.1.7-online-preview+stage: you both need the same version."},
        {"the guest went", kxnet::Session::End::peer_quit,
         "Your opponent has v0.1.7-online-preview, you have v0.1.7-online-preview+stage: you both need the same "
         "version.",
         "Your opponent has v0.1.7-online-preview, you have v0.1.7-online-preview+stage: you both need the same "
         "version."},
        {"the guest never answered", kxnet::Session::End::timed_out, "no answer", "no answer"},
    };
    // A free port, found by binding one and letting it go.
    uint16_t port = 0;
    {
        kxnet::UdpLink probe;
        std::string error;
        ASSERT_TRUE(probe.bind(0, error)) << error;
        port = probe.local_port();
    }
    online.match().host_port = port;
    online.match().identity.version = "v0.1.7-online-preview+stage";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        give_session(true);
        online.activity().mode = 1;
        online.activity().lobby = false;
        kxnet::Session& s = *online.match().session;
        kxnet::SessionTestDoor::state(s) = 2;
        kxnet::SessionTestDoor::end(s) = c.end;
        kxnet::SessionTestDoor::events(s).push_back({kxnet::Session::Event::ended, c.said});
        online.poll(1000);
        const std::string line = std::string("A player couldn't join: ") + c.why;
        Online::Notice n;
        ASSERT_TRUE(online.next_notice(n));
        EXPECT_EQ(n.kind, 2);
        EXPECT_EQ(n.text.en(), line);
        EXPECT_FALSE(online.next_notice(n));
        EXPECT_EQ(online.activity().search_note.en(), line);
        // Hosting again on the same port, with a new session.
        EXPECT_EQ(online.activity().mode, 1);
        ASSERT_TRUE(online.match().udp);
        EXPECT_EQ(online.match().udp->local_port(), port);
        ASSERT_TRUE(online.match().session);
        EXPECT_EQ(online.match().session->end(), kxnet::Session::End::none);
        EXPECT_TRUE(online.match().session->host());
        online.stop_activity(false, 0);
    }
}

TEST_F(Controller, StopInARooms2RoomLendsTheLinkToTheRoom)
{
    online.rooms2().room2 = std::make_unique<Online::Room2>();
    online.rooms2().room2->seated = true;
    online.rooms2().room2->in_session = true;
    online.match().room_link = std::make_unique<kxnet::RoomLink>();
    kxnet::RoomLink* link_before = online.match().room_link.get();
    online.stop_activity(false, 0);
    EXPECT_FALSE(online.match().room_link);
    EXPECT_EQ(online.rooms2().room2->link.get(), link_before);
    // The seat's session is over; the seat itself is the room's word.
    EXPECT_FALSE(online.rooms2().room2->in_session);
    EXPECT_TRUE(online.rooms2().room2->seated);
}

// After a match, a host whose room the lobby keeps opens it again for the
// next in line: only when the match was no quick match, the lobby flag is
// set, this side hosts, the room is a kept one and its key is known, and the
// caller allows it. Then the code and key are kept as the pair the next host
// request offers, and the key is emptied.
TEST_F(Controller, AKeptRoomIsOpenedAgainOnlyForItsHostAfterAMatchOfTheRoom)
{
    struct Row {
        const char* what;
        bool may, lobby, hosting, kept, quick;
        const char* key;
        bool reopens;
    };
    const Row rows[] = {
        {"the host of a kept room", true, true, true, true, false, "00ff", true},
        {"a quick match", true, true, true, true, true, "00ff", false},
        {"not a kept room", true, true, true, false, false, "00ff", false},
        {"the guest", true, true, false, true, false, "00ff", false},
        {"no lobby", true, false, true, true, false, "00ff", false},
        {"no key", true, true, true, true, false, "", false},
        {"the caller refuses", false, true, true, true, false, "00ff", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        online.activity().room_code = "ABC234";
        online.activity().lobby = r.lobby;
        online.activity().quick = r.quick;
        online.match().hosting = r.hosting;
        online.lobby().room_kept = r.kept;
        online.lobby().room_key = r.key;
        online.lobby().closed_code.clear();
        online.lobby().closed_key.clear();
        const std::string got = online.lobby().room_to_reopen(r.may);
        if (r.reopens) {
            EXPECT_EQ(got, "ABC234");
            EXPECT_EQ(online.lobby().closed_code, "ABC234");
            EXPECT_EQ(online.lobby().closed_key, "00ff");
            EXPECT_TRUE(online.lobby().room_key.empty());
        } else {
            EXPECT_EQ(got, "");
            EXPECT_TRUE(online.lobby().closed_code.empty());
            EXPECT_EQ(online.lobby().room_key, r.key);
        }
    }
}

// Stopping while connecting to the opponent over a room link writes the
// link's path report; a stop at any other step writes no such line.
TEST_F(Controller, AStopWhileConnectingLogsTheLinksReport)
{
    struct Row {
        const char* what;
        bool link;
        int mode, step;
        bool logged;
    };
    const Row rows[] = {
        {"connecting over a room link", true, 2, 6, true},
        {"playing", true, 3, 6, false},
        {"still at the lobby", true, 2, 5, false},
        {"no room link", false, 2, 6, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.link)
            online.match().room_link = std::make_unique<kxnet::RoomLink>();
        online.activity().mode = r.mode;
        online.activity().lobby_step = r.step;
        testing::internal::CaptureStderr();
        online.stop_activity(false, 0);
        const std::string log = testing::internal::GetCapturedStderr();
        // A link that has asked no relay and sent nothing reports just that.
        const size_t at = log.find("online: stopped while connecting: ");
        if (r.logged) {
            EXPECT_NE(log.find("online: stopped while connecting: relay none\n"), std::string::npos) << log;
            EXPECT_EQ(log.find("online: stopped while connecting: ", at + 1), std::string::npos) << log;
        } else {
            EXPECT_EQ(at, std::string::npos) << log;
        }
        EXPECT_FALSE(online.match().room_link);
    }
}

}  // namespace

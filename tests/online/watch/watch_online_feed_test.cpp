// The host's sending side of a watchable match against the stand-in lobby on
// loopback: uploads over the feed's WebSocket and the fall-back to HTTPS, the
// match-over push behind a Start still out on the WebSocket, the lobby's pace
// and "off", snapshot reports, the kept room's hold and the guest's count.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "board/halden.h"
#include "online/null_link.h"
#include "online/online.h"
#include "online/stand_in/stand_in_lobby.h"
#include "online/watch/feed.h"
#include "online/watch/send.h"
#include "online/watch/snapper.h"
#include "support/session_door.h"

namespace {

using namespace std::chrono_literals;
using Lobby = kxtest::StandInLobby;

const std::string code = "WAT234";

double wall_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class Feed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lobby.up()) << "the stand-in lobby did not start";
        // The lobby takes uploads only for a room's own watch code and key.
        ASSERT_TRUE(lobby.next_codes({"ROO234", code}));
        const kxnet::http::Reply room = kxnet::http::request(
            "POST", lobby.base_url() + "/v1/host",
            "{\"game\":\"kx3\",\"version\":\"v0.1.7-online-preview\",\"content\":\"0000000000001234\","
            "\"name\":\"ANA\",\"cands\":[],\"relay\":\"\",\"watchable\":true}",
            10000, 65536);
        kxnet::json::Value v;
        ASSERT_TRUE(room.status == 200 && kxnet::json::parse(room.body, v)) << room.body;
        ASSERT_EQ(v["wid"].text, code);
        key = v["wkey"].text;
        online.activity().lobby_url = lobby.base_url();
        online.match().identity.game = "kx3";
        online.match().identity.version = "v0.1.7-online-preview";
        online.match().identity.content = 0x1234;
        online.match().identity.name = "ANA";
        online.watching().watch_code = code;
        online.watching().watch_key = key;
        online.match().hosting = true;
        online.activity().mode = 3;
    }
    // Confirmed input pairs, as the match step would take them.
    void play(uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; ++i) {
            online.watching().feed->inputs.push_back(uint16_t(i & 0xFF));
            online.watching().feed->inputs.push_back(uint16_t(0x100 | (i & 0xFF)));
        }
    }
    // The feed runs on the case's own clock. It starts at a round figure, so
    // a time a case adds to it is exact (the real clock counts from the
    // machine's start, and 3000 ms added to its figure rounds up when the sum
    // crosses a power of two). It moves only while no upload is out. However slow the machine, a lobby's answer then takes no time on
    // it, and none of the feed's limits runs out while the answer comes. The
    // real clock only bounds a wait for what never happens.
    void poll()
    {
        online.activity().now_ms = now;
        online.watching().feed_poll();
    }
    bool uploading() const { return online.watching().feed && online.watching().feed->in_flight > 0; }
    // Polls until `done`, the clock moving `step` ms a poll while nothing is
    // out, for at most `feed_ms` on that clock.
    template <class Done>
    bool poll_until(Done done, double feed_ms = 1e12, double step = 5)
    {
        const double end = now + feed_ms;
        const double wall_end = wall_ms() + 120000;
        for (;;) {
            poll();
            if (done())
                return true;
            if (now >= end || wall_ms() > wall_end)
                return false;
            if (!uploading())
                now += step;
            std::this_thread::sleep_for(1ms);
        }
    }
    // Polls for `feed_ms` on the feed's clock, whatever happens.
    void poll_for(double feed_ms, double step = 5)
    {
        poll_until([] { return false; }, feed_ms, step);
    }
    // Waits on the real clock for what the lobby or a request thread does
    // without the feed's polls.
    template <class Done>
    static bool wait_for(Done done)
    {
        const double end = wall_ms() + 120000;
        while (!done()) {
            if (wall_ms() > end)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    void begin()
    {
        online.activity().now_ms = now;
        online.watching().feed_begin();
    }
    static std::string w_json(const std::string& more) { return "{\"w\":\"" + code + "\"" + more + "}"; }
    int64_t lobby_frames()
    {
        const kxnet::json::Value v = lobby.watch(w_json(""));
        return v["frames"].kind == 2 ? int64_t(v["frames"].number) : -1;
    }
    bool lobby_over() { return lobby.watch(w_json(""))["over"].truth; }
    // Once the Start is out on the feed's WebSocket, swaps that socket for a
    // quiet one of the same feed on which nothing was sent: the Start's
    // answer never comes on it.
    void start_out_on_a_quiet_socket()
    {
        online_watch::Send& w = *online.watching().watch_send;
        auto quiet = std::make_shared<kxnet::http::Socket>(lobby.ws_url("/v1/watch/feed?w=" + code + "&k=" + key));
        ASSERT_TRUE(wait_for([&] { return quiet->state() != 0; }));
        ASSERT_EQ(quiet->state(), 1);
        ASSERT_TRUE(poll_until([&] { return w.feed_ws_waiting; }));
        online_detail::drop_later(std::exchange(w.feed_ws, quiet));
    }

    Lobby lobby;
    double now = 1000;  // the feed's clock, in ms
    std::string key;  // the room's upload key
    hdn::Halden board;
    Online online{board};
};

TEST_F(Feed, TheFirstUploadsGoOverTheWebSocketAndNothingOverHttps)
{
    begin();
    ASSERT_TRUE(online.watching().feed && online.watching().feed->active);
    EXPECT_EQ(online.watching().feed->start.meta.p1, "ANA");
    EXPECT_EQ(online.watching().feed->start.meta.content, "0000000000001234");
    // The first poll only opens the socket: nothing is handed out while it connects.
    poll();
    ASSERT_TRUE(online.watching().watch_send->feed_ws);
    EXPECT_FALSE(online.watching().watch_send->feed_posts[0].fetch);
    EXPECT_FALSE(online.watching().feed->start_taken);
    ASSERT_TRUE(poll_until([&] { return online.watching().feed->start_taken; }));
    play(300);
    lobby.watch(w_json(",\"every\":200"));
    ASSERT_TRUE(poll_until([&] { return online.watching().feed->acked == 300; }));
    EXPECT_EQ(lobby_frames(), 300);
    EXPECT_TRUE(lobby.requests("/v1/watch/start").empty());
    EXPECT_TRUE(lobby.requests("/v1/watch/push").empty());
    EXPECT_FALSE(online.watching().watch_send->feed_ws_off);
}

TEST_F(Feed, ARefusedWebSocketFallsBackToHttpsForTheRestOfTheActivity)
{
    lobby.inject({.path = "/v1/watch/feed", .status = 503, .times = -1});
    begin();
    play(100);
    testing::internal::CaptureStderr();
    const bool sent = poll_until([&] { return online.watching().feed->acked == 100; });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sent) << log;
    EXPECT_NE(log.find("online: watching: the host's WebSocket closed ("), std::string::npos) << log;
    EXPECT_NE(log.find("): sending over HTTPS\n"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "sending over HTTPS"), 1u) << log;
    EXPECT_EQ(log.find(key), std::string::npos) << "the upload key stays out of the log";
    EXPECT_TRUE(online.watching().watch_send->feed_ws_off);
    EXPECT_FALSE(online.watching().watch_send->feed_ws);
    EXPECT_EQ(lobby.requests("/v1/watch/start").size(), 1u);
    EXPECT_GE(lobby.requests("/v1/watch/push").size(), 1u);
    EXPECT_EQ(lobby_frames(), 100);
}

TEST_F(Feed, AWebSocketAnswerLaterThanThreeSecondsSwitchesToHttpsInTheSamePoll)
{
    begin();
    online_watch::Send& w = *online.watching().watch_send;
    // The lobby's answer must not come.
    ASSERT_NO_FATAL_FAILURE(start_out_on_a_quiet_socket());
    const double sent = w.feed_ws_sent_at;
    ASSERT_EQ(sent, now);
    now = sent + 3000;
    poll();
    EXPECT_TRUE(w.feed_ws_waiting) << "3000 ms is not yet too slow";
    EXPECT_FALSE(w.feed_ws_off);
    testing::internal::CaptureStderr();
    now = sent + 3001;
    poll();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("online: watching: the host's WebSocket too slow: sending over HTTPS\n"), std::string::npos)
        << log;
    EXPECT_TRUE(w.feed_ws_off);
    EXPECT_FALSE(w.feed_ws_waiting);
    EXPECT_FALSE(w.feed_ws);
    // The Start that went unanswered goes again over HTTPS in that same poll.
    ASSERT_TRUE(w.feed_posts[0].fetch);
    EXPECT_TRUE(w.feed_posts[0].upload.start);
    ASSERT_TRUE(poll_until([&] { return online.watching().feed->start_taken; }));
    EXPECT_EQ(lobby.requests("/v1/watch/start").size(), 1u);
}

// Only an answer that is a JSON object counts as the lobby's answer time,
// the snapshot's pacing base: a text that is none ends the wait for the
// upload as a failure and leaves the base as it was.
TEST_F(Feed, OnlyAJsonAnswerOnTheWebSocketSetsTheSnapshotsPacingBase)
{
    begin();
    online_watch::Send& w = *online.watching().watch_send;
    const kxnet::watch::Snapper& s = *online.watching().snapper;
    ASSERT_NO_FATAL_FAILURE(start_out_on_a_quiet_socket());
    const double base_at = s.base_at;
    const double first = w.feed_ws_sent_at;
    now = first + 700;
    lobby.watch(w_json(",\"send\":\"not an answer\""));
    // The text ends the wait as a failure, and the Start goes again on the
    // same socket in that poll.
    ASSERT_TRUE(poll_until([&] { return w.feed_ws_sent_at != first; }));
    EXPECT_FALSE(online.watching().feed->start_taken);
    EXPECT_EQ(s.base_at, base_at) << "a text that is no JSON object is no answer";
    // The lobby answers the Start sent again.
    const double sent = w.feed_ws_sent_at;
    ASSERT_TRUE(w.feed_ws_waiting);
    now = sent + 700;
    ASSERT_TRUE(poll_until([&] { return online.watching().feed->start_taken; }));
    EXPECT_EQ(s.base_ms, 700);
    EXPECT_EQ(s.base_at, sent + 700);
}

// The match ends while the Start is still out on the WebSocket: the last push
// must not go ahead of it, nor be held back by it.
TEST_F(Feed, TheMatchOverPushWaitsForAStartStillOutOnTheWebSocket)
{
    begin();
    ASSERT_TRUE(poll_until([&] { return online.watching().watch_send->feed_ws_waiting; }));
    ASSERT_FALSE(online.watching().feed->start_taken);
    play(50);
    online.watching().feed_last();
    EXPECT_TRUE(wait_for([&] { return lobby_over(); }));
    EXPECT_EQ(lobby_frames(), 50);
}

// A match that ends before the lobby took its Start sends the Start, then the
// match-over push behind it only when the Start was taken.
TEST_F(Feed, TheMatchOverPushFollowsAnUnansweredStartOnlyWhenItIsTaken)
{
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the Start refused" : "the Start taken");
        online.stop();
        online.watching().watch_code = code;
        online.watching().watch_key = key;
        online.activity().mode = 3;
        lobby.clear_requests();
        lobby.clear_faults();
        if (refused) {
            ASSERT_TRUE(lobby.inject({.path = "/v1/watch/start", .status = 500}));
        }
        online.activity().now_ms = wall_ms();
        online.watching().feed_begin();
        play(50);
        online.watching().feed_last();  // before any poll: nothing was sent yet
        ASSERT_TRUE(kxtest::wait_until([] { return online_detail::pending_posts().load() == 0; }));
        EXPECT_EQ(lobby.requests("/v1/watch/start").size(), 1u);
        EXPECT_EQ(lobby.requests("/v1/watch/push").size(), refused ? 0u : 1u);
    }
}

TEST_F(Feed, TheMatchOverPushCarriesWhatTheLobbyLacks)
{
    begin();
    play(40);
    ASSERT_TRUE(poll_until([&] { return online.watching().feed->acked == 40; }));
    play(25);
    online.watching().feed_last();
    EXPECT_TRUE(wait_for([&] { return lobby_over(); }));
    EXPECT_EQ(lobby_frames(), 65);
}

// HTTPS answers (the socket refused), each row the lobby's body to the Start.
TEST_F(Feed, TheLobbysAnswersSetThePaceAndWhetherTheStartWasTaken)
{
    struct Row {
        const char* body;
        bool taken;
        double interval;
    };
    const Row rows[] = {
        {"{\"ok\":true,\"has\":0,\"every\":50}", true, 200},
        {"{\"ok\":true,\"has\":0,\"every\":60000}", true, 30000},
        {"{\"ok\":true,\"has\":0,\"every\":750}", true, 750},
        {"{\"ok\":true,\"has\":0}", true, 200},
        {"{\"ok\":true,\"every\":\"9000\"}", true, 200},
        {"{\"has\":0,\"every\":5000}", false, 1},      // no "ok": not taken, pace kept
        {"{\"ok\":false,\"every\":5000}", true, 5000},  // false counts as taken too
        {"not json", false, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.body);
        lobby.clear_faults();
        lobby.inject({.path = "/v1/watch/start", .status = 200, .body = r.body, .times = -1});
        begin();
        online.watching().watch_send->feed_ws_off = true;
        online.watching().feed->interval = 1;
        poll();  // the Start goes out
        const auto sent = online.watching().watch_send->feed_posts[0].fetch;
        ASSERT_TRUE(sent);
        ASSERT_TRUE(wait_for([&] { return sent->done.load(); }));
        poll();  // its answer is read (a refused Start goes again)
        EXPECT_EQ(online.watching().feed->start_taken, r.taken);
        EXPECT_EQ(online.watching().feed->interval, r.interval);
        online.watching().watch_reset();
    }
}

TEST_F(Feed, TheLobbySayingOffStopsTheFeedAndTheMatchGoesOn)
{
    begin();
    ASSERT_TRUE(poll_until([&] { return online.watching().feed->start_taken; }));
    lobby.watch(w_json(",\"off\":true"));
    play(10);
    testing::internal::CaptureStderr();
    const bool stopped = poll_until([&] { return !online.watching().feed->active; });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(count_of(log, "online: watching: the lobby takes no more matches this month: this one isn't sent "
                            "(it goes on)\n"),
              1u)
        << log;
    EXPECT_TRUE(online.watching().watch_send->feed_ws_off);
    EXPECT_FALSE(online.watching().watch_send->feed_ws);
    EXPECT_FALSE(online.watching().feed_running());
    // Nothing more goes out for this match.
    lobby.clear_requests();
    poll_for(300);
    EXPECT_TRUE(lobby.requests("/v1/watch/push").empty());
    EXPECT_TRUE(lobby.requests("/v1/watch/start").empty());
}

// Over HTTPS the lobby's "off" counts in any answer it gives, good or not.
TEST_F(Feed, AnOffInAnyHttpsAnswerToAPushStopsTheFeed)
{
    struct Row {
        int status;
        const char* body;
        bool stops;
    };
    const Row rows[] = {
        {200, "{\"has\":0,\"off\":true}", true},
        {503, "{\"error\":\"off\",\"off\":true}", true},
        {429, "{\"off\":true}", true},
        {503, "{\"error\":\"busy\",\"off\":false}", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.status) + " " + r.body);
        lobby.clear_faults();
        begin();
        online.watching().watch_send->feed_ws_off = true;
        ASSERT_TRUE(poll_until([&] { return online.watching().feed->start_taken; }));
        lobby.inject({.path = "/v1/watch/push", .status = r.status, .body = r.body, .times = -1});
        play(10);
        testing::internal::CaptureStderr();
        const bool stopped = poll_until([&] { return !online.watching().feed->active; }, 1500);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(stopped, r.stops);
        EXPECT_EQ(count_of(log, "watching: the lobby takes no more matches this month"), r.stops ? 1u : 0u) << log;
        online.watching().watch_reset();
    }
}

// A minute without a good answer: the feed gives up, says so once, and
// uploads nothing more; the match itself is not touched.
TEST_F(Feed, AMinuteWithoutAGoodAnswerGivesTheFeedUpWithOneLine)
{
    begin();
    online.watching().watch_send->feed_ws_off = true;
    // 100 ms a poll while no answer is out.
    auto run_until = [&](auto done, double ms) { return poll_until(done, ms, 100); };
    ASSERT_TRUE(run_until([&] { return online.watching().feed->start_taken; }, 10000));
    const double good_at = now;
    lobby.inject({.path = "/v1/watch/push", .status = 500, .times = -1});
    play(30);
    testing::internal::CaptureStderr();
    const bool gave_up = run_until([&] { return online.watching().feed->given_up; }, 90000);
    run_until([] { return false; }, 5000);  // answers still out are taken too
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gave_up);
    EXPECT_GT(now - good_at, 60000);
    EXPECT_EQ(count_of(log, "online: watching: the lobby wasn't reached for a minute: this match can't be watched "
                            "any more (it goes on)\n"),
              1u)
        << log;
    EXPECT_FALSE(online.watching().feed_running());
    EXPECT_EQ(online.activity().mode, 3);
    const size_t pushes = lobby.requests("/v1/watch/push").size();
    run_until([] { return false; }, 3000);
    EXPECT_EQ(lobby.requests("/v1/watch/push").size(), pushes) << "nothing more goes out";
}

// A text on the feed's WebSocket with "snap" true asks the snapper for a
// snapshot for a late watcher; the lobby's answers without it do not.
TEST_F(Feed, ASnapTrueOnTheWebSocketAsksForASnapshotAndNothingElseDoes)
{
    online.activity().now_ms = wall_ms();
    online.watching().feed_begin();
    ASSERT_TRUE(poll_until([&] { return online.watching().feed->start_taken; }));
    ASSERT_TRUE(online.watching().watch_send->feed_ws) << "the Start went over the WebSocket";
    const kxnet::watch::Snapper& s = *online.watching().snapper;
    EXPECT_FALSE(s.wanted);
    lobby.watch(w_json(",\"send\":\"{\\\"snap\\\":true}\""));
    EXPECT_TRUE(poll_until([&] { return s.wanted; }));
}

// Over HTTPS too, an upload's answer with "snap" true asks for a snapshot;
// answers without it do not.
TEST_F(Feed, ASnapTrueInAnHttpsAnswerAsksForASnapshot)
{
    lobby.inject({.path = "/v1/watch/feed", .status = 503, .times = -1});
    begin();
    play(10);
    ASSERT_TRUE(poll_until([&] { return online.watching().feed->acked == 10; }));
    const kxnet::watch::Snapper& s = *online.watching().snapper;
    EXPECT_FALSE(s.wanted);
    lobby.inject({.path = "/v1/watch/push", .body = R"({"has":20,"every":200,"snap":true})"});
    play(10);
    ASSERT_TRUE(poll_until([&] { return online.watching().feed->acked == 20; }));
    EXPECT_TRUE(s.wanted);
}

TEST_F(Feed, EachSnapshotReportIsLoggedOnce)
{
    online.activity().now_ms = 1000;
    online.watching().watch_code.clear();  // no feed, no uploads: only the reports
    online.watching().snapper.reset(new kxnet::watch::Snapper);
    kxnet::watch::Snapper& s = *online.watching().snapper;
    s.finished = 1;
    s.last_frame = 600;
    s.last_size = 28200000;
    s.last_packed = 138700;
    s.copy_ms = 12;
    s.pack_ms = 140;
    s.send_ms = 2500;
    s.dropped = 1;
    s.dropped_early = 1;
    testing::internal::CaptureStderr();
    online.watching().feed_poll();
    online.watching().feed_poll();
    s.dropped = 2;
    online.watching().feed_poll();
    online.watching().feed_poll();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "online: watching: a snapshot for a watcher come late, frame 600: 28.2 MB, 0.14 MB "
                            "packed; copied in 12 ms, packed in 140 ms (on its own thread), sent in 2.5 s\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "online: watching: the snapshot let go: at its pace it wouldn't be sent in time (a "
                            "watcher come late catches up from the match's start)\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "online: watching: the snapshot let go (a watcher come late catches up from the "
                            "match's start)\n"),
              1u)
        << log;
}

TEST_F(Feed, AKeptRoomWithoutItsWebSocketIsHeldEveryFifteenSeconds)
{
    online.lobby().room_kept = true;
    online.activity().room_code = "ROM234";
    online.lobby().room_key = "00ff";
    online.lobby().room_ws.no_ws = true;
    online.watching().watch_code.clear();
    for (double t : {1000.0, 15999.0, 16000.0}) {
        online.activity().now_ms = t;
        online.watching().feed_poll();
    }
    ASSERT_TRUE(wait_for([&] { return lobby.requests("/v1/hold").size() >= 2; }));
    std::this_thread::sleep_for(100ms);
    const std::vector<Lobby::Request> got = lobby.requests("/v1/hold");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body, "{\"code\":\"ROM234\",\"key\":\"00ff\"}");
    // A guest does not hold the room.
    Online guest{board};
    guest.activity().lobby_url = lobby.base_url();
    guest.lobby().room_kept = true;
    guest.lobby().room_key = "00ff";
    guest.activity().mode = 3;
    guest.activity().now_ms = 1000;
    guest.watching().feed_poll();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(lobby.requests("/v1/hold").size(), 2u);
}

// The controller's poll during a match runs the upload driver: here a kept
// room without its WebSocket is held at the first poll.
TEST_F(Feed, AMatchsPollRunsTheUploadDriver)
{
    online.lobby().room_kept = true;
    online.activity().room_code = "ROM234";
    online.lobby().room_key = "00ff";
    online.lobby().room_ws.no_ws = true;
    online.watching().watch_code.clear();
    kxtest::NullLink link;
    online.match().session = std::make_unique<kxnet::Session>(link, online.match().game, kxnet::Identity{},
                                                              kxnet::Config{}, true, std::vector<uint8_t>{});
    kxnet::SessionTestDoor::state(*online.match().session) = 1;
    online.poll(1000);
    EXPECT_TRUE(wait_for([&] { return lobby.requests("/v1/hold").size() == 1; }));
    online.match().session.reset();
}

TEST_F(Feed, TheGuestAsksForTheWatcherCountOnlyWhileItIsShownAtMostOnceAMinute)
{
    ASSERT_TRUE(lobby.configure("{\"watchers\":{\"" + code + "\":7}}"));
    online.match().hosting = false;
    online.watching().watch_count_ms = 0;
    online.activity().now_ms = 1000;
    online.watching().cells_wanted_ms = -10000;  // the rows are not shown
    online.watching().feed_poll();
    EXPECT_FALSE(online.watching().watch_send->count_fetch);
    online.watching().cells_wanted_ms = 0;  // shown 1000 ms ago
    wait_for([&] {
        online.watching().feed_poll();
        return online.watching().watch_count == 7;
    });
    EXPECT_EQ(online.watching().watch_count, 7);
    EXPECT_EQ(online.watchers(), 7);
    EXPECT_EQ(lobby.requests("/v1/watch/count").size(), 1u);
    online.activity().now_ms = 60999;
    online.watching().cells_wanted_ms = 60000;
    online.watching().feed_poll();
    EXPECT_FALSE(online.watching().watch_send->count_fetch) << "less than a minute since the last";
    online.activity().now_ms = 61000;
    online.watching().cells_wanted_ms = 59000;  // shown 2000 ms ago: no longer
    online.watching().feed_poll();
    EXPECT_FALSE(online.watching().watch_send->count_fetch);
    online.watching().cells_wanted_ms = 60000;
    online.watching().feed_poll();
    EXPECT_TRUE(online.watching().watch_send->count_fetch);

    // An answer of 4 KiB is read; one a byte longer is not.
    ASSERT_TRUE(wait_for([&] { return online.watching().watch_send->count_fetch->done.load(); }));
    online.watching().feed_poll();
    ASSERT_FALSE(online.watching().watch_send->count_fetch);
    for (const auto& [size, count] : {std::pair<size_t, int32_t>{4096, 5}, {4097, 5}}) {
        SCOPED_TRACE(size);
        std::string body = "{\"watchers\":" + std::to_string(size == 4096 ? 5 : 9);
        body += std::string(size - body.size() - 1, ' ') + "}";
        ASSERT_TRUE(lobby.inject({.path = "/v1/watch/count", .body = body}));
        online.activity().now_ms += 60000;
        online.watching().cells_wanted_ms = online.activity().now_ms;
        online.watching().feed_poll();
        ASSERT_TRUE(online.watching().watch_send->count_fetch);
        ASSERT_TRUE(wait_for([&] { return online.watching().watch_send->count_fetch->done.load(); }));
        online.watching().feed_poll();
        EXPECT_EQ(online.watching().watch_count, count);
    }
}

TEST_F(Feed, AStopLeavesAFreshInactiveFeedAndNoConnections)
{
    begin();
    play(5);
    ASSERT_TRUE(poll_until([&] { return online.watching().feed->start_taken; }));
    online.watching().watch_reset();
    EXPECT_FALSE(online.watching().feed->active);
    EXPECT_EQ(online.watching().feed->frames_taken(), 0u);
    EXPECT_FALSE(online.watching().watch_send->feed_ws);
    EXPECT_FALSE(online.watching().watch_send->feed_ws_off);
    EXPECT_FALSE(online.watching().watch_send->feed_posts[0].fetch);
}

}  // namespace

// The viewer one poll or step at a time on a test clock: its live stream,
// its snapshot question, a failed replay's restart, the lobby's silence and
// its "no_match", the wait before the players' next match and the effects
// skipped while far behind. A toy match is uploaded to the stand-in lobby on
// loopback, and a watching controller's replay is under way; the test calls
// its polls itself. The lobby's answers arrive on their own threads; the test
// waits for each to land, so only the clock it sets decides what the viewer
// does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/halden.h"
#include "online/online.h"
#include "online/stand_in/stand_in_lobby.h"
#include "online/watch/spectator.h"
#include "online/watch/view.h"
#include "watch_lobby_fixture.h"
#include "watch_match.h"

using kxnet::watch::Spectator;
using watchtest::WatchedMatch;

namespace {

struct ViewerStream : ::testing::Test {
    kxtest::StandInLobby lobby;
    watchtest::LobbyUploads up{lobby};
    WatchedMatch m;
    hdn::Halden board;
    Online online{board};
    online_watch::Watch& w = online.watching();
    watchtest::ViewerToy game{4096, 0x3333};

    // A match of 60 frames at the lobby, and a viewer watching its code.
    void SetUp() override
    {
        ASSERT_TRUE(lobby.up());
        ASSERT_NO_FATAL_FAILURE(up.new_room());
        up.host(m);
        ASSERT_NO_FATAL_FAILURE(m.connect());
        m.feed.start.meta.terms = "1.4.0";
        ASSERT_NO_FATAL_FAILURE(m.play(60));
        online.match().identity.game = "kx3";
        online.match().identity.version = "1.4.0";
        online.match().identity.content = 0x1234567890abcdefull;
        w.watch_game = &game;
        ASSERT_NO_FATAL_FAILURE(begin_watching());
    }
    // Watching the code afresh, the replay with its Start and taking frames.
    void begin_watching()
    {
        OnlineSettings settings;
        settings.lobby = lobby.base_url();
        tr::line err;
        ASSERT_TRUE(online.watch(settings, up.w, err)) << err.en();
        ASSERT_NO_FATAL_FAILURE(take_up_again());
    }
    // A replay of the match from its Start, taking frames.
    void take_up_again()
    {
        w.spectator = std::make_unique<Spectator>(&game);
        ASSERT_TRUE(w.spectator->start(m.feed.start));
        w.spectator->state = Spectator::catching;
        v().watch_match = m.feed.start.match;
    }
    void TearDown() override { online.stop(); }

    online_watch::View& v() { return *w.view; }
    Spectator& sp() { return *w.spectator; }
    void stream_at(double t)
    {
        w.act.now_ms = t;
        w.stream_poll();
    }
    void snap_at(double t)
    {
        w.act.now_ms = t;
        w.snap_poll();
    }
    // Polls the stream at `t` until `done` holds; false when it never does.
    bool stream_at_until(double t, const std::function<bool()>& done)
    {
        return kxtest::wait_until([&] {
            stream_at(t);
            return done();
        });
    }
    // Watching afresh with no "seen" request of its own and no live stream:
    // the case hands in what the lobby answers.
    void watch_quietly()
    {
        online.stop();
        ASSERT_NO_FATAL_FAILURE(begin_watching());
        v().seen_next_ms = 1e18;
        v().live_ok = false;
    }
    // A lobby request come back with `status` and `body`.
    static std::shared_ptr<online_core::Fetch> answered(int32_t status, const std::string& body)
    {
        auto f = std::make_shared<online_core::Fetch>();
        f->status = status;
        f->body = body;
        f->done.store(true);
        return f;
    }
    // Hands the viewer a "seen" answer, as if its request had come back.
    void seen_answer(int32_t status, const std::string& body) { v().seen_fetch = answered(status, body); }
    // Once watching has ended nothing more is asked and no replay taken up.
    void nothing_after_the_end()
    {
        EXPECT_FALSE(v().seen_fetch) << "nothing asked of the lobby after the end";
        EXPECT_FALSE(w.spectator) << "no replay taken up after the end";
    }
    // A replay in `state` with a buffer of 1500 ms, its frames counted as
    // seen; without `replay`, none.
    void replay_as(bool replay, uint32_t state)
    {
        if (!replay) {
            w.spectator.reset();
            return;
        }
        sp().state = state;
        sp().buffer_ms = 1500;
        v().held_count = sp().held();
    }
    bool socket_left(int32_t state)
    {
        return kxtest::wait_until([&] { return v().watch_socket && v().watch_socket->state() != state; });
    }
};

}  // namespace

// A stream stopped on this side (a stall, the next pair connecting) leaves
// the replay no longer live.
TEST_F(ViewerStream, AStreamStoppedHereIsNoLongerLiveAndItsThreadEnds)
{
    stream_at(1000);
    ASSERT_TRUE(v().watch_socket);
    ASSERT_TRUE(socket_left(0));
    ASSERT_TRUE(stream_at_until(1000, [&] { return v().lobby_heard_ms == 1000; }));
    ASSERT_TRUE(sp().live);
    online.watching().stream_stop();
    EXPECT_FALSE(v().watch_socket);
    EXPECT_FALSE(sp().live);

    // The HTTPS stream's thread is told to stop, and ends at its next piece:
    // the lobby's keep-alive after 10 s of its time without frames, if its
    // first Reply came before the stop.
    online.stop();
    ASSERT_NO_FATAL_FAILURE(begin_watching());
    ASSERT_TRUE(lobby.inject({.path = "/v1/watch/ws", .status = 429, .times = -1}));
    ASSERT_TRUE(stream_at_until(1000, [&] { return v().stream != nullptr; }));
    ASSERT_TRUE(sp().live);
    const std::shared_ptr<online_core::Stream> stream = v().stream;
    online.watching().stream_stop();
    EXPECT_FALSE(v().stream);
    EXPECT_FALSE(sp().live);
    EXPECT_TRUE(stream->stop.load());
    ASSERT_TRUE(lobby.advance_clock(10000));
    EXPECT_TRUE(kxtest::wait_until([&] { return stream->done.load(); }));
}

// The live stream is asked for only while the replay takes frames (catching
// up, playing or buffering), the lobby says the match is live and still has
// more of it, and its wait is over: on the WebSocket, or once a socket was
// refused, over HTTPS.
TEST_F(ViewerStream, TheLiveStreamIsAskedForOnlyWhileTheReplayTakesFrames)
{
    struct Row {
        const char* what;
        uint32_t state;
        bool live_ok, lobby_done, refused;
        double next_ms;  // the stream's wait; the clock is at 1000
        int asked;       // 0 nothing, 1 the socket, 2 the HTTPS stream
    };
    const Row rows[] = {
        {"catching up", Spectator::catching, true, false, false, 0, 1},
        {"playing, the wait just over", Spectator::playing, true, false, false, 1000, 1},
        {"buffering, the socket refused", Spectator::buffering, true, false, true, 0, 2},
        {"the Start not yet loaded", Spectator::fresh, true, false, false, 0, 0},
        {"the Start loaded, no frames yet", Spectator::loaded, true, false, false, 0, 0},
        {"ended", Spectator::ended, true, false, false, 0, 0},
        {"not live", Spectator::playing, false, false, false, 0, 0},
        {"the lobby has no more", Spectator::playing, true, true, false, 0, 0},
        {"still waiting", Spectator::playing, true, false, false, 1000.5, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        online.stop();
        ASSERT_NO_FATAL_FAILURE(begin_watching());
        sp().state = r.state;
        v().live_ok = r.live_ok;
        v().lobby_done = r.lobby_done;
        v().socket_refused = r.refused;
        v().stream_next_ms = r.next_ms;
        stream_at(1000);
        EXPECT_EQ(bool(v().watch_socket), r.asked == 1);
        EXPECT_EQ(bool(v().stream), r.asked == 2);
        EXPECT_EQ(sp().live, r.asked == 2);
    }
}

// A socket the lobby took and later closed is opened again 3 s after the
// close; one the lobby never took is not asked for again, the HTTPS stream
// takes over at once.
TEST_F(ViewerStream, AnOpenedSocketThatClosesIsTriedAgainAfterThreeSeconds)
{
    v().watch_random = true;
    v().lobby_match = 0;
    stream_at(1000);
    ASSERT_TRUE(v().watch_socket);
    ASSERT_TRUE(socket_left(0));
    ASSERT_EQ(v().watch_socket->state(), 1) << v().watch_socket->error();
    // The lobby's first message says the socket is its viewer's, and names
    // the match, not a random one.
    ASSERT_TRUE(stream_at_until(1000, [&] { return v().lobby_heard_ms == 1000; }));
    EXPECT_TRUE(sp().live);
    EXPECT_EQ(v().lobby_match, m.feed.start.match);
    EXPECT_FALSE(v().watch_random);

    lobby.watch(R"({"w":")" + up.w + R"(","close_viewers":true})");
    ASSERT_TRUE(socket_left(1));
    stream_at(2000);
    EXPECT_FALSE(v().watch_socket);
    EXPECT_FALSE(v().socket_refused) << "it had opened";
    EXPECT_FALSE(sp().live);
    stream_at(4999);
    EXPECT_FALSE(v().watch_socket);
    EXPECT_FALSE(v().stream) << "no HTTPS stream either";
    stream_at(5000);
    ASSERT_TRUE(v().watch_socket) << "a new socket 3 s after the close";
    EXPECT_FALSE(v().stream);
    online.stop();

    // The lobby refuses the upgrade: the HTTPS stream at once, and no socket
    // again while this code is watched.
    ASSERT_NO_FATAL_FAILURE(begin_watching());
    ASSERT_TRUE(lobby.inject({.path = "/v1/watch/ws", .status = 429, .times = -1}));
    stream_at(1000);
    ASSERT_TRUE(socket_left(0));
    EXPECT_EQ(v().watch_socket->status(), 429);
    stream_at(1000);
    EXPECT_FALSE(v().watch_socket);
    EXPECT_TRUE(v().socket_refused);
    stream_at(1000);
    EXPECT_TRUE(v().stream) << "the HTTPS stream without a wait";
    EXPECT_FALSE(v().watch_socket);
    EXPECT_TRUE(sp().live);
}

// An open socket that brings no frames for 45 s no longer counts as live:
// the frames requests over HTTPS start again while it stays open, and stop
// once frames come through it again.
TEST_F(ViewerStream, AnOpenSocketSilentFor45SecondsLetsTheFramesRequestsResume)
{
    stream_at(1000);
    ASSERT_TRUE(socket_left(0));
    ASSERT_EQ(v().watch_socket->state(), 1) << v().watch_socket->error();
    // The lobby's first Reply, its 60 frames, comes through the socket.
    ASSERT_TRUE(stream_at_until(2000, [&] { return v().socket_heard_ms == 2000; }));
    const auto lobby_holds = [&] { return uint32_t(lobby.watch(R"({"w":")" + up.w + R"("})")["frames"].number); };
    const uint32_t held = sp().held();
    EXPECT_EQ(held, lobby_holds());
    EXPECT_TRUE(sp().live);
    EXPECT_EQ(sp().want(2000), "");

    stream_at(2000 + 44999.5);
    EXPECT_TRUE(sp().live);
    stream_at(2000 + 45000);
    EXPECT_FALSE(sp().live);
    EXPECT_EQ(sp().want(2000 + 45000), "frames");
    ASSERT_TRUE(v().watch_socket);
    EXPECT_EQ(v().watch_socket->state(), 1) << "the socket stays open";

    ASSERT_NO_FATAL_FAILURE(m.play(180));  // a push or more to the lobby
    ASSERT_TRUE(stream_at_until(50000, [&] { return v().socket_heard_ms == 50000; }));
    EXPECT_TRUE(sp().live);
    EXPECT_GT(sp().held(), held);
}

// An HTTPS stream that ends (the socket refused) is asked for again 3 s
// later, or a minute later when the lobby said it was busy.
TEST_F(ViewerStream, AnEndedHttpsStreamIsAskedForAgainAfterThreeSecondsOrAMinuteWhenBusy)
{
    struct Row {
        int32_t status;
        double wait_ms;
    };
    for (const Row r : {Row{503, 3000}, Row{429, 60000}}) {
        SCOPED_TRACE(r.status);
        online.stop();
        ASSERT_TRUE(lobby.clear_faults());
        ASSERT_NO_FATAL_FAILURE(begin_watching());
        ASSERT_TRUE(lobby.inject({.path = "/v1/watch/ws", .status = 429, .times = -1}));
        // Every stream is refused, so a request still on its way from the
        // row before cannot take this row's refusal.
        ASSERT_TRUE(lobby.inject({.path = "/v1/watch/live", .status = r.status, .error = "busy", .times = -1}));
        stream_at(1000);
        ASSERT_TRUE(socket_left(0));
        stream_at(1000);
        ASSERT_TRUE(v().socket_refused);
        stream_at(1000);
        ASSERT_TRUE(v().stream);
        ASSERT_TRUE(stream_at_until(1000, [&] { return !v().stream; })) << "the stream ended";
        stream_at(1000 + r.wait_ms - 1);
        EXPECT_FALSE(v().stream);
        EXPECT_FALSE(v().watch_socket);
        stream_at(1000 + r.wait_ms);
        EXPECT_TRUE(v().stream) << "asked for again";
    }
}

// The host's snapshot is downloaded only when it lies more than 600 frames
// ahead of the replay, whether the lobby names it at once or once it was
// pending; a pending one is asked about again every second.
TEST_F(ViewerStream, ASnapshotIsTakenOnlyWhenMoreThan600FramesAhead)
{
    struct Row {
        const char* name;
        uint32_t played;
        bool pending_first;  // the lobby first says the snapshot is being made, at frame 1000
        bool caught_up;      // the replay caught up while it was pending
        std::string answer;  // the lobby's answer then
        int32_t step;        // 2 downloading, 3 from the start
        int32_t status = 0;  // the answer's status when not 200
    };
    const Row rows[] = {
        {"601 ahead", 300, false, false, R"({"frame":901,"pending":false})", 2},
        {"600 ahead", 300, false, false, R"({"frame":900,"pending":false})", 3},
        {"no frame", 300, false, false, R"({"frame":-1,"pending":false})", 3},
        {"ready after pending, 601 ahead", 399, true, false, R"({"frame":1000,"pending":false})", 2},
        {"ready after pending, 600 ahead", 400, true, false, R"({"frame":1000,"pending":false})", 3},
        {"caught up while pending, 601 ahead", 399, true, true, R"({"frame":-1,"pending":true})", 2},
        {"caught up while pending, 600 ahead", 400, true, true, R"({"frame":-1,"pending":true})", 3},
        {"a refusal, whatever it says", 300, false, false, R"({"frame":901,"pending":false})", 3, 404},
        {"an answer that is no object", 300, false, false, R"([901])", 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        online.stop();
        ASSERT_NO_FATAL_FAILURE(begin_watching());
        v().watch_meta.snap = true;
        sp().played = 300;
        // The lobby's next answer to the snapshot question is `body`: a
        // question goes at `t` (when one is due) and its answer is read, in
        // the same poll when it came back at once.
        const auto answer_at = [&](double t, const std::string& body, int32_t status = 0) {
            ASSERT_TRUE(lobby.inject({.path = "/v1/watch/snap", .status = status, .body = body}));
            snap_at(t);
            if (v().snap_fetch) {
                ASSERT_TRUE(kxtest::wait_until([&] { return v().snap_fetch->done.load(); }));
                snap_at(t);
            }
            ASSERT_FALSE(v().snap_fetch) << "the answer read";
        };
        if (r.pending_first) {
            ASSERT_NO_FATAL_FAILURE(answer_at(1000, R"({"frame":1000,"pending":true})"));
            ASSERT_EQ(v().snap_step, 4);
            EXPECT_EQ(v().snap_pending_frame, 1000);
            snap_at(1999);
            EXPECT_FALSE(v().snap_fetch) << "asked again only after a second";
            v().caught_up = r.caught_up;
            sp().played = r.played;
            ASSERT_NO_FATAL_FAILURE(answer_at(2000, r.answer));
        } else {
            sp().played = r.played;
            ASSERT_NO_FATAL_FAILURE(answer_at(1000, r.answer, r.status));
        }
        EXPECT_EQ(v().snap_step, r.step);
        EXPECT_EQ(bool(v().snap_get), r.step == 2);
        // The download asks the same path: done before the next row's answer is set.
        if (v().snap_get) {
            ASSERT_TRUE(kxtest::wait_until([&] { return v().snap_get->done.load(); }));
        }
    }
}

// A replay that goes out of step starts over from the match's start; when it
// had begun from the host's snapshot, no snapshot is used again while this
// code is watched.
TEST_F(ViewerStream, AReplayFromASnapshotThatGoesOutOfStepStartsOverWithoutOne)
{
    for (bool from_snapshot : {false, true}) {
        SCOPED_TRACE(from_snapshot ? "from a snapshot" : "from the start");
        online.stop();
        ASSERT_NO_FATAL_FAILURE(begin_watching());
        v().watch_meta.snap = true;
        v().from_snapshot = from_snapshot;
        sp().state = Spectator::failed;
        sp().note = "The match went out of step here at frame 9 (the players' game and this one differ).";
        online.poll(2000);
        EXPECT_FALSE(w.spectator) << "started over";
        EXPECT_EQ(v().restarts, 1u);
        EXPECT_EQ(v().watch_match, 0u);
        EXPECT_EQ(v().snap_failed, from_snapshot);
        // The same match taken up again asks for a snapshot only when none failed.
        const kxnet::watch::Meta meta = v().watch_meta;
        ASSERT_NO_FATAL_FAILURE(take_up_again());
        v().watch_meta = meta;
        snap_at(3000);
        EXPECT_EQ(v().snap_step, from_snapshot ? 3 : 1);
        if (v().snap_fetch) {
            ASSERT_TRUE(kxtest::wait_until([&] { return v().snap_fetch->done.load(); }));
        }
    }
}

// A downloaded snapshot the replay fails on loading ends that replay as one
// from a snapshot: it starts over from the match's start and no snapshot is
// asked for again. One the replay merely turns down (another format) leaves
// it running from the start, and a later restart still asks for one.
TEST_F(ViewerStream, ASnapshotThatBreaksTheReplayIsNotAskedForAgain)
{
    struct Row {
        const char* name;
        bool loads;       // the game takes the snapshot's state
        uint32_t format;  // the snapshot's format (the game's is 0x70E5)
        bool broke;       // the replay failed on it
    };
    const Row rows[] = {
        {"the game cannot load it", false, 0x70E5, true},
        {"another format", true, 0x70E6, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        online.stop();
        ASSERT_NO_FATAL_FAILURE(begin_watching());
        v().watch_meta.snap = true;
        game.load_ok = r.loads;
        auto get = std::make_shared<online_watch::SnapGet>();
        get->status = 200;
        get->ok = true;
        get->snap.match = m.feed.start.match;
        get->snap.frame = 900;
        get->snap.format = r.format;
        get->snap.state = game.mem;
        get->snap.hash = kxnet::watch::state_hash(get->snap.state, game.hash_skip());
        get->done.store(true);
        v().snap_get = get;
        v().snap_step = 2;
        snap_at(2000);
        EXPECT_EQ(v().snap_step, 3);
        EXPECT_FALSE(v().snap_get);
        ASSERT_EQ(sp().state == Spectator::failed, r.broke);
        game.load_ok = true;
        if (!r.broke) {
            // The replay from the start goes out of step later on.
            sp().state = Spectator::failed;
            sp().note = "The match went out of step here at frame 9 (the players' game and this one differ).";
        }
        online.poll(3000);
        EXPECT_FALSE(w.spectator) << "started over";
        EXPECT_EQ(v().snap_failed, r.broke);
        // The next poll takes the same match up again, from its start.
        v().lobby_match = m.feed.start.match;
        online.poll(3500);
        ASSERT_TRUE(w.spectator);
        ASSERT_TRUE(sp().start(m.feed.start));
        sp().state = Spectator::catching;
        snap_at(4000);
        EXPECT_EQ(v().snap_step, r.broke ? 3 : 1) << "a snapshot asked for again only when none broke the replay";
        if (v().snap_fetch) {
            ASSERT_TRUE(kxtest::wait_until([&] { return v().snap_fetch->done.load(); }));
        }
    }
}

// A downloaded snapshot is jumped to only when it came whole and the replay
// from the start has not caught up meanwhile; otherwise the replay goes on
// from the start, and the log says why.
TEST_F(ViewerStream, ADownloadedSnapshotIsTakenOnlyWhenItCameBeforeTheReplayCaughtUp)
{
    struct Row {
        const char* name;
        bool ok;  // the download came whole
        bool caught_up;
        bool taken;
        const char* line;
    };
    const Row rows[] = {
        {"refused", false, false, false, "online: watching: the snapshot couldn't be had (404): the match from its start\n"},
        {"caught up meanwhile", true, true, false, "online: watching: caught up from the start before the snapshot came\n"},
        {"taken", true, false, true, "online: watching: from the host's snapshot at frame 900 ("},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        online.stop();
        ASSERT_NO_FATAL_FAILURE(begin_watching());
        v().watch_meta.snap = true;
        v().caught_up = r.caught_up;
        v().stream_next_ms = 9000;
        auto get = std::make_shared<online_watch::SnapGet>();
        get->status = r.ok ? 200 : 404;
        get->ok = r.ok;
        get->snap.match = m.feed.start.match;
        get->snap.frame = 900;
        get->snap.format = 0x70E5;
        get->snap.state = game.mem;
        get->snap.hash = kxnet::watch::state_hash(get->snap.state, game.hash_skip());
        get->done.store(true);
        v().snap_get = get;
        v().snap_step = 2;
        testing::internal::CaptureStderr();
        snap_at(2000);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(r.line), std::string::npos) << log;
        EXPECT_EQ(v().snap_step, 3);
        EXPECT_FALSE(v().snap_get);
        EXPECT_EQ(v().from_snapshot, r.taken);
        EXPECT_EQ(sp().played, r.taken ? 900u : 0u);
        EXPECT_EQ(v().stream_next_ms, r.taken ? 0 : 9000) << "a stream asked for at once from the snapshot's frame";
    }
}

// "seen" requests that get no answer end watching only once the lobby has
// been silent for more than 20 s since it last answered.
TEST_F(ViewerStream, SeenRequestsUnansweredEndWatchingAfter20sOfSilence)
{
    // The lobby answers nothing else either, so however soon its other
    // answers would land, none of them counts as hearing from it.
    for (const char* path : {"/v1/watch/ws", "/v1/watch/live", "/v1/watch/start", "/v1/watch/frames", "/v1/watch/snap"})
        ASSERT_TRUE(lobby.inject({.path = path, .drop = true, .times = -1}));
    v().seen_next_ms = 1e18;  // no request of its own: the test hands the answers in
    v().lobby_heard_ms = 1000;
    const auto unanswered_at = [&](double t) {
        seen_answer(0, "");
        online.poll(t);
    };
    for (double t : {5000.0, 12000.0, 21000.0}) {
        unanswered_at(t);
        ASSERT_EQ(online.activity().mode, 4) << t;
    }
    // The last unanswered request lands after the next one fell due (its
    // wait is longer than the gap between them), and the socket named
    // another match: once watching has ended, neither is taken up.
    v().seen_next_ms = 0;
    v().lobby_match = 0x0123456789abcdefull;
    unanswered_at(21000.5);
    EXPECT_EQ(online.activity().mode, 0);
    EXPECT_EQ(online.activity().failure.id, tr::line(tr::WATCH_LOBBY_GONE).id);
    nothing_after_the_end();
}

// A "seen" answer that ends watching ends the pass there: even with the next
// "seen" request due and another match named by the socket, nothing more is
// asked of the lobby and no replay is taken up.
TEST_F(ViewerStream, ASeenRefusalEndsThePassThere)
{
    struct Row {
        const char* name;
        int32_t status;
        const char* body;
        bool replay;  // a replay under way; else none was ever taken up
        tr::text want;
    };
    const Row rows[] = {
        {"watching off", 503, R"({"error":"off"})", true, tr::WATCH_OFF},
        {"a bad code", 404, R"({"error":"bad"})", true, tr::WATCH_OFF},
        {"full", 429, R"({"error":"full"})", true, tr::WATCH_FULL},
        {"busy", 429, R"({"error":"busy"})", true, tr::WATCH_BUSY},
        {"nothing under the code", 404, "{}", false, tr::WATCH_NOTHING},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        online.stop();
        ASSERT_NO_FATAL_FAILURE(begin_watching());
        if (!r.replay) {
            w.spectator.reset();
            v().watch_match = 0;
        }
        v().seen_next_ms = 0;
        v().lobby_match = 0x0123456789abcdefull;
        seen_answer(r.status, r.body);
        online.poll(2000);
        EXPECT_EQ(online.activity().mode, 0);
        EXPECT_EQ(online.activity().failure.id, tr::line(r.want).id) << online.activity().failure.en();
        nothing_after_the_end();
    }
}

// A "seen" answer that ends nothing marks the lobby as heard; a 200 one is
// read: "live" (a bool, else true; false stops the live stream), "poll_ms"
// clamped to 500..10000, "watchers" clamped to 0..10,000,000, "random" (a
// bool, else false) and "match" when it is 16 hex digits.
TEST_F(ViewerStream, ASeenAnswerIsRead)
{
    struct Row {
        const char* name;
        int32_t status;
        std::string body;
        bool live;
        double poll_ms;
        int32_t watchers;
        bool random;
        uint64_t match;
    };
    const auto lobby_holds = uint32_t(lobby.watch(R"({"w":")" + up.w + R"("})")["frames"].number);
    ASSERT_GT(lobby_holds, 0u);
    // Before each answer: poll_ms 1000, 3 watching, random, no match named.
    const Row rows[] = {
        {"all of it", 200, R"({"live":true,"poll_ms":2500,"watchers":12,"random":true,"match":"00000000000000aB"})",
         true, 2500, 12, true, 0xAB},
        {"nothing", 200, "{}", true, 1000, 3, false, 0},
        {"the smallest poll, no watchers", 200, R"({"poll_ms":100,"watchers":-5})", true, 500, 0, false, 0},
        {"the longest poll, the most watchers", 200, R"({"poll_ms":60000,"watchers":1e12})", true, 10000, 10000000,
         false, 0},
        {"not live", 200, R"({"live":false,"random":false})", false, 1000, 3, false, 0},
        {"not bools", 200, R"({"live":"no","random":1,"poll_ms":"5000","watchers":"9"})", true, 1000, 3, false, 0},
        {"a match of 15 digits", 200, R"({"match":"00000000000000a"})", true, 1000, 3, false, 0},
        {"a match of 17 digits", 200, R"({"match":"00000000000000abc"})", true, 1000, 3, false, 0},
        {"a match with a letter past f", 200, R"({"match":"00000000000000ag"})", true, 1000, 3, false, 0},
        {"not JSON", 200, "live", true, 1000, 3, true, 0},
        {"another success", 201, R"({"live":false,"watchers":12})", true, 1000, 3, true, 0},
        {"a 404 once a match was taken up", 404, "{}", true, 1000, 3, true, 0},
        {"a server error", 500, R"({"error":"off"})", true, 1000, 3, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        online.stop();
        ASSERT_NO_FATAL_FAILURE(begin_watching());
        v().seen_next_ms = 1e18;
        stream_at(1000);
        ASSERT_TRUE(v().watch_socket);
        // The socket's first message (naming the match) and its Reply of
        // all the lobby holds land before the answer, so only the answer
        // decides what is read.
        ASSERT_TRUE(socket_left(0));
        ASSERT_EQ(v().watch_socket->state(), 1) << v().watch_socket->error();
        ASSERT_TRUE(stream_at_until(
            1000, [&] { return v().lobby_match == m.feed.start.match && sp().held() == lobby_holds; }));
        v().lobby_heard_ms = 500;
        v().lobby_match = 0;
        v().watch_watchers = 3;
        v().watch_random = true;
        sp().poll_ms = 1000;
        seen_answer(r.status, r.body);
        online.poll(2000);
        ASSERT_EQ(online.activity().mode, 4);
        EXPECT_EQ(v().lobby_heard_ms, 2000);
        EXPECT_EQ(v().live_ok, r.live);
        EXPECT_EQ(bool(v().watch_socket), r.live) << "the live stream stops when not live";
        EXPECT_EQ(sp().poll_ms, r.poll_ms);
        EXPECT_EQ(v().watch_watchers, r.watchers);
        EXPECT_EQ(v().watch_random, r.random);
        EXPECT_EQ(v().lobby_match, r.match);
    }
}

// "seen" is asked every 15 s while a replay runs, every 2 s while there is
// none or it is over (ended, or run dry after the lobby's last frames).
TEST_F(ViewerStream, SeenIsAskedEvery15sWhileAReplayRunsElseEvery2s)
{
    struct Row {
        const char* name;
        bool replay;
        uint32_t state;
        bool lobby_done;
        double now;  // the frames grew last at 10000; the buffer is 1500 ms
        double wait_ms;
        bool first_buffer = false;  // the replay's buffer as it starts, never ticked
    };
    const Row rows[] = {
        {"replaying", true, Spectator::playing, false, 12500.5, 15000},
        {"replaying the lobby's last frames", true, Spectator::playing, true, 12500, 15000},
        {"no replay", false, Spectator::fresh, false, 12500.5, 2000},
        {"ended", true, Spectator::ended, false, 12500.5, 2000},
        {"run dry after the lobby's last", true, Spectator::playing, true, 12500.5, 2000},
        // Its first buffer of 100 ms: dry 1.1 s after the frames last grew.
        {"only the Start, the lobby's last", true, Spectator::fresh, true, 11100, 15000, true},
        {"only the Start, run dry after the lobby's last", true, Spectator::fresh, true, 11100.5, 2000, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        online.stop();
        ASSERT_NO_FATAL_FAILURE(begin_watching());
        v().live_ok = false;
        v().seen_next_ms = 0;
        v().lobby_done = r.lobby_done;
        v().grew_ms = 10000;
        v().lobby_match = v().watch_match;
        const double first = w.spectator ? sp().buffer_ms : 0;
        replay_as(r.replay, r.state);
        if (r.first_buffer) sp().buffer_ms = first;
        online.poll(r.now);
        ASSERT_EQ(online.activity().mode, 4);
        EXPECT_TRUE(v().seen_fetch);
        EXPECT_EQ(v().seen_next_ms, r.now + r.wait_ms);
    }
}

using ViewerPoll = ViewerStream;

// Another match named under the code while this replay still runs is taken
// up only once this one's frames stopped growing for more than 3 s and more
// than the replay's buffer and 1 s.
TEST_F(ViewerPoll, TheNextMatchWaitsForTheLastOnesFramesToStopGrowing)
{
    struct Row {
        double buffer_ms, not_yet;  // the last time it is not taken up, after the frames stopped growing
    };
    for (Row r : {Row{1500, 3000}, Row{4000, 5000}}) {
        SCOPED_TRACE(r.buffer_ms);
        ASSERT_NO_FATAL_FAILURE(watch_quietly());
        sp().state = Spectator::playing;
        sp().buffer_ms = r.buffer_ms;
        const uint64_t next = m.feed.start.match + 1;
        v().lobby_match = next;
        v().held_count = sp().held();
        v().grew_ms = 10000;
        online.poll(10000 + r.not_yet);
        EXPECT_EQ(v().watch_match, m.feed.start.match);
        online.poll(10000 + r.not_yet + 0.5);
        EXPECT_EQ(v().watch_match, next);
        ASSERT_TRUE(w.spectator);
        EXPECT_EQ(sp().state, Spectator::fresh) << "a new replay from the next match's start";
    }
}

// The players' next match is logged with why the last one was let go: no
// more frames of it (with no replay: none, or the lobby had no more of it);
// nothing more when it had ended or run dry after the lobby's last frames.
TEST_F(ViewerPoll, TheNextMatchIsLoggedWithWhyTheLastWasLetGo)
{
    struct Row {
        const char* name;
        bool replay;
        uint32_t state;
        bool lobby_done;
        std::string why;
    };
    const Row rows[] = {
        {"frames stopped growing", true, Spectator::playing, false, " (no more frames of the last)"},
        {"the last one ended", true, Spectator::ended, false, ""},
        {"ran dry after the lobby's last", true, Spectator::playing, true, ""},
        {"no replay", false, Spectator::fresh, false, " (no more frames of the last)"},
        {"no replay, the lobby had no more", false, Spectator::fresh, true, " (the lobby has no more of the last)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(watch_quietly());
        v().lobby_done = r.lobby_done;
        replay_as(r.replay, r.state);
        v().grew_ms = 10000;
        const uint64_t next = m.feed.start.match + 1;
        v().lobby_match = next;
        ::testing::internal::CaptureStderr();
        online.poll(20000);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(v().watch_match, next);
        EXPECT_NE(log.find(": their next match" + r.why + "\n"), std::string::npos) << log;
    }
}

// A match over with no next one for 45 s ends watching as a match watched:
// its players, their countries, the score, how long it was watched and its
// code are kept for the page that follows, and "match over" is said.
TEST_F(ViewerPoll, AMatchOverWithNoNextOneEndsWatchingAfter45Seconds)
{
    v().seen_next_ms = 1e18;
    v().live_ok = false;
    v().watch_since_ms = 1000;
    v().watch_meta.p1 = "ANA";
    v().watch_meta.p2 = "BO";
    v().watch_meta.c1 = "DE";
    v().watch_meta.c2 = "jp";  // no country
    sp().score = {2, 1, 0, 0};
    sp().state = Spectator::ended;
    // The lobby has no more of it: no frames asked for, whose Reply would
    // bring the lobby's score.
    v().lobby_done = true;
    online.poll(10000);
    online.poll(55000);
    ASSERT_EQ(online.activity().mode, 4) << "45 s after the end, a next match may still come";
    const auto serial = online.activity().serial;
    testing::internal::CaptureStderr();
    online.poll(55000.5);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("online: watching " + up.w.substr(0, 3) + "-" + up.w.substr(3) + ": The match is over.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(online.activity().mode, 0);
    EXPECT_FALSE(w.spectator);
    EXPECT_EQ(online.activity().serial, serial + 1);
    const online_core::LastMatch& last = online.activity().last;
    EXPECT_TRUE(last.valid);
    EXPECT_TRUE(last.watched);
    EXPECT_EQ(last.reason.id, tr::line(tr::WATCH_MATCH_OVER).id);
    EXPECT_EQ(last.names[0], "ANA");
    EXPECT_EQ(last.names[1], "BO");
    EXPECT_EQ(last.countries[0], "DE");
    EXPECT_EQ(last.countries[1], "");
    EXPECT_EQ(last.wins[0], 2u);
    EXPECT_EQ(last.wins[1], 1u);
    EXPECT_EQ(last.seconds, 54);
    EXPECT_EQ(last.watch_code, up.w);
    EXPECT_EQ(v().again_code, up.w);
    Online::Notice n;
    ASSERT_TRUE(online.next_notice(n));
    EXPECT_EQ(n.kind, 1);
    EXPECT_EQ(n.text.id, tr::line(tr::WATCH_MATCH_OVER).id);
}

// A match taken up whose replay got no further than its Start in two
// minutes, while the lobby may still have more of it, ends watching with
// the code's "no match started" notice.
TEST_F(ViewerPoll, AReplayThatNeverBeganEndsWatchingAfterTwoMinutes)
{
    for (const uint32_t state : {uint32_t(Spectator::fresh), uint32_t(Spectator::loaded)}) {
        SCOPED_TRACE(state);
        ASSERT_NO_FATAL_FAILURE(watch_quietly());
        sp().state = state;
        v().lobby_done = false;
        v().spectator_ms = 1000;
        // A request still out: nothing is asked and no answer lands.
        v().ask_fetch = std::make_shared<online_core::Fetch>();
        v().snap_next_ms = 1e18;
        online.poll(121000);
        ASSERT_EQ(online.activity().mode, 4) << online.activity().failure.en();
        online.poll(121000.5);
        EXPECT_EQ(online.activity().mode, 0);
        EXPECT_EQ(online.activity().kind, 6);
        EXPECT_EQ(online.activity().failure.id, tr::line(tr::WATCH_NONE_STARTED).id) << online.activity().failure.en();
        EXPECT_NE(online.activity().failure.en().find(up.w.substr(0, 3) + "-" + up.w.substr(3)), std::string::npos)
            << online.activity().failure.en();
    }
}

// No frames are asked for while a snapshot is asked for or downloaded; once
// it came, was refused, or is only pending, they are again.
TEST_F(ViewerPoll, FramesWaitWhileASnapshotIsAskedForOrDownloaded)
{
    struct Row {
        int32_t snap_step;
        bool frames;
    };
    for (const Row r : {Row{1, false}, Row{2, false}, Row{3, true}, Row{4, true}}) {
        SCOPED_TRACE(r.snap_step);
        ASSERT_NO_FATAL_FAILURE(watch_quietly());
        v().snap_step = r.snap_step;
        v().snap_next_ms = 1e18;
        online.poll(100000);
        EXPECT_EQ(v().ask_fetch != nullptr, r.frames);
        if (r.frames) {
            EXPECT_EQ(v().asked_kind, "frames");
        }
    }
}

// What the banner and the versus screen read of the viewer, by the replay's
// state: the status line, the step, how far the catch-up got, how many
// frames behind it is, whether it is catching up and whether it has ended.
TEST_F(ViewerPoll, TheViewersStatusFollowsTheReplay)
{
    const std::string code = up.w.substr(0, 3) + "-" + up.w.substr(3);
    const auto plain = [](const std::string& t) { return tr::line::plain(t); };
    struct Row {
        const char* name;
        bool replay;
        uint32_t state;
        uint32_t total, played;
        bool dry;        // the lobby had no more and the frames stopped growing long enough
        bool caught_up;
        std::string status;
        int step, progress;
        uint32_t behind;
        bool catching, ended;
    };
    const Row rows[] = {
        {"looking", false, 0, 0, 0, false, false, tr::line(tr::WATCH_LOOKING, {{"code", plain(code)}}).str(), 0, 0, 0,
         false, false},
        {"a fresh replay", true, Spectator::fresh, 0, 0, false, false, tr::line(tr::WATCH_STARTING).str(), 1, 0, 0,
         false, false},
        {"loaded", true, Spectator::loaded, 0, 0, false, false, tr::line(tr::WATCH_STARTING).str(), 1, 0, 0, false,
         false},
        {"catching up, no total yet", true, Spectator::catching, 0, 0, false, false,
         tr::line(tr::WATCH_STARTING).str(), 2, 0, 0, false, false},
        {"catching up a quarter", true, Spectator::catching, 400, 100, false, false,
         tr::line(tr::WATCH_CATCHING_UP, {{"pct", plain("25")}}).str(), 2, 25, 300, true, false},
        {"catching up a third", true, Spectator::catching, 3, 1, false, false,
         tr::line(tr::WATCH_CATCHING_UP, {{"pct", plain("33")}}).str(), 2, 33, 2, true, false},
        {"catching up, run dry", true, Spectator::catching, 400, 100, true, false, tr::line(tr::WATCH_BETWEEN).str(),
         2, 25, 300, false, true},
        {"buffering", true, Spectator::buffering, 400, 400, false, false, tr::line(tr::WATCH_BUFFERING).str(), 2,
         100, 0, false, false},
        {"playing in step", true, Spectator::playing, 400, 399, false, true, tr::line(tr::WATCH_ON).str(), 3, 99, 1,
         false, false},
        {"played past the lobby's count", true, Spectator::playing, 400, 500, false, true,
         tr::line(tr::WATCH_ON).str(), 3, 100, 0, false, false},
        {"ended", true, Spectator::ended, 400, 400, false, true, tr::line(tr::WATCH_BETWEEN).str(), 3, 100, 0, false,
         true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        online.stop();
        ASSERT_NO_FATAL_FAILURE(begin_watching());
        online.activity().now_ms = 20000;
        v().lobby_done = r.dry;
        v().grew_ms = 20000 - 2500.5;
        v().caught_up = r.caught_up;
        if (r.replay) {
            sp().buffer_ms = 1500;
            sp().state = r.state;
            sp().total = r.total;
            sp().played = r.played;
        } else {
            w.spectator.reset();
            v().watch_match = 0;
        }
        EXPECT_EQ(online.watch_status(), r.status);
        EXPECT_EQ(online.watch_step(), r.step);
        EXPECT_EQ(online.watch_progress(), r.progress);
        EXPECT_EQ(online.watch_behind(), r.behind);
        EXPECT_EQ(online.watch_catching(), r.catching);
        EXPECT_EQ(online.watch_ended(), r.ended);
    }
    // A match named but not taken up yet; and no status at all once not watching.
    v().watch_match = 1;
    w.spectator.reset();
    EXPECT_EQ(online.watch_status(), tr::line(tr::WATCH_GETTING, {{"code", plain(code)}}).str());
    online.stop();
    EXPECT_EQ(online.watch_status(), "");
}

// A frames answer of 404 "no_match" is the lobby saying it has no more of
// this match: logged once, and no more frames are asked for. Another status
// or error is not.
TEST_F(ViewerPoll, ALobbysNoMatchEndsTheFramesRequests)
{
    struct Row {
        int32_t status;
        const char* body;
        bool done;
    };
    const Row rows[] = {
        {404, "{\"error\":\"no_match\"}", true},
        {403, "{\"error\":\"no_match\"}", false},
        {404, "{\"error\":\"no_room\"}", false},
        {0, "", false},  // no answer
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.status) + " " + r.body);
        ASSERT_NO_FATAL_FAILURE(watch_quietly());
        v().lobby_heard_ms = 500;
        auto f = std::make_shared<online_core::Fetch>();
        f->status = r.status;
        f->body = r.body;
        f->done.store(true);
        v().ask_fetch = f;
        v().asked_kind = "frames";
        testing::internal::CaptureStderr();
        online.poll(1000);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(v().lobby_done, r.done);
        EXPECT_EQ(v().lobby_heard_ms, r.status ? 1000 : 500) << "any answer is the lobby heard";
        EXPECT_EQ(log.find(": the lobby has no more of this match") != std::string::npos, r.done) << log;
        if (r.done) {
            online.poll(5000);
            EXPECT_FALSE(v().ask_fetch) << "no frames asked for after the lobby's no_match";
        }
    }
}

// A frames answer of 200 that reads as a Reply goes to the replay, and the
// viewer's count becomes its watchers (at most 10,000,000); any answer ends
// the request.
TEST_F(ViewerPoll, AFramesAnswerGoesToTheReplay)
{
    const auto reply_bytes = [&](uint32_t watchers) {
        kxnet::watch::Reply r;
        r.match = m.feed.start.match;
        r.state = 1;
        r.total = 10;
        r.watchers = watchers;
        r.block.match = r.match;
        r.block.inputs.assign(20, 7);
        const std::vector<uint8_t> b = kxnet::watch::encode_reply(r);
        return std::string(b.begin(), b.end());
    };
    struct Row {
        const char* name;
        int32_t status;
        std::string body;
        uint32_t held;
        int32_t watchers;
    };
    const Row rows[] = {
        {"a Reply", 200, reply_bytes(12), 10, 12},
        {"a Reply with more watching than counted", 200, reply_bytes(20000000), 10, 10000000},
        {"not a Reply", 200, "KXW1", 0, 3},
        {"an error", 500, reply_bytes(12), 0, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(watch_quietly());
        v().watch_watchers = 3;
        v().ask_fetch = answered(r.status, r.body);
        v().asked_kind = "frames";
        sp().asking = true;
        online.poll(1000);
        EXPECT_EQ(sp().held(), r.held);
        EXPECT_EQ(v().watch_watchers, r.watchers);
        EXPECT_EQ(sp().answered_at, 1000) << "the request ended";
    }
}

// While the replay catches up, the sound chip's effects are skipped only as
// long as it is more than 720 frames behind the lobby's total, and once it
// came within 720 frames they stay on.
TEST_F(ViewerPoll, EffectsAreSkippedOnlyWhileMoreThan720FramesBehind)
{
    // Held by the hook as well: the fixture's stop at its end calls it again.
    auto said = std::make_shared<std::vector<bool>>();
    std::vector<bool>& skips = *said;
    online.match().game.skip_dsp = [said](bool skip) { said->push_back(skip); };
    struct Row {
        uint32_t total;
        bool skip, near_end;
    };
    sp().played = 100;
    for (Row r : {Row{0, false, false}, Row{821, true, false}, Row{820, false, true}, Row{2000, false, true}}) {
        sp().total = r.total;
        skips.clear();
        online.step(0);
        ASSERT_EQ(skips.size(), 1u) << r.total;
        EXPECT_EQ(skips[0], r.skip) << r.total;
        EXPECT_EQ(v().near_end, r.near_end) << r.total;
    }
}

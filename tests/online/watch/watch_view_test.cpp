// A second instance watching through the online controller: a toy-game match
// hosted and uploaded to the stand-in lobby on loopback, and an Online that
// watches it by its code, polled and stepped once per frame on a test clock.
// It catches up, follows the players' next match, jumps to the host's
// snapshot when far behind, restarts once after going out of step, and every
// scripted lobby error ends watching with its own notice; the match id the
// lobby names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "board/halden.h"
#include "network/web/http.h"
#include "network/web/json.h"
#include "online/online.h"
#include "online/stand_in/stand_in_lobby.h"
#include "online/watch/spectator.h"
#include "online/watch/view.h"
#include "watch_lobby_fixture.h"
#include "watch_match.h"

using namespace kxnet::watch;
using watchtest::ViewerToy;
using watchtest::WatchedMatch;

namespace {

constexpr const char* version = "1.4.0";
constexpr uint64_t content = 0x1234567890abcdefull;

struct Viewer : ::testing::Test {
    kxtest::StandInLobby lobby;
    watchtest::LobbyUploads up{lobby};
    std::string& w = up.w;
    std::string& k = up.k;
    hdn::Halden board;
    Online online{board};
    ViewerToy game{4096, 0x3333};
    OnlineSettings settings;
    double t = 1000;

    void SetUp() override
    {
        ASSERT_TRUE(lobby.up());
        ASSERT_NO_FATAL_FAILURE(up.new_room());
        online.watching().watch_game = &game;
        online.match().identity.game = "kx3";
        online.match().identity.version = version;
        online.match().identity.content = content;
        online.match().identity.name = "VIEWER";
        settings.lobby = lobby.base_url();
    }
    void TearDown() override { online.stop(); }

    // A room of its own, so no earlier match runs under its watch code.
    void new_room() { ASSERT_NO_FATAL_FAILURE(up.new_room("ROOM")); }

    // Connects a match whose Start the viewer can take up (or `meta` as given).
    void start_match(WatchedMatch& m, bool snap = true)
    {
        up.host(m);
        ASSERT_NO_FATAL_FAILURE(m.connect());
        m.feed.start.meta.terms = version;
        m.feed.start.meta.snap = snap;
    }
    // One viewer frame on the test clock: a poll and a step. The lobby's
    // answers come on their own threads; a short real sleep lets them land.
    void view_frame(int sleep_us = 300)
    {
        t += 1000.0 / 57.52416;
        online.poll(t);
        online.step(0);
        if (sleep_us) std::this_thread::sleep_for(std::chrono::microseconds(sleep_us));
    }
    // A host frame, then a viewer frame at the same time.
    void both(WatchedMatch& m)
    {
        m.frame();
        t = std::max(t, m.now());
        view_frame(0);
    }
    bool notice(int kind, const tr::line& want)
    {
        for (Online::Notice n; online.next_notice(n);)
            if (n.kind == kind && n.text.id == want.id) return true;
        return false;
    }
    const online_watch::View& v() const { return *online.watching().view; }
};

std::string lower_dashed(const std::string& code)
{
    std::string s = code.substr(0, 3) + "-" + code.substr(3);
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The match id the lobby names in its "seen" answers and its socket's text
// messages: exactly 16 hexadecimal digits of either case, else none (0).
TEST(ViewerIds, AMatchIdIsSixteenHexDigits)
{
    struct Row {
        const char* json;
        uint64_t id;
    };
    const Row rows[] = {
        {"\"00000000000000ab\"", 0xab},
        {"\"0123456789ABCDEF\"", 0x0123456789abcdefull},
        {"\"fedcba9876543210\"", 0xfedcba9876543210ull},
        {"\"00000000000000g1\"", 0},   // a letter past f
        {"\"00000000000000G1\"", 0},
        {"\"0000000000000 ab\"", 0},
        {"\"0000000000000ab\"", 0},    // 15 digits
        {"\"00000000000000abc\"", 0},  // 17
        {"171", 0},                   // a number, not a text
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.json);
        kxnet::json::Value v;
        ASSERT_TRUE(kxnet::json::parse(r.json, v));
        EXPECT_EQ(online_watch::match_id_of(v), r.id);
    }
}

// The replay has run dry once the lobby holds no more of the match and its
// frames have not grown for more than its buffer and a second.
TEST(ViewerEnd, AReplayRunsDryAfterItsBufferAndASecond)
{
    struct Row {
        bool lobby_done;
        double now;
        bool dry;
    };
    const Row rows[] = {{true, 12500, false}, {true, 12501, true}, {false, 99999, false}, {true, 11000, false}};
    for (const Row& r : rows) {
        online_watch::View v;
        v.lobby_done = r.lobby_done;
        v.grew_ms = 10000;
        EXPECT_EQ(v.ran_dry(1500, r.now), r.dry) << r.lobby_done << " at " << r.now;
    }
}

// Until the replay is caught up and in step, a pass first waits for the
// sound queue to run down (to 120 frames when the lobby's total is more than
// 600 frames ahead, else to none); a queue still longer holds the pass and
// is counted. A replay caught up and in step never waits.
TEST(ViewerSound, CatchingUpWaitsForTheSoundQueueAndIsTimed)
{
    struct Row {
        const char* what;
        bool caught_up;
        Spectator::State state;
        uint32_t total;  // the replay holds 50 frames, none played
        uint64_t queued;
        bool held;
    };
    const Row rows[] = {
        {"catching up, one frame queued", false, Spectator::catching, 100, 1, true},
        {"far behind, 120 queued", false, Spectator::catching, 700, 120, false},
        {"far behind, 121 queued", false, Spectator::catching, 700, 121, true},
        {"600 frames ahead is not far behind", false, Spectator::catching, 600, 1, true},
        {"not caught up though in step", false, Spectator::playing, 100, 1, true},
        {"caught up but catching up again", true, Spectator::catching, 100, 1, true},
        {"caught up and in step", true, Spectator::playing, 100, 500, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        hdn::Halden board;
        Online online{board};
        watchtest::SnapToy game{4096, 0x3333};
        online.watching().watch_game = &game;
        auto& sp = online.watching().spectator = std::make_unique<Spectator>(&game);
        Start st;
        st.match = 0xCAFE;
        st.meta.game = "kx3";
        st.blob = {4, 5, 6};
        ASSERT_TRUE(sp->start(st));
        Reply frames;
        frames.match = 0xCAFE;
        frames.state = 1;
        frames.total = r.total;
        frames.block.first = 0;
        frames.block.inputs.assign(2 * 50, 0);
        ASSERT_TRUE(sp->reply(frames, 0));
        sp->state = r.state;
        online.watching().view = std::make_shared<online_watch::View>();
        online.watching().view->caught_up = r.caught_up;
        online.match().game.sound_count = [&] { return r.queued; };
        online.activity().mode = 4;
        online.activity().now_ms = 5000;
        online.step(0);
        EXPECT_EQ(online.watching().view->sound_waits, r.held ? 1 : 0);
        // The catch-up is timed from its first pass that was not held.
        EXPECT_EQ(online.watching().view->catch_ms, !r.caught_up && !r.held ? 5000 : 0);
        if (r.held) {
            EXPECT_EQ(sp->played, 0u);
        }
        online.watching().spectator.reset();
        online.activity().mode = 0;
    }
}

TEST_F(Viewer, WatchesByCodeCatchesUpAndFollowsTheNextMatch)
{
    WatchedMatch m;
    ASSERT_NO_FATAL_FAILURE(start_match(m, false));
    ASSERT_NO_FATAL_FAILURE(m.play(600));
    tr::line err;
    ASSERT_TRUE(online.watch(settings, lower_dashed(w), err)) << err.en();
    EXPECT_EQ(online.activity().mode, 4);
    EXPECT_EQ(online.watch_code_text(), w.substr(0, 3) + "-" + w.substr(3));
    for (int i = 0; i < 4000 && online.watch_step() != 3; ++i) both(m);
    ASSERT_EQ(online.watch_step(), 3) << online.watch_status();
    EXPECT_EQ(v().watch_match, m.feed.start.match);
    EXPECT_TRUE(notice(4, tr::line(tr::WATCHING_P1_VS_P2)));
    EXPECT_EQ(online.watching().watched_names[0], "HOST");
    for (int i = 0; i < 300; ++i) both(m);
    m.finish();
    for (int i = 0; i < 3000 && !online.watch_ended(); ++i) view_frame();
    ASSERT_TRUE(online.watch_ended()) << online.watch_status();
    EXPECT_EQ(online.watch_status(), tr::line(tr::WATCH_BETWEEN).str());
    EXPECT_EQ(online.activity().mode, 4) << "a next match may still come";
    // Everything the lobby held was replayed, frame for frame.
    const std::vector<uint64_t> want = m.confirmed_digests();
    ASSERT_EQ(online.watching().spectator->played, m.feed.frames_taken());
    for (uint32_t f = 0; f < online.watching().spectator->played; ++f) ASSERT_EQ(game.digests[f], want[f]) << "frame " << f;
    EXPECT_GT(online.watching().spectator->hashes_matched, 0u);

    // The players' next match under the same code is taken up from its start.
    WatchedMatch next;
    ASSERT_NO_FATAL_FAILURE(start_match(next, false));
    ASSERT_NO_FATAL_FAILURE(next.play(200));
    for (int i = 0; i < 3000 && !(v().watch_match == next.feed.start.match && online.watch_step() == 3); ++i) both(next);
    EXPECT_EQ(online.activity().mode, 4);
    ASSERT_EQ(v().watch_match, next.feed.start.match);
    ASSERT_EQ(online.watch_step(), 3) << online.watch_status();
    EXPECT_EQ(online.watching().spectator->note, "");
    EXPECT_FALSE(notice(2, tr::line(tr::WATCH_OUT_OF_STEP)));
}

// The frames a replay runs before it has caught up go to the sound board
// unheard (the adapter queues their sound); from the first frame in step the
// match is heard, and stopping leaves the adapter as it was.
TEST_F(Viewer, TheReplayIsUnheardUntilItHasCaughtUp)
{
    const bool& queued = online.match().game.sound_queue;
    WatchedMatch m;
    ASSERT_NO_FATAL_FAILURE(start_match(m, false));
    ASSERT_NO_FATAL_FAILURE(m.play(600));
    tr::line err;
    ASSERT_TRUE(online.watch(settings, w, err)) << err.en();
    EXPECT_FALSE(queued) << "nothing taken up yet";
    const Spectator* sp = nullptr;
    // The lobby's answers come on their own threads, in real time: each wait
    // is bounded by the real clock, not by a count of frames that a loaded
    // machine runs through before they land.
    const auto until = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(30); };
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    for (const auto end = until(); !(sp && sp->started) && std::chrono::steady_clock::now() < end; pause()) {
        both(m);
        sp = online.watching().spectator.get();
    }
    ASSERT_TRUE(sp && sp->started);
    EXPECT_TRUE(queued) << "the Start taken up, no frame run yet";
    bool heard_while_catching = false, caught = false;
    for (const auto end = until(); !caught && std::chrono::steady_clock::now() < end; pause()) {
        both(m);
        caught = online.watch_step() == 3;
        if (!caught && online.watching().spectator && online.watching().spectator->frames_unseen > 0)
            heard_while_catching = heard_while_catching || !queued;
    }
    ASSERT_TRUE(caught) << online.watch_status();
    EXPECT_GT(online.watching().spectator->frames_unseen, 0u) << "it caught up";
    EXPECT_FALSE(heard_while_catching);
    EXPECT_FALSE(queued) << "in step";
    for (int i = 0; i < 200; ++i) both(m);
    EXPECT_FALSE(queued) << "still in step";

    // Far behind again (the viewer held up while the players went on): the
    // frames it runs to catch up are unheard, and in step it is heard again.
    uint64_t fast = 0, fast_heard = 0;
    game.on_advance = [&](bool) {
        if (online.watching().spectator->state == Spectator::catching) {
            ++fast;
            fast_heard += queued ? 0 : 1;
        }
    };
    // The buffer at its least for the rest: it grows with the spread of the
    // answers' arrivals on the case's clock, which moves while an answer is on
    // its way in real time, so on a busy machine it grew far enough that 800
    // frames behind was no fall back (more than the buffer and the catch-up
    // span) and the viewer caught up a frame at a time in step.
    Spectator& spec = *online.watching().spectator;
    spec.max_buffer_ms = spec.min_buffer_ms;
    spec.buffer_ms = spec.min_buffer_ms;
    ASSERT_GT(800.0 * spec.frame_ms, spec.min_buffer_ms + spec.catch_up_ms) << "800 frames are far behind";
    const uint64_t fallbacks = online.watching().spectator->fallbacks;
    for (int i = 0; i < 800; ++i) m.frame();
    for (const auto end = until(); !(online.watching().spectator->fallbacks > fallbacks && online.watch_step() == 3 &&
                                      online.watching().spectator->state == Spectator::playing) &&
                                    std::chrono::steady_clock::now() < end;
         pause())
        both(m);
    game.on_advance = nullptr;
    ASSERT_GT(online.watching().spectator->fallbacks, fallbacks) << online.watch_status();
    EXPECT_GT(fast, 0u);
    EXPECT_EQ(fast_heard, 0u);
    EXPECT_FALSE(queued) << "in step again";
    online.stop();
    EXPECT_FALSE(queued);
}

// A replay far behind the live match runs its frames in bursts: their sound
// goes to the sound board unheard, in real time, until the replay has caught
// up; from then on each frame's sound is heard as it runs.
TEST_F(Viewer, CatchingUpSoundsUnheardUntilTheReplayIsLive)
{
    WatchedMatch m;
    ASSERT_NO_FATAL_FAILURE(start_match(m, false));
    ASSERT_NO_FATAL_FAILURE(m.play(600));
    tr::line err;
    ASSERT_TRUE(online.watch(settings, w, err)) << err.en();
    EXPECT_FALSE(online.match().game.sound_queue);
    bool unheard = false;
    for (int i = 0; i < 4000 && online.watch_step() != 3; ++i) {
        both(m);
        unheard = unheard || online.match().game.sound_queue;
    }
    ASSERT_EQ(online.watch_step(), 3) << online.watch_status();
    EXPECT_TRUE(unheard) << "the catch-up's sound went to the sound board unheard";
    EXPECT_FALSE(online.match().game.sound_queue) << "caught up: heard again";
    for (int i = 0; i < 120; ++i) {
        both(m);
        ASSERT_FALSE(online.match().game.sound_queue) << "live frame " << i;
    }
}

TEST_F(Viewer, AFarBehindViewerJumpsToTheHostsSnapshot)
{
    WatchedMatch m;
    ASSERT_NO_FATAL_FAILURE(start_match(m, true));
    ASSERT_NO_FATAL_FAILURE(m.play(2400));
    game.slow_us = 4000;  // replaying from the start takes long
    tr::line err;
    ASSERT_TRUE(online.watch(settings, w, err)) << err.en();
    for (int i = 0; i < 4000 && !v().from_snapshot && v().snap_step != 3; ++i) {
        both(m);
        if (m.snapper.phase == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(v().from_snapshot) << "step " << v().snap_step << " played " << online.watching().spectator->played
                                   << " finished " << m.snapper.finished;
    const uint32_t at = online.watching().spectator->snap_frame;
    EXPECT_GE(at, 2400u);
    EXPECT_EQ(at, m.snapper.last_frame);
    EXPECT_LT(game.advances, at) << "the frames before the snapshot are not all replayed";
    game.slow_us = 0;
    for (int i = 0; i < 3000 && online.watch_step() != 3; ++i) both(m);
    ASSERT_EQ(online.watch_step(), 3) << online.watch_status();
    const std::vector<uint64_t> want = m.confirmed_digests();
    for (uint32_t f = at; f < online.watching().spectator->played; ++f) ASSERT_EQ(game.digests[f], want[f]) << "frame " << f;
}

TEST_F(Viewer, OutOfStepRestartsOnceFromTheStartThenGivesUp)
{
    WatchedMatch m;
    ASSERT_NO_FATAL_FAILURE(start_match(m, false));
    ASSERT_NO_FATAL_FAILURE(m.play(900));
    game.diverge_at = 300;  // this side's replay goes its own way, every time
    tr::line err;
    ASSERT_TRUE(online.watch(settings, w, err)) << err.en();
    for (int i = 0; i < 3000 && v().restarts == 0; ++i) both(m);
    ASSERT_EQ(v().restarts, 1u);
    EXPECT_EQ(online.activity().mode, 4) << "the first time it starts over";
    for (int i = 0; i < 3000 && online.activity().mode == 4; ++i) both(m);
    EXPECT_EQ(online.activity().mode, 0);
    EXPECT_EQ(v().restarts, 2u);
    EXPECT_TRUE(notice(2, tr::line(tr::WATCH_OUT_OF_STEP)));
    EXPECT_EQ(online.activity().failure.id, tr::line(tr::WATCH_OUT_OF_STEP).id);
    // Trying again watches the same code.
    EXPECT_EQ(online.activity().kind, 6);
    game.diverge_at = nettest::ToyGame::never;
    ASSERT_TRUE(online.try_again(settings, err)) << err.en();
    EXPECT_EQ(online.activity().mode, 4);
    EXPECT_EQ(online.watching().watch_code, w);
}

TEST_F(Viewer, WatchRefusesWhatCannotStart)
{
    struct Row {
        const char* name;
        std::string code;
        std::function<void(Viewer&)> setup;
        tr::text want;
    };
    const Row rows[] = {
        {"five letters", "ABC-DE", nullptr, tr::WATCH_CODE_BAD},
        {"letters outside the alphabet", "AB0-1IO", nullptr, tr::WATCH_CODE_BAD},
        {"no game yet", w, [](Viewer& f) { f.online.match().identity.game.clear(); }, tr::ONLINE_NOT_READY},
        {"a lobby over plain http elsewhere", w, [](Viewer& f) { f.settings.lobby = "http://lobby.example.com"; },
         tr::LOBBY_NOT_HTTPS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string game_was = online.match().identity.game;
        const OnlineSettings settings_were = settings;
        if (row.setup) row.setup(*this);
        tr::line err;
        EXPECT_FALSE(online.watch(settings, row.code, err));
        EXPECT_EQ(err.id, tr::line(row.want).id) << err.en();
        EXPECT_NE(online.activity().mode, 4);
        online.match().identity.game = game_was;
        settings = settings_were;
    }
}

// Trouble the lobby does not word as a refusal (a 429 that is neither full
// nor busy, a busy that is not a 429) is ridden out: watching goes on.
TEST_F(Viewer, SeenTroubleThatIsNoRefusalIsRiddenOut)
{
    using F = kxtest::StandInLobby::Fault;
    const F faults[] = {
        F{.path = "/v1/watch/seen", .status = 429, .error = "slow", .times = -1},
        F{.path = "/v1/watch/seen", .status = 503, .error = "busy", .times = -1},
    };
    const std::string code = w;
    for (const F& fault : faults) {
        SCOPED_TRACE(fault.status);
        lobby.clear_faults();
        w = code;
        WatchedMatch m;
        ASSERT_NO_FATAL_FAILURE(start_match(m, false));
        lobby.inject(fault);
        ASSERT_NO_FATAL_FAILURE(m.play(60));
        tr::line err;
        ASSERT_TRUE(online.watch(settings, w, err)) << err.en();
        const size_t asked = lobby.requests("/v1/watch/seen").size();
        const double t0 = t;
        while (online.activity().mode == 4 && t - t0 < 4000) {
            view_frame(300);
            m.frame();
        }
        EXPECT_EQ(online.activity().mode, 4) << online.activity().failure.en();
        EXPECT_GT(lobby.requests("/v1/watch/seen").size(), asked);
        online.stop();
    }
}

// Every way the lobby or the match refuses ends watching with its notice.
TEST_F(Viewer, EveryScriptedErrorGivesItsNotice)
{
    struct Row {
        const char* name;
        std::function<void(Viewer&, WatchedMatch&)> setup;
        tr::text want;
        double within_ms;
        bool uploads = true;  // a match is hosted under the code
    };
    using F = kxtest::StandInLobby::Fault;
    const Row rows[] = {
        {"seen: off", [](Viewer& f, WatchedMatch&) { f.lobby.inject(F{.path = "/v1/watch/seen", .status = 503, .error = "off"}); },
         tr::WATCH_OFF, 2000},
        {"seen: a bad code", [](Viewer& f, WatchedMatch&) { f.lobby.inject(F{.path = "/v1/watch/seen", .status = 404, .error = "bad"}); },
         tr::WATCH_OFF, 2000},
        {"seen: full", [](Viewer& f, WatchedMatch&) { f.lobby.inject(F{.path = "/v1/watch/seen", .status = 429, .error = "full"}); },
         tr::WATCH_FULL, 2000},
        {"seen: busy", [](Viewer& f, WatchedMatch&) { f.lobby.inject(F{.path = "/v1/watch/seen", .status = 429, .error = "busy"}); },
         tr::WATCH_BUSY, 2000},
        {"nothing under the code", [](Viewer& f, WatchedMatch&) { f.w = "ZZZ999"; }, tr::WATCH_NOTHING, 2000, false},
        {"the lobby gone", [](Viewer& f, WatchedMatch&) { f.lobby.inject(F{.path = "/v1/watch/seen", .drop = true, .times = -1}); },
         tr::WATCH_LOBBY_GONE, 24000},
        {"a room that never starts a match", [](Viewer& f, WatchedMatch&) { f.new_room(); }, tr::WATCH_NONE_STARTED, 124000, false},
        {"Brennik's match", [](Viewer&, WatchedMatch& m) { m.feed.start.meta.game = "kx3bn"; }, tr::WATCH_IS_BRENNIK, 5000},
        {"another game", [](Viewer&, WatchedMatch& m) { m.feed.start.meta.game = "kx2"; }, tr::WATCH_IS_TAVRIN, 5000},
        {"other game files", [](Viewer&, WatchedMatch& m) { m.feed.start.meta.content = "00000000000000ff"; },
         tr::WATCH_OTHER_ROM, 5000},
        {"another version", [](Viewer&, WatchedMatch& m) { m.feed.start.meta.terms = "2.0.0"; }, tr::WATCH_OTHER_VERSION, 5000},
    };
    const std::string code = w, key = k;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        lobby.clear_faults();
        w = code;
        k = key;
        WatchedMatch m;
        const bool uploads = row.uploads;
        if (uploads) {
            ASSERT_NO_FATAL_FAILURE(start_match(m, false));
        }
        if (row.setup) row.setup(*this, m);
        if (uploads) {
            ASSERT_NO_FATAL_FAILURE(m.play(60));
        }
        tr::line err;
        ASSERT_TRUE(online.watch(settings, w, err)) << err.en();
        const double t0 = t;
        bool before_half = true;
        while (online.activity().mode == 4 && t - t0 < row.within_ms + 2000) {
            view_frame(row.within_ms > 10000 ? 50 : 300);
            if (online.activity().mode == 4 && uploads) m.frame();
            if (t - t0 < row.within_ms / 2 && online.activity().mode != 4 && row.within_ms > 10000) before_half = false;
        }
        EXPECT_EQ(online.activity().mode, 0);
        EXPECT_TRUE(before_half) << "ended too soon";
        EXPECT_TRUE(notice(2, tr::line(row.want))) << online.activity().failure.en();
        EXPECT_EQ(online.activity().failure.id, tr::line(row.want).id) << online.activity().failure.en();
        EXPECT_EQ(online.activity().kind, 6);
        online.stop();
    }
}

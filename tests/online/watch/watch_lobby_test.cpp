// Spectating through the stand-in lobby on loopback: the host's feed and
// snapshot parts go up over HTTP as the host sends them, one watcher follows
// the match by its watch code from the start (asking for frames, then on the
// live stream), a late one begins from the host's snapshot, and both replay
// the players' states frame for frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "network/web/http.h"
#include "network/web/json.h"
#include "online/online.h"
#include "online/stand_in/stand_in_lobby.h"
#include "watch_lobby_fixture.h"
#include "watch_match.h"

using namespace kxnet::watch;
using watchtest::Watcher;
using watchtest::WatchedMatch;

namespace {

struct Hosted : ::testing::Test {
    kxtest::StandInLobby lobby;
    watchtest::LobbyUploads up{lobby};
    // w and log refer into up, and up refers to lobby, so these members have to be declared in
    // this order.
    std::string& w = up.w;
    std::string& log = up.log;
    WatchedMatch m;

    void SetUp() override
    {
        ASSERT_TRUE(lobby.up());
        ASSERT_NO_FATAL_FAILURE(up.new_room());
        up.host(m);
    }
    // The result already has a query, so callers add further parameters with an ampersand.
    std::string viewer(const std::string& path) const { return lobby.base_url() + path + "?w=" + w + "&m=" + hex(m.feed.start.match); }
    // A watcher that finds the match by its code and asks the lobby for it.
    void by_code(Watcher& v, const std::string& s)
    {
        kxnet::http::Reply seen = kxnet::http::request("POST", lobby.base_url() + "/v1/watch/seen?w=" + w + "&s=" + s, "", 5000, 4096);
        kxnet::json::Value sv;
        ASSERT_TRUE(kxnet::json::parse(seen.body, sv)) << seen.body;
        ASSERT_EQ(sv["match"].text, hex(m.feed.start.match));
        v.get_start = [this](Start& st) {
            kxnet::http::Reply r = kxnet::http::request("GET", viewer("/v1/watch/start"), "", 10000, 4202496);
            return r.status == 200 && decode(std::vector<uint8_t>(r.body.begin(), r.body.end()), st);
        };
        v.get_frames = [this](uint32_t from) {
            kxnet::http::Reply r = kxnet::http::request("GET", viewer("/v1/watch/frames") + "&from=" + std::to_string(from), "",
                                                        3000, 65536);
            // A failed request becomes an empty reply.
            return r.status == 200 ? std::vector<uint8_t>(r.body.begin(), r.body.end()) : std::vector<uint8_t>{};
        };
    }
    // One host frame and one viewer frame for each watcher.
    void frame(std::initializer_list<Watcher*> viewers)
    {
        m.frame();
        for (Watcher* v : viewers) {
            // The watcher and its Spectator each keep a time; both are set to the host's before
            // asking and ticking.
            v->t = m.now();
            v->sp.now = v->t;
            v->ask(m.lobby);
            v->sp.tick(nullptr, 1000);
        }
    }
};

}  // namespace

TEST_F(Hosted, WatchersByCodeFromTheStartAndFromASnapshot)
{
    ASSERT_NO_FATAL_FAILURE(m.connect());
    // Gives the early watcher a backlog of 300 frames to catch up on.
    ASSERT_NO_FATAL_FAILURE(m.play(300));
    Watcher early;
    ASSERT_NO_FATAL_FAILURE(by_code(early, "00000000000000a1"));
    for (int i = 0; i < 1200; ++i) frame({&early});
    EXPECT_TRUE(early.sp.state == Spectator::playing || early.sp.state == Spectator::buffering) << early.sp.note;
    EXPECT_LT(early.sp.behind_s(), 10.0);

    // A late watcher: the lobby has no snapshot yet and asks the host for one.
    Watcher late;
    ASSERT_NO_FATAL_FAILURE(by_code(late, "00000000000000b2"));
    late.t = m.now();
    late.ask(m.lobby);
    // The late watcher has the Start but is not ticked until it has the snapshot, so it replays
    // nothing before that. The count of advances at the end depends on this.
    ASSERT_TRUE(late.sp.started);
    int snap_frame = -1;
    for (int i = 0; i < 3000 && snap_frame < 0; ++i) {
        frame({&early});
        if (i % 60 != 0) continue;  // asked again every second
        kxnet::http::Reply q = kxnet::http::request("GET", viewer("/v1/watch/snap"), "", 5000, 4096);
        kxnet::json::Value v;
        ASSERT_TRUE(kxnet::json::parse(q.body, v));
        // A frame number counts only once the lobby no longer says pending; until then the loop
        // keeps the host playing.
        if (!v["pending"].truth && v["frame"].number >= 0) snap_frame = int(v["frame"].number);
        if (m.snapper.phase == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The host had run 300 + 1200 frames before anyone asked, so the snapshot cannot be from
    // earlier than 1500.
    ASSERT_GE(snap_frame, 1500) << log << " finished " << m.snapper.finished << " dropped " << m.snapper.dropped;
    kxnet::http::Reply got = kxnet::http::request("GET", viewer("/v1/watch/snap") + "&f=" + std::to_string(snap_frame),
                                                  "", 60000, 16781312);
    ASSERT_EQ(got.status, 200);
    Snap s;
    const auto range = late.game.snap_state_bytes();
    ASSERT_TRUE(decode_snap(std::vector<uint8_t>(got.body.begin(), got.body.end()), s, range.first, range.second));
    ASSERT_TRUE(late.sp.snapshot(s)) << late.sp.note;

    for (int i = 0; i < 600; ++i) frame({&early, &late});
    m.finish();
    // The host plays no further frames; only time moves, by about 17.4 ms a step, so 4000 steps
    // give the last uploads and both replays some 69 seconds.
    for (int i = 0; i < 4000 && (early.sp.state != Spectator::ended || late.sp.state != Spectator::ended); ++i) {
        m.advance(1000.0 / 57.52416);
        for (Watcher* v : {&early, &late}) {
            v->t = m.now();
            v->sp.now = v->t;
            v->ask(m.lobby);
            v->sp.tick(nullptr, 1000);
        }
    }
    kxnet::json::Value state = lobby.watch("{\"w\":\"" + w + "\"}");
    const uint32_t total = uint32_t(state["frames"].number);
    ASSERT_TRUE(state["over"].truth) << log << " flags " << int(m.feed.flags) << " given up " << m.feed.given_up << " frames " << total << " in flight " << m.feed.in_flight;
    EXPECT_EQ(total, m.feed.frames_taken());
    for (Watcher* v : {&early, &late}) {
        EXPECT_EQ(v->sp.note, "over");
        ASSERT_EQ(v->sp.played, total);
        // Proves that hashes were really compared, not merely that none differed.
        EXPECT_GT(v->sp.hashes_matched, 0u);
    }
    const std::vector<uint64_t> want = m.confirmed_digests();
    ASSERT_GE(want.size(), size_t(total));
    for (uint32_t f = 0; f < total; ++f) ASSERT_EQ(early.game.digests[f], want[f]) << "frame " << f;
    // Starts at the snapshot's frame, since the late watcher never ran the ones before it. With a
    // snapshot at 1560 and 2300 frames in all, it would have advanced 740 times.
    for (uint32_t f = s.frame; f < total; ++f) ASSERT_EQ(late.game.digests[f], want[f]) << "frame " << f;
    EXPECT_EQ(late.game.advances, total - s.frame);
    EXPECT_TRUE(log.empty()) << log;
}

TEST_F(Hosted, TheLiveStreamCarriesTheRepliesAsTheyCome)
{
    ASSERT_NO_FATAL_FAILURE(m.connect());
    ASSERT_NO_FATAL_FAILURE(m.play(200));
    // The match is over before the stream is opened: live_stream_thread runs on the test's own
    // thread here and has to return by itself.
    m.finish();
    auto stream = std::make_shared<Online::Stream>();
    online_detail::live_stream_thread(stream, viewer("/v1/watch/live") + "&from=0&s=00000000000000c3");
    EXPECT_TRUE(stream->done.load());
    EXPECT_EQ(stream->status.load(), 200);
    std::vector<std::vector<uint8_t>> frames;
    for (std::vector<uint8_t> f; Online::take_frame(*stream, f);) frames.push_back(f);
    ASSERT_FALSE(frames.empty());
    Watcher v;
    // Takes the Start straight from the host's feed, so only the frames come from the stream.
    ASSERT_TRUE(v.sp.start(m.feed.start));
    for (const auto& f : frames) {
        Reply r;
        ASSERT_TRUE(decode_reply(f, r));
        v.sp.reply(r, 0);
    }
    // The Spectator is never ticked, so every frame it received is still held.
    EXPECT_EQ(v.sp.held(), m.feed.frames_taken());
    EXPECT_EQ(v.sp.match_state, 2);
}

// A toy-game match over a simulated wire, sent to a stand-in lobby by the
// host's feed and snapshot machine exactly as the host would, and replayed by
// a watcher from the start and from a snapshot: every replayed frame must
// reach the players' state, and a watcher whose game goes astray must stop at
// the first players' hash after it.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "network/clock.h"
#include "network/match.h"
#include "network/sim_wire.h"
#include "online/watch_feed.h"
#include "online/watch_snapper.h"
#include "online/watch_spectator.h"
#include "watch_toy.h"

using namespace kxnet::watch;
using watchtest::Lobby;
using watchtest::SnapToy;

namespace {

uint16_t word(uint32_t f, int side)
{
    uint32_t v = (f * 2654435761u) ^ (uint32_t(side) * 0x9E37u);
    return uint16_t(v >> 13) & 0x0FFF;
}

struct WatchedMatch {
    kxnet::SimWire wire{{30, 5, 0}, {30, 5, 0}, 3};
    kxnet::ManualClock clock;
    SnapToy host_game{4096, 0x1111}, guest_game{4096, 0x2222};
    std::unique_ptr<kxnet::Session> host, guest;
    Feed feed;
    Snapper snapper;
    Lobby lobby;
    uint32_t played = 0;
    std::map<uint32_t, std::vector<uint8_t>> snap_parts;
    uint32_t snap_count = 0;

    double now() const { return wire.now_ms; }
    void advance(double ms)
    {
        wire.now_ms += ms;
        clock.set_ms(wire.now_ms);
        host->poll(now());
        guest->poll(now());
    }
    void connect()
    {
        host = std::make_unique<kxnet::Session>(wire.a(), host_game, nettest::identity("HOST"),
                                                nettest::online_config(), true, nettest::pattern_blob(3000), clock);
        guest = std::make_unique<kxnet::Session>(wire.b(), guest_game, nettest::identity("GUEST"),
                                                 nettest::online_config(), false, std::vector<uint8_t>{}, clock);
        for (int i = 0; i < 3000 && !(host->state == 1 && guest->state == 1); ++i) advance(10);
        ASSERT_EQ(host->state, 1);
        ASSERT_EQ(guest->state, 1);
        Start st;
        st.match = new_match_id();
        st.meta = {"kx3", "std", "1234567890abcdef", "1.4.0", "HOST", "GUEST", "", "", true};
        st.blob = host->blob;
        feed.begin(st, now());
    }
    // One emulated frame on both machines, in the play controller's order.
    void frame()
    {
        advance(1000.0 / 57.52416);
        snapper.before_step(*host);
        bool ran = host->step(word(played, 0));
        guest->step(word(played, 1));
        if (ran) {
            feed.take(*host);
            snapper.step(*host, host_game, feed.start.match, now());
        }
        played = host->frame;
        upload();
    }
    // The sending side: every upload due goes to the lobby and is answered at once.
    void upload()
    {
        Feed::Upload up;
        // The last push (interval 0) is due at every call: one pass at most.
        for (int i = 0; i < 2 && feed.next(now(), up); ++i) {
            uint32_t acked = 0;
            bool ok = lobby.take(up.bytes, acked);
            feed.done(up, ok, acked, 1, now());
        }
        Snapper::Part part;
        while (snapper.next(now(), part)) {
            snap_parts[part.index] = part.bytes;
            snap_count = part.count;
            snapper.done(part, true, 5, now());
        }
    }
    void play(uint32_t frames)
    {
        for (int i = 0; i < 4 * int(frames) + 1000 && played < frames; ++i) frame();
        ASSERT_GE(played, frames) << "the match stalled";
    }
    // The host plays out its last confirmed frames and sends its last push.
    void finish()
    {
        for (int i = 0; i < 50; ++i) advance(10);
        feed.take(*host);
        feed.flags |= last_push_flag;
        feed.interval = 0;
        upload();
    }
};

// A watcher asking the lobby as the controller does, ticking once per frame.
struct Watcher {
    SnapToy game{4096, 0x3333};
    Spectator sp{&game};
    double t = 0;
    void ask(const Lobby& lobby)
    {
        std::string w = sp.want(t);
        if (w.empty()) return;
        sp.asked_at = t;
        sp.asking = true;
        sp.held_at_ask = sp.held();
        sp.got_reply = false;
        if (w == "start") {
            sp.start(lobby.start);
        } else {
            Reply r;
            ASSERT_TRUE(decode_reply(lobby.reply(sp.held()), r));
            sp.reply(r, t);
        }
        sp.answered(t);
    }
    void watch(const Lobby& lobby, int frames)
    {
        for (int i = 0; i < frames && sp.state != Spectator::ended && sp.state != Spectator::failed; ++i) {
            t += sp.frame_ms;
            sp.now = t;
            ask(lobby);
            sp.tick(nullptr, 1000);
        }
    }
};

}  // namespace

TEST(WatchMatch, AWatcherReplaysTheMatchToThePlayersStates)
{
    WatchedMatch m;
    ASSERT_NO_FATAL_FAILURE(m.connect());
    ASSERT_NO_FATAL_FAILURE(m.play(1500));
    m.finish();
    ASSERT_TRUE(m.lobby.over);
    const uint32_t total = uint32_t(m.lobby.inputs.size() / 2);
    ASSERT_GE(total, 1490u);
    ASSERT_GE(m.lobby.hashes.size(), 12u);

    Watcher w;
    w.watch(m.lobby, 20000);
    EXPECT_EQ(w.sp.state, Spectator::ended) << w.sp.note;
    EXPECT_EQ(w.sp.note, "over");
    ASSERT_EQ(w.sp.played, total);
    for (uint32_t f = 0; f < total; ++f) ASSERT_EQ(w.game.digests[f], m.host_game.digests[f]) << "frame " << f;
    // A hash of frame f is compared just before frame f + 4 runs.
    uint32_t comparable = 0;
    for (const auto& [f, h] : m.lobby.hashes) comparable += f + 4 < total;
    EXPECT_EQ(w.sp.hashes_matched, comparable);
    EXPECT_EQ(w.sp.meta.p2, "GUEST");
}

TEST(WatchMatch, AWatcherWhoseGameGoesAstrayStopsAtTheNextHash)
{
    WatchedMatch m;
    ASSERT_NO_FATAL_FAILURE(m.connect());
    ASSERT_NO_FATAL_FAILURE(m.play(900));
    m.finish();
    Watcher w;
    w.game.diverge_at = 300;  // after frame 300 this board differs from the players'
    w.watch(m.lobby, 20000);
    const uint32_t checked = m.lobby.hashes.lower_bound(301)->first;
    ASSERT_EQ(w.sp.state, Spectator::failed);
    EXPECT_EQ(w.sp.note, "The match went out of step here at frame " + std::to_string(checked) +
                             " (the players' game and this one differ).");
    EXPECT_EQ(w.sp.played, checked + 4) << "compared after frame f + 3, before f + 4 runs";
}

TEST(WatchMatch, ALateWatcherBeginsFromASnapshot)
{
    WatchedMatch m;
    ASSERT_NO_FATAL_FAILURE(m.connect());
    ASSERT_NO_FATAL_FAILURE(m.play(600));
    m.snapper.want(m.now());
    ASSERT_NO_FATAL_FAILURE(m.play(700));
    // The packing thread may still work: let the match go on until it is sent.
    for (int i = 0; i < 2000 && m.snapper.finished == 0; ++i) {
        m.frame();
        if (m.snapper.phase == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(m.snapper.finished, 1u) << "dropped " << m.snapper.dropped;
    ASSERT_NO_FATAL_FAILURE(m.play(m.played + 200));
    m.finish();

    ASSERT_EQ(m.snap_parts.size(), m.snap_count);
    std::vector<uint8_t> msg;
    for (auto& [i, b] : m.snap_parts) msg.insert(msg.end(), b.begin(), b.end());
    Snap s;
    ASSERT_TRUE(decode_snap(msg, s, 4096, 4096));
    EXPECT_EQ(s.match, m.feed.start.match);
    EXPECT_EQ(s.frame, m.snapper.last_frame);
    EXPECT_GE(s.frame, 600u);
    EXPECT_EQ(s.format, 0x70E5u);

    Watcher w;
    w.ask(m.lobby);
    ASSERT_TRUE(w.sp.started);
    ASSERT_TRUE(w.sp.snapshot(s)) << w.sp.note;
    EXPECT_EQ(w.game.loaded_at, s.frame);
    w.watch(m.lobby, 20000);
    EXPECT_EQ(w.sp.note, "over");
    const uint32_t total = uint32_t(m.lobby.inputs.size() / 2);
    ASSERT_EQ(w.sp.played, total);
    EXPECT_EQ(w.game.advances, total - s.frame) << "the frames before the snapshot are never run";
    for (uint32_t f = s.frame; f < total; ++f) ASSERT_EQ(w.game.digests[f], m.host_game.digests[f]) << "frame " << f;
    EXPECT_GT(w.sp.hashes_matched, 0u);
}

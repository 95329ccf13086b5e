// A toy-game match over a simulated wire, sent to a stand-in lobby by the
// host's feed and snapshot machine exactly as the host would, and replayed by
// a watcher from the start and from a snapshot: every replayed frame must
// reach the players' state, and a watcher whose game goes astray must stop at
// the first players' hash after it.
#include <gtest/gtest.h>

#include "watch_match.h"

using namespace kxnet::watch;
using watchtest::Watcher;
using watchtest::WatchedMatch;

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
    const std::vector<uint64_t> want = m.confirmed_digests();
    ASSERT_GE(want.size(), size_t(total));
    for (uint32_t f = 0; f < total; ++f) ASSERT_EQ(w.game.digests[f], want[f]) << "frame " << f;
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
    const std::vector<uint64_t> want = m.confirmed_digests();
    ASSERT_GE(want.size(), size_t(total));
    for (uint32_t f = s.frame; f < total; ++f) ASSERT_EQ(w.game.digests[f], want[f]) << "frame " << f;
    EXPECT_GT(w.sp.hashes_matched, 0u);
}

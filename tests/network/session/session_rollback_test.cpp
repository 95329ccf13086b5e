// Running: input delay, prediction and rollback, stalls, lockstep, the kept
// state, and long matches between two sessions under jitter and loss that
// must end in equal states, or find a forced divergence.
#include <gtest/gtest.h>

#include "network/match.h"
#include "network/session/hash.h"

namespace {

using nettest::Match;
using nettest::Probe;
using nettest::ToyGame;
using End = kxnet::Session::End;

// The probe is the guest: its own word is player 2's, the peer's player 1's.
uint16_t mine(const ToyGame& g, uint32_t f) { return g.inputs.at(f)[1]; }
uint16_t theirs(const ToyGame& g, uint32_t f) { return g.inputs.at(f)[0]; }

std::vector<uint8_t> bytes_of(const kxnet::StateView& v)
{
    std::vector<uint8_t> out(v.size());
    if (!out.empty()) v.copy(0, out.size(), out.data());
    return out;
}

TEST(Rollback, DelayedInputsStartWithZeros)
{
    Probe p(2);
    p.run();
    ASSERT_EQ(p.s->state(), 1);
    for (uint16_t w : {0x11, 0x22, 0x33}) ASSERT_TRUE(p.s->step(w));
    EXPECT_EQ(mine(p.game, 0), 0);
    EXPECT_EQ(mine(p.game, 1), 0);
    EXPECT_EQ(mine(p.game, 2), 0x11);
    EXPECT_EQ(p.s->local_inputs(), (std::vector<uint16_t>{0, 0, 0x11, 0x22, 0x33}));
}

TEST(Rollback, DelayChangesRepeatOrDropInputs)
{
    Probe p(2);
    p.run();
    p.s->step(1);
    p.s->step(2);
    p.s->set_delay(4);
    p.s->step(3);  // three copies: frames 4, 5 and 6
    p.s->set_delay(2);
    p.s->step(4);  // dropped
    p.s->step(5);  // dropped
    p.s->step(6);
    EXPECT_EQ(p.s->local_inputs(), (std::vector<uint16_t>{0, 0, 1, 2, 3, 3, 3, 6}));
    EXPECT_EQ(p.s->frame(), 6u);
}

TEST(Rollback, LateWordRollsBackToItsFrameAndRunsTheRestAgain)
{
    Probe p(0);
    p.run();
    p.inputs(0, std::vector<uint16_t>(10, 5), 16);  // a peer ahead: time sync never holds this side
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(p.s->step(uint16_t(0x100 + i)));
    EXPECT_EQ(theirs(p.game, 14), 5);  // guessed: the last known word
    EXPECT_EQ(p.game.replays, 0u);

    p.inputs(10, {5, 9, 5}, 15);  // frame 11's word differs from the guess
    ASSERT_TRUE(p.s->step(0x200));
    EXPECT_EQ(p.game.loads, 1u);
    EXPECT_EQ(p.s->stats().last_rollback, 5);
    EXPECT_EQ(p.s->stats().rerun_frames, 5u);
    for (uint32_t f = 11; f <= 15; ++f) EXPECT_TRUE(p.game.replayed[f]) << f;
    EXPECT_FALSE(p.game.replayed[16]);
    EXPECT_FALSE(p.game.replayed[10]);
    EXPECT_EQ(theirs(p.game, 11), 9);
    EXPECT_EQ(theirs(p.game, 12), 5);

    // The same frames run once on one game with the right words.
    ToyGame ref(256, 2);
    ref.begin({});
    for (uint32_t f = 0; f <= 16; ++f) {
        uint16_t in[2] = {f == 11 ? uint16_t(9) : uint16_t(5), p.s->local_inputs()[f]};
        ref.advance(in, false);
    }
    EXPECT_EQ(p.game.digests.at(16), ref.digests.at(16));

    // The most re-run by one rollback counts for a second after it.
    EXPECT_EQ(p.s->stats().max_rollback, 5);
    p.poll(1000);
    p.s->step(0);
    EXPECT_EQ(p.s->stats().max_rollback, 5);
    p.poll(1);
    p.s->step(0);
    EXPECT_EQ(p.s->stats().max_rollback, 0);
}

// The last inputs datagram the probe sent, parsed.
kxnet::Inputs last_inputs(const Probe& p)
{
    auto sent = p.link.sent_of(kxnet::Msg::inputs);
    EXPECT_FALSE(sent.empty());
    kxnet::Inputs m;
    if (sent.empty()) return m;
    kxnet::Reader r(sent.back());
    kxnet::Header h;
    EXPECT_TRUE(kxnet::read_header(r, h));
    EXPECT_EQ(h.id, Probe::sid);
    EXPECT_TRUE(kxnet::read_inputs(r, m));
    EXPECT_TRUE(m.has_room);
    return m;
}

// Every step sends what this side holds of the peer, its frame, the echo of
// the peer's clock with the time it waited here, its newest state hash, and
// its own words from the first one the peer has not acknowledged, at most
// 240 of them, then the rollback room it announces.
TEST(Rollback, InputsDatagramCarriesWhatThisSideHolds)
{
    Probe p(2);
    p.run();
    p.s->set_room(3);
    kxnet::Inputs peer;
    peer.ack = 1;
    peer.frame = 0;
    peer.sent_ms = 4242;
    peer.first = 0;
    peer.words = {7, 8, 9};
    p.deliver(kxnet::write_inputs(Probe::sid, peer));
    p.poll(25);
    p.link.out.clear();
    ASSERT_TRUE(p.s->step(0x21));
    kxnet::Inputs m = last_inputs(p);
    EXPECT_EQ(m.ack, 3u);
    EXPECT_EQ(m.frame, 0u);  // sent before the step's frame runs
    EXPECT_EQ(m.advantage, 0);
    EXPECT_EQ(m.flags, 0);
    EXPECT_EQ(m.sent_ms, uint32_t(p.t));
    EXPECT_EQ(m.echo_ms, 4242u);
    EXPECT_EQ(m.hold_ms, 25);
    EXPECT_EQ(m.hash_frame, kxnet::no_hash_frame);
    EXPECT_EQ(m.hash, 0u);
    // The peer holds frame 0's word: frames 1 (a delay zero) and 2 go again.
    EXPECT_EQ(m.first, 1u);
    EXPECT_EQ(m.words, (std::vector<uint16_t>{0, 0x21}));
    EXPECT_EQ(m.room, 3);

    // A peer that sends its words but acknowledges none gets the oldest 240.
    for (int i = 0; i < 300; ++i) {
        kxnet::Inputs more;
        more.frame = p.s->frame();
        more.first = 0;
        more.words.assign(240, 0);
        p.deliver(kxnet::write_inputs(Probe::sid, more));
        p.s->step(uint16_t(i));
    }
    ASSERT_GT(p.s->local_inputs().size(), 241u);
    m = last_inputs(p);
    EXPECT_EQ(m.first, 1u);  // what was acknowledged stays acknowledged
    ASSERT_EQ(m.words.size(), 240u);
    EXPECT_TRUE(std::equal(m.words.begin(), m.words.end(), p.s->local_inputs().begin() + 1));
    ASSERT_FALSE(p.s->my_hashes().empty());
    EXPECT_EQ(m.hash_frame, p.s->my_hashes().rbegin()->first);
    EXPECT_EQ(m.hash, p.s->my_hashes().rbegin()->second);
    EXPECT_GE(m.hash_frame, 120u);
}

// The room byte is optional: without it the datagram still counts and the
// peer's announced room stays; 255 means none announced. A datagram cut
// inside its words is ignored whole.
TEST(Rollback, PeerRoomComesWithTheInputsAndACutDatagramIsIgnored)
{
    struct Row {
        const char* what;
        uint8_t room;
        size_t cut;  // bytes taken off the end
        size_t held;   // the peer's words held afterwards
        int peer_room;
    };
    const Row rows[] = {
        {"room 2", 2, 0, 2, 2},
        {"no room byte", 7, 1, 3, 2},
        {"room 255", 255, 0, 4, -1},
        {"room 1", 1, 0, 5, 1},
        {"cut in its last word", 0, 2, 5, 1},
        {"cut right after its count", 0, 1 + 2 * 6, 5, 1},
    };
    Probe p(0);
    p.run();
    EXPECT_EQ(p.s->stats().peer_room, -1);
    uint16_t n = 1;
    for (const Row& r : rows) {
        kxnet::Inputs m;
        m.frame = p.s->frame();
        m.first = 0;
        m.words.assign(n + 1, 6);
        m.room = r.room;
        auto d = kxnet::write_inputs(Probe::sid, m);
        d.resize(d.size() - r.cut);
        p.deliver(d);
        EXPECT_EQ(p.s->remote_inputs().size(), r.held) << r.what;
        EXPECT_EQ(p.s->stats().peer_room, r.peer_room) << r.what;
        n = uint16_t(r.held);
    }
    EXPECT_EQ(p.s->state(), 1);
}

TEST(Rollback, HeldWordsStayAndWordsAfterAGapWait)
{
    Probe p(0);
    p.run();
    p.inputs(0, {1, 2, 3});
    p.inputs(1, {9});     // already held: the first word stays
    p.inputs(5, {7});     // after a gap: dropped
    EXPECT_EQ(p.s->remote_inputs(), (std::vector<uint16_t>{1, 2, 3}));
    p.inputs(3, {4, 5, 6});
    p.inputs(5, {7});
    EXPECT_EQ(p.s->remote_inputs(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    // Words far beyond this side's frame are not stored.
    p.inputs(6, std::vector<uint16_t>(100, 8));
    EXPECT_EQ(p.s->remote_inputs().size(), size_t(0 + 7 + 26));
}

TEST(Rollback, StallsAtTheWindowPastThePeersWords)
{
    Probe p(0, 7);
    p.run();
    std::vector<uint16_t> hundred(100, 3);
    for (int i = 0; i < 120; ++i) {
        p.inputs(0, hundred, p.s->frame());
        p.s->step(0);
    }
    EXPECT_EQ(p.s->frame(), 107u);  // frame 106 ran, 107 waits
    EXPECT_EQ(p.s->stats().stalls, 13u);
    EXPECT_EQ(p.s->stats().sync_skips, 0u);
    p.inputs(100, {3});
    EXPECT_TRUE(p.s->step(0));
}

TEST(Rollback, LockstepNeverRunsOnAGuess)
{
    Probe p(0);
    p.run();
    p.s->set_lockstep(true);
    EXPECT_EQ(p.s->lockstep_delay(), 1);  // no round trip measured yet
    EXPECT_FALSE(p.s->step(0));
    EXPECT_FALSE(p.s->step(0));
    EXPECT_EQ(p.s->stats().lockstep_waits, 2u);
    for (uint32_t f = 0; f < 20; ++f) {
        p.inputs(f, {uint16_t(f)}, p.s->frame());
        EXPECT_TRUE(p.s->step(0));
        EXPECT_FALSE(p.s->step(0));
    }
    EXPECT_EQ(p.game.replays, 0u);
    EXPECT_EQ(p.s->stats().rollbacks, 0u);
}

TEST(Rollback, KeptStateIsTheNewestThatCannotChange)
{
    Probe p(0);
    p.run();
    uint32_t f = 99;
    EXPECT_FALSE(p.s->kept_state(f));
    ASSERT_TRUE(p.s->step(0));
    kxnet::StateView k = p.s->kept_state(f);
    ASSERT_TRUE(k);
    EXPECT_EQ(f, 0u);
    for (int i = 0; i < 5; ++i) p.s->step(0);
    p.inputs(0, {0, 0, 0});
    k = p.s->kept_state(f);
    ASSERT_TRUE(k);
    EXPECT_EQ(f, 3u);
    // Its bytes are the state at the start of that frame.
    EXPECT_EQ(uint32_t(bytes_of(k).at(8)), 3u);
}

TEST(Rollback, RollbackWhoseStateWillNotLoadEndsTheSession)
{
    Probe p(0);
    p.run();
    p.inputs(0, {0}, 20);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(p.s->step(0));
    p.game.load_ok = false;
    p.inputs(1, {0, 3}, 20);  // frame 2 ran on a wrong guess
    EXPECT_FALSE(p.s->step(0));
    EXPECT_EQ(p.s->end(), End::desync);
    EXPECT_EQ(p.s->state(), 2);
    auto ev = nettest::take_events(*p.s);
    EXPECT_EQ(ev.back().text, "The game couldn't go back to a frame (rollback).");
}

// The state of the toy game at the start of frame `at`, the peer (player 1)
// playing `theirs` and this side nothing.
std::vector<uint8_t> start_of(uint32_t at, const std::vector<uint16_t>& theirs)
{
    ToyGame ref(256, 2);
    ref.begin({});
    for (uint32_t f = 0; f < at; ++f) {
        const uint16_t in[2] = {theirs.at(f), 0};
        ref.advance(in, false);
    }
    std::vector<uint8_t> s;
    ref.save(s);
    return s;
}

// A rollback that re-runs the next frame to be hashed saves its state again,
// now that its inputs are known: that frame's hash comes from the corrected
// state. Hashing every 10 frames, frames 8 to 13 run on a guess of 5; then
// frame 8's word turns out to be 9, and the rollback re-runs frame 10.
TEST(Rollback, ReRunSavesTheNextHashedFrameAgain)
{
    Probe p(0, 7, false, 10);
    p.run();
    p.inputs(0, std::vector<uint16_t>(8, 5), 40);
    for (int i = 0; i < 14; ++i) ASSERT_TRUE(p.s->step(0)) << i;
    EXPECT_EQ(p.s->my_hashes().count(10), 0u);
    std::vector<uint16_t> theirs(8, 5);
    for (uint16_t w : {9, 5, 5, 5, 5}) theirs.push_back(w);
    p.inputs(8, {9, 5, 5, 5, 5}, 40);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(p.s->step(0)) << i;
    EXPECT_EQ(p.game.loads, 1u);
    const std::vector<uint8_t> want = start_of(10, theirs);
    ASSERT_EQ(p.s->my_hashes().count(10), 1u);
    EXPECT_EQ(p.s->my_hashes().at(10), kxnet::state_hash(want.data(), want.size(), p.game.hash_skip()));
}

// Between a datagram that shows a wrong guess and the step that rolls back,
// the kept state is none built on that guess: frames 3 to 9 ran on a guess
// of 0, then frame 5's word turns out to be 7.
TEST(Rollback, KeptStateComesBeforeAPendingRollback)
{
    Probe p(0);
    p.run();
    p.inputs(0, {0, 0, 0}, 40);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(p.s->step(0)) << i;
    std::vector<uint16_t> theirs = {0, 0, 0, 0, 0, 7, 0, 0, 0, 0};
    p.inputs(3, {0, 0, 7, 0, 0, 0, 0}, 40);
    ASSERT_EQ(p.s->confirmed(), 10u);
    uint32_t f = 99;
    kxnet::StateView k = p.s->kept_state(f);
    ASSERT_TRUE(k);
    EXPECT_EQ(f, 5u);
    EXPECT_EQ(bytes_of(k), start_of(5, theirs));
    // Once the step has rolled back, the newest state is final.
    ASSERT_TRUE(p.s->step(0));
    k = p.s->kept_state(f);
    ASSERT_TRUE(k);
    EXPECT_EQ(f, 10u);
    EXPECT_EQ(bytes_of(k), start_of(10, theirs));
}

// A rollback's re-run saves again every frame that is still a guess, the
// first one past the peer's words included, and leaves the confirmed ones
// unsaved: a second late word may need any guessed frame. Frames 2 to 11 run
// on a guess of 0; frame 2's word turns out to be 7 with the words up to
// `known` (exclusive) known, then frame `second` turns out to be 3.
TEST(Rollback, ASecondLateWordGoesBackToAnyFrameTheFirstReRunLeftAGuess)
{
    struct Row {
        const char* what;
        uint32_t known;   // the peer's words held after the first late word
        uint32_t second;  // the frame of the second late word
    };
    const Row rows[] = {
        {"the first frame still a guess", 5, 5},
        {"a later guess", 5, 8},
        {"the last frame run", 5, 11},
        {"the frame right after the rollback's own", 3, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Probe p(0, 16);  // a window wide enough for twelve frames on a guess
        p.run();
        p.inputs(0, {0, 0}, 40);
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(p.s->step(0)) << i;
        std::vector<uint16_t> theirs(12, 0);
        theirs[2] = 7;
        p.inputs(2, std::vector<uint16_t>(theirs.begin() + 2, theirs.begin() + row.known), 40);
        ASSERT_TRUE(p.s->step(0));  // rolls back to frame 2, runs frame 12
        ASSERT_EQ(p.game.loads, 1u);
        theirs.resize(13, 0);
        theirs[row.second] = 3;
        // The words from `known` on: frame `second`'s differs from the guess.
        p.inputs(row.known, std::vector<uint16_t>(theirs.begin() + row.known, theirs.begin() + row.second + 1), 40);
        ASSERT_TRUE(p.s->step(0)) << nettest::last_event_text(*p.s);
        EXPECT_EQ(p.s->state(), 1);
        EXPECT_EQ(p.game.loads, 2u);
        EXPECT_EQ(p.s->stats().last_rollback, int(13 - row.second));
        // Every frame up to the newest ran with the right words: frames after
        // `second` on a guess of 3, the last word known.
        theirs.resize(14, 0);
        for (uint32_t f = row.second + 1; f < 14; ++f) theirs[f] = 3;
        const std::vector<uint8_t> want = start_of(14, theirs);
        std::vector<uint8_t> got;
        p.game.save(got);
        EXPECT_TRUE(got == want);
    }
}

// Words that change every few frames, different per side and seed.
uint16_t word(uint32_t seed, uint32_t f)
{
    uint32_t x = (f / (3 + seed % 5)) * 2654435761u ^ seed * 40503u;
    x ^= x >> 13;
    return uint16_t(x & 0x3FF);
}

// Runs both sides until each has run `frames` frames with all words known.
// Both step after their polls, so after a frame no rollback is pending.
void play(Match& m, uint32_t frames)
{
    for (int guard = 0; guard < 4 * int(frames); ++guard) {
        bool done = true;
        for (auto* s : {m.host.get(), m.guest.get()})
            done = done && s->frame() >= frames && s->confirmed() >= frames;
        if (done || m.host->state() == 2 || m.guest->state() == 2) return;
        m.frame(word(1, m.host->frame()), word(2, m.guest->frame()));
    }
}

TEST(Rollback, TenThousandFramesUnderJitterAndLossEndEqual)
{
    const uint32_t N = 10000;
    Match m({40, 30, 0.05}, 7);
    m.make(nettest::pattern_blob(3000));
    ASSERT_TRUE(m.connect());
    play(m, N);
    ASSERT_EQ(m.host->state(), 1) << nettest::last_event_text(*m.host);
    ASSERT_EQ(m.guest->state(), 1) << nettest::last_event_text(*m.guest);
    EXPECT_GT(m.host->stats().rollbacks, 50u);
    EXPECT_GT(m.guest->stats().rollbacks, 50u);
    EXPECT_GT(m.wire.dropped, 0u);

    // One game run with both sides' words, frame by frame, is the reference.
    ToyGame ref(4096, 0x3333);
    ref.begin(nettest::pattern_blob(3000));
    for (uint32_t f = 0; f < N; ++f) {
        uint16_t in[2] = {m.host->local_inputs()[f], m.guest->local_inputs()[f]};
        ref.advance(in, false);
    }
    for (uint32_t f = 0; f < N; ++f) {
        ASSERT_EQ(m.host_game.digests[f], ref.digests[f]) << "host, frame " << f;
        ASSERT_EQ(m.guest_game.digests[f], ref.digests[f]) << "guest, frame " << f;
    }
    // Both sides hashed and compared states all along.
    ASSERT_FALSE(m.host->my_hashes().empty());
    EXPECT_GE(m.host->my_hashes().rbegin()->first, N - 2 * 120);
    EXPECT_GE(m.guest->my_hashes().rbegin()->first, N - 2 * 120);
}

TEST(Rollback, ForcedDivergenceIsFoundAtTheFirstHashedFrameAfterIt)
{
    struct Row {
        uint32_t diverge;
        uint32_t found;
    };
    for (Row row : {Row{130, 240}, Row{119, 120}, Row{0, 120}}) {
        SCOPED_TRACE(row.diverge);
        Match m({25, 10, 0.02}, 3);
        m.guest_game.diverge_at = row.diverge;
        m.make();
        ASSERT_TRUE(m.connect());
        play(m, 2000);
        kxnet::Session* first = m.host->state() == 2 ? m.host.get() : m.guest.get();
        ASSERT_EQ(first->state(), 2);
        EXPECT_EQ(first->end(), End::desync);
        auto ev = nettest::take_events(*first);
        EXPECT_EQ(ev.back().text, "The match went out of step (a desync) at frame " + std::to_string(row.found) + ".");
        EXPECT_GT(first->frame(), row.found);
        EXPECT_LT(first->frame(), row.found + 60);
    }
}

}  // namespace

namespace {

TEST(StateHashes, FrameZeroIsHashedFromTheStartStateBeforeAnyPeerWord)
{
    Probe p(0);
    p.run();
    std::vector<uint8_t> start;
    p.game.save(start);
    const uint64_t want = kxnet::state_hash(start.data(), start.size(), p.game.hash_skip());
    for (int i = 0; i < 6 && p.s->my_hashes().empty(); ++i) p.s->step(0);
    ASSERT_EQ(p.s->my_hashes().size(), 1u);
    EXPECT_EQ(p.s->my_hashes().begin()->first, 0u);
    EXPECT_EQ(p.s->my_hashes().begin()->second, want);
    EXPECT_TRUE(p.s->remote_inputs().empty());
}

TEST(StateHashes, APeerHashWaitsUntilThisSideHasItsOwn)
{
    for (bool equal : {true, false}) {
        Probe p(0);
        p.run();
        std::vector<uint8_t> start;
        p.game.save(start);
        uint64_t h = kxnet::state_hash(start.data(), start.size(), p.game.hash_skip());
        kxnet::Inputs m;
        m.hash_frame = 0;
        m.hash = equal ? h : h ^ 1;
        p.deliver(kxnet::write_inputs(Probe::sid, m));
        EXPECT_EQ(p.s->state(), 1);  // nothing to compare it with yet
        for (int i = 0; i < 8; ++i) p.s->step(0);
        if (equal) {
            EXPECT_EQ(p.s->state(), 1);
        } else {
            EXPECT_EQ(p.s->end(), End::desync);
            EXPECT_EQ(nettest::take_events(*p.s).back().text, "The match went out of step (a desync) at frame 0.");
        }
    }
}

// A desync comes to light in whichever call compares: the poll that brings
// the peer's differing hash when this side already has its own, or the step
// that finishes this side's hash after the peer's came, which then runs no
// frame.
TEST(StateHashes, ADesyncEndsThePollOrTheStepThatFindsIt)
{
    for (bool mine_first : {true, false}) {
        SCOPED_TRACE(mine_first);
        Probe p(0);
        p.run();
        std::vector<uint8_t> start;
        p.game.save(start);
        kxnet::Inputs m;
        m.hash_frame = 0;
        m.hash = kxnet::state_hash(start.data(), start.size(), p.game.hash_skip()) ^ 1;
        if (!mine_first) p.deliver(kxnet::write_inputs(Probe::sid, m));
        bool last = true;
        uint32_t frame_before = 0;
        for (int i = 0; i < 40 && p.s->my_hashes().empty() && p.s->state() == 1; ++i) {
            frame_before = p.s->frame();
            last = p.s->step(0);
        }
        if (mine_first) {
            ASSERT_EQ(p.s->state(), 1);
            ASSERT_EQ(p.s->my_hashes().count(0), 1u);
            p.deliver(kxnet::write_inputs(Probe::sid, m));
        } else {
            EXPECT_FALSE(last);
            EXPECT_EQ(p.s->frame(), frame_before);
        }
        EXPECT_EQ(p.s->state(), 2);
        EXPECT_EQ(p.s->end(), End::desync);
        EXPECT_EQ(nettest::last_event_text(*p.s), "The match went out of step (a desync) at frame 0.");
    }
}

// A peer whose words come as late as the window allows, one frame's word a
// step, with a hash every frame: each is still hashed whole before its saved
// state leaves the ring.
TEST(StateHashes, HashesFinishBeforeTheirStatesLeaveTheRing)
{
    Probe p(0, 7, false, 1);
    p.run();
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(p.s->step(0)) << i;
    for (uint32_t peer = 1; peer <= 40; ++peer) {
        p.inputs(0, std::vector<uint16_t>(peer, 0), 1000);  // a peer ahead: time sync never holds this side
        ASSERT_TRUE(p.s->step(0)) << peer;
        ASSERT_EQ(p.s->frame(), peer + 7) << peer;  // held at the window
    }
    // None skipped, and none far behind the peer's last word (frame 39's).
    std::vector<uint32_t> hashed, every;
    for (const auto& [frame, hash] : p.s->my_hashes()) hashed.push_back(frame);
    ASSERT_FALSE(hashed.empty());
    for (uint32_t f = 0; f <= hashed.back(); ++f) every.push_back(f);
    EXPECT_EQ(hashed, every);
    EXPECT_GE(hashed.back(), 38u);
}

// The peer's hashes wait at most 64 at a time: when newer ones push out a
// frame this side has not hashed yet, that frame is never compared.
TEST(StateHashes, APeerHashPushedOutByNewerOnesIsNeverCompared)
{
    struct Row {
        uint32_t newer;  // peer hashes of frames this side never hashes
        bool desync;
    };
    for (Row r : {Row{63, true}, Row{64, false}}) {
        SCOPED_TRACE(r.newer);
        Probe p(0);
        p.run();
        kxnet::Inputs m;
        m.hash_frame = 0;
        m.hash = 1;  // no state hashes to 1
        p.deliver(kxnet::write_inputs(Probe::sid, m));
        for (uint32_t f = 1; f <= r.newer; ++f) {
            m.hash_frame = f;
            p.deliver(kxnet::write_inputs(Probe::sid, m));
        }
        for (int i = 0; i < 40 && p.s->my_hashes().empty() && p.s->state() == 1; ++i) p.s->step(0);
        EXPECT_EQ(p.s->state(), r.desync ? 2 : 1);
        if (!r.desync) {
            EXPECT_EQ(p.s->my_hashes().count(0), 1u);
        }
    }
}

}  // namespace

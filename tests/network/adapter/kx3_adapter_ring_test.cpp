// The adapter's ring of saved states, whose slots share the board's unchanged
// pages, against a ring of whole states saved at the same moments: rollbacks
// of every depth a session makes, the deepest included, load the board the
// whole state would; every slot reads and hashes as the whole state; the ring
// holds about one state where whole states hold one per slot; a slot never
// saved does not load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "kx3_adapter_match.h"
#include "network/session/hash.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t R = 9;  // the online window of 7, plus 2
constexpr size_t HEADER = kx3net::Adapter::state_header;

// A slot's state hash, its four quarters taken as the session takes them.
uint64_t slot_hash(const kxnet::StateRing& ring, size_t slot)
{
    uint64_t acc = kxnet::state_hash_seed;
    for (int q = 0; q < 4; ++q)
        acc = kxnet::state_hash_step(acc, ring.hash_quarter(slot, HEADER, q));
    return acc;
}

// Whether a slot reads as a whole state: the bytes the state hash takes,
// read in the quarters and pieces the session hashes them in, are the whole
// state's. Equal bytes hash alike unless the hash's own joining of pieces is
// wrong, which the hashes compared now and then still catch; comparing bytes
// at every save instead of hashing 28 MB twice keeps the case quick under the
// sanitizers, and names the quarter that differs.
::testing::AssertionResult reads_as(const kxnet::StateRing& ring, size_t slot, const Bytes& want)
{
    if (ring.bytes(slot) != want.size())
        return ::testing::AssertionFailure() << ring.bytes(slot) << " bytes, not " << want.size();
    for (int q = 0; q < 4; ++q) {
        const kxnet::Span span = kxnet::state_quarter(want.size(), HEADER, q);
        uint64_t at = span.begin;
        bool same = true;
        ring.read(slot, span.begin, span.end, [&](const uint8_t* data, size_t n) {
            same = same && at + n <= span.end && std::memcmp(data, want.data() + at, n) == 0;
            at += n;
        });
        if (!same || at != span.end)
            return ::testing::AssertionFailure() << "quarter " << q << " reads otherwise";
    }
    return ::testing::AssertionSuccess();
}

Bytes read_all(const kxnet::StateRing& ring, size_t slot)
{
    Bytes out(size_t(ring.bytes(slot)));
    ring.copy(slot, 0, out.size(), out.data());
    return out;
}

// A begun demo match with both rings over its adapter.
struct Rings {
    std::unique_ptr<hdn::Halden> board = kx3test::demo_board();
    std::unique_ptr<kx3net::Adapter> adapter;
    std::unique_ptr<kxnet::StateRing> shared;
    std::unique_ptr<kxnet::WholeRing> whole;
    std::vector<int64_t> held = std::vector<int64_t>(R, -1);  // the frame each slot holds
    std::map<uint32_t, uint32_t> runs;  // how often each frame ran
    Bytes now;  // the board's state after a load, one buffer for all of them

    bool start()
    {
        if (!board)
            return false;
        adapter = std::make_unique<kx3net::Adapter>(*board);
        if (!adapter->begin(adapter->host_blob())) {
            ADD_FAILURE() << adapter->begin_error();
            return false;
        }
        shared = adapter->make_ring(R);
        whole = std::make_unique<kxnet::WholeRing>(*adapter, R);
        return true;
    }
    uint32_t frame() const { return adapter->frame; }

    // The state the next frame runs from, into both rings; the shared slot
    // reads and hashes as the whole one. The whole ring saves first, so that
    // the shared ring's save counts from the one before it exactly as when it
    // is the only save of a frame.
    void save()
    {
        const uint32_t f = frame();
        const size_t slot = f % R;
        whole->save(slot);
        shared->save(slot);
        held[slot] = f;
        ASSERT_TRUE(reads_as(*shared, slot, whole->states[slot])) << "frame " << f;
        if (f % 6 == 0) {
            ASSERT_EQ(slot_hash(*shared, slot), slot_hash(*whole, slot)) << "frame " << f;
        }
    }
    // One frame. Each run of a frame has words of its own (a rollback runs it
    // with the corrected guess) and pokes the memories the game leaves alone:
    // backup RAM's last page and aux RAM, whose pages have no stamps, and a
    // texel row, stamped as the texture writers stamp it.
    void run()
    {
        const uint32_t f = frame();
        std::mt19937 r(f * 7919u + ++runs[f] * 104729u);
        const uint16_t words[2] = {uint16_t(r() & 0xFF), uint16_t(r() & 0xFF)};
        if (r() % 3 == 0)
            board->backup[board->backup.size() - 1 - r() % 4096] ^= uint8_t(r() | 1);
        if (r() % 3 == 0)
            board->aux_ram[r() % board->aux_ram.size()] ^= uint8_t(r() | 1);
        if (r() % 3 == 0) {
            const size_t at = r() % board->texture_ram.size();
            board->texture_ram[at] ^= uint16_t(r() | 1);
            board->texture_pages.stamps[at / 2048] = board->stamp;
        }
        adapter->advance(words, runs[f] > 1);
    }
    // Back to frame m: the board is then the whole state of m.
    void back_to(uint32_t m)
    {
        ASSERT_EQ(held[m % R], int64_t(m));
        ASSERT_TRUE(shared->load(m % R));
        ASSERT_EQ(frame(), m);
        now.clear();  // a full copy, not the pages changed since the last one
        adapter->save(now);
        const Bytes& want = whole->states[m % R];
        ASSERT_EQ(now.size(), want.size());
        ASSERT_TRUE(std::equal(now.begin() + long(HEADER), now.end(), want.begin() + long(HEADER)))
            << "frame " << m << " loaded otherwise than its whole state";
    }
};

TEST(Kx3AdapterRing, RollbacksLoadWhatWholeStatesWould)
{
    Rings k;
    ASSERT_TRUE(k.start());
    std::mt19937 rng(52);
    const uint32_t first = k.frame(), last = first + 240;
    int deepest = 0, rollbacks = 0;
    uint64_t memory_early = 0;
    while (k.frame() < last) {
        const uint32_t f = k.frame();
        // Every fourth frame a rollback, every other one as deep as a session
        // goes (window + 1 frames), the others at random depths.
        if (f >= first + R && f % 4 == 0) {
            const uint32_t depth = f % 8 == 0 ? uint32_t(R - 1) : 1 + rng() % uint32_t(R - 1);
            const uint32_t m = f - depth;
            if (k.held[m % R] == int64_t(m)) {
                k.back_to(m);
                if (HasFatalFailure())
                    return;
                ++rollbacks;
                deepest += depth == R - 1;
                // The frames since run again, each saved first, except now
                // and then one the session would not save again (confirmed).
                for (uint32_t g = m; g < f; ++g) {
                    if (g > m) {
                        if (rng() % 6 == 0) {
                            k.held[g % R] = -1;
                        } else {
                            k.save();
                            if (HasFatalFailure())
                                return;
                        }
                    }
                    k.run();
                }
            }
        }
        k.save();
        if (HasFatalFailure())
            return;
        k.run();
        if (k.frame() == first + 80)
            memory_early = k.shared->memory();
    }
    EXPECT_GE(deepest, 25);
    EXPECT_GE(rollbacks, 50);
    EXPECT_FALSE(k.board->cpu.failed) << k.board->cpu.message;
    // Every slot still held loads as its whole state; its bytes are the
    // whole state's but for the save counter (header bytes 16 to 19).
    for (size_t slot = 0; slot < R; ++slot) {
        if (k.held[slot] < 0)
            continue;
        Bytes a = read_all(*k.shared, slot), b = read_all(*k.whole, slot);
        ASSERT_EQ(a.size(), b.size());
        std::fill(a.begin() + 16, a.begin() + 20, 0);
        std::fill(b.begin() + 16, b.begin() + 20, 0);
        EXPECT_TRUE(a == b) << "slot " << slot;
        EXPECT_EQ(slot_hash(*k.shared, slot), slot_hash(*k.whole, slot)) << "slot " << slot;
        k.back_to(uint32_t(k.held[slot]));
    }

    // Memory: the whole ring holds nine states; the shared one about one
    // state plus the pages the frames within it wrote, and no more after 160
    // more frames of rollbacks than after the first 80.
    const uint64_t state = k.whole->bytes(0);
    const uint64_t shared = k.shared->memory();
    RecordProperty("shared_ring_bytes", std::to_string(shared));
    RecordProperty("whole_ring_bytes", std::to_string(k.whole->memory()));
    EXPECT_GE(k.whole->memory(), R * state);
    EXPECT_LT(shared, state + state / 4) << "whole state " << state;
    EXPECT_LE(shared, memory_early + memory_early / 16) << "after 80 frames " << memory_early;
}

TEST(Kx3AdapterRing, SlotNeverSavedDoesNotLoad)
{
    Rings k;
    ASSERT_TRUE(k.start());
    Bytes before, after;
    k.adapter->save(before);
    k.save();
    const uint32_t f = k.frame();
    EXPECT_EQ(k.shared->bytes((f + 1) % R), 0u);
    EXPECT_FALSE(k.shared->load((f + 1) % R));
    EXPECT_EQ(k.frame(), f);
    k.adapter->save(after);
    ASSERT_EQ(before.size(), after.size());
    EXPECT_TRUE(std::equal(before.begin() + long(HEADER), before.end(), after.begin() + long(HEADER)));
}

}  // namespace

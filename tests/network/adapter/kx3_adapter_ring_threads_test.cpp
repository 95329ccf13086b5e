// The adapter's ring read on another thread, as the spectating snapshot
// copies a kept slot while the game goes on: the slot reads whole and
// unchanged while the board's frames are saved into the other slots (their
// pages taken over from it and from each other) and rolled back to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board/halden.h"
#include "kit.h"
#include "network/adapter/adapter.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_all(const kxnet::StateRing& ring, size_t slot)
{
    Bytes out(size_t(ring.bytes(slot)));
    ring.copy(slot, 0, out.size(), out.data());
    return out;
}

TEST(Kx3AdapterRingThreads, AKeptSlotReadsWholeWhileTheOthersAreSavedAndLoaded)
{
    std::string error;
    auto board = kit::boot(kit::BUSY_PROGRAM, error);
    ASSERT_TRUE(board) << error;
    kx3net::Adapter adapter(*board);
    constexpr size_t R = 9;
    auto ring = adapter.make_ring(R);
    const uint16_t words[2] = {0, 0};
    for (size_t f = 0; f < R; ++f) {
        ring->save(adapter.frame % R);
        adapter.advance(words, false);
    }
    const size_t kept = (adapter.frame + 1) % R;  // the oldest slot but one
    const Bytes want = read_all(*ring, kept);
    ASSERT_GT(want.size(), board->fixed_state_size());

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0}, wrong{0};
    std::thread reader([&] {
        // In 1 MiB pieces, as the snapshot's copy goes.
        Bytes got(want.size());
        do {
            for (size_t at = 0; at < got.size(); at += 1048576)
                ring->copy(kept, at, std::min<size_t>(1048576, got.size() - at), got.data() + at);
            wrong += got != want;
            ++rounds;
        } while (!stop.load());
    });
    // Frames go on with rollbacks now and then; the kept slot is never saved
    // into, as the snapshot taker's guard keeps the session off it. Stores
    // into tile RAM leave pages that a few slots share with the kept one and
    // that the others then let go of.
    std::mt19937 rng(52);
    for (int i = 0; i < 40; ++i) {
        for (int k = 0; k < 6; ++k)
            board->tile_ram_write32(uint32_t(rng() % (board->tile_ram.size() / 4)) * 4, rng());
        if (i % 7 == 6) {
            const uint32_t back = adapter.frame - 3;
            if (back % R != kept) {
                ASSERT_TRUE(ring->load(back % R));
            }
        }
        if (adapter.frame % R != kept)
            ring->save(adapter.frame % R);
        adapter.advance(words, false);
    }
    stop = true;
    reader.join();
    EXPECT_GE(rounds.load(), 1);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(read_all(*ring, kept) == want);
}

}  // namespace

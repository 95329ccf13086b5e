// Fixtures for the adapter on the demo game: demo boards, and two adapters
// playing each other through two sessions over a simulated wire on a virtual
// clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board/halden.h"
#include "board/profile.h"
#include "cpu/ppcrec/rec.h"
#include "network/adapter/adapter.h"
#include "network/adapter/content_hash.h"
#include "network/adapter/kx3_demo_board.h"
#include "network/links/clock.h"
#include "network/links/sim_wire.h"
#include "network/session/session.h"

namespace kx3test {

inline std::unique_ptr<hdn::Halden> demo_board(const hdn::Profile* profile = quick_profile())
{
    std::string error;
    auto b = kx3test::demo_board(profile, error);
    if (!b)
        ADD_FAILURE() << "no demo board: " << error;
    return b;
}

// One player's machine: a demo board and its adapter, the sound it heard.
struct Side {
    std::unique_ptr<hdn::Halden> board;
    kx3net::Adapter adapter;
    ppcrec::Rec rec;
    std::vector<uint8_t> heard;

    explicit Side(const hdn::Profile* profile) : board(demo_board(profile)), adapter(*board)
    {
        adapter.sound_out = [this](const std::vector<uint8_t>& b) { heard.insert(heard.end(), b.begin(), b.end()); };
    }
    ~Side() { board->cpu.recompiler = nullptr; }
    // The match's program runs as native code on this side.
    void compiled()
    {
        adapter.recompile = [this] {
            const uint32_t entry = 0;
            ASSERT_TRUE(rec.build(board->cpu, board->program_image(), &entry, 1, nullptr));
            board->cpu.recompiler = &rec;
        };
    }
};

inline kxnet::Identity identity(const std::string& name, hdn::Halden& board)
{
    kxnet::Identity id;
    id.game = "kx3";
    id.version = "v0.1.7-online-preview";
    id.content = kx3net::content_hash(board);
    id.name = name;
    return id;
}

// Host and guest adapters over one SimWire; the wire's clock is the time.
struct AdapterMatch {
    kxnet::SimWire wire;
    kxnet::ManualClock clock;
    Side host_side, guest_side;
    std::unique_ptr<kxnet::Session> host, guest;
    std::mt19937 words{12345};
    int hash_every = 120;  // frames between compared state hashes
    uint16_t held[2] = {0, 0};
    uint32_t steps[2] = {0, 0};

    explicit AdapterMatch(kxnet::SimWire::Params p = {40, 30, 0.05}, uint32_t seed = 7,
                          const hdn::Profile* profile = quick_profile())
        : wire(p, p, seed), host_side(profile), guest_side(profile)
    {
    }

    void make()
    {
        kxnet::Config c;  // the online controller's: delay 2, window 7
        c.hash_every = hash_every;
        host = std::make_unique<kxnet::Session>(wire.a(), host_side.adapter, identity("HOST", *host_side.board), c,
                                                true, host_side.adapter.host_blob(), clock);
        guest = std::make_unique<kxnet::Session>(wire.b(), guest_side.adapter, identity("GUEST", *guest_side.board),
                                                 c, false, std::vector<uint8_t>{}, clock);
        host_side.adapter.confirmed = [this] { return host->confirmed(); };
        guest_side.adapter.confirmed = [this] { return guest->confirmed(); };
    }
    void advance(double ms)
    {
        wire.now_ms += ms;
        clock.set_ms(wire.now_ms);
    }
    void poll()
    {
        host->poll(wire.now_ms);
        guest->poll(wire.now_ms);
    }
    bool connect()
    {
        for (double end = wire.now_ms + 30000; wire.now_ms < end; ) {
            if (host->state() == 1 && guest->state() == 1)
                return true;
            advance(10);
            poll();
        }
        return false;
    }
    // Random players: each holds a word of directions and buttons for a few
    // frames; coin and start come now and then, and early on, so a short
    // match has a game running (and its sounds).
    uint16_t next_word(int side)
    {
        const uint32_t n = steps[side]++;
        if (words() % 4 == 0)
            held[side] = uint16_t(words() & 0x0FF);
        uint16_t w = held[side];
        if (words() % 97 == 0 || n == 5)
            w |= 0x200;  // coin
        if (words() % 53 == 0 || n == 12)
            w |= 0x100;  // start
        return w;
    }
    // Plays until both sides have run `frames` frames with every word known,
    // or a session ends. Each step comes after its side's poll, so after it
    // no rollback is pending.
    void play(uint32_t frames)
    {
        for (uint32_t guard = 0; guard < 4 * frames; ++guard) {
            bool done = true;
            for (auto* s : {host.get(), guest.get()})
                done = done && s->frame() >= frames && s->confirmed() >= frames;
            if (done || host->state() == 2 || guest->state() == 2)
                return;
            advance(1000.0 / 57.52416);
            poll();
            host->step(next_word(0));
            guest->step(next_word(1));
        }
    }
    // The text of the latest event, for failure messages (takes the events).
    static std::string ended(kxnet::Session& s)
    {
        kxnet::Session::Event e;
        std::string last;
        while (s.next_event(e))
            last = e.text;
        return last;
    }
};

// Every frame both sides hashed has the same hash, and there are enough of them.
inline void expect_same_hashes(const AdapterMatch& m, uint32_t frames)
{
    size_t compared = 0;
    for (const auto& [f, h] : m.host->my_hashes()) {
        auto it = m.guest->my_hashes().find(f);
        if (it == m.guest->my_hashes().end())
            continue;
        EXPECT_EQ(h, it->second) << "frame " << f;
        ++compared;
    }
    EXPECT_GE(compared, size_t(frames / uint32_t(m.hash_every)));
}

// The sound each side sounded once its frames settled: one is the start of
// the other (the sides settle at their own pace).
inline void expect_same_sound(const AdapterMatch& m)
{
    const auto& a = m.host_side.heard;
    const auto& b = m.guest_side.heard;
    const size_t n = std::min(a.size(), b.size());
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + long(n), b.begin()));
    EXPECT_GT(n, 0u);
}

inline void play_in_step(AdapterMatch& m, uint32_t frames)
{
    m.make();
    ASSERT_TRUE(m.connect()) << m.ended(*m.host) << " / " << m.ended(*m.guest);
    m.play(frames);
    ASSERT_EQ(m.host->state(), 1) << m.ended(*m.host);
    ASSERT_EQ(m.guest->state(), 1) << m.ended(*m.guest);
    EXPECT_GE(m.host->frame(), frames);
    EXPECT_GT(m.host->stats().rollbacks + m.guest->stats().rollbacks, 0u);
    expect_same_hashes(m, frames);
    expect_same_sound(m);
}

}  // namespace kx3test

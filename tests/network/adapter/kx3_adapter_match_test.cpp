// Two demo boards playing each other through their adapters and two sessions
// over a simulated wire with delay, jitter and loss, briefly: one side on the
// interpreter and the other on native code, both boot from the host's blob,
// roll back on late words, exchange equal state hashes and hear the same
// settled sound; the test desync switch ends the match in a desync. The long
// matches are a reference run.
#include <gtest/gtest.h>

#include "kx3_adapter_match.h"

namespace {

using kx3test::AdapterMatch;
using kx3test::play_in_step;
using End = kxnet::Session::End;

TEST(Kx3AdapterMatch, ShortMatchInterpretedAgainstCompiledStaysInStep)
{
    AdapterMatch m({30, 20, 0.03}, 11);
    m.hash_every = 30;
    m.guest_side.compiled();
    play_in_step(m, 100);
    EXPECT_EQ(m.guest_side.board->cpu.recompiler, &m.guest_side.rec);
    EXPECT_EQ(m.host_side.board->cpu.recompiler, nullptr);
}

TEST(Kx3AdapterMatch, DesyncSwitchEndsInADesync)
{
    AdapterMatch m({25, 10, 0.02}, 3);
    m.hash_every = 30;
    m.guest_side.adapter.desync_at = 10;
    m.make();
    ASSERT_TRUE(m.connect());
    m.play(120);
    kxnet::Session* first = m.host->state() == 2 ? m.host.get() : m.guest.get();
    ASSERT_EQ(first->state(), 2);
    EXPECT_EQ(first->end(), End::desync);
    EXPECT_EQ(m.ended(*first), "The match went out of step (a desync) at frame 30.");
}

}  // namespace

// Two demo boards playing each other through their adapters and two sessions
// over a simulated wire with delay, jitter and loss: both boot from the
// host's blob, roll back on late words, and every state hash they exchange
// agrees, also with one side on the interpreter and the other on native code;
// the test desync switch ends the match in a desync; both sides hear the
// same settled sound.
#include <gtest/gtest.h>

#include "kx3_adapter_match.h"

namespace {

using kx3test::AdapterMatch;
using kx3test::play_in_step;
using End = kxnet::Session::End;

TEST(Kx3AdapterMatch, ShortMatchStaysInStep)
{
    AdapterMatch m;
    play_in_step(m, 250);
}

TEST(Kx3AdapterMatch, ShortMatchInterpretedAgainstCompiledStaysInStep)
{
    AdapterMatch m({30, 20, 0.03}, 11);
    m.guest_side.compiled();
    play_in_step(m, 250);
    EXPECT_EQ(m.guest_side.board->cpu.recompiler, &m.guest_side.rec);
    EXPECT_EQ(m.host_side.board->cpu.recompiler, nullptr);
}

TEST(Kx3AdapterMatch, DesyncSwitchEndsInADesync)
{
    AdapterMatch m({25, 10, 0.02}, 3);
    m.guest_side.adapter.desync_at = 50;
    m.make();
    ASSERT_TRUE(m.connect());
    m.play(300);
    kxnet::Session* first = m.host->state == 2 ? m.host.get() : m.guest.get();
    ASSERT_EQ(first->state, 2);
    EXPECT_EQ(first->end, End::desync);
    EXPECT_EQ(m.ended(*first), "The match went out of step (a desync) at frame 120.");
}

}  // namespace

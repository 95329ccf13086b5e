// The solo switch: 0 keeps only the first chip, 1 only the second, any
// other value both. Built once per value (the switch is read once per process).
#include <gtest/gtest.h>

#include "board_rig.h"

using namespace sndtest;

#define SOLO_SUITE_(v) SoundBoardSolo##v
#define SOLO_SUITE(v) SOLO_SUITE_(v)

TEST(SOLO_SUITE(SOLO_VALUE), KeepsOnlyTheChosenChip)
{
    for (int chip : {0, 1}) {
        BoardRig rig;
        rig.board.midi_in(tone(chip, 0, 4));
        const int p = peak(channel(rig.frames(4), 0, 200));
        const bool heard = !(SOLO_VALUE == 0 && chip == 1) && !(SOLO_VALUE == 1 && chip == 0);
        if (heard)
            EXPECT_GT(p, 29000) << "chip " << chip;
        else
            EXPECT_EQ(p, 0) << "chip " << chip;
    }
}

// Long runs of the board on the interpreter (not under the sanitizers).
#include <gtest/gtest.h>

#include "kit.h"

namespace {

// Drives two boards with identical inputs and compares RAM hashes after every frame, so a failure
// names the first frame where they differ.
TEST(LongRun, TwoBoardsStayEqualForThousandsOfFrames)
{
    std::string error;
    auto a = kit::boot(kit::BUSY_PROGRAM, error), b = kit::boot(kit::BUSY_PROGRAM, error);
    ASSERT_TRUE(a && b) << error;
    for (int f = 0; f < 2000; ++f) {
        for (hdn::Halden* x : {a.get(), b.get()}) {
            x->controls = {};
            // In frames 5 to 9 PUNCH goes to index 1, 0, 1, 0, 1; clearing the controls first
            // releases the previous frame's press.
            x->controls.at(hdn::Controls::PUNCH, f % 2) = (f / 5) % 2;
            x->controls.at(hdn::Controls::START, 1) = (f % 97) == 0;
        }
        a->run_frame();
        b->run_frame();
        ASSERT_EQ(a->ram_hash(), b->ram_hash()) << "frame " << f;
    }
    EXPECT_FALSE(a->cpu.failed) << a->cpu.message;
}

}  // namespace

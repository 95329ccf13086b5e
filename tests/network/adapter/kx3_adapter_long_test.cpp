// The same two-board matches played 2,000 frames: all interpreted, and the
// host on native code against an interpreted guest.
#include <gtest/gtest.h>

#include "kx3_adapter_match.h"

namespace {

using kx3test::AdapterMatch;
using kx3test::play_in_step;

TEST(Kx3AdapterMatchLong, TwoThousandFramesStayInStep)
{
    AdapterMatch m({40, 30, 0.05}, 7, hdn::KX3_TAV);
    play_in_step(m, 2000);
}

TEST(Kx3AdapterMatchLong, TwoThousandFramesInterpretedAgainstCompiledStayInStep)
{
    AdapterMatch m({40, 30, 0.05}, 21, hdn::KX3_TAV);
    m.host_side.compiled();
    play_in_step(m, 2000);
}

}  // namespace

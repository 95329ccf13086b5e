// The kit's busy guest program booted and run some frames: a board whose
// memories, devices and caches all hold state worth saving.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "board/halden.h"
#include "kit.h"

namespace boardtest {

// The size of a whole state's fixed part, the sections before its tail.
constexpr size_t FIXED = 28180504;

inline std::unique_ptr<hdn::Halden> busy_board(int frames)
{
    std::string error;
    auto b = kit::boot(kit::BUSY_PROGRAM, error);
    EXPECT_TRUE(b) << error;
    if (b)
        for (int f = 0; f < frames; ++f)
            b->run_frame();
    return b;
}

}  // namespace boardtest

// A case whose font, server or tool is missing: inside the test command
// (which exports KX3_TEST_STRICT=1) it fails, so a root without the part
// never reports green; a plain run elsewhere skips it, saying why.
#pragma once

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace kxtest {

inline bool strict_tests()
{
    const char* v = std::getenv("KX3_TEST_STRICT");
    return v && std::strcmp(v, "1") == 0;
}

}  // namespace kxtest

// Ends the case when `have` is false, with `why` (a streamed message) as the
// failure or the reason for skipping. Use it in a test body or a SetUp.
#define KX_NEED(have, why)                                                                   \
    do {                                                                                     \
        if (!(have)) {                                                                       \
            if (::kxtest::strict_tests()) FAIL() << why << " (KX3_TEST_STRICT=1: a missing part fails)"; \
            GTEST_SKIP() << why;                                                             \
        }                                                                                    \
    } while (0)

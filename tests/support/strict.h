// A case whose font, server or tool is missing: inside the test command
// (which exports KX3_TEST_STRICT=1) it fails, so a root without the part
// never reports green; a plain run elsewhere skips it, saying why.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kxtest {

inline bool strict_tests()
{
    const char* v = std::getenv("KX3_TEST_STRICT");
    return v && std::strcmp(v, "1") == 0;
}

// True when `name` is an executable file in one of PATH's folders.
inline bool program_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "";
    for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > at ? folders.substr(at, end - at) : ".";
        if (::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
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

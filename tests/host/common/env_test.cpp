// The program's test and tuning switches: a switch is on when its variable is
// set, whatever its value, an empty one included, and off only when unset.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/common/env.h"

namespace {

TEST(EnvSet, OnWhenSetWhateverTheValueOffWhenUnset)
{
    const char* name = "KX3_TEST_ENV_SET_PROBE";
    struct Case {
        const char* value;  // nullptr: unset
        bool on;
    };
    const Case cases[] = {{nullptr, false}, {"1", true}, {"0", true}, {"", true}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ASSERT_EQ(setenv(name, c.value, 1), 0);
        else
            ASSERT_EQ(unsetenv(name), 0);
        EXPECT_EQ(host::env_set(name), c.on);
    }
}

}  // namespace

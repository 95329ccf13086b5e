// The test and tuning switches the program reads from its environment.
#pragma once
#include <cstdlib>

namespace host {

// A switch is on when its variable is set, whatever its value.
inline bool env_set(const char* name)
{
    return std::getenv(name) != nullptr;
}

}  // namespace host

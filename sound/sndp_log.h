// The sound chip's register-level log lines: written to stderr only when the
// "MAME_LOG" switch is on; when it is off the arguments are not formatted.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace sndp {

inline bool log_on()
{
    static const bool on = std::getenv("MAME_LOG") != nullptr;
    return on;
}

template <class... A>
void log(const char* fmt, A... args)
{
    if (!log_on()) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    std::fprintf(stderr, fmt, args...);
#pragma GCC diagnostic pop
}

}  // namespace sndp

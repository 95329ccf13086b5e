// Logging for the sound chips' code: a printf-like formatter over typed
// arguments, the switch that turns the log on, and the fatal stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// True when "MAME_LOG" is set (to anything); read once per process.
bool mame_log_enabled();

namespace mame_fmt {

struct arg {
    int kind = 0;  // 0 signed integer, 1 unsigned integer, 2 floating point, 3 string
    int64_t ival = 0;
    uint64_t uval = 0;
    double dval = 0.0;
    const char* sval = "";
};

// printf-like: flags ' ' '#' '+' '-' '0', width and precision; length
// modifiers are skipped; conversions d i u o x X c s p a A e E f F g G.
// Missing arguments format as zero, extra ones are ignored, a conversion
// yields at most 255 characters.
std::string format(const char* fmt, const arg* args, size_t count);

template <class T>
arg make(const T& v)
{
    arg a;
    if constexpr (std::is_same_v<T, bool>) {
        a.kind = 1;
        a.uval = v ? 1 : 0;
        a.ival = v ? 1 : 0;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        a.kind = 0;
        a.ival = v;
        a.uval = static_cast<uint64_t>(static_cast<int64_t>(v));
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        a.kind = 1;
        a.uval = static_cast<uint64_t>(v);
        a.ival = static_cast<int64_t>(a.uval);
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = 2;
        a.dval = v;
    } else if constexpr (std::is_same_v<T, std::string>) {
        a.kind = 3;
        a.sval = v.c_str();
    } else {
        a.kind = 3;
        a.sval = v;
    }
    return a;
}

}  // namespace mame_fmt

// Writes text to stderr as it stands.
void mame_log_write(const std::string& text);

// One log line (the format carries its own newline) to stderr when the log
// is on; nothing is formatted when it is off.
template <class... A>
void mame_log(const char* fmt, const A&... args)
{
    if (!mame_log_enabled()) return;
    if constexpr (sizeof...(A) == 0) {
        mame_log_write(mame_fmt::format(fmt, nullptr, 0));
    } else {
        const mame_fmt::arg list[] = {mame_fmt::make(args)...};
        mame_log_write(mame_fmt::format(fmt, list, sizeof...(A)));
    }
}

// Writes "fatal: <message>" (with a newline) to stderr and throws
// std::runtime_error. Nothing on the sound board's paths reaches it.
[[noreturn]] void mame_fatal(const std::string& message);

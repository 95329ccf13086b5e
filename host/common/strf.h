// printf-style formatting into a std::string, for log lines.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

namespace host {

[[gnu::format(printf, 1, 0)]] inline std::string vstrf(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

[[gnu::format(printf, 1, 2)]] inline std::string strf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = vstrf(format, args);
    va_end(args);
    return out;
}

// Where a host object's log lines go when its owner gave it no log: the
// program's standard error, which the log file takes over.
inline void log_to_stderr(const std::string& line)
{
    std::fputs(line.c_str(), stderr);
}

}  // namespace host

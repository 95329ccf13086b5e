/*
 * Turns a format and a list of typed arguments into text, one snprintf call per conversion, and
 * writes log lines and fatal messages to stderr. The formatter rebuilds each conversion itself and
 * supplies its own length modifier, because the argument's stored kind, not the format, says how
 * wide the value is.
 */
#include "sound/mame_log.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

bool mame_log_enabled()
{
    static const bool on = std::getenv("MAME_LOG") != nullptr;
    return on;
}

void mame_log_write(const std::string& text)
{
    std::fputs(text.c_str(), stderr);
}

void mame_fatal(const std::string& message)
{
    std::fprintf(stderr, "fatal: %s", message.c_str());
    if (message.empty() || message.back() != '\n') std::fputc('\n', stderr);
    throw std::runtime_error(message);
}

namespace mame_fmt {
namespace {

// Doubles outside the target range (or not finite) would be undefined to
// convert; they saturate, and NaN gives 0.
int64_t to_signed(double d)
{
    // NaN is the one value that does not equal itself.
    if (!(d == d)) return 0;
    // The constant rounds to 2^63 as a double, the first value that no longer fits, hence >= and
    // not >.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

uint64_t to_unsigned(double d)
{
    // Values of -1 and below wrap through the signed conversion, so -2.0 becomes 2^64 - 2. Those
    // between -1 and 0 fall through to the last line and truncate to 0.
    if (!(d == d) || d <= -1.0) return d <= -1.0 ? static_cast<uint64_t>(to_signed(d)) : 0;
    if (d >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(d);
}

bool is_spec_char(char ch)
{
    return ch == ' ' || ch == '#' || ch == '+' || ch == '-' || ch == '0' || (ch >= '1' && ch <= '9') || ch == '.';
}

bool is_length_char(char ch)
{
    return ch == 'h' || ch == 'l' || ch == 'L' || ch == 'q' || ch == 'j' || ch == 'z' || ch == 't';
}

}  // namespace

std::string format(const char* fmt, const arg* args, size_t count)
{
    std::string out;
    if (!fmt) return out;
    size_t next = 0;
    const arg zero{};
    const char* p = fmt;
    while (*p) {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        ++p;
        if (*p == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        // Flags, width and precision, kept to a bounded length (a longer run keeps its
        // first characters; snprintf's output is capped anyway).
        char spec[40] = "%";
        size_t len = 1;
        while (is_spec_char(*p)) {
            // At most 24 characters are kept, which leaves room in the 40-byte buffer for the
            // longest suffix, "lld", and its terminator.
            if (len < 24) spec[len++] = *p;
            ++p;
        }
        while (is_length_char(*p)) ++p;
        const char conv = *p;
        if (conv == '\0') break;  // a format ending inside a conversion: nothing more to read
        ++p;
        // The argument is taken before the conversion is examined, so an unknown conversion uses
        // one up too.
        const arg& a = next < count && args ? args[next] : zero;
        ++next;

        char buf[256];
        int n = 0;
        auto with = [&](const char* suffix) {
            size_t l = len;
            for (const char* s = suffix; *s; ++s) spec[l++] = *s;
            spec[l] = '\0';
        };
        switch (conv) {
        case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': {
            const char suffix[2] = {conv, '\0'};
            with(suffix);
            const double v = a.kind == 2 ? a.dval : a.kind == 1 ? static_cast<double>(a.uval) : static_cast<double>(a.ival);
            n = std::snprintf(buf, sizeof buf, spec, v);
            break;
        }
        case 'd': case 'i': {
            with("lld");
            const long long v = a.kind == 2 ? to_signed(a.dval) : a.ival;
            n = std::snprintf(buf, sizeof buf, spec, v);
            break;
        }
        case 'u': case 'o': case 'x': case 'X': {
            const char suffix[4] = {'l', 'l', conv, '\0'};
            with(suffix);
            unsigned long long v;
            // A negative signed value that fits 32 bits prints as a 32-bit pattern: -1 with %x
            // gives ffffffff, not sixteen digits. Anything below -2147483648 keeps all 64 bits.
            if (a.kind == 2) v = to_unsigned(a.dval);
            else if (a.kind == 0 && a.ival >= -2147483648LL && a.ival < 0) v = static_cast<uint32_t>(a.ival);
            else if (a.kind == 0) v = static_cast<uint64_t>(a.ival);
            else v = a.uval;
            n = std::snprintf(buf, sizeof buf, spec, v);
            break;
        }
        case 'c':
            with("c");
            n = std::snprintf(buf, sizeof buf, spec, static_cast<int>(a.ival));
            break;
        case 's':
            if (a.kind == 3) {
                with("s");
                n = std::snprintf(buf, sizeof buf, spec, a.sval ? a.sval : "(null)");
            } else {
                n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.ival));
            }
            break;
        case 'p':
            n = std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a.uval));
            break;
        default:
            out.push_back(conv);
            continue;
        }
        // snprintf returns the length it wanted, which can exceed the buffer; then the 255
        // characters really stored are appended.
        if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    }
    return out;
}

}  // namespace mame_fmt

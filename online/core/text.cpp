// The small texts and checks every online area shares: masking addresses for
// the log, the checks on values the lobby sends, whole-text number readers
// and JSON quoting.
#include "online/core/text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "online/core/codes.h"

namespace online_detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_word(char c)
{
    return is_hex(c) || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '_';
}

// A dotted IPv4 address at `i` (at a boundary): four groups of 1 to 3 digits.
// Returns the end of the address and the start of its last group, or npos.
size_t ipv4_at(const std::string& t, size_t i, size_t& last_group)
{
    size_t p = i;
    for (int g = 0; g < 4; g++) {
        if (g > 0) {
            if (p >= t.size() || t[p] != '.')
                return std::string::npos;
            p++;
        }
        const size_t start = p;
        while (p < t.size() && is_digit(t[p]) && p - start < 4)
            p++;
        if (p == start || p - start > 3)
            return std::string::npos;
        if (g == 3)
            last_group = start;
    }
    if (p < t.size() && (is_digit(t[p]) || t[p] == '.'))
        return std::string::npos;
    return p;
}

// An unbracketed IPv6 address at `i` (at a boundary): the longest run of hex
// digits, colons and full stops that the system reads as an IPv6 address and
// that holds at least two colons. Returns its end, or npos.
size_t ipv6_at(const std::string& t, size_t i)
{
    size_t p = i;
    while (p < t.size() && (is_hex(t[p]) || t[p] == ':' || t[p] == '.') && p - i < 64)
        p++;
    if (p < t.size() && is_word(t[p]))
        return std::string::npos;
    // A sentence may end right after the address.
    while (p > i && (t[p - 1] == '.' || (t[p - 1] == ':' && (p - i < 2 || t[p - 2] != ':'))))
        p--;
    const std::string run = t.substr(i, p - i);
    size_t colons = 0;
    for (char c : run)
        colons += c == ':';
    if (colons < 2)
        return std::string::npos;
    in6_addr a;
    if (inet_pton(AF_INET6, run.c_str(), &a) != 1)
        return std::string::npos;
    return p;
}

// The text of an address up to, not including, its second colon.
std::string before_second_colon(const std::string& s)
{
    const size_t first = s.find(':');
    if (first == std::string::npos)
        return s;
    const size_t second = s.find(':', first + 1);
    return second == std::string::npos ? s : s.substr(0, second);
}

}  // namespace

std::string mask_address(const std::string& t)
{
    std::string out;
    out.reserve(t.size());
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        const char before = i > 0 ? t[i - 1] : '\0';
        if (c == '[') {
            const size_t close = t.find(']', i + 1);
            bool ok = close != std::string::npos && close - i - 1 >= 3;
            for (size_t k = i + 1; ok && k < close; k++)
                ok = is_hex(t[k]) || t[k] == ':' || t[k] == '.';
            if (ok) {
                const size_t first = t.find(':', i + 1);
                const size_t second = first < close ? t.find(':', first + 1) : std::string::npos;
                if (second < close)
                    out.append(t, i, second - i);
                else
                    out += '[';
                out += ":...]";
                i = close + 1;
                continue;
            }
        }
        const bool boundary = i == 0 || !(is_word(before) || before == '.' || before == ':');
        if (boundary && (is_hex(c) || c == ':')) {
            const size_t end6 = ipv6_at(t, i);
            if (end6 != std::string::npos) {
                out += before_second_colon(t.substr(i, end6 - i));
                out += ":...";
                i = end6;
                continue;
            }
        }
        if (is_digit(c) && (i == 0 || !(is_digit(before) || before == '.'))) {
            size_t last_group = 0;
            const size_t end4 = ipv4_at(t, i, last_group);
            if (end4 != std::string::npos) {
                out.append(t, i, last_group - i);
                out += 'x';
                i = end4;
                continue;
            }
        }
        out += c;
        i++;
    }
    return out;
}

std::string mask_endpoint(const std::string& e)
{
    if (e.empty())
        return "none";
    if (e[0] == '[') {
        // The first ten characters hide the end of a long address; a short one
        // ("[fe80::1]") fits in them whole, so no more than its part before the
        // second colon is kept, as the log keeps it.
        const size_t close = e.find(']');
        const size_t inner = close == std::string::npos ? e.size() : close;
        size_t keep = 1;
        const size_t first = e.find(':', 1);
        if (first < inner) {
            const size_t second = e.find(':', first + 1);
            if (second < inner)
                keep = std::min<size_t>(10, second + 1);
        }
        return e.substr(0, keep) + "...]" + (close == std::string::npos ? "" : e.substr(close + 1));
    }
    const size_t dot = e.rfind('.');
    const size_t colon = e.rfind(':');
    if (dot != std::string::npos && colon != std::string::npos && colon > dot)
        return e.substr(0, dot + 1) + "x" + e.substr(colon);
    // An unbracketed IPv6 address (no port can be told apart) is masked as
    // the log masks one; anything else stays.
    if (std::count(e.begin(), e.end(), ':') >= 2)
        return mask_address(e);
    return e;
}

std::string mask_list(const std::vector<std::string>& list)
{
    if (list.empty())
        return "none";
    std::string out;
    for (size_t i = 0; i < list.size(); i++) {
        if (i)
            out += ", ";
        out += mask_endpoint(list[i]);
    }
    return out;
}

double steady_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void log(const std::string& text)
{
    // One write per line, so lines from request threads do not interleave.
    const std::string line = "online: " + mask_address(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string hex(uint64_t v)
{
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
    return buf;
}

bool lobby_key(const std::string& text, size_t n, uint64_t)
{
    if (text.empty() || text.size() > 64)
        return false;
    if (n != 0 && text.size() != n)
        return false;
    for (char c : text)
        if (!is_hex(c))
            return false;
    return true;
}

bool lobby_room_code(const std::string& text)
{
    return text.size() == 6 && online_menu::clean_code(text) == text;
}

bool session_token(const std::string& text, uint64_t& out)
{
    size_t i = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (i == text.size() || text.size() - i > 16)
        return false;
    uint64_t v = 0;
    for (; i < text.size(); i++) {
        const char c = text[i];
        if (!is_hex(c))
            return false;
        v = v << 4 | uint64_t(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    out = v;
    return v != 0;
}

bool parse_port(const std::string& text, int32_t& out)
{
    if (text.empty() || text.size() > 5)
        return false;
    int32_t v = 0;
    for (char c : text) {
        if (!is_digit(c))
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535)
        return false;
    out = v;
    return true;
}

bool json_int(const kxnet::json::Value& v, int64_t lo, int64_t hi, int64_t& out)
{
    if (v.kind != 2 || !std::isfinite(v.number))
        return false;
    const double t = std::trunc(v.number);
    if (t < static_cast<double>(lo) || t > static_cast<double>(hi))
        return false;
    out = static_cast<int64_t>(t);
    return true;
}

bool private_candidate(const std::string& c)
{
    unsigned a = 0, b = 0, x = 0, y = 0;
    if (std::sscanf(c.c_str(), "%u.%u.%u.%u", &a, &b, &x, &y) == 4)
        return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254);
    if (c.size() >= 4 && c[0] == '[' && (c[1] == 'f' || c[1] == 'F')) {
        const char t = c[2];
        return t == 'c' || t == 'C' || t == 'd' || t == 'D' || t == 'e' || t == 'E';
    }
    return false;
}

std::string country(const std::string& t)
{
    if (t.size() == 2 && t[0] >= 'A' && t[0] <= 'Z' && t[1] >= 'A' && t[1] <= 'Z')
        return t;
    return {};
}

}  // namespace online_detail

std::string json_quote(const std::string& text)
{
    return kxnet::json::quote(text);
}

std::string json_list(const std::vector<std::string>& list)
{
    std::string out = "[";
    for (size_t i = 0; i < list.size(); i++) {
        if (i)
            out += ',';
        out += json_quote(list[i]);
    }
    out += ']';
    return out;
}


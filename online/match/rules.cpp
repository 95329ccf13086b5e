/*
 * Turns typed or received text into numbers, addresses and menu lines, and stall totals into a
 * rate and a grade. split_join_address leans on read_number to hold an overlong port at the end of
 * the int range, where its own range check refuses it. refusal_options_line cuts the peer's
 * version out of a refusal and hands it to version_mismatch_line, which compares the bases first
 * and then the options in a fixed order. Nothing is kept between calls except the StallWindow that
 * the caller owns and passes in.
 */
#include "online/match/rules.h"

#include <climits>
#include <cstdio>

namespace online_match {

long long read_number(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // A typed number may be any length: past the int range it stays at the
    // range's end, which every caller then refuses or clamps.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Testing after each digit keeps value at 21474836479 or below, so the multiplication
        // cannot overflow however long the text is.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return negative ? -value : value;
}

int host_port(long long setting)
{
    return setting < 1024 ? 1024 : setting > 65535 ? 65535 : int(setting);
}

tr::line split_join_address(const std::string& text, std::string& host, int& port)
{
    port = default_port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            return tr::line(tr::ADDR_NO_BRACKET);
        host = text.substr(1, close - 1);
        // Three characters are the bracket, the colon and at least one more: "[::1]:80" gives port
        // 80, while "[::1]:" keeps the default port.
        if (text.size() - close >= 3 && text[close + 1] == ':')
            port = int(read_number(text.substr(close + 2)));
    } else {
        const size_t colon = text.find(':');
        // Exactly one colon marks a port. With two or more the text is taken whole as an IPv6
        // address, so "::1" gets the default port.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            host = text.substr(0, colon);
            // A colon with nothing after it reads as 0, which the range check below refuses.
            port = int(read_number(text.substr(colon + 1)));
        } else {
            host = text;
        }
    }
    if (host.empty())
        return tr::line(tr::ADDR_TYPE_FIRST);
    if (port < 1 || port > 65535)
        return tr::line(tr::ADDR_BAD_PORT);
    return {};
}

std::string shown_address(const std::string& host, int port)
{
    return port == default_port ? host : host + ":" + std::to_string(port);
}

bool local_address(const std::string& text)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) < 4)
        return false;
    return a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31) || (a == 169 && b == 254);
}

bool has_whole_option(const std::string& version, const std::string& option)
{
    // A hit that runs on into a longer word is skipped and the search resumes one character later:
    // in "+stages+stage" the hit at 0 fails and the one at 7 matches.
    for (size_t at = version.find(option); at != std::string::npos; at = version.find(option, at + 1)) {
        const size_t end = at + option.size();
        if (end == version.size() || version[end] == '+')
            return true;
    }
    return false;
}

namespace {

std::string base_of(const std::string& version)
{
    return version.substr(0, version.find('+'));
}

// Matches the start of a word as well, so "+zelvra" is found in "+zelvra2" and "+zelvra3".
bool has_prefix_option(const std::string& version, const char* option)
{
    return version.find(option) != std::string::npos;
}

}  // namespace

// Only the first difference found is reported, so the order of the tests decides which line the
// player sees when several options differ.
tr::line version_mismatch_line(const std::string& theirs, const std::string& mine)
{
    if (base_of(theirs) != base_of(mine))
        return {};
    auto differs = [&](const char* option, bool& theirs_has) {
        theirs_has = has_prefix_option(theirs, option);
        return theirs_has != has_prefix_option(mine, option);
    };
    bool t = false;
    if (differs("+zelvra", t))
        return tr::line(t ? tr::APART_ZELVRA_THEIRS : tr::APART_ZELVRA_MINE);
    // By now both sides have some "+zelvra" word or neither has, so a difference here is one
    // between its newer and older forms.
    if (has_prefix_option(theirs, "+zelvra") && differs("+zelvra3", t))
        return tr::line(t ? tr::APART_ZELVRA_NEWER : tr::APART_ZELVRA_OLDER);
    if (differs("+1v1", t))
        return tr::line(t ? tr::APART_BN_1V1 : tr::APART_BN_3V3);
    if (differs("+stage", t))
        return tr::line(t ? tr::APART_STAGE_THEIRS : tr::APART_STAGE_MINE);
    return {};
}

tr::line refusal_options_line(const std::string& refusal, const std::string& mine)
{
    // Both wordings are tried: "The host has v1+stage, you have v1" yields "v1+stage" as the
    // peer's version.
    for (const char* prefix : {"Your opponent has ", "The host has "}) {
        const size_t at = refusal.find(prefix);
        if (at == std::string::npos)
            continue;
        const size_t from = at + std::char_traits<char>::length(prefix);
        const size_t to = refusal.find(", you have ", from);
        if (to == std::string::npos)
            continue;
        tr::line line = version_mismatch_line(refusal.substr(from, to - from), mine);
        if (!line.empty())
            return line;
    }
    return {};
}

void update_stall_window(StallWindow& w, double total_ms, double now_ms)
{
    if (w.start_ms < 0 || total_ms < w.start_total || now_ms - w.start_ms > 3000) {
        w = {total_ms, now_ms, 0};
        return;
    }
    // Until a second has passed the previous rate stands. A total that grew by 200 ms over 1000 ms
    // gives 0.2 * 1000 / 17.39, about 11.5 frames a second.
    if (now_ms - w.start_ms >= 1000) {
        // Stalled frames a second at the arcade's 57.5 frames a second.
        w.rate = (total_ms - w.start_total) / (now_ms - w.start_ms) * 1000 / 17.391304347826086;
        w.start_total = total_ms;
        w.start_ms = now_ms;
    }
}

int connection_quality(int delay, int rollback, bool interrupted, double stall_rate)
{
    // The worse of the two figures decides: delay 2 with rollback 8 is fair, and 11 in either is
    // poor.
    const int m = delay > rollback ? delay : rollback;
    if (m >= 11 || interrupted || stall_rate > 10)
        return 2;
    if (m >= 8 || stall_rate > 3)
        return 1;
    return 0;
}

int round_ms(double ms)
{
    return int(ms + 0.5);
}

}  // namespace online_match

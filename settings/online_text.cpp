/*
 * Filters typed text down to fixed character sets and decides whether a URL counts as a release
 * page. Names and rooms share one upper-casing filter that caps the length and then trims, while
 * addresses go through their own lower-casing loop without trimming. The functions work on their
 * arguments alone and keep no state.
 */
#include "settings/online_text.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace settings {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string keep(const std::string& text, const char* alphabet, size_t most)
{
    std::string out;
    for (char c : text) {
        if (out.size() >= most)
            break;
        const char u = upper(c);
        // strchr also matches the terminator of the alphabet, so a NUL byte in the text has to be
        // ruled out first.
        if (u != '\0' && std::strchr(alphabet, u))
            out += u;
    }
    // Trimming follows the cap: nine spaces and "AB" with a cap of 10 leave just "A".
    const size_t end = out.find_last_not_of(' ');
    if (end == std::string::npos)
        return {};
    out.erase(end + 1);
    return out.substr(out.find_first_not_of(' '));
}

}  // namespace

std::string clean_name(const std::string& text)
{
    return keep(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-!?", 10);
}

std::string clean_room(const std::string& text)
{
    return keep(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-!?'", 16);
}

std::string clean_address(const std::string& text)
{
    static constexpr const char* alphabet = "0123456789.:abcdefghijklmnopqrstuvwxyz-[]";
    std::string out;
    for (char c : text) {
        if (out.size() >= 64)
            break;
        const char l = char(std::tolower(static_cast<unsigned char>(c)));
        if (l != '\0' && std::strchr(alphabet, l))
            out += l;
    }
    return out;
}

bool is_project_url(const std::string& url, const std::string& project)
{
    const size_t prefix = sizeof(release_page_prefix) - 1;
    // A URL shorter than the prefix compares unequal here, so the parsing below starts inside the
    // string.
    if (url.size() > 300 || url.compare(0, prefix, release_page_prefix) != 0)
        return false;
    std::vector<std::string> parts;
    size_t at = prefix;
    for (;;) {
        const size_t slash = url.find('/', at);
        // A trailing or doubled slash yields an empty part, which the loop below rejects.
        parts.push_back(url.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    if (parts.size() < 3)
        return false;
    if (!project.empty() && parts[0] != project)
        return false;
    if (parts[1] != "releases")
        return false;
    for (const std::string& p : parts) {
        if (p.empty() || p == "." || p == ".." || p.size() > 100)
            return false;
        for (char c : p)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.' && c != '_')
                return false;
    }
    return true;
}

}  // namespace settings

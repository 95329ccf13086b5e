/*
 * Decides from version texts who may meet and which rules an offer grants. Release builds all turn
 * into one label, while other texts stand for themselves. An offer is compared with the whole pool
 * texts first, then read as this side's own version followed by rule words.
 */
#include "network/adapter/match_terms.h"

#include <cstddef>

namespace kx3net {

namespace {

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

bool lower(char c)
{
    return c >= 'a' && c <= 'z';
}

bool hex_lower(char c)
{
    return digit(c) || (c >= 'a' && c <= 'f');
}

// Reads one or more digits from i; false when there are none.
bool number(const std::string& v, size_t& i)
{
    const size_t start = i;
    while (i < v.size() && digit(v[i]))
        ++i;
    return i > start;
}

// A "-g<hex>" ending that marks a development build ("-14-g3f2a9c1"):
// `numbers_end` is the index right after the third number.
bool development_build(const std::string& v, size_t numbers_end)
{
    size_t g = std::string::npos;
    // Searches from the back for the last "-g" and stops at index 1, so v[i - 1] always exists.
    for (size_t i = v.size(); i-- > 1;)
        if (v[i] == 'g' && v[i - 1] == '-') {
            g = i;
            break;
        }
    if (g == std::string::npos)
        return false;
    const size_t dash = g - 1;
    // A "-g" right after the third number has no commit count before it, so "v0.1.7-gamma" is not
    // taken for a development build.
    if (dash == numbers_end || g + 1 >= v.size())
        return false;
    const size_t before = v.rfind('-', dash - 1);
    if (before == std::string::npos || before + 1 >= dash)
        return false;
    for (size_t i = before + 1; i < dash; ++i)
        if (!digit(v[i]))
            return false;
    for (size_t i = g + 1; i < v.size(); ++i)
        if (!hex_lower(v[i]))
            return false;
    return true;
}

bool release_version(const std::string& v)
{
    size_t i = 0;
    // Each test steps past the character it checks, so the order of the conditions matters: the
    // length is tested before the read.
    if (v.empty() || v[i++] != 'v')
        return false;
    if (!number(v, i) || i >= v.size() || v[i++] != '.')
        return false;
    if (!number(v, i) || i >= v.size() || v[i++] != '.')
        return false;
    if (!number(v, i))
        return false;
    const size_t numbers_end = i;
    if (i < v.size()) {
        // The suffix must begin with a lowercase letter: "-online-preview" passes, "-14-g3f2a9c1"
        // already fails here.
        if (v[i] != '-' || i + 1 >= v.size() || !lower(v[i + 1]))
            return false;
        for (size_t k = i + 2; k < v.size(); ++k)
            if (!lower(v[k]) && !digit(v[k]) && v[k] != '-')
                return false;
    }
    // Still needed for a word suffix with a build ending, such as "v0.1.7-beta-14-g3f2a9c1".
    return !development_build(v, numbers_end);
}

std::string before_plus(const std::string& v)
{
    // Without a "+", find answers npos and substr keeps the whole text.
    return v.substr(0, v.find('+'));
}

}  // namespace

std::string online_version(const std::string& version)
{
    return release_version(version) ? std::string(online_label) : version;
}

std::string pool_version(const std::string& version)
{
    return before_plus(version) + "+host1";
}

bool terms_of(const std::string& offered, const std::string& own_version, const std::string& pool,
              bool team_edition, Terms& out)
{
    out = Terms{};
    const std::string short_word = team_edition ? "+zelvra" : "+zelvra2";
    // The pool texts must be tried first: the "+host1" that pool_version adds is no rule word, so
    // the loop below would refuse it.
    if (offered == pool) {
        out.host_trailer = true;
        return true;
    }
    if (offered == pool + "+zelvra3") {
        out.host_trailer = out.zelvra = true;
        return true;
    }
    if (offered == pool + short_word) {
        out.host_trailer = out.zelvra = out.zelvra_short = true;
        return true;
    }
    const std::string base = before_plus(own_version);
    if (offered.compare(0, base.size(), base) != 0 || offered.size() < base.size())
        return false;
    size_t i = base.size();
    // The own version must end at a "+" or at the end of the text, or "v0.1.70" would pass for
    // "v0.1.7".
    if (i < offered.size() && offered[i] != '+')
        return false;
    // Words keep their leading "+" and may come in any order, each once. Both boss words test the
    // same flag, so they exclude each other.
    while (i < offered.size()) {
        size_t next = offered.find('+', i + 1);
        if (next == std::string::npos)
            next = offered.size();
        const std::string word = offered.substr(i, next - i);
        i = next;
        if (word == "+zelvra3" && !out.zelvra) {
            out.zelvra = true;
        } else if (word == short_word && !out.zelvra) {
            out.zelvra = out.zelvra_short = true;
        } else if (word == "+stage" && !out.stage_select) {
            out.stage_select = true;
        } else if (team_edition && word == "+1v1" && out.one_on_one < 0) {
            out.one_on_one = 1;
        } else {
            // Drops what earlier words granted, so a refused offer leaves only defaults.
            out = Terms{};
            return false;
        }
    }
    // Silence means teams in this edition; the pool matches returned earlier and keep -1.
    if (team_edition && out.one_on_one < 0)
        out.one_on_one = 0;
    return true;
}

}  // namespace kx3net

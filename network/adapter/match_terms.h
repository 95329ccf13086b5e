// What two copies of the game must share before a match: the version text
// that decides who may play whom, the matchmaking pool, and the rule words
// (the match terms) that ride on a version text.
#pragma once

#include <cstdint>
#include <string>

namespace kx3net {

// What an offered terms text grants.
struct Terms {
    bool host_trailer = false;  // a pool match: the host's blob carries its trailer
    bool zelvra = false;        // the boss may be chosen
    bool zelvra_short = false;  // the boss patches of the older rule variant
    bool stage_select = false;
    int32_t one_on_one = -1;    // Brennik edition: 1 one on one, 0 teams; -1 no such choice
};

// The label every release build shows its online peers.
inline constexpr const char* online_label = "v0.1.7-online-preview";

// The part of a build's version that online peers must share: the label for a
// release build, the text itself for a development build.
std::string online_version(const std::string& version);

// The matchmaking pool of a version text: its part before the first "+", then "+host1".
std::string pool_version(const std::string& version);

// Whether the offered terms are acceptable; `out` gets what they grant. Any
// text not fully understood is refused.
bool terms_of(const std::string& offered, const std::string& own_version, const std::string& pool,
              bool team_edition, Terms& out);

}  // namespace kx3net

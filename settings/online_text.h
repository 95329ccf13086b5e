// The online texts a player types or the settings file carries, reduced to
// the characters the lobby and the peers accept. The online pages, the lobby
// client and the settings reader all clean with these.
#pragma once
#include <string>

namespace settings {

// Player names: upper case, "A-Z 0-9 space . - ! ?", the first 10 kept
// characters (leading spaces count), then trimmed.
std::string clean_name(const std::string& text);

// Room names: as names plus "'", the first 16 kept characters, then trimmed.
std::string clean_room(const std::string& text);

// Host addresses: lower case, "0-9 . : a-z - [ ]" (IPv6 literals and ports),
// at most 64 characters, nothing trimmed.
std::string clean_address(const std::string& text);

// The project's release pages live under this address: the code host and the
// owner's account, 30 characters ending with "/".
inline constexpr const char release_page_prefix[] = KX3_RELEASE_PREFIX;
static_assert(sizeof(release_page_prefix) == 31, "the release-page prefix is 30 characters");

// Whether `url` is one of the project's own release pages (the update check
// shows and remembers only those): the prefix, then at least three "/" parts
// (the project when `project` is not empty, "releases", ...), each 1 to 100
// characters of letters, digits, "+", "-", "." and "_", none "." or "..".
bool is_project_url(const std::string& url, const std::string& project);

}  // namespace settings

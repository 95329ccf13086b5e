// The small texts and checks every online area shares: the log with its
// addresses masked, the checks on values the lobby sends, whole-text number
// readers for outside input, JSON quoting, and the steady clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "network/web/json.h"

namespace online_detail {

// One "online: " line on standard error, its addresses masked.
void log(const std::string& text);
// Milliseconds on the steady clock.
double steady_ms();
std::string mask_address(const std::string& text);
std::string mask_endpoint(const std::string& endpoint);
std::string mask_list(const std::vector<std::string>& list);
std::string hex(uint64_t v);
bool lobby_key(const std::string& text, size_t n, uint64_t = 0);
bool lobby_room_code(const std::string& text);
// lobby: a lobby session id ("token", hexadecimal, an optional 0x). False for
// an empty, non-hexadecimal, too long or zero token: a session expecting id 0
// takes a hello from anyone, so such an answer is refused.
bool session_token(const std::string& text, uint64_t& out);
// A LAN, link-local or unique-local candidate, which a quick match keeps from strangers.
bool private_candidate(const std::string& candidate);
// A country code as the lobby sends one: exactly two upper-case letters, else empty.
std::string country(const std::string& text);

// Whole-text number readers for outside input: false on anything but a
// number inside the range.
bool parse_port(const std::string& text, int32_t& out);
bool json_int(const kxnet::json::Value& v, int64_t lo, int64_t hi, int64_t& out);

// A member of a lobby answer read defensively: its text (empty when it is no
// string), and whether it is the truth value `truth` itself.
inline std::string json_string(const kxnet::json::Value& v) { return v.kind == 3 ? v.text : std::string(); }
inline bool json_is(const kxnet::json::Value& v, bool truth) { return v.kind == 1 && v.truth == truth; }

}  // namespace online_detail

// A text as a JSON string literal; every string value of a lobby body goes
// through it.
std::string json_quote(const std::string& text);
std::string json_list(const std::vector<std::string>& list);

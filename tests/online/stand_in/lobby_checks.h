// What the stand-in lobby's tests check its answers against: the shape of a
// room code and of a key, and the version their clients announce.
#pragma once

#include <cstddef>
#include <string>

namespace kxtest {

// A room code's letters: no I, L, O, 0 or 1, which read alike aloud.
inline const std::string code_alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline const std::string client_version = "v0.1.7-online-preview";

inline bool is_code(const std::string& s)
{
    return s.size() == 6 && s.find_first_not_of(code_alphabet) == std::string::npos;
}

// `n` lower-case hex digits, as the lobby writes its keys and ids.
inline bool is_hex(const std::string& s, size_t n)
{
    return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace kxtest

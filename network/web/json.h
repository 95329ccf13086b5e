// The JSON reader for the lobby's answers (HTTP bodies and WebSocket
// messages). Bodies the program sends are written by hand, their texts
// through `quote`.
// Lenient where the lobby never tests it (the form of numbers, text after
// the value), strict where a malformed answer must be refused (structure,
// nesting, string escapes). No state between calls; any thread may parse.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kxnet::json {

// Nesting deeper than this fails, so a hostile answer cannot exhaust the stack.
inline constexpr int max_depth = 32;
// A number is read from at most this many bytes of its digits and signs.
inline constexpr size_t max_number_bytes = 32;
// Longer texts are refused unread: every caller limits its bodies and
// messages well below this, and the tree of a text costs many times its size.
inline constexpr size_t max_text_bytes = 16u << 20;
// The tree a text may become: each value's record, each member's name and
// node, each string's bytes. A short value ("0,") costs over a hundred bytes
// of tree, so a text within max_text_bytes could otherwise take a gigabyte.
inline constexpr size_t max_tree_bytes = 32u << 20;

struct Value {
    int32_t kind = 0;  // 0 null, 1 truth value, 2 number, 3 string, 4 array, 5 object
    bool truth = false;
    double number = 0;  // always finite
    std::string text;   // escapes resolved
    std::vector<Value> items;
    std::map<std::string, Value, std::less<>> members;  // by byte-wise name

    // The member of that name, or a shared null value when this is no object
    // or has no such member; lookups chain without checks.
    const Value& operator[](std::string_view name) const;
};

// Reads one value from the start of `text` into `out` (reset to null first).
// Text after the value is not looked at. On false, `out` keeps what was read
// before the fault, so a failed answer's "error" member may still be found,
// and `why` (when given) says what was wrong.
bool parse(std::string_view text, Value& out, std::string* why = nullptr);

// `text` as a JSON string, quotes included: '"' and '\\' escaped, control
// bytes as \u00XX, every other byte (UTF-8 included) as it is.
std::string quote(std::string_view text);

}  // namespace kxnet::json

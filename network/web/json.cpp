/*
 * Turns a JSON text into a tree of Values, and a plain text into a quoted JSON string. `parse`
 * resets the caller's Value and runs a Reader over the text; the Reader picks a branch by the next
 * character and comes back to the same method through `array` and `object` for nested parts. They
 * share one cursor, one depth count and one running tree size, and a part that fails ends the
 * whole parse, leaving in place what was built so far. Lookups that miss get a shared null value.
 */
#include "network/web/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kxnet::json {

namespace {

// One null value for the life of the process, so a failed lookup can return a reference that stays
// valid and can be indexed again.
const Value& none()
{
    static const Value value;
    return value;
}

// What one member of an object costs beside its value: the map's node.
constexpr size_t member_node_bytes = 64;

struct Reader {
    std::string_view s;
    size_t pos = 0;
    int depth = 0;
    size_t tree = 0;  // bytes of tree built so far
    const char* fault = "the text is not well-formed JSON";

    // Counts `n` more bytes of tree; false once the tree would pass its bound.
    bool spend(size_t n)
    {
        tree += n;
        if (tree <= max_tree_bytes) return true;
        fault = "the text would make a tree of more than 32 MiB";
        return false;
    }

    bool at_end() const { return pos >= s.size(); }

    void skip_space()
    {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
    }

    bool literal(std::string_view word)
    {
        // `substr` stops at the end of the text, so a cut-off "tru" just doesn't match, and the
        // cursor stays put for the next try.
        if (s.substr(pos, word.size()) != word) return false;
        pos += word.size();
        return true;
    }

    static int hex_digit(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The cursor is on the opening double quote.
    bool string(std::string& out)
    {
        ++pos;
        while (pos < s.size()) {
            const char c = s[pos++];
            // Names and texts both pay here for their resolved length, not for the escapes they
            // were written with.
            if (c == '"') return spend(out.size());
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_end()) return false;
            const char e = s[pos++];
            switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (s.size() - pos < 4) return false;
                int code = 0;
                for (int i = 0; i < 4; ++i) {
                    const int d = hex_digit(s[pos + i]);
                    if (d < 0) return false;
                    code = code * 16 + d;
                }
                pos += 4;
                // Only ASCII is kept; the lobby's names are shown through a
                // font that has no use for the rest, and each half of a
                // surrogate pair becomes one mark.
                out += code < 128 ? static_cast<char>(code) : '?';
                break;
            }
            default: out += e; break;
            }
        }
        return false;
    }

    bool number(Value& v)
    {
        // Gathering only these characters keeps out the hex, "inf" and "nan" forms that strtod
        // would take. A character that starts no value also lands here and fails with `n` at 0.
        size_t n = 0;
        while (n < max_number_bytes && pos + n < s.size()) {
            const char c = s[pos + n];
            if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) break;
            ++n;
        }
        if (n == 0) return false;
        // The text has no terminating zero, which strtod needs, so it reads a copy.
        char run[max_number_bytes + 1];
        s.copy(run, n, pos);
        run[n] = 0;
        char* end = nullptr;
        const double d = std::strtod(run, &end);
        // A lone "-" leaves `end` at the start, and "1e999" gives infinity; both are refused.
        if (end == run || !std::isfinite(d)) return false;
        v.kind = 2;
        v.number = d;
        // Moves only past what strtod used: in "[1-2]" the cursor stops at "-2", which `array`
        // then refuses.
        pos += static_cast<size_t>(end - run);
        return true;
    }

    bool value(Value& v)
    {
        // Tested before it is raised, so 32 nested values pass and the 33rd fails. A failure
        // leaves the count raised, as nothing is read afterwards.
        if (depth++ >= max_depth) {
            fault = "the text nests deeper than 32 levels";
            return false;
        }
        if (!spend(sizeof(Value))) return false;
        skip_space();
        if (at_end()) return false;
        const char c = s[pos];
        bool ok;
        if (c == '"') {
            v.kind = 3;
            ok = string(v.text);
        } else if (c == '[') {
            v.kind = 4;
            ok = array(v);
        } else if (c == '{') {
            v.kind = 5;
            ok = object(v);
        } else if (literal("true")) {
            v.kind = 1;
            v.truth = true;
            ok = true;
        } else if (literal("false")) {
            v.kind = 1;
            ok = true;
        } else if (literal("null")) {
            // Nothing to set: each caller hands in a fresh Value, which is already null.
            ok = true;
        } else {
            ok = number(v);
        }
        if (!ok) return false;
        --depth;
        return true;
    }

    bool array(Value& v)
    {
        ++pos;
        skip_space();
        // The empty array is settled before the loop, so a "]" after a comma reaches `value` and
        // fails.
        if (!at_end() && s[pos] == ']') {
            ++pos;
            return true;
        }
        for (;;) {
            // The element is filled in place, so a fault inside it still leaves its readable part
            // in the tree.
            if (!value(v.items.emplace_back())) return false;
            skip_space();
            if (at_end()) return false;
            const char c = s[pos++];
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }

    bool object(Value& v)
    {
        ++pos;
        skip_space();
        if (!at_end() && s[pos] == '}') {
            ++pos;
            return true;
        }
        for (;;) {
            skip_space();
            if (at_end() || s[pos] != '"') return false;
            std::string name;
            if (!string(name) || !spend(member_node_bytes)) return false;
            skip_space();
            if (at_end() || s[pos++] != ':') return false;
            Value& member = v.members[name];
            // A repeated name: the later value wins whole, not mixed with
            // the remains of the earlier one.
            member = Value{};
            if (!value(member)) return false;
            skip_space();
            if (at_end()) return false;
            const char c = s[pos++];
            if (c == '}') return true;
            if (c != ',') return false;
        }
    }
};

}  // namespace

const Value& Value::operator[](std::string_view name) const
{
    if (kind != 5) return none();
    const auto it = members.find(name);
    return it == members.end() ? none() : it->second;
}

bool parse(std::string_view text, Value& out, std::string* why)
{
    out = Value{};
    if (text.size() > max_text_bytes) {
        if (why) *why = "the text is longer than 16 MiB";
        return false;
    }
    Reader r{text};
    const bool ok = r.value(out);
    if (why) *why = ok ? "" : r.fault;
    return ok;
}

std::string quote(std::string_view text)
{
    std::string out = "\"";
    // Unsigned, or UTF-8 bytes from 0x80 up could count as negative and be escaped as control
    // bytes.
    for (unsigned char c : text) {
        if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else {
            out += char(c);
        }
    }
    return out + '"';
}

}  // namespace kxnet::json

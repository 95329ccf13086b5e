/*
 * Turns a list of learned addresses into text and back, tied to one program image by its hash and
 * size. The writer puts down a header, an image line, the addresses and a closing count; the
 * reader takes the lines in that same order and gives up at the first one that does not fit. The
 * small parsers work on views into the caller's text, so nothing is copied until an address is
 * accepted.
 */
#include "cpu/ppcrec/kept.h"

#include <cstdio>

namespace ppcrec {

namespace {

constexpr std::string_view kHeader = "KX3 recompiler entries 1";

// The next line without its end (a "\r" before the "\n" too); false at the
// end of the text.
bool next_line(std::string_view& text, std::string_view& line) {
    if (text.empty()) return false;
    const size_t end = text.find('\n');
    line = text.substr(0, end);
    // Without a final "\n" the last line is still returned, and the emptied text makes the next
    // call give false.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

// Upper-case or lower-case hex digits only, 1 to `digits` of them.
bool hex_number(std::string_view s, size_t digits, uint64_t& value) {
    // The callers pass 16 or 8 digits at most, so the shifts below cannot push bits out of the 64.
    if (s.empty() || s.size() > digits) return false;
    value = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        value = value << 4 | uint64_t(d);
    }
    return true;
}

bool decimal_number(std::string_view s, uint64_t& value) {
    // Ten digits reach 9,999,999,999, too much for 32 bits but not for 64, so the value cannot
    // wrap before it is compared.
    if (s.empty() || s.size() > 10) return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
    }
    return true;
}

// "word rest": the first word and what follows one blank.
bool split(std::string_view line, std::string_view& word, std::string_view& rest) {
    // Only the first blank counts: after a doubled one, `rest` starts with a blank, which the
    // number readers refuse.
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    word = line.substr(0, blank);
    rest = line.substr(blank + 1);
    return true;
}

// Drops what was read so far and returns false, so that a caller can return it directly.
bool fail(std::string& why, const std::string& reason, Kept& out) {
    why = reason;
    out = Kept{};
    return false;
}

}  // namespace

uint64_t image_hash(const std::vector<uint32_t>& image) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t w : image) h = (h ^ w) * 0x100000001B3ull;
    return (h ^ uint64_t(image.size())) * 0x100000001B3ull;
}

std::string kept_text(const Kept& kept) {
    std::string text(kHeader);
    char line[64];
    // The header carries no line end of its own, hence the leading "\n".
    std::snprintf(line, sizeof line, "\nimage %016llX %u\n", static_cast<unsigned long long>(kept.image_hash),
                  kept.image_bytes);
    text += line;
    for (uint32_t a : kept.entries) {
        std::snprintf(line, sizeof line, "entry %08X\n", a);
        text += line;
    }
    for (uint32_t a : kept.written) {
        std::snprintf(line, sizeof line, "written %08X\n", a);
        text += line;
    }
    std::snprintf(line, sizeof line, "end %zu\n", kept.entries.size() + kept.written.size());
    text += line;
    return text;
}

bool read_kept(std::string_view text, uint64_t hash, uint32_t bytes, Kept& out, std::string& why) {
    out = Kept{};
    std::string_view line, word, rest;
    if (!next_line(text, line) || line != kHeader) return fail(why, "not a file of recompiler entries", out);
    uint64_t value = 0, size = 0;
    if (!next_line(text, line) || !split(line, word, rest) || word != "image") return fail(why, "no image line", out);
    std::string_view hash_text, size_text;
    if (!split(rest, hash_text, size_text) || !hex_number(hash_text, 16, value) || !decimal_number(size_text, size))
        return fail(why, "a damaged image line", out);
    if (value != hash || size != bytes) return fail(why, "the entries of another program", out);
    out.image_hash = value;
    out.image_bytes = bytes;
    bool ended = false;
    while (next_line(text, line)) {
        if (ended) return fail(why, "lines after the end", out);
        if (!split(line, word, rest)) return fail(why, "a damaged line", out);
        if (word == "end") {
            if (!decimal_number(rest, value) || value != out.entries.size() + out.written.size())
                return fail(why, "a count that does not match its lines", out);
            ended = true;
            continue;
        }
        // Entry and written lines may alternate, as each list keeps its own order.
        std::vector<uint32_t>* list = word == "entry" ? &out.entries : word == "written" ? &out.written : nullptr;
        if (!list) return fail(why, "an unknown line", out);
        // With 655360 bytes (0xA0000), 0009FFFC is the last address accepted.
        if (!hex_number(rest, 8, value) || value >= bytes || (value & 3))
            return fail(why, "an address outside the program", out);
        // An equal address fails too, so a list holds no repeats.
        if (!list->empty() && value <= list->back()) return fail(why, "addresses out of order", out);
        list->push_back(static_cast<uint32_t>(value));
    }
    // Text that stops at a line boundary has only sound lines; the absent end line gives it away.
    if (!ended) return fail(why, "cut short", out);
    return true;
}

}  // namespace ppcrec

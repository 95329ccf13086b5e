// What the recompiler learned about one program image, as the text the host
// keeps in the data folder so that the next start compiles it at once:
//
//   KX3 recompiler entries 1
//   image 1F2E3D4C5B6A7988 655360      the image's fingerprint and its bytes
//   entry 00012A40                     an address learned as the program ran
//   written 0004F100                   a word the program wrote that looked like code
//   end 2                              the number of entry and written lines
//
// Self-contained (only the standard library), so that its fuzz target
// builds it alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ppcrec {

struct Kept {
    uint64_t image_hash = 0;
    uint32_t image_bytes = 0;
    std::vector<uint32_t> entries;  // ascending, word-aligned, below image_bytes
    std::vector<uint32_t> written;  // the same
};

// The fingerprint of a program image: h = (h XOR w) x 0x100000001B3 over its
// words from 0x14650FB0739D0383, then the same step with the word count.
uint64_t image_hash(const std::vector<uint32_t>& image);

// The file's text.
std::string kept_text(const Kept& kept);

// Reads a file's text for the image of `image_hash` and `image_bytes`.
// False, with the reason in `why`, when it is not such a file, is cut short
// or damaged (an unknown line, a bad number, an address outside the image or
// not word-aligned, addresses out of order, a count that does not match),
// or belongs to another image; `out` is then left empty.
bool read_kept(std::string_view text, uint64_t image_hash, uint32_t image_bytes, Kept& out, std::string& why);

}  // namespace ppcrec

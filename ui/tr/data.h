// The compiled text tables, generated from ui/tr/data at build time.
#pragma once

#include <cstdint>

namespace tr::data {

struct entry {
  std::uint16_t id;
  const char* text;
};

extern const std::uint64_t COUNT;      // the number of ids
extern const char* const KEY[];        // COUNT keys, in id order
extern const char* const EN[];         // COUNT English texts, in id order
extern const entry* const TABLE[13];   // per language 0..12; null for English
extern const std::uint64_t TABLE_COUNT[13];

} // namespace tr::data

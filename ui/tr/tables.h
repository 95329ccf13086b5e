// The compiled tables seen as one value, so that the lookup rows and the
// self-check can be built over the real tables or over a small test table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/tr/data.h"

namespace tr {

struct tables {
  std::uint64_t count;                 // ids
  const char* const* key;              // count keys
  const char* const* en;               // count English texts
  const data::entry* const* table;     // 13 per language (0 unused)
  const std::uint64_t* table_count;    // 13 counts
};

tables compiled();

// One lookup row per language (0..13); row 13 points into `pseudo`.
struct rows {
  std::vector<const char*> row[14];
  std::vector<std::string> pseudo;
};

// Throws std::bad_alloc when memory runs out, leaving `out` partly built.
void build_rows(const tables& t, rows& out);

std::vector<std::string> check(const tables& t);

} // namespace tr

// The editions' entry tables: instruction addresses in the program block
// from which the analysis starts (sorted, word-aligned, without repeats).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ppcrec {

extern const uint32_t kx3_map[];       // Tavrin
extern const size_t kx3_map_count;
extern const uint32_t kx3bn_map[];     // Brennik
extern const size_t kx3bn_map_count;

}  // namespace ppcrec

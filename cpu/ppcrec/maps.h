// The editions' entry tables: instruction addresses in the program block
// from which the analysis starts (sorted, word-aligned, without repeats).
// Known function starts only: an address missing here costs only speed, as
// code reachable only through it runs interpreted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace ppcrec {

inline constexpr uint32_t kx3_map[] = {  // Tavrin
    0x00100, 0x00500, 0x00900, 0x0158C, 0x015B4, 0x0160C, 0x6E234,
};
inline constexpr size_t kx3_map_count = std::size(kx3_map);

inline constexpr uint32_t kx3bn_map[] = {  // Brennik
    0x00100, 0x01540, 0x02AD4, 0x02B38, 0x02C4C, 0x6943C,
};
inline constexpr size_t kx3bn_map_count = std::size(kx3bn_map);

}  // namespace ppcrec

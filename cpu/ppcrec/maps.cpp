#include "cpu/ppcrec/maps.h"

namespace ppcrec {

// Known function starts of each edition's program block. An address missing
// here costs only speed: code reachable only through it runs interpreted.
const uint32_t kx3_map[] = {
    0x00100, 0x00500, 0x00900, 0x0158C, 0x015B4, 0x0160C, 0x6E234,
};
const size_t kx3_map_count = sizeof kx3_map / sizeof kx3_map[0];

const uint32_t kx3bn_map[] = {
    0x00100, 0x01540, 0x02AD4, 0x02B38, 0x02C4C, 0x6943C,
};
const size_t kx3bn_map_count = sizeof kx3bn_map / sizeof kx3bn_map[0];

}  // namespace ppcrec

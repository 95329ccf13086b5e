// The recompiler's entry addresses of each edition's program block, as the
// profiles carry them: sorted, word-aligned, inside the block. Only the known
// entries are listed; code reachable only through a missing entry runs on the
// interpreter.
#pragma once
#include <cstddef>
#include <cstdint>

namespace hdn {
inline constexpr uint32_t TAV_ENTRIES[] = {0x100, 0x500, 0x900, 0x158C, 0x15B4, 0x160C, 0x6E234};
inline constexpr uint32_t BN_ENTRIES[] = {0x100, 0x1540, 0x2AD4, 0x2B38, 0x2C4C, 0x6943C};
}  // namespace hdn

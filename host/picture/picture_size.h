// The arcade frame and the widened back layer around it.
#pragma once

namespace host {

inline constexpr int ARCADE_W = 496, ARCADE_H = 384;
inline constexpr int WIDE_W = 1008, WIDE_H = 512;
inline constexpr int WIDE_LEFT = 256, WIDE_TOP = 64;  // where the arcade picture lies in the wide one

}  // namespace host

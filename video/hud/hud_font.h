#pragma once
// The HUD font: 7 x 10 glyphs for upper-case letters, digits and ". - ! ?",
// '#' marking ink, with its two ink colours per glyph row.
#include <cstdint>

namespace video::hud_font {

inline constexpr int WIDTH = 7, HEIGHT = 10;

// The glyph of `ch` as ten rows of seven characters, or null.
const char* const* glyph(char ch);

// An ink pixel whose right neighbour is ink too takes the inner colour.
inline constexpr uint32_t INNER[HEIGHT] = {0xFFFFFFFF, 0xFFFFF6F6, 0xFFFFEEEE, 0xFFFFE6E6, 0xFFFFDEDE,
                                           0xFFFFD5D5, 0xFFFFCDCD, 0xFFFFBDBD, 0xFFFFACAC, 0xFFFFA4A4};
inline constexpr uint32_t EDGE[HEIGHT] = {0xFFFF8383, 0xFFFF7B7B, 0xFFFF7B7B, 0xFFFF7373, 0xFFFF736A,
                                          0xFFFF6A6A, 0xFFFF6262, 0xFFFF625A, 0xFFFF5252, 0xFFFF4141};

}  // namespace video::hud_font

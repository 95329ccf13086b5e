// The online players' country flags, cut from the atlas "ui/flags.png":
// cells of 50 x 38 pixels, 20 a row, each a 48 x 36 flag at (1, 1).
#pragma once
#include <string_view>

namespace host {

inline constexpr int FLAG_CELL_W = 50, FLAG_CELL_H = 38, FLAGS_A_ROW = 20;
inline constexpr int FLAG_W = 48, FLAG_H = 36;

// The code's number in the atlas (any case), -1 when it has none or is not
// two characters long.
int flag_number(std::string_view code);

}  // namespace host

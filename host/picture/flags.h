// The online players' country flags, cut from the atlas "ui/flags.png":
// cells of 50 x 38 pixels, 20 a row, each a 48 x 36 flag at (1, 1).
#pragma once
#include <string>
#include <string_view>

struct SDL_Surface;
struct SDL_Texture;

namespace host {

inline constexpr int FLAG_CELL_W = 50, FLAG_CELL_H = 38, FLAGS_A_ROW = 20;
inline constexpr int FLAG_W = 48, FLAG_H = 36;

// The code's number in the atlas (any case), -1 when it has none or is not
// two characters long.
int flag_number(std::string_view code);

// The atlas, and each player's flag as a texture of its own (the renderer's
// draws) with the code it shows.
struct FlagTextures {
    SDL_Surface* atlas = nullptr;  // ABGR8888
    bool atlas_failed = false;
    SDL_Texture* texture[2] = {};
    std::string code[2];
};

// The atlas from the assets folder, loaded on first use; null when it cannot be.
SDL_Surface* flags_atlas(FlagTextures& flags, const std::string& assets);
// The top-left pixel of the code's flag in the atlas; false when the code has
// none or its cell lies outside the atlas.
bool flag_cell(const SDL_Surface& atlas, std::string_view code, int& x, int& y);

}  // namespace host

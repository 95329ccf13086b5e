// The picture until the full drawing path takes over: the newest frame's 3D
// scene drawn on the CPU at the arcade's 496 x 384 between its two tile
// layers, uploaded to one streaming texture and shown letterboxed in the
// window at 4:3.
#pragma once
#include <cstdint>
#include <vector>

#include "video/raster.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace host {

class Game;

struct AppPicture {
    video::Raster raster;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB
    SDL_Texture* texture = nullptr;
    bool drawn = false;

    AppPicture();
    ~AppPicture();
    AppPicture(const AppPicture&) = delete;
    AppPicture& operator=(const AppPicture&) = delete;

    // Makes the texture (again, after the renderer lost it).
    bool make_texture(SDL_Renderer* renderer);
    // Draws the drawing side's newest frame into `pixels` and the texture;
    // returns the CPU time in ms. Main thread, with the game idle or only
    // running the next frame (the drawing side is the main thread's).
    double draw(Game& game);
    // Clears the window and puts the picture in it, centred at 4:3.
    void compose(SDL_Renderer* renderer) const;
    void release();
};

}  // namespace host

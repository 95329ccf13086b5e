// Screenshots of the window's picture into the data folder's "Screenshots"
// folder, and the last game frame at the arcade's own size for the tools.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "host/game/game.h"

struct SDL_Renderer;
struct SDL_Rect;

namespace video {
class Raster;
}

namespace host {

// Searches, from number `counter` + 1, the first "kx3_%04d.png" in `folder`
// that does not exist yet; sets `counter` to its number and returns its
// path. Empty when no free name was found within a bounded search.
std::string next_screenshot_path(const std::string& folder, int& counter);

// The largest rectangle of `aspect` centred in an output of that size.
struct PictureRect {
    int x = 0, y = 0, width = 0, height = 0;
};
PictureRect picture_rect(int output_width, int output_height, float aspect);

// Reads `area` (the whole target when null) of the renderer's current target
// back and writes it as a PNG. False, writing nothing, on any failure, with the
// reason in `error` when given.
bool window_to_png(SDL_Renderer* renderer, const std::string& path, const PictureRect* area,
                   std::string* error = nullptr);

// The main loop's screenshot key: `compose` draws the screen without the
// screen filter and the menu; the picture rectangle is read back before the
// present. Logs the path taken or why nothing was written; returns success.
bool take_screenshot(SDL_Renderer* renderer, const std::string& data_folder, int& counter, float aspect,
                     const std::function<void()>& compose, const std::function<void(const std::string&)>& log);

// The last published frame at 1x, 496 x 384: the back tile layer (black where
// empty), the 3D over it, the front tile layer over both (the layers' ARGB
// words written as RGB). It reads only the
// drawing side, which the main thread owns, never the frame the game thread
// may be running. `raster` is the caller's private raster.
bool frame_to_png(const std::string& path, const Game::Drawing& frame, video::Raster& raster,
                  std::string* error = nullptr);

}  // namespace host

// How far the game's 2D sky layer trails the turns of its 3D camera. The
// game scrolls the sky a few frames after it turns the camera; the picture
// side shifts the sky by this estimate so both line up, and the frame sizes
// the sky drawn past the screen's edge by its vertical part.
#pragma once
#include "video/scene/scene.h"

namespace host {

// All zero: no lag and no trust. Histories hold the newest frame first.
struct SkyLag {
    static constexpr int HISTORY = 11;
    float yaw[HISTORY] = {};       // camera turn left-right per frame, in pixels
    float pitch[HISTORY] = {};     // camera turn up-down per frame, in pixels
    float scroll_x[HISTORY] = {};  // measured background scroll per frame
    float scroll_y[HISTORY] = {};
    unsigned char scroll_ok[HISTORY] = {};  // that frame's scroll was measured
    int samples = 0;        // frames stepped since the last zeroing
    int misses = 0;         // frames in a row that failed the checks
    float trust = 0;        // 0 to 1
    float turn3[2] = {};    // trust x the camera turn of the last three frames
    double scroll_sum[2] = {};
    double position[2] = {};  // the smoothed camera position in pixels
    float lag[2] = {};        // the lag to apply this frame (x, y)
    float lag_prev[2] = {};

    bool operator==(const SkyLag&) const = default;
};

// The main camera's turn between two scenes, in screen pixels: the first
// full-screen viewport of at least 8 models, found at the same place in both
// scenes with the same root matrix. False when there is none, or the turn is
// not finite or 60 pixels or more.
bool camera_turn(const video::Scene& previous, const video::Scene& newest, float& yaw, float& pitch);

// One full frame's step of the estimate, with the background scroll the tile
// generator measured between the same two frames.
void sky_lag_step(SkyLag& lag, const video::Scene& previous, const video::Scene& newest, bool scroll_ok,
                  float scroll_x, float scroll_y);

}  // namespace host

// The free camera: a camera of the player's own flying through the game's 3D
// picture. Only the picture changes: each picture's scene (a copy the
// picture code owns) is re-expressed as seen from this camera, and the sky
// layer is shifted to match. The game keeps running from its own camera.
//
// The camera lives in a fixed reference frame, the game camera's view when
// the camera was taken, so the world stays still under it while the game's
// own camera moves. Everything here runs on the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <numbers>

#include "video/scene/scene.h"

namespace host {
struct InputSnapshot;
}

namespace freecam {

inline constexpr float PI = std::numbers::pi_v<float>;
inline constexpr float EPS = 1e-12f;
inline constexpr float RAD_TO_DEG = 180.0f / PI;
inline float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// 89 degrees: the view direction never reaches the vertical, where the side
// axis would vanish.
inline constexpr float PITCH_LIMIT = 1.553343f;
inline constexpr float SPEED_MIN = 156.25f;   // 2500 / 16
inline constexpr float SPEED_MAX = 40000.0f;  // 2500 x 16

struct Cam {
    bool on = false;   // off at every start; never saved
    bool set = false;  // reference and axes taken; cleared, the next apply takes them again
    float speed = 2500.0f;  // world units a second at factor 1
    video::Mat4 reference = video::Mat4().identity();  // world to the reference frame
    float up[3] = {0, 1, 0};        // the world's vertical in the reference frame
    float forward[3] = {0, 0, -1};  // horizontal forward at yaw 0
    float right[3] = {1, 0, 0};     // forward x up
    float position[3] = {0, 0, 0};  // in the reference frame, world units
    float yaw = 0;         // radians about up, positive toward right
    float pitch = 0;       // radians above the horizontal
    float base_pitch = 0;  // the game camera's pitch when taken
    float yaw_shift = 0;   // radians turned from the game camera (for the sky), -pi..pi
    float pitch_shift = 0;
    float sky_scale[2] = {496, 384};  // the camera viewport's pixels a radian across and down
    // Called by apply before the view is built, with the game camera's view
    // in the reference frame; the test path flies the camera from here.
    std::function<void(Cam&, const video::Scene&, const video::Mat4&)> path_hook;

    // Takes the reference, the axes and the angles from the game's view.
    void take_view(const video::Mat4& game_view);
    // The free camera's view matrix (reference frame to the camera's space).
    video::Mat4 view_matrix() const;
    // Re-expresses `scene` as seen from the free camera. `previous` is the
    // older frame of an in-between picture (else null), `blend` its fraction.
    // The sky shifts come back in pixels of the 496 x 384 frame. False, with
    // the scene left alone, when there is no game camera or its view cannot
    // be inverted.
    bool apply(video::Scene& scene, const video::Scene* previous, float blend, float& sky_dx, float& sky_dy);
};

// The inverse of an affine matrix; false when its 3 x 3 part is singular.
bool affine_inverse(const video::Mat4& m, video::Mat4& out);

// The scene's game-camera viewport: among the full-screen viewports with a
// root matrix and models, the one with the most models (the earliest on a
// tie); -1 when none.
int camera_viewport(const video::Scene& scene);

// The camera's side s and view direction d for its current yaw and pitch.
void camera_axes(const Cam& cam, float side[3], float view[3]);

// Moves the camera along its side, the world's up and its view direction.
void freecam_step(Cam& cam, float along_right, float along_up, float along_view);

// A pad's stick with its radial dead zone and squared response; a trigger
// likewise. Axis values are SDL's (-32768..32767).
void stick_response(int16_t x, int16_t y, float& out_x, float& out_y);
float trigger_response(int16_t t);

// Per pad, the press latches of the flying controls.
struct PadLatches {
    bool left_shoulder = false, right_shoulder = false, north = false;
};

// One pass's flying controls (the camera on, the menu closed): the keyboard
// and both pads of `now`, the pass's mouse motion and wheel sums, `dt`
// seconds (at most 0.1 by the caller).
void fly_controls(Cam& cam, const host::InputSnapshot& now, PadLatches latches[2], float mouse_dx, float mouse_dy,
                  float wheel, double dt);

}  // namespace freecam

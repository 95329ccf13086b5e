/*
 * Re-expresses a scene as seen from a freely flown camera and turns keyboard, mouse and pad input
 * into that camera's motion. The first apply after `set` is cleared records the game's view as a
 * fixed reference frame with its own up, forward and right axes; position, yaw and pitch are kept
 * in that frame. Each apply carries the models of the full-screen viewports from the game's camera
 * space into the frame and on into the free camera's space, so the game's own camera motion
 * cancels out. fly_controls changes the same Cam fields, and the next apply shows the result.
 */
#include "host/freecam/freecam.h"
#include "host/game/inputs.h"

#include <SDL3/SDL_scancode.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace freecam {

namespace {

// Sky pixels a radian: a whole turn of the sky panorama is 3968 pixels.
constexpr float SKY_PER_RADIAN = 1984.0f / PI;

float length(const float a[3]) { return std::sqrt(dot(a, a)); }
void cross(const float a[3], const float b[3], float out[3])
{
    // All three are worked out before `out` is written, so `out` may be the same array as an
    // input.
    const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
// Scales to length 1 when longer than EPS; returns the old length.
float normalise(float a[3])
{
    const float n = length(a);
    if (n > EPS)
        for (int i = 0; i < 3; ++i)
            a[i] /= n;
    return n;
}
void column(const video::Mat4& m, int k, float out[3])
{
    // Matrices are stored column by column: column 2 is elements 8, 9 and 10.
    for (int i = 0; i < 3; ++i)
        out[i] = m.m[4 * k + i];
}
float clamp_pitch(float p) { return std::clamp(p, -PITCH_LIMIT, PITCH_LIMIT); }
float asin_clamped(float v) { return std::asin(std::clamp(v, -1.0f, 1.0f)); }

}  // namespace

// Divides the cofactors of the 3 x 3 part by its determinant, in double to limit rounding. `out`
// is written only on success and from a local result, so it may be the same matrix as `m`.
bool affine_inverse(const video::Mat4& m, video::Mat4& out)
{
    auto a = [&](int r, int c) { return double(m.at(r, c)); };
    const double c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    const double c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
    const double c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
    const double det = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;
    if (std::fabs(det) <= 1e-20)
        return false;
    double inv[3][3];
    inv[0][0] = c00 / det;
    inv[1][0] = c01 / det;
    inv[2][0] = c02 / det;
    inv[0][1] = (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) / det;
    inv[1][1] = (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / det;
    inv[2][1] = (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) / det;
    inv[0][2] = (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / det;
    inv[1][2] = (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) / det;
    inv[2][2] = (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / det;
    video::Mat4 r;
    for (int row = 0; row < 3; ++row) {
        double t = 0;
        for (int c = 0; c < 3; ++c) {
            r.at(row, c) = float(inv[row][c]);
            // Undoing p = A x + t gives x = inv(A) p - inv(A) t, hence the sum here and the minus
            // sign below.
            t += inv[row][c] * a(c, 3);
        }
        r.at(row, 3) = float(-t);
    }
    r.at(3, 3) = 1;
    out = r;
    return true;
}

int camera_viewport(const video::Scene& scene)
{
    int best = -1;
    size_t most = 0;
    for (size_t i = 0; i < scene.viewports.size(); ++i) {
        const video::Viewport& v = scene.viewports[i];
        // The strict comparison from 0 is what rules out viewports without models and keeps the
        // earliest on a tie.
        if (v.full_screen && v.camera_index >= 0 && v.models.size() > most) {
            most = v.models.size();
            best = int(i);
        }
    }
    return best;
}

void Cam::take_view(const video::Mat4& g)
{
    reference = g;
    // The world's axes seen from the camera: the one nearest the camera's
    // own vertical is the world's up (the game may roll its camera a little).
    float best_y = -1;
    bool found = false;
    for (int k = 0; k < 3; ++k) {
        float c[3];
        column(g, k, c);
        if (length(c) <= EPS)
            continue;
        normalise(c);
        if (!found || std::fabs(c[1]) > best_y) {
            best_y = std::fabs(c[1]);
            found = true;
            // An axis that points down in the view is flipped, so `up` always has a y of 0 or
            // more.
            const float sign = c[1] < 0 ? -1.0f : 1.0f;
            for (int i = 0; i < 3; ++i)
                up[i] = c[i] * sign;
        }
    }
    if (!found) {
        up[0] = 0;
        up[1] = 1;
        up[2] = 0;
    }
    // Forward is the view direction (0, 0, -1) less its part along `up`. For a camera looking 30
    // degrees down, up is (0, 0.866, 0.5), so d is -0.5, forward becomes (0, 0.5, -0.866) and the
    // pitch below is asin(-0.5), or -30 degrees.
    const float d = -up[2];  // up . (0, 0, -1)
    forward[0] = -d * up[0];
    forward[1] = -d * up[1];
    forward[2] = -1 - d * up[2];
    if (normalise(forward) <= EPS) {
        forward[0] = 0;
        forward[1] = 0;
        forward[2] = -1;
    }
    cross(forward, up, right);
    normalise(right);
    // The reference frame is the game camera's own space, so its origin is where that camera
    // stood.
    position[0] = position[1] = position[2] = 0;
    yaw = 0;
    pitch = base_pitch = clamp_pitch(asin_clamped(d));
    set = true;
}

// Yaw turns forward toward right, then pitch lifts the result toward up. At yaw 90 degrees and
// pitch 0 the view is `right` and the side is -`forward`.
void camera_axes(const Cam& cam, float s[3], float d[3])
{
    const float cy = std::cos(cam.yaw), sy = std::sin(cam.yaw);
    const float cp = std::cos(cam.pitch), sp = std::sin(cam.pitch);
    for (int i = 0; i < 3; ++i) {
        s[i] = cy * cam.right[i] - sy * cam.forward[i];
        d[i] = cp * (cy * cam.forward[i] + sy * cam.right[i]) + sp * cam.up[i];
    }
}

video::Mat4 Cam::view_matrix() const
{
    float s[3], d[3], u[3];
    camera_axes(*this, s, d);
    cross(s, d, u);
    video::Mat4 v;
    for (int c = 0; c < 3; ++c) {
        // The rows are side, up and backward, because the camera looks along its negative z; the
        // last column moves the camera's position to the origin.
        v.at(0, c) = s[c];
        v.at(1, c) = u[c];
        v.at(2, c) = -d[c];
    }
    v.at(0, 3) = -dot(s, position);
    v.at(1, 3) = -dot(u, position);
    v.at(2, 3) = dot(d, position);
    v.at(3, 3) = 1;
    return v;
}

bool Cam::apply(video::Scene& scene, const video::Scene* previous, float blend, float& sky_dx, float& sky_dy)
{
    sky_dx = sky_dy = 0;
    const int cv = camera_viewport(scene);
    if (cv < 0)
        return false;
    const video::Viewport& camera = scene.viewports[size_t(cv)];
    video::Mat4 g = camera.camera;
    // An in-between picture needs the game's view at the same fraction: a blend of 0.25 gives a
    // quarter of the way from the older frame's matrix to this one's. Viewports are paired by
    // camera index.
    if (previous && blend < 1)
        for (const video::Viewport& pv : previous->viewports)
            if (pv.full_screen && pv.camera_index == camera.camera_index) {
                for (int i = 0; i < 16; ++i)
                    g.m[i] = pv.camera.m[i] + (g.m[i] - pv.camera.m[i]) * blend;
                break;
            }
    if (!set)
        take_view(g);
    video::Mat4 g_inv;
    if (!freecam::affine_inverse(g, g_inv))
        return false;
    // Undoes the game's view of this picture and applies the recorded one, which takes game camera
    // space to the reference frame.
    const video::Mat4 q = reference * g_inv;
    // The hook may move the camera, so it has to run before view_matrix reads the position and
    // angles.
    if (path_hook)
        path_hook(*this, scene, q);
    const video::Mat4 t = view_matrix() * q;

    for (video::Viewport& v : scene.viewports) {
        if (!v.full_screen)
            continue;
        for (video::Model& model : v.models)
            model.matrix = t * model.matrix;
        // The light is a direction, so only the 3 x 3 part of `t` turns it; its old length is put
        // back afterwards.
        float l[3] = {v.light_x, v.light_y, v.light_z};
        float n[3];
        for (int r = 0; r < 3; ++r)
            n[r] = t.at(r, 0) * l[0] + t.at(r, 1) * l[1] + t.at(r, 2) * l[2];
        const float was = length(l), now = length(n);
        if (now > EPS) {
            v.light_x = n[0] / now * was;
            v.light_y = n[1] / now * was;
            v.light_z = n[2] / now * was;
        }
    }

    // The sky turns with the camera's turn away from the game camera.
    float f[3];
    // The third column of `q` is the game camera's backward axis in the reference frame; negated,
    // it is where the game looks.
    column(q, 2, f);
    if (length(f) <= EPS) {
        yaw_shift = pitch_shift = 0;
    } else {
        for (float& x : f)
            x = -x;
        normalise(f);
        const float uf = dot(up, f);
        const float game_pitch = asin_clamped(uf);
        // Near the vertical the game's yaw is ill-defined and would jump, so the free camera's own
        // yaw stands in and the yaw shift becomes 0.
        const float game_yaw = std::fabs(uf) < 0.9999f ? std::atan2(dot(right, f), dot(forward, f)) : yaw;
        // Takes the shorter way round: yaw 170 against -170 degrees gives -20, not 340.
        yaw_shift = std::remainder(yaw - game_yaw, 2 * PI);
        pitch_shift = pitch - game_pitch;
    }
    const video::Viewport& cam_vp = scene.viewports[size_t(cv)];
    // A viewport without width or height would divide by zero; the earlier scale stays in that
    // case.
    if (cam_vp.right != cam_vp.left && cam_vp.top != cam_vp.bottom) {
        sky_scale[0] = 496 / (cam_vp.right - cam_vp.left);
        sky_scale[1] = 384 / (cam_vp.top - cam_vp.bottom);
    }
    // A quarter turn shifts the sky by 992 pixels.
    sky_dx = yaw_shift * SKY_PER_RADIAN;
    sky_dy = pitch_shift * -SKY_PER_RADIAN;
    if (!std::isfinite(sky_dx) || !std::isfinite(sky_dy)) {
        sky_dx = sky_dy = 0;
        yaw_shift = pitch_shift = 0;
    }
    return true;
}

void freecam_step(Cam& cam, float along_right, float along_up, float along_view)
{
    float s[3], d[3];
    camera_axes(cam, s, d);
    for (int i = 0; i < 3; ++i)
        cam.position[i] += along_right * s[i] + along_up * cam.up[i] + along_view * d[i];
}

// Rescales what lies beyond the dead zone to 0..1 before squaring, so motion starts from 0 without
// a step. A stick half way along one axis gives (0.5 - 0.15) / 0.85 = 0.41, squared 0.17.
void stick_response(int16_t xi, int16_t yi, float& out_x, float& out_y)
{
    const float x = float(xi) / 32767.0f, y = float(yi) / 32767.0f;
    const float len = std::sqrt(x * x + y * y);
    const float m = std::min(len, 1.0f);
    out_x = out_y = 0;
    // Returning here also keeps a centred stick from dividing by a zero length below.
    if (m < 0.15f)
        return;
    const float q = (m - 0.15f) / 0.85f;
    out_x = x / m * q * q;
    out_y = y / m * q * q;
}

float trigger_response(int16_t ti)
{
    const float t = float(ti) / 32767.0f;
    if (t < 0.15f)
        return 0;
    const float q = (t - 0.15f) / 0.85f;
    return q * q;
}

void fly_controls(Cam& cam, const host::InputSnapshot& now, PadLatches latches[2], float mouse_dx, float mouse_dy,
                  float wheel, double dt_seconds)
{
    const float dt = float(dt_seconds);
    auto key = [&](SDL_Scancode k) { return now.keys[size_t(k)] ? 1.0f : 0.0f; };
    auto held = [&](SDL_Scancode a, SDL_Scancode b) { return now.keys[size_t(a)] || now.keys[size_t(b)]; };
    float ahead = key(SDL_SCANCODE_W) - key(SDL_SCANCODE_S);
    float side = key(SDL_SCANCODE_D) - key(SDL_SCANCODE_A);
    float vertical = (held(SDL_SCANCODE_E, SDL_SCANCODE_SPACE) ? 1.0f : 0.0f) -
                     (now.keys[SDL_SCANCODE_Q] || held(SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL) ? 1.0f : 0.0f);
    // Keys give a rate, 120 degrees a second, and so need `dt`; the mouse motion is already a sum
    // for the pass and does not.
    float yaw_deg = (key(SDL_SCANCODE_RIGHT) - key(SDL_SCANCODE_LEFT)) * 120 * dt + mouse_dx * 0.12f;
    float pitch_deg = (key(SDL_SCANCODE_UP) - key(SDL_SCANCODE_DOWN)) * 120 * dt - mouse_dy * 0.12f;
    // Shift and Alt together cancel out, 4 x 0.25 = 1.
    float factor = held(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT) ? 4.0f : 1.0f;
    if (held(SDL_SCANCODE_LALT, SDL_SCANCODE_RALT))
        factor *= 0.25f;

    for (int p = 0; p < 2; ++p) {
        const host::PadSnapshot& pad = now.pads[p];
        if (!pad.present)
            continue;
        float lx, ly, rx, ry;
        stick_response(pad.axes[SDL_GAMEPAD_AXIS_LEFTX], pad.axes[SDL_GAMEPAD_AXIS_LEFTY], lx, ly);
        stick_response(pad.axes[SDL_GAMEPAD_AXIS_RIGHTX], pad.axes[SDL_GAMEPAD_AXIS_RIGHTY], rx, ry);
        side += lx;
        // SDL's stick y grows downward, so pushing the stick forward gives a negative value.
        ahead -= ly;
        yaw_deg += rx * 120 * dt;
        pitch_deg -= ry * 120 * dt;
        vertical += trigger_response(pad.axes[SDL_GAMEPAD_AXIS_RIGHT_TRIGGER]) -
                    trigger_response(pad.axes[SDL_GAMEPAD_AXIS_LEFT_TRIGGER]);
        if (pad.buttons[SDL_GAMEPAD_BUTTON_LEFT_STICK])
            factor *= 4;
        const bool back = pad.buttons[SDL_GAMEPAD_BUTTON_BACK];
        const bool ls = pad.buttons[SDL_GAMEPAD_BUTTON_LEFT_SHOULDER];
        const bool rs = pad.buttons[SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER];
        const bool north = pad.buttons[SDL_GAMEPAD_BUTTON_NORTH];
        PadLatches& l = latches[p];
        // Back + a shoulder belongs to the pads' menu chords, not the speed.
        if (ls && !l.left_shoulder && !back)
            cam.speed = std::clamp(cam.speed * 0.8f, SPEED_MIN, SPEED_MAX);
        // 1.25 undoes the other shoulder's 0.8: 2500 goes to 3125 and back, unless a limit cuts
        // in.
        if (rs && !l.right_shoulder && !back)
            cam.speed = std::clamp(cam.speed * 1.25f, SPEED_MIN, SPEED_MAX);
        // The next apply takes the game's view afresh, which also resets position and angles.
        if (north && !l.north)
            cam.set = false;
        // The latches follow the buttons even while Back is held, so letting go of Back with a
        // shoulder still down does not change the speed.
        l.left_shoulder = ls;
        l.right_shoulder = rs;
        l.north = north;
    }

    // Keyboard and both pads add up, so each direction is limited to full speed here.
    ahead = std::clamp(ahead, -1.0f, 1.0f);
    side = std::clamp(side, -1.0f, 1.0f);
    vertical = std::clamp(vertical, -1.0f, 1.0f);
    // The turn comes before the step, so the motion follows the new view direction.
    cam.yaw = std::remainder(cam.yaw + yaw_deg * PI / 180, 2 * PI);
    cam.pitch = clamp_pitch(cam.pitch + pitch_deg * PI / 180);
    const float step = factor * cam.speed * dt;
    freecam_step(cam, side * step, vertical * step, ahead * step);
    // Each whole wheel notch is a factor of 1.25, so 2 notches take 2500 to 3906.25. The new speed
    // counts from the next pass.
    if (wheel != 0)
        cam.speed = std::clamp(cam.speed * std::pow(1.25f, float(std::lround(wheel))), SPEED_MIN, SPEED_MAX);
}

}  // namespace freecam

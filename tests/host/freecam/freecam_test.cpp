// The free camera's maths: taking the game's view, the view matrix, the
// scene re-expressed and the sky's shift, and the flying controls. Expected
// values are worked out by hand from rotations of known angles.
#include <gtest/gtest.h>

#include <SDL3/SDL_scancode.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "host/freecam/freecam.h"
#include "host/game/inputs.h"

namespace freecam {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float DEG = PI / 180;

video::Mat4 translation(float x, float y, float z)
{
    video::Mat4 m;
    m.identity();
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

// A view pitched down by `a` radians: rotation about x by +a (the world's up
// leans toward the camera's back).
video::Mat4 pitched_down(float a)
{
    video::Mat4 m;
    m.identity();
    m.at(1, 1) = std::cos(a);
    m.at(1, 2) = -std::sin(a);
    m.at(2, 1) = std::sin(a);
    m.at(2, 2) = std::cos(a);
    return m;
}

// A view rolled by `a` radians about the view axis.
video::Mat4 rolled(float a)
{
    video::Mat4 m;
    m.identity();
    m.at(0, 0) = std::cos(a);
    m.at(0, 1) = -std::sin(a);
    m.at(1, 0) = std::sin(a);
    m.at(1, 1) = std::cos(a);
    return m;
}

// A model at world point w seen through view g.
video::Model model_at(const video::Mat4& g, float x, float y, float z)
{
    video::Model m;
    m.matrix = g * translation(x, y, z);
    return m;
}

// A scene of one full-screen viewport seen through `g`, holding models at
// the given world points.
video::Scene scene_through(const video::Mat4& g, std::initializer_list<std::array<float, 3>> points)
{
    video::Scene s;
    video::Viewport v;
    v.full_screen = true;
    v.camera_index = 0;
    v.camera = g;
    for (const auto& p : points)
        v.models.push_back(model_at(g, p[0], p[1], p[2]));
    s.viewports.push_back(v);
    return s;
}

void expect_translation(const video::Mat4& m, float x, float y, float z, float tolerance = 1e-3f)
{
    EXPECT_NEAR(m.m[12], x, tolerance);
    EXPECT_NEAR(m.m[13], y, tolerance);
    EXPECT_NEAR(m.m[14], z, tolerance);
}

TEST(FreeCamera, StartsAtTheIdentityAndTakesTheGameViewWithoutItsRoll)
{
    Cam cam;
    EXPECT_EQ(cam.view_matrix(), video::Mat4().identity());

    // Pitched down 30 degrees: up (0, cos 30, sin 30), forward (0, sin 30,
    // -cos 30), right (1, 0, 0), pitch -30 degrees.
    cam.take_view(pitched_down(30 * DEG));
    EXPECT_TRUE(cam.set);
    EXPECT_NEAR(cam.up[1], 0.8660254f, 1e-5f);
    EXPECT_NEAR(cam.up[2], 0.5f, 1e-5f);
    EXPECT_NEAR(cam.forward[1], 0.5f, 1e-5f);
    EXPECT_NEAR(cam.forward[2], -0.8660254f, 1e-5f);
    EXPECT_NEAR(cam.right[0], 1, 1e-5f);
    EXPECT_NEAR(cam.pitch, -30 * DEG, 1e-5f);
    EXPECT_NEAR(cam.base_pitch, -30 * DEG, 1e-5f);
    // Looking where the game camera looks: the view is the identity again.
    const video::Mat4 v = cam.view_matrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(v.m[i], video::Mat4().identity().m[i], 1e-5f) << i;

    // A camera upside down: the up axis is flipped to point up.
    cam.take_view(rolled(PI));
    EXPECT_NEAR(cam.up[1], 1, 1e-5f);
    // No usable column at all: the defaults, whatever the view before left.
    cam.take_view(pitched_down(30 * DEG));
    cam.take_view(video::Mat4{});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cam.up[i], i == 1 ? 1 : 0) << i;
        EXPECT_EQ(cam.forward[i], i == 2 ? -1 : 0) << i;
        EXPECT_EQ(cam.right[i], i == 0 ? 1 : 0) << i;
    }
}

TEST(FreeCamera, TakingOverDrawsTheGamePictureWithNoSkyShift)
{
    Cam cam;
    video::Scene scene = scene_through(pitched_down(20 * DEG) * translation(0, -50, 0), {{100, 200, -300}});
    const video::Mat4 before = scene.viewports[0].models[0].matrix;
    float dx = 1, dy = 1;
    ASSERT_TRUE(cam.apply(scene, nullptr, 1, dx, dy));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(scene.viewports[0].models[0].matrix.m[i], before.m[i], 1e-3f) << i;
    EXPECT_NEAR(dx, 0, 1e-3f);
    EXPECT_NEAR(dy, 0, 1e-3f);
}

TEST(FreeCamera, TakingOverARolledCameraShowsTheWorldUpright)
{
    // The free camera's view undoes the roll: a model at world w is seen at w.
    Cam cam;
    video::Scene scene = scene_through(rolled(10 * DEG), {{100, 200, -300}});
    float dx, dy;
    ASSERT_TRUE(cam.apply(scene, nullptr, 1, dx, dy));
    const video::Mat4& m = scene.viewports[0].models[0].matrix;
    expect_translation(m, 100, 200, -300);
    EXPECT_NEAR(m.at(0, 0), 1, 1e-5f);
    EXPECT_NEAR(m.at(0, 1), 0, 1e-5f);
}

// The world's axis nearest the camera's vertical is its up, turned to point
// up: past a roll of 45 degrees that is the world's x axis.
TEST(FreeCamera, TheWorldsAxisNearestTheCamerasVerticalIsItsUp)
{
    const float c10 = std::cos(10 * DEG), s10 = std::sin(10 * DEG);
    struct Case {
        float roll;
        float up[3];
    } cases[] = {
        {10 * DEG, {-s10, c10, 0}},   // the world's y axis
        {80 * DEG, {s10, c10, 0}},    // the world's x axis
        {-80 * DEG, {-s10, c10, 0}},  // the world's x axis, turned over
        {170 * DEG, {s10, c10, 0}},   // the world's y axis, turned over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roll / DEG);
        Cam cam;
        cam.take_view(rolled(c.roll));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(cam.up[i], c.up[i], 1e-5f) << i;
    }
}

TEST(FreeCamera, MovesAndTurnsTheSceneAndTheLightAndShiftsTheSky)
{
    // A game camera at the world's origin looking along -z.
    const video::Mat4 g = video::Mat4().identity();
    {
        Cam cam;
        video::Scene scene = scene_through(g, {{0, 0, -100}});
        cam.take_view(g);
        freecam_step(cam, 0, 0, 100);  // 100 ahead: the model is where the camera is
        float dx, dy;
        ASSERT_TRUE(cam.apply(scene, nullptr, 1, dx, dy));
        expect_translation(scene.viewports[0].models[0].matrix, 0, 0, 0);
    }
    {
        // 30 right, 40 up and 100 ahead: a model there is where the camera is.
        Cam cam;
        video::Scene scene = scene_through(g, {{30, 40, -100}, {0, 0, 0}});
        cam.take_view(g);
        freecam_step(cam, 30, 40, 100);
        float dx, dy;
        ASSERT_TRUE(cam.apply(scene, nullptr, 1, dx, dy));
        expect_translation(scene.viewports[0].models[0].matrix, 0, 0, 0);
        expect_translation(scene.viewports[0].models[1].matrix, -30, -40, 100);
    }
    {
        // Turned 90 degrees to the right: a model 100 to the right is 100 ahead;
        // the light along -z (length 2) now comes from the left, length kept.
        Cam cam;
        video::Scene scene = scene_through(g, {{100, 0, 0}});
        scene.viewports[0].light_z = -2;
        cam.take_view(g);
        cam.yaw = 90 * DEG;
        float dx, dy;
        ASSERT_TRUE(cam.apply(scene, nullptr, 1, dx, dy));
        expect_translation(scene.viewports[0].models[0].matrix, 0, 0, -100);
        EXPECT_NEAR(scene.viewports[0].light_x, -2, 1e-5f);
        EXPECT_NEAR(scene.viewports[0].light_z, 0, 1e-5f);
        // A quarter turn of a 3968-pixel sky.
        EXPECT_NEAR(dx, 992, 0.01f);
        EXPECT_NEAR(dy, 0, 1e-3f);
        EXPECT_NEAR(cam.yaw_shift, 90 * DEG, 1e-5f);
    }
    {
        // A turn that is no number on one axis moves the sky on neither.
        for (const bool yaw_bad : {true, false}) {
            SCOPED_TRACE(yaw_bad ? "yaw" : "pitch");
            Cam cam;
            video::Scene scene = scene_through(g, {{100, 0, 0}});
            cam.take_view(g);
            cam.yaw = yaw_bad ? std::numeric_limits<float>::infinity() : 20 * DEG;
            cam.pitch = yaw_bad ? 10 * DEG : std::numeric_limits<float>::quiet_NaN();
            float dx = 1, dy = 1;
            cam.apply(scene, nullptr, 1, dx, dy);
            EXPECT_EQ(dx, 0);
            EXPECT_EQ(dy, 0);
            EXPECT_EQ(cam.yaw_shift, 0);
            EXPECT_EQ(cam.pitch_shift, 0);
        }
    }
    {
        // The same turn: a light along +x now comes from ahead.
        Cam cam;
        video::Scene scene = scene_through(g, {{100, 0, 0}});
        scene.viewports[0].light_x = 2;
        cam.take_view(g);
        cam.yaw = 90 * DEG;
        float dx, dy;
        ASSERT_TRUE(cam.apply(scene, nullptr, 1, dx, dy));
        EXPECT_NEAR(scene.viewports[0].light_x, 0, 1e-5f);
        EXPECT_NEAR(scene.viewports[0].light_z, -2, 1e-5f);
    }
    {
        // 0.5 radians right and 0.1 up: 0.5 x 1984 / pi across, -0.1 x 1984 / pi down.
        Cam cam;
        video::Scene scene = scene_through(g, {{0, 0, -10}});
        scene.viewports[0].left = -0.5f;
        scene.viewports[0].right = 0.5f;
        cam.take_view(g);
        cam.yaw = 0.5f;
        cam.pitch = 0.1f;
        float dx, dy;
        ASSERT_TRUE(cam.apply(scene, nullptr, 1, dx, dy));
        EXPECT_NEAR(dx, 315.7634f, 0.01f);
        EXPECT_NEAR(dy, -63.1527f, 0.01f);
        EXPECT_NEAR(cam.sky_scale[0], 496, 1e-3f);
        EXPECT_NEAR(cam.sky_scale[1], 192, 1e-3f);
    }
}

TEST(FreeCamera, OnlyFullScreenViewportsMoveAndAnInBetweenPictureBlendsTheGameCamera)
{
    // The reference stays at the world origin; the game camera moved from x 0
    // to x 100 between the two frames: a quarter of the way it is at 25.
    Cam cam;
    cam.take_view(video::Mat4().identity());
    video::Scene older = scene_through(translation(0, 0, 0), {{0, 0, -50}});
    // Ahead of it in the older frame: a full-screen viewport of another root
    // matrix and one of the same root matrix not full screen; neither is the
    // game camera's.
    video::Viewport other_root = older.viewports[0], not_full = older.viewports[0];
    other_root.camera_index = 1;
    other_root.camera = translation(500, 0, 0);
    not_full.full_screen = false;
    not_full.camera = translation(-300, 0, 0);
    older.viewports.insert(older.viewports.begin(), {other_root, not_full});
    video::Scene scene = scene_through(translation(100, 0, 0), {{0, 0, -50}});
    video::Viewport hud;  // not full screen: left as the game drew it
    hud.models.push_back(model_at(video::Mat4().identity(), 7, 8, 9));
    scene.viewports.push_back(hud);
    float dx, dy;
    ASSERT_TRUE(cam.apply(scene, &older, 0.25f, dx, dy));
    // T = the inverse of the blended view (x 25): the model's x 100 becomes 75.
    expect_translation(scene.viewports[0].models[0].matrix, 75, 0, -50);
    expect_translation(scene.viewports[1].models[0].matrix, 7, 8, 9);
}

TEST(FreeCamera, ScenesWithoutAGameCameraOrWithASingularOneAreLeftAlone)
{
    Cam cam;
    float dx = 5, dy = 5;
    video::Scene empty;
    EXPECT_FALSE(cam.apply(empty, nullptr, 1, dx, dy));
    EXPECT_EQ(dx, 0);
    EXPECT_FALSE(cam.set);

    video::Mat4 flat = video::Mat4().identity();
    flat.at(2, 2) = 0;  // squashed onto a plane: no inverse
    video::Scene scene = scene_through(flat, {{1, 2, 3}});
    const video::Mat4 before = scene.viewports[0].models[0].matrix;
    EXPECT_FALSE(cam.apply(scene, nullptr, 1, dx, dy));
    EXPECT_EQ(scene.viewports[0].models[0].matrix, before);
    video::Mat4 out;
    EXPECT_FALSE(affine_inverse(flat, out));

    // A regular one: scale 2 and a move, inverted exactly.
    video::Mat4 m = translation(4, -6, 8);
    m.at(0, 0) = m.at(1, 1) = m.at(2, 2) = 2;
    ASSERT_TRUE(affine_inverse(m, out));
    expect_translation(out, -2, 3, -4, 1e-6f);
    EXPECT_FLOAT_EQ(out.at(1, 1), 0.5f);
    EXPECT_EQ(out.at(3, 3), 1);

    // A general one, every element of its 3x3 part in play: times its
    // inverse it gives the identity.
    video::Mat4 g = translation(30, -20, 50);
    const float rows[3][3] = {{0.8f, -0.3f, 0.5f}, {0.4f, 0.9f, -0.2f}, {-0.6f, 0.25f, 1.1f}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            g.at(r, c) = rows[r][c];
    ASSERT_TRUE(affine_inverse(g, out));
    const video::Mat4 product = g * out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(product.at(r, c), r == c ? 1 : 0, 1e-5f) << r << ", " << c;
}

TEST(FreeCamera, TheGameCameraViewportIsTheFullScreenOneWithTheMostModels)
{
    auto vp = [](bool full, int root, int models) {
        video::Viewport v;
        v.full_screen = full;
        v.camera_index = root;
        v.models.resize(size_t(models));
        return v;
    };
    struct Case {
        std::vector<video::Viewport> viewports;
        int expected;
    };
    const Case cases[] = {
        {{}, -1},
        {{vp(false, 0, 9), vp(true, -1, 9), vp(true, 0, 0)}, -1},  // not full, no root, no models
        {{vp(false, 0, 9), vp(true, 0, 3), vp(true, 1, 5), vp(true, 2, 5)}, 2},  // the earliest of a tie
        {{vp(true, 0, 1)}, 0},
    };
    for (const Case& c : cases) {
        video::Scene s;
        s.viewports = c.viewports;
        EXPECT_EQ(camera_viewport(s), c.expected);
    }
}

// The flying controls: 60 passes a second unless a case says otherwise.
struct Flying : ::testing::Test {
    Cam cam;
    PadLatches latches[2];
    host::InputSnapshot in;

    void hold(SDL_Scancode k, bool down = true) { in.keys[size_t(k)] = down; }
    void passes(int n, double dt = 1.0 / 60, float wheel = 0)
    {
        for (int i = 0; i < n; ++i)
            fly_controls(cam, in, latches, 0, 0, wheel, dt);
    }
};

TEST_F(Flying, ArrowsTurn120DegreesASecondAndTheYawStaysWithinAHalfTurn)
{
    hold(SDL_SCANCODE_RIGHT);
    passes(60);
    EXPECT_NEAR(cam.yaw, 120 * DEG, 1e-3f);
    passes(180);  // 480 degrees in all
    EXPECT_NEAR(cam.yaw, 120 * DEG, 1e-3f);
    hold(SDL_SCANCODE_RIGHT, false);
    hold(SDL_SCANCODE_UP);
    passes(60);
    EXPECT_FLOAT_EQ(cam.pitch, PITCH_LIMIT);
    hold(SDL_SCANCODE_UP, false);
    hold(SDL_SCANCODE_DOWN);
    passes(120);
    EXPECT_FLOAT_EQ(cam.pitch, -PITCH_LIMIT);
}

TEST_F(Flying, ShiftAltAndTheStickPressScaleTheSpeed)
{
    struct Case {
        std::vector<SDL_Scancode> keys;
        bool stick_press;
        float metres;  // along forward after 0.1 s at 2500
    };
    const Case cases[] = {
        {{}, false, 250},
        {{SDL_SCANCODE_LSHIFT}, false, 1000},
        {{SDL_SCANCODE_RALT}, false, 62.5f},
        {{SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LALT}, false, 250},
        {{SDL_SCANCODE_LSHIFT}, true, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metres);
        cam = Cam{};
        in = host::InputSnapshot{};
        hold(SDL_SCANCODE_W);
        for (SDL_Scancode k : c.keys)
            hold(k);
        in.pads[1].present = true;
        in.pads[1].buttons[SDL_GAMEPAD_BUTTON_LEFT_STICK] = c.stick_press;
        passes(1, 0.1);
        EXPECT_NEAR(cam.position[2], -c.metres, 1e-2f);
        EXPECT_NEAR(cam.position[0], 0, 1e-4f);
    }
}

TEST_F(Flying, MovementSumsAreClampedAndKeysAndPadsAddUp)
{
    // W and a stick pushed fully forward: still one unit of speed ahead.
    hold(SDL_SCANCODE_W);
    in.pads[0].present = true;
    in.pads[0].axes[SDL_GAMEPAD_AXIS_LEFTY] = -32767;
    // D with the stick pushed left cancels; Space and the right trigger rise.
    hold(SDL_SCANCODE_D);
    in.pads[0].axes[SDL_GAMEPAD_AXIS_LEFTX] = -32767;
    hold(SDL_SCANCODE_SPACE);
    in.pads[0].axes[SDL_GAMEPAD_AXIS_RIGHT_TRIGGER] = 32767;
    passes(1, 0.1);
    // The stick pushed to a corner is longer than 1: (-1, -1) full.
    EXPECT_NEAR(cam.position[2], -250, 1e-2f);
    EXPECT_NEAR(cam.position[1], 250, 1e-2f);
    EXPECT_NEAR(cam.position[0], 0, 1e-2f);
}

TEST_F(Flying, TheWheelStepsTheSpeedWithinItsLimits)
{
    passes(1, 1.0 / 60, 10);
    EXPECT_NEAR(cam.speed, 2500 * std::pow(1.25f, 10.0f), 0.5f);
    EXPECT_LT(cam.speed, SPEED_MAX);
    cam.speed = 2500;
    passes(1, 1.0 / 60, 13);
    EXPECT_EQ(cam.speed, SPEED_MAX);
    passes(1, 1.0 / 60, -40);
    EXPECT_EQ(cam.speed, SPEED_MIN);
}

TEST_F(Flying, ShouldersChangeTheSpeedOncePerPressNotWithBackAndNorthRetakesTheView)
{
    in.pads[0].present = true;
    in.pads[0].buttons[SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER] = true;
    passes(5);
    EXPECT_FLOAT_EQ(cam.speed, 3125);
    in.pads[0].buttons[SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER] = false;
    passes(1);
    in.pads[0].buttons[SDL_GAMEPAD_BUTTON_BACK] = true;
    in.pads[0].buttons[SDL_GAMEPAD_BUTTON_LEFT_SHOULDER] = true;
    passes(1);
    EXPECT_FLOAT_EQ(cam.speed, 3125);
    in.pads[0].buttons[SDL_GAMEPAD_BUTTON_BACK] = false;
    in.pads[0].buttons[SDL_GAMEPAD_BUTTON_LEFT_SHOULDER] = false;
    passes(1);
    in.pads[0].buttons[SDL_GAMEPAD_BUTTON_LEFT_SHOULDER] = true;
    passes(3);
    EXPECT_FLOAT_EQ(cam.speed, 2500);

    cam.set = true;
    in.pads[0].buttons[SDL_GAMEPAD_BUTTON_NORTH] = true;
    passes(1);
    EXPECT_FALSE(cam.set);
    cam.set = true;
    passes(1);
    EXPECT_TRUE(cam.set) << "held, not pressed again";
}

TEST(FreeCameraPads, StickDeadZoneAndSquaredResponse)
{
    float x, y;
    stick_response(4915, 0, x, y);  // 0.15 of the way: nothing
    EXPECT_EQ(x, 0);
    stick_response(32767, 0, x, y);
    EXPECT_FLOAT_EQ(x, 1);
    stick_response(0, 16384, x, y);  // half way: ((0.5 - 0.15) / 0.85)^2
    EXPECT_NEAR(y, 0.1696f, 1e-3f);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(trigger_response(4000), 0);
    EXPECT_FLOAT_EQ(trigger_response(32767), 1);
    EXPECT_NEAR(trigger_response(16384), 0.1696f, 1e-3f);
}

}  // namespace
}  // namespace freecam

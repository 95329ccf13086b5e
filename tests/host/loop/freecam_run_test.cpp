// The free camera in the main loop without a window: its switches (F4, R,
// the Display page's request, the refusal while playing online), the paused
// frame built again for it on the demo game, the path file's events on the
// path clock and the test script's commands, read back from the log lines
// they write; the sky's turn the picture gets from the camera.
#include <SDL3/SDL_events.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>

#include "host/app/app.h"
#include "host/demo_fight.h"
#include "host/loop/freecam_run.h"
#include "host/game/inputs.h"
#include "host/loop/main_loop.h"
#include "host/picture/picture.h"
#include "host/temp_folder.h"
#include "ui/menu/fixture.h"
#include "ui/tr/tr.h"

namespace freecam {
namespace {

constexpr float DEG = std::numbers::pi_v<float> / 180;

int count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct FreecamRun : ::testing::Test {
    kxtest::TempFolder folder;
    host::App app;
    host::LoopState loop;
    video::Scene scene;  // the newest frame: a game camera pitched down 30 degrees

    void SetUp() override
    {
        unsetenv("KX3_TEST_FREECAM");
        unsetenv("KX3_TEST_FREECAM_PATH");
        app.picture = std::make_unique<host::PictureState>();
        video::Viewport v;
        v.full_screen = true;
        v.camera_index = 0;
        v.camera.identity();
        v.camera.at(1, 1) = v.camera.at(2, 2) = std::cos(30 * DEG);
        v.camera.at(1, 2) = -std::sin(30 * DEG);
        v.camera.at(2, 1) = std::sin(30 * DEG);
        v.models.resize(1);
        scene.viewports.push_back(v);
        app.picture->frame.newest = &scene;
    }
    void TearDown() override
    {
        unsetenv("KX3_TEST_FREECAM");
        unsetenv("KX3_TEST_FREECAM_PATH");
    }
    void path_file(const std::string& text)
    {
        const std::string name = folder / "path.txt";
        std::ofstream(name) << text;
        setenv("KX3_TEST_FREECAM_PATH", name.c_str(), 1);
    }
    // One pass at frame `frame`: the path's step, then the script's.
    void pass(freecam::Run& run, uint64_t frame)
    {
        app.frames_shown = frame;
        run.before_picture(1.0);
        run.after_picture();
    }
};

// The loop's camera, once it goes, is nobody's: the app holds no camera and
// the picture asks none for its view.
TEST_F(FreecamRun, WhenTheLoopsCameraGoesNothingHoldsIt)
{
    testing::internal::CaptureStderr();
    {
        freecam::Run run(app, loop);
        EXPECT_EQ(app.freecam, &run);
        EXPECT_TRUE(run.key(SDL_SCANCODE_F4));
        run.before_picture(1.0);
        ASSERT_TRUE(bool(app.picture->free_camera));
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.freecam, nullptr);
    EXPECT_FALSE(is_on(app));
    EXPECT_FALSE(bool(app.picture->free_camera));
}

TEST_F(FreecamRun, KeysAndTheDisplayPagesRequestSwitchItAndOnlinePlayRefusesIt)
{
    freecam::Run run(app, loop);
    EXPECT_FALSE(is_on(app));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(run.key(SDL_SCANCODE_F4));
    EXPECT_TRUE(is_on(app));
    run.cam.set = true;
    EXPECT_TRUE(run.key(SDL_SCANCODE_R));
    EXPECT_FALSE(run.cam.set) << "R takes the game's view again";
    run.before_picture(1.0);
    EXPECT_TRUE(bool(app.picture->free_camera)) << "the picture asks the camera for its view";
    run.before_picture(1.0);
    EXPECT_TRUE(bool(app.picture->free_camera)) << "and goes on asking it";
    EXPECT_TRUE(run.key(SDL_SCANCODE_F4));
    EXPECT_FALSE(run.on());
    EXPECT_FALSE(run.key(SDL_SCANCODE_R)) << "R is the game's while the camera is off";
    loop.redraw = false;
    run.before_picture(1.0);
    EXPECT_FALSE(bool(app.picture->free_camera));
    EXPECT_TRUE(loop.redraw) << "the game's view drawn again at once";
    loop.redraw = false;
    run.before_picture(1.0);
    EXPECT_FALSE(loop.redraw) << "and only once";

    int request = 1;
    run.menu_closed(request);
    EXPECT_TRUE(run.on());
    EXPECT_EQ(request, -1);
    run.menu_closed(request);  // no request: nothing
    EXPECT_TRUE(run.on());
    request = 0;
    run.menu_closed(request);
    EXPECT_FALSE(run.on());

    app.picture->online_mode = 3;  // playing online
    run.set_free_camera(true, false);
    EXPECT_FALSE(run.on());
    app.picture->online_mode = 4;  // watching a match: allowed
    run.set_free_camera(true, true);
    EXPECT_TRUE(run.on());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "the free camera: on\nthe free camera: off\nthe free camera: on\nthe free camera: off\n"
                   "the free camera: on (a pad)\n");
}

// Switching on says how to fly in a toast of 4 seconds, or, while playing
// online, that it may not; the test path's notoast keeps it quiet. On a real
// menu in a window of SDL's dummy video driver.
TEST_F(FreecamRun, SwitchingOnSaysItsPieceInAToastOfFourSeconds)
{
    tr::set(tr::ENGLISH);
    KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
    menu_test::Host menu;
    ASSERT_TRUE(menu.start(1280, 720)) << SDL_GetError();
    app.menu = menu.menu.get();
    struct Case {
        const char* what;
        int online_mode;
        bool from_pad;
        bool notoast;
        bool on;             // the camera after the switch
        const char* toast;   // empty: none
    } cases[] = {
        {"keys", 0, false, false, true, "Free camera: WASD + mouse, or the sticks. F4 to leave"},
        {"a pad, watching a match", 4, true, false, true, "Free camera: sticks, LT/RT down/up. Back + R3 to leave"},
        {"playing online", 3, false, false, false, "Free camera: not while playing online"},
        {"playing online, from a pad", 3, true, true, false, "Free camera: not while playing online"},
        {"the path's notoast", 0, false, true, true, ""},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freecam::Run run(app, loop);
        run.path.notoast = c.notoast;
        app.picture->online_mode = c.online_mode;
        menu.menu->toast("", 0);
        run.set_free_camera(true, c.from_pad);
        EXPECT_EQ(run.on(), c.on);
        EXPECT_EQ(menu.menu->toast_text, c.toast);
        EXPECT_EQ(menu.menu->toast_left, *c.toast ? 4.0 : 0.0);
    }
    testing::internal::GetCapturedStderr();
    app.menu = nullptr;
}

// Switched on over a paused game, the camera gets the paused frame built
// again with nothing culled: a new scene on the drawing side, the one the
// picture then draws.
TEST_F(FreecamRun, SwitchedOnOverAPausedGameItGetsThePausedFrameBuiltAgain)
{
    std::unique_ptr<host::Game> game = kxtest::demo_image_game();
    ASSERT_TRUE(game);
    kxtest::play_into_the_fight(*game);
    game->publish_frame();
    app.game = game.get();
    loop.paused = true;
    const host::Game::Drawing& d = game->drawing;
    const uint64_t shown = d.scenes[size_t(d.scene_index)].seq;
    freecam::Run run(app, loop);
    testing::internal::CaptureStderr();
    run.set_free_camera(true, false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "the free camera: on\nthe free camera: the paused frame built again, nothing culled\n");
    EXPECT_GT(d.scenes[size_t(d.scene_index)].seq, shown);
    EXPECT_EQ(app.picture->frame.newest, &d.scenes[size_t(d.scene_index)]);

    // Paused part way into a frame the frame on show stays until the pause
    // takes effect; then it is built again, but only for a camera that is on
    // over a game that is not played or watched online.
    auto seq = [&d] { return d.scenes[size_t(d.scene_index)].seq; };
    run.set_free_camera(false, false);
    loop.frame_in_flight = true;
    testing::internal::CaptureStderr();
    run.set_free_camera(true, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "the free camera: on\nthe free camera: paused part way into a frame: the frame on show as culled for "
              "the game's camera\n");
    const uint64_t part_way = seq();
    loop.frame_in_flight = false;
    run.pause_took_effect();
    EXPECT_GT(seq(), part_way) << "built again once the pause took effect";
    struct Case {
        const char* what;
        bool on;
        int online_mode;
    } still[] = {{"the camera off", false, 0}, {"watching a match", true, 4}};
    for (const Case& c : still) {
        SCOPED_TRACE(c.what);
        app.picture->online_mode = c.online_mode;
        testing::internal::CaptureStderr();
        run.set_free_camera(c.on, false);
        testing::internal::GetCapturedStderr();
        const uint64_t before = seq();
        run.pause_took_effect();
        EXPECT_EQ(seq(), before);
    }
    app.game = nullptr;
}

TEST_F(FreecamRun, PathEventsRunOnThePathClockOnceEach)
{
    path_file("key 100 rel 800 0 0 lookat fighters\n"
              "at +30 on\n"
              "at 140 pause\n"
              "at 141 pause\n"
              "at 150 unpause\n"
              "at 160 wave\n"
              "at 170 quit\n");
    testing::internal::CaptureStderr();
    freecam::Run run(app, loop);
    EXPECT_TRUE(run.path.loaded);
    EXPECT_TRUE(bool(run.cam.path_hook));
    pass(run, 129);
    EXPECT_FALSE(run.on());
    pass(run, 130);
    EXPECT_TRUE(run.on());
    pass(run, 135);
    loop.frame_in_flight = true;  // part way into a frame: the pause waits for its end
    pass(run, 140);
    EXPECT_FALSE(loop.paused);
    EXPECT_TRUE(loop.pause_pending);
    pass(run, 141);
    EXPECT_TRUE(loop.pause_pending) << "already waiting to pause: the second pause does nothing";
    loop.pause_pending = false;
    loop.paused = true;
    loop.frame_in_flight = false;
    // Held passes move the clock on, one frame a pass, while the frames stand still.
    app.clock.frozen = true;
    for (int i = 0; i < 8; ++i)
        pass(run, 141);
    EXPECT_TRUE(loop.paused);
    pass(run, 141);
    EXPECT_FALSE(loop.paused) << "unpaused at clock 150, frame 141";
    app.clock.frozen = false;
    pass(run, 160);  // clock 169: the wave, not yet the quit
    EXPECT_TRUE(app.running);
    pass(run, 170);
    EXPECT_FALSE(app.running);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "(test) the free camera's path: 1 keys, 0 orbits, 6 events\n"), 1) << log;
    EXPECT_EQ(count(log, "(test) the free camera's path: on at 130 (frame 130)\n"), 1) << log;
    EXPECT_EQ(count(log, "(test) the free camera's path: pause at 140 (frame 140)\n"), 1) << log;
    EXPECT_EQ(count(log, "(test) the free camera's path: unpause at 150 (frame 141)\n"), 1) << log;
    EXPECT_EQ(count(log, "(test) the free camera's path: wave at 169 (frame 160)\n"), 1) << log;
    EXPECT_EQ(count(log, "(test) the free camera's path: quit at 179 (frame 170)\n"), 1) << log;
}

// A picture drawn between two frames flies the path at the frame before
// plus the fraction of the way to the next (the frame count itself for a
// picture of a whole frame, the frame before for one behind it); a pass that
// holds the game takes no fraction and moves the clock on by itself.
TEST_F(FreecamRun, APictureBetweenFramesFliesThePathPartWayFromTheFrameBefore)
{
    path_file("key 100 rel 800 0 0 lookat fighters\n");
    testing::internal::CaptureStderr();
    freecam::Run run(app, loop);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(run.path.loaded);
    struct Row {
        double fraction;
        bool held;
        double clock;
    };
    const Row rows[] = {
        {1.0, false, 100},  {0.25, false, 99.25}, {0.0, false, 99}, {-0.5, false, 99},
        {0.25, true, 101},  // the first held pass
    };
    for (const Row& r : rows) {
        app.frames_shown = 100;
        app.clock.frozen = r.held;
        run.before_picture(r.fraction);
        EXPECT_DOUBLE_EQ(run.path_clock, r.clock) << r.fraction << (r.held ? " held" : "");
        run.after_picture();
    }
}

TEST_F(FreecamRun, ABadPathFileIsLoggedAndLeavesNoHook)
{
    path_file("at 10 on\norbit 100 90 through 10\n");
    testing::internal::CaptureStderr();
    freecam::Run run(app, loop);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "(test) the free camera's path: " + (folder / "path.txt") + " line 2: not understood\n");
    EXPECT_FALSE(bool(run.cam.path_hook));
    pass(run, 20);
    EXPECT_FALSE(run.on()) << "no events run from a bad file";
}

TEST_F(FreecamRun, ScriptCommandsTurnAndMoveFromTheGameCameraAtTakeOver)
{
    setenv("KX3_TEST_FREECAM", "on@0,on@0,pitch@5=10,yaw@5=-30,move@5=0,0,100,log@6,pause@7,pause@8,reset@9,log@10,quit@12", 1);
    freecam::Run run(app, loop);
    testing::internal::CaptureStderr();
    pass(run, 0);
    EXPECT_TRUE(run.on());
    pass(run, 5);
    // 10 degrees above the game camera's -30 at take-over.
    EXPECT_TRUE(run.cam.set);
    EXPECT_NEAR(run.cam.pitch, -20 * DEG, 1e-5f);
    EXPECT_NEAR(run.cam.yaw, -30 * DEG, 1e-5f);
    // 100 along the view: -20 degrees below the horizontal in the world.
    const float* p = run.cam.position;
    EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 100, 1e-3f);
    EXPECT_NEAR(p[0] * run.cam.up[0] + p[1] * run.cam.up[1] + p[2] * run.cam.up[2], 100 * std::sin(-20 * DEG), 1e-3f);
    pass(run, 7);
    EXPECT_TRUE(loop.paused);
    pass(run, 8);
    EXPECT_FALSE(loop.paused) << "the script's pause toggles";
    pass(run, 9);
    EXPECT_FALSE(run.cam.set);
    video::Scene no_camera = scene;
    no_camera.viewports[0].camera_index = -1;
    app.picture->frame.newest = &no_camera;
    pass(run, 10);
    app.picture->frame.newest = &scene;
    pass(run, 11);
    EXPECT_TRUE(app.running);
    pass(run, 12);
    EXPECT_FALSE(app.running);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "(test) the free camera: on at 0 (frame 0)\n"), 2) << log;
    EXPECT_EQ(count(log, "the free camera: on\n"), 1) << log;
    EXPECT_EQ(count(log, "(test) the free camera: move=0,0,100 at 5 (frame 5)\n"), 1) << log;
    EXPECT_EQ(count(log, "(test) the free camera: no game camera in this scene\n"), 1) << "at 10 only\n" << log;
    EXPECT_EQ(count(log, "(test)   viewport 0: full 1, root matrix 0, 1 models, priority 0\n"), 1) << log;
}

// The sky turns with the camera, from the game camera's view, in a scene the
// camera moves; a scene it leaves alone (no game camera) keeps the sky still.
TEST_F(FreecamRun, TheSkyTurnsWithTheCameraOnlyInAPictureItMoves)
{
    freecam::Run run(app, loop);
    testing::internal::CaptureStderr();
    run.set_free_camera(true, false);
    run.before_picture(1.0);
    ASSERT_TRUE(bool(app.picture->free_camera));
    float dx = 0, dy = 0;
    video::Scene first = scene;
    ASSERT_TRUE(app.picture->free_camera(first, nullptr, dx, dy, 0));  // taken over at the game's view
    EXPECT_NEAR(app.picture->camera_yaw, 0, 1e-5f);
    EXPECT_NEAR(app.picture->camera_pitch, 0, 1e-5f);
    run.cam.yaw += 20 * DEG;
    run.cam.pitch += 10 * DEG;
    video::Scene turned = scene;
    ASSERT_TRUE(app.picture->free_camera(turned, nullptr, dx, dy, 1));
    EXPECT_NEAR(app.picture->camera_yaw, 20 * DEG, 1e-4f);
    EXPECT_NEAR(app.picture->camera_pitch, 10 * DEG, 1e-4f);
    video::Scene left_alone;
    left_alone.viewports.push_back(scene.viewports[0]);
    left_alone.viewports[0].camera_index = -1;
    EXPECT_FALSE(app.picture->free_camera(left_alone, nullptr, dx, dy, 2));
    EXPECT_EQ(app.picture->camera_yaw, 0);
    EXPECT_EQ(app.picture->camera_pitch, 0);
    testing::internal::GetCapturedStderr();
}

// The script's move is right, up and along the view, in that order: 20 to
// the right and 30 up leave the camera 30 above its start, level with the
// view's right.
TEST_F(FreecamRun, TheScriptsMoveGoesRightUpAndAlongTheView)
{
    // A value left out is 0.
    for (const char* script : {"on@0,move@1=20,30,0", "on@0,move@1=20,30"}) {
        SCOPED_TRACE(script);
        setenv("KX3_TEST_FREECAM", script, 1);
        freecam::Run run(app, loop);
        testing::internal::CaptureStderr();
        pass(run, 0);
        pass(run, 1);
        testing::internal::GetCapturedStderr();
        const float* p = run.cam.position;
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), std::sqrt(20.0f * 20 + 30 * 30), 1e-3f);
        EXPECT_NEAR(p[0] * run.cam.up[0] + p[1] * run.cam.up[1] + p[2] * run.cam.up[2], 30, 1e-3f);
    }
}

TEST_F(FreecamRun, BackAndR3SwitchOncePerPressAndAPassFlies)
{
    freecam::Run run(app, loop);
    host::InputSnapshot in;
    in.pads[1].present = true;
    in.pads[1].buttons[SDL_GAMEPAD_BUTTON_BACK] = true;
    in.pads[1].buttons[SDL_GAMEPAD_BUTTON_RIGHT_STICK] = true;
    testing::internal::CaptureStderr();
    uint64_t t = 1000000000;
    run.controls(in, t, false);
    EXPECT_TRUE(run.on());
    run.controls(in, t += 16000000, false);
    EXPECT_TRUE(run.on()) << "held: switched once";
    in.pads[1].buttons[SDL_GAMEPAD_BUTTON_RIGHT_STICK] = false;
    run.controls(in, t += 16000000, false);
    in.pads[1].buttons[SDL_GAMEPAD_BUTTON_RIGHT_STICK] = true;
    run.controls(in, t += 16000000, true);
    EXPECT_TRUE(run.on()) << "not while the menu is open";
    in.pads[1].buttons[SDL_GAMEPAD_BUTTON_RIGHT_STICK] = false;
    run.controls(in, t += 16000000, false);
    in.pads[1].buttons[SDL_GAMEPAD_BUTTON_RIGHT_STICK] = true;
    run.controls(in, t += 16000000, false);
    EXPECT_FALSE(run.on()) << "pressed again: off";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "the free camera: on (a pad)\nthe free camera: off\n");

    // A pass 2 s after the one before flies as for 0.1 s: 250 units at 2500.
    run.set_free_camera(true, false);
    run.cam.take_view(video::Mat4().identity());
    host::InputSnapshot w;
    w.keys[SDL_SCANCODE_W] = true;
    run.controls(w, t += 2000000000, false);
    EXPECT_NEAR(run.cam.position[2], -250, 1e-2f);
    run.controls(w, t += 2000000000, true);
    EXPECT_NEAR(run.cam.position[2], -250, 1e-2f) << "the menu open: no flying";

    // Online play starting turns it off, with a log line.
    app.picture->online_mode = 3;
    testing::internal::CaptureStderr();
    run.controls(w, t += 16000000, false);
    EXPECT_FALSE(run.on());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "the free camera: off\n");
}

// The mouse turns the camera only while the window holds it in relative
// mode (never here: no window); the wheel sets the speed either way, by 1.25
// a notch.
TEST_F(FreecamRun, TheMouseTurnsOnlyWhileHeldAndTheWheelSetsTheSpeed)
{
    freecam::Run run(app, loop);
    testing::internal::CaptureStderr();
    run.set_free_camera(true, false);
    testing::internal::GetCapturedStderr();
    run.cam.take_view(video::Mat4().identity());
    const float yaw = run.cam.yaw, pitch = run.cam.pitch, speed = run.cam.speed;
    uint64_t t = 1000000000;
    run.controls(host::InputSnapshot{}, t, false);

    run.begin_events();
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    motion.motion.xrel = 100;
    motion.motion.yrel = 50;
    run.event(motion);
    SDL_Event wheel{};
    wheel.type = SDL_EVENT_MOUSE_WHEEL;
    wheel.wheel.y = 1;
    run.event(wheel);
    run.controls(host::InputSnapshot{}, t += 16000000, false);
    EXPECT_EQ(run.cam.yaw, yaw);
    EXPECT_EQ(run.cam.pitch, pitch);
    EXPECT_FLOAT_EQ(run.cam.speed, speed * 1.25f);
}

}  // namespace
}  // namespace freecam

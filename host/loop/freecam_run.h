// The free camera in the running program: the camera and its test path, the
// switches (F4, R, Back + R3 on a pad, the Display page's request, the test
// script and path events), the flying controls once a pass, and the test
// script's and path's steps. One object, made when the main loop starts and
// kept for the run; everything here runs on the main thread.
#pragma once
#include <SDL3/SDL_events.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/freecam/freecam.h"
#include "host/freecam/freecam_path.h"
#include "host/freecam/freecam_script.h"

namespace host {
struct App;
struct LoopState;
struct InputSnapshot;
}  // namespace host

namespace freecam {

class Run {
public:
    // Reads KX3_TEST_FREECAM_PATH's file (and logs how it went).
    Run(host::App& app, host::LoopState& loop);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool on() const { return cam.on; }

    // Turns the camera on or off (refused while playing online).
    void set_free_camera(bool on, bool from_pad);

    // The pass's events: zero the mouse sums, then each event (mouse motion
    // and wheel); `key` takes F4 and R (true when taken).
    void begin_events();
    void event(const SDL_Event& e);
    bool key(SDL_Scancode code);

    // The Display page's request (-1 none, 0 off, 1 on), carried out once
    // the menu has closed.
    void menu_closed(int& request);

    // At the start of the pass's frame step: online switch-off, the pads'
    // Back + R3, the relative mouse mode and the flying controls.
    void controls_step(bool menu_open);
    // The same from a snapshot of the keyboard and pads at `now_ns`.
    void controls(const host::InputSnapshot& now, uint64_t now_ns, bool menu_open);

    // A pause asked for part way into a frame has just taken effect.
    void pause_took_effect();

    // Before the picture is drawn: the path clock and the path's events, and
    // the picture's camera hook. `fraction` is the in-between fraction of
    // this pass's picture (1 without one).
    void before_picture(double fraction);

    // After the picture is drawn, before it is presented: the test script's
    // step and the test resize.
    void after_picture();

    Cam cam;
    Path path;
    double path_clock = 0;

private:
    void switch_off();
    void rebuild_paused();
    void game_camera_angles();
    void script_step();
    void run_command(const FreecamScriptEntry& e);
    void trace();
    void log_sky();
    void shot(const std::string& name);
    void resize_step();
    int online_mode() const;
    uint64_t clock() const;

    host::App& app_;
    host::LoopState& loop_;
    bool hook_installed_ = false;
    float mouse_dx_ = 0, mouse_dy_ = 0, wheel_ = 0;
    bool relative_mouse_ = false;
    uint64_t previous_pass_ns_ = 0;
    PadLatches latches_[2];
    bool back_r3_[2] = {};
    uint64_t held_passes_ = 0;
    bool held_this_pass_ = false;

    // The test script (KX3_TEST_FREECAM) and the test resize (KX3_TEST_RESIZE).
    bool script_read_ = false;
    const char* script_text_ = nullptr;
    std::vector<FreecamScriptEntry> script_;
    bool trace_ = false;
    uint64_t traced_frame_ = ~0ull;
    bool resize_read_ = false;
    const char* resize_text_ = nullptr;
};

// Whether the run's free camera is on (false before the loop made it): the
// Display page's Free camera row shows this.
bool is_on(const host::App& app);

}  // namespace freecam

/*
 * Ties the free camera to the main loop: input switches and flies it, and a callback put into the
 * picture applies it to each scene. In a pass, begin_events comes before event, which gathers the
 * mouse motion that controls spends; before_picture then installs or removes the callback and
 * notes whether the pass is held, which the screenshots in after_picture rely on. Test scripts and
 * path files drive the same switches through clock(), which also counts held passes.
 */
#include "host/loop/freecam_run.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "board/profile.h"
#include "host/app/app.h"
#include "host/picture/compose.h"
#include "host/picture/draw_picture.h"
#include "host/game/game.h"
#include "host/game/inputs.h"
#include "host/loop/main_loop.h"
#include "host/game/pads.h"
#include "host/picture/picture.h"
#include "host/picture/screenshot.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

namespace freecam {

namespace {

constexpr int PLAYING = 3, WATCHING = 4;  // the online controller's modes

// The game block whose words at +4 and +8 the trace logs as the place.
uint32_t place_addr(const hdn::Profile* p)
{
    if (p == hdn::KX3_TAV)
        return 0x1617B4;
    if (p == hdn::KX3_BN)
        return 0x16195C;
    // With no known place, trace logs nothing for this profile.
    return 0;
}

}  // namespace

Run::Run(host::App& app, host::LoopState& loop) : app_(app), loop_(loop)
{
    app_.freecam = this;
    const char* file = std::getenv("KX3_TEST_FREECAM_PATH");
    if (!file)
        return;
    path.log = std::getenv("KX3_TEST_FREECAM_PATH_LOG") != nullptr;
    // A path that can't be read leaves the hook unset, and the camera works by hand as usual.
    if (!read_freecam_path(path, file)) {
        host::logf("(test) the free camera's path: %s\n", path.error.c_str());
        return;
    }
    host::logf("(test) the free camera's path: %zu keys, %zu orbits, %zu events\n", path.keys.size(),
               path.orbits.size(), path.events.size());
    // The hook keeps this Run's address and reads path_clock when it is called, so it sees the
    // time before_picture last set.
    cam.path_hook = [this](Cam& c, const video::Scene& scene, const video::Mat4& game_view) {
        path.fly(c, scene, game_view, path_clock);
    };
}

Run::~Run()
{
    // Clears the app's pointer only if it is still this Run's; another Run may have taken the
    // place since.
    if (app_.freecam == this)
        app_.freecam = nullptr;
    // The picture's callback captures this Run and must not outlive it.
    if (app_.picture)
        app_.picture->free_camera = nullptr;
}

// Without a picture this is 0, which is neither PLAYING nor WATCHING.
int Run::online_mode() const { return app_.picture ? app_.picture->online_mode : 0; }

// Held passes are added so that script and path times still come round while the game's clock is
// frozen: 200 frames shown and 30 held passes read 230.
uint64_t Run::clock() const { return app_.frames_shown + held_passes_; }

// Clearing set drops the held view too, so a later switch-on does not resume from it. The
// picture's callback stays until before_picture sees the camera off.
void Run::switch_off()
{
    // The scene builder's culling follows `on` at the next frame's input step,
    // which runs while the game thread is idle.
    cam.on = cam.set = false;
    host::logf("the free camera: %s\n", "off");
}

void Run::set_free_camera(bool on, bool from_pad)
{
    if (cam.on == on)
        return;
    // Handled before the online check, so switching off works in any mode.
    if (!on) {
        switch_off();
        return;
    }
    if (online_mode() == PLAYING) {
        if (app_.menu)
            app_.menu->toast(tr::FREECAM_NOT_ONLINE, 4);
        return;
    }
    cam.on = true;
    cam.set = false;
    host::logf("the free camera: %s\n", from_pad ? "on (a pad)" : "on");
    if (!path.notoast && app_.menu)
        app_.menu->toast(from_pad ? tr::FREECAM_ON_PAD : tr::FREECAM_ON_KEYS, 4);
    // A running game builds its next frame without culling by itself; only a paused one needs the
    // frame on show built again.
    if (!loop_.paused)
        return;
    const int mode = online_mode();
    // The rebuild needs a finished frame of the player's own game, so a frame in flight or an
    // online match, played or watched, keeps the culled one.
    if (!loop_.frame_in_flight && mode != PLAYING && mode != WATCHING) {
        rebuild_paused();
        host::logf("the free camera: the paused frame built again, nothing culled\n");
    } else {
        host::logf("the free camera: paused part way into a frame: the frame on show as culled for the game's camera\n");
    }
}

// The paused frame was culled for the game's camera: built again with
// nothing culled, so the camera can look where the game's did not.
void Run::rebuild_paused()
{
    if (!app_.game)
        return;
    host::Game& game = *app_.game;
    // The game's thread must be idle before its scene builder is changed and run from here.
    game.wait_idle();
    game.scene_builder.free_camera = true;
    game.rebuild_scene();
    if (app_.picture)
        host::point_at(app_.picture->frame, game.drawing);
    loop_.redraw = true;
}

// Serves a camera that was already on when the pause came; one switched on during a pause is dealt
// with in set_free_camera.
void Run::pause_took_effect()
{
    const int mode = online_mode();
    if (cam.on && mode != PLAYING && mode != WATCHING)
        rebuild_paused();
}

// event only adds to these sums, so without this call before the pass's events, earlier motion
// would count again.
void Run::begin_events() { mouse_dx_ = mouse_dy_ = wheel_ = 0; }

void Run::event(const SDL_Event& e)
{
    if (!cam.on)
        return;
    // Motion counts only once SDL has granted relative mode, so ordinary pointer movement before
    // that does not turn the camera. The wheel needs no such mode.
    if (e.type == SDL_EVENT_MOUSE_MOTION && relative_mouse_) {
        mouse_dx_ += e.motion.xrel;
        mouse_dy_ += e.motion.yrel;
    } else if (e.type == SDL_EVENT_MOUSE_WHEEL) {
        wheel_ += e.wheel.y;
    }
}

// True means the key was used up here. F4 is taken even when the switch is refused online; R is
// left to others while the camera is off.
bool Run::key(SDL_Scancode code)
{
    if (code == SDL_SCANCODE_F4) {
        set_free_camera(!cam.on, false);
        return true;
    }
    if (code == SDL_SCANCODE_R && cam.on) {
        cam.set = false;
        return true;
    }
    return false;
}

void Run::menu_closed(int& request)
{
    // 1 asks for on, 0 for off, and other values change nothing. The reset to -1 keeps a request
    // from being carried out twice.
    if (request == 0 || request == 1)
        set_free_camera(request == 1, false);
    request = -1;
}

void Run::controls_step(bool menu_open)
{
    SDL_Gamepad* pads[2] = {app_.pads ? app_.pads->player[0] : nullptr, app_.pads ? app_.pads->player[1] : nullptr};
    controls(host::take_snapshot(pads), host::now_ns(), menu_open);
}

void Run::controls(const host::InputSnapshot& snapshot, uint64_t now, bool menu_open)
{
    // Seconds since the last call: 0 on the first, and at most 0.1, so a stall of 2 s moves the
    // camera by a tenth of a second's worth.
    const double dt = previous_pass_ns_ ? std::min(0.1, double(now - previous_pass_ns_) / 1e9) : 0;
    previous_pass_ns_ = now;
    // set_free_camera refuses only at the moment of switching on; this catches a match that starts
    // with the camera already on.
    if (cam.on && online_mode() == PLAYING)
        switch_off();

    for (int p = 0; p < 2; ++p) {
        const host::PadSnapshot& pad = snapshot.pads[p];
        if (!pad.present)
            continue;
        const bool both = pad.buttons[SDL_GAMEPAD_BUTTON_BACK] && pad.buttons[SDL_GAMEPAD_BUTTON_RIGHT_STICK];
        if (both && !back_r3_[p] && !menu_open)
            set_free_camera(!cam.on, true);
        // Recorded with the menu open as well, so buttons still held when it closes are not taken
        // for a fresh press.
        back_r3_[p] = both;
    }

    if (app_.window) {
        const bool focus = SDL_GetWindowFlags(app_.window) & SDL_WINDOW_INPUT_FOCUS;
        const bool want = cam.on && !menu_open && !app_.hidden && focus;
        // relative_mouse_ follows only a call SDL accepted, so a refused change is tried again on
        // the next pass.
        if (want != relative_mouse_ && SDL_SetWindowRelativeMouseMode(app_.window, want))
            relative_mouse_ = want;
    }

    if (cam.on && !menu_open)
        fly_controls(cam, snapshot, latches_, mouse_dx_, mouse_dy_, wheel_, dt);
}

void Run::before_picture(double fraction)
{
    held_this_pass_ = app_.clock.frozen;
    if (held_this_pass_)
        ++held_passes_;
    if (path.loaded) {
        path_clock = double(clock());
        // Between frames the path runs from the previous frame's time to the newest one's: at
        // clock 100 a fraction of 0.25 gives 99.25 and a negative one 99, while 1 or more, or a
        // held pass, gives 100.
        if (!held_this_pass_ && fraction < 1)
            path_clock += fraction < 0 ? -1 : std::min(1.0, fraction) - 1;
        for (Path::Event& e : path.events) {
            // Events go by the whole clock, not path_clock. One whose time was stepped over still
            // fires, late, and done keeps it to once.
            if (e.done || e.time > double(clock()))
                continue;
            e.done = true;
            host::logf("(test) the free camera's path: %s at %" PRIu64 " (frame %" PRIu64 ")\n", e.name.c_str(),
                       clock(), app_.frames_shown);
            if (e.name == "on") {
                set_free_camera(true, false);
            } else if (e.name == "off") {
                if (cam.on)
                    switch_off();
            } else if (e.name == "pause") {
                // A pause can only take hold between frames; with one in flight it is left pending
                // for the loop.
                if (!loop_.paused && !loop_.pause_pending) {
                    if (loop_.frame_in_flight)
                        loop_.pause_pending = true;
                    else
                        loop_.paused = true;
                }
            } else if (e.name == "unpause") {
                // Lifts a pause in effect, or withdraws one still pending.
                if (loop_.paused)
                    loop_.paused = false;
                else
                    loop_.pause_pending = false;
            } else if (e.name == "quit") {
                app_.running = false;
            }
        }
    }
    if (!app_.picture)
        return;
    host::PictureState& picture = *app_.picture;
    if (cam.on && !hook_installed_) {
        // The lambda holds this Run and the PictureState by address, so both must last until it is
        // taken out, below or in the destructor.
        picture.free_camera = [this, &picture](video::Scene& scene, const video::Scene* previous, float& dx, float& dy,
                                               double t) {
            const bool moved = cam.apply(scene, previous, float(t), dx, dy);
            // Zeroed when the camera moved nothing, so an earlier turn does not linger in the
            // picture.
            picture.camera_yaw = moved ? cam.yaw_shift : 0;
            picture.camera_pitch = moved ? cam.pitch_shift : 0;
            return moved;
        };
        hook_installed_ = true;
    } else if (!cam.on && hook_installed_) {
        picture.free_camera = nullptr;
        picture.camera_yaw = picture.camera_pitch = 0;
        hook_installed_ = false;
        // Asks for a new picture, so a paused game does not keep showing the free camera's view.
        loop_.redraw = true;
    }
}

void Run::after_picture()
{
    // The environment is read on the first call only; later changes to it have no effect.
    if (!script_read_) {
        script_read_ = true;
        script_text_ = std::getenv("KX3_TEST_FREECAM");
        if (script_text_)
            script_ = read_freecam_script(script_text_);
    }
    if (script_text_)
        script_step();
    resize_step();
}

void Run::script_step()
{
    // At most one trace line for each frame shown, however many passes it stays on screen.
    if (trace_ && app_.frames_shown != traced_frame_) {
        traced_frame_ = app_.frames_shown;
        trace();
    }
    for (FreecamScriptEntry& e : script_) {
        // Entries whose time has passed still run, in the script's order, so several can run in
        // one pass.
        if (e.done || e.frame > clock())
            continue;
        e.done = true;
        host::logf("(test) the free camera: %s%s%s at %" PRIu64 " (frame %" PRIu64 ")\n", e.command.c_str(),
                   e.args.empty() ? "" : "=", e.args.c_str(), clock(), app_.frames_shown);
        run_command(e);
    }
}

// Gives a scripted turn or move a view to start from: the game's camera in the newest scene, or
// the identity when there is none. A view already set is kept, so commands can build on each
// other.
void Run::game_camera_angles()
{
    if (cam.set)
        return;
    const video::Scene* scene = app_.picture ? app_.picture->frame.newest : nullptr;
    const int v = scene ? camera_viewport(*scene) : -1;
    cam.take_view(v >= 0 ? scene->viewports[size_t(v)].camera : video::Mat4().identity());
}

void Run::run_command(const FreecamScriptEntry& e)
{
    const std::string& c = e.command;
    // Worked out for every command; strtod gives 0 for empty or non-numeric arguments, which the
    // other commands ignore.
    const float degrees = float(std::strtod(e.args.c_str(), nullptr));
    if (c == "on") {
        set_free_camera(true, false);
    } else if (c == "off") {
        if (cam.on)
            switch_off();
    } else if (c == "pause") {
        // A toggle, unlike the path's "pause" event: a second one resumes the game, or withdraws a
        // pause still pending.
        if (loop_.paused)
            loop_.paused = false;
        else if (loop_.frame_in_flight)
            loop_.pause_pending = !loop_.pause_pending;
        else
            loop_.paused = true;
    } else if (c == "reset") {
        cam.set = false;
    } else if (c == "log") {
        log_sky();
    } else if (c == "trace") {
        trace_ = !trace_;
    } else if (c == "quit") {
        app_.running = false;
    } else if (c == "shot") {
        // An unnamed shot is named after the frame it was set for, not the one it ran at: an entry
        // for 120 writes host_freecam_120.png.
        shot(e.args.empty() ? std::to_string(e.frame) : e.args);
    } else if (c == "yaw") {
        game_camera_angles();
        cam.yaw = degrees / RAD_TO_DEG;
    } else if (c == "pitch") {
        game_camera_angles();
        // Pitch counts from base_pitch and is kept within the limit, whereas yaw above replaces
        // the angle outright.
        cam.pitch = std::clamp(cam.base_pitch + degrees / RAD_TO_DEG, -PITCH_LIMIT, PITCH_LIMIT);
    } else if (c == "move") {
        game_camera_angles();
        float v[3] = {0, 0, 0};
        // Numbers left out stay 0: "5" gives 5, 0, 0.
        std::sscanf(e.args.c_str(), "%f,%f,%f", &v[0], &v[1], &v[2]);
        freecam_step(cam, v[0], v[1], v[2]);
    }
}

void Run::trace()
{
    const video::Scene* scene = app_.picture ? app_.picture->frame.newest : nullptr;
    const int v = scene ? camera_viewport(*scene) : -1;
    const uint32_t at = app_.game ? place_addr(app_.game->board.profile) : 0;
    if (v < 0 || at == 0)
        return;
    const video::Viewport& vp = scene->viewports[size_t(v)];
    const hdn::Halden& board = app_.game->board;
    // The forward direction is the camera matrix's third row, negated. fx grows as the view
    // narrows: a width of 2 gives 248, a width of 1 gives 496.
    host::logf("(trace) %" PRIu64 " fwd %.5f %.5f %.5f place %d %d fx %.2f\n", app_.frames_shown,
               double(-vp.camera.m[2]), double(-vp.camera.m[6]), double(-vp.camera.m[10]),
               int32_t(board.peek32(at + 4)), int32_t(board.peek32(at + 8)), double(496 / (vp.right - vp.left)));
}

void Run::log_sky()
{
    if (!app_.picture)
        return;
    std::string list;
    if (app_.game) {
        // The tile generator's tables are the game thread's during a frame.
        app_.game->wait_idle();
        list = app_.game->tiles.backdrop_list(app_.game->board);
    }
    const video::TileGen::Panorama* p = app_.picture->frame.panorama;
    const video::TileGen::Panorama none;
    // An empty panorama stands in when the picture has none, so the lines below are logged either
    // way.
    if (!p)
        p = &none;
    // The turn's share of the map is guarded against a width of 0; a map 1984 pixels wide gives
    // 2.000.
    host::logf("(test) the free camera's sky: the map %s, %d x %d pixels, the screen at %d, %d; a turn %d pixels "
               "(%.3f of the map), the view's %.1f x %.1f pixels a radian; above %08x below %08x; turned %.1f, %.1f "
               "degrees\n%s",
               p->valid ? "found" : "not found", p->width, p->height, p->screen_x, p->screen_y, 3968,
               p->width ? 3968.0 / p->width : 0.0, double(cam.sky_scale[0]), double(cam.sky_scale[1]), p->top_colour,
               p->bottom_colour, double(cam.yaw_shift * RAD_TO_DEG), double(cam.pitch_shift * RAD_TO_DEG),
               list.c_str());
    host::logf("(test) the free camera's sky's tiles: %d from the pattern RAM (%d of them in the ROM's picture too, %d "
               "the same pixels), %d from the ROM (the CROM's bank %d), %d neither\n",
               p->from_screen, p->compared, p->identical, p->from_rom, p->rom_bank, p->missing);

    const video::Scene* scene = app_.picture->frame.newest;
    const int v = scene ? camera_viewport(*scene) : -1;
    if (v < 0) {
        host::logf("(test) the free camera: no game camera in this scene\n");
        return;
    }
    const video::Viewport& vp = scene->viewports[size_t(v)];
    std::vector<float> distance, xs, ys, zs;
    for (const video::Model& m : vp.models) {
        // Elements 12 to 14 are the matrix's translation, so the distances are measured from the
        // origin of the space the models are placed in.
        const float x = m.matrix.m[12], y = m.matrix.m[13], z = m.matrix.m[14];
        distance.push_back(std::sqrt(x * x + y * y + z * z));
        xs.push_back(x);
        ys.push_back(y);
        zs.push_back(z);
    }
    std::sort(distance.begin(), distance.end());
    const size_t n = distance.size();
    auto lo = [](const std::vector<float>& a) { return double(*std::min_element(a.begin(), a.end())); };
    auto hi = [](const std::vector<float>& a) { return double(*std::max_element(a.begin(), a.end())); };
    // The percentiles are plain indices into the sorted distances: of 20 models, entries 2, 10 and
    // 18.
    host::logf("(test) the free camera: up (%.3f %.3f %.3f), pitch %.1f, %zu viewports, %zu models (distance: 10%% "
               "%.0f, median %.0f, 90%% %.0f; x %.0f to %.0f, y %.0f to %.0f, z %.0f to %.0f)\n",
               double(cam.up[0]), double(cam.up[1]), double(cam.up[2]), double(cam.pitch * RAD_TO_DEG),
               scene->viewports.size(), n, double(distance[n / 10]), double(distance[n / 2]),
               double(distance[9 * n / 10]), lo(xs), hi(xs), lo(ys), hi(ys), lo(zs), hi(zs));
    for (size_t i = 0; i < scene->viewports.size(); ++i) {
        const video::Viewport& w = scene->viewports[i];
        host::logf("(test)   viewport %zu: full %d, root matrix %d, %zu models, priority %d\n", i,
                   w.full_screen ? 1 : 0, w.camera_index, w.models.size(), w.priority);
    }
}

void Run::shot(const std::string& name)
{
    if (!app_.picture || !app_.renderer)
        return;
    host::PictureState& picture = *app_.picture;
    // Relies on before_picture having set the flag in this same pass.
    if (held_this_pass_)
        host::draw_picture(picture, false, 1.0);
    host::compose_picture(picture, true);
    if (app_.menu && app_.menu->ready())
        app_.menu->render(false);
    std::error_code ignored;
    // A folder that can't be made is not reported here; it shows up as the failed write logged
    // below.
    std::filesystem::create_directories("build", ignored);
    const std::string file = "build/host_freecam_" + name + ".png";
    std::string error;
    if (!host::window_to_png(app_.renderer, file, nullptr, &error))
        host::logf("(test) the free camera: %s not written: %s\n", file.c_str(), error.c_str());
}

void Run::resize_step()
{
    if (!resize_read_) {
        resize_read_ = true;
        resize_text_ = std::getenv("KX3_TEST_RESIZE");
    }
    if (!resize_text_ || !app_.window)
        return;
    int w = 0, h = 0, x = 0, y = 0;
    unsigned long long pass = 0;
    // The long form sets size and position. "640x480@90" matches only two fields here and falls
    // through to the short form, which sets the size alone.
    if (std::sscanf(resize_text_, "%dx%d+%d+%d@%llu", &w, &h, &x, &y, &pass) == 5) {
        // An exact match, so the window is changed on that one pass and can be resized freely
        // afterwards.
        if (loop_.passes == pass) {
            SDL_SetWindowSize(app_.window, w, h);
            SDL_SetWindowPosition(app_.window, x, y);
            // Window systems may apply size and position later; this waits for them to settle, up
            // to SDL's time limit.
            SDL_SyncWindow(app_.window);
        }
        return;
    }
    if (std::sscanf(resize_text_, "%dx%d@%llu", &w, &h, &pass) == 3 && loop_.passes == pass) {
        SDL_SetWindowSize(app_.window, w, h);
        SDL_SyncWindow(app_.window);
    }
}

// False before a Run exists and after it is gone, since the constructor and destructor keep
// app.freecam up to date.
bool is_on(const host::App& app) { return app.freecam && app.freecam->on(); }

}  // namespace freecam

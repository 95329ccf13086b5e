/*
 * Sorts SDL's window events into work done at once and work left for the next pass, and recognises
 * a Start press for a ready check. window_event changes the settings directly but only raises
 * flags in WindowEvents for sizing the window and noting its geometry; window_pass_start carries
 * those out and clears them, so many events in one pass cost one call each. pixel_change is a pure
 * decision on copied facts, without SDL or App.
 */
#include "host/loop/loop_events.h"

#include <SDL3/SDL.h>

#include "host/app/app.h"
#include "host/app/shutdown.h"
#include "host/picture/window_shape.h"
#include "ui/menu/game_menu.h"

namespace host {

namespace {

void refresh_menu(App& app)
{
    if (app.menu)
        app.menu->refresh();
}

// The window manager's fullscreen came and went (or the program's own did):
// the menu shows the state, and the window is raised when it lost the keys.
void fullscreen_changed(App& app, WindowEvents& st, const SDL_WindowEvent& w, bool on)
{
    // Events stamped no later than the program's own switch are its echo and leave the setting
    // alone; without a shape, each one counts as the window manager's.
    const bool own = app.shape && w.timestamp <= app.shape->own_switch_ns;
    if (!own && app.settings.fullscreen != on) {
        app.settings.fullscreen = on;
        app.settings_dirty = true;
        logf("fullscreen: %s by the window manager\n", on ? "on" : "off");
    }
    refresh_menu(app);
    if (!app.hidden && app.window && !(SDL_GetWindowFlags(app.window) & SDL_WINDOW_INPUT_FOCUS))
        SDL_RaiseWindow(app.window);
    // A set window scale takes effect again after fullscreen, at the next pass's start.
    if (!on && app.settings.window_scale > 0)
        st.apply_pending = true;
}

}  // namespace

PixelChange pixel_change(const PixelFacts& f)
{
    if (f.window_scale <= 0 || f.apply_pending || f.fullscreen)
        return PixelChange::none;
    if (f.width == f.applied_width && f.height == f.applied_height)
        return PixelChange::none;
    // Same points but other pixels: applied as 800 x 600 points and 1600 x 1200 pixels, now 800 x
    // 600 in both, gives density. Had the points changed too, it would be the user.
    if (f.points_width == f.applied_points_width && f.points_height == f.applied_points_height)
        return PixelChange::density;
    return PixelChange::user;
}

void window_event(App& app, WindowEvents& st, const SDL_Event& e)
{
    switch (e.type) {
    case SDL_EVENT_WINDOW_MOVED:
    case SDL_EVENT_WINDOW_RESIZED:
    case SDL_EVENT_WINDOW_MAXIMIZED:
    case SDL_EVENT_WINDOW_RESTORED:
        st.geometry_changed = true;
        break;
    case SDL_EVENT_WINDOW_ENTER_FULLSCREEN:
        fullscreen_changed(app, st, e.window, true);
        break;
    case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN:
        fullscreen_changed(app, st, e.window, false);
        break;
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED: {
        if (!app.window || !app.shape)
            break;
        WindowShape& shape = *app.shape;
        PixelFacts f;
        f.window_scale = app.settings.window_scale;
        f.apply_pending = st.apply_pending;
        // Either one is enough, as the setting and the window can disagree while a switch is under
        // way.
        f.fullscreen = app.settings.fullscreen || (SDL_GetWindowFlags(app.window) & SDL_WINDOW_FULLSCREEN);
        f.width = e.window.data1;
        f.height = e.window.data2;
        f.applied_width = shape.pixel_width;
        f.applied_height = shape.pixel_height;
        SDL_GetWindowSize(app.window, &f.points_width, &f.points_height);
        f.applied_points_width = shape.point_width;
        f.applied_points_height = shape.point_height;
        switch (pixel_change(f)) {
        case PixelChange::density:
            // Until the next pass applies the size, this flag also makes further pixel size events
            // count as none.
            st.apply_pending = true;
            break;
        case PixelChange::user:
            logf("window size: resized to %d x %d pixels: Free\n", f.width, f.height);
            // With the scale at 0, pixel_change returns none for the rest of a drag, so this runs
            // once.
            app.settings.window_scale = 0;
            app.settings_dirty = true;
            // The shape's own ratio now, not the one the sized window had.
            shape.window_exact = false;
            shape.lift_governor_cuts();
            refresh_menu(app);
            break;
        case PixelChange::none:
            break;
        }
        break;
    }
    default:
        break;
    }
}

void window_pass_start(App& app, WindowEvents& st)
{
    if (st.apply_pending) {
        st.apply_pending = false;
        if (app.shape)
            app.shape->apply_window_size();
        refresh_menu(app);
    }
    // Comes after the sizing, so the geometry noted is that of the window as sized.
    if (st.geometry_changed) {
        st.geometry_changed = false;
        remember_window_geometry(app);
    }
}

const char* ready_check_start(const SDL_Event& e, const std::array<settings::PlayerBindings, 2>& players)
{
    if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat) {
        for (const settings::PlayerBindings& b : players) {
            // 0 means no key here, since it is SDL's unknown scancode.
            const int start = b.key[settings::START], second = b.key2[settings::START];
            if ((start != 0 && e.key.scancode == start) || (second != 0 && e.key.scancode == second))
                return "keyboard";
        }
    }
    if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        if (e.gbutton.button == SDL_GAMEPAD_BUTTON_START)
            return "pad";
        for (const settings::PlayerBindings& b : players) {
            // Pad buttons use a negative number for unbound, because 0 is a real button in SDL.
            const int start = b.pad[settings::START], second = b.pad2[settings::START];
            if ((start >= 0 && e.gbutton.button == start) || (second >= 0 && e.gbutton.button == second))
                return "pad";
        }
    }
    return nullptr;
}

}  // namespace host

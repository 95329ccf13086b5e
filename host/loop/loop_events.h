// What the loop itself does with SDL's window events, and with a Start
// press while a Rooms 2 ready check counts down: a resize by the user frees
// the window scale, the window manager's fullscreen changes reach the
// settings, the window's place and size are noted for the settings, and a
// change of the display's density sizes the window again. Main thread only.
#pragma once
#include <SDL3/SDL_events.h>

#include <array>

#include "settings/bindings.h"

namespace host {

struct App;

// Set by the events of one pass, carried out at the start of the next.
struct WindowEvents {
    bool apply_pending = false;     // apply the window size (the window scale)
    bool geometry_changed = false;  // copy the window's geometry into the settings
};

// What a change of the window's pixel size is, with a window scale set.
enum class PixelChange {
    none,     // nothing to do: no scale, fullscreen, a size being applied, or the size applied
    density,  // the same points, other pixels: the display's density changed
    user,     // the user resized the window
};
struct PixelFacts {
    int window_scale = 0;
    bool apply_pending = false;
    bool fullscreen = false;         // the setting, or the window itself
    int width = 0, height = 0;       // the new size in pixels
    int applied_width = 0, applied_height = 0;
    int points_width = 0, points_height = 0;  // the window's size in points now
    int applied_points_width = 0, applied_points_height = 0;
};
PixelChange pixel_change(const PixelFacts& f);

// One SDL event; nothing for events that are not the window's.
void window_event(App& app, WindowEvents& st, const SDL_Event& e);
// The next pass's start: the window size applied and the geometry noted,
// as the last pass's events asked.
void window_pass_start(App& app, WindowEvents& st);

// Whether an event is a Start press for a ready check: a key-down (not a
// repeat) of either player's Start key, or a pad's Start button or either
// player's Start button. "keyboard" or "pad" for the log, else null.
const char* ready_check_start(const SDL_Event& e, const std::array<settings::PlayerBindings, 2>& players);

}  // namespace host

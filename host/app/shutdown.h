// The shut-down after the main loop, in its fixed order (online first, then
// the memories and settings while the board still exists, then SDL), and the
// restart after a version switch.
#pragma once
#include <string>
#include <vector>

#include "settings/settings.h"

namespace host {


// The arguments a restarted copy gets: the program name and every argument
// but "--game" with the one after it and any "--game=...".
std::vector<std::string> restart_args(int argc, char** argv);

// Starts the program again in this process (the same executable, through
// /proc/self/exe) with restart_args; returns only when that failed.
bool restart_self(int argc, char** argv);

// The window's geometry as the settings keep it.
struct WindowGeometry {
    int w = 0, h = 0, x = 0, y = 0;
    bool maximised = false;
};

// Copies the window's geometry into the settings; true when they changed. A
// maximised window keeps the size it returns to when the settings hold one.
bool remember_geometry(settings::Settings& settings, const WindowGeometry& window);

struct App;
// remember_geometry for the run's window, when it is a window the settings
// keep (not sized by KX3_WINDOW, not fullscreen or minimised; the window a
// borderless fullscreen covered up); marks the settings changed when they did.
void remember_window_geometry(App& app);

}  // namespace host

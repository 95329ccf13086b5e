/*
 * Ends a run in a fixed order and, after a version switch, replaces the process with a fresh start
 * of the program. shut_down waits for the game and stops online play, puts the player's own board
 * memories back before saving them, stores window geometry and settings, and only then frees
 * audio, picture, renderer and window. The geometry is read from the live window, so it has to
 * come before the teardown. The restart comes last because a successful exec does not return.
 */
#include "host/app/shutdown.h"

#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/app/app.h"
#include "host/picture/draw_picture.h"
#include "host/game/pads.h"
#include "host/picture/picture.h"
#include "host/picture/renderer_choice.h"
#include "host/picture/window_shape.h"
#include "host/game/game.h"
#include "host/testing/recording.h"
#include "online/online.h"
#include "host/game/nvram.h"
#include "host/game/saver.h"
#include "host/game/watchdog.h"
#include "ui/menu/game_menu.h"

namespace host {

std::vector<std::string> restart_args(int argc, char** argv)
{
    std::vector<std::string> out;
    if (argc > 0)
        out.push_back(argv[0]);
    // "prog --game kx3bn --roms x" becomes "prog --roms x". Dropping the edition lets the
    // restarted copy follow the setting instead of the old command line.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--game")) {
            ++i;  // and its value
            continue;
        }
        if (!std::strncmp(argv[i], "--game=", 7))
            continue;
        out.push_back(argv[i]);
    }
    return out;
}

bool restart_self(int argc, char** argv)
{
    const std::vector<std::string> args = restart_args(argc, argv);
    std::vector<char*> list;
    // The pointers lead into the strings of `args`, which must stay alive and unchanged until
    // execv.
    for (const std::string& a : args)
        list.push_back(const_cast<char*>(a.c_str()));
    list.push_back(nullptr);
    // Linux: the running executable is /proc/self/exe, whatever it was called.
    ::execv("/proc/self/exe", list.data());
    return false;
}

bool remember_geometry(settings::Settings& s, const WindowGeometry& window)
{
    WindowGeometry g = window;
    // With 1280x720 stored and the window maximised to 1920x1080, 1280x720 is kept and only the
    // flag changes. With no size stored yet, the maximised size itself is taken.
    if (g.maximised && s.window_w > 0) {
        g.w = s.window_w;
        g.h = s.window_h;
        g.x = s.window_x;
        g.y = s.window_y;
    }
    if (g.w < 1 || g.h < 1)
        return false;
    // Unchanged geometry answers false, which spares the settings file a write.
    if (g.w == s.window_w && g.h == s.window_h && g.x == s.window_x && g.y == s.window_y &&
        g.maximised == s.window_maximised)
        return false;
    s.window_w = g.w;
    s.window_h = g.h;
    s.window_x = g.x;
    s.window_y = g.y;
    s.window_maximised = g.maximised;
    return true;
}

void remember_window_geometry(App& app)
{
    if (!app.window || app.window_size_given)
        return;
    const SDL_WindowFlags flags = SDL_GetWindowFlags(app.window);
    if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED))
        return;
    WindowGeometry g;
    if (app.shape && app.shape->borderless.on) {
        // The borderless fullscreen window covers the display: the window
        // to remember is the one it covered up.
        const WindowShape::Borderless& b = app.shape->borderless;
        // Without a recorded width there is no covered-up window to remember, and the stored
        // geometry stays.
        if (b.width <= 0)
            return;
        g.maximised = b.maximised;
        g.w = b.width;
        g.h = b.height;
        g.x = b.x;
        g.y = b.y;
    } else {
        g.maximised = flags & SDL_WINDOW_MAXIMIZED;
        SDL_GetWindowSize(app.window, &g.w, &g.h);
        SDL_GetWindowPosition(app.window, &g.x, &g.y);
    }
    if (remember_geometry(app.settings, g))
        app.settings_dirty = true;
}

int shut_down(App& app)
{
    pass_marker.exchange("quitting");
    Game& game = *app.game;
    game.wait_idle();
    if (app.online) {
        // Goodbyes to the lobby get their moment before every transfer is cancelled.
        app.online->stop();
        Online::flush(1500);
    }
    unmark_running_copy(app);
    if (app.match_board) {
        // The board holds a match's memories: the player's own go back.
        game.wait_idle();
        game.board.backup = app.kept_backup;
        // The size must match exactly: an empty or shorter copy would not fill the board's words.
        if (app.kept_eeprom.size() == sizeof game.board.eeprom.words)
            std::memcpy(game.board.eeprom.words, app.kept_eeprom.data(), app.kept_eeprom.size());
        app.match_board = false;
    }
    if (app.saver)
        app.saver->stop();
    if (game.nvram)
        game.nvram->forget_saved();
    game.save_nvram(true);
    if (app.recording)
        app.recording->end();
    remember_window_geometry(app);
    // A run with quit_after at zero or more leaves the settings file as it was.
    if (app.settings_dirty && app.quit_after < 0)
        save_settings(app);
    // The game lets go of its sound output before the stream is destroyed.
    game.set_sound_output(nullptr, 0);
    if (app.audio)
        SDL_DestroyAudioStream(app.audio);
    if (app.chime_stream)
        SDL_DestroyAudioStream(app.chime_stream);
    app.audio = app.chime_stream = nullptr;
    delete app.menu;
    app.menu = nullptr;
    if (app.pads)
        app.pads->close();
    if (app.picture)
        release_picture(*app.picture);
    // The GPU 3D's objects live on the renderer's device.
    if (app.gpu_link)
        app.gpu_link->shutdown();
    if (app.renderer)
        SDL_DestroyRenderer(app.renderer);
    if (app.window)
        SDL_DestroyWindow(app.window);
    app.renderer = nullptr;
    app.window = nullptr;
    // An orderly end: the GPU renderer started and was torn down without a
    // crash (a driver that dies on the way out leaves the marker behind).
    if (app.choice)
        app.choice->drop_gpu_marker(true);
    SDL_Quit();
    logf("quit after %llu frames\n", (unsigned long long)app.frames_run);
    if (app.restart_requested) {
        logf("starting again (Game > Version)\n");
        // exec discards whatever stdio still buffers, so the log is flushed first.
        std::fflush(stderr);
        if (!restart_self(app.argc, app.argv))
            logf("couldn't start the game again: start it yourself\n");
    }
    return 0;
}

}  // namespace host

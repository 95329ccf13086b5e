/*
 * Takes the process from the command line to a booted game in a window. run_app makes the App,
 * start_up fills it step by step, then the main loop runs and shut_down gives the exit status. The
 * order of start_up's steps carries meaning: the data folder is settled before the log opens in
 * it, the settings are read before this run's overrides change them, and the game is loaded and
 * booted before the window exists. A step that can't be done without sets the status and returns
 * false, while missing gamepads, sound or menu files are only logged.
 */
#include "host/app.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "board/profile.h"
#include "board/romset.h"
#include "host/app_picture.h"
#include "host/bindings.h"
#include "host/boot.h"
#include "host/folders.h"
#include "host/log.h"
#include "host/game.h"
#include "host/nvram.h"
#include "host/saver.h"
#include "host/watchdog.h"
#include "settings/file_write.h"
#include "ui/menu/game_menu.h"

namespace host {

namespace {

// stat follows symbolic links, so a link to a zip counts as a file; a failure of any kind reads as
// "no file".
bool is_file(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Null when the variable is unset, but "" when it is set empty. Callers differ on that: KX3_ROMS
// must hold text, while KX3_HIDDEN counts even when empty.
const char* env(const char* name)
{
    return std::getenv(name);
}

// The first edition's zip in the folder that holds a whole set; else the
// folder's "kx3.zip", which may not exist.
std::string zips_in_folder(const std::string& folder)
{
    // The table ends with a null pointer, and its order decides which edition's zip wins when the
    // folder holds several.
    for (const hdn::Profile* const* p = hdn::PROFILES; *p; ++p) {
        const std::string zip = folder + "/" + (*p)->set + ".zip";
        // A file with the right name but no known set inside is passed over, and the search goes
        // on to the next edition.
        if (is_file(zip) && !romset::sets_in(zip).empty())
            return zip;
    }
    return folder + "/kx3.zip";
}

// The game zip from the ROM folders; empty when none holds a set. `why`
// gathers the last failure.
std::string find_game_zip(App& app)
{
    std::string folder, label;
    if (!app.options.roms_folder.empty()) {
        folder = app.options.roms_folder;
        label = "--roms";
    } else if (env("KX3_ROMS") && *env("KX3_ROMS")) {
        folder = env("KX3_ROMS");
        label = "KX3_ROMS";
    }
    const std::string own = app.data_folder + "/roms";
    const std::string dir = folder.empty() ? own : folder;
    if (!folder.empty())
        logf("ROM folder (%s): %s\n", label.c_str(), folder.c_str());
    else
        logf("ROM folder: %s\n", own.c_str());
    std::string why;
    // Tests a zip by really loading its first set. The loaded data is dropped and only the answer
    // kept; on failure the reason becomes the opening of the message shown below.
    auto try_zip = [&](const std::string& zip) {
        const auto sets = romset::sets_in(zip);
        const hdn::Profile* profile = sets.empty() ? hdn::KX3_TAV : sets.front();
        romset::Roms roms = romset::load(zip, *profile);
        if (roms.ok)
            return true;
        why = roms.error + "\n\n";
        return false;
    };
    const std::string z = zips_in_folder(dir);
    // Only a folder named by the player falls back to the data folder's own "roms", and only when
    // it holds no zip file at all.
    if (!folder.empty()) {
        if (!is_file(z)) {
            logf("ROM folder: no kx3.zip or kx3bn.zip in %s%s: looking in %s next\n", folder.c_str(),
                 is_folder(folder) ? "" : " (no such folder)", own.c_str());
            const std::string o = zips_in_folder(own);
            if (is_file(o) && try_zip(o)) {
                logf("the game from %s\n", own.c_str());
                return o;
            }
        } else {
            logf("the game from the ROM folder %s\n", dir.c_str());
        }
    }
    if (is_file(z) && try_zip(z))
        return z;
    // A hidden run gets no message box to wait on: the reason goes to the log, and the empty
    // result becomes exit status 1 in start_up.
    if (app.hidden) {
        logf("%sno kx3.zip in %s\n", why.c_str(), dir.c_str());
        return {};
    }
    // Without a file picker: explain what is needed and where it goes.
    const std::string text = why +
                             "Ostrand 3 needs your copy of the game: MAME's ROM set kx3.zip (Tavrin), "
                             "and kx3bn.zip for Brennik. Put it into " +
                             dir + " or start the program with --roms FOLDER.";
    logf("%s\n", text.c_str());
    // start_up reaches its own SDL_Init only after the game has loaded, so video is started here
    // for the message box.
    SDL_Init(SDL_INIT_VIDEO);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Ostrand 3", text.c_str(), nullptr);
    return {};
}

// Reads SDL's error text at the moment of the call, so call it straight after the SDL function
// that failed, before another one replaces the text.
tr::line with_why(tr::text id)
{
    return tr::line(id, {{"why", tr::line::plain(SDL_GetError())}});
}

// The window's first size: 1366 x 768 points shrunk to 90 % of the primary
// display's usable area, or KX3_WINDOW's "WxH".
void first_window_size(App& app, int& w, int& h)
{
    w = 1366;
    h = 768;
    if (const char* given = env("KX3_WINDOW")) {
        int gw = 0, gh = 0;
        // Both numbers must be there and positive: "1280x720" is taken, while "1280" or "0x720"
        // falls through to the display's size.
        if (std::sscanf(given, "%dx%d", &gw, &gh) == 2 && gw > 0 && gh > 0) {
            w = gw;
            h = gh;
            app.window_size_given = true;
            return;
        }
    }
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable) && usable.w > 0 && usable.h > 0) {
        // One factor for both sides keeps the shape, and the 1.0 stops it growing on large
        // displays. A usable area of 1366 x 728 gives min(1, 0.9, 0.853), so the window is 1165 x
        // 655.
        const double f = std::min({1.0, 0.9 * usable.w / 1366, 0.9 * usable.h / 768});
        w = int(1366 * f);
        h = int(768 * f);
    }
}

// The automatic render scale: by the window's height in pixels, capped by the
// machine's hardware threads.
int automatic_scale(SDL_Window* window)
{
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    const unsigned threads = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; that lands in the lowest cap,
    // 2.
    const int cap = threads >= 8 ? 4 : threads >= 6 ? 3 : 2;
    // One step per 384 pixels of height, rounded up; the 0.1 keeps a window slightly over a
    // multiple from jumping a step. 800 pixels give 1.98, so 2, and 1080 give 2.71, so 3, which a
    // machine with 4 threads cuts to 2. The result is never below 2, even if the size could not be
    // read.
    const int s = int(std::ceil(double(ph) / 384 - 0.1));
    return s < 2 ? 2 : std::min(cap, s);
}

// What reading and writing "settings.ini" needs from the layers above.
settings::SettingsHooks settings_hooks()
{
    settings::SettingsHooks h;
    h.known_game = [](const std::string& set) { return hdn::find_profile(set.c_str()) != nullptr; };
    h.known_language = [](const std::string& value) {
        // The parsed choice is thrown away; the hook only answers whether the text names a
        // language.
        tr::choice c = 0;
        return tr::choice_from(value, c);
    };
    h.names = sdl_binding_names();
    h.build_id = std::string(VERSION) + " " + __DATE__;
    h.log = log_line;
    return h;
}

// The Game lives for the process; it is destroyed at exit, after main.
Game& the_game()
{
    // Built at the first call, so a start that ends before the game step never makes one.
    static Game game(true, [](const std::string& line) { std::fputs(line.c_str(), stderr); });
    return game;
}

}  // namespace

void log_line(const std::string& text)
{
    std::fputs(text.c_str(), stderr);
}

// The format must be the program's own text; anything from outside goes in through %s, or
// log_line, which prints percent signs as they are.
void logf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// The dirty flag is cleared only when the write succeeded, so a failed save stays pending for a
// later call.
void save_settings(App& app)
{
    if (settings::write_settings(app.settings, app.settings_path, app.settings_hooks))
        app.settings_dirty = false;
}

uint64_t now_ns()
{
    return SDL_GetTicksNS();
}

App::App() : governor(std::getenv("KX3_GOVERN") != nullptr, log_line) {}
// Defined here, where the types App owns are complete, as deleting them through owning pointers
// needs.
App::~App() = default;

bool start_up(App& app, int& status)
{
    status = 0;
    // 1. Early environment.
    if (const char* pace = env("KX3_PACE_LOG")) {
        app.pace_log = pace;
        app.pace_log_set = true;
    }

    // 2. The command line.
    const ParseResult parsed =
        parse_command_line(app.argc, const_cast<const char* const*>(app.argv), app.options);
    // Both texts are printed before the stop test, so help or a usage error is seen even when the
    // run ends here.
    if (!parsed.out.empty())
        std::fputs(parsed.out.c_str(), stdout);
    if (!parsed.err.empty())
        std::fputs(parsed.err.c_str(), stderr);
    if (parsed.stop) {
        status = parsed.exit_status;
        return false;
    }

    // 3. Test switches.
    app.hidden = env("KX3_HIDDEN") != nullptr;
    // A negative count means no frame limit. Text that isn't a number becomes 0, which counts as a
    // limit.
    app.quit_after = env("KX3_QUIT_AFTER") ? std::atoll(env("KX3_QUIT_AFTER")) : -1;

    // 4. The data folder; a zip named on the command line, or "roms/kx3.zip"
    // under the working folder, needs no search.
    const bool roms_given = !app.options.roms_folder.empty() || (env("KX3_ROMS") && *env("KX3_ROMS"));
    const Folders folders = decide_folders(system_folder_facts(app.options.game_zip, roms_given));
    app.data_folder = folders.data;
    app.game_zip = folders.game_zip;
    const bool search = folders.search_needed;

    // 6. The log.
    start_log(app.data_folder);

    // 7. The banner.
    logf("Ostrand 3 Devodi %s%s%s%s (%s, online %s) on %s\n", VERSION, "", "", "", __DATE__, VERSION, "Linux");

    // 10. Settings: "settings.ini" and its migrations, written again at once
    // when reading changed it (not in a run with a frame limit).
    app.settings_hooks = settings_hooks();
    app.settings_path = app.data_folder + "/settings.ini";
    settings::read_settings(app.settings_path, app.settings, app.settings_hooks);
    // When this write fails, the dirty flag leaves the migrated settings to be saved later.
    if (app.settings.changed_at_read && app.quit_after < 0 &&
        !settings::write_settings(app.settings, app.settings_path, app.settings_hooks))
        app.settings_dirty = true;
    tr::choice choice = 0;
    // Unknown text in the settings falls back to choice 0, which tr::resolve then turns into a
    // language.
    if (!tr::choice_from(app.settings.language, choice))
        choice = 0;
    tr::set(tr::resolve(choice));
    logf("the menus' language: %s (Game > Language: %s)\n", tr::code(tr::current()), app.settings.language.c_str());

    // 11. This run's overrides.
    apply_options(app.options, app.settings);
    // A reference, not a copy: it shows the overrides too. They are applied after the rewrite
    // above, so that write holds only what reading produced.
    const settings::Settings& s = app.settings;

    // 12. The ROM folder.
    if (search) {
        app.game_zip = find_game_zip(app);
        if (app.game_zip.empty()) {
            // A hidden run reports the missing game as a failure; otherwise the player has had the
            // message and the run ends normally.
            status = app.hidden ? 1 : 0;
            return false;
        }
    }

    // 13, 14. The Game and its edition.
    Game& game = the_game();
    app.game = &game;
    const hdn::Profile* profile = nullptr;
    // The command line's edition comes before the saved one. A name that isn't found doesn't fall
    // back to the saved game but to the zip's first set, below.
    if (!app.options.edition.empty())
        profile = hdn::find_profile(app.options.edition.c_str());
    else if (!app.settings.game.empty())
        profile = hdn::find_profile(app.settings.game.c_str());
    if (profile) {
        // The edition chosen must have its set in the zip's folder.
        const auto sets = romset::sets_in(app.game_zip);
        if (std::find(sets.begin(), sets.end(), profile) == sets.end())
            profile = nullptr;
    }
    if (!profile) {
        const auto sets = romset::sets_in(app.game_zip);
        profile = sets.empty() ? hdn::KX3_TAV : sets.front();
    }
    // load is given only the zip, so the edition has to be on the board before it.
    game.board.profile = profile;
    std::string error;
    if (!game.load(app.game_zip, error, app.options.interpret)) {
        show_error(tr::line::plain(error));
        status = 1;
        return false;
    }

    // 16. The non-volatile memory, the saver, the boot.
    app.nvram = std::make_unique<Nvram>(nvram_folder(app.data_folder, *profile), log_line);
    if (app.nvram->folder() != app.data_folder) {
        // The error code overload keeps a failure from throwing; start-up goes on without the
        // folder.
        std::error_code ec;
        std::filesystem::create_directories(app.nvram->folder(), ec);
    }
    // Read into the board before boot_game, so the game boots with its stored memory.
    app.nvram->read(game.board);
    app.saver = std::make_unique<Saver>();
    // The Game gets plain pointers; the App keeps ownership of both objects.
    game.nvram = app.nvram.get();
    game.saver = app.saver.get();
    game.frame_limit = app.quit_after;
    // Captures the App by reference, so a match_board set later is seen at the next call.
    game.match_board = [&app] { return app.match_board; };
    app.boot = std::make_unique<Boot>(game, app.settings, log_line);
    app.boot->switches = BootSwitches::from_environment(log_line);
    app.boot->show_boot = app.options.show_boot;
    boot_game(*app.boot);
    if (app.boot->settings_changed)
        app.settings_dirty = true;

    // 17. SDL.
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        show_error(with_why(tr::FAIL_VIDEO));
        status = 1;
        return false;
    }
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD))
        logf("no gamepads: %s\n", SDL_GetError());
    // A local copy: when audio fails to start, only this run goes silent and the option itself is
    // unchanged.
    bool sound = app.options.sound;
    if (sound && !SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        logf("no sound: %s\n", SDL_GetError());
        sound = false;
    }

    // 18. The window, hidden until the first picture.
    int w = 0, h = 0;
    first_window_size(app, w, h);
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetStringProperty(props, SDL_PROP_WINDOW_CREATE_TITLE_STRING, profile->short_title);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, w);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, h);
    SDL_WindowFlags flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (s.fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN;
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_FLAGS_NUMBER, int64_t(flags));
    app.window = SDL_CreateWindowWithProperties(props);
    // The properties are only needed for the creation call and are released whether or not a
    // window came of it.
    SDL_DestroyProperties(props);
    if (!app.window) {
        show_error(with_why(tr::FAIL_WINDOW));
        status = 1;
        return false;
    }
    SDL_HideCursor();

    // 19. The renderer.
    app.renderer = SDL_CreateRenderer(app.window, nullptr);
    if (!app.renderer) {
        show_error(with_why(tr::FAIL_GRAPHICS));
        status = 1;
        return false;
    }
    if (!SDL_SetRenderVSync(app.renderer, s.vsync ? 1 : 0))
        logf("vsync %s: not taken (%s)\n", s.vsync ? "on" : "off", SDL_GetError());
    logf("renderer: %s\n", SDL_GetRendererName(app.renderer));

    // 20. The render scale for this run.
    app.governor.scale = s.scale > 0 ? s.scale : automatic_scale(app.window);

    // 21. The picture.
    app.picture = std::make_unique<AppPicture>();
    app.picture->make_texture(app.renderer);

    // 22. Audio.
    if (sound) {
        const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
        app.audio = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
        if (!app.audio) {
            logf("no audio: %s\n", SDL_GetError());
        } else {
            // A hidden run still opens and runs the stream, at gain 0.
            if (app.hidden)
                SDL_SetAudioStreamGain(app.audio, 0);
            // SDL opens such a stream paused, so nothing would play without this.
            SDL_ResumeAudioStreamDevice(app.audio);
        }
    }
    game.wait_sound_idle();
    // The settings are percentages: volume 25 gives a master of 1.0 and 100 gives 4.0, while music
    // at 80 gives 0.8.
    game.sound.master = s.volume * 4.0 / 100;
    game.sound.set_volumes(float(s.music_volume) / 100, float(s.effects_volume) / 100);

    // 24. The menu.
    app.menu = new game_menu();
    const std::string assets = find_assets();
    if (!app.menu->init(app.window, app.renderer, assets))
        logf("no menu: its files (assets/ui) weren't found\n");
    else
        app.menu->set_footer(std::string("Ostrand 3 Devodi ") + VERSION + " \xC2\xB7 " + __DATE__);

    // 25. Loop set-up.
    const uint64_t now = now_ns();
    // The time is taken after the slow steps, so the hold counts from the start of the loop. The
    // watchdog also starts last, which leaves loading and booting outside its watch.
    app.governor.hold(now, 10);
    start_watchdog();
    return true;
}

int run_app(int argc, char** argv)
{
    // The App lives in this frame for the whole run, which keeps the references and pointers
    // handed out in start_up valid through the main loop.
    App app;
    app.argc = argc;
    app.argv = argv;
    app.start_ns = now_ns();
    int status = 0;
    if (!start_up(app, status))
        return status;
    run_main_loop(app);
    return shut_down(app);
}

}  // namespace host

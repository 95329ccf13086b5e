#include "host/app/app.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "board/profile.h"
#include "host/game/bindings.h"
#include "host/game/boot.h"
#include "host/picture/draw_picture.h"
#include "host/game/pads.h"
#include "host/picture/picture.h"
#include "host/picture/picture_link.h"
#include "host/picture/renderer_choice.h"
#include "host/picture/vulkan_warm_up.h"
#include "host/picture/window_shape.h"
#include "video/gpu/r3d_gpu.h"
#include "host/app/rom_folder.h"
#include "host/app/system_info.h"
#include "network/adapter/match_terms.h"
#include "online/online.h"
#include "host/app/update_check.h"
#include "host/app/build_info.h"
#include "host/app/folders.h"
#include "host/app/links.h"
#include "host/app/log.h"
#include "host/game/game.h"
#include "host/testing/input_script.h"
#include "host/testing/stories.h"
#include "host/testing/recording.h"
#include "host/game/nvram.h"
#include "host/game/saver.h"
#include "host/game/watchdog.h"
#include "host/wide_select/wide_select_link.h"
#include "settings/file_write.h"
#include "ui/menu/game_menu.h"
#include "video/raster/raster.h"

namespace host {

namespace {

const char* env(const char* name)
{
    return std::getenv(name);
}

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
        if (std::sscanf(given, "%dx%d", &gw, &gh) == 2 && gw > 0 && gh > 0) {
            w = gw;
            h = gh;
            app.window_size_given = true;
            return;
        }
    }
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable))
        default_window_size(usable.w, usable.h, w, h);
}

// The Game lives for the process; it is destroyed at exit, after main.
Game& the_game()
{
    static Game game(true, [](const std::string& line) { std::fputs(line.c_str(), stderr); });
    return game;
}

// The online controller, made after the Game, is destroyed at exit before it.
Online& the_online(hdn::Halden& board)
{
    static Online online(board);
    return online;
}

// Test switches of Rooms 2, read once.
void online_test_switches(Online& online)
{
    if (const char* v = std::getenv("KX3_ROOM2_READY"))
        online.rooms2().room2_ready_test = v;
    if (const char* v = std::getenv("KX3_ROOM2_REGATHER_S")) {
        char* end = nullptr;
        const double s = std::strtod(v, &end);
        if (end != v && std::isfinite(s))
            online.rooms2().room2_regather_ms = std::max(s, 5.0) * 1000.0;
    }
}

}  // namespace

void log_line(const std::string& text)
{
    std::fputs(text.c_str(), stderr);
}

void logf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void default_window_size(int usable_w, int usable_h, int& w, int& h)
{
    w = 1366;
    h = 768;
    if (usable_w > 0 && usable_h > 0) {
        const double f = std::min({1.0, 0.9 * usable_w / 1366, 0.9 * usable_h / 768});
        w = int(1366 * f);
        h = int(768 * f);
    }
}

uint64_t window_flags(const settings::Settings& s, bool placed)
{
    SDL_WindowFlags flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (s.fullscreen && (s.fullscreen_exclusive || !s.fullscreen_window))
        flags |= SDL_WINDOW_FULLSCREEN;
    if (placed && s.window_maximised)
        flags |= SDL_WINDOW_MAXIMIZED;
    return flags;
}

std::string build_id()
{
    return std::string(VERSION) + " " + build_date() + " " + build_revision();
}

settings::SettingsHooks settings_hooks()
{
    settings::SettingsHooks h;
    h.known_game = [](const std::string& set) { return hdn::find_profile(set.c_str()) != nullptr; };
    h.known_language = [](const std::string& value) {
        tr::choice c = 0;
        return tr::choice_from(value, c);
    };
    // Without it the remembered update tag is dropped at every read.
    h.release_version = [](const std::string& tag) {
        update_check::Version v;
        return update_check::parse_version(tag, v);
    };
    h.names = sdl_binding_names();
    h.build_id = build_id();
    h.log = log_line;
    return h;
}

void save_settings(App& app)
{
    // The player's own text that reading did not take is kept before the
    // first write over it; while it cannot be, the file stays as it is.
    if (app.settings.not_as_written) {
        if (!settings::keep_as_read(app.settings_path, app.settings_hooks))
            return;
        app.settings.not_as_written = false;
    }
    if (settings::write_settings(app.settings, app.settings_path, app.settings_hooks))
        app.settings_dirty = false;
}

uint64_t now_ns()
{
    return SDL_GetTicksNS();
}

App::App()
    : vulkan_warm_up(std::make_unique<VulkanWarmUp>()), governor(std::getenv("KX3_GOVERN") != nullptr, log_line)
{
}
App::~App() = default;

namespace {

// What the start-up's steps share besides the App: the exit status, the
// folders decided, the machine's description, the set the ROM folder's
// search read, the edition, and what the later steps need of the earlier.
struct StartUp {
    StartUp(App& app, int& status) : app(app), status(status) {}
    App& app;
    int& status;
    Folders folders;
    std::string machine;
    sysinfo::SteamDeck deck = sysinfo::SteamDeck::no;
    std::shared_ptr<romset::Roms> search_roms;  // the set the search read, kept for the game
    const hdn::Profile* search_profile = nullptr;
    const hdn::Profile* profile = nullptr;  // the edition played
    bool sound = false;                     // sound wanted and its subsystem up
    bool placed = false;                    // the window at its place as last left
};

void early_environment(App& app)
{
    if (const char* pace = env("KX3_PACE_LOG")) {
        app.pace_log = pace;
        app.pace_log_set = true;
    }
}

// False when start-up ends here: help, or a usage error.
bool read_command_line(StartUp& st)
{
    App& app = st.app;
    const ParseResult parsed =
        parse_command_line(app.argc, const_cast<const char* const*>(app.argv), app.options);
    if (!parsed.out.empty())
        std::fputs(parsed.out.c_str(), stdout);
    if (!parsed.err.empty())
        std::fputs(parsed.err.c_str(), stderr);
    if (parsed.stop) {
        st.status = parsed.exit_status;
        return false;
    }
    return true;
}

// False when start-up ends here: the input script doesn't load.
bool read_test_switches(StartUp& st)
{
    App& app = st.app;
    app.hidden = env("KX3_HIDDEN") != nullptr;
    app.quit_after = env("KX3_QUIT_AFTER") ? std::atoll(env("KX3_QUIT_AFTER")) : -1;
    if (const char* path = env("KX3_SCRIPT")) {
        app.script = std::make_unique<InputScript>();
        std::string why;
        if (!app.script->load(path, why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            st.status = 2;
            return false;
        }
    }
    app.recording = std::make_unique<Recording>(RecordSwitches::read(env), log_line);
    return true;
}

// The data folder; a zip named on the command line, or "roms/kx3.zip" under
// the working folder, needs no search.
void settle_folders(StartUp& st)
{
    App& app = st.app;
    const bool roms_given = !app.options.roms_folder.empty() || (env("KX3_ROMS") && *env("KX3_ROMS"));
    st.folders = decide_folders(system_folder_facts(app.options.game_zip, roms_given));
    app.data_folder = st.folders.data;
    app.game_zip = st.folders.game_zip;
}

// A link for the copy already running is left for it; false when it took
// it, and start-up ends here.
bool link_stays_here(StartUp& st)
{
    App& app = st.app;
    if (!app.options.link.empty() && links::hand_over(app.data_folder, app.options.link)) {
        logf("links: handed %s to the copy running\n", app.options.link.c_str());
        st.status = 0;
        return false;
    }
    return true;
}

// The log; whether the data folder takes files at all; process set-up and
// the banner with the machine's description.
void log_and_banner(StartUp& st)
{
    App& app = st.app;
    start_log(app.data_folder);
    app.data_writable = folder_writable(app.data_folder);
    sysinfo::tune();
    st.machine = sysinfo::describe();
    logf("Ostrand 3 Devodi %s%s%s%s (%s, online %s) on %s\n", VERSION, "", "", "", build_date(),
         kx3net::online_version(VERSION).c_str(), st.machine.c_str());
    if (!app.data_writable)
        logf("the data folder %s can't be written: the settings, rankings and arcade settings won't be saved\n",
             app.data_folder.c_str());
}

// The Steam Deck (its defaults are applied before the settings are read)
// and the portable note.
void steam_deck_and_portable(StartUp& st)
{
    st.deck = sysinfo::steam_deck(env("SteamDeck") != nullptr, st.machine);
    if (st.deck == sysinfo::SteamDeck::by_apu)
        logf("a Steam Deck (its APU), started without Steam\n");
    if (!st.folders.portable_reason.empty())
        logf("portable (%s): everything in %s\n", st.folders.portable_reason.c_str(), st.app.data_folder.c_str());
}

// The running-copy marker; the link scheme (not in test runs).
void mark_running_copy(App& app)
{
    links::running(app.data_folder);
    app.marker_written = true;
    if (!app.test_run()) {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        const std::string line = links::register_scheme(n > 0 ? std::string(self, size_t(n)) : std::string());
        if (!line.empty())
            logf("%s\n", line.c_str());
    }
}

// "settings.ini" and its migrations, written again at once when reading
// changed it (not in a run with a frame limit); then the menus' language.
void read_settings_file(StartUp& st)
{
    App& app = st.app;
    app.settings_hooks = settings_hooks();
    app.settings_path = app.data_folder + "/settings.ini";
    if (st.deck != sysinfo::SteamDeck::no)
        settings::apply_steam_deck_defaults(app.settings);
    settings::read_settings(app.settings_path, app.settings, app.settings_hooks);
    if (app.settings.changed_at_read && app.quit_after < 0) {
        app.settings_dirty = true;
        save_settings(app);
    }
    tr::choice choice = 0;
    if (!tr::choice_from(app.settings.language, choice))
        choice = 0;
    tr::set(tr::resolve(choice));
    logf("the menus' language: %s (Game > Language: %s)\n", tr::code(tr::current()), app.settings.language.c_str());
}

// The update check, when it is due.
void check_updates_when_due(App& app)
{
    app.updates = std::make_unique<update_check::checker>();
    app.update_decided_ns = now_ns();
    bool dirty = false;
    const std::string line = update_check::start_if_due(*app.updates, app.settings, dirty, int64_t(std::time(nullptr)),
                                                        env("KX3_UPDATE_URL"), app.test_run());
    if (!line.empty())
        log_line(line);
    if (dirty)
        app.settings_dirty = true;
}

// The Vulkan driver loaded alongside the ROMs, when SDL's gpu renderer is
// to be tried.
void warm_up_vulkan(App& app)
{
    if (const std::string marker = app.data_folder + "/" + GPU_MARKER;
        vulkan_warm_up_due(renderer_mode_from(app.settings.renderer_3d, env("KX3_3D")), marker))
        app.vulkan_warm_up->start(marker, build_id());
}

// The ROM folder, when the game zip must be searched for. The set its search
// read to check the zip is kept for the game, so the zip is read once. False
// when no game zip results, and start-up ends here.
bool find_rom_folder(StartUp& st)
{
    App& app = st.app;
    if (!st.folders.search_needed)
        return true;
    RomFolders where;
    if (!app.options.roms_folder.empty()) {
        where.folder = expand_home(app.options.roms_folder, "");
        where.label = "--roms";
    } else if (env("KX3_ROMS") && *env("KX3_ROMS")) {
        where.folder = expand_home(env("KX3_ROMS"), "");
        where.label = "KX3_ROMS";
    } else if (!app.settings.roms_folder.empty()) {
        where.folder = expand_home(app.settings.roms_folder, app.data_folder);
        where.label = "settings.ini";
    }
    where.data_folder = app.data_folder;
    where.keep_folder = st.folders.keep;
    where.hidden = app.hidden;
    const RomSearch found = find_game_zip(where);
    if (found.end != RomSearch::found) {
        st.status = app.hidden ? 1 : found.exit_status();
        return false;
    }
    app.game_zip = found.game_zip;
    st.search_roms = found.roms;
    st.search_profile = found.roms_profile;
    if (!found.link.empty() && app.options.link.empty())
        app.options.link = found.link;
    return true;
}

// The Game, the edition and its zip, and the game loaded (from the set the
// search read when it is the one chosen); then the online controller on its
// board. False when the game doesn't load, and start-up ends here.
bool load_the_game(StartUp& st)
{
    App& app = st.app;
    Game& game = the_game();
    app.game = &game;
    unmark_before_fatal(app, game);
    const bool edition_given = !app.options.edition.empty();
    const EditionChoice edition =
        choose_edition(app.game_zip, edition_given ? app.options.edition : app.settings.game, edition_given);
    st.profile = edition.profile ? edition.profile : hdn::KX3_TAV;
    const bool read_already = st.search_roms && st.search_profile == st.profile &&
                              (edition.game_zip.empty() || edition.game_zip == app.game_zip);
    if (!edition.game_zip.empty())
        app.game_zip = edition.game_zip;
    app.found_games = edition.found_games;
    game.board.profile = st.profile;
    game.rec_folder = app.data_folder;
    std::string error;
    const bool loaded = read_already ? game.load(std::move(*st.search_roms), error, app.options.interpret)
                                     : game.load(app.game_zip, error, app.options.interpret);
    st.search_roms.reset();
    if (!loaded) {
        show_error(tr::line::plain(error));
        st.status = 1;
        return false;
    }
    app.online = &the_online(game.board);
    // A Rooms 2 membership kept across restarts, so a player can take their
    // place again.
    app.online->rooms2().room2_path = app.data_folder + "/room2.txt";
    online_test_switches(*app.online);
    return true;
}

// The non-volatile memory, the saver, the boot.
void boot_the_game(StartUp& st)
{
    App& app = st.app;
    Game& game = *app.game;
    app.nvram = std::make_unique<Nvram>(nvram_folder(app.data_folder, *st.profile), log_line);
    if (app.nvram->folder() != app.data_folder) {
        std::error_code ec;
        std::filesystem::create_directories(app.nvram->folder(), ec);
    }
    app.nvram->read(game.board);
    app.saver = std::make_unique<Saver>();
    game.nvram = app.nvram.get();
    game.saver = app.saver.get();
    game.frame_limit = app.quit_after;
    game.match_board = [&app] { return app.match_board; };
    app.boot = std::make_unique<Boot>(game, app.settings, log_line);
    app.boot->switches = BootSwitches::from_environment(log_line);
    app.boot->show_boot = app.options.show_boot;
    app.boot->scripted = app.script != nullptr;
    boot_game(*app.boot);
    if (app.boot->settings_changed)
        app.settings_dirty = true;
}

// Gamepad mappings: the data folder's and the program folder's
// "gamecontrollerdb.txt", then the ones made in Controls.
void load_pad_mappings(const App& app)
{
    load_mapping_files({app.data_folder, program_folder()}, log_line);
    add_pad_mappings(app.settings.pad_mappings, log_line);
}

// SDL's video, gamepads (with the test stick and the mappings) and sound.
// False when the video doesn't start, and start-up ends here.
bool start_sdl(StartUp& st)
{
    App& app = st.app;
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        show_error(with_why(tr::FAIL_VIDEO));
        st.status = 1;
        return false;
    }
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD))
        logf("no gamepads: %s\n", SDL_GetError());
    if (const char* stick = env("KX3_TEST_VJOY"); stick && stick_at_start(stick))
        app.test_stick = attach_test_stick(log_line);
    load_pad_mappings(app);
    st.sound = app.options.sound;
    if (st.sound && !SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        logf("no sound: %s\n", SDL_GetError());
        st.sound = false;
    }
    return true;
}

// The window as last left, when the settings hold one: kept where it was
// when a display still holds it whole, else centred on the display that
// shows most of it (the primary display when none does). False when the
// settings hold none.
bool place_as_last_left(const App& app, int& w, int& h, int& x, int& y)
{
    const settings::Settings& s = app.settings;
    if (app.window_size_given || s.window_w <= 0)
        return false;
    const SDL_Rect saved{s.window_x, s.window_y, s.window_w, s.window_h};
    int count = 0;
    SDL_DisplayID* displays = SDL_GetDisplays(&count);
    SDL_Rect best{};
    bool whole = false, found = false;
    long long best_area = 0;
    for (int i = 0; i < count && !whole; ++i) {
        SDL_Rect u;
        if (!SDL_GetDisplayUsableBounds(displays[i], &u))
            continue;
        SDL_Rect cut;
        if (SDL_GetRectIntersection(&saved, &u, &cut)) {
            if (cut.w == saved.w && cut.h == saved.h) {
                whole = true;
                best = u;
            } else if ((long long)cut.w * cut.h > best_area) {
                best_area = (long long)cut.w * cut.h;
                best = u;
                found = true;
            }
        }
    }
    SDL_free(displays);
    if (!whole && !found)
        SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &best);
    w = saved.w;
    h = saved.h;
    x = saved.x;
    y = saved.y;
    if (!whole) {
        w = std::min(saved.w, best.w);
        h = std::min(saved.h, best.h);
        x = best.x + (best.w - w) / 2;
        y = best.y + (best.h - h) / 2;
    }
    logf("the window as last left: %d x %d at %d, %d%s%s\n", w, h, x, y,
         whole ? "" : " (centred: not all on a screen now)", s.window_maximised ? ", maximised" : "");
    return true;
}

// The window, hidden until the first picture. False when it can't be made,
// and start-up ends here.
bool open_window(StartUp& st)
{
    App& app = st.app;
    const settings::Settings& s = app.settings;
    int w = 0, h = 0;
    first_window_size(app, w, h);
    int x = 0, y = 0;
    st.placed = place_as_last_left(app, w, h, x, y);
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetStringProperty(props, SDL_PROP_WINDOW_CREATE_TITLE_STRING, st.profile->short_title);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, w);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, h);
    if (st.placed) {
        SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_X_NUMBER, x);
        SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_Y_NUMBER, y);
    }
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_FLAGS_NUMBER, int64_t(window_flags(s, st.placed)));
    app.window = SDL_CreateWindowWithProperties(props);
    SDL_DestroyProperties(props);
    if (!app.window) {
        show_error(with_why(tr::FAIL_WINDOW));
        st.status = 1;
        return false;
    }
    SDL_HideCursor();
    if (!set_window_icon(app.window, find_assets()))
        logf("the window's icon: not taken (%s)\n", SDL_GetError());
    return true;
}

// The window's shape with the governor's hooks, the renderer, and where the
// 3D is drawn. False when no renderer can be made, and start-up ends here.
bool make_renderer(StartUp& st)
{
    App& app = st.app;
    app.shape = std::make_unique<WindowShape>(app.settings, app.settings_dirty, log_line);
    WindowShape& shape = *app.shape;
    shape.window = app.window;
    shape.set_smallest_window();
    shape.window_size_hook = [&shape] { shape.apply_window_size(); };
    shape.governor.cuts_in_force = [&app] { return app.governor.cut_in_force(); };
    shape.governor.clear_cuts = [&app] { app.governor.drop_cuts(app.shape->max_render_scale()); };
    shape.governor.hold = [&app](double seconds) { app.governor.hold(now_ns(), seconds); };
    app.gpu3d = std::make_unique<R3dGpu>();
    app.gpu_link = std::make_unique<R3dGpuLink>(*app.gpu3d);
    app.choice = std::make_unique<RendererChoice>(app.settings, app.settings_dirty, shape, log_line);
    RendererChoice& renderers = *app.choice;
    renderers.build_id = build_id();
    renderers.gpu = app.gpu_link.get();
    renderers.make_probe_gpu = [] { return make_r3d_gpu(); };
    for (const std::string& name : sysinfo::gpu_names())
        renderers.gpu_names += name + "\n";
    renderers.read_mode();
    {
        tr::line failed = with_why(tr::FAIL_GRAPHICS);
        app.vulkan_warm_up->wait();
        renderers.software_gpu = app.vulkan_warm_up->software_only();
        app.renderer = renderers.choose_renderer(app.window, app.data_folder, failed);
        if (!app.renderer) {
            show_error(failed);
            st.status = 1;
            return false;
        }
    }
    renderers.start_gpu_3d();
    app.vulkan_warm_up->release();
    return true;
}

// The render scale for this run; the window as the settings size it.
void size_the_window(StartUp& st)
{
    App& app = st.app;
    const settings::Settings& s = app.settings;
    WindowShape& shape = *app.shape;
    shape.auto_render_scale();
    shape.start_render_scale();
    app.governor.scale = shape.render_scale;
    if (!app.window_size_given && !st.placed)
        shape.apply_window_size();
    if (s.fullscreen && s.fullscreen_window && !s.fullscreen_exclusive) {
        // The settings asked for it: nothing new to write.
        const bool dirty = app.settings_dirty;
        shape.apply_fullscreen(true);
        app.settings_dirty = dirty;
    }
}

// The picture: how it is composed, the wide select screen, its options and
// links, and the frame it draws.
void make_picture(App& app)
{
    Game& game = *app.game;
    app.picture = std::make_unique<PictureState>();
    PictureState& picture = *app.picture;
    picture.renderer = app.renderer;
    // SDL's software renderer lays the picture far slower than the CPU does.
    const char* renderer_name = SDL_GetRendererName(app.renderer);
    picture.compose_on_cpu = renderer_name && std::strcmp(renderer_name, SDL_SOFTWARE_RENDERER) == 0;
    picture.assets = find_assets();
    {
        // The wide select screen's switches; the game host makes the wide
        // plate picture when they need it (the plate picture itself while the
        // picture is drawn wide: the main loop).
        const wide_select::Switches wide = wide_select::read_switches([](const char* name) { return std::getenv(name); });
        game.wide_select_switch = wide.wide_plate();
        link_wide_select(picture, wide, app.data_folder, log_line);
    }
    picture.options = picture_options(app.settings, picture.wide_select_option);
    // Distant textures as the settings say, from the first picture on (the
    // GPU's 3D takes its detail from the same prepared polygons).
    video::Raster::arcade_lod = !app.settings.sharp_textures;
    link_picture(picture, *app.choice, *app.shape, *app.gpu3d);
    point_at(picture.frame, game.drawing);
}

// The audio stream (silent in a hidden run) and the sound board's volumes.
void open_audio(StartUp& st)
{
    App& app = st.app;
    const settings::Settings& s = app.settings;
    if (st.sound) {
        // Which of SDL's drivers plays the sound: a sound server's (pipewire,
        // pulseaudio) or the sound card's own (alsa).
        const char* driver = SDL_GetCurrentAudioDriver();
        logf("audio driver: %s\n", driver ? driver : "none");
        const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
        app.audio = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
        if (!app.audio) {
            logf("no audio: %s\n", SDL_GetError());
        } else {
            if (app.hidden)
                SDL_SetAudioStreamGain(app.audio, 0);
            SDL_ResumeAudioStreamDevice(app.audio);
        }
    }
    Game& game = *app.game;
    game.wait_sound_idle();
    game.sound.master = s.volume * 4.0 / 100;
    game.sound.set_volumes(float(s.music_volume) / 100, float(s.effects_volume) / 100);
}

void open_gamepads(App& app)
{
    app.pads = std::make_unique<Pads>(log_line);
    app.pads->map_unknown_joysticks();
    app.pads->open_pads(app.settings.players);
}

void make_menu(App& app)
{
    app.menu = new game_menu();
    const std::string assets = find_assets();
    if (!app.menu->init(app.window, app.renderer, assets))
        logf("no menu: its files (assets/ui) weren't found\n");
    else
        app.menu->set_footer(std::string("Ostrand 3 Devodi ") + VERSION + " \xC2\xB7 " + build_date());
    if (!app.data_writable)
        app.menu->toast(tr::fill(tr::DATA_NOT_SAVED, {{"folder", app.data_folder}}), 10);
}

void loop_set_up(App& app)
{
    app.pending_link = app.options.link;
    const uint64_t now = now_ns();
    app.governor.hold(now, 10);
    start_watchdog();
}

// The start-up from the settings on, the running-copy marker written; false
// when the run ends early.
bool start_marked(StartUp& st)
{
    App& app = st.app;
    read_settings_file(st);
    check_updates_when_due(app);
    apply_options(app.options, app.settings);  // this run's overrides
    warm_up_vulkan(app);
    if (!find_rom_folder(st) || !load_the_game(st))
        return false;
    boot_the_game(st);
    if (!start_sdl(st) || !open_window(st) || !make_renderer(st))
        return false;
    size_the_window(st);
    make_picture(app);
    open_audio(st);
    open_gamepads(app);
    make_menu(app);
    loop_set_up(app);
    return true;
}

}  // namespace

void unmark_running_copy(App& app)
{
    if (!app.marker_written)
        return;
    links::stopped(app.data_folder);
    app.marker_written = false;
}

void unmark_before_fatal(App& app, Game& game)
{
    game.fatal = [&app, fatal = game.fatal](const std::string& message) {
        unmark_running_copy(app);
        fatal(message);
    };
}

// Each step that can end the start-up sets the exit status and returns
// false; the steps after it don't run.
bool start_up(App& app, int& status)
{
    status = 0;
    StartUp st(app, status);
    early_environment(app);
    if (!read_command_line(st) || !read_test_switches(st))
        return false;
    settle_folders(st);
    if (!link_stays_here(st))
        return false;
    log_and_banner(st);
    steam_deck_and_portable(st);
    mark_running_copy(app);
    // A run that ends here leaves no marker behind: a later start would hand
    // its link to whatever process took this one's id.
    if (!start_marked(st)) {
        unmark_running_copy(app);
        return false;
    }
    return true;
}

}  // namespace host

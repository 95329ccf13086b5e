// The menu pages joined to the program's own state: an App holding the demo
// set's game, a real menu in a window of SDL's dummy video driver, and the
// pages made by make_menu_pages. The rows read and change the App, the board
// and the picture's state through the hooks the host installs.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/demo_game.h"
#include "host/game/pads.h"
#include "host/loop/freecam_run.h"
#include "host/loop/main_loop.h"
#include "host/loop/menu_hooks.h"
#include "host/loop/update_note.h"
#include "host/picture/picture.h"
#include "host/picture/renderer_choice.h"
#include "host/temp_folder.h"
#include "host/picture/window_shape.h"
#include "online/online.h"
#include "ui/menu/game_menu.h"
#include "ui/menu/rml_state.h"
#include "ui/tr/tr.h"
#include "video/raster/raster.h"
#include "support/strict.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

class MenuHooks : public ::testing::Test {
protected:
    kxtest::TempFolder data;
    std::unique_ptr<host::Game> game;
    host::App app;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<game_menu> menu;
    host::MenuLocals locals;
    std::unique_ptr<MenuState> state;
    std::unique_ptr<MenuPages> pages;
    std::unique_ptr<Online> controller;  // after the game: it holds the board
    int restarts = 0, pauses_cleared = 0;

    void SetUp() override
    {
        KX_NEED(fs::exists(std::string(KX3_ASSETS_DIR) + "/fonts/BarlowCondensed-Medium.ttf"), "fonts missing: run tools/fetch-assets.sh");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        window = SDL_CreateWindow("menu hooks", 1280, 720, 0);
        ASSERT_TRUE(window) << SDL_GetError();
        renderer = SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER);
        ASSERT_TRUE(renderer) << SDL_GetError();
        menu = std::make_unique<game_menu>();
        ASSERT_TRUE(menu->init(window, renderer, KX3_ASSETS_DIR));
        app.window = window;
        app.renderer = renderer;
        app.menu = menu.get();
        app.data_folder = data.path.string();
        app.settings.players = {settings::default_bindings(0), settings::default_bindings(1)};
    }

    void TearDown() override
    {
        app.online = nullptr;
        pages.reset();
        controller.reset();
        state.reset();
        app.menu = nullptr;
        app.picture.reset();
        app.choice.reset();
        app.shape.reset();
        menu.reset();
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
        tr::set(tr::ENGLISH);
        video::Raster::arcade_lod = false;
    }

    // The demo set's game of that edition; the editions "found" at start-up.
    void load(const hdn::Profile* edition, std::vector<const hdn::Profile*> found)
    {
        game = kxtest::demo_game(true, false, edition);
        ASSERT_TRUE(game);
        app.game = game.get();
        for (const hdn::Profile* p : found)
            app.found_games.push_back({p, kxtest::demo_sets() + "/" + p->set + ".zip"});
    }

    void make_pages()
    {
        pages = host::make_menu_pages(app, locals, state,
                                      {[this] { ++restarts; }, [this] { ++pauses_cleared; }});
        ASSERT_TRUE(pages);
    }

    // Tavrin with an online controller that reaches no lobby, the pages made
    // with it.
    Online& tavrin_with_controller()
    {
        load(hdn::KX3_TAV, {hdn::KX3_TAV});
        controller = std::make_unique<Online>(game->board);
        app.settings.online.lobby = "none";
        app.online = controller.get();
        make_pages();
        return *controller;
    }

    static Rows labels(const menu_page& p)
    {
        Rows out;
        for (const menu_item& r : p.rows)
            out.push_back(r.label);
        return out;
    }
    static const menu_item& row(const menu_page& p, const std::string& label)
    {
        for (const menu_item& r : p.rows)
            if (r.label == label)
                return r;
        ADD_FAILURE() << "no row " << label;
        static menu_item none;
        return none;
    }
};

// The Version row follows the editions the start-up found; Add Brennik
// stands in its place with Tavrin's set alone, and Brennik has its mode row.
// The pages see the running edition as its profile gives it; Add Brennik's
// check of a chosen zip looks for Brennik's set in it.
TEST_F(MenuHooks, TheGamePageShowsTheEditionsFoundAtStartUp)
{
    struct Case {
        const hdn::Profile* running;
        std::vector<const hdn::Profile*> found;
        Rows rows;
        const char* version;  // the Version row's value; null: no such row
    };
    const Case cases[] = {
        {hdn::KX3_TAV,
         {hdn::KX3_TAV, hdn::KX3_BN},
         {"Language", "Play style", "Reset game", "Version", "Log file", "Check for updates", "Back"},
         "Ostrand 3"},
        {hdn::KX3_TAV,
         {hdn::KX3_TAV},
         {"Language", "Play style", "Reset game", "Add Brennik", "Log file", "Check for updates", "Back"},
         nullptr},
        {hdn::KX3_BN,
         {hdn::KX3_TAV, hdn::KX3_BN},
         {"Language", "Play style", "Reset game", "Version", "Brennik mode", "Log file", "Check for updates", "Back"},
         "Brennik"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.running->set) + " with " + std::to_string(c.found.size()) + " found");
        app.found_games.clear();
        load(c.running, c.found);
        make_pages();
        const menu_page page = pages->game_page();
        EXPECT_EQ(labels(page), c.rows);
        if (c.version) {
            EXPECT_EQ(row(page, "Version").value(), c.version);
        }
        // The pages' facts of the running edition are its profile's.
        const BoardInfo b = state->board();
        const hdn::Profile& p = *c.running;
        EXPECT_EQ(b.set, p.set);
        EXPECT_EQ(b.title, p.title);
        EXPECT_EQ(b.short_title, p.short_title);
        EXPECT_EQ(b.brennik, c.running == hdn::KX3_BN);
        EXPECT_EQ(b.online_ready, p.online_ready);
        EXPECT_EQ(b.settings_base, p.settings_base);
        const std::pair<int32_t, int32_t> places[] = {
            {b.bn_1v1_setting, p.bn_1v1_setting},         {b.cpu_rounds_setting, p.cpu_rounds_setting},
            {b.vs_rounds_setting, p.vs_rounds_setting},   {b.difficulty_setting, p.difficulty_setting},
            {b.demo_sound_setting, p.demo_sound_setting}, {b.energy_cpu_setting, p.energy_cpu_setting},
            {b.energy_vs_setting, p.energy_vs_setting},   {b.stage_select_setting, p.stage_select_setting},
            {b.country_setting, p.country_setting},
        };
        for (size_t i = 0; i < std::size(places); ++i)
            EXPECT_EQ(places[i].first, places[i].second) << "setting place " << i;
        EXPECT_EQ(b.debug, p.debug_addr != 0);
        EXPECT_EQ(b.zelvra, p.zelvra != nullptr);
    }
    // Add Brennik takes a zip that holds Brennik's set, and no other.
    ASSERT_TRUE(state->is_brennik_zip);
    EXPECT_TRUE(state->is_brennik_zip(kxtest::demo_sets() + "/kx3bn.zip"));
    EXPECT_FALSE(state->is_brennik_zip(kxtest::demo_sets() + "/kx3.zip"));
    EXPECT_FALSE(state->is_brennik_zip((data.path / "none.zip").string()));
}

// The 3D renderer row reads the choice made at start and where the 3D is
// drawn now (a fall-back during the run included); after a crash at the
// last start the first press asks for a retry and removes the crash marker.
TEST_F(MenuHooks, TheRendererRowFollowsTheChoiceAndRemovesTheCrashMarker)
{
    load(hdn::KX3_TAV, {hdn::KX3_TAV});
    app.shape = std::make_unique<host::WindowShape>(app.settings, app.settings_dirty);
    app.choice = std::make_unique<host::RendererChoice>(app.settings, app.settings_dirty, *app.shape);
    host::RendererChoice& choice = *app.choice;

    struct Case {
        int setting, mode;
        bool on, failed;
        const char* value;
    };
    const Case cases[] = {
        {2, host::RENDER_AUTO, true, false, "Auto (GPU)"},
        {2, host::RENDER_AUTO, false, true, "Auto (CPU)"},
        {1, host::RENDER_GPU, false, true, "GPU (failed: CPU)"},
        {1, host::RENDER_GPU, true, false, "GPU"},
        {0, host::RENDER_CPU, false, false, "CPU"},
        {0, host::RENDER_GPU, true, false, "CPU (from the next start)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        app.settings.renderer_3d = c.setting;
        choice.renderer_mode = c.mode;
        choice.state.on = false;
        choice.state.failed = false;
        make_pages();
        // The GPU gives up (or starts) after the pages were made.
        choice.state.on = c.on;
        choice.state.failed = c.failed;
        host::note_renderer_state(app, locals);
        EXPECT_EQ(row(pages->quality_page(), "3D renderer").value(), c.value);
    }

    const fs::path marker = data.path / host::GPU_MARKER;
    std::ofstream(marker) << "v0.0.1";
    app.settings.renderer_3d = 1;
    choice.renderer_mode = host::RENDER_GPU;
    choice.marker_current = true;
    locals = host::MenuLocals{};
    make_pages();
    const menu_item r3d = row(pages->quality_page(), "3D renderer");
    EXPECT_EQ(r3d.value(), "CPU (GPU crashed: choose to retry)");
    r3d.change(+1);
    EXPECT_EQ(app.settings.renderer_3d, 1) << "the first press only asks for a retry";
    EXPECT_EQ(r3d.value(), "GPU (from the next start)");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(app.settings_dirty);
}

// Rows whose change reaches the picture at once, and the state they show;
// the picture's setters before the window's shape is made.
TEST_F(MenuHooks, PictureRowsReachTheRasterTheBackdropAndTheColourState)
{
    load(hdn::KX3_TAV, {hdn::KX3_TAV});
    app.picture = std::make_unique<host::PictureState>();
    SDL_Texture* back = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 16, 16);
    ASSERT_TRUE(back);
    app.picture->back_texture = back;
    make_pages();

    // Distant textures: "Arcade" is the arcade's own level of detail.
    app.settings.sharp_textures = true;
    const menu_item textures = row(pages->quality_page(), "Distant textures");
    textures.change(+1);
    EXPECT_EQ(textures.value(), "Arcade");
    EXPECT_TRUE(video::Raster::arcade_lod);
    textures.change(+1);
    EXPECT_EQ(textures.value(), "Sharp");
    EXPECT_FALSE(video::Raster::arcade_lod);

    // Background filter: the backdrop's texture is scaled as the row says.
    app.settings.background_filter = true;
    const menu_item filter = row(pages->quality_page(), "Background filter");
    for (const auto& [value, mode] : {std::pair{"Off", SDL_SCALEMODE_NEAREST}, {"Smooth", SDL_SCALEMODE_LINEAR}}) {
        filter.change(+1);
        EXPECT_EQ(filter.value(), value);
        SDL_ScaleMode now{};
        ASSERT_TRUE(SDL_GetTextureScaleMode(back, &now));
        EXPECT_EQ(now, mode) << value;
    }

    // The colour rows say when the renderer cannot draw the CRT colours.
    app.settings.crt_colours = 2;
    const menu_item colours = row(pages->screen_page(), "CRT colours");
    EXPECT_EQ(colours.status(), "");
    app.picture->colours.failed = true;
    EXPECT_EQ(colours.status(), "Not with this renderer");

    app.picture->back_texture = nullptr;
    SDL_DestroyTexture(back);

    // Before the start-up has made the window's shape, the render scale
    // (1 to 6), the picture's shape (Fit to 21:9) and fullscreen change the
    // settings alone, marked for writing.
    DisplayHooks& d = state->display;
    for (const auto& [asked, kept] : {std::pair{9, 6}, {0, 1}, {4, 4}}) {
        app.settings_dirty = false;
        d.set_render_scale(asked);
        EXPECT_EQ(app.settings.scale, kept) << asked;
        EXPECT_TRUE(app.settings_dirty);
    }
    for (const auto& [asked, kept] : {std::pair{7, 4}, {-1, 0}, {2, 2}}) {
        app.settings_dirty = false;
        d.set_picture_shape(asked);
        EXPECT_EQ(app.settings.picture_shape, kept) << asked;
        EXPECT_TRUE(app.settings_dirty);
    }
    for (const bool on : {true, false}) {
        app.settings_dirty = false;
        d.apply_fullscreen(on);
        EXPECT_EQ(app.settings.fullscreen, on);
        EXPECT_TRUE(app.settings_dirty);
    }
}

// The Display rows say why the picture is drawn below its settings. The
// antialiasing row: the render scale, the governor's cut (the computer is
// busy), or the run's cut when the 3D fell back to the CPU. The render scale
// row: the governor's cut, with the scale in use (the window shape's once the
// start-up has made it, the governor's own before).
TEST_F(MenuHooks, TheDisplayRowsSayWhenThePictureIsCut)
{
    load(hdn::KX3_TAV, {hdn::KX3_TAV});
    app.shape = std::make_unique<host::WindowShape>(app.settings, app.settings_dirty);
    app.choice = std::make_unique<host::RendererChoice>(app.settings, app.settings_dirty, *app.shape);
    app.choice->cut_note = " Drawn at 1x without antialiasing for this run.";
    make_pages();
    app.settings.antialiasing = 3;
    app.shape->render_scale = 1;
    struct AaCase {
        int cut;  // the governor's, in the shape as in the governor
        bool run_cut;
        const char* value;
    } aa_cases[] = {
        {1, false, "3x (2x for now: the computer is busy)"},
        {0, true, "3x (off for now: the 3D's on the CPU)"},
        {2, false, "3x (off for now: the computer is busy)"},
    };
    for (const AaCase& c : aa_cases) {
        app.shape->aa_cut = app.governor.antialiasing_cut = c.cut;
        app.shape->run_cut = c.run_cut;
        EXPECT_EQ(row(pages->quality_page(), "Antialiasing").value(), c.value) << c.cut << " " << c.run_cut;
    }
    app.shape->aa_cut = app.governor.antialiasing_cut = 0;
    app.shape->run_cut = false;

    app.settings.scale = 5;
    app.shape->render_scale = 3;
    app.governor.scale = 4;
    struct ScaleCase {
        bool shape;
        int cut;
        const char* value;
    } scale_cases[] = {
        {true, 0, "5x"},
        {true, 2, "5x (lowered to 3x)"},
        {false, 1, "5x (lowered to 4x)"},
        {false, 0, "5x"},
    };
    for (const ScaleCase& c : scale_cases) {
        if (!c.shape) {
            app.choice.reset();
            app.shape.reset();
        }
        app.governor.scale_cut = c.cut;
        EXPECT_EQ(row(pages->quality_page(), "Render scale").value(), c.value) << c.shape << " " << c.cut;
    }
}

// The Debug mode row powers the board on again (the aux RAM cleared) and
// restarts; the Service menu row closes the menu, lifts the pause and hands
// the request to the frames.
TEST_F(MenuHooks, ArcadeRowsReachTheBoardAndTheLoop)
{
    load(hdn::KX3_TAV, {hdn::KX3_TAV});
    make_pages();
    std::fill(game->board.aux_ram.begin(), game->board.aux_ram.end(), uint8_t(0xAB));
    const menu_page arcade = [&] {
        menu->open(pages->root_page());
        return pages->arcade_page();
    }();
    const bool before = app.settings.cheat_debug_mode;
    row(arcade, "Debug mode").change(+1);
    EXPECT_NE(app.settings.cheat_debug_mode, before);
    EXPECT_EQ(restarts, 1);
    ASSERT_FALSE(game->board.aux_ram.empty());
    EXPECT_TRUE(std::all_of(game->board.aux_ram.begin(), game->board.aux_ram.end(), [](uint8_t b) { return b == 0; }))
        << "the board was not powered on again";

    row(arcade, "Service menu").activate();
    EXPECT_FALSE(menu->is_open);
    EXPECT_EQ(pauses_cleared, 1);
    EXPECT_TRUE(locals.service_request);
}

// The arcade's settings block as the game reaches it through the memory map:
// its stores by byte and by word, its loads by word (a byte load of backup
// RAM reads 0xFF on this board).
struct GuestBlock {
    hdn::Halden& board;
    uint32_t at(uint32_t offset) const { return 0xF00C0000u + board.profile->settings_base + offset; }
    void byte(uint32_t offset, uint8_t v) { board.write8(at(offset), v); }
    void word(uint32_t offset, uint32_t v) { board.write32(at(offset), v); }
    uint8_t byte(uint32_t offset) { return uint8_t(board.read32(at(offset & ~3u)) >> (8 * (3 - (offset & 3)))); }
    int32_t word(uint32_t offset) { return int32_t(board.read32(at(offset))); }
};

// Every row of the Arcade settings page shows what the game stored, and a
// step from the page is what the game loads back, on the demo Brennik
// board; the rest of the block stays as the game left it.
TEST_F(MenuHooks, ArcadeRowsShowAndChangeTheBytesTheGameStored)
{
    load(hdn::KX3_BN, {hdn::KX3_TAV, hdn::KX3_BN});
    make_pages();
    GuestBlock block{game->board};
    struct Row {
        const char* label;
        uint32_t offset;
        bool word;         // a 32-bit energy, else a byte
        int32_t stored;    // what the game stored
        const char* shown;
        int step;
        int32_t after;     // what the game loads after the step
        const char* then;  // and the row shows
    };
    const Row rows[] = {
        {"Difficulty", 6, false, 2, "Hard", +1, 3, "Hardest"},
        {"Rounds to win (vs CPU)", 2, false, 3, "3", +1, 4, "4"},
        {"Rounds to win (vs player)", 3, false, 4, "4", -1, 3, "3"},
        {"Energy (vs CPU)", 8, true, 300, "300", +1, 310, "310"},
        {"Energy (vs player)", 12, true, 250, "250", -1, 240, "240"},
        {"Stage select (vs player)", 23, false, 2, "Variable", +1, 3, "Full"},
        {"Demo sound", 7, false, 1, "Off", -1, 0, "On"},
        {"Country", 30, false, 3, "Asia", -1, 2, "Export"},
    };
    // The neighbours of each row's byte hold values of their own, which a
    // row reading or writing the wrong byte of the word would meet.
    for (uint32_t o = 0; o < 64; ++o)
        block.byte(o, uint8_t(0xA0 + o));
    for (const Row& r : rows) {
        if (r.word)
            block.word(r.offset, uint32_t(r.stored));
        else
            block.byte(r.offset, uint8_t(r.stored));
    }
    const menu_page page = [&] {
        menu->open(pages->root_page());
        return pages->arcade_page();
    }();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const menu_item& shown = row(page, r.label);
        EXPECT_EQ(shown.value(), r.shown);
        ASSERT_TRUE(shown.change);
        shown.change(r.step);
        EXPECT_EQ(r.word ? block.word(r.offset) : block.byte(r.offset), r.after);
        EXPECT_EQ(shown.value(), r.then);
    }
    for (uint32_t o = 0; o < 64; ++o) {
        const bool a_row = std::any_of(std::begin(rows), std::end(rows), [o](const Row& r) {
            return o >= r.offset && o < r.offset + (r.word ? 4 : 1);
        });
        if (!a_row) {
            EXPECT_EQ(block.byte(o), 0xA0 + o) << "byte " << o;
        }
    }
    // The changed block restarts the game once the menu has closed.
    pages->arcade_after_close();
    EXPECT_EQ(restarts, 1);
}

// While the board holds a match's memories the byte and energy rows change
// nothing the game stored.
TEST_F(MenuHooks, ArcadeRowsLeaveAMatchBoardAlone)
{
    load(hdn::KX3_BN, {hdn::KX3_TAV, hdn::KX3_BN});
    make_pages();
    GuestBlock block{game->board};
    block.byte(6, 1);
    block.word(8, 300);
    block.word(12, 250);
    app.match_board = true;
    const menu_page page = pages->arcade_page();
    for (const auto& [label, step] : {std::pair{"Difficulty", +1}, {"Energy (vs CPU)", +1}, {"Energy (vs player)", -1}}) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(row(page, label).change);
        row(page, label).change(step);
    }
    EXPECT_EQ(block.byte(6), 1);
    EXPECT_EQ(block.word(8), 300);
    EXPECT_EQ(block.word(12), 250);
    app.match_board = false;
}

// Brennik's mode follows the one-on-one byte the game keeps at offset 35 of
// the block and sets it, on the demo Brennik board; its neighbours (byte 32
// among them) are left as they are. A match's board refuses the row.
TEST_F(MenuHooks, BrennikModeFollowsAndSetsTheGamesOneOnOneByte)
{
    load(hdn::KX3_BN, {hdn::KX3_TAV, hdn::KX3_BN});
    make_pages();
    GuestBlock block{game->board};
    block.word(32, 0x5A5B5C01);  // bytes 32 to 35; one on one
    app.settings.brennik_1v1 = false;
    pages->sync_brennik_mode();  // nothing seen yet: the setting wins
    EXPECT_EQ(block.byte(35), 0);
    EXPECT_FALSE(app.settings.brennik_1v1);
    EXPECT_EQ(block.word(32) & ~0xFF, 0x5A5B5C00);

    block.byte(35, 1);  // the arcade's own menu chose one on one
    app.settings_dirty = false;
    pages->sync_brennik_mode();
    EXPECT_TRUE(app.settings.brennik_1v1);
    EXPECT_TRUE(app.settings_dirty);
    EXPECT_EQ(block.byte(35), 1);

    const menu_page page = pages->game_page();
    row(page, "Brennik mode").activate();
    EXPECT_FALSE(app.settings.brennik_1v1);
    EXPECT_EQ(block.byte(35), 0);
    EXPECT_EQ(row(page, "Brennik mode").value(), "3 vs 3");

    app.match_board = true;
    row(page, "Brennik mode").activate();
    EXPECT_FALSE(app.settings.brennik_1v1);
    row(page, "Brennik mode").change(+1);
    EXPECT_FALSE(app.settings.brennik_1v1);
    EXPECT_EQ(block.byte(35), 0);
    app.match_board = false;
    EXPECT_EQ(block.word(32) & ~0xFF, 0x5A5B5C00);
}

// A language change builds the menu again in the new language: the Game
// page over the root page, the root's Game row and the page's own row
// selected as they were.
TEST_F(MenuHooks, ALanguageChangeOpensTheGamePageOverTheRootAgain)
{
    load(hdn::KX3_TAV, {hdn::KX3_TAV, hdn::KX3_BN});
    make_pages();
    menu->open(pages->root_page());
    menu->select(3);
    menu->push(pages->game_page());
    menu->select(0);
    app.settings.language = "en";
    menu->pages.back().rows[0].change(+1);  // English to the next language
    ASSERT_EQ(menu->pages.size(), 2u);
    EXPECT_NE(app.settings.language, "en");
    EXPECT_EQ(menu->pages.back().title, std::string(tr::P_GAME));
    EXPECT_EQ(menu->pages.front().rows[3].label, std::string(tr::P_GAME)) << "the root is in the new language";
    EXPECT_NE(std::string(tr::P_GAME), "Game");
    EXPECT_EQ(menu->selected, 0);
    EXPECT_EQ(menu->saved_selected.back(), 3) << "the root's Game row";
}

// The Game page built again (here by Check for updates) titles the menu by
// the controller's mode of that moment, as the pause menu does.
TEST_F(MenuHooks, TheGamePageBuiltAgainTitlesTheMenuByTheOnlineMode)
{
    Online& online = tavrin_with_controller();
    auto title = [this] { return std::string(menu->rml->menu("title")->GetInnerRML()); };
    const struct {
        int mode;
        const char* title;
    } cases[] = {{3, "ONLINE MATCH"}, {4, "WATCHING"}, {0, "PAUSED"}, {1, "PAUSED"}};
    for (const auto& c : cases) {
        online.activity().mode = c.mode;
        menu->open(pages->root_page());
        menu->push(pages->game_page());
        // A copy: the row's own page is rebuilt under it.
        const menu_item updates = row(menu->pages.back(), "Check for updates");
        updates.activate();
        EXPECT_EQ(title(), c.title) << "mode " << c.mode;
        EXPECT_EQ(menu->pages.back().title, std::string(tr::P_GAME)) << "mode " << c.mode;
        menu->close();
    }
    online.activity().mode = 0;
    app.online = nullptr;
}

// The Free camera row shows the camera's own state until a request is left
// for the loop.
TEST_F(MenuHooks, TheFreeCameraRowAsksTheCamera)
{
    load(hdn::KX3_TAV, {hdn::KX3_TAV});
    host::LoopState loop;
    freecam::Run camera(app, loop);
    camera.cam.on = true;
    make_pages();
    const menu_item cam = row(pages->display_page(), "Free camera");
    EXPECT_EQ(cam.value(), "On");
    cam.change(+1);
    EXPECT_EQ(locals.freecam_request, 0);
    EXPECT_EQ(cam.value(), "Off");
    camera.cam.on = false;
    locals.freecam_request = -1;
    EXPECT_EQ(cam.value(), "Off");
    app.freecam = nullptr;
}

}  // namespace

// The root page's Online row opens the Online page with the identity filled;
// during a match the root page carries the match's rows, whose changes mark
// the settings for writing; a new stage-select choice fills the identity again.
// The row the program selects to open the Online page is the Online row.
TEST_F(MenuHooks, TheOnlineRowAndTheMatchRowsReachTheController)
{
    Online& online = tavrin_with_controller();

    menu->open(pages->root_page());
    const Rows root = labels(menu->pages.back());
    const auto at = std::find(root.begin(), root.end(), "Online");
    ASSERT_NE(at, root.end());
    menu->select(int(at - root.begin()));
    menu->activate();
    EXPECT_EQ(menu->pages.size(), 2u);
    EXPECT_EQ(menu->top_name(), "Online");
    EXPECT_EQ(online.match().identity.game, "kx3");
    EXPECT_TRUE(locals.identity_done);

    app.settings_dirty = false;
    app.settings.online.stage_select = !online.match().stage_rule;
    host::online_save_hook(app, online, locals.identity_done)();
    EXPECT_TRUE(app.settings_dirty);
    EXPECT_EQ(online.match().stage_rule, app.settings.online.stage_select);
    EXPECT_EQ(online.match().identity.version.ends_with("+stage"), app.settings.online.stage_select);
    menu->close();

    online.activity().mode = 3;
    const menu_page match = pages->root_page();
    EXPECT_EQ(labels(match), (Rows{"Resume", "Playing", "Input delay", "Connection display", "Leave the match",
                                   "Display", "Sound", "Controls"}));
    app.settings_dirty = false;
    app.settings.online.delay = 2;
    row(match, "Input delay").change(+1);
    EXPECT_EQ(app.settings.online.delay, 3);
    EXPECT_TRUE(app.settings_dirty);
    online.activity().mode = 0;

    // The Online row the program selects for itself is the root page's, after
    // the Arcade row of an edition with a settings block and without it.
    const std::function<BoardInfo()> real = state->board;
    ASSERT_NE(real().settings_base, 0u);
    for (const uint32_t base : {real().settings_base, 0u}) {
        state->board = [real, base] {
            BoardInfo b = real();
            b.settings_base = base;
            return b;
        };
        const Rows rows = labels(pages->root_page());
        const size_t at = size_t(host::online_row(*state));
        ASSERT_LT(at, rows.size());
        EXPECT_EQ(rows[at], "Online") << base;
    }
    state->board = real;
    app.online = nullptr;
}

// The note about a newer release, as the root page's row and as the toast:
// both wait while an online activity runs, inside a Rooms 2 room and while
// the board holds a match's memories.
TEST_F(MenuHooks, TheUpdateNoteWaitsWhileThePlayerIsBusyOnline)
{
    Online& online = tavrin_with_controller();
    app.settings.update_check = true;
    app.settings.update_tag = "v9.9.9";
    app.settings.update_url = "https://github.com/kx3-devodi/kx3-recomp/releases/tag/v9.9.9";
    struct Case {
        const char* what;
        int mode;          // 0 idle, 1 hosting, 2 joining, 3 playing, 4 watching
        bool room2;        // inside a Rooms 2 room
        bool match_board;  // the board holds a match's memories
        bool shown;
    };
    const Case cases[] = {
        {"idle", 0, false, false, true},
        {"hosting", 1, false, false, false},
        {"joining", 2, false, false, false},
        {"playing", 3, false, false, false},
        {"watching", 4, false, false, false},
        {"in a Rooms 2 room between matches", 0, true, false, false},
        {"a match's memories on the board", 0, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        online.activity().mode = c.mode;
        if (c.room2)
            online.rooms2().room2 = std::make_unique<Online::Room2>();
        app.match_board = c.match_board;
        app.settings.update_seen.clear();
        menu->toast("", 0);
        EXPECT_EQ(state->update_note_due(), c.shown);
        app.update_decided_ns = host::now_ns();
        EXPECT_EQ(host::update_note_look(app, app.update_decided_ns + 1000000000ull), c.shown);
        EXPECT_EQ(menu->toast_text, c.shown ? "Version 9.9.9 is out. Get it from the menu." : "");
        EXPECT_EQ(app.settings.update_seen, c.shown ? "v9.9.9" : "");
        online.rooms2().room2.reset();
    }
    online.activity().mode = 0;
    app.match_board = false;
    app.online = nullptr;
}

// The note itself: once, within 29999 ms of the check's decision, with the
// menu closed and no toast showing; a toast of 6 s, a log line, the tag seen
// and the settings marked changed.
TEST_F(MenuHooks, TheUpdateNoteShowsOnceEarlyOverTheGameAlone)
{
    app.settings.update_check = true;
    app.settings.update_tag = "v9.9.9";
    app.settings.update_url = "https://github.com/kx3-devodi/kx3-recomp/releases/tag/v9.9.9";
    struct Case {
        const char* what;
        uint64_t after_ns;  // since the check was decided
        bool menu_open, toast_up, seen;
        bool shown;
    };
    const Case cases[] = {
        {"29999 ms after", 29999000000ull, false, false, false, true},
        {"a moment later", 29999000001ull, false, false, false, false},
        {"the menu open", 0, true, false, false, false},
        {"a toast showing", 0, false, true, false, false},
        {"already seen", 0, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        menu->close();
        if (c.menu_open) {
            menu_page page;
            page.title = "Paused";
            menu_item row;
            row.label = "Resume";
            page.rows = {row};
            menu->open(std::move(page));
        }
        menu->toast(c.toast_up ? "another" : "", c.toast_up ? 4 : 0);
        app.settings.update_seen = c.seen ? "v9.9.9" : "";
        app.settings_dirty = false;
        app.update_decided_ns = 1000;
        testing::internal::CaptureStderr();
        EXPECT_EQ(host::update_note_look(app, app.update_decided_ns + c.after_ns), c.shown);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, c.shown ? "updates: the note said (v9.9.9 is out)\n" : "");
        EXPECT_EQ(menu->toast_text,
                  c.shown ? "Version 9.9.9 is out. Get it from the menu." : c.toast_up ? "another" : "");
        if (c.shown) {
            EXPECT_EQ(menu->toast_left, 6.0);
        }
        EXPECT_EQ(app.settings.update_seen, c.shown || c.seen ? "v9.9.9" : "");
        EXPECT_EQ(app.settings_dirty, c.shown);
    }
    menu->close();
}

// The Controls page's swap of two pads of one GUID: the flag turns and the
// players' handles change places; a second swap puts them back. Without pads
// it does nothing. A pad set up by hand is no longer one the program mapped.
TEST_F(MenuHooks, TheSwapOfPadsExchangesThePlayersHandles)
{
    load(hdn::KX3_TAV, {hdn::KX3_TAV});
    make_pages();
    ASSERT_TRUE(state->swap_pad_handles);
    state->swap_pad_handles();  // no pads yet
    app.pads = std::make_unique<host::Pads>();
    int first = 0, second = 0;  // stand-ins: the swap never calls SDL with them
    SDL_Gamepad* const a = reinterpret_cast<SDL_Gamepad*>(&first);
    SDL_Gamepad* const b = reinterpret_cast<SDL_Gamepad*>(&second);
    app.pads->player[0] = a;
    app.pads->player[1] = b;
    state->swap_pad_handles();
    EXPECT_TRUE(app.pads->pads_swapped);
    EXPECT_EQ(state->player_pad(0), b);
    EXPECT_EQ(state->player_pad(1), a);
    state->swap_pad_handles();
    EXPECT_FALSE(app.pads->pads_swapped);
    EXPECT_EQ(app.pads->player[0], a);
    EXPECT_EQ(app.pads->player[1], b);
    app.pads->player[0] = app.pads->player[1] = nullptr;

    // Buttons set up in Controls: that pad's layout is the user's now, no
    // longer one the program made; other made layouts stay.
    app.pads->made_mappings = {"0300aaaa", "0300bbbb"};
    state->forget_made_mapping("0300aaaa");
    EXPECT_EQ(app.pads->made_mappings, std::set<std::string>{"0300bbbb"});
    app.pads.reset();
    state->forget_made_mapping("0300bbbb");  // no pads: nothing to forget
}

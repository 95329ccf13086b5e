// The menu pages on a real menu (the documents and fonts, in a window of
// SDL's dummy video driver) over a stand-in of the program's state: the
// settings, the flags the pages set, the game's view of a backup RAM with the
// arcade's settings block, and hooks that record what the pages asked of the
// program.
#pragma once

#include "ui/menu/fixture.h"
#include "ui/pages/pages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include "support/strict.h"

namespace pages_test {

// The `_setting` numbers are offsets from settings_base, so the difficulty byte lies at 0x1E000 +
// 6 = 0x1E006. The two energy settings are four-byte words, at 8 to 11 and 12 to 15. Each call
// returns a fresh value, so a test can alter its own board without touching another's.
inline BoardInfo tavrin() {
    BoardInfo b;
    b.set = "kx3";
    b.title = "Ostrand 3";
    b.short_title = "Ostrand 3";
    b.online_ready = true;
    b.settings_base = 0x1E000;
    b.cpu_rounds_setting = 2;
    b.vs_rounds_setting = 3;
    b.difficulty_setting = 6;
    b.demo_sound_setting = 7;
    b.energy_cpu_setting = 8;
    b.energy_vs_setting = 12;
    b.stage_select_setting = 23;
    b.country_setting = 30;
    b.debug = true;
    return b;
}

// Built on tavrin(), so both editions share the offsets set there and a change to one of them
// moves both. Only the 1 vs 1 byte is added, at 0x1E000 + 35 = 0x1E023.
inline BoardInfo brennik() {
    BoardInfo b = tavrin();
    b.set = "kx3bn";
    b.title = "Ostrand 3: Brennik";
    b.short_title = "Brennik";
    b.brennik = true;
    b.bn_1v1_setting = 35;
    return b;
}

// The pages change some of these fields directly and reach others through the hooks set in
// start(). The hooks read a field when they are called, so a test may change it after the pages
// are built.
struct World {
    settings::Settings settings;
    bool dirty = false, match_board = false, running = true, restart = false;
    int freecam = -1;
    bool service = false, identity = true, pc_way = true;
    std::vector<uint8_t> snapshot;
    std::vector<FoundGame> found;
    Renderer3d r3d;
    BoardInfo board = tavrin();
    // Large enough for the settings block at 0x1E000, with 0x2000 bytes from there to the end.
    std::vector<uint8_t> backup = std::vector<uint8_t>(0x20000, 0);
    int online = 0;
    int restarts = 0, power_ons = 0, opened_game_page = 0, pauses_cleared = 0;
    std::vector<std::string> log;
    double master = -1;
    float music = -1, effects = -1;
    int largest = 3;
    bool fullscreen = false;
    int start_scale = 2, scale_in_use = 2, aa_level = 1, aa_cut = 0;
    std::string aa_cut_text;
    bool scale_cut = false;
    SDL_Gamepad* pads[2] = {};
    int pads_opened = 0, handle_swaps = 0;

    // Joined without a separator, because the logged lines bring their own newline.
    std::string log_text() const {
        std::string all;
        for (const std::string& l : log) all += l;
        return all;
    }
};

// The order of the members matters: they are destroyed from the last to the first, so the pages
// and their state go before the World they refer to and the host that owns the menu behind `m`.
class PagesFixture : public ::testing::Test {
protected:
    menu_test::Host host;
    game_menu* m = nullptr;
    World w;
    std::unique_ptr<MenuState> state;
    std::unique_ptr<MenuPages> pages;

    void SetUp() override { start(1280, 720); }

    void start(int width, int height) {
        // A failed check leaves start() only, with `state` and `pages` still null. A derived SetUp
        // has to look at IsSkipped() and HasFatalFailure() before it uses them.
        KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
        ASSERT_TRUE(host.start(width, height)) << SDL_GetError();
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
        m = host.menu.get();
        w.settings.players = {settings::default_bindings(0), settings::default_bindings(1)};
        state = std::make_unique<MenuState>(*m, w.settings, w.dirty, w.match_board, w.running, w.restart, w.freecam,
                                            w.service, w.identity, w.pc_way, w.snapshot, w.found, w.r3d);
        MenuState& s = *state;
        DisplayHooks& d = s.display;
        d.fullscreen_now = [this] { return w.fullscreen; };
        d.largest_window_scale = [this] { return w.largest; };
        d.start_scale = [this] { return w.start_scale; };
        d.render_scale_in_use = [this] { return w.scale_in_use; };
        d.antialiasing_level = [this] { return w.aa_level; };
        d.aa_cut = [this] { return w.aa_cut; };
        d.aa_cut_text = [this] { return w.aa_cut_text; };
        d.scale_cut = [this] { return w.scale_cut; };
        s.online_mode = [this] { return w.online; };
        s.board = [this] { return w.board; };
        // The backup RAM as the game sees it, byte a at w.backup[a]; how the
        // board holds it is the host's hooks' business (host_menu_hooks_tests).
        s.read_backup = [this](uint32_t at, int width, uint32_t& v) {
            // The sum is taken in size_t, so a high address cannot wrap round. Four bytes at
            // 0x1FFFE would end at 0x20002, past 0x20000: the read is refused and `v` keeps its
            // value.
            if (size_t(at) + size_t(width) > w.backup.size())
                return false;
            v = 0;
            // The highest byte comes first: 00 00 01 2C reads as 0x12C, which is 300.
            for (int i = 0; i < width; ++i) v = v << 8 | w.backup[at + size_t(i)];
            return true;
        };
        s.write_backup = [this](uint32_t at, int width, uint32_t v) {
            if (size_t(at) + size_t(width) > w.backup.size())
                return false;
            // The inverse of read_backup: for width 4 the shifts are 24, 16, 8 and 0, so 300 is
            // stored as 00 00 01 2C.
            for (int i = 0; i < width; ++i) w.backup[at + size_t(i)] = uint8_t(v >> (8 * (width - 1 - i)));
            return true;
        };
        // The requests are only counted, so a test can tell one restart from two and from none.
        s.restart_game = [this] { ++w.restarts; };
        s.power_on = [this] { ++w.power_ons; };
        s.clear_pause = [this] { ++w.pauses_cleared; };
        s.open_game_page = [this] { ++w.opened_game_page; };
        s.log = [this](const std::string& l) { w.log.push_back(l); };
        s.set_master_level = [this](double v) { w.master = v; };
        s.set_volumes = [this](float a, float b) { w.music = a; w.effects = b; };
        s.player_pad = [this](int p) { return w.pads[p]; };
        s.open_pads = [this] { ++w.pads_opened; };
        // Really exchanges the handles besides counting, so player_pad answers with the other pad
        // afterwards.
        s.swap_pad_handles = [this] { ++w.handle_swaps; std::swap(w.pads[0], w.pads[1]); };
        pages = std::make_unique<MenuPages>(s);
    }

    void TearDown() override {
        // The pages go while the state and the menu still exist, and before the pads are closed.
        // Resetting is harmless when a test has already dropped them or SetUp stopped early.
        pages.reset();
        for (SDL_Gamepad* p : w.pads)
            if (p) SDL_CloseGamepad(p);
    }

    // The top page's rows by label, and one row by its label.
    const menu_page& top() const { return m->pages.back(); }
    std::vector<std::string> labels(const menu_page& p) const {
        std::vector<std::string> out;
        for (const menu_item& r : p.rows) out.push_back(r.label);
        return out;
    }
    // The result refers into `p`, so a page built in the call is good only until the end of that
    // statement; a test that keeps the row must keep the page too. A missing label fails the test
    // and yields a blank row, so the reference stays valid.
    const menu_item& row(const menu_page& p, const std::string& label) const {
        for (const menu_item& r : p.rows)
            if (r.label == label) return r;
        ADD_FAILURE() << "no row " << label;
        static menu_item none;
        return none;
    }
    // Opens the menu on a page (the root under it, as the root's rows push).
    void show(const menu_page& page) {
        m->open(pages->root_page());
        m->push(page);
    }
    // The pages below the root, each as the current state builds it.
    struct NamedPage {
        const char* name;
        std::function<menu_page()> build;
    };
    // Holds builders instead of finished pages, so a caller can change the language or the state
    // and build the same page again. They capture the fixture and must not outlive it.
    std::vector<NamedPage> pages_below_root() {
        return {
            {"display", [this] { return pages->display_page(); }},
            {"picture", [this] { return pages->picture_page(); }},
            {"quality", [this] { return pages->quality_page(); }},
            {"screen", [this] { return pages->screen_page(); }},
            {"sound", [this] { return pages->sound_page(); }},
            {"controls", [this] { return pages->controls_page(); }},
            {"player 1", [this] { return pages->player_page(0); }},
            {"player 2", [this] { return pages->player_page(1); }},
            {"keys", [this] { return pages->keys_page(0, 0, false); }},
            {"second keys", [this] { return pages->keys_page(1, 1, false); }},
            {"combinations", [this] { return pages->keys_page(0, 1, true); }},
            {"pad buttons", [this] { return pages->pad_buttons_page(0, 0); }},
            {"second pad buttons", [this] { return pages->pad_buttons_page(1, 1); }},
            {"game", [this] { return pages->game_page(); }},
            {"arcade", [this] { return pages->arcade_page(); }},
            {"cheats", [this] { return pages->cheats_page(); }},
        };
    }
};

} // namespace pages_test

// A game_menu set up on the real documents and fonts, in a window of a given
// size on SDL's software renderer, with a clock and a mouse button state the
// test drives by hand.
#pragma once

#include "samples.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

#include "rml/core.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "support/strict.h"

namespace menu_test {

inline std::string assets_dir() {
    const char* env = std::getenv("KX3_ASSETS");
    return env && *env ? env : KX3_ASSETS_DIR;
}

inline bool fonts_present() { return std::filesystem::exists(assets_dir() + "/fonts/BarlowCondensed-Medium.ttf"); }

struct Host {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<game_menu> menu;
    uint64_t now = 10000;
    SDL_MouseButtonFlags buttons = 0;

    // Makes the window and the menu; false when something is missing.
    bool start(int w, int h, const char* driver = SDL_SOFTWARE_RENDERER, const std::string& assets = assets_dir()) {
        // A fresh connection to a virtual X server right after the last one
        // closed is now and then refused: try again a few times.
        bool up = false;
        for (int i = 0; i < 5 && !(up = SDL_Init(SDL_INIT_VIDEO)); ++i) SDL_Delay(200);
        if (!up) return false;
        window = SDL_CreateWindow("menu test", w, h, 0);
        if (!window) return false;
        renderer = SDL_CreateRenderer(window, driver);
        if (!renderer) return false;
        menu = std::make_unique<game_menu>();
        menu->ticks = [this] { return now; };
        menu->mouse_buttons = [this] { return buttons; };
        if (!menu->init(window, renderer, assets)) return false;
        // A frame sets the context's size and scale as the main loop would.
        menu->render(false);
        return true;
    }

    ~Host() {
        menu.reset();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        tr::set(tr::ENGLISH);
    }

    void frame() { menu->render(false); }

    // One of the menu's documents by its title: "menu", "overlay", "screen".
    static Rml::ElementDocument* doc(const std::string& title) {
        Rml::Context* ctx = Rml::GetContext("menu");
        for (int i = 0; ctx && i < ctx->GetNumDocuments(); ++i)
            if (ctx->GetDocument(i)->GetTitle() == title) return ctx->GetDocument(i);
        return nullptr;
    }
    static Rml::Element* element(const std::string& title, const std::string& id) {
        Rml::ElementDocument* d = doc(title);
        return d ? d->GetElementById(id) : nullptr;
    }
};

// A menu in a 1280 x 720 window with the sample pages' settings at hand;
// the test skips when the fonts have not been fetched.
class MenuFixture : public ::testing::Test {
protected:
    Host host;
    game_menu* m = nullptr;
    menu_samples::State state;
    void SetUp() override {
        KX_NEED(menu_test::fonts_present(), "fonts missing: run tools/fetch-assets.sh");
        ASSERT_TRUE(host.start(1280, 720)) << SDL_GetError();
        m = host.menu.get();
    }
};

// Every layout self-check on what the menu shows now, one finding a line,
// each after `where`. A page of rows may scroll (its sign is checked), so
// that one finding of `page_fit` is not a fault.
inline std::vector<std::string> layout_findings(game_menu& m, const std::string& where) {
    std::vector<std::string> out;
    for (auto check : {&game_menu::overflow, &game_menu::clashes, &game_menu::misaligned, &game_menu::typeset})
        for (const std::string& f : (m.*check)()) out.push_back(where + ": " + f);
    const std::string fit = m.page_fit();
    if (!fit.empty() && !fit.starts_with("the rows need ")) out.push_back(where + ": " + fit);
    return out;
}

// Selects row `index` as the keys would and brings the page up to date as
// the next frame would, without drawing it (the checks lay out themselves).
inline void select_row(game_menu& m, int index) {
    m.select(index);
    if (m.redraw_next) {
        m.redraw_next = false;
        m.build();
    }
}

// The window sizes every page is checked at: the canvas the menus are drawn
// for; the smallest windows the program allows, one arcade picture high at
// 4:3 and at 16:9; a small laptop's screen; and a taller window.
struct WindowSize {
    int w, h;
};
inline const WindowSize kCheckedSizes[] = {{1280, 720}, {512, 384}, {682, 384}, {1024, 600}, {1280, 1024}};
inline std::string size_name(const WindowSize& s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// SDL events built by hand.
inline SDL_Event key(SDL_Scancode code, bool repeat = false, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.scancode = code;
    e.key.key = SDL_GetKeyFromScancode(code, SDL_KMOD_NONE, false);
    e.key.repeat = repeat;
    e.key.down = down;
    return e;
}

inline SDL_Event pad_button(SDL_GamepadButton b, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    e.gbutton.button = Uint8(b);
    e.gbutton.down = down;
    return e;
}

inline SDL_Event pad_axis(SDL_GamepadAxis a, int value) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.axis = Uint8(a);
    e.gaxis.value = Sint16(value);
    return e;
}

inline SDL_Event mouse_move(float x, float y) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

inline SDL_Event mouse_button(Uint8 button, float x, float y, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    e.button.down = down;
    return e;
}

inline SDL_Event wheel(float y) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_WHEEL;
    e.wheel.y = y;
    return e;
}

} // namespace menu_test

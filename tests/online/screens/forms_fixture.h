// The forms' tests' fixture: a controller on a blank board, its settings and
// a real menu stack that is never shown, and SDL events made by hand.
#pragma once

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "board/profile.h"
#include "kit.h"
#include "online/screens/form_entry.h"
#include "online/screens/online_menu.h"
#include "ui/menu/markup.h"

namespace forms_fixture {

struct Fixture {
    std::unique_ptr<hdn::Halden> board = kit::blank_board(hdn::KX3_TAV);
    Online online{*board};
    OnlineSettings settings;
    game_menu menu;
    int saves = 0;

    Fixture()
    {
        tr::set(tr::ENGLISH);
        online.activity().settings.lobby = "none";
        settings.lobby = "none";
        settings.name = "ANNA";
    }
    ~Fixture() { online.stop_activity(false, 0); }
    std::function<void()> save()
    {
        return [this] { ++saves; };
    }
    // The page as the menu holds it, on top of the stack.
    void push(menu_page p) { menu.push(std::move(p)); }
    menu_page& top() { return menu.pages.back(); }
    // Runs a copy of row `i`'s action, as the menu does.
    void activate(size_t i)
    {
        menu.selected = int(i);
        menu.activate();
    }
    bool send(const SDL_Event& e)
    {
        auto handler = top().on_event;
        return handler(e);
    }
    std::string screen(bool pad) { return top().screen(menu.selected, pad); }
    std::vector<std::string> titles() const
    {
        std::vector<std::string> out;
        for (const menu_page& p : menu.pages)
            out.push_back(p.title);
        return out;
    }
};

inline SDL_Event key(SDL_Scancode code, SDL_Keycode k = 0, SDL_Keymod mod = 0, bool repeat = false)
{
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = code;
    e.key.key = k;
    e.key.mod = mod;
    e.key.repeat = repeat;
    return e;
}

inline SDL_Event button(Uint8 b)
{
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.gbutton.button = b;
    return e;
}

inline SDL_Event text(const char* t)
{
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    e.text.text = t;
    return e;
}

// The labels of each keyboard row of a keyboard's markup.
inline std::vector<std::vector<std::string>> kb_rows(const std::string& rml)
{
    std::vector<std::vector<std::string>> rows;
    const std::string row_open = "<div class=\"kbrow\">";
    for (size_t at = rml.find(row_open); at != std::string::npos; at = rml.find(row_open, at + 1)) {
        rows.emplace_back();
        size_t end = rml.find(row_open, at + 1);
        if (end == std::string::npos)
            end = rml.size();
        for (size_t k = rml.find("id=\"r", at); k < end; k = rml.find("id=\"r", k + 1)) {
            const size_t s = rml.find('>', k) + 1;
            rows.back().push_back(rml.substr(s, rml.find('<', s) - s));
        }
    }
    return rows;
}

// Clipboard text needs SDL's video; the dummy driver keeps it in memory.
struct Clipboard {
    bool ok = false;
    Clipboard()
    {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
        ok = SDL_InitSubSystem(SDL_INIT_VIDEO);
    }
    ~Clipboard()
    {
        if (ok)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void set(const char* t) { SDL_SetClipboardText(t); }
};

}  // namespace forms_fixture

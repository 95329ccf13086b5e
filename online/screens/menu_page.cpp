// The Online page: one builder maps the controller's state to exactly one
// screen, and every action that changes the state shows a fresh page.
#include "online/screens/menu_frame.h"

#include "ui/menu/markup.h"

namespace online_menu {

namespace frame {

// Maps the controller's state to one screen and shows it, with the buttons, footer and back-key
// handling the screens share. page() tests the state in a fixed order and the first match wins: a
// Rooms 2 room, a pending activity, watching, a failure, a finished match, then the browser.
// Nothing updates a page's rows in place, so an action changes the state first and calls
// show_online_page last.
std::string button(int index, int selected, const std::string& text)
{
    if (index < 0)
        return {};
    return "<div " + menu_row(index, selected, "btn") + ">" + menu_escape(text) + "</div>";
}

std::string end(bool pad, tr::text esc)
{
    const KeyHint hints[2] = {{"A", "Enter", tr::line(tr::HINT_SELECT)}, {"B", "Esc", tr::line(esc)}};
    // The first tag closes the column and the last one the screen, matching the two that `opening`
    // leaves open.
    return "</div>" + key_hints_rml(pad, hints, 2) + "</div>";
}

bool back_event(const SDL_Event& e, bool backspace)
{
    if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN)
        return e.gbutton.button == SDL_GAMEPAD_BUTTON_EAST;
    // Repeats are ignored so that holding Esc does not also act on the page that comes up next.
    if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat)
        return e.key.scancode == SDL_SCANCODE_ESCAPE || (backspace && e.key.scancode == SDL_SCANCODE_BACKSPACE);
    return false;
}

std::function<bool(const SDL_Event&)> close_on_back(game_menu& menu)
{
    return [&menu](const SDL_Event& e) {
        if (!back_event(e, false))
            return false;
        menu.close();
        return true;
    };
}

std::function<void()> stop_action(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    return [&online, &settings, &menu, save] {
        ++online.activity().serial;
        online.stop_activity(false, 0);
        // The room has to be left before the page is built, since page() shows the room as long as
        // room2 is set.
        if (online.rooms2().room2)
            online.room2_leave(false);
        show_online_page(online, settings, menu, save);
    };
}

bool started(const Online& online)
{
    return (online.activity().mode == 1 || online.activity().mode == 2) && online.match().session && online.match().session->begun();
}

std::string peer_shown_name(const Online& online)
{
    if (online.match().session && !online.match().session->peer_name().empty())
        return online.opponent();
    return clean_name(online.match().peer_name);
}

menu_item button_row(tr::text label, std::function<void()> activate)
{
    menu_item row;
    row.label = label;
    row.activate = std::move(activate);
    return row;
}

}  // namespace frame

menu_page page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    if (online.rooms2().room2)
        return room2_page(online, settings, menu, save);
    menu_page p;
    p.title = tr::text(tr::P_ONLINE);
    if (online.activity().mode == 1 || online.activity().mode == 2) {
        // Quick is tested before lobby, so an activity with both set shows the finding screen.
        if (online.activity().quick)
            frame::finding(online, settings, menu, save, p);
        else if (online.activity().lobby)
            frame::room_code(online, settings, menu, save, p);
        else
            frame::waiting(online, settings, menu, save, p);
        return p;
    }
    if (online.activity().mode == 4) {
        frame::watching(online, settings, menu, save, p);
        return p;
    }
    // The retry rows and the renderer share this string. A new one for each page keeps an old
    // refusal from showing up again.
    auto problem = std::make_shared<std::string>();
    // A failure comes before a finished match, so a refusal stored after a match is shown first;
    // once it is cleared, the match result can appear again.
    if (!online.activity().failure.str().empty())
        frame::couldnt_connect(online, settings, menu, save, p, problem);
    else if (online.activity().last.valid && online.activity().last.watched)
        frame::watched_over(online, settings, menu, save, p, problem);
    else if (online.activity().last.valid)
        frame::played_over(online, settings, menu, save, p, problem);
    else
        browser_page(online, settings, menu, save, p, problem);
    return p;
}

void show_online_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    menu.replace(page(online, settings, menu, save), -1);
}

void pop_to_online_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save)
{
    // The size test keeps the last page in place. If that one is not the Online page,
    // show_online_page still replaces it.
    while (menu.pages.size() >= 2 && menu.top_name() != tr::text(tr::P_ONLINE).c_str())
        menu.pop();
    show_online_page(online, settings, menu, save);
}

}  // namespace online_menu

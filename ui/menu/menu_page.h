// A menu page and its rows: plain values that page builders make afresh each
// time a page is shown and hand to game_menu by value.
#pragma once

#include <SDL3/SDL_events.h>

#include <functional>
#include <string>
#include <vector>

// One row. A default row has empty texts, no functions and every flag off.
struct menu_item {
    std::string label;
    // Shown in the note while the row is selected; when empty the page's own
    // help is shown.
    std::string help;
    // The value text on the right, asked at every rendering of the row.
    std::function<std::string()> value;
    // Steps the row's setting: -1 left, +1 right. With `value` it gets arrows.
    std::function<void(int dir)> change;
    // Runs the row; when unset, activating steps change(+1).
    std::function<void()> activate;
    // Cannot be selected: moves skip it, clicks and hovering ignore it.
    bool info = false;
    // Clears the row's setting (Delete, pad North).
    std::function<void()> clear;
    bool heading = false;
    bool sub = false;
    // A non-empty text is shown as a status line under the row.
    std::function<std::string()> status;
    // The status line is "good" when this is set and true, else "error".
    std::function<bool()> status_good;
    bool big = false;
    // The row's identity across rebuilds: replace() keeps the row with the
    // same key selected, and a click on a stale rendering finds it by key.
    std::string key;
};

// One page: a list of rows the menu renders itself, or a custom page whose
// markup comes from `screen` while its rows carry only the behaviour.
struct menu_page {
    // Shown in the crumb line; also the page's identity for the "doesn't
    // fit" log, a custom screen's remembered scroll and stale clicks.
    std::string title;
    // The page's own help, shown in the note while the selected row has none
    // (not an identity: the title is that).
    std::string key;
    std::vector<menu_item> rows;
    // The row selected on entry; -1, out of range or an info row all mean the
    // first selectable row.
    int selected = -1;
    // A custom page's markup, from the selected row and the pad mode.
    std::function<std::string(int selected, bool pad)> screen;
    // A custom page's own event handler, asked first; true when consumed.
    std::function<bool(const SDL_Event&)> on_event;
    // The four flags below only act on a custom page.
    bool text_input = false;        // SDL text input while on top, outside pad mode
    bool own_note = false;          // its screen holds "pagenote" and "pagehelp"
    bool redraw_on_select = false;  // a selection change renders it again
    bool redraw_on_resize = false;  // a change of the height in dp renders it again

    bool custom() const { return bool(screen); }
};

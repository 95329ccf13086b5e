// The rooms browser: the lobby's rooms of this game, filtered and ordered,
// with the actions above them, and its place kept between page builds.
#include "online/screens/menu_frame.h"

#include <algorithm>

namespace online_menu {

namespace {

// A list shorter than the window has n - SHOWN below zero, so the inner max pins its top to 0 and
// keeps the clamp's bounds in order.
int clamp_top(int top, int n) { return std::clamp(top, 0, std::max(0, n - SHOWN)); }

void filter(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, int v)
{
    settings.rooms_show = v;
    save();
    BrowserState& st = online.page_memory().browser;
    st.top = 0;
    st.key.clear();
    menu.replace(page(online, settings, menu, save), -1);
}

// Selects listed room `i` (clamped) from a key or wheel step.
void step_to(BrowserState& st, game_menu& menu, int n, int i)
{
    // std::clamp needs n of at least 1, or its upper bound falls below its lower one. Both callers
    // test n > 0 first.
    browser_select_room(st, menu, n, std::clamp(i, 0, n - 1));
}

// Returns true for an event it has dealt with and false for the rest, such as Up and Down on rows
// 0 to 4. The rooms passed in are the page's own copy, so index i here and row FIRST_ROOM + i mean
// the same room even after the lobby's list has changed.
bool browser_event(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save,
                   const std::vector<Online::RoomRow>& rooms, const SDL_Event& e)
{
    const int n = int(rooms.size());
    const int sel = menu.selected;
    // Negative while an action or tab is selected, so i may be used as an index only after testing
    // sel >= FIRST_ROOM.
    const int i = sel - FIRST_ROOM;
    BrowserState& st = online.page_memory().browser;
    const bool key = e.type == SDL_EVENT_KEY_DOWN;
    const bool pad = e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    // -1 matches no scancode or button tested below, so one comparison chain serves keyboard and
    // gamepad without reading the wrong member of the event union.
    const int sc = key ? int(e.key.scancode) : -1;
    const int b = pad ? int(e.gbutton.button) : -1;

    if (sc == SDL_SCANCODE_F5 || b == SDL_GAMEPAD_BUTTON_WEST) {
        online.rooms_list(settings, true);
        return true;
    }
    if (sc == SDL_SCANCODE_TAB || b == SDL_GAMEPAD_BUTTON_NORTH) {
        if (sel >= FIRST_ROOM && i < n)
            menu.push(room_view(online, settings, menu, save, rooms[size_t(i)]));
        else
            menu.push(name_page(settings, menu, save, nullptr));
        return true;
    }
    if (e.type == SDL_EVENT_MOUSE_WHEEL && n > 0) {
        // The wheel moves the selection, and the list scrolls to follow it. From the actions or
        // tabs it starts at the first visible room: with st.top at 5, a step down selects room 8.
        const int base = sel >= FIRST_ROOM ? i : st.top;
        step_to(st, menu, n, e.wheel.y > 0 ? base - 3 : base + 3);
        return true;
    }
    const bool page_up = sc == SDL_SCANCODE_PAGEUP || b == SDL_GAMEPAD_BUTTON_LEFT_SHOULDER;
    const bool page_down = sc == SDL_SCANCODE_PAGEDOWN || b == SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER;
    if ((page_up || page_down) && n > 0) {
        const int base = sel >= FIRST_ROOM ? i : 0;
        // Overshoot is clamped in step_to: with 25 rooms and SHOWN at 10, Page Down from room 20
        // asks for 30 and lands on 24.
        step_to(st, menu, n, page_up ? base - SHOWN : base + SHOWN);
        return true;
    }
    const bool left = sc == SDL_SCANCODE_LEFT || b == SDL_GAMEPAD_BUTTON_DPAD_LEFT;
    const bool right = sc == SDL_SCANCODE_RIGHT || b == SDL_GAMEPAD_BUTTON_DPAD_RIGHT;
    const bool up = sc == SDL_SCANCODE_UP || b == SDL_GAMEPAD_BUTTON_DPAD_UP;
    const bool down = sc == SDL_SCANCODE_DOWN || b == SDL_GAMEPAD_BUTTON_DPAD_DOWN;
    if ((left || right) && sel >= 1 && sel <= 7) {
        // The actions (1..4) and the tabs (5..7) are two groups; no wrap.
        const int lo = sel <= 4 ? 1 : 5, hi = sel <= 4 ? 4 : 7;
        menu.select(std::clamp(sel + (right ? 1 : -1), lo, hi));
        return true;
    }
    if (sel >= FIRST_ROOM) {
        if (i >= n || !(up || down))
            return false;
        // Up from the first room goes to the tab of the filter in force, rows 5 to 7. The clamp
        // keeps an out-of-range stored setting from selecting some other row.
        if (up && i == 0) {
            st.top = 0;
            menu.select(5 + std::clamp(settings.rooms_show, 0, 2));
        } else {
            browser_select_room(st, menu, n, up ? i - 1 : i + 1);
        }
        return true;
    }
    // Down enters the list at its first visible room, so the list does not scroll. With no rooms,
    // Down is still consumed but moves nothing.
    if (sel >= 5 && sel <= 7 && (up || down)) {
        if (up)
            menu.select(1);
        else if (n > 0)
            browser_select_room(st, menu, n, st.top);
        return true;
    }
    return false;
}

}  // namespace

// Identifies a room across page builds, where its index may change. A change of code, watch or
// first name makes it count as a different room.
std::string room_key(const Online::RoomRow& row) { return row.code + "|" + row.watch + "|" + row.names[0]; }

std::string room_title(const Online::RoomRow& row)
{
    if (row.random)
        return tr::text(tr::QUICK_MATCH_TAG);
    if (!row.name.empty())
        return row.name;
    return tr::fill(tr::HOSTS_ROOM, {{"name", row.names[0]}});
}

// Open rooms come before those playing. Open rooms put the given region first, then the lower
// since; playing rooms put more watchers first, then the lower since. Full ties return false both
// ways, as std::sort's family requires of a comparison.
bool room_list_order(const Online::RoomRow& a, const Online::RoomRow& b, const std::string& region)
{
    if (a.playing != b.playing)
        return !a.playing;
    if (a.playing) {
        if (a.watchers != b.watchers)
            return a.watchers > b.watchers;
        return a.since < b.since;
    }
    const bool ma = a.region == region, mb = b.region == region;
    if (ma != mb)
        return ma;
    return a.since < b.since;
}

// Scrolls just far enough to show room i, then selects it. With SHOWN at 10 and top 0, room 10
// moves top to 1; with top 5, room 3 moves it to 3. Clamping i is what makes Down on the last room
// stay there.
void browser_select_room(BrowserState& st, game_menu& menu, int count, int i)
{
    if (count <= 0)
        return;
    i = std::clamp(i, 0, count - 1);
    if (i < st.top)
        st.top = i;
    else if (i >= st.top + SHOWN)
        st.top = i - (SHOWN - 1);
    menu.select(FIRST_ROOM + i);
}

// Builds the page from the current list: filter, sort, count new rooms, restore the place, then
// append rows. The place comes from st.key, st.anchor and st.action_row, which the function made
// by browser_screen records as it draws.
void browser_page(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page,
                  std::shared_ptr<std::string> problem)
{
    BrowserState& st = online.page_memory().browser;
    std::vector<Online::RoomRow> rooms;
    for (const Online::RoomRow& r : online.rooms_list(settings, false)) {
        if (r.older)
            continue;
        // 1 keeps open rooms and 2 keeps those playing; any other value keeps both.
        if ((settings.rooms_show == 1 && r.playing) || (settings.rooms_show == 2 && !r.playing))
            continue;
        rooms.push_back(r);
    }
    const std::string region = online.lobby().you;
    // The stable sort leaves tied rooms in the lobby's order, so they do not swap lines from one
    // build to the next.
    std::stable_sort(rooms.begin(), rooms.end(), [&region](const Online::RoomRow& a, const Online::RoomRow& b) {
        return room_list_order(a, b, region);
    });
    const int n = int(rooms.size());
    const int version = int(online.lobby().rooms_version);
    st.shown_version = version;

    // New rooms: counted only when the list itself changed, and never on the
    // first list of the run.
    if (version != st.counted_version) {
        const bool had = !st.seen.empty() && st.counted_version >= 0;
        // The insert must stand before `had` in the condition: the first list has to be recorded
        // even though it is not counted, or its rooms would count as new on the next change.
        for (const Online::RoomRow& r : rooms)
            if (st.seen.insert(room_key(r)).second && had)
                ++st.new_above;
        st.counted_version = version;
    }

    // The selected room keeps its line on the screen wherever the new order
    // puts it; the last of equal keys wins.
    int found = -1;
    if (n > 0 && !st.key.empty())
        for (int i = 0; i < n; ++i)
            if (room_key(rooms[size_t(i)]) == st.key)
                found = i;
    if (found >= 0)
        st.top = clamp_top(found - st.anchor, n);
    else
        st.key.clear();
    // Also covers a kept top when the list has shrunk: top 20 with 12 rooms left and SHOWN at 10
    // becomes 2.
    st.top = clamp_top(st.top, n);

    const auto action = [](std::string label, std::function<void()> act) {
        menu_item r;
        r.label = label;
        r.activate = std::move(act);
        return r;
    };
    // The order of these pushes is fixed by numbers used elsewhere: five actions at rows 0 to 4,
    // tabs at 5 to 7, then the rooms, so FIRST_ROOM has to be 8. browser_event and browser_screen
    // both rely on it.
    page.rows.push_back(action(tr::P_YOUR_NAME, [&settings, &menu, save] {
        menu.push(name_page(settings, menu, save, nullptr));
    }));
    // The error goes into the shared string that the screen function also holds, so it appears at
    // the next draw without rebuilding the page.
    page.rows.push_back(action(tr::QUICK_MATCH, [&online, &settings, &menu, save, problem] {
        ensure_name_then(settings, menu, save, [&online, &settings, &menu, save, problem] {
            tr::line err;
            if (online.find_random(settings, err))
                show_online_page(online, settings, menu, save);
            else
                *problem = err.str();
        });
    }));
    page.rows.push_back(action(tr::P_CREATE_ROOM, [&online, &settings, &menu, save] {
        ensure_name_then(settings, menu, save, [&online, &settings, &menu, save] {
            menu.push(create_room_page(online, settings, menu, save));
        });
    }));
    page.rows.push_back(action(tr::P_ENTER_CODE, [&online, &settings, &menu, save] {
        enter_code(online, settings, menu, save);
    }));
    page.rows.push_back(action(tr::P_MORE, [&online, &settings, &menu, save] {
        menu.push(more_page(online, settings, menu, save));
    }));
    const tr::text tabs[3] = {tr::FILTER_ALL, tr::FILTER_OPEN, tr::FILTER_PLAYING};
    for (int v = 0; v < 3; ++v)
        page.rows.push_back(action(tabs[v], [&online, &settings, &menu, save, v] {
            filter(online, settings, menu, save, v);
        }));
    for (const Online::RoomRow& r : rooms)
        page.rows.push_back(action(room_title(r), [&online, &settings, &menu, save, r, problem] {
            // r is captured by copy, because the loop's reference would dangle once the local list
            // is gone.
            room_act(online, settings, menu, save, r, problem, r.v2);
        }));

    // st.action_row can hold a row past the tabs if a selection lay beyond the listed rooms, so it
    // is capped at the last tab.
    page.selected = found >= 0 ? FIRST_ROOM + found : std::min(st.action_row, 7);
    // This copies rooms and must come before the screen is set, since that line moves the vector
    // away.
    page.on_event = [&online, &settings, &menu, save, rooms](const SDL_Event& e) {
        return browser_event(online, settings, menu, save, rooms, e);
    };
    page.screen = browser_screen(online, settings, std::move(rooms), problem);
}

}  // namespace online_menu

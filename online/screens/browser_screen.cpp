// The rooms browser's screen: header, actions, filter tabs, up to ten room
// rows or a note on why none are listed, the scroll bar and the footer.
#include "online/screens/menu_frame.h"

#include "ui/menu/markup.h"

#include <algorithm>

namespace online_menu {

namespace {

// Whether Enter on this room watches (rather than joins).
bool watches(const Online& online, const Online::RoomRow& r) { return r.playing && online.lobby().watch_feature && !r.v2; }

// Chooses the note shown in place of rooms. The list's state is tested before the filter, so a
// list that is loading, off or unreachable is not blamed on the filter.
std::string empty_note(Online& online, const OnlineSettings& settings)
{
    const int state = online.lobby().rooms_state;
    // Counts the list before this page's filter. A total above zero with nothing shown means the
    // filter may be hiding rooms, and the note then points to the tab for all of them.
    const size_t total = online.rooms_list(settings, false).size();
    tr::text title{}, more{};
    bool has_more = true;
    if (state <= 0) {
        title = tr::LOOKING_FOR_ROOMS;
        has_more = false;
    } else if (state == 3) {
        title = tr::ROOMS_OFF;
        more = tr::ROOMS_OFF_MORE;
    } else if (state == 2) {
        title = tr::ONLINE_UNREACHABLE;
        more = tr::ONLINE_UNREACHABLE_MORE;
    } else if (total > 0 && settings.rooms_show == 1) {
        title = tr::NO_OPEN_ROOMS;
        more = tr::ALL_SHOWS_EVERY_ROOM;
    } else if (total > 0 && settings.rooms_show == 2) {
        title = tr::NO_MATCHES_LISTED;
        more = tr::ALL_SHOWS_EVERY_ROOM;
    } else {
        // Reached when the list is empty, or when neither the open nor the playing filter is set.
        title = tr::NO_ROOMS;
        more = tr::NO_ROOMS_MORE;
    }
    // The leading space lets the word be appended as a second class on both the icon and the
    // title.
    const std::string bad = state == 2 ? " bad" : "";
    std::string out = "<div class=\"bicon" + bad +
                      "\"><div style=\"top: 9dp;\"></div><div style=\"top: 19dp; right: 22dp;\"></div></div>"
                      "<div class=\"bempty" + bad + "\">" + menu_escape(title) + "</div>";
    if (has_more)
        out += "<div class=\"bempty2\">" + menu_escape(more) + "</div>";
    return out;
}

// Builds one line of the list. i is the index in the whole filtered list, not the line on the
// screen, so that FIRST_ROOM + i matches the row browser_page pushed for the same room.
std::string room_row(const Online& online, const Online::RoomRow& r, int i, int selected)
{
    std::string out = "<div " + menu_row(FIRST_ROOM + i, selected, "brow") + "><div class=\"c1\">";
    if (r.random) {
        out += "<span class=\"qm\">" + menu_escape(tr::text(tr::QUICK_MATCH_TAG)) + "</span>";
    } else {
        // The limit counts UTF-8 bytes, not letters: a title of 16 bytes stays whole, and one of
        // 17 is shortened and given an ellipsis.
        std::string t = room_title(r);
        // Names come from other players and titles from translations: the
        // cut falls between characters.
        if (t.size() > 16)
            t = std::string(menu_markup::snippet(t, 15)) + "\xE2\x80\xA6";
        // Escaping comes after the cut, otherwise the cut could split an entity such as &amp; and
        // its extra characters would count towards the limit.
        out += menu_escape(t);
    }
    // A random room gets a dash in the host column instead of a flag and name.
    out += "</div><div class=\"c2\">";
    if (r.random)
        out += "<span class=\"nohost\">\xE2\x80\x94</span>";
    else
        out += flag_sprite_rml(r.countries[0], "flag s") + menu_escape(r.names[0]);
    // The second player's name and country and the score are read just for a room that is playing;
    // an open one shows a fixed label.
    out += "</div><div class=\"c3\">";
    if (r.playing)
        out += "<span class=\"mark\">\xE2\x97\x8F</span><span class=\"pn\">" + flag_sprite_rml(r.countries[0], "flag s") +
               menu_escape(r.names[0]) + "</span><span class=\"sc\">" + std::to_string(r.score[0]) + "\xE2\x80\x93" +
               std::to_string(r.score[1]) + "</span><span class=\"pn\">" + flag_sprite_rml(r.countries[1], "flag s") +
               menu_escape(r.names[1]) + "</span>";
    else
        out += "<span class=\"mark open\">\xE2\x97\x8B</span><span class=\"wt\">" + menu_escape(tr::text(tr::ROW_OPEN)) +
               "</span>";
    // Zero watchers leaves the cell blank rather than printing 0.
    out += "</div><div class=\"c5\">";
    if (r.watchers != 0)
        out += std::to_string(r.watchers);
    // The label uses the same test as the footer hint, so the two agree on whether Enter watches
    // or joins.
    out += "</div><div class=\"c7\">" + menu_escape(tr::text(watches(online, r) ? tr::ROW_WATCH : tr::ROW_JOIN)) +
           "</div></div>";
    return out;
}

}  // namespace

// `on` marks the filter in force, while `selected` is the menu's current row. The two are
// independent: a tab can be on while the selection is in the list.
std::string filter_tab_rml(int index, int selected, tr::text text, bool on)
{
    return "<div " + menu_row(index, selected, on ? "bf on" : "bf") + ">" + menu_escape(text) + "</div>";
}

// Returns the function that draws the page. It owns its room list and shares `problem`, but holds
// online and settings by reference, so both must outlive the page. Drawing also has side effects:
// it adjusts the scroll position and records the place that browser_page restores on the next
// build.
std::function<std::string(int, bool)> browser_screen(Online& online, OnlineSettings& settings,
                                                     std::vector<Online::RoomRow> rooms,
                                                     std::shared_ptr<std::string> problem)
{
    return [&online, &settings, rooms = std::move(rooms), problem](int selected, bool pad) {
        const int n = int(rooms.size());
        BrowserState& st = online.page_memory().browser;
        // Repeats the scrolling in browser_select_room, because a selection can also arrive
        // without passing through it, as when browser_page sets page.selected directly.
        if (selected >= FIRST_ROOM && selected - FIRST_ROOM < n) {
            const int i = selected - FIRST_ROOM;
            if (i < st.top)
                st.top = i;
            else if (i >= st.top + SHOWN)
                st.top = i - (SHOWN - 1);
            st.key = room_key(rooms[size_t(i)]);
            // The room's line within the window, taken after st.top is settled: index 12 with top
            // 8 gives 4. browser_page subtracts it from the room's new index to hold the line
            // steady.
            st.anchor = i - st.top;
        } else {
            // An empty key tells the next build that no room was selected, so it goes back to the
            // row saved here.
            st.key.clear();
            st.action_row = selected;
        }
        // At the head of the list nothing lies above the window, so the count of new rooms starts
        // over.
        if (st.top == 0)
            st.new_above = 0;
        const int players = online.players_online(settings);

        std::string out = "<div class=\"scr\"><div class=\"bhead\"><div class=\"btitle\">" +
                          menu_escape(tr::text(tr::ONLINE)) + "</div><div class=\"bgame\">" +
                          menu_escape(tr::text(online.match().identity.game == "kx3bn" ? tr::GAME_KX3BN : tr::GAME_KX3)) +
                          "</div><div " + menu_row(0, selected, "chip bchip") + ">";
        // Row 0 is the player's own name chip; without a name it becomes a prompt to set one.
        if (!settings.name.empty())
            out += "<div class=\"who\">" + menu_escape(tr::text(tr::PLAYING_AS)) + "</div>" +
                   flag_sprite_rml(online.match().country_code, "flag") + "<div class=\"me\">" + menu_escape(settings.name) +
                   "</div>";
        else
            out += "<div class=\"me\">" + menu_escape(tr::text(tr::SET_YOUR_NAME)) + "</div>";

        // The numbers given to menu_row, here 1 and below 2 to 4, must follow the order in which
        // browser_page pushes its actions, or the highlight and the action run would differ.
        out += "</div></div><div class=\"bacts\"><div " + menu_row(1, selected, "ab") + ">" +
               menu_escape(tr::text(tr::QUICK_MATCH));
        if (players > 0)
            out += "<span class=\"abs\"><span class=\"live\"></span>" +
                   menu_escape(tr::fill(tr::N_ONLINE, {{"n", std::to_string(players)}})) + "</span>";
        out += "</div><div " + menu_row(2, selected, "ab") + ">" + menu_escape(tr::text(tr::CREATE_ROOM)) +
               "</div><div " + menu_row(3, selected, "ab") + ">" + menu_escape(tr::text(tr::ENTER_CODE)) +
               "</div><div class=\"abgap\"></div><div " + menu_row(4, selected, "ab abmore") + ">" +
               menu_escape(tr::text(tr::MORE)) + "</div></div>";

        // Tab row 5 + v stands for filter value v, the same mapping browser_page uses when it
        // pushes the tabs.
        out += "<div class=\"bfilt\">" + filter_tab_rml(5, selected, tr::FILTER_ALL, settings.rooms_show == 0) +
               filter_tab_rml(6, selected, tr::FILTER_OPEN, settings.rooms_show == 1) +
               filter_tab_rml(7, selected, tr::FILTER_PLAYING, settings.rooms_show == 2) + "<div class=\"bcount\">";
        std::string count;
        // With 25 rooms, SHOWN at 10 and top 10, the range reads 11 to 20 of 25. Shorter lists
        // show just the number of rooms, and an empty one leaves the text blank.
        if (n >= 11)
            count = tr::fill(tr::ROWS_RANGE, {{"from", std::to_string(st.top + 1)},
                                              {"to", std::to_string(std::min(st.top + SHOWN, n))},
                                              {"n", std::to_string(n)}});
        else if (n == 1)
            count = tr::text(tr::ONE_ROOM);
        else if (n > 1)
            count = tr::fill(tr::N_ROOMS, {{"n", std::to_string(n)}});
        out += menu_escape(count);
        if (st.new_above > 0 && st.top > 0)
            out += "<span class=\"bnewc\">" +
                   menu_escape(tr::fill(tr::N_NEW_ABOVE, {{"n", std::to_string(st.new_above)}})) + "</span>";
        out += "</div></div>";

        out += "<div class=\"blist\"><div class=\"bcols\"><div class=\"c1\">" + menu_escape(tr::text(tr::COL_ROOM)) +
               "</div><div class=\"c2\">" + menu_escape(tr::text(tr::COL_HOST)) + "</div><div class=\"c3\">" +
               menu_escape(tr::text(tr::COL_STATUS)) + "</div><div class=\"c5\">" +
               menu_escape(tr::text(tr::COL_WATCHING)) + "</div><div class=\"c7\"></div></div>";
        if (n == 0)
            out += empty_note(online, settings);
        // Draws the visible window alone; the test against n ends it early when fewer than SHOWN
        // rooms remain.
        for (int i = st.top; i < n && i < st.top + SHOWN; ++i)
            out += room_row(online, rooms[size_t(i)], i, selected);
        out += "</div>";

        if (n >= 11) {
            // The track is 404dp high and the thumb takes the share of ten rows in n: 25 rooms
            // give 161dp. At 200 rooms the share would be 20dp, so the floor of 24dp applies.
            const int thumb = std::max(4040 / n, 24);
            // Spreads the free track over the possible tops. With 25 rooms and SHOWN at 10, top 15
            // gives 243 * 15 / 15 = 243, and 243 + 161 reaches the track's end at 404. Multiplying
            // before dividing keeps the integer result from collapsing to 0. The divisor stays
            // positive as long as SHOWN is below the 11 tested above.
            const int offset = (404 - thumb) * st.top / (n - SHOWN);
            out += "<div class=\"bsb\" style=\"top: 224dp; height: 404dp;\"></div><div class=\"bsbt\" style=\"top: " +
                   std::to_string(224 + offset) + "dp; height: " + std::to_string(thumb) + "dp;\"></div>";
        }
        if (online.lobby().watch_feature)
            out += "<div class=\"bnote\">" + menu_escape(tr::text(tr::BROWSER_NOTE)) + "</div>";
        // Read at draw time, since the quick match action may fill the string after the page was
        // built. The pointer itself must not be null.
        if (!problem->empty())
            out += "<div class=\"bproblem\">" + menu_escape(*problem) + "</div>";

        // The index test has to come before rooms is read for the hint, because the selection may
        // be an action, a tab or a row past the list.
        const bool on_room = selected >= FIRST_ROOM && selected - FIRST_ROOM < n;
        const tr::text first = !on_room ? tr::HINT_SELECT
                               : watches(online, rooms[size_t(selected - FIRST_ROOM)]) ? tr::HINT_WATCH
                                                                                       : tr::HINT_JOIN;
        const KeyHint hints[4] = {{"A", "Enter", tr::line(first)},
                                  {"Y", "Tab", tr::line(on_room ? tr::HINT_ROOM : tr::HINT_NAME)},
                                  {"LB/RB", "PgUp/PgDn", tr::line(tr::HINT_PAGE)},
                                  {"B", "Esc", tr::line(tr::HINT_BACK)}};
        out += key_hints_rml(pad, hints, 4);
        // Closes the outer "scr" element opened at the start of the string.
        return out + "</div>";
    };
}

}  // namespace online_menu

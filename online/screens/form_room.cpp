// One listed room: watching or joining it, and its Room page.
#include "online/screens/menu_frame.h"

#include "ui/menu/markup.h"

namespace online_menu {

namespace {

// Prefers the room's own code and falls back to the watch code. The result is empty when both are,
// which room_act handles.
std::string target_code(const Online::RoomRow& row) { return row.code.empty() ? row.watch : row.code; }

// Six characters are split for reading, so "ABCDEF" becomes "ABC-DEF". Other lengths, an empty
// code included, show a fixed placeholder.
std::string shown_code(const std::string& code)
{
    return code.size() == 6 ? code.substr(0, 3) + "-" + code.substr(3) : "\xE2\x80\x94";
}

// The code is copied into the continuation because the caller's string may be gone by the time it
// runs. The problem is shared so that a late failure still reaches the page that shows it.
void join_step(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, const std::string& code,
               std::shared_ptr<std::string> problem, bool room2)
{
    ensure_name_then(settings, menu, save, [&online, &settings, &menu, save, code, problem, room2] {
        tr::line err;
        // The flag picks the call that matches the kind of room; the result is handled alike for
        // both.
        const bool ok = room2 ? online.room2_enter(settings, code, err, false)
                              : online.join_room(settings, code, err, false);
        if (ok)
            pop_to_online_page(online, settings, menu, save);
        else
            *problem = err.str();
    });
}

}  // namespace

// The tests run from the strongest reason down: no code at all, then joining, then watching, then
// what is left when watching is off. Reordering them changes which action a row gets.
void room_act(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, const Online::RoomRow& row,
              std::shared_ptr<std::string> problem, bool join)
{
    const std::string code = target_code(row);
    // Without a code there is nothing to send, so the player is asked to type one.
    if (code.empty()) {
        ensure_name_then(settings, menu, save, [&online, &settings, &menu, save] {
            menu.push(code_page(online, settings, menu, save));
        });
        return;
    }
    // A room with no game in play is joined even when join is false, as there is nothing to watch
    // yet.
    if (join || !row.playing) {
        join_step(online, settings, menu, save, code, problem, row.v2);
        return;
    }
    if (online.lobby().watch_feature) {
        // A v2 row without a watch code is entered as a room instead. The code is then the room's
        // own, since an empty pair has already been turned away above.
        if (row.v2 && row.watch.empty()) {
            join_step(online, settings, menu, save, code, problem, true);
            return;
        }
        tr::line err;
        // Prefers the watch code and otherwise uses the room's code. Watching does not pass
        // through ensure_name_then, unlike joining.
        if (online.watch(settings, row.watch.empty() ? code : row.watch, err))
            pop_to_online_page(online, settings, menu, save);
        else
            *problem = err.str();
        return;
    }
    // A row known only by its watch code cannot be joined, so a playing room with an empty code
    // and watch code "ABCDEF" ends here with the message, as does a random one. Other rooms are
    // joined instead.
    if (row.random || row.code.empty())
        *problem = tr::text(tr::WATCH_OFF);
    else
        join_step(online, settings, menu, save, code, problem, row.v2);
}

// The row is copied into the callbacks, so the page shows and acts on the room as it was when
// opened, while the lobby's watch feature is read again on a press.
menu_page room_view(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save,
                    const Online::RoomRow& row)
{
    auto problem = std::make_shared<std::string>();
    menu_page p;
    p.title = tr::text(tr::P_ROOM);
    // A value of -1 marks a button that has no row. With both present the indexes are 0, 1 and 2
    // for BACK; with neither, BACK is 0.
    int watch_at = -1, join_at = -1;
    // A v2 room gets no WATCH button, so it is entered through JOIN.
    if (row.playing && online.lobby().watch_feature && !row.v2) {
        watch_at = int(p.rows.size());
        p.rows.push_back(frame::button_row(tr::BUTTON_WATCH, [&online, &settings, &menu, save, row, problem] {
            room_act(online, settings, menu, save, row, problem, false);
        }));
    }
    // A random room cannot be joined from here, so it offers at most WATCH and BACK.
    if (!row.random) {
        join_at = int(p.rows.size());
        p.rows.push_back(frame::button_row(tr::BUTTON_JOIN, [&online, &settings, &menu, save, row, problem] {
            room_act(online, settings, menu, save, row, problem, true);
        }));
    }
    const int back_at = int(p.rows.size());
    p.rows.push_back(frame::button_row(tr::BACK, [&menu] { menu.pop(); }));
    // The page opens on WATCH if there is one, then on JOIN, then on BACK, which exists in every
    // case.
    p.selected = watch_at >= 0 ? watch_at : join_at >= 0 ? join_at : back_at;
    p.on_event = [&menu](const SDL_Event& e) {
        if (!frame::back_event(e, true))
            return false;
        menu.pop();
        return true;
    };
    p.screen = [row, watch_at, join_at, back_at, problem](int selected, bool pad) {
        const std::string code = shown_code(target_code(row));
        std::string out = "<div class=\"scr\"><div class=\"col\"><div class=\"title\">" + menu_escape(room_title(row)) +
                          "</div><div class=\"sub small\">";
        // The first two texts are filled and then escaped whole. The hosted-by line holds flag
        // markup, so its template is escaped first and the name and code separately; escaping the
        // result would show the tags as text.
        if (row.random)
            out += menu_escape(tr::fill(tr::ROOM_QUICK_SUB, {{"code", code}}));
        else if (row.v2)
            out += menu_escape(tr::fill(tr::ROOM2_CODE, {{"code", code}}));
        else
            out += tr::fill(menu_escape(tr::text(tr::ROOM_HOSTED_BY)),
                            {{"flag", flag_sprite_rml(row.countries[0], "flag s hb")},
                             {"name", menu_escape(row.names[0])},
                             {"code", menu_escape(code)}});
        out += "</div><div class=\"panes\"><div class=\"pane\">";
        // A line of 0 or less reads as nobody waiting, and 3 fills the count with 3. The row is
        // captured by reference, which is fine because the lambda is used within this draw.
        const auto waiting = [&row] {
            return row.line < 1 ? std::string(tr::text(tr::NOBODY_WAITING))
                                : tr::fill(tr::N_WAITING_TO_PLAY, {{"n", std::to_string(row.line)}});
        };
        // An empty second name means there is no opponent, so the VS part is left out; an empty
        // first name gets a placeholder.
        if (row.v2) {
            out += "<div class=\"ph\">" + menu_escape(tr::text(tr::ROOM2_TABLE)) + "</div><div class=\"pvs\">" +
                   flag_sprite_rml(row.countries[0], "flag") +
                   menu_escape(row.names[0].empty() ? "\xE2\x80\x94" : row.names[0]);
            if (!row.names[1].empty())
                out += "<span class=\"psc\">VS</span>" + menu_escape(row.names[1]) +
                       flag_sprite_rml(row.countries[1], "flag r");
            out += "</div><div class=\"pq\">";
            // One line is shown, by priority: a running streak, then the number watching if there
            // is an opponent, then the waiting text.
            if (row.streak > 0)
                out += menu_escape(room2_streak_text(row.streak));
            else if (!row.names[1].empty())
                out += menu_escape(tr::fill(tr::N_WATCHING, {{"n", std::to_string(row.watchers)}}));
            else
                out += menu_escape(tr::text(tr::ROOM2_WAITING));
            out += "</div></div><div class=\"pane\"><div class=\"ph\">" + menu_escape(tr::text(tr::ROOM2_LINE)) +
                   "</div><div class=\"pq\">" + menu_escape(waiting()) + "</div></div></div>";
        } else {
            // The score and second name are drawn for a game in play; an open room shows just its
            // first name and the waiting text.
            if (row.playing)
                out += "<div class=\"ph\">" + menu_escape(tr::text(tr::ROOM_PLAYING)) + "</div><div class=\"pvs\">" +
                       flag_sprite_rml(row.countries[0], "flag") + menu_escape(row.names[0]) + "<span class=\"psc\">" +
                       std::to_string(row.score[0]) + " \xE2\x80\x93 " + std::to_string(row.score[1]) + "</span>" +
                       menu_escape(row.names[1]) + flag_sprite_rml(row.countries[1], "flag r") +
                       "</div><div class=\"pq\">" +
                       menu_escape(tr::fill(tr::N_WATCHING, {{"n", std::to_string(row.watchers)}})) + "</div>";
            else
                out += "<div class=\"ph\">" + menu_escape(tr::text(tr::ROOM_OPEN)) + "</div><div class=\"pvs\">" +
                       flag_sprite_rml(row.countries[0], "flag") + menu_escape(row.names[0]) +
                       "</div><div class=\"pq\">" + menu_escape(tr::text(tr::WAITING_FOR_PLAYER)) + "</div>";
            // The pane opened above is still open here. A room that is not random closes it and
            // opens a second one, so the two closing tags below fit both cases: one for the last
            // pane, one for the panes.
            if (!row.random)
                out += "</div><div class=\"pane\"><div class=\"ph\">" + menu_escape(tr::text(tr::ROOM_NEXT)) +
                       "</div><div class=\"pq\">" +
                       menu_escape(!row.playing ? std::string(tr::text(tr::JOIN_AND_PLAY)) : waiting()) + "</div>";
            out += "</div></div>";
        }
        if (!problem->empty())
            out += "<div class=\"problem\">" + menu_escape(*problem) + "</div>";
        // The labels and order repeat those of the rows, and the indexes tie each button to its
        // row. JOIN reads as play next for a room that is playing and not v2, though the row
        // behind it is the same.
        out += "<div class=\"btns\">" + frame::button(watch_at, selected, tr::text(tr::BUTTON_WATCH)) +
               frame::button(join_at, selected,
                             tr::text(!row.v2 && row.playing ? tr::BUTTON_PLAY_NEXT : tr::BUTTON_JOIN)) +
               frame::button(back_at, selected, tr::text(tr::BUTTON_BACK)) + "</div></div>";
        const KeyHint hints[2] = {{"A", "Enter", tr::line(tr::HINT_SELECT)}, {"B", "Esc", tr::line(tr::HINT_BACK)}};
        return out + key_hints_rml(pad, hints, 2) + "</div>";
    };
    return p;
}

}  // namespace online_menu

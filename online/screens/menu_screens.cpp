// The screens of a running activity: finding an opponent, a room code,
// waiting for a player by address, and watching a match.
#include "online/screens/menu_frame.h"

#include "ui/menu/markup.h"

namespace online_menu {


namespace frame {

namespace {

// The label becomes a string each time a screen is drawn, because Step holds text already in the
// current language. The screens below only pass states 0, 1 and 2.
Step step(tr::text label, int state) { return Step{std::string(label), state}; }

std::string steps_piece(const std::vector<Step>& steps)
{
    return "<div class=\"stepsat\">" + render_steps(steps) + "</div>";
}

// Takes plain text and escapes it here, so player names and room codes go in raw; text escaped
// beforehand would show its entities.
std::string title(const std::string& text) { return "<div class=\"title\">" + menu_escape(text) + "</div>"; }

}  // namespace

// Like the three functions below, this fills a page in two stages. Rows, selection and events are
// set once, while the screen function runs at each draw and reads the controller afresh. It
// therefore holds `online` by reference, and the controller must outlive the page.
void finding(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page)
{
    page.rows.push_back(button_row(tr::BUTTON_STOP, stop_action(online, settings, menu, save)));
    page.selected = 0;
    page.on_event = close_on_back(menu);
    // `stop` is the index of the Stop row pushed above; a row added before it would need this
    // number moved too, or the wrong button would be drawn as selected.
    page.screen = [&online, stop = 0](int selected, bool pad) {
        // Lobby steps 1 and 5 both count as searching. Every other value falls through to the
        // opponent found display, so a further searching step has to be added to this test.
        const bool searching = online.activity().lobby_step == 1 || online.activity().lobby_step == 5;
        const bool begun = started(online);
        std::string out = opening;
        if (searching) {
            // The blank second line holds the place that the flag and name take once an opponent
            // is found.
            out += title(tr::text(tr::FINDING_OPPONENT)) + "<div class=\"sub\">&nbsp;</div>";
        } else {
            std::string name = peer_shown_name(online);
            if (name.empty())
                name = tr::text(tr::YOUR_OPPONENT);
            out += title(tr::text(tr::OPPONENT_FOUND)) + "<div class=\"sub\">" +
                   flag_sprite_rml(online.match().peer_country, "flag") + menu_escape(name) + "</div>";
        }
        // While searching, before the match has begun, the states are 1, 0, 0, 0. With an opponent
        // found they are 2, 2, 1, 0, and once the match has begun 2, 2, 2, 1.
        out += steps_piece({step(tr::STEP_SEARCH, searching ? 1 : 2), step(tr::STEP_FOUND, searching ? 0 : 2),
                            step(tr::STEP_CONNECT, begun ? 2 : !searching ? 1 : 0),
                            step(tr::STEP_FIGHT, begun ? 1 : 0)});
        out += "<div class=\"status\">" + menu_escape(online.status()) + "</div>";
        out += "<div class=\"btns\">" + button(stop, selected, tr::text(tr::BUTTON_STOP)) + "</div>";
        if (online.lobby().watch_feature)
            out += "<div class=\"note quiet\">" + menu_escape(tr::text(tr::QUICK_WATCHABLE)) + "</div>";
        return out + end(pad, tr::HINT_SOLO_WAIT);
    };
}

void room_code(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page)
{
    // Fixed when the page is built, since the rows depend on it. PageUpkeep::step builds the page
    // again when the mode changes while the Online page is on top.
    const bool host = online.activity().mode == 1;
    if (host) {
        page.rows.push_back(button_row(tr::BUTTON_COPY_CODE, [&online, &menu] {
            // The code is read at the press, not when the page was built. With no code yet, the
            // clipboard and the copied note are left as they were.
            const std::string code = online.room_code_text();
            if (code.empty())
                return;
            SDL_SetClipboardText(code.c_str());
            PageMemory& note = online.page_memory();
            // The note lasts 4000 menu ticks and is tied to the activity's serial, so it does not
            // carry over into a later activity. The timed rebuild is what takes it off the screen
            // when nothing else causes a draw.
            note.copied_until = menu.ticks() + 4000;
            note.copied_serial = online.activity().serial;
            menu.rebuild_after(4000);
        }));
    }
    page.rows.push_back(button_row(tr::BUTTON_STOP, stop_action(online, settings, menu, save)));
    page.selected = 0;
    page.on_event = close_on_back(menu);
    // These must follow the order of the rows pushed above. A host has Copy at 0 and Stop at 1; a
    // guest has no Copy row, marked by -1, so Stop is at 0.
    const int copy = host ? 0 : -1;
    const int stop = host ? 1 : 0;
    page.screen = [&online, &menu, host, copy, stop](int selected, bool pad) {
        const int s = online.activity().lobby_step;
        const bool begun = started(online);
        std::string out = opening;
        std::vector<Step> steps;
        if (host) {
            out += title(tr::text(tr::YOUR_ROOM_CODE));
            if (!online.lobby().listed_as.empty())
                out += "<div class=\"sub\">" + menu_escape(tr::fill(tr::LISTED_AS, {{"room", online.lobby().listed_as}})) +
                       "</div>";
            std::string code = online.room_code_text();
            // Drops the fourth character, the separator, because the boxes draw their own dash:
            // "ABC-DEF" becomes "ABCDEF" and fills six boxes. The size test keeps substr(4) in
            // range, and a shorter or empty code passes unchanged.
            if (code.size() > 3)
                code = code.substr(0, 3) + code.substr(4);
            out += "<div style=\"margin-top: 28dp\">" + typed_code_rml(code, 6, "big", false, true, "") + "</div>";
            // Lobby step 3 gives 2, 1, 0, 0: the room is open and the opponent is awaited. Step 6
            // gives 2, 2, 1, 0, and other steps give 1, 0, 0, 0. Once the match has begun, the
            // last two become 2 and 1.
            steps = {step(tr::STEP_ROOM_OPEN, s == 3 || s == 6 ? 2 : 1),
                     step(tr::STEP_OPPONENT, s == 6 ? 2 : s == 3 ? 1 : 0),
                     step(tr::STEP_CONNECT, begun ? 2 : s == 6 ? 1 : 0), step(tr::STEP_FIGHT, begun ? 1 : 0)};
        } else {
            out += title(tr::fill(tr::JOINING_X, {{"what", online.room_code_text()}}));
            const std::string name = peer_shown_name(online);
            out += "<div class=\"sub\">";
            if (name.empty())
                out += "&nbsp;";
            else
                out += flag_sprite_rml(online.match().peer_country, "flag") +
                       menu_escape(tr::fill(tr::NAMES_ROOM, {{"name", name}}));
            out += "</div>";
            // The code step is done from the start, since a guest gets here by giving a code.
            // Lobby step 6 marks the room as found and makes connecting the current step.
            steps = {step(tr::STEP_CODE, 2), step(tr::STEP_ROOM_FOUND, s == 6 ? 2 : 1),
                     step(tr::STEP_CONNECT, begun ? 2 : s == 6 ? 1 : 0), step(tr::STEP_FIGHT, begun ? 1 : 0)};
        }
        out += steps_piece(steps);
        const uint64_t now = menu.ticks();
        const PageMemory& note = online.page_memory();
        // One status line shows at a time, in this order: the copied note, the host's problem,
        // then the ordinary status. A problem thus stays hidden until the note runs out.
        if (host && now < note.copied_until && online.activity().serial == note.copied_serial) {
            out += "<div class=\"status good\">" + menu_escape(tr::text(tr::COPIED)) + "</div>";
            // A timed rebuild asked for earlier than the note's end may be
            // the one pending now: ask again so the note goes on time.
            menu.rebuild_after(note.copied_until - now);
        } else if (host && !online.activity().host_problem.str().empty()) {
            out += "<div class=\"status bad\">" + menu_escape(online.activity().host_problem.str()) + "</div>";
        } else {
            out += "<div class=\"status\">" + menu_escape(online.status());
            // Only a guest who has found the room but whose match has not begun gets this extra
            // explanation of the connection attempt.
            if (!host && !begun && s == 6)
                out += "<span class=\"why\">" + menu_escape(tr::text(tr::DIRECT_THEN_RELAY)) + "</span>";
            out += "</div>";
        }
        out += "<div class=\"btns\">" + button(copy, selected, tr::text(tr::BUTTON_COPY_CODE_CAPS)) +
               button(stop, selected, tr::text(tr::BUTTON_STOP)) + "</div>";
        return out + end(pad, host ? tr::HINT_SOLO_WAIT : tr::HINT_BACK_TO_GAME);
    };
}

void waiting(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page)
{
    page.rows.push_back(button_row(tr::BUTTON_STOP, stop_action(online, settings, menu, save)));
    page.selected = 0;
    page.on_event = close_on_back(menu);
    const bool host = online.activity().mode == 1;
    page.screen = [&online, &settings, host, stop = 0](int selected, bool pad) {
        const bool begun = started(online);
        // A name from the session comes first; without one, the match's own peer name counts only
        // if something is left after cleaning.
        const bool named = online.match().session && !online.match().session->peer_name().empty()
                               ? true
                               : !clean_name(online.match().peer_name).empty();
        // Port 7700 is left off the shown addresses, while 7701 adds ":7701" to each of them.
        const std::string port = online.match().host_port == 7700 ? "" : ":" + std::to_string(online.match().host_port);
        std::string out = opening;
        std::vector<Step> steps;
        if (host) {
            out += "<div class=\"title\">" + menu_escape(tr::text(tr::WAITING_FOR_A_PLAYER)) +
                   "</div><div class=\"sub\">";
            const auto& list = online.match().host_addresses;
            // No address and one address share this layout. An empty list or an empty first entry
            // shows the no network text, without a port.
            if (list.size() <= 1) {
                const std::string first = list.empty() ? "" : list[0].first;
                out += menu_escape(tr::text(tr::ADDR_HOST_SUB)) + "</div><div class=\"address\">" +
                       (first.empty() ? menu_escape(tr::text(tr::NO_NETWORK)) : menu_escape(first + port)) + "</div>";
            } else {
                // Two or three addresses use the normal list and four or more the "many" style.
                // The loop stops at six, so eight addresses show only the first six.
                out += menu_escape(tr::text(tr::ADDR_HOST_SUB_MANY)) +
                       (list.size() <= 3 ? "</div><div class=\"addresses\">" : "</div><div class=\"addresses many\">");
                for (size_t i = 0; i < list.size() && i < 6; ++i)
                    out += "<div class=\"addr\"><span class=\"ip\">" + menu_escape(list[i].first + port) +
                           "</span><span class=\"nic\">" + (list[i].second.empty() ? " " : menu_escape(list[i].second)) +
                           "</span></div>";
                out += "</div>";
            }
            // The host's states go from 1, 0, 0 to 2, 1, 0 when the player's name is known. The
            // start of the match sets the last two to 2 and 1.
            steps = {Step{tr::text(tr::STEP_OPPONENT), named ? 2 : 1}, Step{tr::text(tr::STEP_CONNECT), begun ? 2 : named ? 1 : 0},
                     Step{tr::text(tr::STEP_FIGHT), begun ? 1 : 0}};
        } else {
            // `settings` is held by reference, so this is the address as it stands at the draw.
            out += "<div class=\"title\">" + menu_escape(tr::fill(tr::JOINING_X, {{"what", settings.address}})) +
                   "</div><div class=\"sub\">" + menu_escape(tr::text(tr::BY_ADDRESS)) + "</div>";
            steps = {Step{tr::text(tr::STEP_CONNECT), begun ? 2 : 1}, Step{tr::text(tr::STEP_FIGHT), begun ? 1 : 0}};
        }
        out += steps_piece(steps) + "<div class=\"status\">" + menu_escape(online.status()) + "</div>";
        out += "<div class=\"btns\">" + button(stop, selected, tr::text(tr::BUTTON_STOP)) + "</div>";
        return out + end(pad, host ? tr::HINT_SOLO_WAIT : tr::HINT_BACK_TO_GAME);
    };
}

void watching(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page)
{
    page.rows.push_back(button_row(tr::BUTTON_STOP, stop_action(online, settings, menu, save)));
    page.selected = 0;
    page.on_event = close_on_back(menu);
    page.screen = [&online, stop = 0](int selected, bool pad) {
        // 0 no spectator yet, 1 getting the match, 2 replaying toward the
        // live match, 3 caught up with it.
        const int s = online.watch_step();
        const std::string p1 = online.player_name(0), p2 = online.player_name(1);
        std::string out = opening + title(tr::fill(tr::WATCHING_CODE, {{"code", online.watch_code_text()}}));
        // The line stays blank while the first player's name is empty. Otherwise the template and
        // both names are escaped before filling, because the flags are markup and escaping the
        // finished line would print their tags as text.
        out += "<div class=\"sub\">";
        if (p1.empty())
            out += "&nbsp;";
        else
            out += tr::fill(menu_escape(tr::text(tr::P1_VS_P2)),
                            {{"p1", flag_sprite_rml(online.player_country(0), "flag") + menu_escape(p1)},
                             {"p2", menu_escape(p2) + flag_sprite_rml(online.player_country(1), "flag r")}});
        out += "</div>";
        // Each watch step moves the current mark one place on: step 0 gives 1, 0, 0, 0, step 2
        // gives 2, 2, 1, 0 and step 3 gives 2, 2, 2, 1.
        out += steps_piece({step(tr::STEP_FIND, s == 0 ? 1 : 2), step(tr::STEP_START, s == 1 ? 1 : s > 1 ? 2 : 0),
                            step(tr::STEP_CATCH_UP, s == 2 ? 1 : s > 2 ? 2 : 0), step(tr::STEP_WATCH, s == 3 ? 1 : 0)});
        out += "<div class=\"status\">" + menu_escape(online.watch_status()) + "</div>";
        out += "<div class=\"btns\">" + button(stop, selected, tr::text(tr::BUTTON_STOP)) + "</div>";
        return out + end(pad, tr::HINT_CLOSE_MENU);
    };
}

}  // namespace frame

}  // namespace online_menu

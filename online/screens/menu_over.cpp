// The screens after an activity: COULDN'T CONNECT, and MATCH OVER after
// watching or after playing.
#include "online/screens/menu_frame.h"

#include "ui/menu/markup.h"

#include <cstdio>

namespace online_menu::frame {

namespace {

// Fills the page shown after an activity has failed or a match has ended. Each builder pushes its
// rows in order, and its renderer draws buttons with those same row indices, so the two must be
// changed together. The renderers read the result through references whenever they run, so
// `online` and `settings` must outlive the page. A retry that is refused writes its reason into
// the `problem` string it shares with the renderer, while the Back rows clear the stored result
// before they ask for a new page.
std::string problem_piece(const std::shared_ptr<std::string>& problem)
{
    if (problem->empty())
        return {};
    return "<div class=\"problem\">" + menu_escape(*problem) + "</div>";
}

// Negative times count as 0. Minutes are not split into hours: 125 gives "2:05" and 3600 gives
// "60:00". Even the largest int fits the buffer.
std::string minutes(int seconds)
{
    if (seconds < 0)
        seconds = 0;
    char text[24];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

// The sum is made in 64 bits so that two large counts can't wrap round to 0. Only a match with no
// win on either side shows VS in place of a score.
std::string score_piece(const Online::LastMatch& m)
{
    if (uint64_t(m.wins[0]) + m.wins[1] == 0)
        return "<div class=\"vs\">VS</div>";
    return "<div class=\"score\">" + std::to_string(m.wins[0]) + " \xE2\x80\x93 " + std::to_string(m.wins[1]) + "</div>";
}

// The code as three characters, a dash and three, for a code of six; else "".
std::string dashed(const std::string& code)
{
    return code.size() == 6 ? code.substr(0, 3) + "-" + code.substr(3) : std::string();
}

// Runs `start`; on success shows the page it leads to, else puts the reason
// into the problem text.
std::function<void()> retry(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save,
                            std::shared_ptr<std::string> problem,
                            std::function<bool(Online&, OnlineSettings&, tr::line&)> start)
{
    // The page stays up on failure, and a new reason overwrites the last one. On success the text
    // needs no clearing, because page() makes a new string for each page it builds.
    return [&online, &settings, &menu, save, problem, start] {
        tr::line err;
        if (start(online, settings, err))
            show_online_page(online, settings, menu, save);
        else
            *problem = err.str();
    };
}

}  // namespace

// Row 0 tries again and row 1 goes back. The renderer picks the subtitle and the step list from
// the activity's kind, and failure_step decides which step is marked bad.
void couldnt_connect(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page,
                     std::shared_ptr<std::string> problem)
{
    page.rows.push_back(button_row(tr::BUTTON_TRY_AGAIN,
                                   retry(online, settings, menu, save, problem,
                                         [](Online& o, OnlineSettings& s, tr::line& e) { return o.try_again(s, e); })));
    auto back = [&online, &settings, &menu, save] {
        // The failure must be cleared first: page() chooses this screen as long as its text is not
        // empty, so Back would otherwise lead straight here again.
        online.activity().failure = tr::line();
        show_online_page(online, settings, menu, save);
    };
    page.rows.push_back(button_row(tr::BACK, back));
    page.selected = 0;
    // Unlike the two match-over screens, a back key here runs the same action as the Back row and
    // leaves the menu open, and Backspace counts as one too.
    page.on_event = [back](const SDL_Event& e) {
        if (!back_event(e, true))
            return false;
        back();
        return true;
    };
    // try_at and back_at repeat the order in which the rows were pushed above.
    page.screen = [&online, &settings, problem, try_at = 0, back_at = 1](int selected, bool pad) {
        const int s = online.activity().failure_step;
        const int k = online.activity().kind;
        std::string sub;
        std::vector<Step> steps;
        // The states are those of render_steps: 0 plain, 1 now, 2 done, 3 bad.
        auto st = [](tr::text label, int state) { return Step{std::string(label), state}; };
        if (k == 5) {
            // Steps 3 and 6 both lie past the search. Step 6 gives done, done, bad, plain; step 0
            // gives bad, plain, plain, plain.
            const bool far = s == 3 || s == 6;
            sub = tr::text(tr::FINDING_RANDOM);
            steps = {st(tr::STEP_SEARCH, far ? 2 : 3), st(tr::STEP_FOUND, far ? 2 : 0),
                     st(tr::STEP_CONNECT, s == 6 ? 3 : 0), st(tr::STEP_FIGHT, 0)};
        } else if (k == 6) {
            sub = tr::text(tr::WATCHING_A_MATCH);
            steps = {st(tr::STEP_FIND, 3), st(tr::STEP_START, 0), st(tr::STEP_CATCH_UP, 0), st(tr::STEP_WATCH, 0)};
        } else if (k == 1 || k == 7) {
            sub = tr::text(tr::COULDNT_OPEN_ROOM);
            // Step 3 means the room did open, so the opponent step is the bad one: done, bad,
            // plain, plain. Step 6 moves the mark on to the connect step, and any other value puts
            // it on the room itself.
            steps = {st(tr::STEP_ROOM_OPEN, s == 3 || s == 6 ? 2 : 3), st(tr::STEP_OPPONENT, s == 6 ? 2 : s == 3 ? 3 : 0),
                     st(tr::STEP_CONNECT, s == 6 ? 3 : 0), st(tr::STEP_FIGHT, 0)};
        } else if (k == 2 || k == 8) {
            const std::string name = peer_shown_name(online);
            // A Rooms 2 entry shows the code it tried to enter (the one TRY
            // AGAIN enters again) even when no room code came back.
            std::string code = k == 8 ? dashed(online.rooms2().room2_again_code) : std::string();
            // This covers kind 2 as well as a Rooms 2 code that is not six characters long, for
            // which dashed() gives an empty string.
            if (code.empty())
                code = online.room_code_text();
            sub = name.empty() ? tr::fill(tr::TO_ROOM, {{"code", code}})
                               : tr::fill(tr::TO_NAMES_ROOM, {{"name", name}, {"code", code}});
            // The code step counts as done whatever happened. Step 6 marks connecting as bad; any
            // other value marks finding the room as bad and leaves connecting plain.
            steps = {st(tr::STEP_CODE, 2), st(tr::STEP_ROOM_FOUND, s == 6 ? 2 : 3), st(tr::STEP_CONNECT, s == 6 ? 3 : 0),
                     st(tr::STEP_FIGHT, 0)};
        } else if (k == 4) {
            sub = tr::fill(tr::TO_ADDRESS, {{"address", settings.address}});
            steps = {st(tr::STEP_CONNECT, 3), st(tr::STEP_FIGHT, 0)};
        } else {
            sub = tr::text(tr::HOSTING_BY_ADDRESS);
            steps = {st(tr::STEP_CONNECT, 3), st(tr::STEP_FIGHT, 0)};
        }
        std::string out = opening;
        out += "<div class=\"title red\">" + menu_escape(tr::text(tr::COULDNT_CONNECT)) + "</div>";
        // The subtitle may hold a peer's name, a room code or an address, so it is escaped as a
        // whole after the values are filled in.
        out += "<div class=\"sub\">" + menu_escape(sub) + "</div><div class=\"stepsat\">" + render_steps(steps) +
               "</div><div class=\"status plain\">" + menu_escape(online.activity().failure.str()) + "</div>";
        out += problem_piece(problem);
        out += "<div class=\"btns\">" + button(try_at, selected, tr::text(tr::BUTTON_TRY_AGAIN_CAPS)) +
               button(back_at, selected, tr::text(tr::BUTTON_BACK)) + "</div>";
        return out + end(pad, tr::HINT_BACK);
    };
}

// The watch-again row exists only if the match left a watch code. With one, the rows are again 0
// and back 1; without one, back is 0 and `again` stays -1, for which button() draws nothing.
void watched_over(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page,
                  std::shared_ptr<std::string> problem)
{
    int again = -1;
    if (!online.activity().last.watch_code.empty()) {
        again = 0;
        page.rows.push_back(button_row(
            tr::BUTTON_WATCH_AGAIN, retry(online, settings, menu, save, problem, [](Online& o, OnlineSettings& s, tr::line& e) {
                // The code is copied out first, so it stays whole even if watch() changes `last`
                // while it runs.
                const std::string code = o.activity().last.watch_code;
                return o.watch(s, code, e);
            })));
    }
    // Taken before the push, the row count is the index the Back row is about to get.
    const int back = int(page.rows.size());
    page.rows.push_back(button_row(tr::BACK, [&online, &settings, &menu, save] {
        // page() picks this screen from `last`, so the result has to be reset before the new page
        // is built.
        online.activity().last = Online::LastMatch();
        show_online_page(online, settings, menu, save);
    }));
    page.selected = back;
    // A back key closes the menu but leaves `last` as it is. Only the Back row drops the result.
    page.on_event = close_on_back(menu);
    page.screen = [&online, problem, again, back](int selected, bool pad) {
        const Online::LastMatch& m = online.activity().last;
        std::string out = opening;
        out += "<div class=\"title\">" + menu_escape(tr::text(tr::MATCH_OVER)) + "</div>";
        out += "<div class=\"mini\"><div class=\"n\">" + flag_sprite_rml(m.countries[0], "flag") +
               menu_escape(m.names[0]) + "</div>" + score_piece(m) + "<div class=\"n\">" + menu_escape(m.names[1]) +
               flag_sprite_rml(m.countries[1], "flag") + "</div></div>";
        // The time is filled into its own phrase first, and that phrase then goes into the
        // sentence next to the reason the match ended.
        const std::string watched = tr::fill(tr::WATCHED_FOR, {{"time", minutes(m.seconds)}});
        out += "<div class=\"sub\">" +
               menu_escape(tr::fill(tr::WATCH_OVER_WHY, {{"why", m.reason.str()}, {"watched", watched}})) + "</div>";
        out += problem_piece(problem);
        out += "<div class=\"btns\">" + button(again, selected, tr::text(tr::BUTTON_WATCH_AGAIN)) +
               button(back, selected, tr::text(tr::BUTTON_BACK)) + "</div>";
        out += "<div class=\"note\">" + menu_escape(tr::text(tr::WATCH_AGAIN_NOTE)) + "</div>";
        return out + end(pad, tr::HINT_PLAY_SOLO);
    };
}

// Play again is row 0. A quick match adds new opponent as row 1 and puts Back at 2; after other
// matches `fresh` stays -1, its button is left out and Back is row 1.
void played_over(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, menu_page& page,
                 std::shared_ptr<std::string> problem)
{
    page.rows.push_back(button_row(tr::BUTTON_PLAY_AGAIN,
                                   retry(online, settings, menu, save, problem,
                                         [](Online& o, OnlineSettings& s, tr::line& e) { return o.play_again(s, e); })));
    int fresh = -1;
    if (online.activity().last.quick) {
        fresh = 1;
        page.rows.push_back(
            button_row(tr::BUTTON_NEW_OPPONENT,
                       retry(online, settings, menu, save, problem,
                             [](Online& o, OnlineSettings& s, tr::line& e) { return o.find_random(s, e); })));
    }
    const int back = int(page.rows.size());
    page.rows.push_back(button_row(tr::BACK, [&online, &settings, &menu, save] {
        online.activity().last = Online::LastMatch();
        show_online_page(online, settings, menu, save);
    }));
    page.selected = 0;
    page.on_event = close_on_back(menu);
    page.screen = [&online, &settings, problem, fresh, back](int selected, bool pad) {
        const Online::LastMatch& m = online.activity().last;
        // Both names are escaped here, so the markup below adds them as they are. Escaping them
        // again would show the escapes as text.
        const std::string me = menu_escape(settings.name);
        const std::string them = m.opponent.empty() ? "?" : menu_escape(m.opponent);
        std::string out = opening;
        out += std::string("<div class=\"title") + (m.lost ? " red" : "") + "\">" +
               menu_escape(tr::text(m.lost ? tr::CONNECTION_LOST : tr::MATCH_OVER)) + "</div>";
        // Index 0 of the flags and wins is the host's side, drawn on the left. After hosting, the
        // player's own name goes left; after joining, it goes right, and the "me" class moves with
        // it.
        out += std::string("<div class=\"mini\"><div class=\"n") + (m.hosted ? " me" : "") + "\">" +
               flag_sprite_rml(m.countries[0], "flag") + (m.hosted ? me : them) + "</div>" + score_piece(m) +
               "<div class=\"n" + (m.hosted ? "" : " me") + "\">" + (m.hosted ? them : me) +
               flag_sprite_rml(m.countries[1], "flag") + "</div></div>";
        out += "<div class=\"sub\">" + menu_escape(m.reason.str()) + "</div>";
        const bool relay = m.relay;
        // minutes() yields only digits and a colon, so it needs no escaping.
        out += "<div class=\"stats\"><div class=\"stat\"><div class=\"v\">" + minutes(m.seconds) +
               "</div><div class=\"l\">" + menu_escape(tr::text(tr::STAT_PLAYED)) + "</div></div>";
        out += "<div class=\"stat\"><div class=\"v\">" +
               menu_escape(tr::fill(tr::N_MS, {{"n", std::to_string(m.ping_ms)}})) + "</div><div class=\"l\">" +
               menu_escape(tr::text(m.lost ? tr::STAT_LAST_PING : tr::STAT_PING)) + "</div></div>";
        out += std::string("<div class=\"stat\"><div class=\"v ") + (relay ? "relay" : "good") + "\">" +
               menu_escape(tr::text(relay ? tr::CELL_RELAY : tr::CELL_DIRECT)) + "</div><div class=\"l\">" +
               menu_escape(tr::text(tr::STAT_CONNECTION)) + "</div></div></div>";
        out += problem_piece(problem);
        out += "<div class=\"btns\">" + button(0, selected, tr::text(tr::BUTTON_PLAY_AGAIN_CAPS)) +
               button(fresh, selected, tr::text(tr::BUTTON_NEW_OPPONENT_CAPS)) +
               button(back, selected, tr::text(tr::BUTTON_BACK)) + "</div>";
        const bool anon = m.opponent.empty();
        // Three facts pick one of eight texts: lobby or address, hosted or joined, opponent named
        // or not. A lobby match the player joined against a named opponent gives AGAIN_JOINS_ROOM.
        tr::text id = m.lobby ? (m.hosted ? (anon ? tr::AGAIN_KEEPS_CODE_ANON : tr::AGAIN_KEEPS_CODE)
                                          : (anon ? tr::AGAIN_JOINS_ROOM_ANON : tr::AGAIN_JOINS_ROOM))
                              : (m.hosted ? (anon ? tr::AGAIN_WAITS_ANON : tr::AGAIN_WAITS)
                                          : (anon ? tr::AGAIN_JOINS_ADDRESS_ANON : tr::AGAIN_JOINS_ADDRESS));
        // The same three values go to whichever text was picked. The code is empty unless it has
        // six characters.
        std::string note =
            tr::fill(id, {{"name", m.opponent}, {"code", dashed(m.room_code)}, {"address", settings.address}});
        // After a lost connection the whole note becomes the `then` part of a longer one. Escaping
        // waits until after this step so that it happens just once.
        if (m.lost)
            note = tr::fill(tr::USUALLY_WIFI, {{"then", note}});
        out += "<div class=\"note\">" + menu_escape(note) + "</div>";
        return out + end(pad, tr::HINT_PLAY_SOLO);
    };
}

}  // namespace online_menu::frame

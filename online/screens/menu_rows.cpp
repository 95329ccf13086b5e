// The online rows of the menu over a running match, the two settings rows
// they share with the online Settings page, and links into rooms and matches.
#include "online/screens/menu_frame.h"
#include "online/watch/view.h"

#include "network/links/room_link.h"

namespace online_menu {

// Builds the menu rows for a running match and the two settings rows, and starts what a link asks
// for. match_rows picks its set by state: inside a room, watching, or playing. Rows keep
// references to `online` and `settings` and work out their values when asked, so both must outlive
// the menu. Entering a room needs a player name, so those paths go through ensure_name_then, which
// goes on at once or hands the rest to the name page.
menu_item delay_row(Online& online, OnlineSettings& settings, save_hook save)
{
    menu_item row;
    row.label = tr::OS_DELAY;
    row.help = tr::OS_DELAY_HELP;
    row.value = [&online, &settings] {
        const int d = settings.delay;
        // A negative delay means automatic. During a match or while watching, the row also shows
        // the delay the session is using, or 0 if there is no session.
        if (d < 0) {
            if (online.activity().mode == 3 || online.activity().mode == 4)
                return tr::fill(tr::AUTO_N, {{"n", std::to_string(online.match().session ? online.match().session->config().delay : 0)}});
            return std::string(tr::AUTO);
        }
        if (d == 1)
            return std::string(tr::ONE_FRAME);
        return tr::fill(tr::N_FRAMES, {{"n", std::to_string(d)}});
    };
    row.change = [&online, &settings, save](int dir) {
        int v = settings.delay + dir;
        // Keeps the value in -1..10 without wrapping: one step down from 0 gives automatic, and a
        // step up from 10 stays at 10.
        v = v < 0 ? -1 : v > 10 ? 10 : v;
        settings.delay = v;
        // A running session gets the new value at once; otherwise it is only stored and saved.
        if (online.activity().mode == 3 || online.activity().mode == 4)
            online.set_delay(v);
        save();
    };
    return row;
}

menu_item connection_row(OnlineSettings& settings, save_hook save)
{
    menu_item row;
    row.label = tr::OS_CONNECTION;
    row.help = tr::OS_CONNECTION_HELP;
    row.value = [&settings] {
        // Any value other than 0 and 2 reads as on.
        return std::string(settings.connection == 0 ? tr::OFF : settings.connection == 2 ? tr::DETAILED : tr::ON);
    };
    row.change = [&settings, save](int dir) {
        // A value from a hand-edited file outside 0..2 wraps like the others.
        int c = ((settings.connection % 3) + 3) % 3;
        // Adding 2 steps back by one without going below zero: 0 becomes 2. A stored -1 is first
        // brought to 2, so a step forward gives 0.
        settings.connection = dir > 0 ? (c + 1) % 3 : (c + 2) % 3;
        save();
    };
    return row;
}

namespace {

// Does the same teardown as frame::stop_action but shows no page; the callers here close the menu
// afterwards.
void end_match(Online& online)
{
    ++online.activity().serial;
    online.stop_activity(false, 0);
    if (online.rooms2().room2)
        online.room2_leave(false);
}

menu_item action(tr::text label, tr::text help, std::function<void()> activate)
{
    menu_item row;
    row.label = label;
    if (help.id != 0xFFFF)
        row.help = help;
    row.activate = std::move(activate);
    return row;
}

// Marks a row without help: action() compares the id with this value and then leaves the help
// unset.
constexpr tr::text no_help{0xFFFF};

menu_item playing_row(Online& online)
{
    menu_item row;
    row.label = tr::MR_PLAYING;
    row.info = true;
    row.value = [&online] {
        std::string out = online.opponent();
        // Adding 0.5 before the cut rounds to the nearest whole number: 41.6 becomes 42. Without a
        // session the ping reads 0.
        const int ping = online.match().session ? int(online.match().session->stats().ping_ms + 0.5) : 0;
        out += "   " + tr::fill(tr::N_MS, {{"n", std::to_string(ping)}});
        if (online.match().room_link && online.match().room_link->via_relay())
            out += "   " + std::string(tr::MR_RELAY);
        if (online.match().session && online.match().session->interrupted())
            out += "   " + std::string(tr::MR_INTERRUPTED);
        return out;
    };
    return row;
}

// Asks before leaving. Stay comes first and only pops this page; the other row ends the match,
// then closes the menu.
menu_page leave_page(Online& online, game_menu& menu)
{
    menu_page p;
    p.title = tr::MR_LEAVE_Q;
    p.key = tr::MR_LEAVE_Q_NOTE;
    p.rows.push_back(action(tr::MR_STAY, no_help, [&menu] { menu.pop(); }));
    p.rows.push_back(action(tr::MR_LEAVE_GO, no_help, [&online, &menu] {
        end_match(online);
        menu.close();
    }));
    return p;
}

}  // namespace

void match_rows(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save,
                std::vector<menu_item>& rows)
{
    // The rows keep copies of this lambda and run it later, so it names its captures. `playing`
    // below may capture everything by reference because it is called only before match_rows
    // returns.
    auto room = [&online, &settings, &menu, save] { menu.push(room2_page(online, settings, menu, save)); };
    auto playing = [&] {
        rows.push_back(playing_row(online));
        rows.push_back(delay_row(online, settings, save));
        rows.push_back(connection_row(settings, save));
        rows.push_back(action(tr::MR_LEAVE, tr::MR_LEAVE_HELP, [&online, &menu] { menu.push(leave_page(online, menu)); }));
    };
    // In a room, the way to the room page comes first, and this branch returns so that the rows
    // for matches outside a room are not added as well.
    if (online.rooms2().room2) {
        rows.push_back(action(tr::P_ROOM, no_help, room));
        if (online.activity().mode == 3)
            playing();
        else if (online.activity().mode == 4)
            rows.push_back(action(tr::STOP_WATCHING, no_help, [&online, room] {
                // This stops the watching but not the room, and then opens the room's page.
                online.room2_watch(false);
                room();
            }));
        return;
    }
    if (online.activity().mode == 4) {
        rows.push_back(action(tr::STOP_WATCHING, tr::STOP_WATCHING_HELP, [&online, &menu] {
            end_match(online);
            menu.close();
        }));
        if (!watch_random(online))
            rows.push_back(action(tr::PLAY_NEXT, tr::PLAY_NEXT_HELP, [&online, &settings, &menu, save] {
                // The code is read when the row is pressed, so the step after the name page does
                // not depend on the match still being watched then.
                const std::string code = online.watch_code_text();
                ensure_name_then(settings, menu, save, [&online, &settings, &menu, code] {
                    tr::line err;
                    // The menu closes whether or not the room lets the player in, so a refusal is
                    // passed on as a notice.
                    if (!online.room2_enter(settings, code, err, true))
                        push_notice(online, err);
                    menu.close();
                });
            }));
        return;
    }
    playing();
}

// Modes 1 to 3 refuse a link. Watching does not, and an empty line means the link may go ahead.
tr::line link_refused(const Online& online)
{
    if (online.activity().mode == 1 || online.activity().mode == 2 || online.activity().mode == 3)
        return tr::line(tr::LINK_FINISH_FIRST);
    return tr::line();
}

// Returns false with `err` set for an unknown verb, and otherwise the result of the attempt. If a
// name is needed first, it returns true before any room is entered.
bool follow_link(Online& online, OnlineSettings& settings, game_menu& menu, save_hook save, const std::string& verb,
                 const std::string& code, const std::function<void()>& open_menu, tr::line& err)
{
    // Only the two verbs links carry start anything; a link that says
    // something else was not made by the lobby.
    if (verb != "watch" && verb != "join") {
        err = tr::line(tr::CODE_BAD);
        open_menu();
        return false;
    }
    if (verb == "watch") {
        // The attempt runs before open_menu, so a menu built there already sees its outcome.
        const bool ok = online.watch(settings, code, err);
        open_menu();
        return ok;
    }
    if (!settings.name.empty()) {
        const bool ok = online.room2_enter(settings, code, err, false);
        open_menu();
        return ok;
    }
    // Here the menu opens first, because the name page is pushed on top of it.
    open_menu();
    ensure_name_then(settings, menu, save, [&online, &settings, &menu, save, code] {
        // This may run after follow_link has returned, when the caller's `err` can be gone, so it
        // keeps its own line and reports through a notice.
        tr::line why;
        if (!online.room2_enter(settings, code, why, false))
            push_notice(online, why);
        while (menu.pages.size() >= 2 && menu.top_name() != tr::text(tr::P_ONLINE).c_str())
            menu.pop();
        show_online_page(online, settings, menu, save);
    });
    return true;
}

void ensure_name_then(OnlineSettings& settings, game_menu& menu, save_hook save, const std::function<void()>& then)
{
    if (!settings.name.empty()) {
        then();
        return;
    }
    menu.push(name_page(settings, menu, save, then));
}

bool watch_random(const Online& online)
{
    // The view may be null, so it is tested before its flag is read.
    return online.activity().mode == 4 && online.watching().view && online.watching().view->watch_random;
}

}  // namespace online_menu

// Stores the line as the current failure and also queues it as a notice. If no room, pending
// activity or watching comes first, the next page() then shows the couldn't-connect screen with
// this text.
void push_notice(Online& online, const tr::line& line)
{
    online.activity().failure = line;
    online.activity().failure_step = 0;
    online.activity().notices.push_back(Online::Notice{2, line});
}

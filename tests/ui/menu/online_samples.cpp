// Sample online screens made of the online style sheet's classes, written the
// way the online pages build their markup: a Rooms 2 room, the rooms
// browser, a connecting screen with its steps, the match-over figures and the
// code entry with its keyboard. Their texts come from the translation tables.
#include "samples.h"

#include "ui/menu/markup.h"
#include "ui/tr/tr.h"

#include <string>

namespace menu_samples {

namespace {

// Both overloads escape before the text joins the markup, so a "<" or "&" in a translation or a
// name reads as text and opens no tag. Wherever a text has blanks to fill, esc() goes around
// tr::fill(), so the filled-in values are escaped along with the sentence.
std::string esc(tr::text t) { return menu_escape(std::string(t)); }
std::string esc(const std::string& s) { return menu_escape(s); }
std::string n(int v) { return std::to_string(v); }

// A flag picture; the flag sheet is not part of the sample assets, so the
// box stays empty but keeps its place.
std::string flag(const char* code, const char* cls) {
    // Neither argument is escaped here, so the callers pass only literals of their own: "de" with
    // "flag r2f" gives the sprite "flag-de" with two classes.
    return std::string("<img class=\"") + cls + "\" sprite=\"flag-" + code + "\"/>";
}

// One selectable box. menu_row() writes the div's attributes from the index and the selection, so
// `index` has to be the number of a row that buttons_page() made for the same page. The text is
// escaped, so a box with markup inside, such as a flag or a count, cannot come through here and is
// written out by its screen.
std::string button(int index, int selected, const char* extra, const std::string& text) {
    return "<div " + menu_row(index, selected, extra) + ">" + esc(text) + "</div>";
}

// The key-hint footer: a key cap and its words per hint.
std::string hints(bool pad, tr::text b_text) {
    // The footer comes back complete with its own closing tag. Each screen appends it as the last
    // thing inside "scr" and then closes "scr" itself.
    std::string out = "<div class=\"foot\">";
    out += "<div class=\"hint\"><div class=\"key\">" + esc(std::string(pad ? "A" : "Enter")) + "</div><div>" +
           esc(tr::HINT_SELECT) + "</div></div>";
    // Only the words of the second hint vary by page; the cap is B on a pad and Esc on a keyboard.
    out += "<div class=\"hint\"><div class=\"key\">" + esc(std::string(pad ? "B" : "Esc")) + "</div><div>" + esc(b_text) +
           "</div></div>";
    return out + "</div>";
}

// The rows behind a screen that draws itself. They give the selection something to move over,
// while the visible words come from page.screen; `count` therefore has to cover the highest index
// that screen hands to menu_row() or button(), plus one.
menu_page buttons_page(tr::text title, int count) {
    menu_page page;
    page.title = title;
    for (int i = 0; i < count; ++i) {
        menu_item row;
        row.label = std::to_string(i);
        // A callable that does nothing: choosing a row in a sample has no effect, but the row
        // still has an action to call.
        row.activate = [] {};
        page.rows.push_back(std::move(row));
    }
    // The screens write the selected row into their markup through menu_row(), so a move of the
    // selection shows only once the markup is built again.
    page.redraw_on_select = true;
    return page;
}

} // namespace

menu_page rooms2_page(game_menu&, State&) {
    // Four rows for the four buttons of the left column, indices 0 to 3.
    menu_page page = buttons_page(tr::ONLINE, 4);
    // Goes together with the "pagehelp" and "pagenote" elements at the end of the markup: toasts
    // and notices are shown in "pagenote" on such a page, in place of the help text. Drop or
    // rename either id and the flag no longer fits the page.
    page.own_note = true;
    page.screen = [](int selected, bool pad) {
        // Opens four boxes: "scr", "r2room", "r2cols" and "r2left". The left column is closed
        // where "r2right" begins, the other two after the foot, and "scr" after the key hints.
        std::string out = "<div class=\"scr\"><div class=\"r2room\"><div class=\"r2cols\"><div class=\"r2left\">";
        out += "<div class=\"r2title long\">Tavrin's corner</div>";
        out += "<div class=\"r2code\">" + esc(tr::fill(tr::ROOM2_CODE, {{"code", "K7Q-X2M"}})) + "</div>";
        out += "<div class=\"r2chip turn\">" + esc(std::string(tr::ROOM2_CHIP_YOUR_TURN) + " · " +
                                                   tr::fill(tr::ROOM2_GET_READY_N, {{"n", "8"}})) +
               "</div>";
        out += "<div class=\"r2card\"><div class=\"ph\">" + esc(tr::ROOM2_TABLE) + "</div>";
        out += "<div class=\"r2seat\">" + flag("de", "flag r2f") + "<div class=\"r2sn\">Tavrin_Main</div><div class=\"r2st\">" +
               esc(tr::fill(tr::ROOM2_STREAK, {{"n", "3"}})) + "</div></div>";
        out += "<div class=\"r2vs\">VS</div>";
        out += "<div class=\"r2seat\">" + flag("jp", "flag r2f") + "<div class=\"r2sn\">Brennik</div></div></div>";
        out += "<div class=\"r2btns\">" + button(0, selected, "btn", tr::BUTTON_READY_ON) +
               button(1, selected, "btn", tr::BUTTON_LEAVE_LINE) + button(2, selected, "btn", tr::BUTTON_COPY_CODE_CAPS) +
               button(3, selected, "btn", tr::BUTTON_LEAVE_ROOM) + "</div>";
        out += "</div><div class=\"r2right\">";
        out += "<div class=\"r2lh\"><div>" + esc(tr::ROOM2_LINE) + "</div><div class=\"r2lc\">" +
               esc("4 · " + tr::fill(tr::ROOM2_N_READY, {{"n", "3"}})) + "</div></div><div class=\"r2list\">";
        // Names and flags are parallel arrays, and the loop's 4 is their length; a player added to
        // one needs an entry in the other and a higher bound.
        const char* names[] = {"Mirela", "Kasprzak", "ゆうき", "Olli"};
        const char* flags[] = {"pl", "", "jp", "fi"};
        for (int i = 0; i < 4; ++i) {
            // The second row is the player's own and the fourth is the one who is away, so the
            // sample shows both special row styles beside plain ones.
            bool me = i == 1, away = i == 3;
            out += std::string("<div class=\"r2row") + (me ? " me" : "") + (away ? " away" : "") + "\"><div class=\"r2n\">" +
                   n(i + 1) + "</div>";
            // A player without a flag code gets an "r2nf" box where the picture would be, rather
            // than an image with an unfinished sprite name.
            out += *flags[i] ? flag(flags[i], "flag r2f") : "<div class=\"r2nf\"></div>";
            out += "<div class=\"r2nm\">" + esc(std::string(names[i])) + "</div>";
            if (me) out += "<div class=\"r2t you\">" + esc(tr::ROOM2_TAG_YOU) + "</div>";
            if (i == 0) out += "<div class=\"r2t next\">" + esc(tr::ROOM2_TAG_NEXT) + "</div>";
            // Exactly one of these two tags ends each row, after the optional "you" and "next"
            // ones; the first row thus carries both "next" and "ready".
            out += away ? "<div class=\"r2t away\">" + esc(tr::ROOM2_TAG_AWAY) + "</div>"
                        : "<div class=\"r2t ready\">" + esc(tr::ROOM2_TAG_READY) + "</div>";
            out += "</div>";
        }
        out += "<div class=\"r2row r2more\"><div>" + esc(tr::fill(tr::ROOM2_MORE_N, {{"n", "2"}})) + "</div></div>";
        out += "</div><div class=\"r2watch\">" + esc(tr::fill(tr::N_WATCHING, {{"n", "5"}})) + "</div>";
        out += "<div class=\"r2foot\"><div id=\"pagehelp\" class=\"r2help\">" + esc(tr::ROOM2_READY_NOTE) +
               "</div><div id=\"pagenote\" class=\"r2note\"></div></div>";
        // Closes the right column, "r2cols" and "r2room", so that the footer lies directly in
        // "scr".
        out += "</div></div></div>" + hints(pad, tr::HINT_CLOSE_MENU) + "</div>";
        return out;
    };
    return page;
}

menu_page browser_page(game_menu&, State&) {
    // Eight controls, 0 to 7, and the twelve rooms the count names make 20 rows. The markup holds
    // the first ten rooms, rows 8 to 17, as the list is at its top.
    menu_page page = buttons_page(tr::ONLINE, 20);
    page.screen = [](int selected, bool pad) {
        // The name chip is row 0, written by hand because it contains a flag and two boxes of
        // text.
        std::string out = "<div class=\"scr\"><div class=\"bhead\"><div class=\"btitle\">" + esc(tr::ONLINE) +
                          "</div><div class=\"bgame\">" + esc(tr::GAME_KX3) + "</div><div " +
                          menu_row(0, selected, "chip bchip") + "><div class=\"who\">" + esc(tr::PLAYING_AS) + "</div>" +
                          flag("de", "flag") + "<div class=\"me\">Tavrin_Main</div></div></div>";
        // Quick match is row 1 and also written out, since button() would escape its live dot and
        // online count into visible tags.
        out += "<div class=\"bacts\"><div " + menu_row(1, selected, "ab") + ">" + esc(tr::QUICK_MATCH) +
               "<span class=\"abs\"><span class=\"live\"></span>" + esc(tr::fill(tr::N_ONLINE, {{"n", "37"}})) +
               "</span></div>" + button(2, selected, "ab", tr::CREATE_ROOM) + button(3, selected, "ab", tr::ENTER_CODE) +
               "<div class=\"abgap\"></div>" + button(4, selected, "ab abmore", tr::MORE) + "</div>";
        out += "<div class=\"bfilt\">" + button(5, selected, "bf on", tr::FILTER_ALL) + button(6, selected, "bf", tr::FILTER_OPEN) +
               button(7, selected, "bf", tr::FILTER_PLAYING) + "<div class=\"bcount\">" +
               esc(tr::fill(tr::N_ROOMS, {{"n", "12"}})) + "<span class=\"bnewc\">" +
               esc(tr::fill(tr::N_NEW_ABOVE, {{"n", "2"}})) + "</span></div></div>";
        // The headings use the same column classes, c1, c2, c3, c5 and c7, as the rows below, so a
        // column changed in one place has to change in the other.
        out += "<div class=\"blist\"><div class=\"bcols\"><div class=\"c1\">" + esc(tr::COL_ROOM) + "</div><div class=\"c2\">" +
               esc(tr::COL_HOST) + "</div><div class=\"c3\">" + esc(tr::COL_STATUS) + "</div><div class=\"c5\">" +
               esc(tr::COL_WATCHING) + "</div><div class=\"c7\"></div></div>";
        // One line of the list. A room with an empty name is drawn as a quick match, and its host
        // is then not read.
        struct Room {
            const char* name;
            const char* host;
            const char* p2;  // empty: open
            int watchers;
        };
        const Room rooms[] = {
            {"", "", "Brennik", 4},           {"Late night sets", "Mirela", "", 0},  {"Kasprzak's", "Kasprzak", "Olli", 2},
            {"ランクマ", "ゆうき", "", 0},      {"FT5 only", "Tavrin", "Dmitri", 11},  {"Training", "Sanne", "", 0},
            {"Open lobby", "Olli", "Mirela", 1}, {"Sofa", "Jun", "", 0},              {"Казань", "Dmitri", "Sanne", 0},
            {"Warm up", "Ana", "", 0},
        };
        // The bound is the length of `rooms`, and has to follow it when an entry is added or
        // removed.
        for (int i = 0; i < 10; ++i) {
            const Room& r = rooms[i];
            // These two flags are independent and settle the whole row: `quick` picks the tag and
            // the dash for the host, `playing` picks the score or the open mark and also watch or
            // join.
            bool quick = !*r.name, playing = *r.p2;
            out += "<div " + menu_row(8 + i, selected, "brow") + "><div class=\"c1\">";
            out += quick ? "<span class=\"qm\">" + esc(tr::QUICK_MATCH_TAG) + "</span>" : esc(std::string(r.name));
            out += "</div><div class=\"c2\">";
            out += quick ? std::string("<span class=\"nohost\">—</span>") : flag("se", "flag s") + esc(std::string(r.host));
            out += "</div><div class=\"c3\">";
            // A game in progress shows both players around the score. A quick match has no host to
            // name, so a fixed name fills the left side.
            if (playing)
                out += "<span class=\"mark\">●</span><span class=\"pn\">" + flag("fi", "flag s") + esc(std::string(quick ? "Olli" : r.host)) +
                       "</span><span class=\"sc\">2–1</span><span class=\"pn\">" + flag("jp", "flag s") + esc(std::string(r.p2)) +
                       "</span>";
            else
                out += "<span class=\"mark open\">○</span><span class=\"wt\">" + esc(tr::ROW_OPEN) + "</span>";
            // No watchers leaves the cell blank instead of showing a 0, but the cell itself stays
            // so the last column keeps its place.
            out += "</div><div class=\"c5\">" + (r.watchers ? n(r.watchers) : std::string()) + "</div><div class=\"c7\">" +
                   esc(playing ? tr::ROW_WATCH : tr::ROW_JOIN) + "</div></div>";
        }
        // Twelve rooms, the list scrolled to the top: thumb 4040 / 12 = 336.
        out += "<div class=\"bsb\" style=\"top: 224dp; height: 404dp;\"></div><div class=\"bsbt\" style=\"top: 224dp; height: 336dp;\"></div>";
        // The list is closed only after the scroll bar's track and thumb, which makes both of them
        // its children; the note comes below as a separate box.
        out += "</div><div class=\"bnote\">" + esc(tr::BROWSER_NOTE) + "</div>";
        out += hints(pad, tr::HINT_CLOSE_MENU) + "</div>";
        return out;
    };
    return page;
}

menu_page empty_browser_page(game_menu&, State&) {
    // With no rooms, filters or actions drawn, the name chip is the one row left to select.
    menu_page page = buttons_page(tr::ONLINE, 1);
    page.screen = [](int selected, bool pad) {
        std::string out = "<div class=\"scr\"><div class=\"bhead\"><div class=\"btitle\">" + esc(tr::ONLINE) +
                          "</div><div class=\"bgame\">" + esc(tr::GAME_KX3) + "</div><div " +
                          menu_row(0, selected, "chip bchip") + "><div class=\"me\">" + esc(tr::SET_YOUR_NAME) +
                          "</div></div></div><div class=\"blist\">";
        // The icon is made of two empty boxes set by inline offsets, so it needs no picture.
        out += "<div class=\"bicon bad\"><div style=\"top: 9dp;\"></div><div style=\"top: 19dp; right: 22dp;\"></div></div>";
        // The same message appears twice: inside the list box, with the browser's note below it,
        // and again in the "bproblem" line after the list is closed.
        out += "<div class=\"bempty bad\">" + esc(tr::ONLINE_UNREACHABLE) + "</div><div class=\"bempty2\">" +
               esc(tr::BROWSER_NOTE) + "</div></div><div class=\"bproblem\">" + esc(tr::ONLINE_UNREACHABLE) + "</div>";
        return out + hints(pad, tr::HINT_BACK) + "</div>";
    };
    return page;
}

menu_page connecting_page(game_menu&, State&) {
    menu_page page = buttons_page(tr::ONLINE, 1);
    page.screen = [](int selected, bool pad) {
        std::string out = "<div class=\"scr\"><div class=\"col\"><div class=\"title\">" + esc(tr::FINDING_OPPONENT) +
                          "</div><div class=\"sub\">" + flag("jp", "flag") + "Brennik</div><div class=\"stepsat\"><div class=\"steps\">";
        const tr::text labels[] = {tr::STEP_SEARCH, tr::STEP_FOUND, tr::STEP_CONNECT, tr::STEP_FIGHT};
        // Matched to `labels` by position. The leading space matters, as each state is glued
        // straight onto the class "st"; the last step has no state yet.
        const char* states[] = {" done", " done", " now", ""};
        for (int i = 0; i < 4; ++i) {
            // The line is drawn before its step, so four steps get three lines. Those leading to
            // steps 1 and 2 are done, including the one that reaches the current step; the one to
            // step 3 is still plain.
            if (i > 0) out += i <= 2 ? "<div class=\"ln done\"></div>" : "<div class=\"ln\"></div>";
            out += std::string("<div class=\"st") + states[i] + "\"><div class=\"dot\">" +
                   (i == 2 ? "<div class=\"pip\"></div>" : "") + "</div><div class=\"lbl\">" + esc(labels[i]) + "</div></div>";
        }
        // The first two closing tags end "steps" and "stepsat"; the status, button and note that
        // follow are still inside "col".
        out += "</div></div><div class=\"status\">" + esc(tr::fill(tr::ST_CONNECTING_TO, {{"name", "Brennik"}})) +
               "<span class=\"why\">" + esc(tr::DIRECT_THEN_RELAY) + "</span></div>";
        out += "<div class=\"btns\">" + button(0, selected, "btn", tr::BUTTON_STOP) + "</div>";
        out += "<div class=\"note quiet\">" + esc(tr::QUICK_WATCHABLE) + "</div></div>";
        return out + hints(pad, tr::HINT_BACK) + "</div>";
    };
    return page;
}

menu_page match_over_page(game_menu&, State&) {
    menu_page page = buttons_page(tr::ONLINE, 3);
    page.screen = [](int selected, bool pad) {
        std::string out = "<div class=\"scr\"><div class=\"col\"><div class=\"title red\">" + esc(tr::CONNECTION_LOST) + "</div>";
        // The two sides mirror each other: the flag stands before the left name and after the
        // right one, where the extra class "r" marks it. The player's own side is the right one
        // here.
        out += "<div class=\"mini\"><div class=\"n\">" + flag("de", "flag") + "Tavrin_Main</div><div class=\"score\">3 – 2</div>"
               "<div class=\"n me\">Brennik" + flag("jp", "flag r") + "</div></div>";
        out += "<div class=\"sub\">" + esc(tr::CONNECTION_LOST) + "</div>";
        // Three cells of a value over its label; the last value is a word rather than a figure and
        // has a class of its own.
        out += "<div class=\"stats\"><div class=\"stat\"><div class=\"v\">4:07</div><div class=\"l\">" + esc(tr::STAT_PLAYED) +
               "</div></div><div class=\"stat\"><div class=\"v\">" + esc(tr::fill(tr::N_MS, {{"n", "48"}})) +
               "</div><div class=\"l\">" + esc(tr::STAT_LAST_PING) + "</div></div><div class=\"stat\"><div class=\"v relay\">" +
               esc(tr::CELL_RELAY) + "</div><div class=\"l\">" + esc(tr::STAT_CONNECTION) + "</div></div></div>";
        out += "<div class=\"btns\">" + button(0, selected, "btn", tr::BUTTON_PLAY_AGAIN_CAPS) +
               button(1, selected, "btn", tr::BUTTON_NEW_OPPONENT_CAPS) + button(2, selected, "btn", tr::BUTTON_BACK) + "</div>";
        out += "<div class=\"note\">" + esc(tr::WATCH_AGAIN_NOTE) + "</div></div>";
        return out + hints(pad, tr::HINT_PLAY_SOLO) + "</div>";
    };
    return page;
}

menu_page code_page(game_menu&, State&) {
    // Static, so the screen function can use it without a capture and after this function has
    // returned. It holds 31 characters, without I, L, O, 0 and 1; with Delete that makes the 32
    // rows below.
    static const char keys[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
    menu_page page = buttons_page(tr::ONLINE, 32);
    // The pad flag is ignored, and the footer is asked for pad caps whatever the input device.
    page.screen = [](int selected, bool) {
        std::string out = "<div class=\"scr\"><div class=\"col\"><div class=\"title\">" + esc(tr::CODE_TITLE) +
                          "</div><div class=\"sub\">" + esc(tr::CODE_SUB) + "</div><div style=\"margin-top: 36dp\"><div class=\"codes\">";
        // The loop below has this length written in as 3, so a longer or shorter sample needs its
        // conditions changed too.
        const std::string typed = "K7Q";
        for (int i = 0; i < 6; ++i) {
            // The dash comes before the fourth box, splitting the code three and three: K, 7, Q,
            // dash, the box with the caret, then two blank ones.
            if (i == 3) out += "<div class=\"dash\"></div>";
            if (i < 3) out += "<div class=\"box set\">" + esc(typed.substr(size_t(i), 1)) + "</div>";
            else if (i == 3) out += "<div class=\"box on\"><div class=\"caret\"></div></div>";
            else out += "<div class=\"box\"></div>";
        }
        out += "</div></div><div class=\"kb code\">";
        for (int row = 0; row < 3; ++row) {
            out += "<div class=\"kbrow\">";
            // Eleven keys to a row, cut off at 31: the rows run 0 to 10, 11 to 21 and 22 to 30, so
            // the last has nine keys and room for the wide Delete as index 31.
            for (int i = row * 11; i < row * 11 + 11 && i < 31; ++i)
                out += "<div " + menu_row(i, selected, "k") + ">" + esc(std::string(1, keys[i])) + "</div>";
            if (row == 2) out += button(31, selected, "k wide", tr::KEY_DELETE);
            out += "</div>";
        }
        out += "</div></div>";
        return out + hints(true, tr::HINT_BACK) + "</div>";
    };
    return page;
}

menu_page name_page(game_menu&, State&) {
    static const char keys[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ!.0123456789-";
    // 39 characters, then Delete as 39 and OK as 40. A change to `keys` moves this count, the
    // loop's limit of 39 and both button indices together.
    menu_page page = buttons_page(tr::ONLINE, 41);
    page.screen = [](int selected, bool) {
        std::string out = "<div class=\"scr\"><div class=\"col\"><div class=\"title\">" + esc(tr::NAME_TITLE) +
                          "</div><div class=\"sub\">" + esc(tr::NAME_SUB) + "</div><div style=\"margin-top: 36dp\"><div class=\"codes name\">";
        const std::string typed = "TAVRIN";
        // Ten boxes, with the caret placed by the length of `typed`: six letters fill boxes 0 to
        // 5, the caret is in 6, and 7 to 9 stay blank. A name of ten letters would leave no box
        // for the caret.
        for (size_t i = 0; i < 10; ++i) {
            if (i < typed.size()) out += "<div class=\"box nm set\">" + esc(typed.substr(i, 1)) + "</div>";
            else if (i == typed.size()) out += "<div class=\"box nm on\"><div class=\"caret\"></div></div>";
            else out += "<div class=\"box nm\"></div>";
        }
        out += "</div></div><div class=\"kb name\">";
        for (int row = 0; row < 3; ++row) {
            out += "<div class=\"kbrow\">";
            // Fourteen to a row: A to N, then O to Z with "!" and ".", then the digits and "-",
            // which are indices 28 to 38 and leave the end of the row to Delete and OK.
            for (int i = row * 14; i < row * 14 + 14 && i < 39; ++i)
                out += "<div " + menu_row(i, selected, "k") + ">" + esc(std::string(1, keys[i])) + "</div>";
            if (row == 2) out += button(39, selected, "k wide", tr::KEY_DELETE) + button(40, selected, "k ok", tr::KEY_OK);
            out += "</div>";
        }
        out += "</div></div>";
        return out + hints(true, tr::HINT_BACK) + "</div>";
    };
    return page;
}

} // namespace menu_samples

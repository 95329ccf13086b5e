// The Rooms 2 room page, its room screen and the room settings page, against
// a real controller on a blank board whose room record is set by hand, and a
// menu that is not shown (its page stack and clock are real).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/profile.h"
#include "kit.h"
#include "menu_pages.h"
#include "online/screens/online_menu.h"

namespace {

using kxtest::is_browser;
using kxtest::labels;
using Member = Online::Room2Member;

// Everything a case needs, built once: a board, a controller over it, settings, a menu and a
// hand-moved clock. Member order matters: `online` is built from `*board`, so the board must be
// declared first, and destruction in reverse order ends the controller before its board.
struct RoomFixture {
    std::unique_ptr<hdn::Halden> board = kit::blank_board(hdn::KX3_TAV);
    Online online{*board};
    OnlineSettings settings;
    game_menu menu;
    // The menu's time in milliseconds, moved by the cases themselves. It starts well above zero,
    // so a `copied_until` of 0 lies in the past and no copy note shows at the start.
    uint64_t now = 50000;

    RoomFixture()
    {
        // The expected strings are the English ones, so the language is fixed before a page is
        // built.
        tr::set(tr::ENGLISH);
        // The menu reads the clock through `this`, so changing `now` also moves the time for pages
        // that are already built. This captured pointer is why the fixture must not be copied: a
        // copy's menu would go on reading the first fixture's clock.
        menu.ticks = [this] { return now; };
        // The controller's activity holds settings of its own beside the fixture's, so the lobby
        // is set in both. reset() replaces the fixture's whole and has to set its lobby again; it
        // leaves the activity's alone.
        online.activity().settings.lobby = "none";
        settings.lobby = "none";
        online.activity().room_code = "ABCDEF";
        online.page_memory().copied_until = 0;
        online.page_memory().room2_start_on_leave = false;
    }
    // A page's request may still be loading the HTTP library when the case
    // ends; the process must not exit under it.
    ~RoomFixture() { Online::settle_requests(5000); }
    RoomFixture(const RoomFixture&) = delete;
    RoomFixture& operator=(const RoomFixture&) = delete;
    // Back to a controller outside any room, for the next row of a table
    // (a board per row would cost more than the row).
    void reset()
    {
        // Drops the room record, so a reference returned earlier by room() dangles after this. The
        // clock, the activity's serial and the menu's pages are not put back; a case that depends
        // on them sets them itself.
        online.rooms2().room2.reset();
        online.activity().mode = 0;
        online.activity().room_code = "ABCDEF";
        settings = OnlineSettings();
        settings.lobby = "none";
        online.page_memory().copied_until = 0;
        online.page_memory().room2_start_on_leave = false;
    }
    // A member inside the room (an id and a state read), neither at the
    // table nor in line.
    Online::Room2& room()
    {
        // Each call makes a new record and throws the previous one away. A case that has already
        // called room() must therefore keep the reference or go through `rooms2().room2` for its
        // next change; a second room() would undo the first.
        online.rooms2().room2 = std::make_unique<Online::Room2>();
        online.rooms2().room2->code = "ABCDEF";
        online.rooms2().room2->mid = "m1";
        online.rooms2().room2->have_state = true;
        return *online.rooms2().room2;
    }
    // This member's ready check with `seconds` left.
    void called(int seconds)
    {
        // Needs a record, so room() comes first. This is the member's own call, which the rows and
        // the chip follow; the NEXT tag in the line follows `ready_on` and `ready_pos` instead,
        // and a case about both sets both.
        online.rooms2().room2->ready_you = true;
        // The deadline is a point on the activity's clock, not on the fixture's `now`. A negative
        // count puts it in the past: -3 gives 3000 ms before `now_ms`, which a page must show as 0
        // seconds left.
        online.rooms2().room2->ready_deadline_ms = online.activity().now_ms + seconds * 1000.0;
    }
    // The pages want a function that saves the settings. This one does nothing, so the cases judge
    // the settings in memory alone.
    std::function<void()> save()
    {
        return [] {};
    }
    // Builds the room page from the state as it is now, without putting it on the menu's stack.
    // The rows are settled here, so a case sets up its record first; the screen function reads the
    // record again at each drawing.
    menu_page page() { return online_menu::room2_page(online, settings, menu, save()); }
    std::string rml(bool pad = false)
    {
        // Draws with the row the page itself selects, as on opening. `pad` changes the foot from
        // the Enter and Esc hints to the A and B ones.
        const menu_page p = page();
        return p.screen(p.selected, pad);
    }
    // The room page alone on the stack, as the Online page.
    void show()
    {
        // Goes through `online_menu::page`, which gives the room page while a record is held and
        // the browser otherwise, so the same call serves to check that choice.
        menu.pages.clear();
        menu.pages.push_back(online_menu::page(online, settings, menu, save()));
        // The menu keeps its own selected row beside the page's, so it is copied over for the two
        // to agree.
        menu.selected = menu.pages.back().selected;
    }
};

// Runs a row as the menu does: on a copy, since the action may replace the
// page that holds it.
void run(const menu_item& row)
{
    auto fn = row.activate;
    fn();
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Counts the places where `piece` begins. The search moves on by one character, so overlapping
// finds would count too; the class names and tags looked for here cannot overlap themselves.
size_t count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// The foot closes its own divs but not the surrounding `scr`, so an expected screen adds this and
// then one more closing div.
const std::string foot_keys =
    "<div class=\"foot\"><div class=\"hint\"><div class=\"key\">Enter</div><div>select</div></div>"
    "<div class=\"hint\"><div class=\"key\">Esc</div><div>close the menu</div></div></div>";
const std::string foot_pad =
    "<div class=\"foot\"><div class=\"hint\"><div class=\"key\">A</div><div>select</div></div>"
    "<div class=\"hint\"><div class=\"key\">B</div><div>close the menu</div></div></div>";

// ---- the room page's rows ----

TEST(Room2Page, RowsAndTheSelectedRowFollowTheMembersPlace)
{
    // One member's situation and the page it must give. `rows` and `keys` run in parallel, and
    // `selected` is an index into them, from 0.
    struct Case {
        const char* what;
        std::function<void(RoomFixture&)> set;
        std::vector<std::string> rows;
        std::vector<std::string> keys;
        int selected;
    };
    // Read together, the rows give the rules: a place in line (above 0) brings LEAVE LINE, being a
    // watcher brings JOIN THE LINE, an owner key brings ROOM SETTINGS, and two taken seats bring
    // WATCH unless the match is already watched. LEAVE ROOM comes last throughout, and until both
    // an id and a state are there it stands alone.
    const std::vector<Case> cases = {
        {"entering: no member id yet",
         [](RoomFixture& f) { f.room().mid.clear(); },
         {"LEAVE ROOM"}, {"r2.leave"}, 0},
        {"entering: no state yet",
         [](RoomFixture& f) { f.room().have_state = false; },
         {"LEAVE ROOM"}, {"r2.leave"}, 0},
        {"at the table, not the owner, READY",
         [](RoomFixture& f) { f.room().pos = 0; },
         {"READY: ON", "LEAVE ROOM"}, {"r2.ready", "r2.leave"}, 0},
        {"at the table, AWAY",
         [](RoomFixture& f) {
             f.room().pos = 0;
             // Goes through the controller because a second room() would make a new record and
             // lose the place set just above.
             f.online.rooms2().room2->ready = false;
         },
         {"READY: OFF", "LEAVE ROOM"}, {"r2.ready", "r2.leave"}, 0},
        {"the owner at the table",
         [](RoomFixture& f) {
             f.room().pos = 0;
             // The key's text does not matter here; a non-empty one makes this member the owner,
             // an empty one does not.
             f.online.rooms2().room2->owner_key = "k";
         },
         {"READY: ON", "Copy code", "ROOM SETTINGS", "LEAVE ROOM"},
         {"r2.ready", "r2.copy", "r2.settings", "r2.leave"}, 0},
        {"the owner in line while a match runs",
         [](RoomFixture& f) {
             Online::Room2& r = f.room();
             r.pos = 2;
             r.owner_key = "k";
             // Two taken seats are what counts as a running match for WATCH; one alone is not
             // enough, as a later row shows.
             r.has_a = r.has_b = true;
         },
         {"READY: ON", "WATCH", "LEAVE LINE", "ROOM SETTINGS", "LEAVE ROOM"},
         {"r2.ready", "r2.watch", "r2.leaveline", "r2.settings", "r2.leave"}, 0},
        {"in line while the match is already watched",
         [](RoomFixture& f) {
             Online::Room2& r = f.room();
             r.pos = 2;
             r.has_a = r.has_b = true;
             // With this mode set, the same two seats no longer bring WATCH, since the match is on
             // screen already.
             f.online.activity().mode = 4;
         },
         {"READY: ON", "LEAVE LINE", "LEAVE ROOM"}, {"r2.ready", "r2.leaveline", "r2.leave"}, 0},
        {"in line with one seat taken: nothing to watch",
         [](RoomFixture& f) {
             Online::Room2& r = f.room();
             r.pos = 1;
             r.has_b = true;
         },
         {"READY: ON", "LEAVE LINE", "LEAVE ROOM"}, {"r2.ready", "r2.leaveline", "r2.leave"}, 0},
        {"a watcher called by the ready check",
         [](RoomFixture& f) {
             Online::Room2& r = f.room();
             r.watcher = true;
             r.has_a = r.has_b = true;
             // The call gives a watcher READY NOW and SKIP THIS TURN on top of the usual rows.
             // Without it, as in the next row, a watcher has no READY row at all.
             f.called(9);
         },
         {"READY NOW", "SKIP THIS TURN", "JOIN THE LINE", "WATCH", "LEAVE ROOM"},
         {"r2.ready", "r2.notnow", "r2.join", "r2.watch", "r2.leave"}, 0},
        {"a watcher, not called: JOIN THE LINE first",
         [](RoomFixture& f) {
             Online::Room2& r = f.room();
             r.watcher = true;
             r.has_a = r.has_b = true;
         },
         {"JOIN THE LINE", "WATCH", "LEAVE ROOM"}, {"r2.join", "r2.watch", "r2.leave"}, 0},
        {"a ready check at 0 seconds still calls",
         [](RoomFixture& f) {
             f.room().pos = 1;
             // An overrun deadline does not take the call back: the rows stay those of a called
             // member as long as `ready_you` is set.
             f.called(-3);
         },
         {"READY NOW", "SKIP THIS TURN", "LEAVE LINE", "LEAVE ROOM"},
         {"r2.ready", "r2.notnow", "r2.leaveline", "r2.leave"}, 0},
        {"a negative place, not a watcher",
         [](RoomFixture& f) { f.room().pos = -1; },
         {"READY: ON", "LEAVE ROOM"}, {"r2.ready", "r2.leave"}, 0},
        {"opened by the pass with a match to watch",
         [](RoomFixture& f) {
             Online::Room2& r = f.room();
             r.pos = 3;
             r.has_a = r.has_b = true;
             // The flag moves the first selection away from the READY row. With a match to watch
             // it lands on WATCH, index 1 here; with none it lands on LEAVE ROOM, index 2 in the
             // next row.
             f.online.page_memory().room2_start_on_leave = true;
         },
         {"READY: ON", "WATCH", "LEAVE LINE", "LEAVE ROOM"},
         {"r2.ready", "r2.watch", "r2.leaveline", "r2.leave"}, 1},
        {"opened by the pass, nothing to watch",
         [](RoomFixture& f) {
             f.room().pos = 0;
             f.called(4);
             f.online.page_memory().room2_start_on_leave = true;
         },
         {"READY NOW", "SKIP THIS TURN", "LEAVE ROOM"}, {"r2.ready", "r2.notnow", "r2.leave"}, 2},
    };
    RoomFixture f;
    for (const Case& c : cases) {
        // The reset comes before the row's own setup, or a flag such as `room2_start_on_leave` or
        // a mode of 4 would carry over into the next row.
        f.reset();
        c.set(f);
        const menu_page p = f.page();
        EXPECT_EQ(labels(p), c.rows) << c.what;
        std::vector<std::string> keys;
        for (const menu_item& r : p.rows) {
            keys.push_back(r.key);
            // The rows are plain buttons: an action and nothing else. The help text for READY is
            // drawn by the screen itself, so it must not also sit on the row.
            EXPECT_TRUE(r.help.empty() && !r.value && !r.change && !r.clear && bool(r.activate)) << c.what;
        }
        EXPECT_EQ(keys, c.keys) << c.what;
        EXPECT_EQ(p.selected, c.selected) << c.what;
        EXPECT_EQ(p.title, "Online") << c.what;
        // The screen draws its own note line, and it folds the line of players to fit the height,
        // so a resize needs a new drawing while moving the selection does not.
        EXPECT_TRUE(p.own_note && p.redraw_on_resize && !p.redraw_on_select && !p.text_input) << c.what;
    }
    // Without any room record the page still offers the way out.
    f.reset();
    const menu_page p = f.page();
    EXPECT_EQ(labels(p), std::vector<std::string>{"LEAVE ROOM"});
    // The screen function must cope with the record being gone, since it may be drawn after the
    // room has ended. It then gives an empty frame, without even the foot.
    EXPECT_EQ(p.screen(0, false), "<div class=\"scr\"></div>");
}

TEST(Room2Page, TheOnlinePageIsTheRoomPageWhileARoomIsHeld)
{
    RoomFixture f;
    f.room().pos = 0;
    f.show();
    EXPECT_EQ(labels(f.menu.pages.back()), (std::vector<std::string>{"READY: ON", "LEAVE ROOM"}));
    // LEAVE ROOM ends the membership and shows the Online page of a player
    // outside any room in its place.
    run(f.menu.pages.back().rows.back());
    EXPECT_EQ(f.online.rooms2().room2, nullptr);
    // One page means the room page was replaced rather than covered. It is an ASSERT because the
    // next line takes the last page, which an empty stack does not have.
    ASSERT_EQ(f.menu.pages.size(), 1u);
    EXPECT_TRUE(is_browser(f.menu.pages.back()));
}

TEST(Room2Page, KeysAndActions)
{
    RoomFixture f;
    Online::Room2& r = f.room();
    // An owner at the table gets all four rows, so below index 1 is Copy code and index 2 is ROOM
    // SETTINGS.
    r.pos = 0;
    r.owner_key = "k";
    // A value other than the default, so that the check on `copied_serial` shows the serial was
    // really taken from the activity.
    f.online.activity().serial = 7;
    const menu_page p = f.page();

    // Esc and pad East close the menu; a held Esc is left to the menu.
    SDL_Event esc{};
    esc.type = SDL_EVENT_KEY_DOWN;
    esc.key.scancode = SDL_SCANCODE_ESCAPE;
    EXPECT_TRUE(p.on_event(esc));
    // The same event as before apart from the repeat flag, so the flag alone makes the page
    // decline it.
    esc.key.repeat = true;
    EXPECT_FALSE(p.on_event(esc));
    SDL_Event east{};
    east.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    east.gbutton.button = SDL_GAMEPAD_BUTTON_EAST;
    EXPECT_TRUE(p.on_event(east));
    SDL_Event back{};
    back.type = SDL_EVENT_KEY_DOWN;
    back.key.scancode = SDL_SCANCODE_BACKSPACE;
    // False means the page did not take the event. Backspace is no closing key for this page.
    EXPECT_FALSE(p.on_event(back));

    // Copy code: the note lasts 4 s from now, in this activity; a drawing
    // already asked for sooner is kept, a later one is brought forward.
    f.menu.rebuild_at = f.now + 1000;
    p.rows[1].activate();
    // With the clock at 50000 the note runs until 54000. The drawing asked for at 51000 comes
    // sooner and stays; the one at 59000 set below would leave the note up too long, so it is
    // pulled in to 54000.
    EXPECT_EQ(f.online.page_memory().copied_until, f.now + 4000);
    EXPECT_EQ(f.online.page_memory().copied_serial, 7);
    EXPECT_EQ(f.menu.rebuild_at, f.now + 1000);
    f.menu.rebuild_at = f.now + 9000;
    p.rows[1].activate();
    EXPECT_EQ(f.menu.rebuild_at, f.now + 4000);

    // ROOM SETTINGS pushes the settings page over the room page.
    f.menu.pages = {p};
    // `p` is the case's own copy, apart from the one on the stack. Pushing a page may move the
    // stack's storage, which would pull a running action out from under itself if it were called
    // from there.
    p.rows[2].activate();
    ASSERT_EQ(f.menu.pages.size(), 2u);
    EXPECT_EQ(f.menu.top_name(), "Room settings");
}

TEST(Room2Page, ReadyRowOfAVanishedRoomOnlyRebuilds)
{
    RoomFixture f;
    f.room().pos = 0;
    f.show();
    // A copy, because the action replaces the page that holds the row.
    const menu_item ready = f.menu.pages.back().rows[0];
    // The room goes away after the row was built, as when it ends while the page is open. The row
    // must look the record up again when pressed instead of relying on what was there at building
    // time.
    f.online.rooms2().room2.reset();
    ready.activate();
    ASSERT_EQ(f.menu.pages.size(), 1u);
    EXPECT_TRUE(is_browser(f.menu.pages.back()));
}

// ---- the room screen ----

TEST(Room2Screen, OwnerAtTheTableWithAStreakAndALine)
{
    RoomFixture f;
    Online::Room2& r = f.room();
    // Fifteen bytes, over the twelve that fit the normal title, hence the `long` class in the
    // expected markup.
    r.name = "Tavrin's corner";
    r.owner_key = "k";
    r.pos = 0;
    r.has_a = r.has_b = true;
    r.seat_a = Member{"ACE", "FR", true};
    r.seat_b = Member{"Bo", "", true};
    // The holder names a seat by letter, and the streak is drawn on that seat alone: 3 WINS for
    // ACE, nothing for Bo.
    r.holder = "a";
    r.streak = 3;
    // Cy is READY and first, so he gets both NEXT and READY; Di is AWAY and gets neither. The head
    // counts two in line and one READY.
    r.line = {Member{"Cy", "de", true}, Member{"Di", "US", false}};
    r.watchers = 2;
    // The whole markup is compared, so this also fixes the order of the parts. Button labels come
    // out in capitals (Copy code becomes COPY CODE), and each id is `r` with the row's index, from
    // 0.
    EXPECT_EQ(f.rml(),
              "<div class=\"scr\"><div class=\"r2room\"><div class=\"r2cols\"><div class=\"r2left\">"
              "<div class=\"r2title long\">Tavrin's corner</div>"
              "<div class=\"r2code\">Room code ABC-DEF</div>"
              "<div class=\"r2chip\">AT THE TABLE</div>"
              "<div class=\"r2card\"><div class=\"ph\">AT THE TABLE</div>"
              "<div class=\"r2seat\"><img class=\"flag r2f\" sprite=\"flag-fr\"/><div class=\"r2sn\">ACE</div>"
              "<div class=\"r2st\">3 WINS</div></div>"
              "<div class=\"r2vs\">VS</div>"
              "<div class=\"r2seat\"><div class=\"r2sn\">Bo</div></div></div>"
              "<div class=\"r2btns\"><div class=\"row btn selected\" id=\"r0\">READY: ON</div>"
              "<div class=\"row btn\" id=\"r1\">COPY CODE</div><div class=\"row btn\" id=\"r2\">ROOM SETTINGS</div>"
              "<div class=\"row btn\" id=\"r3\">LEAVE ROOM</div></div></div>"
              "<div class=\"r2right\"><div class=\"r2lh\"><div>THE LINE</div>"
              "<div class=\"r2lc\">2  \xC2\xB7  1 READY</div></div><div class=\"r2list\">"
              "<div class=\"r2row\"><div class=\"r2n\">1</div><img class=\"flag r2f\" sprite=\"flag-de\"/>"
              "<div class=\"r2nm\">Cy</div><div class=\"r2t next\">NEXT</div><div class=\"r2t ready\">READY</div></div>"
              "<div class=\"r2row away\"><div class=\"r2n\">2</div><img class=\"flag r2f\" sprite=\"flag-us\"/>"
              "<div class=\"r2nm\">Di</div><div class=\"r2t away\">AWAY</div></div></div>"
              "<div class=\"r2watch\">2 watching</div>"
              "<div class=\"r2foot\"><div id=\"pagehelp\" class=\"r2help\">READY: you play as soon as it's your turn. "
              "AWAY: you keep your place; the READY ones go first.</div>"
              "<div id=\"pagenote\" class=\"r2note\"></div></div>"
              "</div></div></div>" +
                  foot_keys + "</div>");
}

// NEXT marks the line entry the ready check calls, even one that is AWAY;
// without a call in the line, the first READY one.
TEST(Room2Screen, NextIsTheCalledEntryElseTheFirstReady)
{
    // The room's ready check as the lobby state gives it: `ready_pos` is 0 for the table and
    // counts the line from 1.
    struct Case {
        const char* what;
        bool ready_on;
        int ready_pos;
        int next;  // the entry (from 1) marked NEXT
    };
    const Case cases[] = {
        {"the first in line called", true, 1, 1},
        {"the third called", true, 3, 3},
        {"no ready check", false, 1, 2},
        {"the call at the table", true, 0, 2},
        {"the call past the line", true, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoomFixture f;
        Online::Room2& r = f.room();
        // Only the second entry is READY, so a fallback must give 2. The called entries 1 and 3
        // are both AWAY, which tells a real call apart from the fallback.
        r.line = {Member{"Fa", "JP", false}, Member{"Go", "", true}, Member{"Hu", "", false}};
        r.ready_on = c.ready_on;
        r.ready_pos = c.ready_pos;
        const std::string rml = f.rml();
        EXPECT_EQ(count(rml, "<div class=\"r2t next\">NEXT</div>"), 1u);
        const size_t tag = rml.find("<div class=\"r2t next\">");
        // Within a row the number comes before the tags, so searching backwards from the NEXT tag
        // reaches the number of that same row.
        const size_t row = rml.rfind("<div class=\"r2n\">", tag);
        ASSERT_NE(row, std::string::npos);
        // The opening tag is 17 characters long; with one digit and the `<` after it that makes
        // 19. Taking the `<` along rules out a longer number that starts with the same digit. It
        // works for places below 10.
        EXPECT_EQ(rml.substr(row, 19), "<div class=\"r2n\">" + std::to_string(c.next) + "<");
    }
}

TEST(Room2Screen, CalledFromTheLineWhileOneSeatWaits)
{
    RoomFixture f;
    Online::Room2& r = f.room();
    // The place counts from 1, so 2 marks the second entry as this member's: it gets the `me`
    // class and the YOU tag, ahead of NEXT and READY.
    r.pos = 2;
    r.has_b = true;
    r.seat_b = Member{"Ed", "jp", true};
    r.holder = "b";
    // A streak of one takes the singular, 1 WIN.
    r.streak = 1;
    r.line = {Member{"Fa", "JP", true}, Member{"Me", "xx", true}, Member{"Go", "", false}};
    // Both sides of the same call are set: this pair puts NEXT on the second entry, while called()
    // below gives the chip with its 7 seconds and the READY NOW and SKIP THIS TURN rows.
    r.ready_on = true;
    r.ready_pos = 2;
    f.called(7);
    // The room has no name, so the title falls back to the split code. Nobody watches, so there is
    // no watching line, and Go, without a country, gets an empty cell in the flag's place to keep
    // the names aligned.
    EXPECT_EQ(f.rml(true),
              "<div class=\"scr\"><div class=\"r2room\"><div class=\"r2cols\"><div class=\"r2left\">"
              "<div class=\"r2title\">ABC-DEF</div>"
              "<div class=\"r2code\">Room code ABC-DEF</div>"
              "<div class=\"r2chip turn\">YOUR TURN  \xC2\xB7  GET READY \xE2\x80\x94 7</div>"
              "<div class=\"r2card\"><div class=\"ph\">AT THE TABLE</div>"
              "<div class=\"r2seat\"><img class=\"flag r2f\" sprite=\"flag-jp\"/><div class=\"r2sn\">Ed</div>"
              "<div class=\"r2st\">1 WIN</div></div>"
              "<div class=\"pq r2wait\">Waiting for a challenger</div></div>"
              "<div class=\"r2btns\"><div class=\"row btn selected\" id=\"r0\">READY NOW</div>"
              "<div class=\"row btn\" id=\"r1\">SKIP THIS TURN</div><div class=\"row btn\" id=\"r2\">LEAVE LINE</div>"
              "<div class=\"row btn\" id=\"r3\">LEAVE ROOM</div></div></div>"
              "<div class=\"r2right\"><div class=\"r2lh\"><div>THE LINE</div>"
              "<div class=\"r2lc\">3  \xC2\xB7  2 READY</div></div><div class=\"r2list\">"
              "<div class=\"r2row\"><div class=\"r2n\">1</div><img class=\"flag r2f\" sprite=\"flag-jp\"/>"
              "<div class=\"r2nm\">Fa</div><div class=\"r2t ready\">READY</div></div>"
              "<div class=\"r2row me\"><div class=\"r2n\">2</div><img class=\"flag r2f\" sprite=\"flag-xx\"/>"
              "<div class=\"r2nm\">Me</div><div class=\"r2t you\">YOU</div><div class=\"r2t next\">NEXT</div>"
              "<div class=\"r2t ready\">READY</div></div>"
              "<div class=\"r2row away\"><div class=\"r2n\">3</div><div class=\"r2nf\"></div>"
              "<div class=\"r2nm\">Go</div><div class=\"r2t away\">AWAY</div></div></div>"
              "<div class=\"r2foot\"><div id=\"pagehelp\" class=\"r2help\">READY: you play as soon as it's your turn. "
              "AWAY: you keep your place; the READY ones go first.</div>"
              "<div id=\"pagenote\" class=\"r2note\"></div></div>"
              "</div></div></div>" +
                  foot_pad + "</div>");
}

TEST(Room2Screen, EnteringShowsNoTableAndAnEmptyRightColumn)
{
    RoomFixture f;
    // Either missing piece, the member id or the first state, must give the very same screen.
    for (bool no_state : {false, true}) {
        f.reset();
        Online::Room2& r = f.room();
        if (no_state)
            r.have_state = false;
        else
            r.mid.clear();
        r.line = {Member{"Cy", "de", true}};  // not shown before the first state
        EXPECT_EQ(f.rml(),
                  "<div class=\"scr\"><div class=\"r2room\"><div class=\"r2cols\"><div class=\"r2left\">"
                  "<div class=\"r2title\">ABC-DEF</div><div class=\"r2code\">Room code ABC-DEF</div>"
                  "<div class=\"r2status\">Entering the room...</div>"
                  "<div class=\"r2btns\"><div class=\"row btn selected\" id=\"r0\">LEAVE ROOM</div></div></div>"
                  "<div class=\"r2right\"></div></div></div>" +
                      foot_keys + "</div>");
    }
}

TEST(Room2Screen, TitleAndCode)
{
    struct Case {
        std::string name, code, title;
    };
    // The title is the name, else the code split after its third character, else OPEN. The `long`
    // class starts above 12 bytes, counted before escaping: the last name is 7 bytes and becomes
    // 17 once escaped, yet stays a normal title.
    const Case cases[] = {
        {"", "", "<div class=\"r2title\">OPEN</div><div class=\"r2code\">&nbsp;</div>"},
        {"", "XYZ123", "<div class=\"r2title\">XYZ-123</div><div class=\"r2code\">Room code XYZ-123</div>"},
        {"Twelve bytes", "", "<div class=\"r2title\">Twelve bytes</div>"},
        {"Thirteen byte", "", "<div class=\"r2title long\">Thirteen byte</div>"},
        // Seven two-byte letters: fourteen bytes.
        {"\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96", "",
         "<div class=\"r2title long\">\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96</div>"},
        {"<b>&\"x\"", "", "<div class=\"r2title\">&lt;b&gt;&amp;\"x\"</div>"},
    };
    RoomFixture f;
    for (const Case& c : cases) {
        f.reset();
        // The screen takes the code from the activity, not from the record, which room() fills
        // with ABCDEF each time. It has to follow reset(), which puts ABCDEF back in the activity.
        f.online.activity().room_code = c.code;
        f.room().name = c.name;
        EXPECT_TRUE(has(f.rml(), c.title)) << c.name << " / " << c.code;
    }
}

TEST(Room2Screen, ChipTableAndWaitText)
{
    // Pieces that must be in the markup and pieces that must not. A bare class name in `out` rules
    // that element out anywhere on the screen.
    struct Case {
        const char* what;
        std::function<void(RoomFixture&, Online::Room2&)> set;
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {"alone at the table",
         [](RoomFixture&, Online::Room2& r) {
             r.pos = 0;
             r.has_a = true;
             r.seat_a = Member{"Me", "", true};
             // Holding the seat without a streak shows no wins. Being at the table alone also
             // changes the waiting text, which here speaks to the member who waits.
             r.holder = "a";
         },
         {"<div class=\"r2chip\">AT THE TABLE</div>",
          "<div class=\"r2seat\"><div class=\"r2sn\">Me</div></div><div class=\"pq r2wait\">The first one to join plays "
          "you at once.</div></div>"},
         {"r2vs", "r2st"}},
        {"a called member with 0 seconds left",
         [](RoomFixture& f, Online::Room2& r) {
             r.pos = 1;
             f.called(-2);
         },
         {"<div class=\"r2chip turn\">YOUR TURN  \xC2\xB7  GET READY \xE2\x80\x94 0</div>"},
         {}},
        {"a watcher",
         [](RoomFixture&, Online::Room2& r) {
             r.watcher = true;
             // A watcher's chip wins over the place: with both set it says WATCHING ONLY, not IN
             // LINE: #3.
             r.pos = 3;
         },
         {"<div class=\"r2chip watch\">WATCHING ONLY</div>", "Waiting for a challenger"},
         {}},
        {"in line AWAY",
         [](RoomFixture&, Online::Room2& r) {
             r.pos = 4;
             r.ready = false;
         },
         {"<div class=\"r2chip away\">IN LINE: #4 \xC2\xB7 AWAY</div>"},
         {}},
        {"in line READY",
         [](RoomFixture&, Online::Room2& r) { r.pos = 12; },
         {"<div class=\"r2chip ready\">IN LINE: #12 \xC2\xB7 READY</div>"},
         {}},
        {"no place and not a watcher: no chip; an empty table",
         [](RoomFixture&, Online::Room2& r) { r.pos = -1; },
         {"<div class=\"ph\">AT THE TABLE</div><div class=\"r2seat\"><div class=\"r2sn\">\xE2\x80\x94</div></div>"
          "<div class=\"pq r2wait\">Waiting for a challenger</div></div>"},
         {"r2chip"}},
        {"only seat b, holding with no streak",
         [](RoomFixture&, Online::Room2& r) {
             r.has_b = true;
             // Three letters make no country code, so the seat has no flag. Unlike a row of the
             // line, a seat keeps no empty cell for it.
             r.seat_b = Member{"Bo", "USA", true};
             r.holder = "b";
         },
         {"<div class=\"ph\">AT THE TABLE</div><div class=\"r2seat\"><div class=\"r2sn\">Bo</div></div>"
          "<div class=\"pq r2wait\">"},
         {"r2vs", "r2st", "flag-"}},
        {"the streak shows on the holder's seat only",
         [](RoomFixture&, Online::Room2& r) {
             r.has_a = r.has_b = true;
             // Two characters are not enough for a flag either: one of these codes holds a digit
             // and the other is not in the list.
             r.seat_a = Member{"Al", "1a", true};
             r.seat_b = Member{"Bo", "qq", true};
             r.holder = "b";
             r.streak = 5;
         },
         {"<div class=\"r2seat\"><div class=\"r2sn\">Al</div></div><div class=\"r2vs\">VS</div>"
          "<div class=\"r2seat\"><div class=\"r2sn\">Bo</div><div class=\"r2st\">5 WINS</div></div></div>"},
         {"r2wait", "flag-"}},
        {"a holder word other than a or b holds nothing",
         [](RoomFixture&, Online::Room2& r) {
             r.has_a = r.has_b = true;
             r.seat_a = Member{"Al", "", true};
             r.seat_b = Member{"Bo", "", true};
             // The comparison is exact, so a capital A does not mean seat a, and the streak of 2
             // is not drawn.
             r.holder = "A";
             r.streak = 2;
         },
         {"<div class=\"r2vs\">VS</div>"},
         {"r2st"}},
    };
    RoomFixture f;
    for (const Case& c : cases) {
        f.reset();
        // room() runs while the arguments are made, so the setup starts from a fresh record that
        // already has its id and state.
        c.set(f, f.room());
        const std::string out = f.rml();
        for (const std::string& piece : c.in)
            EXPECT_TRUE(has(out, piece)) << c.what << ": " << piece << "\n" << out;
        for (const std::string& piece : c.out)
            EXPECT_FALSE(has(out, piece)) << c.what << ": " << piece;
    }
}

TEST(Room2Screen, TheLine)
{
    RoomFixture f;
    {
        // An empty line: one row saying so, no count.
        f.reset();
        f.room().pos = 0;
        const std::string out = f.rml();
        EXPECT_TRUE(has(out, "<div class=\"r2list\"><div class=\"r2row r2empty\"><div>Nobody in line</div></div></div>"));
        // With an empty line the count in the head is left out altogether rather than shown as 0.
        EXPECT_FALSE(has(out, "r2lc"));
        EXPECT_FALSE(has(out, "r2watch"));
    }
    {
        // Nobody READY and no ready check: nobody is NEXT. A ready check
        // calling a place past the line falls back to the first READY one.
        f.reset();
        Online::Room2& r = f.room();
        r.line = {Member{"A", "", false}, Member{"B", "", false}};
        EXPECT_FALSE(has(f.rml(), "r2t next"));
        // C is now third and the one READY entry, while the ready check set below calls place 5 in
        // a line of three.
        r.line.push_back(Member{"C", "", true});
        r.ready_on = true;
        r.ready_pos = 5;
        const std::string out = f.rml();
        EXPECT_EQ(count(out, "r2t next"), 1u);
        EXPECT_TRUE(has(out, "<div class=\"r2nm\">C</div><div class=\"r2t next\">NEXT</div>"));
    }
    {
        // Forty in line, this member 30th: at 720 dp fifteen rows fold the
        // rest around this member's own place.
        f.reset();
        Online::Room2& r = f.room();
        // Fifteen rows have to cover forty entries: P1 to P12, a fold for 13 to 29 (17 more), this
        // member at 30, and a fold for 31 to 40 (10 more). That is 12 + 1 + 1 + 1 = 15 rows, and
        // 12 + 17 + 1 + 10 = 40 entries.
        r.pos = 30;
        for (int i = 0; i < 40; ++i)
            r.line.push_back(Member{"P" + std::to_string(i + 1), "", true});
        const std::string out = f.rml();
        // The piece stops before the closing quote, so it counts rows with an added class too, the
        // two folds and this member's own row included.
        EXPECT_EQ(count(out, "<div class=\"r2row"), 15u);
        // The head counts the whole line, folded entries as well.
        EXPECT_TRUE(has(out, "<div class=\"r2lc\">40  \xC2\xB7  40 READY</div>"));
        EXPECT_TRUE(has(out, "<div class=\"r2nm\">P12</div>"));
        EXPECT_FALSE(has(out, "<div class=\"r2nm\">P13</div>"));
        EXPECT_TRUE(has(out, "<div class=\"r2row r2more\"><div>\xE2\x80\xA6 17 more</div></div>"
                             "<div class=\"r2row me\"><div class=\"r2n\">30</div>"));
        EXPECT_TRUE(has(out, "<div class=\"r2t ready\">READY</div></div>"
                             "<div class=\"r2row r2more\"><div>\xE2\x80\xA6 10 more</div></div></div>"));
    }
    {
        // Hostile names are text; countries reach the markup only as listed codes.
        f.reset();
        Online::Room2& r = f.room();
        // The name already contains an escaped ampersand. It must be escaped again, to
        // `&amp;amp;`, so that the player sees the characters as typed. The country has the right
        // length but is not listed, so the row gets the empty flag cell.
        r.line = {Member{"<div class=\"x\">&amp;", "\"/", true}};
        r.has_a = true;
        r.seat_a = Member{"</div><script>", "<a", true};
        const std::string out = f.rml();
        EXPECT_TRUE(has(out, "<div class=\"r2nf\"></div><div class=\"r2nm\">&lt;div class=\"x\"&gt;&amp;amp;</div>"));
        EXPECT_TRUE(has(out, "<div class=\"r2seat\"><div class=\"r2sn\">&lt;/div&gt;&lt;script&gt;</div>"));
        EXPECT_FALSE(has(out, "<script"));
    }
}

TEST(Room2Screen, FootNotesAndSelection)
{
    RoomFixture f;
    Online::Room2& r = f.room();
    r.pos = 0;
    r.owner_key = "k";
    r.watchers = 1;
    f.online.activity().serial = 3;
    // Built once and drawn many times below: the note, the clock and the serial must be read at
    // each drawing, not when the page is built.
    const menu_page p = f.page();
    // Only the start of the help text, up to where it can be told apart from the copy note, which
    // takes the same element.
    const std::string ready_note = "<div id=\"pagehelp\" class=\"r2help\">READY: you play";
    const std::string copied = "<div id=\"pagehelp\" class=\"r2help good\">Copied: paste it to your opponent</div>";
    EXPECT_TRUE(has(p.screen(0, false), "<div class=\"r2watch\">1 watching</div>"));
    EXPECT_TRUE(has(p.screen(0, false), ready_note));
    p.rows[1].activate();  // Copy code
    // Copied at 50000, the note ends at 54000. At 53999 it is still up, and one millisecond later
    // it is gone, so the end itself no longer counts.
    f.now += 3999;
    EXPECT_TRUE(has(p.screen(0, false), copied));
    EXPECT_FALSE(has(p.screen(0, false), ready_note));
    f.now += 1;
    EXPECT_FALSE(has(p.screen(0, false), copied));
    EXPECT_TRUE(has(p.screen(0, false), ready_note));
    // A new activity ends the note at once.
    f.now -= 2000;
    // Back at 52000 the note shows again, which proves that in the next check the new serial hides
    // it and not the time.
    EXPECT_TRUE(has(p.screen(0, false), copied));
    f.online.activity().serial = 4;
    EXPECT_FALSE(has(p.screen(0, false), copied));

    // Exactly one button is selected, the one asked for; none past the rows.
    for (int sel : {0, 2, 3}) {
        const std::string out = p.screen(sel, false);
        // The leading space and the closing quote tie the match to the end of a class list, so
        // other uses of the word do not count.
        EXPECT_EQ(count(out, " selected\""), 1u);
        EXPECT_TRUE(has(out, "<div class=\"row btn selected\" id=\"r" + std::to_string(sel) + "\">"));
    }
    // An index past the four rows marks none of them and must not fail.
    EXPECT_EQ(count(p.screen(9, false), "selected"), 0u);

    // A page without a READY row has no help under the line.
    f.reset();
    // The reset has destroyed the record `r` refers to, so from here on the case works on the new
    // one alone. A watcher who is not called has no READY row.
    f.room().watcher = true;
    const std::string out = f.rml();
    // The help element goes completely, but the empty note element stays in the foot.
    EXPECT_TRUE(has(out, "<div class=\"r2foot\"><div id=\"pagenote\" class=\"r2note\"></div></div>"));
}

TEST(Room2Screen, FlagsFoldCaseOnlyForListedPairs)
{
    struct Case {
        const char* country;
        const char* want;
    };
    // The letters may be in either case and the sprite name is in small ones. Length alone does
    // not decide: `qq` has two letters but is not listed, and the last entry is a single accented
    // letter that takes two bytes.
    const Case cases[] = {
        {"US", "<img class=\"flag r2f\" sprite=\"flag-us\"/>"}, {"us", "<img class=\"flag r2f\" sprite=\"flag-us\"/>"},
        {"uS", "<img class=\"flag r2f\" sprite=\"flag-us\"/>"}, {"DE", "<img class=\"flag r2f\" sprite=\"flag-de\"/>"},
        {"zw", "<img class=\"flag r2f\" sprite=\"flag-zw\"/>"}, {"USA", ""}, {"", ""}, {"u", ""}, {"1a", ""},
        {"qq", ""}, {"\xC3\xA9", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(online_menu::flag_sprite_rml(c.country, "flag r2f"), c.want) << c.country;
    // The seat of the example: holder, streak 3, ACE of France.
    Online::Room2 room;
    // The seat is drawn from a bare record, without a controller. The last argument says whether
    // this seat holds the table; even then a streak of 0 draws no wins.
    room.streak = 3;
    EXPECT_EQ(online_menu::room2_seat_rml(room, Member{"ACE", "FR", true}, true),
              "<div class=\"r2seat\"><img class=\"flag r2f\" sprite=\"flag-fr\"/><div class=\"r2sn\">ACE</div>"
              "<div class=\"r2st\">3 WINS</div></div>");
    room.streak = 0;
    EXPECT_EQ(online_menu::room2_seat_rml(room, Member{"ACE", "", true}, true),
              "<div class=\"r2seat\"><div class=\"r2sn\">ACE</div></div>");
}

// ---- the room settings page ----

// The rule rows' rules, the one value of each that the row edits, and what
// the row sends.
TEST(Room2Settings, RuleRowsEditTheRoomsRulesAndNeverTheSettings)
{
    // One press on one rule row. `known` picks where the starting values come from: the room's
    // stated rules, or the settings when the room has stated none.
    struct Case {
        const char* what;
        bool known;    // the room stated its rules
        int max;       // the rules' max, room's or settings'
        int row, dir;  // 1 side, 2 zelvra, 3 max, 4 stage, 5 change
        int want_max;
        bool flipped;  // the row's own bool is inverted
    };
    // The player limit steps through no limit (0), 2, 3, 4, 5, 6, 8, 10, 12 and 16, and wraps at
    // both ends. A value outside that list, such as 7, steps as if it were no limit: right gives
    // 2, left gives 16.
    const Case cases[] = {
        {"side, right", true, 0, 1, +1, 0, true},      {"side, left", true, 0, 1, -1, 0, true},
        {"zelvra", true, 4, 2, +1, 4, true},           {"stage", false, 4, 4, -1, 4, true},
        {"change", false, 0, 5, +1, 0, true},          {"no limit, right", true, 0, 3, +1, 2, false},
        {"no limit, left", true, 0, 3, -1, 16, false}, {"16 right wraps", true, 16, 3, +1, 0, false},
        {"12 right", false, 12, 3, +1, 16, false},     {"6 right", true, 6, 3, +1, 8, false},
        {"8 left", true, 8, 3, -1, 6, false},          {"2 left", true, 2, 3, -1, 0, false},
        {"7 is not a choice: right", true, 7, 3, +1, 2, false},
        {"7 is not a choice: left", false, 7, 3, -1, 16, false},
        {"2 right", true, 2, 3, +1, 3, false},         {"3 right", false, 3, 3, +1, 4, false},
        {"4 right", true, 4, 3, +1, 5, false},         {"5 right", true, 5, 3, +1, 6, false},
        {"8 right", true, 8, 3, +1, 10, false},        {"10 right", false, 10, 3, +1, 12, false},
        {"12 left", true, 12, 3, -1, 10, false},       {"10 left", true, 10, 3, -1, 8, false},
    };
    RoomFixture f;
    for (const Case& c : cases) {
        f.reset();
        Online::Room2& r = f.room();
        r.owner_key = "k";
        // The room's rules and the settings' differ in every member.
        r.rules.known = c.known;
        // Each switch is the opposite of its counterpart in the settings, so a value read from the
        // wrong side shows up in the checks.
        r.rules.side = true;
        r.rules.zelvra = false;
        r.rules.stage = true;
        r.rules.change = false;
        r.rules.custom = true;
        f.settings.room_side = false;
        f.settings.room_zelvra = true;
        f.settings.room_stage = false;
        f.settings.room_change = true;
        f.settings.room_custom = false;
        (c.known ? r.rules.max : f.settings.room_max) = c.max;
        if (c.known)
            f.settings.room_max = 10;
        const OnlineSettings before = f.settings;

        // The change comes back as a full set of settings to send, and the ones passed in stay as
        // they were. Editing the room one is in must not alter what is kept for new rooms.
        const OnlineSettings sent = online_menu::room2_rule_change(f.online, f.settings, c.row, c.dir);
        EXPECT_EQ(f.settings, before) << c.what;
        // The starting values under test: the room's when its rules are known, else the settings'.
        // The checks below expect the edited row alone to differ from them.
        const bool side = c.known ? true : false, zelvra = c.known ? false : true, stage = c.known ? true : false,
                   change = c.known ? false : true;
        EXPECT_EQ(sent.room_side, c.row == 1 && c.flipped ? !side : side) << c.what;
        EXPECT_EQ(sent.room_zelvra, c.row == 2 && c.flipped ? !zelvra : zelvra) << c.what;
        EXPECT_EQ(sent.room_stage, c.row == 4 && c.flipped ? !stage : stage) << c.what;
        EXPECT_EQ(sent.room_change, c.row == 5 && c.flipped ? !change : change) << c.what;
        EXPECT_EQ(sent.room_max, c.want_max) << c.what;
        // The one rule that is not taken from the room: the room says true, the settings say
        // false, and false is sent even when the room's rules are known.
        EXPECT_FALSE(sent.room_custom) << c.what << ": custom stays the settings' own";
        EXPECT_EQ(sent.name, before.name);
    }
}

TEST(Room2Settings, PageRowsValuesAndClosing)
{
    RoomFixture f;
    Online::Room2& r = f.room();
    r.pos = 0;
    r.owner_key = "k";
    r.listed = false;
    r.rules.known = true;
    r.rules.side = true;
    r.rules.max = 0;
    r.rules.stage = false;
    r.rules.change = true;
    // Set against the room's values, so the list of values below shows which of the two the page
    // reads.
    f.settings.room_side = false;
    f.settings.room_max = 8;
    f.show();
    online_menu::room2_settings_page(f.online, f.settings, f.menu, f.save());
    ASSERT_EQ(f.menu.pages.size(), 2u);
    // A reference into the menu's stack, good until the stack changes. Closing the room below
    // replaces the pages, so `p` must not be used after that, and neither must `r`.
    const menu_page& p = f.menu.pages.back();
    EXPECT_EQ(p.title, "Room settings");
    // An ordinary list page that the menu draws, without a screen function of its own as the room
    // page has.
    EXPECT_FALSE(p.custom());
    EXPECT_EQ(labels(p), (std::vector<std::string>{"Listed in Rooms", "Winner may change side", "Zelvra",
                                                   "Players in the room", "Challenger picks the stage",
                                                   "Winner may change character", "Close the room", "Back"}));
    std::vector<std::string> values;
    for (const menu_item& row : p.rows)
        values.push_back(row.value ? row.value() : "-");
    // The room's rules, not the settings'.
    EXPECT_EQ(values, (std::vector<std::string>{"Off", "On", "Off", "No limit", "Off", "On", "-", "-"}));
    EXPECT_TRUE(p.rows[0].help.starts_with("Shown in everyone's Rooms list"));
    EXPECT_TRUE(p.rows[7].help.empty());

    // Listed flips at once, either way.
    p.rows[0].change(-1);
    // The row changes the record at once. Right and left do the same here, since the switch has
    // two positions.
    EXPECT_TRUE(r.listed);
    EXPECT_EQ(p.rows[0].value(), "On");
    p.rows[0].change(+1);
    EXPECT_EQ(p.rows[0].value(), "Off");

    // Unknown rules: the rows read the settings kept for new rooms.
    r.rules.known = false;
    // The page is not rebuilt in between: the rows look up the room's rules each time they are
    // read, so the switch to the settings shows at once.
    EXPECT_EQ(p.rows[1].value(), "Off");
    EXPECT_EQ(p.rows[3].value(), "8");

    // Closing goes back to a fresh Online page in one step.
    run(p.rows[6]);
    EXPECT_EQ(f.online.rooms2().room2, nullptr);
    // Both the settings page and the room page under it are gone, so Back cannot lead into a room
    // that is no longer held.
    ASSERT_EQ(f.menu.pages.size(), 1u);
    EXPECT_TRUE(is_browser(f.menu.pages.back()));
    EXPECT_EQ(f.settings.room_max, 8);
}

// A member who is not the room's creator (its owner key lost, say) is told
// so on the page, under the row, and Listed stays as the lobby has it. The
// refusal is the page's alone: once the room is left, the Online page is not
// COULDN'T CONNECT.
TEST(Room2Settings, ListedFromANonOwnerIsRefusedWithItsReason)
{
    RoomFixture f;
    Online::Room2& r = f.room();
    r.owner_key.clear();
    r.listed = true;
    f.show();
    online_menu::room2_settings_page(f.online, f.settings, f.menu, f.save());
    // A copy, so the rows stay usable whatever happens to the stack. Their functions still read
    // the live record, as the checks after each press show.
    const menu_page p = f.menu.pages.back();
    // Stops the case here if the row has no status function, since calling an empty one throws.
    ASSERT_TRUE(p.rows[0].status);
    EXPECT_EQ(p.rows[0].status(), "");
    p.rows[0].change(1);
    EXPECT_TRUE(r.listed);
    EXPECT_EQ(p.rows[0].status(), "Only the room's creator can change its settings.");
    // A missing `status_good` also counts as an error; the test for it comes first so that an
    // empty function is not called.
    EXPECT_FALSE(p.rows[0].status_good && p.rows[0].status_good()) << "shown as an error";
    // The refusal must also go out as a notice. The list is checked first because the next line
    // reads its last entry.
    ASSERT_FALSE(f.online.activity().notices.empty());
    EXPECT_EQ(f.online.activity().notices.back().text.en(), "Only the room's creator can change its settings.");

    // Given the key, the next try goes through and the line goes.
    r.owner_key = "k";
    p.rows[0].change(1);
    EXPECT_FALSE(r.listed);
    // A press that goes through clears the earlier refusal, so the line does not outlive its
    // cause.
    EXPECT_EQ(p.rows[0].status(), "");

    // Refused again, then the room is left.
    r.owner_key.clear();
    p.rows[0].change(1);
    EXPECT_NE(p.rows[0].status(), "");
    // Leaves with a refusal still standing, the state in which it could spill over into the
    // failure that the Online page reports.
    f.online.room2_leave(false);
    EXPECT_TRUE(f.online.activity().failure.empty()) << f.online.activity().failure.en();
    EXPECT_TRUE(is_browser(online_menu::page(f.online, f.settings, f.menu, f.save())));
}

TEST(Room2Settings, WithoutARoomListedIsOffAndStays)
{
    RoomFixture f;
    f.settings.room_max = 5;
    // No record was made, so the page has to open without one. It reads Listed as Off and takes
    // its rules from the settings.
    online_menu::room2_settings_page(f.online, f.settings, f.menu, f.save());
    const menu_page p = f.menu.pages.back();
    EXPECT_EQ(p.rows[0].value(), "Off");
    p.rows[0].change(1);
    // Without a room there is nothing to list, so the press changes nothing and must not fail on
    // the missing record.
    EXPECT_EQ(p.rows[0].value(), "Off");
    EXPECT_EQ(p.rows[3].value(), "5");
    // Back pops the page.
    f.menu.pages.insert(f.menu.pages.begin(), menu_page{});
    // An empty page was put under the settings page first, so that after Back one page is left to
    // count. The action runs from the copy, which the pop does not destroy.
    p.rows[7].activate();
    EXPECT_EQ(f.menu.pages.size(), 1u);
}

}  // namespace

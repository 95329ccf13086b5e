// The rooms browser over tabled rooms lists (order, filters, paging, the kept
// selection, new rooms, the screen), the room actions and Room page, and the
// Create room form with its Room name page.
#include "forms_fixture.h"

namespace {

using namespace forms_fixture;
using Row = Online::RoomRow;

// A room: name, open or playing, watchers, since, region.
Row room(const std::string& name, bool playing = false, int watchers = 0, int since = 0, const std::string& region = "")
{
    // Every room gets the same code, so the host name built from its name is what sets its key
    // apart. Tests that follow a room across a rebuild depend on this, and two rooms made with the
    // same name share one key.
    Row r;
    r.name = name;
    r.playing = playing;
    r.watchers = watchers;
    r.since = since;
    r.region = region;
    r.code = "ABCDEF";
    r.names[0] = "HOST " + name;
    return r;
}

// A fixture whose lobby is ready to show rooms in region EU. State 1 is the one in which an empty
// list reads "No rooms right now."; the other states tabled in EmptyNotes replace that with a note
// of their own.
struct Browser : Fixture {
    Browser()
    {
        online.lobby().rooms_state = 1;
        online.lobby().you = "EU";
    }
    void list(std::vector<Row> rows)
    {
        // The version advances together with the rooms. The page on the menu holds rows built
        // earlier, so tests call show() or rebuild() after this to see the new list.
        online.lobby().rooms = std::move(rows);
        ++online.lobby().rooms_version;
    }
    // The Online page as the only page, drawn once as the menu would.
    void show()
    {
        // Both the pages and the remembered selections go, so nothing from an earlier page in the
        // same test decides which row is selected.
        menu.pages.clear();
        menu.saved_selected.clear();
        push(online_menu::page(online, settings, menu, save()));
        screen(false);
    }
    void rebuild()
    {
        // Unlike show(), this swaps the page in place and leaves the stack and the browser's page
        // memory alone, which is what lets a test see a selection carried over from the old list
        // to the new one.
        menu.replace(online_menu::page(online, settings, menu, save()), -1);
        screen(false);
    }
    std::vector<std::string> room_labels()
    {
        std::vector<std::string> out;
        // Rows 0 to 7 are fixed: the name, four actions and three filter tabs. Rooms start at row
        // 8, so room i of the shown order is row 8 + i throughout these tests.
        for (size_t i = 8; i < top().rows.size(); ++i)
            out.push_back(top().rows[i].label);
        return out;
    }
};

// Rooms that are all open, unwatched and without a region, so only the since value orders them. As
// since equals the index, R0 comes first and room i lands on row 8 + i.
std::vector<Row> numbered(int n)
{
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(room("R" + std::to_string(i), false, 0, i));
    return rows;
}

TEST(OnlineBrowser, OrderAndFilters)
{
    Browser f;
    // OLD carries the older mark and appears in none of the expected lists below, so each filter
    // must leave it out, even the one that shows all.
    Row older = room("OLD");
    older.older = true;
    // The input is shuffled so that each sort key has to act. O-NEAR beats O-FAR on region
    // although its since is later (8 against 2). P2 leads with 7 watchers, and P3 and P1 tie on 3,
    // so since 1 goes before since 5.
    f.list({room("P1", true, 3, 5), room("O-FAR-LATE", false, 0, 9, "US"), room("P2", true, 7, 9),
            room("O-NEAR", false, 0, 8, "EU"), older, room("P3", true, 3, 1), room("O-FAR", false, 0, 2, "US")});
    struct Case {
        int show;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        // Open rooms first, this region's first; then matches by watchers,
        // then by since.
        {0, {"O-NEAR", "O-FAR", "O-FAR-LATE", "P2", "P3", "P1"}},
        {1, {"O-NEAR", "O-FAR", "O-FAR-LATE"}},
        {2, {"P2", "P3", "P1"}},
    };
    for (const Case& c : cases) {
        f.settings.rooms_show = c.show;
        f.show();
        EXPECT_EQ(f.room_labels(), c.labels) << c.show;
        // The filter tabs are rows 5 to 7, the one in force marked.
        const std::string rml = f.screen(false);
        const char* tabs[] = {"All", "Open", "Playing"};
        // The searched text runs from the class to the label, closing quote included, so a tab
        // with the mark missing, misplaced or on the wrong row does not match.
        for (int t = 0; t < 3; ++t)
            EXPECT_NE(rml.find(std::string("<div class=\"row bf") + (t == c.show ? " on" : "") + "\" id=\"r" +
                               std::to_string(5 + t) + "\">" + tabs[t] + "</div>"),
                      std::string::npos)
                << c.show << " " << tabs[t];
    }
    // Equal rooms keep the lobby's order.
    f.list({room("B", false, 0, 4), room("A", false, 0, 4)});
    f.settings.rooms_show = 0;
    f.show();
    EXPECT_EQ(f.room_labels(), (std::vector<std::string>{"B", "A"}));
}

TEST(OnlineBrowser, TitlesAndKeys)
{
    // The random mark decides the title before the name or host is looked at: this row still has a
    // host name from room() but reads QUICK MATCH.
    Row q = room("");
    q.random = true;
    q.code.clear();
    EXPECT_EQ(online_menu::room_title(q), "QUICK MATCH");
    // An empty room name falls back to the first player's name with 'S ROOM added, the same form
    // the Create room page offers as its default.
    Row plain = room("");
    plain.names[0] = "ACE";
    EXPECT_EQ(online_menu::room_title(plain), "ACE'S ROOM");
    EXPECT_EQ(online_menu::room_title(room("DEN")), "DEN");
    // A key is the code, the watch code and the first player's name. Empty parts keep their bars,
    // so a name can't slide into the place of a code.
    Row bare;
    bare.names[0] = "ZED";
    EXPECT_EQ(online_menu::room_key(bare), "||ZED");
    bare.code = "ABCDEF";
    bare.watch = "GHJKMN";
    EXPECT_EQ(online_menu::room_key(bare), "ABCDEF|GHJKMN|ZED");
}

TEST(OnlineBrowser, KeysMoveAndPage)
{
    Browser f;
    // With 25 rooms the last is room 24 on row 32. Ten lines are visible, so the furthest scroll
    // is 24 - 9 = 15, as the case past the end expects.
    std::vector<Row> rows = numbered(25);
    for (int i = 0; i < 25; ++i)
        rows[size_t(i)].code = "C" + std::to_string(i);  // distinct keys
    f.list(rows);
    f.show();
    EXPECT_EQ(f.menu.selected, 1);  // QUICK MATCH at the start of the run

    struct Case {
        const char* what;
        int from;
        SDL_Event ev;
        bool handled;
        int to;
        int top;  // -1: not checked
    };
    // The events start zeroed, so the wheel cases differ from each other only in the sign of y.
    SDL_Event wheel_up{}, wheel_down{};
    wheel_up.type = wheel_down.type = SDL_EVENT_MOUSE_WHEEL;
    wheel_up.wheel.y = 1;
    wheel_down.wheel.y = -1;
    // From an action or a tab, paging counts from room 0: ten further is room 10, row 18, which
    // needs top 1 to be the last visible line. The wheel moves three rooms, so row 1 goes to room
    // 3, row 11. Both stop at the ends of the list. A false for handled means the page leaves the
    // key to the menu, as with Down on an action; Right on MORE is swallowed without moving.
    const Case cases[] = {
        {"PgDn on an action", 2, key(SDL_SCANCODE_PAGEDOWN), true, 18, 1},
        {"RB on a tab", 6, button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER), true, 18, 1},
        {"PgUp on room 4", 12, key(SDL_SCANCODE_PAGEUP), true, 8, 0},
        {"PgDn past the end", 30, key(SDL_SCANCODE_PAGEDOWN), true, 32, 15},
        {"wheel down from the top", 1, wheel_down, true, 11, 0},
        {"wheel up on room 2", 10, wheel_up, true, 8, 0},
        {"Right on MORE", 4, key(SDL_SCANCODE_RIGHT), true, 4, -1},
        {"Right on CREATE", 2, button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT), true, 3, -1},
        {"Left on All", 5, key(SDL_SCANCODE_LEFT), true, 5, -1},
        {"Right on Open", 6, key(SDL_SCANCODE_RIGHT), true, 7, -1},
        {"Left on the name", 0, key(SDL_SCANCODE_LEFT), false, 0, -1},
        {"Left on a room", 9, key(SDL_SCANCODE_LEFT), false, 9, -1},
        {"Up on a tab", 7, key(SDL_SCANCODE_UP), true, 1, -1},
        {"Down on a tab", 6, key(SDL_SCANCODE_DOWN), true, 8, 0},
        {"Up on the first room", 8, key(SDL_SCANCODE_UP), true, 5, 0},
        {"Down on room 0", 8, button(SDL_GAMEPAD_BUTTON_DPAD_DOWN), true, 9, 0},
        {"Down on an action", 1, key(SDL_SCANCODE_DOWN), false, 1, -1},
    };
    for (const Case& c : cases) {
        f.menu.selected = c.from;
        // Sets the scroll by hand so no case depends on the one before. The starting room becomes
        // the last of the ten visible lines where it can: row 30 is room 22, so top is 13, while
        // row 12 is room 4 and top stays 0.
        f.online.page_memory().browser.top = c.from >= 8 ? std::max(0, c.from - 8 - 9) : 0;
        EXPECT_EQ(f.send(c.ev), c.handled) << c.what;
        EXPECT_EQ(f.menu.selected, c.to) << c.what;
        if (c.top >= 0) {
            EXPECT_EQ(f.online.page_memory().browser.top, c.top) << c.what;
        }
    }
    // Tab on a room opens its Room page, elsewhere the Your name page.
    f.menu.selected = 9;
    EXPECT_TRUE(f.send(key(SDL_SCANCODE_TAB)));
    EXPECT_EQ(f.titles().back(), "Room");
    // Takes the Room page off again, so that the next event reaches the browser and not the page
    // just opened.
    f.menu.pop();
    f.menu.selected = 3;
    EXPECT_TRUE(f.send(button(SDL_GAMEPAD_BUTTON_NORTH)));
    EXPECT_EQ(f.titles().back(), "Your name");
}

TEST(OnlineBrowser, EmptyListHasOnlyTheActions)
{
    Browser f;
    f.list({});
    // A remembered action row beyond the page's end. With no rooms the rows end at 7, so the
    // selection must be held to 7 rather than point at a row that doesn't exist.
    f.online.page_memory().browser.action_row = 9;
    f.show();
    EXPECT_EQ(f.top().rows.size(), 8u);
    EXPECT_EQ(f.menu.selected, 7);
    // With no rooms there is nothing to page through, so the keys are reported as not handled and
    // the selection stays put.
    for (const SDL_Event& e : {key(SDL_SCANCODE_PAGEDOWN), key(SDL_SCANCODE_PAGEUP)}) {
        EXPECT_FALSE(f.send(e));
        EXPECT_EQ(f.menu.selected, 7);
    }
    f.send(key(SDL_SCANCODE_TAB));
    EXPECT_EQ(f.titles().back(), "Your name");
}

// Each of the page's eight rows is drawn once, under its own number (the
// highlight and a click go by it), the four actions in their order.
TEST(OnlineBrowser, EachRowIsDrawnOnceUnderItsNumber)
{
    Browser f;
    f.list({});
    f.show();
    ASSERT_EQ(f.top().rows.size(), 8u);
    const std::string rml = f.screen(false);
    for (int i = 0; i < 8; ++i) {
        const std::string id = "id=\"r" + std::to_string(i) + "\"";
        const size_t at = rml.find(id);
        ASSERT_NE(at, std::string::npos) << i;
        // The search resumes one character past the first hit, so a second row with the same id is
        // found wherever it stands.
        EXPECT_EQ(rml.find(id, at + 1), std::string::npos) << i;
    }
    const std::pair<int, tr::text> actions[] = {
        {1, tr::QUICK_MATCH}, {2, tr::CREATE_ROOM}, {3, tr::ENTER_CODE}, {4, tr::MORE}};
    for (const auto& [row, label] : actions) {
        // The selected class sits right before the id, so moving the selection to each action in
        // turn checks the highlight, the row number and the label in one search.
        f.menu.selected = row;
        EXPECT_NE(f.screen(false).find("selected\" id=\"r" + std::to_string(row) + "\">" + menu_escape(tr::text(label))),
                  std::string::npos)
            << row;
    }
}

TEST(OnlineBrowser, RebuildKeepsTheSelectedRoomOnItsLine)
{
    Browser f;
    std::vector<Row> rows = numbered(5);
    f.list(rows);
    f.show();
    // Room R3 is row 11. The draw after selecting comes before the list changes, as it would in
    // the running menu, where a frame is shown between a key press and a new list.
    f.menu.select(8 + 3);
    f.screen(false);
    // The room R3 moves to place 7.
    rows.insert(rows.begin(), {room("N1", false, 0, -4), room("N2", false, 0, -3), room("N3", false, 0, -2),
                               room("N4", false, 0, -1)});
    f.list(rows);
    f.rebuild();
    EXPECT_EQ(f.menu.selected, 15);
    EXPECT_EQ(f.top().rows[15].label, "R3");
    // Gone: back to the last action or tab.
    rows.erase(rows.begin() + 7);
    f.list(rows);
    f.rebuild();
    EXPECT_EQ(f.menu.selected, 1);
    // Two rooms with one key: the selection follows the later one.
    f.list({room("A"), room("A"), room("B")});
    f.rebuild();
    f.menu.select(8);
    f.screen(false);
    f.rebuild();
    EXPECT_EQ(f.menu.selected, 9);
}

TEST(OnlineBrowser, NewRoomsCountedWhileScrolledDown)
{
    Browser f;
    std::vector<Row> rows = numbered(20);
    for (int i = 0; i < 20; ++i)
        rows[size_t(i)].code = "C" + std::to_string(i);
    f.list(rows);
    f.show();
    EXPECT_EQ(f.online.page_memory().browser.new_above, 0);  // the first list counts nothing
    f.menu.select(8 + 15);
    // Takes the number of rooms and the index of the room to select, and scrolls so that it is
    // visible. Room 15 can't be seen with top at 0, so the list is certainly scrolled down before
    // the new room arrives.
    online_menu::browser_select_room(f.online.page_memory().browser, f.menu, 20, 15);
    f.screen(false);
    ASSERT_GT(f.online.page_memory().browser.top, 0);
    rows.push_back(room("NEW", false, 0, 100));
    rows.back().code = "NEWONE";
    f.list(rows);
    f.rebuild();
    EXPECT_EQ(f.online.page_memory().browser.new_above, 1);
    EXPECT_NE(f.screen(false).find("<span class=\"bnewc\">1 new above</span>"), std::string::npos);
    // A filter change alone counts nothing, and scrolls to the top.
    f.menu.select(6);
    f.screen(false);
    f.activate(6);
    EXPECT_EQ(f.menu.selected, 6);
    EXPECT_EQ(f.settings.rooms_show, 1);
    EXPECT_EQ(f.online.page_memory().browser.top, 0);
    EXPECT_EQ(f.screen(false).find("bnewc"), std::string::npos);
    EXPECT_EQ(f.online.page_memory().browser.new_above, 0);
}

// The browser's place is its controller's: a second one starts at the top of
// its own list however far the first has scrolled.
TEST(OnlineBrowser, EachControllerKeepsItsOwnPlace)
{
    Browser a, b;
    for (Browser* f : {&a, &b}) {
        f->list(numbered(20));
        f->show();
    }
    a.menu.select(8 + 15);
    online_menu::browser_select_room(a.online.page_memory().browser, a.menu, 20, 15);
    a.screen(false);
    ASSERT_GT(a.online.page_memory().browser.top, 0);
    // The second browser is rebuilt only after the first has scrolled. Were the place shared
    // between controllers, this rebuild would pick up the first one's scroll.
    b.rebuild();
    EXPECT_EQ(b.online.page_memory().browser.top, 0);
    EXPECT_LT(b.menu.selected, online_menu::FIRST_ROOM);
}

TEST(OnlineBrowser, ScreenCountsScrollBarAndCells)
{
    struct Case {
        int n, top;
        const char* count;
        const char* bar;  // "" = none
    };
    // Up to ten rooms fit, so 10 has no bar and 11 is the first with one. The thumb is the visible
    // share of the 404dp track: 404 * 10 / 11 is about 367, and 404 * 10 / 100 is about 40. The
    // string is split after the dash because a hex escape would otherwise take the digits that
    // follow as part of itself.
    const Case cases[] = {
        {1, 0, "1 room", ""},
        {7, 0, "7 rooms", ""},
        {10, 0, "10 rooms", ""},
        {11, 1, "2\xE2\x80\x93" "11 of 11",
         "<div class=\"bsb\" style=\"top: 224dp; height: 404dp;\"></div><div class=\"bsbt\" style=\"top: 261dp; "
         "height: 367dp;\"></div>"},
        {100, 90, "91\xE2\x80\x93" "100 of 100",
         "<div class=\"bsb\" style=\"top: 224dp; height: 404dp;\"></div><div class=\"bsbt\" style=\"top: 588dp; "
         "height: 40dp;\"></div>"},
    };
    for (const Case& c : cases) {
        Browser f;
        f.list(numbered(c.n));
        f.show();
        // Selecting the last room scrolls as far as the list allows, so top becomes n - 10 when
        // there are more than ten rooms and stays 0 otherwise.
        online_menu::browser_select_room(f.online.page_memory().browser, f.menu, c.n, c.n - 1);
        const std::string rml = f.screen(false);
        EXPECT_EQ(f.online.page_memory().browser.top, c.top) << c.n;
        EXPECT_NE(rml.find("<div class=\"bcount\">" + std::string(c.count) + "</div>"), std::string::npos) << c.n;
        if (*c.bar) {
            EXPECT_NE(rml.find(c.bar), std::string::npos) << rml;
        } else {
            EXPECT_EQ(rml.find("bsb"), std::string::npos) << c.n;
        }
    }

    Browser f;
    // Sixteen characters is the longest title shown whole. One more, as in the next room, and it
    // becomes fifteen characters with an ellipsis.
    Row sixteen = room("ABCDEFGHIJKLMNOP", true, 0);
    // Characters that mean something in the markup, so the row shows whether player names are
    // escaped before they are put into it.
    sixteen.names[0] = "A<B";
    sixteen.names[1] = "C&D";
    sixteen.countries[0] = "DE";
    sixteen.score[0] = 2;
    sixteen.score[1] = 13;
    Row seventeen = room("ABCDEFGHIJKLMNOPQ", true, 5);
    Row q = room("", true, 9);
    q.random = true;
    q.code.clear();
    q.watch = "GHJKMN";
    Row r2 = room("TWO", true, 1);
    r2.v2 = true;
    f.online.lobby().watch_feature = true;
    // All four are being played, so watchers alone order them: the quick match with 9, then 5, 1
    // and 0. The room with 0 watchers comes last and its watcher cell is left blank rather than
    // showing a zero.
    f.list({sixteen, seventeen, q, r2});
    f.online.match().identity.game = "kx3bn";
    f.settings.name = "";
    f.show();
    // Drawn with true, the screen names gamepad buttons in its key hints, which the LB/RB and Y
    // checks below rely on. The other tests pass false and see keyboard keys such as Enter.
    const std::string rml = f.screen(true);
    EXPECT_NE(rml.find("<div class=\"bgame\">KX3 Brennik</div>"), std::string::npos);
    EXPECT_NE(rml.find("<div class=\"me\">Set your name</div>"), std::string::npos);
    EXPECT_EQ(rml.find("class=\"abs\""), std::string::npos);  // no count of players known
    EXPECT_NE(rml.find(">ABCDEFGHIJKLMNO\xE2\x80\xA6</div>"), std::string::npos);
    EXPECT_NE(rml.find(">ABCDEFGHIJKLMNOP</div>"), std::string::npos);
    // The host cell shows a dash although the row has a first player's name, since a quick match
    // is not listed under a host.
    EXPECT_NE(rml.find("<span class=\"qm\">QUICK MATCH</span></div><div class=\"c2\"><span class=\"nohost\">"
                       "\xE2\x80\x94</span>"),
              std::string::npos);
    // Watched first (9 watchers): the quick match's row; WATCH for the
    // older kind, JOIN for a running Rooms 2 room.
    EXPECT_NE(rml.find("<div class=\"row brow\" id=\"r8\"><div class=\"c1\"><span class=\"qm\">"), std::string::npos);
    EXPECT_NE(rml.find("<span class=\"mark\">\xE2\x97\x8F</span><span class=\"pn\"><img class=\"flag s\" "
                       "sprite=\"flag-de\"/>A&lt;B</span><span class=\"sc\">2\xE2\x80\x93" "13</span><span "
                       "class=\"pn\">C&amp;D</span></div><div class=\"c5\"></div><div class=\"c7\">WATCH</div>"),
              std::string::npos);
    EXPECT_NE(rml.find(">TWO</div>"), std::string::npos);
    EXPECT_NE(rml.find("<div class=\"c5\">1</div><div class=\"c7\">JOIN</div>"), std::string::npos);
    EXPECT_NE(rml.find("<div class=\"bnote\">"), std::string::npos);
    EXPECT_NE(rml.find("<div class=\"key\">LB/RB</div><div>page</div>"), std::string::npos);
    EXPECT_NE(rml.find("<div class=\"key\">Y</div><div>name</div>"), std::string::npos);
}

TEST(OnlineBrowser, LongTitlesAreCutBetweenCharacters)
{
    // Nine two-byte letters (18 bytes): the first 15 bytes end inside the
    // eighth, so seven letters and the ellipsis remain.
    std::string accents;
    for (int i = 0; i < 9; i++)
        accents += "\xC3\x80";
    Browser f;
    // Nine letters would be well within sixteen if characters were counted. The limit goes by
    // bytes, and these are 18, so the title is cut.
    f.list({room(accents, true, 0)});
    f.show();
    const std::string rml = f.screen(false);
    EXPECT_NE(rml.find(">" + accents.substr(0, 14) + "\xE2\x80\xA6</div>"), std::string::npos) << rml;
    // The fifteenth byte is the first half of the eighth letter. Finding it straight before the
    // ellipsis, which starts with E2, would mean a letter was cut in two.
    EXPECT_EQ(rml.find(accents.substr(0, 15) + "\xE2"), std::string::npos);
}

TEST(OnlineBrowser, EmptyNotes)
{
    struct Case {
        int state, show;
        std::vector<Row> rows;
        const char* title;
        const char* more;  // "" = none
        bool bad;
    };
    // State 1 means a list was received, so its note depends on the filter: a playing room under
    // Open, or an open one under Playing, leaves nothing to show and the note points to All. The
    // other states give their note whatever the filter, and only state 2 is styled as bad.
    const Case cases[] = {
        {-1, 0, {}, "Looking for rooms...", "", false},
        {0, 0, {}, "Looking for rooms...", "", false},
        {3, 0, {}, "Rooms aren't available right now.", "Quick match and Enter code still work.", false},
        {2, 0, {}, "Can't reach the online service right now.",
         "Trying again by itself. Play by address (More) still works.", true},
        {1, 1, {room("P", true)}, "No open rooms right now.", "All shows every room.", false},
        {1, 2, {room("O")}, "Nobody's playing in a listed room right now.", "All shows every room.", false},
        {1, 0, {}, "No rooms right now.", "Create one, or Quick match to play someone near you.", false},
    };
    for (const Case& c : cases) {
        Browser f;
        f.list(c.rows);
        // Set after the constructor's 1 and before show(), so the page is built in the state under
        // test.
        f.online.lobby().rooms_state = c.state;
        f.settings.rooms_show = c.show;
        f.show();
        const std::string rml = f.screen(false);
        const std::string bad = c.bad ? " bad" : "";
        EXPECT_NE(rml.find("<div class=\"bicon" + bad + "\">"), std::string::npos) << c.title;
        EXPECT_NE(rml.find("<div class=\"bempty" + bad + "\">" + menu_escape(c.title) + "</div>"), std::string::npos)
            << c.title;
        if (*c.more) {
            EXPECT_NE(rml.find("<div class=\"bempty2\">" + menu_escape(c.more) + "</div>"), std::string::npos);
        } else {
            EXPECT_EQ(rml.find("bempty2"), std::string::npos);
        }
    }
}

TEST(OnlineBrowser, QuickMatchRefusalShowsUnderTheList)
{
    Browser f;
    f.list({});
    f.show();
    // Quick match is refused at once here, so no page opens and the controller's mode stays 0.
    f.activate(1);
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Online"}));
    EXPECT_EQ(f.online.activity().mode, 0);
    // The controller's own reason for a lobby of "none".
    OnlineSettings copy = f.settings;
    tr::line why;
    ASSERT_FALSE(f.online.find_random(copy, why));
    EXPECT_NE(f.screen(false).find("<div class=\"bproblem\">" + menu_escape(why.str()) + "</div>"), std::string::npos);
}

// Which call a room's action made: J join a room (the controller records a
// room join before it finds no lobby), C the Enter code page, O "Watching
// isn't available", X another call refused (watch or a Rooms 2 entry).
char outcome(Browser& f, size_t depth)
{
    if (f.menu.pages.size() > depth)
        return f.titles().back() == "Enter code" ? 'C' : '?';
    const std::string rml = f.screen(false);
    if (f.online.activity().kind == 2)
        return 'J';
    if (rml.find("Watching isn't available right now.") != std::string::npos)
        return 'O';
    return rml.find("class=\"bproblem\"") != std::string::npos ? 'X' : '-';
}

TEST(OnlineBrowser, RoomActionsByRow)
{
    Row open = room("OPEN");
    Row playing = room("PLAYS", true);
    playing.watch = "GHJKMN";
    // Differs from the playing room only in lacking a room code. With watching not offered, the
    // playing room falls back to joining by its code, while this one has nothing to fall back on
    // and reports that watching isn't available.
    Row playing_nocode = playing;
    playing_nocode.code.clear();
    Row quick = playing;
    quick.random = true;
    quick.code.clear();
    Row r2 = room("TWO", true);
    r2.v2 = true;
    Row none = room("NONE");
    none.code.clear();
    struct Case {
        const char* what;
        Row row;
        bool watchable;
        char browser;
    };
    const Case cases[] = {
        {"no codes", none, true, 'C'},
        {"rooms 2", r2, true, 'X'},
        {"older open", open, true, 'J'},
        {"older playing, watching offered", playing, true, 'X'},
        {"older playing, no watching", playing, false, 'J'},
        {"older playing without a room code, no watching", playing_nocode, false, 'O'},
        {"quick match, watching offered", quick, true, 'X'},
        {"quick match, no watching", quick, false, 'O'},
    };
    for (const Case& c : cases) {
        Browser f;
        f.online.lobby().watch_feature = c.watchable;
        f.list({c.row});
        f.show();
        f.activate(8);
        // The depth is 1 because show() leaves the Online page alone on the stack, so anything
        // above it was opened by the room's action.
        EXPECT_EQ(outcome(f, 1), c.browser) << c.what;
    }
}

TEST(OnlineBrowser, RoomPage)
{
    // The markup characters in the room and host names must come out escaped in the title, in the
    // host line and between the players.
    Row playing = room("P<1", true, 4);
    playing.watch = "GHJKMN";
    playing.names[0] = "A&B";
    playing.names[1] = "CAT";
    playing.countries[0] = "FR";
    playing.score[0] = 1;
    playing.score[1] = 2;
    playing.line = 3;
    // A quick match has a watch code but no room code, so its page can offer WATCH at most and
    // never a button to join or play next.
    Row quick = playing;
    quick.random = true;
    quick.code.clear();
    Row r2 = room("TWO");
    r2.v2 = true;
    // An empty first seat in a Rooms 2 room shows as a dash and "Waiting for a challenger".
    r2.names[0].clear();
    struct Case {
        const char* what;
        Row row;
        bool watchable;
        std::vector<std::string> buttons;
        int selected;
    };
    const Case cases[] = {
        {"rooms 2", r2, true, {"JOIN", "BACK"}, 0},
        {"older open", room("O"), true, {"JOIN", "BACK"}, 0},
        {"older playing, watching", playing, true, {"WATCH", "PLAY NEXT", "BACK"}, 0},
        {"older playing", playing, false, {"PLAY NEXT", "BACK"}, 0},
        {"quick, watching", quick, true, {"WATCH", "BACK"}, 0},
        {"quick", quick, false, {"BACK"}, 0},
    };
    for (const Case& c : cases) {
        Browser f;
        f.online.lobby().watch_feature = c.watchable;
        f.push(online_menu::room_view(f.online, f.settings, f.menu, f.save(), c.row));
        EXPECT_EQ(f.top().selected, c.selected) << c.what;
        const std::string rml = f.screen(false);
        std::vector<std::string> buttons;
        // Collects the button labels in drawn order: from each button's class to the end of its
        // tag, then the text up to the next one. Extra classes, such as the selected mark, don't
        // disturb it.
        for (size_t at = rml.find("row btn"); at != std::string::npos; at = rml.find("row btn", at + 1)) {
            const size_t s = rml.find('>', at) + 1;
            buttons.push_back(rml.substr(s, rml.find('<', s) - s));
        }
        EXPECT_EQ(buttons, c.buttons) << c.what;
    }

    Browser f;
    f.online.lobby().watch_feature = true;
    f.push(online_menu::room_view(f.online, f.settings, f.menu, f.save(), playing));
    const std::string rml = f.screen(false);
    EXPECT_NE(rml.find("<div class=\"title\">P&lt;1</div><div class=\"sub small\">Hosted by <img class=\"flag s hb\" "
                       "sprite=\"flag-fr\"/>A&amp;B \xC2\xB7 code ABC-DEF</div>"),
              std::string::npos)
        << rml;
    EXPECT_NE(rml.find("<span class=\"psc\">1 \xE2\x80\x93 2</span>CAT</div><div class=\"pq\">4 watching</div>"),
              std::string::npos);
    EXPECT_NE(rml.find("<div class=\"pq\">3 waiting to play. Join to play after them.</div>"), std::string::npos);

    Browser g;
    // The Room page is opened over the More page, so that Backspace at the end shows it returns to
    // the page beneath, whichever that is, and not to the browser.
    g.push(online_menu::more_page(g.online, g.settings, g.menu, g.save()));
    g.push(online_menu::room_view(g.online, g.settings, g.menu, g.save(), r2));
    const std::string two = g.screen(false);
    EXPECT_NE(two.find("<div class=\"pvs\">\xE2\x80\x94</div><div class=\"pq\">Waiting for a challenger</div>"),
              std::string::npos);
    EXPECT_NE(two.find("Nobody waiting. Join to play next."), std::string::npos);
    EXPECT_EQ(two.find("psc"), std::string::npos);
    // A table with both seats taken: the holder first, with their flag.
    Row table = r2;
    table.names[0] = "ACE";
    table.names[1] = "BOB";
    table.countries[0] = "SE";
    table.countries[1] = "NO";
    table.watchers = 2;
    Browser h;
    h.push(online_menu::room_view(h.online, h.settings, h.menu, h.save(), table));
    EXPECT_NE(h.screen(false).find("<div class=\"pvs\"><img class=\"flag\" sprite=\"flag-se\"/>ACE<span "
                                   "class=\"psc\">VS</span>BOB<img class=\"flag r\" sprite=\"flag-no\"/></div><div "
                                   "class=\"pq\">2 watching</div>"),
              std::string::npos)
        << h.screen(false);
    // A failed JOIN shows between the panes and the buttons.
    g.activate(0);
    EXPECT_NE(g.screen(false).find("</div><div class=\"problem\">"), std::string::npos);
    g.send(key(SDL_SCANCODE_BACKSPACE));
    EXPECT_EQ(g.titles(), (std::vector<std::string>{"More"}));
}

TEST(OnlineCreateRoom, FormRowsRulesAndCreate)
{
    Browser f;
    f.settings.name = "ACE";
    f.settings.room_name.clear();
    // Values the form itself wouldn't produce: 7 is not among the choices for players, and Listed
    // is written as 0 or 2. The form has to show and change them sensibly all the same.
    f.settings.room_max = 7;
    f.settings.room_listed = 1;
    f.push(online_menu::page(f.online, f.settings, f.menu, f.save()));
    f.activate(2);
    ASSERT_EQ(f.titles().back(), "Create room");
    // The selection starts on CREATE, so Enter alone makes a room with the settings as they are.
    EXPECT_EQ(f.menu.selected, 7);
    std::string rml = f.screen(false);
    EXPECT_NE(rml.find("<div class=\"crstrip\"><div>Every rule can be changed later in ROOM SETTINGS."),
              std::string::npos);
    EXPECT_NE(rml.find("<div class=\"key\">Enter</div><div>create</div>"), std::string::npos);
    EXPECT_NE(rml.find("<span class=\"fbox\">ACE'S ROOM</span>"), std::string::npos);
    EXPECT_NE(rml.find("<div class=\"crlist scrolls\" data-row=\"0\" style=\"height: 220dp;\">"), std::string::npos);
    EXPECT_NE(rml.find("<div class=\"row btn crgo selected\" id=\"r7\">CREATE</div></div></div>"), std::string::npos);
    // The closing quote matters: the form's own footer has a second class and doesn't match this
    // search, so only the usual footer is ruled out.
    EXPECT_EQ(rml.find("<div class=\"foot\""), std::string::npos);
    EXPECT_NE(rml.find("<div class=\"crbar\"><div class=\"foot crfoot\"><div class=\"hint\">"), std::string::npos);

    // Listed flips between 0 and 2; 1 counts as On.
    EXPECT_EQ(f.top().rows[1].value(), "On");
    f.activate(1);
    EXPECT_EQ(f.settings.room_listed, 0);
    f.activate(1);
    EXPECT_EQ(f.settings.room_listed, 2);
    // Players in the room: 7 is off the list; Right 2, Left 16, round.
    menu_item& max = f.top().rows[4];
    EXPECT_EQ(max.value(), "7");
    max.change(1);
    EXPECT_EQ(max.value(), "2");
    // From 2, one step left wraps to No limit and a second reaches 16, so No limit sits between
    // the two ends of the ring.
    max.change(-1);
    max.change(-1);
    EXPECT_EQ(max.value(), "16");
    max.change(1);
    EXPECT_EQ(max.value(), "No limit");
    std::vector<std::string> walked;
    // Ten steps from No limit visit each of the ten choices once and end where they began. The
    // rule pending at CREATE is therefore No limit, stored as 0.
    for (int i = 0; i < 10; ++i) {
        max.change(1);
        walked.push_back(max.value());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"2", "3", "4", "5", "6", "8", "10", "12", "16", "No limit"}));
    // A rule row's Enter toggles, but nothing reaches the settings yet.
    const bool side = f.settings.room_side;
    f.activate(2);
    EXPECT_EQ(f.settings.room_side, side);
    EXPECT_EQ(f.top().rows[2].value(), side ? "Off" : "On");

    // CREATE stores the default name and the rules, then shows the refusal.
    f.activate(7);
    EXPECT_EQ(f.settings.room_name, "ACE'S ROOM");
    EXPECT_EQ(f.settings.room_side, !side);
    EXPECT_EQ(f.settings.room_max, 0);
    EXPECT_NE(f.screen(false).find("<div class=\"problem crproblem\">"), std::string::npos);
    EXPECT_EQ(f.titles().back(), "Create room");

    // Without a rooms list there is no Listed row.
    f.online.lobby().rooms_state = 3;
    f.menu.pop();
    // Row 2 is now CREATE ROOM on the Online page, as the form was just popped. The form is built
    // anew and so sees the changed rooms state: without Listed it has seven rows instead of eight.
    f.activate(2);
    EXPECT_EQ(f.top().rows.size(), 7u);
    // The key hint follows the selection: on the name row Enter is described as changing the name,
    // not as creating the room.
    f.menu.selected = 0;
    rml = f.screen(false);
    EXPECT_NE(rml.find("class=\"row crow last selected\" id=\"r0\""), std::string::npos);
    EXPECT_NE(rml.find("<div class=\"key\">Enter</div><div>change the name</div>"), std::string::npos);
}

// CREATE that the controller takes: the form goes and the Online page shows
// the room; B, Esc and Backspace leave the form, dropping the pending rules.
TEST(OnlineCreateRoom, CreateShowsTheRoomAndBackDropsThePendingRules)
{
    // Each way back gets a fresh fixture, so a rule left pending by one can't show up in the next.
    for (const SDL_Event& back : {button(SDL_GAMEPAD_BUTTON_EAST), key(SDL_SCANCODE_ESCAPE),
                                  key(SDL_SCANCODE_BACKSPACE)}) {
        Browser f;
        f.settings.room_side = false;
        f.push(online_menu::page(f.online, f.settings, f.menu, f.save()));
        f.activate(2);
        ASSERT_EQ(f.titles().back(), "Create room");
        EXPECT_FALSE(f.send(key(SDL_SCANCODE_ESCAPE, 0, 0, true)));  // a repeat is the menu's
        f.activate(2);                                              // side: On, pending
        EXPECT_TRUE(f.send(back));
        EXPECT_EQ(f.titles(), (std::vector<std::string>{"Online"}));
        EXPECT_FALSE(f.settings.room_side);
        // Opening the form, toggling a rule and leaving again must not write the settings even
        // once.
        EXPECT_EQ(f.saves, 0);
    }
    Browser f;
    f.online.match().identity.game = "kx3";
    // Any lobby address lets the controller accept the room. It is made without waiting for an
    // answer, so the test needs no server.
    f.settings.lobby = "http://127.0.0.1:9";  // on this machine; nothing answers
    f.settings.name = "ACE";
    f.settings.room_name.clear();
    f.push(online_menu::page(f.online, f.settings, f.menu, f.save()));
    f.activate(2);
    f.activate(7);  // CREATE
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Online"}));
    ASSERT_NE(f.online.rooms2().room2, nullptr);
    // This kind marks a Rooms 2 room, unlike the 2 that outcome() takes for a join by code.
    EXPECT_EQ(f.online.activity().kind, 7);
    EXPECT_EQ(f.settings.room_name, "ACE'S ROOM");
    EXPECT_EQ(f.saves, 1);
    EXPECT_NE(f.top().rows.size(), 0u);
    EXPECT_NE(f.top().rows[0].label, "Your name");  // the room's page, not the browser
    // The room is still held at this point, so the test leaves it before the fixture is destroyed.
    f.online.room2_leave(false);
}

TEST(OnlineCreateRoom, RoomNamePage)
{
    Browser f;
    f.settings.room_name.clear();
    f.settings.name = "ABCDEFGHIJ";
    // The Online page lies underneath, so finishing the name has a page to return to.
    f.push(online_menu::page(f.online, f.settings, f.menu, f.save()));
    f.push(online_menu::room_name_page(f.settings, f.menu, f.save()));
    // Forty rows for characters, then DELETE on row 40 and the row that accepts the name on 41.
    EXPECT_EQ(f.top().rows.size(), 42u);
    // The default is cut to 16 characters: the final M goes.
    EXPECT_NE(f.screen(false).find("<div class=\"roomname\">ABCDEFGHIJ'S ROO<span class=\"caret\"></span></div>"),
              std::string::npos);
    // The field already holds 16 characters, so this one is dropped and the text stays as it was.
    f.send(text("X"));
    EXPECT_NE(f.screen(false).find("ABCDEFGHIJ'S ROO<span"), std::string::npos);
    // One deleted: a 16th character is taken again, a 17th is not.
    f.send(key(SDL_SCANCODE_BACKSPACE));
    f.send(text("XY"));
    EXPECT_NE(f.screen(false).find("ABCDEFGHIJ'S ROX<span"), std::string::npos);
    // Sixteen deletions empty the field exactly. Enter then refuses instead of falling back to the
    // default name, and the page stays open with the problem shown.
    for (int i = 0; i < 16; ++i)
        f.send(key(SDL_SCANCODE_BACKSPACE));
    f.send(key(SDL_SCANCODE_RETURN));
    EXPECT_NE(f.screen(false).find("<div class=\"problem\">A room's name needs a letter or a number.</div>"),
              std::string::npos);
    f.activate(40);  // DELETE keeps the problem
    EXPECT_NE(f.screen(false).find("class=\"problem\""), std::string::npos);
    // Typing a usable character clears the problem. The stored name has its letters in capitals
    // and the spaces at both ends removed, while the one in the middle stays.
    f.send(text(" den's ?  "));
    EXPECT_EQ(f.screen(false).find("class=\"problem\""), std::string::npos);
    f.activate(41);
    EXPECT_EQ(f.settings.room_name, "DEN'S ?");
    // One save in all: the refused Enter before it wrote nothing.
    EXPECT_EQ(f.saves, 1);
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Online"}));
    // Esc keeps the old name.
    f.push(online_menu::room_name_page(f.settings, f.menu, f.save()));
    // Changes the text first, so that Esc has an edit to throw away and the old name can only
    // survive if it does.
    f.send(text("-"));
    f.send(key(SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(f.settings.room_name, "DEN'S ?");
}

}  // namespace

// The online pass over a real menu in a window of SDL's dummy video driver:
// in a Rooms 2 room with no match, the menu the player opens shows the room's
// page at once, once a spell; the table's idle card, and the table card of a
// seated match setting up, show while the menu is closed, a watcher's with
// how the watching stands,
// and so does a room's banner; the page the pass opened for a member
// alone at the table goes with the menu when a match begins; the network
// line of a connection under way says where this side hosts, and that of a
// played match holds the cells the Connection setting asks for; the versus
// card of a played or a watched match; the time a notice's toast stays up;
// the test pictures are asked for once a run each.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/online/online_pass.h"
#include "host/pass_locals.h"
#include "online/null_link.h"
#include "online/online.h"
#include "ui/menu/fixture.h"
#include "ui/menu/game_menu.h"
#include "ui/menu/markup.h"
#include "ui/tr/tr.h"

#include <SDL3/SDL_timer.h>

#include "support/session_door.h"

namespace {

// The pass's locals over the real menu, and a Rooms 2 room whose driver
// waits (no link, socket or request) with its first state in.
class OnlinePassMenu : public menu_test::MenuFixture {
protected:
    std::unique_ptr<kxtest::PassLocals> locals;
    host::OnlinePassState st;

    void SetUp() override
    {
        tr::set(tr::ENGLISH);
        MenuFixture::SetUp();
        if (!m)
            return;
        locals = std::make_unique<kxtest::PassLocals>(m);
        locals->settings.online.chime = false;
        locals->online.rooms2().room2 = std::make_unique<Online::Room2>();
        room().stage = 1;
        room().have_state = true;
    }
    Online& online() { return locals->online; }
    Online::Room2& room() { return *locals->online.rooms2().room2; }
    void pass()
    {
        ::testing::internal::CaptureStderr();
        host::online_pass(locals->ctx, st);
        ::testing::internal::GetCapturedStderr();
    }
};

menu_page root_page()
{
    menu_page p;
    p.title = "ROOT";
    for (const char* label : {"Resume", "Display", "Sound", "Controls", "Online", "Game"}) {
        menu_item row;
        row.label = label;
        row.activate = [] {};
        p.rows.push_back(row);
    }
    return p;
}

TEST_F(OnlinePassMenu, OpeningTheMenuInARoomWithNoMatchShowsTheRoomsPageOnce)
{
    bool start_on_leave = false;
    const std::function<menu_page()> online_page = [&] {
        start_on_leave = online().page_memory().room2_start_on_leave;
        menu_page p;
        p.title = "THE ROOM";
        menu_item leave;
        leave.label = "Leave the room";
        leave.activate = [] {};
        p.rows.push_back(leave);
        return p;
    };
    locals->ctx.online_page = &online_page;
    room().pos = 2;  // in the line, not at the table

    pass();
    EXPECT_FALSE(m->is_open);
    m->open(root_page());
    pass();
    ASSERT_EQ(m->pages.size(), 2u);
    EXPECT_EQ(m->pages.back().title, "THE ROOM");
    ASSERT_EQ(m->saved_selected.size(), 1u);
    EXPECT_EQ(m->saved_selected.back(), locals->ctx.online_row) << "the root page left on its Online row";
    EXPECT_TRUE(start_on_leave) << "built as the room's page that starts the room again on leaving";
    EXPECT_FALSE(online().page_memory().room2_start_on_leave);
    pass();
    EXPECT_EQ(m->pages.size(), 2u);

    // Closed and opened again while the room still has no match: the menu
    // opens as the player left it, on its own first page.
    m->close();
    pass();
    m->open(root_page());
    pass();
    EXPECT_EQ(m->pages.size(), 1u);
}

// A seated match setting up shows the room's table card over the game while
// the menu is closed; the menu opened takes it away. A watcher's says from
// the first pass how the watching stands.
TEST_F(OnlinePassMenu, TheTableCardShowsWhileTheMenuIsClosed)
{
    struct Row {
        const char* what;
        int mode;
        bool seated;
        const char* line;  // in the card at the first pass, null none asked
    };
    const Row rows[] = {
        {"a seated member connecting", 1, true, nullptr},
        {"a watcher of the table, no replay yet", 4, false, "Looking for the match"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        st = {};
        m->close();
        Online::Room2& r = room();
        r.has_a = r.has_b = true;
        r.seat_a.name = "ZED";
        r.seat_b.name = "AMY";
        r.phase = "CONNECTING";
        r.in_session = row.seated;
        online().activity().mode = row.mode;

        pass();
        EXPECT_EQ(m->vs_until, host.now + 1000) << "shown for a second, again at every pass";
        EXPECT_NE(m->vs_rml.find("ZED"), std::string::npos) << m->vs_rml;
        EXPECT_NE(m->vs_rml.find("AMY"), std::string::npos) << m->vs_rml;
        if (row.line) {
            EXPECT_NE(m->vs_rml.find(row.line), std::string::npos) << m->vs_rml;
        }
        m->open(root_page());
        pass();
        EXPECT_LE(m->vs_until, SDL_GetTicks()) << "ended";
    }
}

// In a room with no match, the table's idle card shows over the game while
// the menu is closed, again at every pass, and not again under the open menu.
TEST_F(OnlinePassMenu, TheIdleCardShowsWhileTheMenuIsClosed)
{
    online().activity().room_code = "ABCDEF";
    Online::Room2& r = room();
    r.pos = 0;
    r.has_a = true;
    r.seat_a.name = "ZED";
    pass();
    EXPECT_EQ(m->vs_until, host.now + 1000) << "shown for a second, again at every pass";
    EXPECT_NE(m->vs_rml.find("Waiting for a challenger"), std::string::npos) << m->vs_rml;
    EXPECT_NE(m->vs_rml.find("ZED"), std::string::npos) << m->vs_rml;
    host.now += 500;
    pass();
    EXPECT_EQ(m->vs_until, host.now + 1000);
    const uint64_t until = m->vs_until;
    host.now += 500;
    m->open(root_page());
    pass();
    EXPECT_EQ(m->vs_until, until) << "not shown again under the open menu";
}

// A room's banner shows over the game and stays off the open menu.
TEST_F(OnlinePassMenu, ARoomsBannerShowsWhileTheMenuIsClosed)
{
    room().banner = 3;  // this member plays next
    room().banner_until_ms = 1e9;
    pass();
    EXPECT_EQ(m->banner_key, "YOU PLAY AFTER THIS MATCH\n\n");
    m->open(root_page());
    pass();
    EXPECT_EQ(m->banner_key, "\n\n");
}

// A member left alone at the table has the room's page opened by the pass;
// when a match then begins, that page goes with the menu. A deeper page the
// player opened over it stays open, an Online page too.
TEST_F(OnlinePassMenu, AMatchClosesTheOnlinePageThePassOpenedButNotADeeperOne)
{
    const auto online_titled = [] {
        menu_page p;
        p.title = tr::text(tr::P_ONLINE);
        menu_item leave;
        leave.label = "Leave the room";
        leave.activate = [] {};
        p.rows.push_back(leave);
        return p;
    };
    locals->ctx.open_online_page = [&] {
        m->open(root_page());
        m->select(locals->ctx.online_row);
        m->push(online_titled());
    };
    struct Row {
        const char* what;
        const char* deeper;  // the title of a page the player opened over it, null none
        bool closed;
    };
    const Row rows[] = {
        {"the pass's Online page", nullptr, true},
        {"a deeper Online page over it", "Online", false},
        {"a deeper page of another name", "Room rules", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        st = {};
        m->close();
        online().activity().mode = 0;
        room().pos = 0;
        room().has_a = true;
        room().has_b = false;
        locals->memory_held = true;
        pass();
        // The spell of being alone began more than three seconds ago by the
        // pass's clock (0 would mean no spell; the tick before it serves).
        st.alone_since = SDL_GetTicks() - 3001;
        if (st.alone_since == 0)
            st.alone_since = ~uint64_t(0);
        pass();
        ASSERT_TRUE(m->is_open) << "opened by the pass";
        ASSERT_EQ(m->pages.size(), 2u);
        if (r.deeper) {
            menu_page p;
            p.title = r.deeper;
            menu_item back;
            back.label = "Back";
            back.activate = [] {};
            p.rows.push_back(back);
            m->push(p);
        }
        online().activity().mode = 3;
        room().in_session = true;
        pass();
        EXPECT_EQ(m->is_open, !r.closed);
        if (!r.closed) {
            EXPECT_EQ(m->pages.size(), 3u);
        }
        room().in_session = false;
    }
}

// With the test pictures asked for, each picture is asked for once a run, a
// second after what it shows first showed: the versus card at a match's
// start, the menu reopened after a match that sent the player back to
// playing alone.
TEST_F(OnlinePassMenu, EachTestPictureIsAskedForOnceARunASecondAfterItShows)
{
    locals->online.rooms2().room2.reset();
    st.shots_wanted = 1;
    int reopened = 0;
    locals->ctx.open_online_page = [&] { ++reopened; };
    uint64_t first_start = 0;
    for (int match = 0; match < 2; ++match) {
        SCOPED_TRACE(match);
        online().activity().mode = 3;
        online().activity().notices.push_back({0, tr::line::plain("the match starts")});
        const uint64_t start_before = SDL_GetTicks();
        pass();
        const uint64_t start_after = SDL_GetTicks();
        ASSERT_TRUE(locals->match_running);
        online().activity().mode = 0;
        const uint64_t end_before = SDL_GetTicks();
        pass();
        const uint64_t end_after = SDL_GetTicks();
        ASSERT_FALSE(locals->match_running);
        if (match == 0) {
            first_start = start_before;
            ASSERT_EQ(st.shots.size(), 2u);
            EXPECT_EQ(st.shots[0].name, "versus");
            EXPECT_GE(st.shots[0].due_ms, start_before + 1000);
            EXPECT_LE(st.shots[0].due_ms, start_after + 1000);
            EXPECT_EQ(st.shots[1].name, "after");
            EXPECT_GE(st.shots[1].due_ms, end_before + 1000);
            EXPECT_LE(st.shots[1].due_ms, end_after + 1000);
        }
    }
    EXPECT_EQ(reopened, 2);
    EXPECT_TRUE(host::take_due_shots(st, first_start + 999).empty());
    EXPECT_EQ(host::take_due_shots(st, ~uint64_t(0)), (std::vector<std::string>{"versus", "after"}))
        << "the second match asks for none";
    EXPECT_TRUE(st.shots.empty());
}

// The notices a player must read stay up for their time: a Rooms 2 room's
// message 6 s (outside a room, where it is a match's terms, only the log
// has it), a Rooms 2 message and a room's match that could not be loaded 8 s.
TEST_F(OnlinePassMenu, ANoticesToastStaysUpForItsTime)
{
    struct Row {
        int kind;
        bool in_room;
        double seconds;  // 0: no toast
    };
    const Row rows[] = {{3, true, 6}, {6, true, 8}, {7, true, 8}, {6, false, 8}, {3, false, 0}};
    for (const Row& r : rows) {
        const std::string text = "notice " + std::to_string(r.kind) + (r.in_room ? " in the room" : "");
        SCOPED_TRACE(text);
        if (!r.in_room)
            locals->online.rooms2().room2.reset();
        m->toast("", 4);
        online().activity().notices.push_back({r.kind, tr::line::plain(text)});
        pass();
        EXPECT_EQ(m->toast_text, r.seconds > 0 ? text : "");
        EXPECT_EQ(m->toast_left, r.seconds);
    }
}

// A match's versus card says whether this side plays, and where the host
// plays, or watches a few seconds behind; a played match asks both to press
// Start except in a Rooms 2 room, whose seats need no Start.
TEST_F(OnlinePassMenu, TheVersusCardSaysPlayedOrWatched)
{
    kxtest::NullLink link;
    struct Row {
        const char* what;
        int kind;
        bool in_room;
        const char* left_label;
        const char* line;
        const char* sub;
    };
    const Row rows[] = {  // the fixture's room first, then out of it
        {"played in a room", 0, true, "PLAYER 1 \u00b7 HOST", "Connected directly", ""},
        {"played", 0, false, "PLAYER 1 \u00b7 HOST", "Connected directly", "Both press Start"},
        {"watched", 4, false, "PLAYER 1", "Watching \u00b7 a few seconds behind the players",
         "The players never wait for you. Esc or Start: the menu, to stop watching"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!r.in_room)
            locals->online.rooms2().room2.reset();
        online().match().session = std::make_unique<kxnet::Session>(link, online().match().game, kxnet::Identity{},
                                                                    kxnet::Config{}, true, std::vector<uint8_t>{});
        online().activity().mode = r.kind == 0 ? 3 : 4;
        online().activity().notices.push_back({r.kind, tr::line::plain("the match starts")});
        pass();
        ASSERT_TRUE(locals->match_running);
        const std::string& card = m->vs_rml;
        EXPECT_NE(card.find(std::string("<div class=\"pl left\">") + r.left_label + "</div>"), std::string::npos)
            << card;
        EXPECT_NE(card.find("<div class=\"pl right\">PLAYER 2</div>"), std::string::npos) << card;
        EXPECT_NE(card.find(std::string("</span>") + r.line + "</div><div class=\"sub\">" + r.sub + "</div>"),
                  std::string::npos)
            << card;
        online().activity().mode = 0;
        pass();
        ASSERT_FALSE(locals->match_running);
        online().match().session.reset();
    }
}

// A match's start shows each side's country by its player: the host plays
// the left, so a guest's own flag is on the right, on the versus card and on
// the HUD. Only a known code has a flag ("zz" has none).
TEST_F(OnlinePassMenu, AMatchsStartShowsEachSidesFlagByItsPlayer)
{
    locals->online.rooms2().room2.reset();
    kxtest::NullLink link;
    for (const bool hosting : {true, false}) {
        SCOPED_TRACE(hosting ? "the host" : "the guest");
        online().match().hosting = hosting;
        online().match().country_code = "jp";
        online().match().peer_country = "zz";
        online().match().session = std::make_unique<kxnet::Session>(link, online().match().game, kxnet::Identity{},
                                                                    kxnet::Config{}, hosting, std::vector<uint8_t>{});
        online().activity().mode = 3;
        online().activity().notices.push_back({0, tr::line::plain("the match starts")});
        pass();
        ASSERT_TRUE(locals->match_running);
        const std::string flag = "<img class=\"vflag\" sprite=\"flag-jp\"/>";
        const std::string left = "<div class=\"fl left\">", right = "<div class=\"fl right\">";
        EXPECT_NE(m->vs_rml.find((hosting ? left : right) + flag + "</div>"), std::string::npos) << m->vs_rml;
        EXPECT_NE(m->vs_rml.find((hosting ? right : left) + "</div>"), std::string::npos) << m->vs_rml;
        const int mine = hosting ? 0 : 1;
        EXPECT_GT(locals->game.hud_flags[mine].width, 0);
        EXPECT_EQ(locals->game.hud_flags[1 - mine].width, 0);
        online().activity().mode = 0;
        pass();
        ASSERT_FALSE(locals->match_running);
        online().match().session.reset();
    }
}

}  // namespace

// While a connection is under way the network line says where this side
// hosts, then the status; a quick match and a joiner show the status alone,
// and the Connection setting off shows nothing.
TEST_F(OnlinePassMenu, TheNetworkLineWhileConnectingSaysWhereThisSideHosts)
{
    locals->online.rooms2().room2.reset();
    struct Case {
        const char* what;
        int mode;
        bool lobby, quick;
        const char* code;
        int connection;
        const char* where;  // before the status; null: no line at all
    } cases[] = {
        {"a lobby room with its code", 1, true, false, "ABCDEF", 1, "Hosting   room ABC-DEF   "},  // shown 3, dash, 3
        {"a lobby room before its code", 1, true, false, "", 2, "Hosting   a room   "},
        {"a quick match", 1, true, true, "ABCDEF", 1, ""},
        {"by address, no network", 1, false, false, "", 1, "no network   "},
        {"joining", 2, true, false, "ABCDEF", 1, ""},
        {"the line switched off", 1, true, false, "ABCDEF", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        online().activity().mode = c.mode;
        online().activity().lobby = c.lobby;
        online().activity().quick = c.quick;
        online().activity().room_code = c.code;
        locals->settings.online.connection = c.connection;
        pass();
        const std::string text = c.where ? c.where + online().status() : "";
        EXPECT_EQ(m->net_key.substr(0, m->net_key.find('\n')),
                  text.empty() ? "" : "<span class=\"dot\"></span>" + menu_escape(text));
    }
}

// A played match's network line: no cells with the Connection setting off,
// the plain cells at 1, the detailed ones at 2.
TEST_F(OnlinePassMenu, APlayedMatchsCellsFollowTheConnectionSetting)
{
    locals->online.rooms2().room2.reset();
    kxtest::NullLink link;
    online().match().session = std::make_unique<kxnet::Session>(link, online().match().game, kxnet::Identity{},
                                                                kxnet::Config{}, true, std::vector<uint8_t>{});
    kxnet::SessionTestDoor::peer_name(*online().match().session) = "RIVAL";
    online().activity().mode = 3;
    for (int connection : {0, 1, 2}) {
        SCOPED_TRACE(connection);
        locals->settings.online.connection = connection;
        st.cells_valid = false;
        pass();
        EXPECT_EQ(st.cells_valid, connection != 0);
        if (connection != 0) {
            EXPECT_EQ(st.cells.name, "RIVAL");
            EXPECT_EQ(st.cells.detailed, connection == 2);
        }
    }
    online().match().session.reset();
}

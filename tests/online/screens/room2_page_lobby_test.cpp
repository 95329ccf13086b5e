// The Rooms 2 room page and room settings page on members of one room at the
// stand-in lobby: each row's action reaches the lobby as the op or owner
// request it stands for, and the page built next shows the lobby's word.
#include "online/rooms2/room2_fixture.h"

#include "online/screens/online_menu.h"

namespace {

using namespace room2test;

// A member's menu, not shown: the page stack and a clock of its own.
struct MemberMenu {
    explicit MemberMenu(Member& m)
        : m(m)
    {
        menu.ticks = [] { return uint64_t(50000); };
    }
    // The Online page (the room page while a room is held) alone on the stack.
    void show()
    {
        menu.pages.clear();
        menu.pages.push_back(online_menu::page(m.online, m.settings, menu, [] {}));
    }
    std::vector<std::string> keys() const
    {
        std::vector<std::string> out;
        for (const menu_item& r : menu.pages.back().rows)
            out.push_back(r.key);
        return out;
    }
    // Activates the top page's row with `key` as the menu does (on a copy,
    // since the action may replace the page); false when there is none.
    bool press(const std::string& key)
    {
        for (const menu_item& r : menu.pages.back().rows)
            if (r.key == key) {
                auto fn = r.activate;
                fn();
                return true;
            }
        return false;
    }
    std::string label(const std::string& key) const
    {
        for (const menu_item& r : menu.pages.back().rows)
            if (r.key == key)
                return r.label;
        return "";
    }

    Member& m;
    game_menu menu;
};

class Room2PageLobby : public Room2Lobby {
protected:
    void SetUp() override
    {
        Room2Lobby::SetUp();
        tr::set(tr::ENGLISH);
    }
    // `m` creates a room and has read its first state.
    bool create(Member& m)
    {
        tr::line err;
        return m.online.room2_create(m.settings, err) && m.entered() && in_room(m);
    }
    bool enter(Member& m, const std::string& code)
    {
        tr::line err;
        return m.online.room2_enter(m.settings, code, err, false) && m.entered() && in_room(m);
    }
    static bool in_room(Member& m)
    {
        return m.until([&] { return m.online.rooms2().room2 && m.online.rooms2().room2->have_state && !m.online.rooms2().room2->mid.empty(); });
    }
    // The ops the stand-in took from `m`, oldest first, leaving out the
    // "connecting" a seated member's session sends by itself.
    std::vector<std::string> ops(const Member& m)
    {
        std::vector<std::string> out;
        for (const auto& x : room(code)["members"].items)
            if (x["mid"].text == m.online.rooms2().room2->mid)
                for (const auto& o : x["ops"].items)
                    if (o.items.empty() || o.items[0].text != "connecting")
                        out.push_back(o.items.empty() ? "" : o.items[0].text);
        return out;
    }
    // Frames of `m` until the stand-in has taken `n` ops from it and `m` has
    // read a state after them where `seen` holds.
    template <class Seen>
    bool taken(Member& m, size_t n, Seen seen)
    {
        return wait_until([&] { return ops(m).size() >= n; }) && m.until([&] { return seen(*m.online.rooms2().room2); });
    }

    std::string code;
};

TEST_F(Room2PageLobby, ReadyAndLineRowsSendTheirOps)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create(ana));
    code = ana.online.rooms2().room2->code;
    Member& bo = member("BO");
    Member& cy = member("CY");
    ASSERT_TRUE(enter(bo, code));
    ASSERT_TRUE(enter(cy, code));
    ASSERT_TRUE(cy.until([&] { return cy.online.rooms2().room2->pos == 1 && cy.online.rooms2().room2->has_b; }));

    // The owner at the table: READY: ON turns to OFF by an "away", and back.
    MemberMenu a(ana);
    a.show();
    ASSERT_EQ(a.keys(), (std::vector<std::string>{"r2.ready", "r2.copy", "r2.settings", "r2.leave"}));
    ASSERT_EQ(a.label("r2.ready"), "READY: ON");
    ASSERT_TRUE(a.press("r2.ready"));
    EXPECT_EQ(a.label("r2.ready"), "READY: OFF");  // shown at once, before the lobby's word
    ASSERT_TRUE(taken(ana, 1, [](const Online::Room2& r) { return !r.you_ready && r.ops.empty(); }));
    EXPECT_EQ(ops(ana), (std::vector<std::string>{"away"}));
    a.show();
    EXPECT_EQ(a.label("r2.ready"), "READY: OFF");
    ASSERT_TRUE(a.press("r2.ready"));
    ASSERT_TRUE(taken(ana, 2, [](const Online::Room2& r) { return r.you_ready && r.ops.empty(); }));
    EXPECT_EQ(ops(ana), (std::vector<std::string>{"away", "ready"}));

    // Third in the room, so first in line: LEAVE LINE makes CY a watcher,
    // JOIN THE LINE puts it back at the end of the line.
    MemberMenu c(cy);
    c.show();
    ASSERT_EQ(c.keys(), (std::vector<std::string>{"r2.ready", "r2.watch", "r2.leaveline", "r2.leave"}));
    ASSERT_TRUE(c.press("r2.leaveline"));
    ASSERT_TRUE(taken(cy, 1, [](const Online::Room2& r) { return r.watcher; }));
    EXPECT_EQ(ops(cy), (std::vector<std::string>{"leave_line"}));
    EXPECT_TRUE(room(code)["line"].items.empty());
    c.show();
    // A watcher watches the table's match by itself: no WATCH row then.
    ASSERT_EQ(c.keys(), (std::vector<std::string>{"r2.join", "r2.leave"}));
    ASSERT_TRUE(c.press("r2.join"));
    ASSERT_TRUE(taken(cy, 2, [](const Online::Room2& r) { return !r.watcher && r.pos == 1; }));
    EXPECT_EQ(ops(cy), (std::vector<std::string>{"leave_line", "join_line"}));
    c.show();
    EXPECT_EQ(c.keys(), (std::vector<std::string>{"r2.ready", "r2.leaveline", "r2.leave"}));  // still watching

    // Nothing went to the lobby from the members that only looked.
    EXPECT_TRUE(ops(bo).empty());
}

TEST_F(Room2PageLobby, ReadyCheckRowsAnswerTheCall)
{
    ASSERT_TRUE(lobby.configure("{\"room2_ready_check\":true}"));
    Member& ana = member("ANA");
    ASSERT_TRUE(create(ana));
    code = ana.online.rooms2().room2->code;
    const std::vector<std::string> called = {"r2.ready", "r2.notnow", "r2.leaveline", "r2.leave"};

    // The free seat is offered to CY, first in line. SKIP THIS TURN answers
    // the call with an "away": CY keeps its place in line, AWAY.
    Member& cy = member("CY");
    ASSERT_TRUE(enter(cy, code));
    ASSERT_TRUE(cy.until([&] { return cy.online.room2_ready_left() >= 0; }));
    MemberMenu c(cy);
    c.show();
    ASSERT_EQ(c.keys(), called);
    EXPECT_EQ(c.label("r2.ready"), "READY NOW");
    ASSERT_TRUE(c.press("r2.notnow"));
    EXPECT_EQ(cy.online.room2_ready_left(), -1);
    EXPECT_EQ(c.label("r2.ready"), "READY: OFF");
    EXPECT_EQ(c.menu.pages.size(), 1u);
    ASSERT_TRUE(taken(cy, 1, [](const Online::Room2& r) { return !r.ready_on && !r.you_ready && r.pos == 1; }));
    EXPECT_EQ(ops(cy), (std::vector<std::string>{"away"}));

    // BO, behind CY but READY, is called next; READY NOW seats it.
    Member& bo = member("BO");
    ASSERT_TRUE(enter(bo, code));
    ASSERT_TRUE(bo.until([&] { return bo.online.room2_ready_left() >= 0 && bo.online.rooms2().room2->pos == 2; }));
    MemberMenu b(bo);
    b.show();
    ASSERT_EQ(b.keys(), called);
    ASSERT_TRUE(b.press("r2.ready"));
    EXPECT_EQ(bo.online.room2_ready_left(), -1);
    ASSERT_TRUE(taken(bo, 1, [](const Online::Room2& r) { return r.pos == 0 && r.has_a && r.has_b; }));
    EXPECT_EQ(ops(bo), (std::vector<std::string>{"ready"}));
    EXPECT_EQ(room(code)["seats"]["b"].text, bo.online.rooms2().room2->mid);
    b.show();
    EXPECT_EQ(b.keys(), (std::vector<std::string>{"r2.ready", "r2.leave"}));
    EXPECT_EQ(b.label("r2.ready"), "READY: ON");

    // CY's READY: OFF turns READY back on at the lobby.
    c.show();
    ASSERT_EQ(c.label("r2.ready"), "READY: OFF");
    ASSERT_TRUE(c.press("r2.ready"));
    ASSERT_TRUE(taken(cy, 2, [](const Online::Room2& r) { return r.you_ready && r.ops.empty(); }));
    EXPECT_EQ(ops(cy), (std::vector<std::string>{"away", "ready"}));
    c.show();
    EXPECT_EQ(c.keys(), (std::vector<std::string>{"r2.ready", "r2.watch", "r2.leaveline", "r2.leave"}));
    EXPECT_EQ(c.label("r2.ready"), "READY: ON");
}

TEST_F(Room2PageLobby, OwnerSettingsRowsReachTheLobby)
{
    Member& ana = member("ANA");
    ana.settings.room_max = 8;
    ASSERT_TRUE(create(ana));
    code = ana.online.rooms2().room2->code;
    ASSERT_TRUE(ana.settled());
    MemberMenu a(ana);
    a.show();
    ASSERT_TRUE(a.press("r2.settings"));
    ASSERT_EQ(a.menu.top_name(), "Room settings");
    const menu_page p = a.menu.pages.back();
    lobby.clear_requests();

    // Listed flips at once; the lobby gets the room's name and ready check
    // time with it, and the next state keeps it.
    const bool was = ana.online.rooms2().room2->listed;
    p.rows[0].change(+1);
    EXPECT_EQ(p.rows[0].value(), was ? "Off" : "On");
    ASSERT_TRUE(ana.settled());
    auto sent = lobby.requests("/v2/room/settings");
    ASSERT_EQ(sent.size(), 1u);
    const Online::Room2& r = *ana.online.rooms2().room2;
    EXPECT_EQ(sent[0].body, "{\"code\":\"" + code + "\",\"owner_key\":\"" + r.owner_key + "\",\"room\":" +
                                kxtest::json_text(r.name) + ",\"listed\":" + (was ? "false" : "true") +
                                ",\"ready_ms\":" + std::to_string(r.ready_ms) + "}");

    // Players in the room one step on from 8 is 10; the others as they were.
    const bool side = r.rules.side, zelvra = r.rules.zelvra, stage = r.rules.stage, change = r.rules.change;
    ASSERT_EQ(r.rules.max, 8);
    p.rows[3].change(+1);
    EXPECT_EQ(p.rows[3].value(), "10");
    ASSERT_TRUE(ana.settled());
    sent = lobby.requests("/v2/room/settings");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].body.find("\"max\":10,"), std::string::npos) << sent[1].body;
    // Winner may change side, toggled.
    p.rows[1].change(-1);
    ASSERT_TRUE(ana.settled());
    ASSERT_EQ(lobby.requests("/v2/room/settings").size(), 3u);

    // The room's next state carries the lobby's rules and listing.
    ASSERT_TRUE(ana.until([&] {
        const Online::Room2& now = *ana.online.rooms2().room2;
        return now.listed == !was && now.rules.max == 10 && now.rules.side == !side;
    }));
    EXPECT_EQ(r.rules.zelvra, zelvra);
    EXPECT_EQ(r.rules.stage, stage);
    EXPECT_EQ(r.rules.change, change);
    // The player's own settings for new rooms are left as they were.
    EXPECT_EQ(ana.settings.room_max, 8);
}

TEST_F(Room2PageLobby, NonOwnersRuleChangeIsRefusedAndNothingSent)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create(ana));
    code = ana.online.rooms2().room2->code;
    Member& bo = member("BO");
    ASSERT_TRUE(enter(bo, code));
    ASSERT_TRUE(bo.settled());
    MemberMenu b(bo);
    b.show();
    EXPECT_EQ(b.label("r2.settings"), "");  // no way in for BO
    // Were the page reached all the same, its rule rows send nothing.
    online_menu::room2_settings_page(bo.online, bo.settings, b.menu, [] {});
    lobby.clear_requests();
    const std::string before = b.menu.pages.back().rows[2].value();
    b.menu.pages.back().rows[2].change(+1);
    b.menu.pages.back().rows[0].change(+1);
    ASSERT_TRUE(bo.settled());
    EXPECT_TRUE(lobby.requests("/v2/room/settings").empty());
    EXPECT_EQ(b.menu.pages.back().rows[2].value(), before);
    EXPECT_TRUE(logged_line("Rooms 2: the room's rules not changed: only its creator can"));
}

}  // namespace

// A member's ops to the stand-in's room: superseded, sent again on their
// schedule until a state shows them taken, given up, refused; the ready
// check's Start and READY on and off.
#include "room2_fixture.h"

namespace {

using namespace room2test;

size_t count_ops(const Online::Room2& r, const std::string& op)
{
    size_t n = 0;
    for (const auto& o : r.ops)
        n += o.op == op;
    return n;
}

TEST_F(Room2Lobby, ReadyThenAwayLeavesAwayShownAtOnce)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create_polled(lobby, ana));
    Online::Room2& r = *ana.online.rooms2().room2;
    ASSERT_TRUE(r.ready);
    ana.online.room2_set_ready(true, "");
    ana.online.room2_set_ready(false, "");
    ASSERT_EQ(r.ops.size(), 1u);
    EXPECT_EQ(r.ops[0].op, "away");
    EXPECT_FALSE(r.ready);
    ana.online.rooms2().room2_ops();
    EXPECT_FALSE(r.ready);  // the lobby's word (READY) waits for the op
    EXPECT_TRUE(logged_line("Rooms 2: READY: on"));
    EXPECT_TRUE(logged_line("Rooms 2: READY: off (AWAY)"));

    // Lines: joining replaces leaving and the other way round; a newer result
    // replaces an older one.
    ana.online.room2_line(false);
    ana.online.room2_line(true);
    EXPECT_EQ(count_ops(r, "leave_line"), 0u);
    EXPECT_EQ(count_ops(r, "join_line"), 1u);
    ana.online.rooms2().room2_send("result", ",\"winner\":\"a\",\"n\":7", true, 7);
    ana.online.rooms2().room2_send("result", ",\"winner\":\"b\",\"n\":8", true, 8);
    ASSERT_EQ(count_ops(r, "result"), 1u);
    EXPECT_EQ(r.ops.back().n, 8);

    // Refused: busy waits at least 3 s more; any other word drops the op.
    const double before = r.ops.front().resend_ms;
    ana.online.rooms2().room2_refused("away", "busy");
    EXPECT_EQ(r.ops.front().op, "away");
    EXPECT_EQ(r.ops.front().resend_ms, std::max(before, ana.now + 3000));
    ana.online.rooms2().room2_refused("away", "full");
    EXPECT_EQ(count_ops(r, "away"), 0u);
    ana.online.rooms2().room2_refused("ready", "full");  // not pending: nothing
    EXPECT_EQ(r.ops.size(), 2u);

    // Ops pending before any state was read count as taken.
    r.have_state = false;
    ana.online.rooms2().room2_ops();
    EXPECT_TRUE(r.ops.empty());
}

TEST_F(Room2Lobby, OpNeverSeenTakenSentFiveTimesThenGivenUp)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create_polled(lobby, ana));
    // The lobby says yes to "away" but its states go on showing READY.
    lobby.inject({.path = "/v2/room/away", .status = 200, .body = "{\"ok\":true}", .times = -1});
    lobby.clear_requests();
    const double t0 = ana.now;
    ana.online.room2_set_ready(false, "");
    std::vector<double> sent;
    size_t seen = 0;
    for (double t = t0; t <= t0 + 100000; t += 1000) {
        step_to(ana, t);
        const size_t n = lobby.requests("/v2/room/away").size();
        if (n > seen) {
            sent.push_back((t - t0) / 1000);
            seen = n;
        }
        if (count_ops(*ana.online.rooms2().room2, "away") == 0)
            break;
    }
    EXPECT_EQ(sent, (std::vector<double>{0, 3, 9, 21, 45}));
    EXPECT_EQ(ana.now - t0, 93000);
    EXPECT_TRUE(logged_line("Rooms 2: away sent again (2)"));
    EXPECT_TRUE(logged_line("Rooms 2: away not seen taken after 5 tries: given up (the lobby's word stands)")) << log();
    EXPECT_TRUE(ana.online.rooms2().room2->ready);  // back to the lobby's word
}

TEST_F(Room2Lobby, ResultAnsweredOverHttpsDroppedAtOnce)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create_polled(lobby, ana));
    Online::Room2& r = *ana.online.rooms2().room2;
    // As if a match were being played at the table.
    r.phase = "PLAYING";
    r.n = 3;
    lobby.inject({.path = "/v2/room/result", .status = 200, .body = "{\"ok\":true}"});
    ana.online.rooms2().room2_send("result", ",\"winner\":\"a\",\"n\":3", true, 3);
    ASSERT_EQ(count_ops(r, "result"), 1u);
    ASSERT_TRUE(ana.until([&] { return count_ops(*ana.online.rooms2().room2, "result") == 0; }));
    const auto got = lobby.requests("/v2/room/result");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "{\"code\":\"" + r.code + "\",\"mid\":\"" + r.mid + "\",\"mkey\":\"" + r.mkey +
                               "\",\"winner\":\"a\",\"n\":3}");
}

TEST_F(Room2Lobby, StartInTheReadyCheckCountsOnce)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create_polled(lobby, ana));
    Online::Room2& r = *ana.online.rooms2().room2;
    struct Case {
        double left_ms;
        std::string log;
    };
    for (const Case& c : {Case{300, "Rooms 2: ready (Start pressed, 1 s left)"},
                          Case{-2000, "Rooms 2: ready (Start pressed, 0 s left)"}}) {
        r.ready_you = true;
        r.ready_pressed = false;
        r.ready_deadline_ms = ana.now + c.left_ms;
        r.ops.clear();
        logged.clear();
        EXPECT_TRUE(ana.online.room2_ready());
        EXPECT_FALSE(ana.online.room2_ready());
        ASSERT_EQ(r.ops.size(), 1u);
        EXPECT_TRUE(r.ops[0].ready_check);
        const std::string text = log();
        EXPECT_NE(text.find(c.log), std::string::npos) << text;
        EXPECT_EQ(text.find(c.log), text.rfind(c.log));
    }
    // AWAY in this member's own check answers it: a later Start does nothing.
    r.ready_pressed = false;
    ana.online.room2_set_ready(false, "");
    EXPECT_TRUE(r.ready_pressed);
    EXPECT_FALSE(ana.online.room2_ready());
    EXPECT_EQ(r.ops.back().op, "away");

    // Before the lobby has given a member id nothing is sent or logged.
    Member& bo = member("BO");
    tr::line err;
    ASSERT_TRUE(bo.online.room2_enter(bo.settings, r.code, err, false));
    log();
    logged.clear();
    bo.online.room2_set_ready(false, "");
    bo.online.room2_line(true);
    EXPECT_TRUE(bo.online.rooms2().room2->ops.empty());
    EXPECT_EQ(log().find("READY"), std::string::npos);
}

// "started" stays pending while the table still connects this seat's match;
// first sent while it already plays, three sends are enough.
TEST_F(Room2Lobby, StartedIsTakenOnceTheTablePlaysOrAfterThreeSends)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create_polled(lobby, ana));
    Online::Room2& r = *ana.online.rooms2().room2;
    struct Case {
        const char* name;
        bool in_session;
        const char* phase;
        int32_t table_n;
        bool connecting;  // the phase read CONNECTING at the first send
        int32_t tries;
        bool pending;
    };
    const Case cases[] = {
        {"connecting", true, "CONNECTING", 3, true, 4, true},
        {"playing, sent while connecting", true, "PLAYING", 3, true, 1, false},
        {"playing, first sent while playing", true, "PLAYING", 3, false, 2, true},
        {"playing, the third send", true, "PLAYING", 3, false, 3, false},
        {"decided", true, "DECIDED", 3, false, 1, false},
        {"the table's next match", true, "CONNECTING", 4, true, 1, false},
        {"no session", false, "CONNECTING", 3, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.in_session = c.in_session;
        r.phase = c.phase;
        r.n = c.table_n;
        r.ops.clear();
        r.ops.push_back({"started", ",\"n\":3", 3, ana.now + 1e9, c.tries, c.connecting, false});
        ana.online.rooms2().room2_ops();
        EXPECT_EQ(r.ops.size(), c.pending ? 1u : 0u);
    }
    r.in_session = false;
    r.ops.clear();
}

// A member in the line watches the table's match; Start going down on that
// match answers its ready check, once, and only while the check runs;
// nothing but that Start answers it.
TEST_F(Room2Lobby, StartOnTheWatchedMatchAnswersTheReadyCheck)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create_polled(lobby, ana));
    Online::Room2& r = *ana.online.rooms2().room2;
    ana.online.activity().mode = 4;
    r.ops.clear();

    constexpr uint16_t start = 0x100;
    ana.online.step(start);  // no check running: nothing
    ana.online.step(0);
    EXPECT_TRUE(r.ops.empty());

    r.ready_you = true;
    r.ready_pressed = false;
    r.ready_deadline_ms = ana.now + 5000;
    // The room's own frames answer nothing while no Start goes down.
    for (int i = 0; i < 3; ++i)
        ana.frame();
    EXPECT_FALSE(r.ready_pressed);
    EXPECT_TRUE(r.ops.empty());
    ana.online.step(start);
    EXPECT_TRUE(r.ready_pressed);
    ASSERT_EQ(r.ops.size(), 1u);
    EXPECT_EQ(r.ops[0].op, "ready");
    EXPECT_TRUE(r.ops[0].ready_check);
    EXPECT_TRUE(logged_line("Rooms 2: ready (Start pressed, 5 s left)"));

    // Held down, or pressed again, within the same check: nothing more.
    ana.online.step(start);
    ana.online.step(0);
    ana.online.step(start);
    EXPECT_EQ(r.ops.size(), 1u);

    // A Start already down when the check begins is no press of it.
    r.ready_pressed = false;
    r.ops.clear();
    ana.online.step(start);
    EXPECT_TRUE(r.ops.empty());

    // The check's last second, shown as 0 s left, still takes a Start.
    ana.online.step(0);
    r.ready_deadline_ms = ana.now - 500;
    ana.online.step(start);
    EXPECT_TRUE(r.ready_pressed);
    ASSERT_EQ(r.ops.size(), 1u);
    EXPECT_EQ(r.ops[0].op, "ready");
    EXPECT_TRUE(logged_line("Rooms 2: ready (Start pressed, 0 s left)"));
    ana.online.activity().mode = 0;
}

// What of the room's state shows a pending op still not taken: such an op
// waits for its next send, one taken is dropped at once.
TEST_F(Room2Lobby, APendingOpIsKeptOnlyWhileTheStateShowsItNotTaken)
{
    Member& ana = member("ANA");
    ASSERT_TRUE(create_polled(lobby, ana));
    struct Case {
        const char* op;
        int32_t op_n, tries;
        bool connecting, ready_check;
        const char* phase;
        int32_t n;
        bool in_session, watcher, ready_you, you_ready;
        bool kept;
    };
    const Case cases[] = {
        {"started", 4, 1, false, false, "CONNECTING", 4, true, false, false, true, true},
        {"started", 4, 1, false, false, "CONNECTING", 5, true, false, false, true, false},
        {"started", 4, 1, false, false, "CONNECTING", 4, false, false, false, true, false},
        {"started", 4, 2, false, false, "PLAYING", 4, true, false, false, true, true},
        {"started", 4, 3, false, false, "PLAYING", 4, true, false, false, true, false},
        {"started", 4, 1, true, false, "PLAYING", 4, true, false, false, true, false},
        {"started", 4, 1, false, false, "DECIDED", 4, true, false, false, true, false},
        {"result", 4, 1, false, false, "PLAYING", 4, false, false, false, true, true},
        {"result", 4, 1, false, false, "DECIDED", 4, false, false, false, true, true},
        {"result", 4, 1, false, false, "PLAYING", 5, false, false, false, true, false},
        {"result", 4, 1, false, false, "CONNECTING", 4, false, false, false, true, false},
        {"ready", -1, 1, false, true, "WAITING", 4, false, false, true, true, true},
        {"ready", -1, 1, false, true, "WAITING", 4, false, false, false, false, false},
        {"ready", -1, 1, false, false, "WAITING", 4, false, false, false, false, true},
        {"ready", -1, 1, false, false, "WAITING", 4, false, false, false, true, false},
        {"ready", -1, 1, false, false, "WAITING", 4, false, true, false, false, false},
        {"away", -1, 1, false, false, "WAITING", 4, false, false, false, true, true},
        {"away", -1, 1, false, false, "WAITING", 4, false, false, false, false, false},
        {"away", -1, 1, false, false, "WAITING", 4, false, true, false, true, false},
        {"join_line", -1, 1, false, false, "PLAYING", 4, false, true, false, false, true},
        {"join_line", -1, 1, false, false, "PLAYING", 4, false, false, false, false, false},
        {"leave_line", -1, 1, false, false, "PLAYING", 4, false, false, false, false, true},
        {"leave_line", -1, 1, false, false, "PLAYING", 4, false, true, false, false, false},
        {"settings", -1, 1, false, false, "PLAYING", 4, false, false, false, false, false},
    };
    Online::Room2& r = *ana.online.rooms2().room2;
    ASSERT_TRUE(r.have_state);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " at " + c.phase + (c.watcher ? ", watching" : "") + ", case " +
                     std::to_string(&c - cases));
        r.ops.clear();
        r.phase = c.phase;
        r.n = c.n;
        r.in_session = c.in_session;
        r.watcher = c.watcher;
        r.ready_you = c.ready_you;
        r.you_ready = c.you_ready;
        r.ops.push_back({c.op, "", c.op_n, ana.now + 1e9, c.tries, c.connecting, c.ready_check});
        // READY as shown: a kept READY or AWAY, else the lobby's word.
        const std::string op = c.op;
        const bool shown = c.kept && (op == "ready" || op == "away") ? op == "ready" : c.you_ready;
        r.ready = !shown;
        ana.online.rooms2().room2_ops();
        EXPECT_EQ(count_ops(r, c.op), c.kept ? 1u : 0u);
        EXPECT_EQ(r.ready, shown);
    }
    r.ops.clear();
    r.in_session = false;
}

}  // namespace

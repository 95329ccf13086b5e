// A room's link gathered again between matches, against the stand-in lobby
// and a real TURN relay (coturn) on loopback: a link offered a relay that came
// up without one is gathered again 3, 6, 12 and then every 24 minutes until
// one with a relay is in use; the lobby is told by entering again with the
// same membership, and a membership the lobby has lost is replaced, its ops
// dropped and its socket opened again; the lobby's endings and failures.
#include <fstream>
#include <functional>
#include <sstream>

#include "network/links/coturn.h"
#include "room2_fixture.h"
#include "support/strict.h"

namespace {

using namespace room2test;

class Regather : public Room2Lobby {
protected:
    void SetUp() override
    {
        Room2Lobby::SetUp();
        KX_NEED(kxtest::program_on_path("turnserver"), "coturn's turnserver is not installed");
        ASSERT_TRUE(turn.ok()) << "turnserver did not start:\n" << turn.why();
        // The lobby offers the relay with a password it refuses: the link
        // comes up without a relay address.
        ASSERT_TRUE(lobby.use_turn("127.0.0.1", turn.port, turn.user, "not the password"));
    }
    // A member alone in the room it made, at the table, its link without a relay.
    Member& alone()
    {
        Member& ana = member("ANA");
        tr::line err;
        EXPECT_TRUE(ana.online.room2_create(ana.settings, err));
        EXPECT_TRUE(ana.entered());
        EXPECT_TRUE(ana.until([&] { return ana.socket_open() && ana.online.rooms2().room2->have_state; }));
        EXPECT_TRUE(ana.settled());
        return ana;
    }
    // One frame at `at`, then frames at that clock until no regather is
    // under way and every room request has been answered.
    void step_to(Member& m, double at)
    {
        m.now = at;
        m.frame();
        m.until([&] {
            return !m.online.rooms2().room2 || (!m.online.rooms2().room2_pending_link && m.online.rooms2().room2_requests.empty());
        }, 15000);
        keep_regather_job(m);
    }
    // The regather's relay job must not outlive the case.
    void keep_regather_job(Member& m)
    {
        if (m.online.rooms2().room2_regather_job)
            m.jobs.push_back(m.online.rooms2().room2_regather_job);
    }
    // A member alone in its room, with both seats taken, the seat's token
    // "t1" and the record then set by `set`: whether one regather pass three
    // minutes after the link was gathered begins a new gather.
    bool gathers_at_full_table(const std::function<void(Online::Room2&)>& set)
    {
        Member& ana = alone();
        Online::Room2& r = *ana.online.rooms2().room2;
        EXPECT_TRUE(r.link->relay_address().empty());
        r.has_a = r.has_b = true;
        r.seat.token = "t1";
        set(r);
        ana.now = r.gathered_ms + 3 * 60000;
        ana.online.activity().now_ms = ana.now;
        ana.online.rooms2().room2_regather();
        const bool began = ana.online.rooms2().room2_regather_job != nullptr;
        keep_regather_job(ana);
        ana.online.stop_activity(false, 0);
        return began;
    }

    nettest::Coturn turn;
};

constexpr double minute = 60000;

TEST_F(Regather, NoRelayGatheredAgainAt3_6_12_24MinutesARelayResetsTheCount)
{
    Member& ana = alone();
    Online::Room2& r = *ana.online.rooms2().room2;
    ASSERT_TRUE(r.relay_offered);
    ASSERT_TRUE(r.link->relay_address().empty());
    const std::string code = r.code, mid = r.mid;

    struct Turn {
        int gap_min;
        int next_min;
    };
    const Turn turns[] = {{3, 6}, {6, 12}, {12, 24}, {24, 24}, {24, 24}};
    int tries = 0;
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.gap_min);
        const double base = r.gathered_ms;
        const kxnet::RoomLink* before = r.link.get();
        step_to(ana, base + t.gap_min * minute - 1000);
        EXPECT_EQ(r.link.get(), before);
        EXPECT_EQ(r.regather_tries, tries);
        step_to(ana, base + t.gap_min * minute);
        ++tries;
        EXPECT_TRUE(logged_line("Rooms 2: the room's link has no relay: gathered again for one (try " +
                                std::to_string(tries) + ", " + std::to_string(t.gap_min) +
                                " min since the last; if it has none, the next in " + std::to_string(t.next_min) +
                                " min)"));
        ASSERT_TRUE(ana.online.rooms2().room2);
        EXPECT_NE(r.link.get(), before);
        EXPECT_EQ(r.gathered_ms, ana.now);
        EXPECT_EQ(r.regather_tries, tries);
        EXPECT_TRUE(r.link->relay_address().empty());
        EXPECT_EQ(r.mid, mid);  // the same membership, told the new addresses
    }
    EXPECT_TRUE(logged_line("Rooms 2: the room's link gathered again: in use"));
    EXPECT_TRUE(logged_line(", relay none; the lobby told"));

    // The relay takes the password now: the next link has a relay address,
    // and a link with one is kept for the full refresh age.
    ASSERT_TRUE(lobby.use_turn("127.0.0.1", turn.port, turn.user, turn.password));
    const kxnet::RoomLink* before = r.link.get();
    step_to(ana, r.gathered_ms + 24 * minute);
    ASSERT_NE(r.link.get(), before);
    EXPECT_FALSE(r.link->relay_address().empty());
    EXPECT_EQ(r.regather_tries, 0);
    EXPECT_TRUE(logged_line(", relay yes; the lobby told"));
    before = r.link.get();
    for (const double later : {3.0, 24.0, 120.0})
        step_to(ana, r.gathered_ms + later * minute);
    EXPECT_EQ(r.link.get(), before);

    // The lobby's room kept this one member throughout.
    const kxnet::json::Value room = lobby.room2("{\"code\":\"" + code + "\"}");
    ASSERT_EQ(room["members"].items.size(), 1u);
    EXPECT_EQ(room["members"].items[0]["mid"].text, mid);
}

// At a full table with no session, a link without a relay is gathered again
// only while the seat's token is the refused one: a seat that may still play
// keeps its link. A READY or AWAY still to be sent waits first.
TEST_F(Regather, AtAFullTableOnlyARefusedSeatIsGatheredAgain)
{
    struct Case {
        bool refused;
        const char* op;  // an op still to be sent; "" none
        bool gathered;
    };
    for (const Case c : {Case{true, "", true}, Case{false, "", false}, Case{true, "ready", false},
                         Case{true, "away", false}}) {
        SCOPED_TRACE(testing::Message() << c.refused << " " << c.op);
        EXPECT_EQ(gathers_at_full_table([&](Online::Room2& r) {
                      r.refused_token = c.refused ? "t1" : "t0";
                      EXPECT_EQ(r.ready, r.you_ready);
                      if (*c.op) {
                          Online::Room2Op op;
                          op.op = c.op;
                          r.ops.push_back(op);
                      }
                  }),
                  c.gathered);
    }
}

// Away from a full table, with nothing to send: a watcher who is not in the
// line, or a member first in it but AWAY (so not playing next), is gathered
// again; a watcher at the table's place, or a member neither seated nor in
// the line, is not.
TEST_F(Regather, AWatcherOrAnAwayMemberOfTheLineIsGatheredAgain)
{
    struct Case {
        bool watcher;
        int pos;
        bool gathered;
    };
    for (const Case c : {Case{true, -1, true}, Case{true, 0, false}, Case{false, 1, true}, Case{false, -1, false}}) {
        SCOPED_TRACE(testing::Message() << c.watcher << " " << c.pos);
        EXPECT_EQ(gathers_at_full_table([&](Online::Room2& r) {
                      r.refused_token = "t0";
                      r.watcher = c.watcher;
                      r.pos = c.pos;
                      r.ready = r.you_ready = false;
                  }),
                  c.gathered);
    }
}

TEST_F(Regather, NewMembershipFromTheLobbyDropsOpsAndReopensTheSocket)
{
    Member& ana = alone();
    Online::Room2& r = *ana.online.rooms2().room2;
    const std::string code = r.code, old_mid = r.mid;

    // 25 s at a time, each quiet-time poll of the socket (after 45 s with
    // nothing heard) answered before the clock moves on; the last one goes
    // 30 s before the regather, so that nothing else asks the lobby about
    // this membership once it is lost.
    const double due = r.gathered_ms + 3 * minute;
    while (ana.now + 25000 < due) {
        ana.now += 25000;
        ana.frame();
        ASSERT_TRUE(ana.until([&] { return ana.socket_open() && ana.now - r.heard_ms < 45000; }));
    }
    ASSERT_FALSE(ana.online.rooms2().room2_pending_link);
    // The enter waits a moment at the lobby, so that the membership is lost
    // before the lobby reads it.
    lobby.inject({.path = "/v2/room/enter", .delay_ms = 300});
    ana.now = due;
    ana.frame();
    keep_regather_job(ana);
    ASSERT_TRUE(ana.online.rooms2().room2_pending_link);
    ASSERT_FALSE(lobby.room2("{\"code\":\"" + code + "\",\"forget\":\"" + old_mid + "\"}").members.empty());
    // An op waiting to be seen taken.
    r.ops.push_back({"leave_line", "", -1, ana.now + 1e9, 1, false, false});

    ASSERT_TRUE(ana.until([&] { return !ana.online.rooms2().room2_pending_link; }, 15000));
    ASSERT_TRUE(ana.online.rooms2().room2) << log();
    EXPECT_NE(r.mid, old_mid);
    EXPECT_TRUE(logged_line("Rooms 2: this membership was gone at the lobby: the new one (member " + r.mid +
                            ", at the line's back) taken"));
    EXPECT_TRUE(r.ops.empty());
    EXPECT_TRUE(logged_line("Rooms 2: the room's link gathered again: in use"));

    // The new membership's socket opens and the room's states reach it.
    ASSERT_TRUE(ana.until([&] { return ana.socket_open(); }));
    const std::string new_mid = r.mid;
    EXPECT_TRUE(ana.until([&] {
        const kxnet::json::Value room = lobby.room2("{\"code\":\"" + code + "\"}");
        for (const auto& m : room["members"].items)
            if (m["mid"].text == new_mid)
                return m["sockets"].number == 1;
        return false;
    }));

    // The kept membership names the new one.
    std::ifstream kept(ana.online.rooms2().room2_path);
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str().rfind(code + " " + new_mid + " " + r.mkey + " ", 0), 0u) << text.str();
}

// The re-enter's answer carries the room's state, taken as it comes.
TEST_F(Regather, TheReEntersAnswerBringsTheRoomsState)
{
    Member& ana = alone();
    Online::Room2& r = *ana.online.rooms2().room2;
    ASSERT_NE(r.name, "ANSWERED");
    ASSERT_TRUE(lobby.inject({.path = "/v2/room/enter",
                              .body = "{\"mid\":\"" + r.mid + "\",\"mkey\":\"" + r.mkey +
                                      "\",\"state\":{\"seq\":1e12,\"room\":{\"name\":\"ANSWERED\"}}}"}));
    step_to(ana, r.gathered_ms + 3 * minute);
    ASSERT_TRUE(ana.online.rooms2().room2) << log();
    EXPECT_TRUE(logged_line("Rooms 2: the room's link gathered again")) << log();
    EXPECT_EQ(r.name, "ANSWERED");
}

TEST_F(Regather, LobbyAnswersToTheReEnter)
{
    struct Case {
        const char* what;
        int32_t status;
        const char* body;
        bool room_ends;
        const char* log;
    };
    const Case cases[] = {
        {"410", 410, "{\"why\":\"ready\"}", true, "Rooms 2: out of room "},
        {"404 no_room", 404, "{\"error\":\"no_room\"}", true, ": closed ("},
        {"404 off", 404, "{\"error\":\"off\"}", true, ": closed ("},
        {"500", 500, "{\"error\":\"oops\"}", false,
         "Rooms 2: the room's link not gathered again (the lobby said 500): the one before kept, tried again in 10 "
         "min"},
        {"200 without keys", 200, "{\"ok\":true}", false,
         "Rooms 2: the room's link not gathered again (the lobby said 200)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        members.clear();
        lobby.clear_faults();
        Member& ana = alone();
        Online::Room2& r = *ana.online.rooms2().room2;
        const kxnet::RoomLink* before = r.link.get();
        ASSERT_TRUE(lobby.inject({.path = "/v2/room/enter", .status = c.status, .body = c.body}));
        const double at = r.gathered_ms + 3 * minute;
        step_to(ana, at);
        EXPECT_TRUE(logged_line(c.log));
        if (c.room_ends) {
            EXPECT_FALSE(ana.online.rooms2().room2);
            EXPECT_FALSE(ana.online.rooms2().room2_pending_link);
            continue;
        }
        ASSERT_TRUE(ana.online.rooms2().room2);
        EXPECT_EQ(r.link.get(), before);
        EXPECT_FALSE(ana.online.rooms2().room2_pending_link);
        EXPECT_EQ(r.regather_next_ms, at + 10 * minute);
        // Nothing more before the ten minutes are over.
        step_to(ana, at + 10 * minute - 1000);
        EXPECT_EQ(r.link.get(), before);
        EXPECT_EQ(r.regather_tries, 1);
        step_to(ana, at + 10 * minute);
        EXPECT_EQ(r.regather_tries, 2);
        EXPECT_NE(r.link.get(), before);
    }
}

}  // namespace

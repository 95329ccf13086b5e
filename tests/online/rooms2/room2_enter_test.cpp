// Creating and entering Rooms 2 rooms at the stand-in lobby: what the create
// and enter requests carry, the answer taken (success, failures and the
// fall-backs to a room of the first kind), a membership asked back after a
// restart, and a leave sent once a late answer comes.
#include <fstream>
#include <sstream>

#include "network/links/loopback_udp.h"
#include "network/links/stun.h"
#include "room2_fixture.h"
#include "support/read_file.h"

namespace {

using namespace room2test;
using kxtest::read_file;

// Serves both as a member key in made-up answers and as an owner key put on a room by hand; one
// row of the answer table cuts its last digit to get a key of the wrong length.
const std::string hex32 = "0123456789abcdef0123456789abcdef";

// Three members share one room and each goes out by another way: BO by leaving, CY by stopping,
// ANA by closing. The lobby's member count runs 1, 2, 1, 2, 1 and then the room is gone, so every
// step builds on the one before.
TEST_F(Room2Lobby, CreateEnterLeaveAndClose)
{
    // The fixture holds each member through a unique_ptr, so this reference stays valid when
    // further members are added.
    Member& ana = member("ANA");
    ana.settings.room_listed = 1;
    ana.settings.room_name = "ANA ROOM";
    ana.settings.room_side = true;
    ana.settings.room_stage = true;
    ana.settings.room_max = 4;
    ana.online.match().build = "b7";
    tr::line err;
    ASSERT_TRUE(ana.online.room2_create(ana.settings, err));
    EXPECT_EQ(ana.online.activity().kind, 7);
    EXPECT_TRUE(ana.online.rooms2().room2->rules.known);  // the creator's rules show before any state
    ASSERT_TRUE(ana.entered());
    const auto creates = lobby.requests("/v2/room/create");
    ASSERT_EQ(creates.size(), 1u);
    // Only the tail of the body is compared. The closing braces show that the rules come last;
    // zelvra, custom and change were not set above and must go out as false.
    EXPECT_NE(creates[0].body.find(",\"caps\":[],\"rb\":6,\"listed\":true,\"room\":\"ANA ROOM\",\"build\":\"b7\","
                                   "\"rules\":{\"side\":true,\"zelvra\":false,\"custom\":false,\"max\":4,"
                                   "\"stage\":true,\"change\":false}}"),
              std::string::npos)
        << creates[0].body;

    // Refers into the room record, which goes when ANA closes the room, so it is used only in the
    // checks just below.
    const Online::Room2& a = *ana.online.rooms2().room2;
    // A copy, as the code is still needed to ask the lobby about the room after ANA's record is
    // gone.
    const std::string code = a.code;
    const kxnet::json::Value held = room(code);
    ASSERT_EQ(held["members"].items.size(), 1u);
    EXPECT_EQ(a.mid, held["members"].items[0]["mid"].text);
    EXPECT_EQ(a.owner_key, held["owner_key"].text);
    EXPECT_EQ(a.pos, 0);  // the stand-in seats its creator
    EXPECT_TRUE(a.have_state);
    // rfind from position 0 is a starts-with test: the kept file must begin with code, member id,
    // member key and owner key, each followed by a space. What comes after them is left open.
    EXPECT_EQ(read_file(ana.online.rooms2().room2_path).rfind(code + " " + a.mid + " " + a.mkey + " " + a.owner_key + " ", 0),
              0u);
    EXPECT_TRUE(logged_line("Rooms 2: created room " + code.substr(0, 3) + "-" + code.substr(3) + " (member " +
                            a.mid + ")"));
    // The member's side of the socket is awaited with frames; the lobby's own count may follow a
    // little later, so it is polled separately.
    EXPECT_TRUE(ana.until([&] { return ana.socket_open(); }));
    EXPECT_TRUE(wait_until([&] { return room(code)["members"].items[0]["sockets"].number == 1; }));

    // The second member types the code as people do.
    Member& bo = member("BO");
    // A code such as ABC234 becomes ABC-234 here and abc-234 after the loop, so the enter has to
    // drop the dash and raise the case.
    const std::string typed = code.substr(0, 3) + "-" + code.substr(3);
    std::string lower;
    // The cast matters because tolower is undefined for a negative char.
    for (char c : typed)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(bo.online.room2_enter(bo.settings, lower, err, false));
    EXPECT_EQ(bo.online.activity().kind, 8);
    // The code is remembered in its plain form, not as typed, before the lobby has answered.
    EXPECT_EQ(bo.online.rooms2().room2_again_code, code);
    ASSERT_TRUE(bo.entered());
    const auto enters = lobby.requests("/v2/room/enter");
    ASSERT_EQ(enters.size(), 1u);
    // The brace right after the code shows that no member id or key is sent: BO has no kept
    // membership of this room.
    EXPECT_NE(enters[0].body.find(",\"caps\":[],\"rb\":6,\"code\":\"" + code + "\"}"), std::string::npos)
        << enters[0].body;
    EXPECT_TRUE(bo.online.rooms2().room2->owner_key.empty());
    EXPECT_FALSE(bo.online.rooms2().room2->back);
    EXPECT_TRUE(logged_line("Rooms 2: in room " + typed + " (member " + bo.online.rooms2().room2->mid + ")"));
    // The creator hears of the new member over its socket.
    EXPECT_TRUE(ana.until([&] { return ana.online.rooms2().room2->has_b; }));

    // A member without the owner key cannot close the room.
    bo.online.room2_close();
    // Closing without the owner key must leave BO's record in place, as the leave that follows
    // needs a room to leave.
    ASSERT_TRUE(bo.online.rooms2().room2);
    bo.online.room2_leave(false);
    EXPECT_FALSE(bo.online.rooms2().room2);
    // The record goes at once, but the leave reaches the lobby later, hence the wait.
    EXPECT_TRUE(wait_until([&] { return room(code)["members"].items.size() == 1; }));
    // A non-zero result means the file is gone; a membership that was given up must not be asked
    // back by a later enter.
    EXPECT_NE(access(bo.online.rooms2().room2_path.c_str(), F_OK), 0);

    // Stop, as the start of any other activity, leaves the room too.
    Member& cy = member("CY");
    ASSERT_TRUE(cy.online.room2_enter(cy.settings, code, err, false));
    ASSERT_TRUE(cy.entered());
    EXPECT_TRUE(wait_until([&] { return room(code)["members"].items.size() == 2; }));
    cy.online.stop();
    EXPECT_FALSE(cy.online.rooms2().room2);
    EXPECT_TRUE(wait_until([&] { return room(code)["members"].items.size() == 1; }));
    EXPECT_NE(access(cy.online.rooms2().room2_path.c_str(), F_OK), 0);

    ana.online.room2_close();
    EXPECT_FALSE(ana.online.rooms2().room2);
    EXPECT_TRUE(wait_until([&] { return room(code).kind == 0; }));
}

// The room's link asks the STUN server of the settings, and the address it
// learns goes out with the create.
TEST_F(Room2Lobby, TheRoomsLinkAsksTheStunServerOfTheSettings)
{
    namespace st = kxnet::stun;
    // Nothing answers on this socket by itself; the case plays the server in the loop below.
    nettest::LoopbackUdp stun(1000);
    Member& ana = member("ANA");
    ana.settings.stun_server = stun.text();
    tr::line err;
    ASSERT_TRUE(ana.online.room2_create(ana.settings, err));
    bool answered = false;
    // Each pass runs one frame of the member and then looks once for a datagram, so the request
    // and its answer are handled on the same thread.
    ASSERT_TRUE(ana.until([&] {
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        // MSG_DONTWAIT keeps an empty socket from blocking the member's frames; the read then
        // gives -1, which the n > 0 test stops before the cast to size_t would turn it into a huge
        // length.
        const ssize_t n = ::recvfrom(stun.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
        st::Message m;
        if (n > 0 && st::Message::decode(buf, size_t(n), m) && m.type == st::binding_request) {
            st::Message a;
            a.type = st::binding_success;
            // A STUN answer is matched to its request by the transaction id, so it has to be
            // copied back.
            a.tid = m.tid;
            // The address comes from a range reserved for documentation, so finding it in the
            // create shows that it was learned from this answer and not from a local interface.
            st::Address mapped;
            ::inet_pton(AF_INET, "203.0.113.5", mapped.ip.data());
            mapped.port = 4000;
            a.add_address(st::attr_xor_mapped_address, mapped);
            const std::vector<uint8_t> wire = a.encode({});
            ::sendto(stun.fd, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
            answered = true;
        }
        return answered;
    }));
    ASSERT_TRUE(ana.entered());
    EXPECT_EQ(ana.online.rooms2().room2->link->public_address(), "203.0.113.5:4000");
    const auto creates = lobby.requests("/v2/room/create");
    ASSERT_EQ(creates.size(), 1u);
    // The create carries the learned address, so its body must have been put together after the
    // STUN answer came.
    EXPECT_NE(creates[0].body.find("\"203.0.113.5:4000\""), std::string::npos) << creates[0].body;
}

// An enter that is refused on the spot must not cost the member the room it is in. Both refusals
// return false with their own error, and the old room is still held after each.
TEST_F(Room2Lobby, CodesAndReadinessCheckedBeforeAnythingStops)
{
    Member& ana = member("ANA");
    tr::line err;
    ASSERT_TRUE(ana.online.room2_create(ana.settings, err));
    ASSERT_TRUE(ana.entered());
    const std::string code = ana.online.rooms2().room2->code;

    // Five characters, where the codes used elsewhere here have six.
    EXPECT_FALSE(ana.online.room2_enter(ana.settings, "ABC23", err, false));
    EXPECT_EQ(err.id, int(tr::CODE_BAD.id));
    ASSERT_TRUE(ana.online.rooms2().room2);
    EXPECT_EQ(ana.online.rooms2().room2->code, code);

    // The code is well formed this time, so the refusal can only come from the emptied identity.
    ana.online.match().identity.game.clear();
    EXPECT_FALSE(ana.online.room2_enter(ana.settings, "ABC234", err, false));
    EXPECT_EQ(err.id, int(tr::ONLINE_NOT_READY.id));
    ASSERT_TRUE(ana.online.rooms2().room2);
    EXPECT_EQ(ana.online.rooms2().room2->code, code);
}

// The answer to a create or an enter, each case on a fresh record.
TEST_F(Room2Lobby, AnswersTakenFailedOrFallenBack)
{
    // One row: how the room was asked for, the answer handed in, and what must follow. The log
    // text is searched for as a part of the log, so a row may give just the start of a line.
    struct Case {
        const char* what;
        bool create;
        bool from_watching;
        bool ask_back;
        int32_t status;
        std::string body;
        int want_activity;   // after the answer: 7/8 in the room, 1 hosting, 2 joining, 0 failed
        int want_error;      // the failure's id, -1 none
        std::string want_log;
    };
    // Stops inside the member key's string, so each row that uses it closes the quote itself. The
    // 31-digit row first drops the last digit.
    const std::string ok_body = "{\"code\":\"ABC234\",\"mid\":\"" + std::string(64, 'f') + "\",\"mkey\":\"" + hex32;
    // The error word decides along with the status: an enter answered 404 "bad" falls back to
    // joining as before, while 404 "no_room" fails. In the row with another version, the text from
    // the lobby is filtered before it is shown: the space, the angle brackets and the slash go,
    // which leaves v0.2bxb.
    const std::vector<Case> cases = {
        {"create 404 off", true, false, false, 404, "{\"error\":\"off\"}", 1, -1,
         "Rooms 2: not at this lobby (404 off): a room as before"},
        {"create 404 not JSON", true, false, false, 404, "<html>", 1, -1,
         "Rooms 2: not at this lobby (404): a room as before"},
        {"create 400", true, false, false, 400, "{\"error\":\"bad_request\"}", 1, -1,
         "Rooms 2: not at this lobby (400 bad_request): a room as before"},
        {"enter from watching, a room as before", false, true, false, 412, "{\"error\":\"room_version\"}", 2, -1,
         "Rooms 2: ABC-234 is a room as before: joining it that way"},
        {"enter 404 bad", false, false, false, 404, "{\"error\":\"bad\"}", 2, -1,
         "Rooms 2: ABC-234 not a Rooms 2 room here: as Enter code"},
        {"enter no room", false, false, false, 404, "{\"error\":\"no_room\"}", 0, int(tr::LOBBY_NO_ROOM.id),
         "Rooms 2: There's no room ABC-234"},
        {"enter full", false, false, false, 409, "{\"error\":\"full\"}", 0, int(tr::ROOM2_ROOM_FULL.id),
         "Rooms 2: The room is full."},
        {"create full", true, false, false, 409, "{\"error\":\"full\"}", 0, int(tr::COULDNT_OPEN_ROOM_WHY.id),
         "Rooms 2: Couldn't open a room: "},
        {"31-digit member key", false, false, false, 200, ok_body.substr(0, ok_body.size() - 1) + "\"}", 0,
         int(tr::LOBBY_PROBLEM.id), "Rooms 2: "},
        {"needs an update", false, false, false, 412, "{\"error\":\"version\",\"update\":true}", 0,
         int(tr::ROOM2_NEEDS_UPDATE.id), "Rooms 2: This room needs the latest version"},
        {"asked back, another version", false, false, true, 412,
         "{\"error\":\"version\",\"host_version\":\"v0.2 <b>x</b>\"}", 0, int(tr::ROOM2_OPPONENT_VERSION.id),
         "Rooms 2: Your opponent has v0.2bxb, you have v0.1.7-online-preview"},
        {"in, no owner key, bad watch code", false, false, false, 200,
         ok_body + "\",\"owner_key\":\"xyz\",\"wid\":\"ab\"}", 8, -1,
         "Rooms 2: in room ABC-234 (member " + std::string(64, 'f') + "), its matches not watchable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Member& m = member("ANA");
        tr::line err;
        // This only starts the attempt. No frame is run, so no request goes out and the answer
        // below is the only one the room gets.
        ASSERT_TRUE(c.create ? m.online.room2_create(m.settings, err)
                             : m.online.room2_enter(m.settings, "ABC234", err, c.from_watching));
        m.online.rooms2().room2->ask_back = c.ask_back;
        m.online.rooms2().room2->owner_key = hex32;  // as if read back from the kept file
        // Emptied so that the count of notices further down covers the answer alone.
        m.online.activity().notices.clear();
        m.online.rooms2().room2_joined({c.status, c.body, ""});
        // A fall-back may have started a lobby job. It is noted before the stop below, because the
        // member's destructor waits only for the jobs it has noted.
        m.keep_jobs();
        EXPECT_TRUE(logged_line(c.want_log)) << log();
        // Reached by the last row: its malformed owner key must not replace the one already held,
        // and its malformed watch code is dropped without failing the entry.
        if (c.want_activity >= 7) {
            ASSERT_TRUE(m.online.rooms2().room2);
            EXPECT_EQ(m.online.rooms2().room2->stage, 2);
            EXPECT_EQ(m.online.rooms2().room2->owner_key, hex32);
            EXPECT_TRUE(m.online.rooms2().room2->watch.empty());
        } else {
            EXPECT_FALSE(m.online.rooms2().room2);
        }
        // Failing rows must leave exactly one notice and no room code behind.
        if (c.want_error >= 0) {
            EXPECT_EQ(m.online.activity().failure.id, c.want_error);
            EXPECT_EQ(m.online.activity().failure_step, 4);
            ASSERT_EQ(m.online.activity().notices.size(), 1u);
            EXPECT_EQ(m.online.activity().notices[0].kind, 2);
            EXPECT_TRUE(m.online.activity().room_code.empty());
        } else if (c.want_activity < 7) {
            // A fall-back is no failure: the activity changes to hosting or joining and no notice
            // is shown.
            EXPECT_EQ(m.online.activity().kind, c.want_activity);
            EXPECT_TRUE(m.online.activity().notices.empty());
        }
        if (c.want_activity == 2 && !c.from_watching) {
            EXPECT_EQ(m.online.lobby().peek_code, "ABC234");  // asked what the code is
        }
        m.online.stop();
        // log() keeps adding to this string, so without the clear a line from an earlier row could
        // satisfy a later one.
        logged.clear();
    }
}

// A restart is played by a second member that reads the first one's kept file. The lobby must give
// back the same place instead of seating a third member.
TEST_F(Room2Lobby, MembershipAskedBackAfterARestart)
{
    Member& ana = member("ANA");
    tr::line err;
    ASSERT_TRUE(ana.online.room2_create(ana.settings, err));
    ASSERT_TRUE(ana.entered());
    const std::string code = ana.online.rooms2().room2->code;
    Member& bo = member("BO");
    ASSERT_TRUE(bo.online.room2_enter(bo.settings, code, err, false));
    ASSERT_TRUE(bo.entered());
    // Copied now, as BO's record is dropped before they are compared.
    const std::string mid = bo.online.rooms2().room2->mid, mkey = bo.online.rooms2().room2->mkey;

    // The program quits without leaving; its next run enters the same code.
    Member& again = member("BO2");
    // The path is built from the member's name, so BO2 would otherwise look for a file of its own
    // and find no membership.
    again.online.rooms2().room2_path = bo.online.rooms2().room2_path;
    // Dropping the record directly sends no leave and keeps the file, unlike room2_leave.
    bo.online.rooms2().room2.reset();
    // Clears away BO's own enter, so that the one counted below is the second run's.
    lobby.clear_requests();
    ASSERT_TRUE(again.online.room2_enter(again.settings, code, err, false));
    ASSERT_TRUE(again.entered());
    const auto enters = lobby.requests("/v2/room/enter");
    ASSERT_EQ(enters.size(), 1u);
    // Here the kept id and key follow the code, which is what tells the lobby that this is a
    // returning member.
    EXPECT_NE(enters[0].body.find(",\"mid\":\"" + mid + "\",\"mkey\":\"" + mkey + "\"}"), std::string::npos)
        << enters[0].body;
    EXPECT_TRUE(again.online.rooms2().room2->back);
    EXPECT_EQ(again.online.rooms2().room2->mid, mid);
    EXPECT_TRUE(logged_line("Rooms 2: back in room " + code.substr(0, 3) + "-" + code.substr(3) + " (member " + mid +
                            "): its place kept from before"));
    EXPECT_EQ(room(code)["members"].items.size(), 2u);
}

// Leaves at two moments: before the enter is sent, when there is nothing to undo, and while its
// answer is out, when the lobby may seat a member that has already gone.
TEST_F(Room2Lobby, LeavingWhileTheEnterIsOutLeavesOnceItIsAnswered)
{
    Member& ana = member("ANA");
    tr::line err;
    ASSERT_TRUE(ana.online.room2_create(ana.settings, err));
    ASSERT_TRUE(ana.entered());
    const std::string code = ana.online.rooms2().room2->code;

    // Left before the request went out: the lobby hears nothing.
    Member& bo = member("BO");
    // No frame runs between the enter and the leave, so the request is never sent.
    ASSERT_TRUE(bo.online.room2_enter(bo.settings, code, err, false));
    bo.online.room2_leave(false);
    EXPECT_FALSE(bo.online.rooms2().room2);

    // The held answer leaves 600 ms in which the room stays at stage 1, with its request out and
    // unanswered.
    lobby.inject({.path = "/v2/room/enter", .delay_ms = 600});
    ASSERT_TRUE(bo.online.room2_enter(bo.settings, code, err, false));
    ASSERT_TRUE(bo.until([&] { return bo.online.rooms2().room2->stage == 1; }));
    bo.online.room2_leave(false);
    EXPECT_FALSE(bo.online.rooms2().room2);
    EXPECT_TRUE(logged_line("Rooms 2: left before the lobby's answer to entering: the leave sent once it comes"));
    EXPECT_EQ(room(code)["members"].items.size(), 1u);
    // This wait runs no frames of BO, so the leave has to go out without the member being polled
    // any more.
    ASSERT_TRUE(wait_until([&] { return lobby.requests("/v2/room/leave").size() == 1; }));
    const auto enters = lobby.requests("/v2/room/enter");
    ASSERT_EQ(enters.size(), 1u);  // the first enter never went out
    EXPECT_TRUE(wait_until([&] { return room(code)["members"].items.size() == 1; }));
    const std::string body = lobby.requests("/v2/room/leave")[0].body;
    // The leave names the member id, which only the lobby's answer could have supplied.
    EXPECT_EQ(body.rfind("{\"code\":\"" + code + "\",\"mid\":\"", 0), 0u) << body;
    // Waits for the late leave to finish, so that it does not run on into the next case.
    EXPECT_TRUE(wait_until([] { return online_detail::pending_posts().load() == 0; }));
}

// Try again after a Rooms 2 room could not be made or entered: the same
// room is asked for again, a created one with the rules of the attempt that
// failed even when the settings' rules have changed since, an entered one by
// its code.
TEST_F(Room2Lobby, TryAgainAsksForTheFailedRoomAgain)
{
    Member& ana = member("ANA");
    ana.settings.room_side = true;
    ana.settings.room_max = 4;
    ana.settings.room_stage = false;
    lobby.inject({.path = "/v2/room/create", .status = 409, .body = "{\"error\":\"busy\"}"});
    tr::line err;
    ASSERT_TRUE(ana.online.room2_create(ana.settings, err));
    // Waits for the record to go instead of using entered(), which returns false when an attempt
    // fails.
    ASSERT_TRUE(ana.until([&] { return !ana.online.rooms2().room2; }));
    // The kind stays at 7 after the failure.
    EXPECT_EQ(ana.online.activity().kind, 7);
    EXPECT_FALSE(ana.online.activity().failure.empty());

    // Every rule set above is turned round, and the name is changed too, so the second request
    // shows which settings each part was taken from.
    OnlineSettings now = ana.settings;
    now.room_side = false;
    now.room_max = 0;
    now.room_stage = true;
    now.room_name = "LATER NAME";
    ASSERT_TRUE(ana.online.try_again(now, err)) << err.en();
    ASSERT_TRUE(ana.entered());
    const auto creates = lobby.requests("/v2/room/create");
    ASSERT_EQ(creates.size(), 2u);
    // The name follows the settings of now, whereas the rules checked next are still those of the
    // failed attempt: side true, max 4, stage false.
    EXPECT_NE(creates[1].body.find("\"room\":\"LATER NAME\""), std::string::npos) << creates[1].body;
    EXPECT_NE(creates[1].body.find("\"rules\":{\"side\":true,\"zelvra\":false,\"custom\":false,\"max\":4,"
                                   "\"stage\":false,\"change\":false}"),
              std::string::npos)
        << creates[1].body;
    const std::string code = ana.online.rooms2().room2->code;

    Member& bo = member("BO");
    lobby.inject({.path = "/v2/room/enter", .status = 409, .body = "{\"error\":\"full\"}"});
    // Entered as if from watching, so that the retry can be seen to drop that mark.
    ASSERT_TRUE(bo.online.room2_enter(bo.settings, code, err, true));
    ASSERT_TRUE(bo.until([&] { return !bo.online.rooms2().room2; }));
    EXPECT_EQ(bo.online.activity().kind, 8);
    ASSERT_TRUE(bo.online.try_again(bo.settings, err)) << err.en();
    ASSERT_TRUE(bo.entered());
    EXPECT_EQ(bo.online.rooms2().room2->code, code);
    EXPECT_FALSE(bo.online.rooms2().room2->from_watching);
    const auto enters = lobby.requests("/v2/room/enter");
    // The refused enter and the retry; the second must carry the same code although try_again was
    // not given one.
    ASSERT_EQ(enters.size(), 2u);
    EXPECT_NE(enters[1].body.find("\"code\":\"" + code + "\""), std::string::npos) << enters[1].body;
}

}  // namespace

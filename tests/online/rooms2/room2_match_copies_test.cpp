// Copies of the whole program (see program_copy.h) seated at the table of one
// Rooms 2 room by the stand-in lobby, playing over the room's link on
// loopback and through coturn. Each copy is started into the room by the
// program's test switches and plays through the Rooms 2 test player (Start
// whenever the match waits for it). The demo game never has both players in
// at once, so no board decides a match: the lobby decides it through its
// control side, as a lobby settling the players' reports would, and the copies
// act on the room state that follows. The checks read the copies' logs and
// the stand-in's record of the room and of each member's ops.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "network/links/coturn.h"
#include "network/web/json.h"
#include "online/program_copy.h"
#include "online/stand_in/stand_in_lobby.h"

namespace {

using kxnet::json::Value;
using kxtest::ProgramCopy;
using kxtest::StandInLobby;

constexpr const char* CODE = "KRM4T7";

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string settings_for(const StandInLobby& lobby, const std::string& name, const std::string& more = "")
{
    return "online_name = " + name + "\nonline_lobby = " + lobby.base_url() + "\nonline_stun = 127.0.0.1\n" +
           "language = en\n" + more;
}

// The stand-in lobby up, handing out the coturn relay's address and the
// room code it gives next.
void up_with_relay(StandInLobby& lobby, nettest::Coturn& turn)
{
    ASSERT_TRUE(lobby.up());
    ASSERT_TRUE(turn.ok());
    ASSERT_TRUE(lobby.use_turn("127.0.0.1", turn.port, turn.user, turn.password));
    ASSERT_TRUE(lobby.next_codes({CODE}));
}

// Starts a copy on the online sets; it runs until the test asks it to quit.
void start(ProgramCopy& c, std::vector<std::string> env)
{
    c.start({"--roms", kxtest::online_sets()}, env);
}

// The room as the stand-in holds it, with every member's ops.
Value room_of(const StandInLobby& lobby, const std::string& more = "")
{
    return lobby.room2(std::string("{\"code\":\"") + CODE + "\"" + more + "}");
}

std::string mid_of(const Value& room, const std::string& name)
{
    for (const Value& m : room["members"].items)
        if (m["name"].text == name)
            return m["mid"].text;
    return "";
}

// One member's ops as "name n" (or "name" when it carries no match number),
// in the order the lobby took them.
std::vector<std::string> ops_of(const Value& room, const std::string& name)
{
    std::vector<std::string> out;
    for (const Value& m : room["members"].items) {
        if (m["name"].text != name)
            continue;
        for (const Value& op : m["ops"].items) {
            if (op.items.size() != 2)
                continue;
            std::string line = op.items[0].text;
            const Value& f = op.items[1];
            if (f["winner"].kind == 3)
                line += " " + f["winner"].text;
            if (f["n"].kind == 2)
                line += " " + std::to_string(int(f["n"].number));
            out.push_back(line);
        }
    }
    return out;
}

// A member moved from the table to the line starts watching the table, and
// its replay catches up as fast as the machine runs, while the next pair boots
// their match against the session's silence limit. Two cores carry two
// playing copies, not a third catching up, so the watcher is held still
// (SIGSTOP) from the moment it has left the table until the next pair plays,
// and let go on (SIGCONT) then or when the case ends.
struct HeldStill {
    pid_t pid;
    explicit HeldStill(const ProgramCopy& c) : pid(c.pid) { kill(pid, SIGSTOP); }
    ~HeldStill() { go_on(); }
    void go_on()
    {
        if (pid > 0)
            kill(pid, SIGCONT);
        pid = -1;
    }
};

int count_of(const std::vector<std::string>& ops, const std::string& op)
{
    int n = 0;
    for (const std::string& o : ops)
        n += o == op;
    return n;
}

std::string logs(const std::vector<const ProgramCopy*>& copies)
{
    std::string out;
    for (const ProgramCopy* c : copies)
        out += "---- copy\n" + (c->pid > 0 ? c->log_so_far() : c->log);
    return out;
}

// On a failed case, prints every copy's log and the lobby's record of the
// room before the copies (and their folders) go.
struct LogsOnFailure {
    std::function<std::string()> logs;
    const StandInLobby& lobby;
    ~LogsOnFailure()
    {
        if (::testing::Test::HasFailure())
            std::printf("%s\n---- the lobby's room\n%s\n", logs().c_str(),
                        lobby.control("POST", "room2", std::string("{\"code\":\"") + CODE + "\"}").body.c_str());
    }
};

// The ready check seats BO from the line against the room's creator, and
// the two play match 1 on loopback. The lobby gives it to ANA: the winner
// stays at the table, BO goes to the back of the line and watches the table,
// and the ready check calls CY, who hides its address and so plays match 2
// against ANA through the relay.
TEST(Room2MatchCopies, TheWinnerStaysTheLoserWatchesFromTheLineAndTheNextIsCalled)
{
    StandInLobby lobby;
    nettest::Coturn turn;
    up_with_relay(lobby, turn);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(lobby.configure("{\"room2_ready_check\":true}"));

    ProgramCopy ana(settings_for(lobby, "ANA")), bo(settings_for(lobby, "BO")),
        cy(settings_for(lobby, "CY", "online_hide_ip = 1\n"));
    const std::function<std::string()> all = [&] { return logs({&ana, &bo, &cy}); };
    const LogsOnFailure dump{all, lobby};
    start(ana, {"KX3_ROOM2_CREATE=1", "KX3_ROOM2_FIGHT=win"});
    ASSERT_TRUE(ana.wait_for_log("Rooms 2: room KRM-4T7: ", 240));
    // The program keeps its membership in its data folder, for its owner's
    // eyes only: the room's code and this member's id lead the line.
    struct stat kept {};
    ASSERT_EQ(stat((ana.data / "room2.txt").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 0777, 0600u);
    EXPECT_EQ(kxtest::read_file(ana.data / "room2.txt")
                  .rfind(std::string(CODE) + " " + mid_of(room_of(lobby), "ANA") + " ", 0),
              0u);
    const std::string enter = std::string("KX3_ROOM2_ENTER=") + CODE;
    start(bo, {enter, "KX3_ROOM2_READY=now", "KX3_ROOM2_FIGHT=1"});

    // Match 1: BO answers its ready check and sits down as the session's
    // guest; both connect over the room's link and start the match.
    ASSERT_TRUE(bo.wait_for_log("Rooms 2: (test) Start pressed while getting ready", 240));
    ASSERT_TRUE(bo.wait_for_log("Rooms 2: at the table with ANA (match 1, side b, its guest)", 120));
    ASSERT_TRUE(ana.wait_for_log("Rooms 2: at the table with BO (match 1, side a, the session's host)", 60));
    ASSERT_TRUE(ana.wait_for_log("Rooms 2: connected with BO: started", 120));
    ASSERT_TRUE(bo.wait_for_log("Rooms 2: connected with ANA: started", 60));
    EXPECT_TRUE(kxtest::wait_until([&] { return room_of(lobby)["phase"].text == "PLAYING"; }, 30000));

    // CY enters and waits behind; the match goes on for a while.
    start(cy, {enter, "KX3_ROOM2_READY=now", "KX3_ROOM2_FIGHT=1"});
    ASSERT_TRUE(kxtest::wait_until([&] { return room_of(lobby)["line"].items.size() == 1; }, 240000));
    ASSERT_TRUE(cy.wait_for_log("this player in line, 1 of 1", 240));
    ASSERT_FALSE(ana.ended() || bo.ended());
    ASSERT_EQ(room_of(lobby)["n"].number, 1) << "match 1 didn't survive its boot";

    // The lobby gives match 1 to side a.
    const Value decided = room_of(lobby, ",\"settle\":\"a\"");
    const std::string bo_mid = mid_of(decided, "BO"), cy_mid = mid_of(decided, "CY");
    ASSERT_EQ(decided["line"].items.size(), 2u);
    EXPECT_EQ(decided["line"].items[0].text, cy_mid);
    EXPECT_EQ(decided["line"].items[1].text, bo_mid);

    // The winner stays on; its session with BO ends with the table's change.
    ASSERT_TRUE(ana.wait_for_log("Rooms 2: the other player's no longer at the table: the session ended", 60));
    // The loser is back in the line behind CY, who is next.
    ASSERT_TRUE(bo.wait_for_log("the match with ANA ended after ", 60));
    ASSERT_TRUE(bo.wait_for_log("Rooms 2: the room's match over for this player at frame ", 30));
    HeldStill watcher(bo);
    // CY is called, answers, and plays match 2 against the winner.
    ASSERT_TRUE(cy.wait_for_log("Rooms 2: (test) Start pressed while getting ready", 120));
    ASSERT_TRUE(cy.wait_for_log("Rooms 2: at the table with ANA (match 2, side b, its guest)", 120));
    ASSERT_TRUE(
        ana.wait_for_log("Rooms 2: at the table with CY (match 2, side a, the session's host, staying on: a new "
                         "challenger)",
                         60));
    ASSERT_TRUE(cy.wait_for_log("Rooms 2: connected with ANA: started", 120));
    ASSERT_TRUE(ana.wait_for_log("Rooms 2: connected with CY: started", 60));
    watcher.go_on();
    // BO, in the line, watches the table's new match.
    EXPECT_TRUE(bo.wait_for_log("watching ANA vs CY", 120));

    const Value room = room_of(lobby);
    EXPECT_EQ(room["n"].number, 2);
    EXPECT_EQ(room["phase"].text, "PLAYING");
    EXPECT_EQ(room["seats"]["a"].text, mid_of(room, "ANA"));
    EXPECT_EQ(room["seats"]["b"].text, cy_mid);
    ASSERT_EQ(room["line"].items.size(), 1u);
    EXPECT_EQ(room["line"].items[0].text, bo_mid);
    const std::vector<std::string> a_ops = ops_of(room, "ANA"), b_ops = ops_of(room, "BO"),
                                   c_ops = ops_of(room, "CY");
    // Each seat says it connects and that its match started, once per match;
    // nobody reports a result of its own (the demo game decides nothing),
    // nor a disconnect.
    for (const auto* ops : {&a_ops, &b_ops})
        EXPECT_EQ(count_of(*ops, "connecting 1"), 1);
    for (const auto* ops : {&a_ops, &c_ops})
        EXPECT_EQ(count_of(*ops, "connecting 2"), 1);
    EXPECT_GE(count_of(a_ops, "started 1") + count_of(b_ops, "started 1"), 1);
    EXPECT_GE(count_of(a_ops, "started 2") + count_of(c_ops, "started 2"), 1);
    for (const auto* ops : {&a_ops, &b_ops, &c_ops})
        for (const std::string& op : *ops)
            EXPECT_FALSE(has(op, "result")) << op;
    EXPECT_EQ(b_ops.front(), "ready");
    EXPECT_EQ(c_ops.front(), "ready");

    for (ProgramCopy* c : {&cy, &bo, &ana}) {
        c->ask_to_quit();
        EXPECT_EQ(c->wait(), 0) << c->log;
    }
    // The winner's match 1 ends as a table left by the other player ends
    // (which of its two lines depends on whether the demo game was running
    // for ANA at that moment).
    EXPECT_TRUE(ana.says("the match with BO ended after ") &&
                (ana.says(": You won: you stay on\n") || ana.says(": BO left: you win by forfeit\n")));
    // BO leaves the table by the new state (lost: CY named next) or by the
    // winner's goodbye (the line moved on), whichever reaches it first.
    EXPECT_TRUE(bo.says("Rooms 2: back in the line (2 of 2): next is CY; watching the room") ||
                (bo.says("Rooms 2: the session with ANA ended: ") && bo.says(": the room's line moved on")));
    EXPECT_TRUE(bo.says("this player in line, 2 of 2"));
    EXPECT_TRUE(ana.says("connected through a relay") && cy.says("connected through a relay"));
    EXPECT_FALSE(ana.says("disconnect told") || bo.says("disconnect told") || cy.says("disconnect told"));
}

// Seats ANA (creating the room) and BO (entering it) at once, as the lobby
// does without a ready check, and waits until both have started match 1.
void seat_two(StandInLobby& lobby, ProgramCopy& ana, ProgramCopy& bo, std::vector<std::string> bo_env)
{
    start(ana, {"KX3_ROOM2_CREATE=1", "KX3_ROOM2_FIGHT=win"});
    ASSERT_TRUE(ana.wait_for_log("Rooms 2: room KRM-4T7: ", 240));
    bo_env.push_back(std::string("KX3_ROOM2_ENTER=") + CODE);
    bo_env.push_back("KX3_ROOM2_FIGHT=1");
    start(bo, bo_env);
    ASSERT_TRUE(bo.wait_for_log("Rooms 2: at the table with ANA (match 1, side b, its guest)", 240));
    ASSERT_TRUE(ana.wait_for_log("Rooms 2: connected with BO: started", 120));
    ASSERT_TRUE(bo.wait_for_log("Rooms 2: connected with ANA: started", 60));
    ASSERT_TRUE(kxtest::wait_until([&] { return room_of(lobby)["phase"].text == "PLAYING"; }, 30000));
    // Both boards have booted the match and play on: nobody has told a
    // result (a boot that outlasts the peer's silence limit on a loaded
    // machine is told as a disconnect, and the case can't go on from it).
    sleep(10);
    const Value room = room_of(lobby);
    ASSERT_EQ(room["n"].number, 1) << "match 1 didn't survive its boot";
    ASSERT_EQ(count_of(ops_of(room, "ANA"), "result disconnect 1") + count_of(ops_of(room, "BO"), "result disconnect 1"),
              0);
}

// BO's program dies in the middle of match 1. ANA hears silence, tells the
// lobby match 1 ended in a disconnect and, the same two still seated for
// match 2, starts their session again; it never gets going, and match 2 is
// told as a disconnect too. Once the lobby sends BO away, ANA waits alone at
// the table.
TEST(Room2MatchCopies, AMemberKilledMidMatchIsToldAsADisconnectAndTheRoomMovesOn)
{
    StandInLobby lobby;
    ASSERT_TRUE(lobby.up());
    ASSERT_TRUE(lobby.next_codes({CODE}));
    ProgramCopy ana(settings_for(lobby, "ANA")), bo(settings_for(lobby, "BO"));
    const std::function<std::string()> all = [&] { return logs({&ana, &bo}); };
    const LogsOnFailure dump{all, lobby};
    seat_two(lobby, ana, bo, {});
    if (HasFatalFailure())
        return;
    sleep(3);
    ASSERT_FALSE(bo.ended());
    kill(bo.pid, SIGKILL);
    bo.wait();

    ASSERT_TRUE(ana.wait_for_log("Rooms 2: the session with BO ended: ", 60));
    EXPECT_TRUE(ana.wait_for_log(": BO's game stopped answering.\n", 10));
    ASSERT_TRUE(kxtest::wait_until([&] { return count_of(ops_of(room_of(lobby), "ANA"), "result disconnect 1") == 1; },
                                   10000));
    // The lobby voided match 1 and keeps the two seated for match 2.
    const Value voided = room_of(lobby);
    EXPECT_EQ(voided["n"].number, 2);
    EXPECT_EQ(voided["phase"].text, "PLAYING");
    ASSERT_TRUE(ana.wait_for_log("Rooms 2: the same two play on (match 2): their session started again", 30));
    // A host waits for its guest as long as it is kept: the room gives the
    // session 30 s, then tells match 2 as a disconnect.
    ASSERT_TRUE(ana.wait_for_log("Rooms 2: the session not going for 30 s, the table PLAYING: disconnect told", 60));
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return count_of(ops_of(room_of(lobby), "ANA"), "result disconnect 2") == 1; }, 10000));

    // The lobby sends the silent member away; ANA stays at the table alone.
    const Value gone = room_of(lobby, ",\"remove\":\"" + mid_of(room_of(lobby), "BO") + "\"");
    EXPECT_EQ(gone["members"].items.size(), 1u);
    EXPECT_TRUE(ana.wait_for_log("WAITING ANA vs -, ", 30));
    // Only disconnects, each match told once, from match 1 on: the seat given
    // up is told again at once for the next match the lobby names (match 3)
    // unless the lobby has sent BO away by then.
    std::vector<std::string> results;
    for (const std::string& op : ops_of(room_of(lobby), "ANA"))
        if (has(op, "result"))
            results.push_back(op);
    EXPECT_GE(results.size(), 2u);
    EXPECT_LE(results.size(), 3u);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], "result disconnect " + std::to_string(i + 1));
    sleep(2);
    EXPECT_FALSE(ana.ended());
    ana.ask_to_quit();
    EXPECT_EQ(ana.wait(), 0) << ana.log;
    SCOPED_TRACE(ana.log);
    EXPECT_FALSE(ana.says("Rooms 2: out of room"));
}

// CY waits in the line with READY off, its link regathered every few seconds
// of age: it gathers a new link, enters again with its membership, and puts
// the new link in use while ANA and BO play. Once ANA wins, the lobby seats CY
// (no ready check) and the two meet over CY's regathered link.
TEST(Room2MatchCopies, ALinkRegatheredInTheLineCarriesTheNextMatch)
{
    StandInLobby lobby;
    nettest::Coturn turn;
    up_with_relay(lobby, turn);
    if (HasFatalFailure())
        return;
    ProgramCopy ana(settings_for(lobby, "ANA")), bo(settings_for(lobby, "BO")), cy(settings_for(lobby, "CY"));
    const std::function<std::string()> all = [&] { return logs({&ana, &bo, &cy}); };
    const LogsOnFailure dump{all, lobby};
    seat_two(lobby, ana, bo, {});
    if (HasFatalFailure())
        return;

    start(cy, {std::string("KX3_ROOM2_ENTER=") + CODE, "KX3_ROOM2_READY=away", "KX3_ROOM2_REGATHER_S=5",
               "KX3_ROOM2_FIGHT=1"});
    ASSERT_TRUE(cy.wait_for_log("Rooms 2: (test) READY: off", 240));
    ASSERT_TRUE(cy.wait_for_log("Rooms 2: the room's link gathered again (", 60));
    ASSERT_TRUE(cy.wait_for_log("; the lobby told", 30));
    ASSERT_TRUE(cy.wait_for_log("Rooms 2: the room's link gathered again: in use", 30));
    // The re-enter carries the membership: the lobby keeps CY's place.
    const Value before = room_of(lobby);
    const std::string cy_mid = mid_of(before, "CY");
    const auto enters = lobby.requests("/v2/room/enter");
    ASSERT_GE(enters.size(), 3u);  // BO, CY, CY again
    EXPECT_TRUE(has(enters.back().body, "\"mid\":\"" + cy_mid + "\"")) << enters.back().body;
    EXPECT_TRUE(has(enters.back().body, "\"mkey\":\"")) << enters.back().body;
    ASSERT_EQ(before["line"].items.size(), 1u);
    EXPECT_EQ(before["line"].items[0].text, cy_mid);
    EXPECT_EQ(before["members"].items.size(), 3u);
    ASSERT_FALSE(ana.ended() || bo.ended());

    room_of(lobby, ",\"settle\":\"a\"");
    ASSERT_TRUE(bo.wait_for_log("Rooms 2: the room's match over for this player at frame ", 60));
    HeldStill watcher(bo);
    ASSERT_TRUE(cy.wait_for_log("Rooms 2: at the table with ANA (match 2, side b, its guest", 60));
    ASSERT_TRUE(cy.wait_for_log("Rooms 2: connected with ANA: started", 120));
    ASSERT_TRUE(ana.wait_for_log("Rooms 2: connected with CY: started", 60));
    watcher.go_on();
    for (ProgramCopy* c : {&cy, &bo, &ana}) {
        c->ask_to_quit();
        EXPECT_EQ(c->wait(), 0) << c->log;
    }
    EXPECT_FALSE(cy.says("the room's link not gathered again"));
    EXPECT_FALSE(cy.says("this membership was gone at the lobby"));
}

}  // namespace

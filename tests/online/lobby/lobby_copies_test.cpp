// Two or three copies of the whole program (see program_copy.h) against the
// stand-in lobby on loopback, each started into its lobby activity by the
// program's test switches at pass 60: a kept room that opens again after a
// played match and plays the next player, a room offered again after a guest
// that never came, and quick match's ping check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/links/coturn.h"
#include "online/program_copy.h"
#include "online/stand_in/stand_in_lobby.h"

namespace {

using kxtest::ProgramCopy;
using kxtest::StandInLobby;

// The room code the lobby hands out first, and as players type it.
constexpr const char* CODE = "KPT4M7";
constexpr const char* TYPED = "KPT-4M7";

std::string settings_for(const StandInLobby& lobby, const std::string& name, const std::string& more = "")
{
    return "online_name = " + name + "\nonline_lobby = " + lobby.base_url() + "\nonline_stun = 127.0.0.1\n" + more;
}

// Starts a copy on the online sets that quits after `frames` frames (a
// match's start sets the count to the versus boot's 960).
void start(ProgramCopy& c, long frames, std::vector<std::string> env)
{
    env.push_back("KX3_QUIT_AFTER=" + std::to_string(frames));
    c.start({"--roms", kxtest::online_sets()}, env);
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string both_logs(const ProgramCopy& a, const ProgramCopy& b)
{
    return "first:\n" + (a.pid > 0 ? a.log_so_far() : a.log) + "\nsecond:\n" + (b.pid > 0 ? b.log_so_far() : b.log);
}

// A guest that joins the room, plays its match and leaves at its frame limit.
void play_once(const StandInLobby& lobby, const std::string& name, const std::string& more, const ProgramCopy& host)
{
    ProgramCopy guest(settings_for(lobby, name, more));
    start(guest, 1500, {std::string("KX3_JOIN_CODE=") + TYPED});
    EXPECT_EQ(guest.finish(), 0);
    SCOPED_TRACE("guest:\n" + guest.log + "\nhost so far:\n" + host.log_so_far());
    EXPECT_TRUE(guest.says("online: Playing HOSTY: press Start"));
    EXPECT_TRUE(guest.says(" s: You left the match."));
}

TEST(LobbyCopies, AKeptRoomOpensAgainAfterItsMatchAndPlaysTheNextPlayer)
{
    StandInLobby lobby;
    ASSERT_TRUE(lobby.up());
    nettest::Coturn turn;
    ASSERT_TRUE(turn.ok());
    ASSERT_TRUE(lobby.use_turn("127.0.0.1", turn.port, turn.user, turn.password));
    ASSERT_TRUE(lobby.next_codes({CODE}));
    ProgramCopy host(settings_for(lobby, "HOSTY"));
    start(host, 1000000, {"KX3_HOST_ROOM=1"});
    const std::string open = std::string("online: room ") + TYPED + " open: waiting for a player";
    ASSERT_TRUE(host.wait_for_log(open, 240)) << host.log_so_far();

    play_once(lobby, "GUESTY", "", host);
    // The room stays: the host asks for the same code again with the room's
    // last key, and says nothing to the lobby of closing it.
    EXPECT_TRUE(kxtest::wait_until([&] { return host.count(open) == 2; }, 60000)) << host.log_so_far();
    const auto hosts = lobby.requests("/v1/host");
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_FALSE(has(hosts[0].body, "\"want\":"));
    EXPECT_TRUE(has(hosts[1].body, std::string("\"want\":\"") + CODE + "\",\"key\":\"")) << hosts[1].body;
    EXPECT_TRUE(lobby.requests("/v1/close").empty());

    // The next player hides their address: their match goes through the relay.
    play_once(lobby, "THIRDY", "online_hide_ip = 1\n", host);
    EXPECT_TRUE(kxtest::wait_until([&] { return host.count(open) == 3; }, 60000)) << host.log_so_far();
    EXPECT_TRUE(lobby.requests("/v1/close").empty());
    EXPECT_EQ(host.finish(2), 0);
    SCOPED_TRACE("host:\n" + host.log);
    EXPECT_EQ(host.count("online: the room stays: open again for the next in line\n"), 2);
    EXPECT_TRUE(host.says(" s: GUESTY left the match.\n"));
    EXPECT_TRUE(host.says("online: Playing THIRDY: press Start"));
    EXPECT_TRUE(host.says(" s: THIRDY left the match.\n"));
    EXPECT_TRUE(host.says("online: connected through a relay"));
    EXPECT_FALSE(host.says("online: the room couldn't open again"));
}

// The body of a join from a player who never answers: the host's own
// description under another name, its addresses a port where no one listens.
std::string silent_join(const std::string& host_body)
{
    std::string body = host_body;
    const size_t name = body.find("\"name\":\"HOSTY\"");
    const size_t cands = body.find("\"cands\":[");
    const size_t relay = body.find(",\"relay\":");
    if (name == std::string::npos || cands == std::string::npos || relay == std::string::npos)
        return "";
    body.replace(cands, relay - cands, "\"cands\":[\"127.0.0.1:9\"]");
    body.replace(name, 14, "\"name\":\"SILENTY\"");
    body.pop_back();
    return body + ",\"code\":\"" + CODE + "\",\"queue\":true}";
}

TEST(LobbyCopies, TheRoomIsOfferedAgainAfterAGuestThatNeverCame)
{
    StandInLobby lobby;
    ASSERT_TRUE(lobby.up());
    ASSERT_TRUE(lobby.next_codes({CODE}));
    ProgramCopy host(settings_for(lobby, "HOSTY"));
    start(host, 1000000, {"KX3_HOST_ROOM=1"});
    ASSERT_TRUE(host.wait_for_log(std::string("online: room ") + TYPED + " open", 240)) << host.log_so_far();
    const auto hosts = lobby.requests("/v1/host");
    ASSERT_EQ(hosts.size(), 1u);
    const std::string body = silent_join(hosts[0].body);
    ASSERT_NE(body, "") << hosts[0].body;
    const kxnet::http::Reply r = kxnet::http::request("POST", lobby.base_url() + "/v1/join", body, 5000, 65536);
    ASSERT_EQ(r.status, 200) << r.body;
    // The host gives the silent player up, offers the same room again, and
    // the next guest plays in it.
    EXPECT_TRUE(kxtest::wait_until([&] { return !lobby.requests("/v1/reopen").empty(); }, 90000))
        << host.log_so_far();
    play_once(lobby, "GUESTY", "", host);
    EXPECT_EQ(host.finish(), 0);
    SCOPED_TRACE("host:\n" + host.log);
    EXPECT_TRUE(host.says("online: a player joined the room (SILENTY)"));
    EXPECT_TRUE(host.says("online: A player couldn't join: "));
    EXPECT_FALSE(host.says("online: Playing SILENTY"));
    EXPECT_TRUE(host.says("online: Playing GUESTY: press Start"));
    const auto reopens = lobby.requests("/v1/reopen");
    ASSERT_FALSE(reopens.empty());
    EXPECT_TRUE(has(reopens[0].body, std::string("{\"code\":\"") + CODE + "\",\"key\":\"")) << reopens[0].body;
}

TEST(LobbyCopies, QuickMatchMeasuresThePingBeforeTheMatch)
{
    StandInLobby lobby;
    ASSERT_TRUE(lobby.up());
    ASSERT_TRUE(lobby.next_codes({CODE}));
    ProgramCopy first(settings_for(lobby, "FIRSTY", "online_max_ping = 500\n"));
    ProgramCopy second(settings_for(lobby, "SECONDY"));
    // The first searcher waits longer, so it hosts.
    start(first, 100000, {"KX3_RANDOM=1"});
    ASSERT_TRUE(first.wait_for_log("online: searching for a random opponent", 240)) << first.log_so_far();
    start(second, 1500, {"KX3_RANDOM=1"});
    EXPECT_EQ(second.finish(), 0);
    EXPECT_EQ(first.finish(), 0);
    SCOPED_TRACE(both_logs(first, second));
    EXPECT_TRUE(first.says("online: a random opponent (SECONDY, DE): hosting room KPT-4M7"));
    EXPECT_TRUE(second.says("online: a random opponent (FIRSTY, DE): joining room KPT-4M7"));
    // Only the side with a limit measures; the other starts at once.
    EXPECT_TRUE(first.says(": the ping measured first (at most 500 ms)"));
    EXPECT_TRUE(first.says("online: the ping to SECONDY "));
    EXPECT_TRUE(first.says(" ms: within the 500 ms allowed"));
    EXPECT_FALSE(second.says("the ping measured first"));
    EXPECT_TRUE(first.says("online: Playing SECONDY: press Start"));
    EXPECT_TRUE(second.says("online: Playing FIRSTY: press Start"));
    EXPECT_TRUE(first.says(" s: SECONDY left the match.\n"));
}

TEST(LobbyCopies, QuickMatchOverThePingLimitSearchesAgain)
{
    StandInLobby lobby;
    ASSERT_TRUE(lobby.up());
    ASSERT_TRUE(lobby.next_codes({CODE}));
    ProgramCopy first(settings_for(lobby, "FIRSTY", "online_max_ping = 50\n"));
    ProgramCopy second(settings_for(lobby, "SECONDY"));
    // Everything the first side sends leaves 150 ms late: its round trip is
    // three times its limit.
    start(first, 100000, {"KX3_RANDOM=1", "KX3_NET_LAG=150"});
    ASSERT_TRUE(first.wait_for_log("online: searching for a random opponent", 240)) << first.log_so_far();
    start(second, 100000, {"KX3_RANDOM=1"});
    // The first side leaves to search again. Its quit goes through the same
    // lag, and the lag link goes with the session before the quit is due, so
    // the second side, which started at once, hears either the quit or
    // silence.
    EXPECT_EQ(first.finish(1, " ms allowed (Online settings): searching again\n"), 0);
    EXPECT_EQ(second.finish(), 0);
    SCOPED_TRACE(both_logs(first, second));
    EXPECT_TRUE(first.says(": the ping measured first (at most 50 ms)"));
    EXPECT_TRUE(first.says("online: the ping to SECONDY "));
    EXPECT_FALSE(first.says("within the 50 ms allowed"));
    EXPECT_FALSE(first.says("online: Playing SECONDY"));
    EXPECT_TRUE(second.says("FIRSTY left: the ping over their limit; searching again\n") ||
                second.says("FIRSTY's game stopped answering."));
}

}  // namespace

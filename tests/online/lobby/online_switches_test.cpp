// The program's online test switches in one hidden, offscreen copy of the
// whole program on the demo sets, against the stand-in lobby: at pass 60 the
// switch's activity starts and reaches the lobby; a refusal is logged.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "online/program_copy.h"
#include "online/stand_in/stand_in_lobby.h"

namespace {

// One run of about 8 s of frames with the lobby as its lobby and a STUN
// server that needs no name look-up.
kxtest::Outcome run_with(const kxtest::StandInLobby& lobby, std::vector<std::string> env)
{
    kxtest::TempFolder data;
    std::ofstream(data / "settings.ini") << "online_name = SWITCHY\n"
                                         << "online_lobby = " << lobby.base_url() << "\n"
                                         << "online_stun = 127.0.0.1\n";
    env.push_back("KX3_QUIT_AFTER=480");
    return kxtest::run_program({"--roms", kxtest::online_sets()}, kxtest::offscreen_env(env), data.path.string());
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(OnlineSwitches, HostRoomAsksTheLobbyForARoomListedOnlyWhenPublic)
{
    struct Case {
        std::vector<std::string> env;
        bool listed;
    };
    const Case cases[] = {
        {{"KX3_HOST_ROOM=1"}, false},
        {{"KX3_HOST_ROOM=1", "KX3_HOST_PUBLIC=1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed ? "public" : "unlisted");
        kxtest::StandInLobby lobby;
        ASSERT_TRUE(lobby.up());
        const kxtest::Outcome r = run_with(lobby, c.env);
        EXPECT_EQ(r.status, 0) << r.log;
        const auto hosts = lobby.requests("/v1/host");
        ASSERT_EQ(hosts.size(), 1u) << r.log;
        EXPECT_EQ(has(hosts[0].body, "\"listed\":true"), c.listed) << hosts[0].body;
        EXPECT_TRUE(has(hosts[0].body, "\"name\":\"SWITCHY\"")) << hosts[0].body;
        EXPECT_FALSE(has(r.log, "online: (test) ")) << r.log;
    }
}

TEST(OnlineSwitches, JoinCodeRefusalsAreLogged)
{
    kxtest::StandInLobby lobby;
    ASSERT_TRUE(lobby.up());
    {
        SCOPED_TRACE("a code the lobby doesn't know");
        const kxtest::Outcome r = run_with(lobby, {"KX3_JOIN_CODE=ZZZ-ZZZ"});
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(lobby.requests("/v1/join").size(), 1u) << r.log;
        EXPECT_TRUE(has(r.log, "There's no room ")) << r.log;
        EXPECT_TRUE(has(r.log, ". Check the code, and that the host is still on their Host page.")) << r.log;
    }
    {
        SCOPED_TRACE("a code too short to be one");
        lobby.clear_requests();
        const kxtest::Outcome r = run_with(lobby, {"KX3_JOIN_CODE=AB"});
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_TRUE(has(r.log, "online: (test) A room code is 6 letters and numbers (like KXQ-4M7): the host's "
                               "Online page shows it.\n"))
            << r.log;
        // The Online page may ask the lobby for its lists; nothing is joined.
        EXPECT_TRUE(lobby.requests("/v1/turn").empty());
        EXPECT_TRUE(lobby.requests("/v1/join").empty());
    }
}

}  // namespace

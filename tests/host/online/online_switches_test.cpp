// The command line's by-address match as the main loop starts it at pass 60,
// on a bare board over loopback: nothing before that pass, the start's log
// line, the joined address cleaned into the settings, the refusals; and the
// start of a test switch's activity at the same pass.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board/halden.h"
#include "host/online/online_switches.h"
#include "online/online.h"
#include "settings/settings.h"
#include "ui/tr/tr.h"

namespace {

struct Fixture {
    hdn::Halden board;
    Online online{board};
    settings::Settings settings;
    std::vector<std::string> lines;
    int identities = 0, pages = 0, menus = 0;

    host::OnlineSwitches switches(host::OnlineSwitches::CommandLine c)
    {
        tr::set(tr::ENGLISH);
        host::OnlineSwitches::Hooks h;
        h.fill_identity = [this] { ++identities; };
        h.build_page = [this] { ++pages; };
        h.log = [this](const std::string& line) { lines.push_back(line); };
        c.open_online_page = [this] { ++menus; };
        return host::OnlineSwitches(online, settings, std::move(h), std::move(c));
    }
};

// A UDP port nobody holds just now (the system's pick, given back).
int free_udp_port()
{
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    socklen_t n = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        ADD_FAILURE() << "no UDP port to be had";
    ::close(fd);
    return ntohs(a.sin6_port);
}

TEST(CommandLineMatch, HostStartsAtPassSixtyOnlyAndOpensTheOnlinePage)
{
    Fixture r;
    host::OnlineSwitches::CommandLine c;
    c.host = true;
    c.port = free_udp_port();
    host::OnlineSwitches s = r.switches(c);
    for (uint64_t pass = 1; pass < 60; ++pass)
        s.pass_step(pass);
    EXPECT_EQ(r.online.activity().mode, 0) << "nothing starts before pass 60";
    EXPECT_TRUE(r.lines.empty());
    s.pass_step(60);
    EXPECT_EQ(r.online.activity().mode, 1);
    EXPECT_EQ(r.online.match().host_port, c.port) << "--port replaces the setting";
    EXPECT_EQ(r.lines, std::vector<std::string>{"online: hosting by address from the command line\n"});
    EXPECT_EQ(r.identities, 1);
    EXPECT_EQ(r.pages, 1) << "the Online page is built once before the start";
    EXPECT_EQ(r.menus, 1);
    for (uint64_t pass = 61; pass < 200; ++pass)
        s.pass_step(pass);
    EXPECT_EQ(r.lines.size(), 1u) << "once a run";
    EXPECT_EQ(r.menus, 1);

    // Without --port the setting's port is hosted on.
    Fixture unset;
    const int port = free_udp_port();
    unset.settings.online.port = port;
    host::OnlineSwitches::CommandLine plain;
    plain.host = true;
    host::OnlineSwitches t = unset.switches(plain);
    t.pass_step(60);
    EXPECT_EQ(unset.online.activity().mode, 1);
    EXPECT_EQ(unset.online.match().host_port, port);
}

// KX3_ROOM2_LEAVE_AT leaves the open Rooms 2 room at that pass, saying so;
// with no room open then, nothing is done.
TEST(CommandLineMatch, TheLeaveSwitchLeavesAnOpenRoomAtItsPass)
{
    setenv("KX3_ROOM2_LEAVE_AT", "70", 1);
    {
        Fixture r;
        host::OnlineSwitches s = r.switches({});
        r.online.rooms2().room2 = std::make_unique<Online::Room2>();
        for (uint64_t pass = 1; pass < 70; ++pass)
            s.pass_step(pass);
        EXPECT_TRUE(r.online.rooms2().room2) << "still in the room before pass 70";
        EXPECT_TRUE(r.lines.empty());
        s.pass_step(70);
        EXPECT_FALSE(r.online.rooms2().room2);
        EXPECT_EQ(r.lines, std::vector<std::string>{"online: (test) Leave room\n"});
    }
    {
        Fixture r;
        host::OnlineSwitches s = r.switches({});
        for (uint64_t pass = 1; pass < 100; ++pass)
            s.pass_step(pass);
        EXPECT_TRUE(r.lines.empty());
    }
    // Without the switch the room is never left.
    unsetenv("KX3_ROOM2_LEAVE_AT");
    Fixture r;
    host::OnlineSwitches s = r.switches({});
    r.online.rooms2().room2 = std::make_unique<Online::Room2>();
    for (uint64_t pass = 1; pass < 100; ++pass)
        s.pass_step(pass);
    EXPECT_TRUE(r.online.rooms2().room2);
    EXPECT_TRUE(r.lines.empty());
}

TEST(CommandLineMatch, JoinCleansTheAddressIntoTheSettingsAndNamesANamelessPlayer)
{
    Fixture r;
    r.settings.online.address = "10.0.0.9";
    host::OnlineSwitches::CommandLine c;
    c.join = "  127.0.0.1:17982 ";
    host::OnlineSwitches s = r.switches(c);
    s.pass_step(60);
    EXPECT_EQ(r.online.activity().mode, 2);
    EXPECT_EQ(r.settings.online.address, "127.0.0.1:17982");
    EXPECT_EQ(r.online.match().identity.name, "PLAYER");
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].rfind("online: joining ", 0), 0u) << r.lines[0];
    EXPECT_EQ(r.lines[0].find("127.0.0.1"), std::string::npos) << "the address is masked: " << r.lines[0];
    EXPECT_NE(r.lines[0].find(" from the command line\n"), std::string::npos) << r.lines[0];
    EXPECT_EQ(r.menus, 1);
}

TEST(CommandLineMatch, RefusalsAreLoggedAndTheGameRunsAlone)
{
    {
        Fixture r;
        host::OnlineSwitches::CommandLine c;
        c.host = true;
        c.online_ready = false;
        c.title = "Ostrand 3 Tavrin";
        host::OnlineSwitches s = r.switches(c);
        s.pass_step(60);
        EXPECT_EQ(r.lines,
                  std::vector<std::string>{"online: --host / --join: online play isn't ready for Ostrand 3 Tavrin yet\n"});
        EXPECT_EQ(r.online.activity().mode, 0);
        EXPECT_EQ(r.identities + r.pages + r.menus, 0) << "nothing else happens";
    }
    {
        Fixture r;
        host::OnlineSwitches::CommandLine c;
        c.join = "127.0.0.1:notaport";
        host::OnlineSwitches s = r.switches(c);
        s.pass_step(60);
        EXPECT_EQ(r.online.activity().mode, 0);
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0].rfind("online: --join: ", 0), 0u) << r.lines[0];
        EXPECT_EQ(r.menus, 1) << "the Online page shows the failure";
    }
}

// The online test switches start their activity at pass 60 too, on the
// identity filled and the Online page built first; a switch of this run's
// own (a listed room) changes the settings in use. No switch, nothing.
TEST(CommandLineMatch, ATestSwitchsActivityStartsAtPassSixtyOnTheFilledIdentity)
{
    for (const bool hosting : {false, true}) {
        SCOPED_TRACE(hosting ? "KX3_HOST_ROOM" : "no switch");
        if (hosting) {
            setenv("KX3_HOST_ROOM", "1", 1);
            setenv("KX3_HOST_PUBLIC", "1", 1);
        }
        Fixture r;
        r.settings.online.lobby = "none";
        r.settings.online.room_listed = 0;
        host::OnlineSwitches s = r.switches({});
        s.pass_step(59);
        EXPECT_EQ(r.identities, 0);
        s.pass_step(60);
        unsetenv("KX3_HOST_ROOM");
        unsetenv("KX3_HOST_PUBLIC");
        EXPECT_EQ(r.identities, hosting ? 1 : 0);
        EXPECT_EQ(r.pages, hosting ? 1 : 0);
        EXPECT_EQ(r.settings.online.room_listed, hosting ? 2 : 0);
        EXPECT_EQ(r.menus, 0) << "the test switches leave the menu alone";
    }
}

}  // namespace

// A Rooms 2 member against the stand-in lobby: its own Online on a clock the
// case moves by hand (the lobby's answers still come in real time), its kept
// membership in a folder of its own, and its log lines collected.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/halden.h"
#include "network/web/websocket.h"
#include "online/online.h"
#include "online/stand_in/stand_in_lobby.h"

namespace room2test {

using kxtest::wait_until;

struct Member {
    explicit Member(const std::string& lobby, const std::string& name, const std::string& folder)
    {
        settings.lobby = lobby;
        settings.name = name;
        settings.stun_server = "";  // no STUN: the link has gathered at once
        online.match().identity.game = "kx3";
        online.match().identity.version = "v0.1.7-online-preview";
        online.match().identity.content = 0x77;
        online.rooms2().room2_path = folder + "/room2-" + name + ".txt";
    }
    ~Member()
    {
        std::remove(online.rooms2().room2_path.c_str());
        // No relay job may outlive the case.
        keep_jobs();
        for (const auto& j : jobs)
            wait_until([&] { return j->done.load(); }, 20000);
    }
    void keep_jobs()
    {
        for (const auto& j : {online.rooms2().room2_gather, online.lobby().job})
            if (j && (jobs.empty() || jobs.back() != j))
                jobs.push_back(j);
    }
    // One host frame at the current clock.
    void frame()
    {
        keep_jobs();
        online.poll(now);
    }
    // Frames at the same clock until `done` (real time bounded).
    template <class Done>
    bool until(Done done, int ms = 8000)
    {
        return wait_until(
            [&] {
                frame();
                return done();
            },
            ms);
    }
    // Frames until the create or enter has been answered (in the room or not).
    bool entered()
    {
        return until([&] { return !online.rooms2().room2 || online.rooms2().room2->stage == 2; }) && online.rooms2().room2 != nullptr;
    }
    // Frames at the same clock until every request of the room has been
    // answered and its answer taken.
    bool settled()
    {
        return until([&] { return online.rooms2().room2_requests.empty(); });
    }
    bool socket_open() const
    {
        return online.rooms2().room2 && online.rooms2().room2->socket && online.rooms2().room2->socket->state() == 1;
    }

    hdn::Halden board;
    Online online{board};
    OnlineSettings settings;
    double now = 1000000;
    std::vector<std::shared_ptr<Online::Job>> jobs;
};

// Moves the member's clock to `at`, one frame, then frames at that time
// until the room's requests are answered.
inline void step_to(Member& m, double at)
{
    m.now = at;
    m.frame();
    m.settled();
}

class Room2Lobby : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lobby.up());
        char tmpl[] = "/tmp/kx_room2_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        members.clear();
        ::testing::internal::GetCapturedStderr();
        rmdir(dir.c_str());
    }
    Member& member(const std::string& name)
    {
        members.push_back(std::make_unique<Member>(lobby.base_url(), name, dir));
        return *members.back();
    }
    // The log since the last call (what the members wrote to stderr).
    std::string log()
    {
        logged += ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        return logged;
    }
    bool logged_line(const std::string& text) { return log().find(text) != std::string::npos; }
    // The room as the stand-in holds it (null when gone).
    kxnet::json::Value room(const std::string& code) { return lobby.room2("{\"code\":\"" + code + "\"}"); }

    kxtest::StandInLobby lobby;
    std::string dir;
    std::string logged;
    std::vector<std::unique_ptr<Member>> members;
};

// A room made by `m` whose socket is refused, so that states and ops go over
// HTTPS and come only when a case moves the member's frames on.
inline bool create_polled(kxtest::StandInLobby& lobby, Member& m)
{
    lobby.inject({.path = "/v2/room/ws", .status = 503, .times = -1});
    tr::line err;
    return m.online.room2_create(m.settings, err) && m.entered() &&
           m.until([&] { return m.online.rooms2().room2->ws_next_ms > m.now; }) && m.settled();
}

}  // namespace room2test

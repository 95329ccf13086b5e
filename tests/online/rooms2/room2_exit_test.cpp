// Leaving a Rooms 2 room while its enter is still unanswered, then the
// program's exit: in a process of its own, as the exit's flush is for good.
// The leave waits for the lobby's answer on a thread of its own; the exit
// ends that wait at once, and the thread touches nothing of the controller,
// which goes before the lobby would have answered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "room2_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using room2test::Member;

TEST(Room2Exit, TheExitEndsALateLeavesWaitForTheEntersAnswer)
{
    kxtest::StandInLobby lobby;
    ASSERT_TRUE(lobby.up());
    char tmpl[] = "/tmp/kx_room2_exit_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl;
    // The lobby holds the enter for 20 s.
    lobby.inject({.path = "/v2/room/enter", .delay_ms = 20000});
    {
        auto bo = std::make_unique<Member>(lobby.base_url(), "BO", dir);
        tr::line err;
        ASSERT_TRUE(bo->online.room2_enter(bo->settings, "ABC234", err, false));
        ASSERT_TRUE(bo->until([&] { return bo->online.rooms2().room2 && bo->online.rooms2().room2->stage == 1; }));
        ASSERT_TRUE(kxtest::wait_until([&] { return lobby.requests("/v2/room/enter").size() == 1; }));
        bo->online.room2_leave(false);
        EXPECT_FALSE(bo->online.rooms2().room2);
        EXPECT_EQ(online_detail::pending_posts().load(), 1);  // the leave, waiting

        // The exit gives pending posts 300 ms, then stops everything: the
        // leave's wait ends with it, long before the lobby's 20 s. Half of
        // those 20 s tells the two apart however slow the machine (a busy one
        // took 6.7 s).
        const auto t0 = Clock::now();
        Online::flush(300);
        EXPECT_TRUE(kxtest::wait_until([] { return online_detail::pending_posts().load() == 0; }, 10000));
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 10.0);
        // The controller goes now; the leave's thread has nothing of it.
    }
    rmdir(dir.c_str());
}

}  // namespace

// The flush at exit, in a process of its own: it cancels every transfer for
// good. Goodbyes still running get their time, then everything stops.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "network/web/http.h"
#include "online/online.h"
#include "online/stand_in/stand_in_lobby.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(OnlineFlush, WaitsForGoodbyesThenCancelsWithinItsBounds)
{
    kxtest::StandInLobby lobby;
    ASSERT_TRUE(lobby.up());
    // Two goodbyes answered after 300 ms, and one that would take 20 s.
    lobby.inject({.path = "/v1/close", .delay_ms = 300, .times = 2});
    lobby.inject({.path = "/v1/random/leave", .delay_ms = 20000});
    online_detail::goodbye(lobby.base_url() + "/v1/close", "{\"code\":\"ABC234\",\"key\":\"01\"}");
    online_detail::goodbye(lobby.base_url() + "/v1/close", "{\"code\":\"ABC234\",\"key\":\"02\"}");
    online_detail::goodbye(lobby.base_url() + "/v1/random/leave", "{}");
    EXPECT_EQ(online_detail::pending_posts().load(), 3);
    // The lobby's own record is read over HTTP, so before the flush cancels it.
    for (int i = 0; i < 400 && (lobby.requests("/v1/close").size() < 2 || lobby.requests("/v1/random/leave").empty()); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(lobby.requests("/v1/close").size(), 2u);
    const auto t0 = Clock::now();
    for (int i = 0; i < 200 && online_detail::pending_posts().load() > 1; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(online_detail::pending_posts().load(), 1);  // the two quick ones are done
    // The slow one keeps the flush for its whole 1.5 s; then the cancel ends
    // the transfer, within the 1.2 s more that the flush allows.
    Online::flush(1500);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GE(s, 1.4);
    EXPECT_LT(s, 1.5 + 1.2 + 0.5);
    EXPECT_EQ(kxnet::http::active(), 0);
    EXPECT_TRUE(online_detail::exiting().load());
    EXPECT_TRUE(kxnet::http::cancelled());
    // Every later request fails at once.
    const kxnet::http::Reply r = kxnet::http::request("POST", lobby.base_url() + "/v1/close", "{}", 5000, 4096);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, kxnet::http::quitting_text);
}

}  // namespace

// The flush at exit and the request threads it waits for, in a process of
// its own (the flush is for good): right after it returns no counted thread
// is left, neither one still in its body nor one still letting go of what it
// held; after it, a thread is never started, and a goodbye that got none
// leaves no pending post behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "network/web/http.h"
#include "online/online.h"

namespace {

using namespace std::chrono_literals;

// Held by a thread's body; letting go of it takes `ms`, then marks `released`.
struct SlowRelease {
    std::shared_ptr<std::atomic<bool>> released;
    int ms;
    ~SlowRelease()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        released->store(true);
    }
};

TEST(OnlineFlushThreads, NoCountedThreadOutlivesTheFlushAndNoneStartsAfterIt)
{
    ASSERT_EQ(online_detail::request_threads().load(), 0);
    ASSERT_EQ(online_detail::pending_posts().load(), 0);

    // One body that runs for 200 ms, and one that returns at once but holds
    // something whose release takes 500 ms. Neither touches the network, so
    // only the thread count can keep the flush waiting.
    auto body_done = std::make_shared<std::atomic<bool>>(false);
    auto released = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(online_core::spawn([body_done] {
        std::this_thread::sleep_for(200ms);
        body_done->store(true);
    }));
    auto held = std::make_shared<SlowRelease>(released, 500);
    ASSERT_TRUE(online_core::spawn([held = std::move(held)] {}));
    // The release is under way now: the body has returned, the thread still counts.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(online_detail::request_threads().load(), 2);

    Online::flush(0);
    EXPECT_EQ(online_detail::request_threads().load(), 0) << "a counted thread outlived the flush";
    EXPECT_TRUE(body_done->load()) << "the flush returned while a body still ran";
    EXPECT_TRUE(released->load()) << "the flush returned while a thread still let go of what it held";
    EXPECT_EQ(kxnet::http::active(), 0);

    // After the flush: no thread starts; the failure path runs in its place,
    // at once and on this thread.
    std::atomic<bool> ran{false}, failed{false};
    EXPECT_FALSE(online_core::spawn([&] { ran.store(true); }, [&] { failed.store(true); }));
    EXPECT_TRUE(failed.load());
    EXPECT_EQ(online_detail::request_threads().load(), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ran.load()) << "a thread started after the flush";

    // A goodbye that gets no thread is no longer pending; a request says so in its record.
    online_detail::goodbye("http://127.0.0.1:1/v1/close", "{}");
    EXPECT_EQ(online_detail::pending_posts().load(), 0);
    auto f = Online::fetch("POST", "http://127.0.0.1:1/v1/peek", "{}", 1000, 4096);
    EXPECT_TRUE(f->done.load());
    EXPECT_EQ(f->status, 0);
    EXPECT_EQ(f->error, "couldn't start a thread");
    EXPECT_EQ(online_detail::request_threads().load(), 0);
}

}  // namespace

/*
 * Checks how a pool of worker threads splits a job into parts, counting calls and row hits with
 * atomics because parts may run on several threads at once. The calling thread takes a share too,
 * so a pool of 4 workers has 5 threads. `run` hands out ranges of rows and `tasks` single indices;
 * both are expected back only when their parts have ended, which is why results are read right
 * after the call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "video/raster/row_pool.h"

namespace {

TEST(RowPool, WorkerCountFromTheMachineAndKX3_THREADS) {
    struct Case {
        unsigned hw;
        const char* env;
        int workers;
    };
    // Unset or unreadable text falls back to the machine: hardware threads less 2, held to 0..11,
    // so 8 gives 6 and 64 gives 11. A readable number is held to 1..32 and counts the caller, so
    // "4" gives 3 workers and "100" gives 31.
    const Case cases[] = {
        {1, nullptr, 0},    {2, nullptr, 0},  {8, nullptr, 6},     {12, nullptr, 10}, {13, nullptr, 11},
        {64, nullptr, 11},  {8, "1", 0},      {8, "4", 3},         {8, "31", 30},     {8, "32", 31},
        {8, "100", 31},     {8, "0", 0},      {8, "-5", 0},        {8, " 6 ", 5},     {8, "+3", 2},
        {8, "99999999999999999999", 6},  // out of range: not a number
        {8, "4x", 6},       {8, "", 6},       {8, "x", 6},
    };
    for (const Case& c : cases) EXPECT_EQ(row_pool::workers_for(c.hw, c.env), c.workers) << c.hw << " " << (c.env ? c.env : "unset");
}

TEST(RowPool, PartsCoverTheRangeOnce) {
    row_pool pool(4);
    struct Case {
        int rows, per_thread;
        bool per_row;
        int calls;  // -1: any
    };
    // With 5 threads, fewer than 10 rows in bands stay one call. From 10 up the bands number 5
    // times per_thread: 57 rows at 3 make 15. Zero rows still make one call, with an empty range.
    const Case cases[] = {{9, 2, false, 1}, {10, 1, false, 5}, {10, 2, false, 10}, {1000, 2, false, 10},
                          {0, 2, true, 1},  {1, 2, true, 1},   {3, 1, true, 3},    {57, 3, false, 15}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> hits(static_cast<size_t>(std::max(c.rows, 1)));
        std::atomic<int> calls{0};
        pool.run(c.rows, [&](int first, int last) {
            ++calls;
            for (int i = first; i < last; ++i) ++hits[i];
        }, c.per_thread, c.per_row);
        EXPECT_EQ(calls.load(), c.calls) << c.rows;
        for (int i = 0; i < c.rows; ++i) ASSERT_EQ(hits[i].load(), 1) << c.rows << " row " << i;
    }
    // One worker: from 4 rows up the caller and the worker share two parts.
    row_pool single(1);
    for (const auto& [rows, parts] : {std::pair{3, 1}, std::pair{4, 2}, std::pair{9, 2}}) {
        std::atomic<int> calls{0};
        single.run(rows, [&](int, int) { ++calls; }, 1, false);
        EXPECT_EQ(calls.load(), parts) << rows << " rows";
    }
}

TEST(RowPool, SmallJobsAndNestedJobsRunInlineInOrder) {
    row_pool pool(3);
    std::thread::id me = std::this_thread::get_id();
    // A plain int is enough only because a single task runs on the calling thread and an empty job
    // runs nothing.
    int calls = 0;
    pool.tasks(1, [&](int i) {
        EXPECT_EQ(i, 0);
        EXPECT_EQ(std::this_thread::get_id(), me);
        ++calls;
    });
    pool.tasks(0, [&](int) { ++calls; });
    EXPECT_EQ(calls, 1);

    std::mutex m;
    std::vector<std::vector<int>> inner(8);
    pool.tasks(8, [&](int outer) {
        std::thread::id self = std::this_thread::get_id();
        // Needs no lock: the nested job stays on the thread that started it, and its order 0 to 4
        // is checked below.
        std::vector<int> seen;
        pool.tasks(5, [&](int i) {
            EXPECT_EQ(std::this_thread::get_id(), self);
            seen.push_back(i);
        });
        std::lock_guard lock(m);
        inner[outer] = seen;
    });
    for (const auto& s : inner) EXPECT_EQ(s, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(RowPool, ManyJobsFromTwoThreads) {
    row_pool pool(3);
    std::atomic<long> sum{0};
    auto work = [&] {
        for (int j = 0; j < 200; ++j) pool.tasks(16, [&](int i) { sum += i; });
    };
    // Two callers submit to one pool at the same time, so neither job may lose or repeat the
    // other's indices.
    std::thread other(work);
    work();
    other.join();
    // Each job adds 0 + 1 + ... + 15 = 120; 200 jobs from each of 2 threads make 48000.
    EXPECT_EQ(sum.load(), 2L * 200 * (15 * 16 / 2));
}

// A part that throws: the caller gets the exception once every part has
// ended, no part of that job runs after `run` has left, the rest of the job
// is called off, and the pool serves the next job whole.
TEST(RowPool, ThrowingPartEndsTheJobAndThePoolStaysUsable) {
    row_pool pool(3);
    struct Case {
        const char* name;
        int rows;
        bool per_row;
        int throw_at;  // the part starting at this row throws; -1: every part
    };
    // The middle band relies on the split: 4 threads times 2 gives 8 bands of 50 rows, so one
    // starts exactly at row 200. Another band layout could leave nothing to throw.
    const Case cases[] = {
        {"first of many one-row parts", 400, true, 0},
        {"a middle band", 400, false, 200},
        {"every part", 400, true, -1},
    };
    for (const Case& c : cases) {
        std::atomic<bool> returned{false};
        std::atomic<int> calls{0}, late{0};
        auto job = [&](int first, int) {
            if (returned) ++late;
            ++calls;
            // Keeps parts slow enough that many are still waiting when the first one throws;
            // instant parts could all finish before the job is called off.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (c.throw_at < 0 || first == c.throw_at) throw std::runtime_error("part failed");
        };
        bool thrown = false;
        try {
            pool.run(c.rows, job, 2, c.per_row);
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "part failed";
        }
        returned = true;
        EXPECT_TRUE(thrown) << c.name;
        // Bands make at most 8 calls for 400 rows, so the count says something only for one-row
        // parts.
        if (c.per_row) {
            EXPECT_LT(calls.load(), c.rows) << c.name << ": the rest of the job was not called off";
        }

        for (int round = 0; round < 3; ++round) {
            std::vector<std::atomic<int>> hits(100);
            pool.run(100, [&](int first, int last) {
                for (int i = first; i < last; ++i) ++hits[i];
            }, 1, true);
            for (int i = 0; i < 100; ++i) ASSERT_EQ(hits[i].load(), 1) << c.name << " row " << i;
        }
        // Read after the three follow-up jobs, which give a straggling part time to show itself.
        EXPECT_EQ(late.load(), 0) << c.name;
    }
    // The same through parallel_tasks' path.
    EXPECT_THROW(pool.tasks(50, [](int i) {
        if (i == 7) throw std::logic_error("task failed");
    }), std::logic_error);
    std::atomic<int> sum{0};
    pool.tasks(50, [&](int i) { sum += i; });
    EXPECT_EQ(sum.load(), 49 * 50 / 2);
}

TEST(RowPool, ParseInteger) {
    EXPECT_EQ(parse_integer("42"), 42);
    // Surrounding white space is accepted, but not a space between digits.
    EXPECT_EQ(parse_integer(" -7\n"), -7);
    EXPECT_FALSE(parse_integer("4 2"));
    EXPECT_FALSE(parse_integer("0x10"));
    EXPECT_FALSE(parse_integer("-"));
    // This is 2^63, one more than a signed 64-bit integer holds, so it is refused rather than
    // wrapped or clamped.
    EXPECT_FALSE(parse_integer("9223372036854775808"));
}

}  // namespace

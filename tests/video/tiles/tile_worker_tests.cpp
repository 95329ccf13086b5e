// The tile worker's queue rules, threaded and not: the layer control word
// latched at line 0 (or followed every line with KX3_LAYERS_PER_LINE, which
// the second runner of this file sets), a frame's lines beyond 384 dropped,
// a job posted before any line, waiting for a job to begin, and line 0
// clearing the layers (the rows a frame did not reach included).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "video/tile_kit.h"
#include "video/tiles/tile_gen.h"
#include "video/tiles/tile_worker.h"

namespace video {
namespace {

constexpr int CONTROL = 8, OFFSET23 = 17;

TEST(TileWorker, TheControlWordIsLatchedAtLineZeroUnlessEveryLineKeepsItsOwn)
{
    const bool per_line = std::getenv("KX3_LAYERS_PER_LINE") != nullptr;
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        tilekit::Tiles t;
        TileGen gen;
        TileWorker worker(gen, t.board, threaded);
        for (unsigned frame = 0; frame < 2; ++frame) {
            for (unsigned line = 0; line < 384; ++line) {
                t.board.tile_regs[CONTROL] = 0x100 * (frame * 1000 + line + 1);
                t.board.tile_regs[OFFSET23] = line;
                worker.line(line);
            }
            worker.finish();
            for (unsigned line : {0u, 1u, 200u, 383u}) {
                const uint32_t own = 0x100 * (frame * 1000 + line + 1), first = 0x100 * (frame * 1000 + 1);
                EXPECT_EQ(gen.line_regs[line].control, per_line ? own : first) << frame << " " << line;
                EXPECT_EQ(gen.line_regs[line].colour_offset, line) << "other registers follow every line";
            }
        }
    }
}

TEST(TileWorker, LinesBeyondAFramesQueueAreDroppedAndLineZeroClears)
{
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        tilekit::Tiles t;
        TileGen gen;
        TileWorker worker(gen, t.board, threaded);
        for (unsigned line = 0; line < 384; ++line) {
            t.board.tile_regs[OFFSET23] = 1;
            worker.line(line);
        }
        // The same lines again in the same frame: the queue is full.
        t.board.tile_regs[OFFSET23] = 2;
        worker.line(100);
        worker.line(383);
        worker.line(384);  // past the screen
        worker.finish();
        EXPECT_EQ(gen.line_regs[100].colour_offset, 1u);
        EXPECT_EQ(gen.line_regs[383].colour_offset, 1u);

        // The next frame's line 0 empties the layers before it is drawn: a
        // frame that stops there shows its other rows empty, to the job
        // posted after it and once finished.
        for (auto* picture : {&gen.back, &gen.front, &gen.wide})
            std::fill(picture->begin(), picture->end(), 0x12345678u);
        gen.line_regs[300].filled = 1;
        worker.line(0);
        uint32_t seen[3] = {1, 1, 1};
        worker.post([&] {
            seen[0] = gen.back[size_t(TileGen::WIDTH) * 300 + 7];
            seen[1] = gen.front[size_t(TileGen::WIDTH) * 300 + 7];
            seen[2] = gen.wide[size_t(TileGen::WIDE) * 300 + 7];
        });
        worker.finish();
        EXPECT_EQ(seen[0], 0u);
        EXPECT_EQ(seen[1], 0u);
        EXPECT_EQ(seen[2], 0u);
        EXPECT_EQ(gen.back[size_t(TileGen::WIDTH) * 300], 0u);
        EXPECT_EQ(gen.wide[size_t(TileGen::WIDE) * 384 - 1], 0u);
        EXPECT_EQ(gen.line_regs[300].filled, 0);
        EXPECT_EQ(gen.line_regs[0].filled, 1);

        // Lines a frame skips are empty as well, and those after its last
        // line once it is finished, with no job.
        for (auto* picture : {&gen.back, &gen.front, &gen.wide})
            std::fill(picture->begin(), picture->end(), 0x12345678u);
        worker.line(0);
        worker.line(50);
        worker.finish();
        EXPECT_EQ(gen.back[size_t(TileGen::WIDTH) * 20 + 3], 0u);
        EXPECT_EQ(gen.front[size_t(TileGen::WIDTH) * 49 + 3], 0u);
        EXPECT_EQ(gen.wide[size_t(TileGen::WIDE) * 30 + 900], 0u);
        EXPECT_EQ(gen.back[size_t(TileGen::WIDTH) * 200 + 3], 0u);
        EXPECT_EQ(gen.wide[size_t(TileGen::WIDE) * 383 + 1000], 0u);
    }
}

// Waiting for the job returns once the worker has taken it, not when it
// ends: the lines before it are drawn and the rows the frame did not reach
// emptied by then.
TEST(TileWorker, WaitingForTheJobReturnsOnceItIsTakenWithTheFrameDrawn)
{
    tilekit::Tiles t;
    TileGen gen;
    TileWorker worker(gen, t.board, true);
    std::fill(gen.wide.begin(), gen.wide.end(), 0x12345678u);
    for (unsigned line = 0; line < 100; ++line)
        worker.line(line);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ended{false};
    worker.post([&] {
        released.wait_for(std::chrono::seconds(10));
        ended = true;
    });
    worker.wait_for_job();
    EXPECT_FALSE(ended) << "waited for the job's end";
    EXPECT_EQ(gen.line_regs[99].filled, 1);
    EXPECT_EQ(gen.wide[size_t(TileGen::WIDE) * 300 + 5], 0u);
    release.set_value();
    worker.finish();
    EXPECT_TRUE(ended);
    worker.wait_for_job();  // none waits: at once
}

TEST(TileWorker, AJobPostedBeforeAnyLineRunsOnThePostingThread)
{
    tilekit::Tiles t;
    TileGen gen;
    TileWorker worker(gen, t.board, true);
    std::thread::id ran;
    worker.post([&] { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, std::this_thread::get_id());
    worker.line(0);
    std::thread::id later;
    worker.post([&] { later = std::this_thread::get_id(); });
    worker.finish();
    EXPECT_NE(later, std::this_thread::get_id()) << "once lines came, the worker runs the jobs";
}

}  // namespace
}  // namespace video

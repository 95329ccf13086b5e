// The line renderer when memory runs out. It runs on the tile worker and must
// never throw: what it cannot allocate costs it only what it would have
// learned (tile rows, seen memories), never the frame or the worker. A runner
// of its own, as it replaces the program's operator new with one that can
// refuse.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "video/tile_kit.h"
#include "video/tiles/tile_gen.h"

namespace {

std::atomic<bool> refusing{false};
std::atomic<long> refused{0};

}  // namespace

void* operator new(std::size_t n)
{
    if (refusing.load(std::memory_order_relaxed)) {
        refused.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// The nothrow form too: what it returns comes back through the delete below
// (the test framework uses it), and the sanitizers' own nothrow form would
// hand that delete a block of another allocator's.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    if (refusing.load(std::memory_order_relaxed)) {
        refused.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    return std::malloc(n ? n : 1);
}
// Out of line: the compiler must not pair its free with a new it sees.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }
// The array forms come to these.
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }

namespace video {
namespace {

TEST(TileAlloc, FramesDrawnWhileMemoryRunsOutNeitherThrowNorKeepTheirLinesRegisters)
{
    struct Case {
        const char* what;
        int frames_before;  // frames drawn with memory first
    } cases[] = {
        {"from the first frame", 0},
        {"after a frame that learned", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tilekit::Tiles t;
        tilekit::sheet_stage(t, 0);
        auto gen = std::make_unique<TileGen>();
        auto frame = [&] {
            gen->clear();
            bool left_regs = false;
            for (unsigned y = 0; y < 384; ++y) {
                gen->line(t.board, y, t.board.tile_regs);
                left_regs |= gen->regs != nullptr;
            }
            return left_regs;
        };
        for (int f = 0; f < c.frames_before; ++f)
            frame();
        refused = 0;
        bool left_regs = false;
        for (int f = 0; f < 3; ++f) {
            // Each frame's maps elsewhere in the sheets: new rows to learn.
            tilekit::sheet_stage(t, uint32_t(97 * (f + 1)));
            refusing = true;
            left_regs |= frame();
            refusing = false;
        }
        EXPECT_GT(refused.load(), 0) << "the frames asked for memory";
        EXPECT_FALSE(left_regs);
        // With memory again the rows are learned.
        frame();
        size_t rows = 0;
        for (int L = 0; L < TileGen::LAYERS; ++L)
            rows += gen->rows[L].size();
        EXPECT_GT(rows, 0u);
    }
}

}  // namespace
}  // namespace video

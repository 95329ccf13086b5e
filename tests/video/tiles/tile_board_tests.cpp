// The tile generator fed by the board: a guest program writes tile RAM and
// the registers through the board's ports, the tile worker draws each line
// with the registers of that line, and the pictures equal those of the same
// layout written straight into a bare board's memory.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "board_guest.h"
#include "kit.h"
#include "tiles_layout.h"
#include "video/tile_kit.h"
#include "video/tiles/tile_gen.h"
#include "video/tiles/tile_worker.h"

namespace video {
namespace {

// The same layout, written by the test, drawn frame after frame by a tile
// generator of its own (what it learns past the edges depends on the frames
// it has seen, so both see the same ones).
struct Direct {
    tilekit::Tiles t;
    TileGen gen;
    Direct()
    {
        for (uint32_t i = 0; i < TILES_WORDS; ++i)
            t.put(4 * i, tiles_layout_word(i));
    }
    const TileGen& frame(uint32_t frame)
    {
        uint32_t regs[64];
        for (uint32_t n = 0; n < 64; ++n)
            regs[n] = tiles_layout_reg(n, frame);
        gen.clear();
        for (unsigned y = 0; y < 384; ++y)
            gen.line(t.board, y, regs);
        return gen;
    }
};

struct GuestTiles {
    std::unique_ptr<hdn::Halden> board;
    TileGen gen;
    std::unique_ptr<Direct> direct = std::make_unique<Direct>();
    uint32_t first = 0, last = 0;  // the frame counter the registers carried at lines 0 and 383

    GuestTiles()
    {
        std::string error;
        board = kit::boot(KX_BOARD_GUEST_TILES, error);
        if (!board)
            ADD_FAILURE() << error;
    }
    bool ready()
    {
        for (int i = 0; i < 200 && board->peek32(GUEST_RESULTS) != 1; ++i)
            board->run_frame();
        board->run_frame();
        return board->peek32(GUEST_RESULTS) == 1;
    }
    void hook(TileWorker& worker)
    {
        board->on_line = [this, &worker](unsigned line) {
            if (line == 0)
                first = board->tile_regs[TILES_REG_FRAME];
            if (line == 383)
                last = board->tile_regs[TILES_REG_FRAME];
            worker.line(line);
        };
    }
    void expect_direct_pictures()
    {
        ASSERT_EQ(first, last) << "the registers changed during the frame";
        const TileGen& want = direct->frame(first);
        EXPECT_TRUE(gen.back == want.back) << "frame " << first;
        EXPECT_TRUE(gen.front == want.front) << "frame " << first;
        EXPECT_TRUE(gen.wide == want.wide) << "frame " << first;
        for (int L = 0; L < 4; ++L)
            EXPECT_EQ(gen.scroll.back_chunks[L], want.scroll.back_chunks[L]);
    }
};

TEST(TileBoard, GuestProgramThroughThePortsGivesTheDirectPictures)
{
    GuestTiles g;
    ASSERT_TRUE(g.board);
    ASSERT_TRUE(g.ready());
    TileWorker worker(g.gen, *g.board, false);
    g.hook(worker);
    for (int f = 0; f < 6; ++f) {
        g.board->run_frame();
        worker.finish();
        g.expect_direct_pictures();
    }
    g.board->on_line = nullptr;
}

TEST(TileBoard, ThreadedWorkerDrawsTheSamePicturesAndRunsTheJobAfterTheLines)
{
    GuestTiles g;
    ASSERT_TRUE(g.board);
    ASSERT_TRUE(g.ready());
    {
        TileWorker worker(g.gen, *g.board, true);
        g.hook(worker);
        for (int f = 0; f < 6; ++f) {
            g.board->run_frame();
            std::atomic<int> seen{-1};
            worker.post([&] { seen = g.gen.line_regs[383].filled; });
            worker.finish();
            EXPECT_EQ(seen.load(), 1);
            g.expect_direct_pictures();
        }
        g.board->on_line = nullptr;
    }
}

TEST(TileBoard, SynchronousWorkerRunsAJobAtOnceAndSurvivesAThrowingJob)
{
    tilekit::Tiles t;
    TileGen gen;
    TileWorker worker(gen, t.board, false);
    int runs = 0;
    worker.post([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    worker.post([] { throw std::runtime_error("broken job"); });
    worker.finish();
    // The layer control word is latched at line 0.
    t.board.tile_regs[8] = 0x1100;
    worker.line(0);
    t.board.tile_regs[8] = 0x2200;
    worker.line(1);
    EXPECT_EQ(gen.line_regs[0].control, 0x1100u);
    EXPECT_EQ(gen.line_regs[1].control, 0x1100u);
}

}  // namespace
}  // namespace video

// The tile generator fed by the board: a guest program writes tile RAM and
// the registers through the board's ports, the tile worker draws each line
// with the registers of that line, and the pictures equal those of the same
// layout written straight into a bare board's memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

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


// The tile generator keeps decoded tile rows from frame to frame while the
// pages they read stay unwritten, so every way the board changes tile RAM
// must reach the picture: a reset, stores of each width through the memory
// map, the host's port, and a state loaded back. Layer 1 shows tile 0 on
// every cell (its map words are 0 and never change, so only the pattern and
// palette pages tell the change); the drawn colour is the one the memory
// gives now, not the one kept from before.
TEST(TileBoard, ThePictureFollowsEveryChangeOfTileRamAfterFramesDrawnFromIt)
{
    auto board = kit::blank_board();
    ASSERT_TRUE(board);
    hdn::Halden& b = *board;
    TileGen gen;
    TileWorker worker(gen, b, false);
    b.on_line = [&worker](unsigned line) { worker.line(line); };
    constexpr uint32_t T = 0xF1000000, PATTERN0 = 0, PALETTE = 0x100000;
    constexpr uint16_t RED = 31 << 10, GREEN = 31 << 5;
    constexpr uint32_t ARGB_RED = 0xFFFF0000u, ARGB_GREEN = 0xFF00FF00u, ARGB_BLACK = 0xFF000000u;
    // Layer 1 on, unscrolled, 4 bits a pixel, behind; the others off.
    auto registers = [&] {
        std::fill(std::begin(b.tile_regs), std::end(b.tile_regs), 0u);
        b.tile_regs[8] = 1u << 13;
        b.tile_regs[25] = 0x80000000u;
    };
    // Words as the tile generator reads them (host order), by the way given.
    using Put = std::function<void(uint32_t offset, uint32_t word)>;
    const Put host_port = [&](uint32_t o, uint32_t w) { b.tile_ram_write32(o, w); };
    const Put bytes = [&](uint32_t o, uint32_t w) {
        for (uint32_t i = 0; i < 4; ++i)
            b.write8(T + o + i, uint8_t(w >> (8 * i)));
    };
    const Put halves = [&](uint32_t o, uint32_t w) {
        b.write16(T + o, __builtin_bswap16(uint16_t(w)));
        b.write16(T + o + 2, __builtin_bswap16(uint16_t(w >> 16)));
    };
    const Put words = [&](uint32_t o, uint32_t w) { b.write32(T + o, __builtin_bswap32(w)); };
    // Tile 0 of pixel value `pixel`, colours 1 and 2 as given.
    auto layout = [&](const Put& put, uint32_t pixel, uint16_t one, uint16_t two) {
        for (uint32_t r = 0; r < 8; ++r)
            put(PATTERN0 + 4 * r, pixel * 0x11111111u);
        put(PALETTE + 4, one);
        put(PALETTE + 8, two);
    };
    // One frame's lines as the board runs them; the number of back-layer
    // pixels that are not `argb`.
    auto frame_misses = [&](uint32_t argb) {
        b.run_lines(0, 384);
        worker.finish();
        return std::count_if(gen.back.begin(), gen.back.end(), [&](uint32_t c) { return c != argb; });
    };

    struct Change {
        const char* what;
        std::function<void()> change;
        uint32_t now;  // the colour every pixel shows afterwards
    };
    std::vector<uint8_t> green_state;
    auto other = kit::blank_board();
    ASSERT_TRUE(other);
    const Change changes[] = {
        {"the palette by bytes through the map", [&] { bytes(PALETTE + 4, GREEN); }, ARGB_GREEN},
        {"the palette by halves through the map", [&] { halves(PALETTE + 4, GREEN); }, ARGB_GREEN},
        {"the palette by words through the map", [&] { words(PALETTE + 4, GREEN); }, ARGB_GREEN},
        {"the palette by the host's port", [&] { host_port(PALETTE + 4, GREEN); }, ARGB_GREEN},
        {"the pattern by halves through the map",
         [&] {
             for (uint32_t r = 0; r < 8; ++r)
                 halves(PATTERN0 + 4 * r, 0x22222222u);
         },
         ARGB_GREEN},
        {"a reset, which clears the memory", [&] {
             b.reset();
             registers();
         },
         ARGB_BLACK},
        {"a state of this board loaded back",
         [&] { ASSERT_TRUE(b.load_state(green_state.data(), green_state.size())); }, ARGB_GREEN},
        {"a state of another board", [&] {
             std::vector<uint8_t> s;
             other->save_state(s, nullptr);
             ASSERT_TRUE(b.load_state(s.data(), s.size()));
             registers();
         },
         ARGB_BLACK},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        registers();
        // The state the load rows go back to shows green.
        layout(host_port, 1, GREEN, GREEN);
        green_state.clear();
        b.save_state(green_state, nullptr);
        // Red for two frames: the generator keeps the decoded rows.
        layout(host_port, 1, RED, GREEN);
        ASSERT_EQ(frame_misses(ARGB_RED), 0);
        ASSERT_EQ(frame_misses(ARGB_RED), 0);
        c.change();
        EXPECT_EQ(frame_misses(c.now), 0);
        EXPECT_EQ(frame_misses(c.now), 0);
    }
    b.on_line = nullptr;
}

}  // namespace
}  // namespace video

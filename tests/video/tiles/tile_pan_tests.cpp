// A camera pan through the kit's board: a guest program keeps layer 3's
// name table as a ring of map columns around a moving camera, and the wide
// picture past the screen's edges must show the stage map's own pixels on
// every frame once the backdrop is learned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board_guest.h"
#include "kit.h"
#include "pan_layout.h"
#include "support/under_tsan.h"
#include "video/tiles/stage_kit.h"
#include "video/tiles/tile_gen.h"
#include "video/tiles/tile_worker.h"

namespace video {
namespace {

TEST(TilePan, AGuestProgramsCameraPanKeepsTheMarginsEqualToTheMap)
{
    std::string error;
    std::unique_ptr<hdn::Halden> board = kit::boot(KX_BOARD_GUEST_PAN, error);
    ASSERT_TRUE(board) << error;
    // The stage as the game's ROM holds it, and the tile graphics of its banks.
    stagekit::Stage s(PAN_WIDTH, PAN_HEIGHT);
    ASSERT_EQ(s.desc, PAN_DESC);
    const size_t table = PAN_DESC_TABLE & 0x7FFFFF, map = PAN_DESC & 0x7FFFFF;
    std::copy_n(s.t.board.program_rom.begin() + long(table & ~3u), 0x1000, board->program_rom.begin() + long(table & ~3u));
    std::copy_n(s.t.board.program_rom.begin() + long(map), 8 + 2 * PAN_WIDTH * PAN_HEIGHT + 8,
                board->program_rom.begin() + long(map));
    std::copy_n(s.t.board.tile_ram.begin(), 0xF6000, board->tile_ram.begin());
    std::copy_n(s.t.board.tile_ram.begin() + 0x100000, 0x20000, board->tile_ram.begin() + 0x100000);
    for (int i = 0; i < 200 && board->peek32(GUEST_RESULTS) != 1; ++i)
        board->run_frame();
    ASSERT_EQ(board->peek32(GUEST_RESULTS), 1u);

    TileGen gen;
    TileWorker worker(gen, *board, false);
    uint32_t first = 0, last = 0;
    board->on_line = [&](unsigned line) {
        if (line == 0)
            first = board->tile_regs[PAN_REG_FRAME];
        if (line == 383)
            last = board->tile_regs[PAN_REG_FRAME];
        worker.line(line);
    };
    int learned = -1, bad = 0;
    // The worker draws on this thread, so under ThreadSanitizer (there for
    // this runner's threaded cases) 60 frames do, past the camera's first
    // step down; the other tree pans across the whole map.
    const int frames = kxtest::under_tsan ? 60 : 300;
    for (int f = 0; f < frames; ++f) {
        board->run_frame();
        worker.finish();
        ASSERT_EQ(first, last) << "the registers changed during frame " << f;
        const int cam_x = pan_camera_x(first), cam_y = pan_camera_y(first);
        int wrong = 0;
        for (int y = 0; y < 384; ++y)
            for (int x = -256; x < 752; ++x) {
                if (x == 0)
                    x = 496;
                wrong += gen.wide[size_t(y) * 1008 + size_t(x + 256)] != s.truth(cam_x + x, cam_y + y);
            }
        if (wrong == 0 && learned < 0)
            learned = f;
        if (wrong && learned >= 0 && ++bad < 4)
            ADD_FAILURE() << "frame " << f << " (camera " << cam_x << "," << cam_y << "): " << wrong
                          << " wrong pixels past the edges";
    }
    board->on_line = nullptr;
    std::printf("the margins matched the map from frame %d of %d; the camera moved %d pixels\n", learned, frames,
                pan_camera_x(last) - pan_camera_x(0));
    EXPECT_GT(last, uint32_t(frames * 2 / 3));  // the camera moved on (nearly) every frame
    EXPECT_GE(learned, 0);
    EXPECT_LE(learned, 2);
    EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace video

// The demo game's own scenes (a swaying camera over a textured cube and a
// floor, in two viewports) drawn by the GPU renderer and the CPU raster,
// with the texture memory its program uploaded through the FIFO.
#include <gtest/gtest.h>

#include "demo_game.h"
#include "video/gpu/gpu_kit.h"

namespace {

class R3dGpuDemoTest : public gpukit::Device {};

TEST_F(R3dGpuDemoTest, TheDemoGamesScenesMatchTheRaster) {
    auto game = kxtest::demo_game(false, false);
    ASSERT_NE(game, nullptr);
    R3dGpu gpu;
    ASSERT_TRUE(gpu.init(device)) << gpu.error;
    game->board.reset();
    int checked = 0;
    for (int frame = 1; frame <= 150; ++frame) {
        game->timed_frame_start();
        game->finish_frame(false, true);
        if (frame % 50) continue;
        const video::Scene& scene = game->scenes[game->scene_index];
        ASSERT_FALSE(scene.viewports.empty()) << "frame " << frame;
        for (int ss : {1, 2}) {
            gpukit::Pictures p;
            ASSERT_TRUE(gpukit::draw_both(gpu, scene, game->board.texture_ram, 496, 384, ss, p)) << gpu.error;
            EXPECT_GT(p.verdict.drawn, p.verdict.pixels / 10) << "frame " << frame << ": " << p.verdict;
            EXPECT_TRUE(p.verdict.passed) << "frame " << frame << " ss " << ss << ": " << p.verdict;
            EXPECT_EQ(p.verdict.strict_over, 0) << "frame " << frame << " ss " << ss << ": " << p.verdict;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 6);
}

}  // namespace

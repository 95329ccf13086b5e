// The scene assembler's words written through the board's own ports (as the
// game's CPU writes them) give the same scene as the same words written into
// plain memories; writes during the 3D phase wait for the next frame start.
#include <gtest/gtest.h>

#include <cstring>

#include "kit.h"
#include "video/sample_scenes.h"

namespace video {
namespace {

uint32_t byteswap32(uint32_t v) { return __builtin_bswap32(v); }

void expect_same(const Scene& a, const Scene& b) {
    ASSERT_EQ(a.viewports.size(), b.viewports.size());
    for (size_t v = 0; v < a.viewports.size(); ++v) {
        const Viewport& x = a.viewports[v];
        const Viewport& y = b.viewports[v];
        EXPECT_EQ(x.camera, y.camera);
        EXPECT_EQ(x.fog_density, y.fog_density);
        ASSERT_EQ(x.models.size(), y.models.size());
        for (size_t m = 0; m < x.models.size(); ++m) {
            EXPECT_EQ(x.models[m].address, y.models[m].address);
            EXPECT_EQ(x.models[m].matrix, y.models[m].matrix);
            const auto& p = *x.models[m].meshes;
            const auto& q = *y.models[m].meshes;
            ASSERT_EQ(p.size(), q.size());
            for (size_t k = 0; k < p.size(); ++k) {
                EXPECT_EQ(p[k].key, q[k].key);
                ASSERT_EQ(p[k].vertices.size(), q[k].vertices.size());
                EXPECT_EQ(0, std::memcmp(p[k].vertices.data(), q[k].vertices.data(),
                                         p[k].vertices.size() * sizeof(Vertex)));
            }
        }
    }
}

TEST(BoardScene, FixtureThroughTheBoardsPortsGivesTheSameScene) {
    std::unique_ptr<hdn::Halden> board = kit::blank_board();
    ASSERT_TRUE(board);
    board->run_frame();  // deferred writes are applied at the start of a frame after a finished one
    // Past the phase line: polygon RAM and the high culling RAM are held
    // back until the next frame start; culling RAM is written at once.
    board->render_phase = 1;
    board->render_phase_seen = 0;
    samples::Sample s;
    s.kit.mem.on_write = [&](int which, uint32_t index, uint32_t v) {
        switch (which) {
        case 0: board->write32(0x8C000000u + index * 4, byteswap32(v)); break;
        case 1: board->write32(0x8E000000u + index * 4, byteswap32(v)); break;
        case 2: board->write32(0x98000000u + index * 4, byteswap32(v)); break;
        default: std::memcpy(board->model_rom.data() + size_t(index) * 4, &v, 4); break;
        }
    };
    // Matrix and level-of-detail tables were written by the kit before the
    // hook was set: copy them.
    std::copy(s.kit.mem.culling.data(), s.kit.mem.culling.data() + 0x100000, board->culling_ram.begin());
    ASSERT_TRUE(samples::make("shadow", s));
    Scene plain = s.kit.build();
    ASSERT_GT(samples::triangles(plain), 1000u);

    SceneBuilder builder;
    Scene held;
    builder.build(*board, held);
    // The root viewport is still held back: its words read as zeros.
    ASSERT_EQ(held.viewports.size(), 1u);
    EXPECT_TRUE(held.viewports[0].models.empty());
    EXPECT_FALSE(board->deferred_high.empty());
    EXPECT_FALSE(board->deferred_polygon.empty());

    board->run_frame_start();
    EXPECT_TRUE(board->deferred_high.empty());
    Scene built;
    builder.build(*board, built);
    expect_same(plain, built);
}

// The free-play notice the builder may leave out comes from the board's
// edition: the call it patches out, the notice's two models, and the word the
// program holds at that call now.
TEST(BoardScene, TheFreePlayNoticeComesFromTheBoardsEdition) {
    for (const hdn::Profile* profile : {hdn::KX3_TAV, hdn::KX3_BN}) {
        SCOPED_TRACE(profile->title);
        std::unique_ptr<hdn::Halden> board = kit::blank_board(profile);
        ASSERT_TRUE(board);
        board->write32(profile->free_play_call, 0x60000000);
        const SceneMemory m = board_memory(*board);
        EXPECT_EQ(m.free_play_call, profile->free_play_call);
        EXPECT_EQ(m.free_play_model[0], 0x91CA78u);
        EXPECT_EQ(m.free_play_model[1], 0x91CA8Bu);
        EXPECT_EQ(m.free_play_word, 0x60000000u);
    }
}

}  // namespace
}  // namespace video

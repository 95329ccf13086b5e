// Random memories, with pointers aimed back into the same small windows and
// non-finite numbers sprinkled in, must build quietly: no reads outside the
// memories (the memories here end exactly where the sanitizers can see it),
// no overflow, and a bounded amount of work.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "video/scene/scene_builder.h"

namespace video {
namespace {

struct FuzzMemories {
    std::vector<uint32_t> culling = std::vector<uint32_t>(0x4000);
    std::vector<uint32_t> high = std::vector<uint32_t>(0x400);
    std::vector<uint32_t> polygon = std::vector<uint32_t>(0x4000);
    std::vector<uint32_t> rom = std::vector<uint32_t>(0x100000 + 0x4000);
    SceneMemory view() const { return {culling, high, polygon, rom}; }
};

uint32_t random_word(std::mt19937& rng) {
    static const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f, 1e-40f, 0.0f,
                                     -0.0f, 1.0f, 100.0f, -0.5f};
    switch (rng() % 8) {
    case 0:
    case 1: {  // a culling pointer into one of the windows, with kind bits
        uint32_t a = rng() % 2 ? 0x800000 + rng() % 0x440 : rng() % 0x4100;
        return a | (rng() % 8) << 24;
    }
    case 2:  // a model pointer
        return (rng() % 2 ? rng() % 0x4100 : 0x100000 + rng() % 0x4100) | (rng() % 8) << 24;
    case 3:
        return std::bit_cast<uint32_t>(specials[rng() % std::size(specials)]);
    case 4:  // node-like flag words
        return (rng() % 0x400) | (rng() % 2) << 23;
    case 5:
        return 0;
    default:
        return static_cast<uint32_t>(rng());
    }
}

TEST(SceneFuzz, RandomMemoriesBuildQuietly) {
    std::mt19937 rng(20261216);
    FuzzMemories m;
    SceneBuilder b;
    Scene s;
    for (int round = 0; round < 40; ++round) {
        for (auto* v : {&m.culling, &m.high, &m.polygon})
            for (auto& w : *v) w = random_word(rng);
        for (size_t i = 0x100000; i < m.rom.size(); ++i) m.rom[i] = random_word(rng);
        b.wide = 1.0f + static_cast<float>(rng() % 6);
        b.free_camera = rng() % 2;
        for (int again = 0; again < 2; ++again) {  // the second build meets the caches
            b.build(m.view(), s);
            EXPECT_LE(s.viewports.size(), 64u);
            for (const Viewport& vp : s.viewports)
                for (const Model& model : vp.models) {
                    ASSERT_TRUE(model.meshes);
                    for (const Mesh& mesh : *model.meshes) {
                        EXPECT_EQ(mesh.vertices.size() % 3, 0u);
                        EXPECT_EQ(mesh.quad_start.size(), mesh.vertices.size() / 3);
                        EXPECT_GE(mesh.texture_format, 0);
                        EXPECT_LE(mesh.texture_format, 11);
                    }
                }
        }
    }
}

}  // namespace
}  // namespace video

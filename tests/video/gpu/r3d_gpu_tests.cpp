// The GPU renderer on lavapipe against the CPU raster: the device's
// resources, fixture scenes and the sample scenes by the check rule.
#include <gtest/gtest.h>

#include "video/gpu/gpu_kit.h"
#include "video/raster_kit.h"
#include "video/sample_scenes.h"

namespace {

using namespace video;
using gpukit::Pictures;
using gpukit::rgba;

class R3dGpuTest : public gpukit::Device {};

std::vector<uint16_t> blank_texture() { return std::vector<uint16_t>(2048 * 2048, 0); }

TEST_F(R3dGpuTest, UntexturedRedSquareIsOpaqueRedOnBoth) {
    R3dGpu gpu;
    ASSERT_TRUE(gpu.init(device)) << gpu.error;
    EXPECT_STREQ(gpu.driver(), "vulkan");
    Scene scene = rkit::scene_of({rkit::model_of({rkit::rect_mesh(100, 80, 300, 280, 10, 255, 0, 0)})});
    Pictures p;
    ASSERT_TRUE(gpukit::draw_both(gpu, scene, blank_texture(), 496, 384, 1, p)) << gpu.error;
    EXPECT_TRUE(p.verdict.passed) << p.verdict;
    EXPECT_EQ(p.gpu[size_t(180) * 496 + 200], rgba(255, 0, 0, 255));
    EXPECT_EQ(p.gpu[size_t(10) * 496 + 10], 0u);  // nothing drawn: transparent
    EXPECT_EQ(p.verdict.one_only, 0) << p.verdict;
}

}  // namespace

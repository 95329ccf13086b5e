// Sample scenes rendered and compared with committed pictures (made with
// video_render_png). The optimised and the sanitizer builds, on one thread
// or many, draw these pictures bit for bit alike; one step of rounding in
// a channel is allowed, anything more is a change in the picture.
#include <gtest/gtest.h>

#include <cstdlib>

#include "video/raster/render_sample.h"

namespace video {
namespace {

struct Golden {
    const char* name;
    int scale;
    const char* file;
};

class Goldens : public ::testing::TestWithParam<Golden> {};

constexpr int max_step = 1;

TEST_P(Goldens, MatchTheCommittedPicture) {
    const Golden& g = GetParam();
    png::Image want, got;
    std::string error;
    ASSERT_TRUE(png::read(std::string(KX_VIDEO_GOLDENS) + "/" + g.file, want, error)) << error;
    ASSERT_TRUE(samples::render_png(g.name, g.scale, got));
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    size_t differing = 0;
    int worst = 0;
    for (size_t i = 0; i < got.rgba.size(); ++i) {
        int d = std::abs(int(got.rgba[i]) - int(want.rgba[i]));
        worst = std::max(worst, d);
        differing += d != 0;
    }
    EXPECT_LE(worst, max_step) << g.file << ": " << differing << " channels differ, by up to " << worst;
    if (worst > max_step) {
        std::string path = std::string(::testing::TempDir()) + "/" + g.file;
        if (png::write(path, got, error)) ADD_FAILURE() << "the new picture is in " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, Goldens,
                         ::testing::Values(Golden{"stage", 1, "stage.png"}, Golden{"stage", 2, "stage-x2.png"},
                                           Golden{"translucent", 1, "translucent.png"},
                                           Golden{"shadow", 2, "shadow-x2.png"}),
                         [](const auto& info) {
                             return std::string(info.param.name) + (info.param.scale == 2 ? "_x2" : "");
                         });

}  // namespace
}  // namespace video

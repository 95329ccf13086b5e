// The CPU raster's picture as texture bytes: the same bytes as the raster's
// own conversion, for every kind of sample (no layer, either layer, both,
// colours outside 0 to 1, not-a-number), without antialiasing and with it.
#include "host/picture/cpu_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace host {
namespace {

float pick(std::mt19937& rng)
{
    static const float special[] = {0.0f, -0.0f, 1.0f, 0.5f, -0.25f, 1.75f, 1e-8f,
                                    std::numeric_limits<float>::quiet_NaN(), 0.99999994f, 254.5f / 255.0f};
    std::uniform_int_distribution<int> which(0, 19);
    const int w = which(rng);
    if (w < 10)
        return special[w];
    return std::uniform_real_distribution<float>(-0.1f, 1.1f)(rng);
}

TEST(CpuPicture, TheRastersOwnBytesForEveryKindOfSample)
{
    std::mt19937 rng(7);
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        video::Raster raster;
        raster.resize(301 * n, 67 * n, 226 * n);
        std::uniform_int_distribution<int> kind(0, 3);
        for (size_t i = 0; i < raster.color.size(); ++i) {
            for (float& c : raster.color[i])
                c = pick(rng);
            raster.layer1[i] = {};
            raster.layer2[i] = {};
            const int k = kind(rng);  // none, the first, the second, both
            if (k & 1)
                for (float& c : raster.layer1[i])
                    c = pick(rng);
            if (k & 2)
                for (float& c : raster.layer2[i])
                    c = pick(rng);
        }
        const int w = raster.width / n, h = raster.height / n;
        const size_t pitch = size_t(w) * 4 + 12;  // rows wider than the picture
        std::vector<uint8_t> want(pitch * size_t(h), 0xAB), got(pitch * size_t(h), 0xAB);
        raster.to_premultiplied(want.data(), pitch, n);
        write_cpu_picture(raster, n, got.data(), int(pitch));
        size_t differ = 0;
        for (size_t i = 0; i < want.size(); ++i)
            differ += want[i] != got[i];
        EXPECT_EQ(differ, 0u);
    }
}

// The CPU's 3D has as many workers as the processors the process may run on
// allow: none on two (the drawing thread and the game's threads fill them),
// the machine's count when it may run on all of them, never more.
TEST(CpuPicture, WorkersForTheProcessorsThePictureMayRunOn)
{
    struct Case {
        int cpus, hardware, workers;
    };
    const Case cases[] = {{1, 8, 0}, {2, 8, 0}, {4, 8, 2}, {8, 8, 6}, {12, 8, 6}, {13, 16, 11}, {0, 8, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cpus << " of " << c.hardware);
        EXPECT_EQ(picture_workers(c.cpus, c.hardware), c.workers);
    }
}

}  // namespace
}  // namespace host

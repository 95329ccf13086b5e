// The CPU raster's picture as texture bytes: the same bytes as the raster's
// own conversion, for every kind of sample (no layer, either layer, both,
// colours outside 0 to 1, not-a-number), without antialiasing and with it.
#include "host/picture/cpu_picture.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "video/raster/row_pool.h"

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

// Bytes in which write_cpu_picture differs from the raster's own conversion,
// into rows `pad` bytes wider than the picture (the padding must stay as it was).
size_t bytes_differing(const video::Raster& raster, int n, size_t pad)
{
    const int w = raster.width / n, h = raster.height / n;
    const size_t pitch = size_t(w) * 4 + pad;
    std::vector<uint8_t> want(pitch * size_t(h), 0xAB), got(pitch * size_t(h), 0xAB);
    raster.to_premultiplied(want.data(), pitch, n);
    write_cpu_picture(raster, n, got.data(), int(pitch));
    size_t differ = 0;
    for (size_t i = 0; i < want.size(); ++i)
        differ += want[i] != got[i];
    return differ;
}

TEST(CpuPicture, TheRastersOwnBytesForEveryKindOfSample)
{
    std::mt19937 rng(7);
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        video::Raster raster;
        raster.resize(301 * n, 67 * n, 226 * n);
        // The layers are written by hand below, in every line.
        std::fill(raster.layer_lines.begin(), raster.layer_lines.end(), uint8_t(1));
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
        EXPECT_EQ(bytes_differing(raster, n, 12), 0u);
        // Lines no translucent pass drew in are made from the colour alone
        // (two pixels at a time where the CPU can): a run of them, and a
        // single one beside marked lines.
        for (int y = 0; y < raster.height; ++y) {
            if (y % 5 == 3 || (y >= 2 * n && y < 6 * n))
                continue;
            raster.layer_lines[size_t(y)] = 0;
            for (int x = 0; x < raster.width; ++x) {
                raster.layer1[size_t(y) * size_t(raster.width) + size_t(x)] = {};
                raster.layer2[size_t(y) * size_t(raster.width) + size_t(x)] = {};
            }
        }
        EXPECT_EQ(bytes_differing(raster, n, 12), 0u);
    }
}

// Each row's spans, read off the written bytes one word at a time.
std::vector<RowSpan> scanned_spans(const std::vector<uint8_t>& bytes, size_t pitch, int w, int h)
{
    std::vector<RowSpan> out(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        RowSpan& s = out[size_t(y)];
        int df = -1, de = 0, of = -1, oe = 0;
        for (int x = 0; x < w; ++x) {
            uint32_t word = 0;
            std::memcpy(&word, &bytes[size_t(y) * pitch + size_t(x) * 4], 4);
            if (word != 0) {
                df = df < 0 ? x : df;
                de = x + 1;
            }
            if ((word >> 24) != 0xff) {
                of = of < 0 ? x : of;
                oe = x + 1;
            }
        }
        s = RowSpan{std::max(df, 0), de, std::max(of, 0), oe};
    }
    return out;
}

// The spans that come with the picture: where a row holds anything (a word
// not 0) and where anything under it can show (an alpha below 255), for
// rows empty, opaque, opaque with a hole, and with a dot of colour or a
// translucent layer at either end, at each antialiasing level, read off each
// row in a copy of its own or where it is written.
TEST(CpuPicture, EachRowsSpansBoundItsDrawnAndItsOpenWords)
{
    constexpr int W = 61, H = 9;
    for (const auto& [n, in_place] : {std::pair{1, false}, {2, false}, {3, false}, {1, true}, {2, true}}) {
        SCOPED_TRACE(std::to_string(n) + (in_place ? " in place" : ""));
        video::Raster raster;
        raster.resize(W * n, H * n, 46 * n);
        const auto fill = [&](int y, int x0, int x1, video::Raster::Pixel colour, video::Raster::Pixel layer) {
            for (int sy = 0; sy < n; ++sy)
                for (int x = x0 * n; x < x1 * n; ++x) {
                    const size_t i = size_t(y * n + sy) * size_t(W * n) + size_t(x);
                    raster.color[i] = colour;
                    raster.layer1[i] = layer;
                    raster.layer2[i] = {};
                }
        };
        const video::Raster::Pixel none{}, opaque{0.5f, 0.25f, 1, 1}, glass{0.5f, 0.5f, 0, 0.5f};
        fill(0, 0, W, none, none);        // empty
        fill(1, 0, W, opaque, none);      // opaque
        fill(2, 0, W, opaque, none);      // opaque but a hole at 30..33
        fill(2, 30, 33, none, none);
        fill(3, 0, W, none, none);        // a dot of colour at 5..9
        fill(3, 5, 9, opaque, none);
        fill(4, 0, W, none, none);        // one opaque word at each end
        fill(4, 0, 1, opaque, none);
        fill(4, W - 1, W, opaque, none);
        fill(5, 0, W, opaque, none);      // a translucent layer at the last three
        fill(5, W - 3, W, opaque, glass);
        fill(6, 0, W, opaque, glass);     // translucent all along
        fill(7, 0, W, none, glass);       // the layer alone
        fill(8, 0, W, none, none);        // colour at the last word only
        fill(8, W - 1, W, opaque, none);
        const size_t pitch = size_t(W) * 4 + 8;
        std::vector<uint8_t> bytes(pitch * H, 0xAB);
        std::vector<RowSpan> spans;
        write_cpu_picture(raster, n, bytes.data(), int(pitch), &spans, in_place);
        ASSERT_EQ(spans.size(), size_t(H));
        // Each span holds the words found one at a time and reaches at most
        // three words past them (they are found four at a time); empty only
        // where nothing was found.
        const std::vector<RowSpan> exact = scanned_spans(bytes, pitch, W, H);
        for (int y = 0; y < H; ++y) {
            SCOPED_TRACE(y);
            const RowSpan& got = spans[size_t(y)];
            const RowSpan& want = exact[size_t(y)];
            for (const auto& [a, b, wa, wb] : {std::array<int, 4>{got.drawn_first, got.drawn_end, want.drawn_first,
                                                                   want.drawn_end},
                                               {got.open_first, got.open_end, want.open_first, want.open_end}}) {
                ASSERT_EQ(a < b, wa < wb);
                if (wa < wb) {
                    EXPECT_LE(a, wa);
                    EXPECT_GT(a, wa - 4);
                    EXPECT_GE(b, wb);
                    EXPECT_LT(b, wb + 4);
                }
            }
        }
        // By hand: empty; opaque; the hole; the dot; the last word alone.
        EXPECT_EQ(spans[0].drawn_first, spans[0].drawn_end);
        EXPECT_EQ(spans[1].open_first, spans[1].open_end);
        EXPECT_EQ(spans[1].drawn_end - spans[1].drawn_first, W);
        EXPECT_EQ(exact[2], (RowSpan{0, W, 30, 33}));
        EXPECT_EQ(exact[3], (RowSpan{5, 9, 0, W}));
        EXPECT_EQ(exact[8], (RowSpan{W - 1, W, 0, W - 1}));
        EXPECT_EQ(spans[8].drawn_end, W);
    }
}

// A square of `colour` from (x0, y0) to (x1, y1) at depth z, in a
// full-screen view; translucent squares go to the first or second layer.
video::Mesh square(float x0, float y0, float x1, float y1, float z, std::array<uint8_t, 4> colour, int layer)
{
    video::Mesh mesh;
    for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}}) {
        video::Vertex v;
        v.x = x;
        v.y = y;
        v.z = z;
        v.nz = v.fz = 1;
        v.r = colour[0];
        v.g = colour[1];
        v.b = colour[2];
        v.a = colour[3];
        mesh.vertices.push_back(v);
    }
    mesh.quad_start.assign(2, 0);
    mesh.translucent = layer > 0;
    mesh.second_layer = layer == 2;
    return mesh;
}

// A drawn scene whose translucent squares cover some lines only: the lines
// without layers and the lines with them both give the raster's own bytes,
// at every antialiasing level and in bands on workers or on one thread.
TEST(CpuPicture, TheRastersOwnBytesForLinesWithAndWithoutLayers)
{
    video::Scene scene;
    video::Viewport vp;
    vp.left = -1;
    vp.right = 1;
    vp.bottom = -0.75f;
    vp.top = 0.75f;
    vp.texture_detail = 1;
    vp.full_screen = true;
    video::Model model;
    model.matrix.identity();
    model.meshes = std::make_shared<const std::vector<video::Mesh>>(std::vector<video::Mesh>{
        square(-20, -20, 20, 20, -12, {40, 90, 200, 255}, 0),    // the whole picture, opaque
        square(-4, 1, 3, 3, -10, {250, 30, 60, 140}, 1),         // the upper lines: first layer
        square(-2, -3.5f, 5, -1, -9, {20, 240, 90, 100}, 2),     // the lower lines: second layer
        square(1, 1.5f, 6, 3, -8, {200, 200, 20, 180}, 2),        // over the first: both layers
    });
    vp.models.push_back(model);
    scene.viewports.push_back(vp);
    scene.seq = video::next_scene_seq();
    const std::vector<uint16_t> texture(size_t(2048) * 2048, 0);
    for (int workers : {0, 3})
        for (int n : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, level " << n);
            row_pool pool(workers);
            video::Raster raster;
            raster.pool = &pool;
            raster.resize(248 * n, 192 * n, 248 * n);
            raster.render(scene, texture.data());
            int with = 0;
            for (uint8_t line : raster.layer_lines)
                with += line;
            EXPECT_GT(with, 0);
            EXPECT_LT(with, raster.height / 2);
            EXPECT_EQ(bytes_differing(raster, n, 8), 0u);
        }
}

// The CPU's 3D has as many workers as the processors the process may run on
// allow: one on two (the game's threads leave most of the second idle) and
// on three, the machine's count when it may run on all of them, never more.
TEST(CpuPicture, WorkersForTheProcessorsThePictureMayRunOn)
{
    struct Case {
        int cpus, hardware, workers;
    };
    const Case cases[] = {{1, 8, 0}, {2, 8, 1}, {3, 8, 1}, {4, 8, 2}, {8, 8, 6}, {12, 8, 6}, {13, 16, 11}, {0, 8, 0}, {2, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cpus << " of " << c.hardware);
        EXPECT_EQ(picture_workers(c.cpus, c.hardware), c.workers);
    }
}

}  // namespace
}  // namespace host

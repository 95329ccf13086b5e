// What a frame uploads and how its polygons become draw calls, without a
// device: texture rows merged from the changed rectangles, fan triangles
// (drawn a little wider than they are) and runs of one item.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "video/gpu/r3d_gpu.h"
#include "video/gpu/shader_blobs.h"
#include "video/raster_kit.h"

namespace {

using Rows = std::vector<R3dGpu::RowRange>;
using Rects = std::vector<hdn::Halden::TexUpload>;

bool same(const Rows& a, const Rows& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || a[i].count != b[i].count) return false;
    return true;
}

std::string show(const Rows& rows) {
    std::string s;
    for (const auto& r : rows) s += "(" + std::to_string(r.first) + "+" + std::to_string(r.count) + ")";
    return s;
}

TEST(R3dGpuUploads, RowsMergeWhenTheyTouchAndStayApartOtherwise) {
    struct Case {
        const char* what;
        Rects rects;
        Rows rows;
    } cases[] = {
        {"touching ranges merge", {{0, 10, 64, 10}, {500, 20, 8, 10}}, {{10, 20}}},
        {"a gap of one row keeps two", {{0, 10, 64, 10}, {0, 21, 64, 9}}, {{10, 10}, {21, 9}}},
        {"unsorted and overlapping", {{0, 50, 1, 10}, {0, 5, 1, 3}, {0, 45, 1, 30}, {0, 6, 1, 1}}, {{5, 3}, {45, 30}}},
        {"x and width do not matter", {{2040, 7, 8, 1}}, {{7, 1}}},
        {"cut at the last row", {{0, 2040, 16, 20}}, {{2040, 8}}},
        {"y wraps at 2048 rows", {{0, 2048 + 3, 16, 2}}, {{3, 2}}},
        {"an empty rectangle uploads nothing", {{0, 100, 16, 0}}, {}},
        {"nothing changed", {}, {}},
    };
    for (const Case& c : cases) {
        const Rows got = R3dGpu::upload_rows(c.rects, false);
        EXPECT_TRUE(same(got, c.rows)) << c.what << ": " << show(got);
    }
}

TEST(R3dGpuUploads, PastTwoHundredFiftySixRectanglesOrAFullFrameEverythingGoes) {
    Rects rects;
    for (uint32_t i = 0; i < 256; ++i) rects.push_back({0, i * 8, 4, 1});
    EXPECT_EQ(R3dGpu::upload_rows(rects, false).size(), 256u);  // rows 8 apart: no merging
    rects.push_back({0, 2047, 4, 1});
    EXPECT_TRUE(same(R3dGpu::upload_rows(rects, false), {{0, 2048}}));
    EXPECT_TRUE(same(R3dGpu::upload_rows({}, true), {{0, 2048}}));
}

TEST(R3dGpuShaders, SpirvComesFirstThenMetalSourceAndDxilIsNotBuilt) {
    const struct {
        SDL_GPUShaderFormat offered, taken;
        const char* entry;
    } cases[] = {
        {SDL_GPU_SHADERFORMAT_SPIRV | SDL_GPU_SHADERFORMAT_MSL, SDL_GPU_SHADERFORMAT_SPIRV, "main"},
        {SDL_GPU_SHADERFORMAT_MSL | SDL_GPU_SHADERFORMAT_METALLIB, SDL_GPU_SHADERFORMAT_MSL, "main0"},
        {SDL_GPU_SHADERFORMAT_DXIL | SDL_GPU_SHADERFORMAT_MSL, SDL_GPU_SHADERFORMAT_MSL, "main0"},
        {SDL_GPU_SHADERFORMAT_DXIL | SDL_GPU_SHADERFORMAT_DXBC, 0, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R3dGpu::shader_format(c.offered), c.taken) << c.offered;
        if (c.entry) {
            EXPECT_STREQ(R3dGpu::entry_point(c.taken), c.entry);
        }
    }
}

// Every program in both forms: SPIR-V starts with its magic word; the Metal
// text has the renamed entry point and no terminating zero.
TEST(R3dGpuShaders, EveryProgramIsBuiltInBothForms) {
    for (int i = 0; i < SHADERS; ++i) {
        const ShaderBlob& b = shader_blobs[i];
        ASSERT_GE(b.spirv_size, 20u) << i;
        EXPECT_EQ(b.spirv_size % 4, 0u) << i;
        uint32_t magic;
        std::memcpy(&magic, b.spirv, 4);
        EXPECT_EQ(magic, 0x07230203u) << i;
        const std::string msl(reinterpret_cast<const char*>(b.msl), b.msl_size);
        EXPECT_NE(msl.find("main0("), std::string::npos) << i;
        EXPECT_NE(msl.back(), '\0') << i;
    }
}

// What a SPIR-V program declares, by SDL's resource sets: a vertex program's
// textures and storage buffers in set 0 and its uniform buffers in set 1, a
// fragment program's in sets 2 and 3 (a texture is a UniformConstant
// variable; the other variables of the first set are storage buffers).
struct Declared {
    int model = -1;  // the entry point's execution model: 0 vertex, 4 fragment
    uint32_t sets[4][2] = {};  // per set: textures, other variables
};
Declared declared(const ShaderBlob& b) {
    std::vector<uint32_t> w(b.spirv_size / 4);
    std::memcpy(w.data(), b.spirv, w.size() * 4);
    std::map<uint32_t, uint32_t> set_of, class_of;
    Declared d;
    for (size_t i = 5; i < w.size() && (w[i] >> 16); i += w[i] >> 16) {
        const uint32_t op = w[i] & 0xFFFF;
        if (op == 15) d.model = static_cast<int>(w[i + 1]);                // OpEntryPoint
        if (op == 71 && w[i + 2] == 34) set_of[w[i + 1]] = w[i + 3];        // OpDecorate DescriptorSet
        if (op == 59) class_of[w[i + 2]] = w[i + 3];                         // OpVariable
    }
    for (const auto& [id, set] : set_of)
        if (set < 4) ++d.sets[set][class_of.at(id) == 0 ? 0 : 1];
    return d;
}

TEST(R3dGpuShaders, EachProgramIsMadeWithTheResourcesItDeclares) {
    for (int i = 0; i < SHADERS; ++i) {
        SCOPED_TRACE(i);
        const Declared d = declared(shader_blobs[i]);
        const R3dGpu::ShaderResources r = R3dGpu::shader_resources(i);
        ASSERT_TRUE(d.model == 0 || d.model == 4);
        const bool vertex = d.model == 0;
        EXPECT_EQ(r.stage, vertex ? SDL_GPU_SHADERSTAGE_VERTEX : SDL_GPU_SHADERSTAGE_FRAGMENT);
        const uint32_t(&own)[2] = d.sets[vertex ? 0 : 2];
        EXPECT_EQ(r.samplers, own[0]);
        EXPECT_EQ(r.storage_buffers, own[1]);
        EXPECT_EQ(r.uniform_buffers, d.sets[vertex ? 1 : 3][0] + d.sets[vertex ? 1 : 3][1]);
        // Nothing in the other stage's sets.
        for (int set : {vertex ? 2 : 0, vertex ? 3 : 1}) EXPECT_EQ(d.sets[set][0] + d.sets[set][1], 0u) << set;
    }
}

// A raster with hand-made polygons: one item per mesh of one viewport.
struct Staged {
    video::Scene scene = video::rkit::scene_of({video::rkit::model_of(
        {video::rkit::rect_mesh(0, 0, 10, 10, 5, 1, 2, 3), video::rkit::rect_mesh(0, 0, 10, 10, 5, 1, 2, 3)})});
    video::Raster raster;
    Staged() {
        raster.resize(496, 384, 0);
        for (int m = 0; m < 2; ++m) {
            video::Raster::Item it;
            it.viewport = &scene.viewports[0];
            it.model = &scene.viewports[0].models[0];
            it.mesh = &(*it.model->meshes)[size_t(m)];
            it.right = 496, it.bottom = 384, it.w = 496, it.h = 384;
            raster.items.push_back(it);
        }
    }
    void add(int item, int corners, bool curved, int range) {
        video::Raster::Tri t;
        t.item = item, t.count = corners, t.curved = curved;
        for (int k = 0; k < corners; ++k) {
            t.sx[k] = float(10 * k), t.sy[k] = float(k * k), t.inv_w[k] = 0.5f;
            t.attr[k][video::Raster::AU] = float(k);
        }
        int* r = raster.ranges[range / 6][(range / 3) % 2][range % 3];
        if (r[1] == 0) r[0] = r[1] = static_cast<int>(raster.tris.size());
        raster.tris.push_back(t);
        r[1] = static_cast<int>(raster.tris.size());
    }
};

// Corner k of a staged polygon: u x inv_w is k, so u is k x 2 (w = 2).
int corner_of(const R3dGpu::Vertex& v) { return static_cast<int>(v.tex[0] / 2 + 0.5f); }

// Without a device the renderer draws nothing and says it was not started.
TEST(R3dGpuStaging, ARendererNotStartedDrawsNothing) {
    Staged s;
    s.add(0, 3, false, 0);
    R3dGpu gpu;
    std::vector<uint16_t> tex(2048 * 2048);
    std::vector<hdn::Halden::TexUpload> uploads;
    EXPECT_FALSE(gpu.render(s.scene, s.raster, tex, uploads));
    EXPECT_EQ(gpu.error, "not started");
    EXPECT_EQ(gpu.output(496, 384, 1), nullptr);
}

TEST(R3dGpuStaging, FiveCornersBecomeAFanInOneRun) {
    Staged s;
    s.add(0, 5, false, 0);
    R3dGpu gpu;
    std::vector<R3dGpu::Run> runs;
    uint32_t start[25];
    gpu.stage(s.raster, runs, start);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, 0u);
    EXPECT_EQ(runs[0].count, 9u);
    ASSERT_EQ(gpu.vertices.size(), 9u);
    const int fan[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(corner_of(gpu.vertices[size_t(i)]), fan[i]) << "vertex " << i;
    // Eight corners, the most a clipped polygon has: six triangles, the last (0, 6, 7).
    Staged eight;
    eight.add(0, 8, false, 0);
    gpu.stage(eight.raster, runs, start);
    ASSERT_EQ(gpu.vertices.size(), 18u);
    EXPECT_EQ(corner_of(gpu.vertices[15]), 0);
    EXPECT_EQ(corner_of(gpu.vertices[16]), 6);
    EXPECT_EQ(corner_of(gpu.vertices[17]), 7);
    gpu.stage(s.raster, runs, start);
    // The clip position carries w = 1 / inv_w; depth is 0.001 before the divide.
    EXPECT_FLOAT_EQ(gpu.vertices[0].clip[3], 2.0f);
    EXPECT_FLOAT_EQ(gpu.vertices[0].clip[2], 0.001f);
    EXPECT_EQ(gpu.vertices[0].quad, R3dGpu::NO_QUAD);
    EXPECT_EQ(start[0], 0u);
    EXPECT_EQ(start[1], 1u);
    EXPECT_EQ(start[24], 1u);
}

// A triangle is staged wider by the margin on every side, its corners'
// attributes read from its planes there, and it carries its own corners for
// the fragment program's coverage test.
TEST(R3dGpuStaging, ATriangleIsWidenedAlongItsPlanesAndKeepsItsCorners) {
    Staged s;
    video::Raster::Tri t;
    t.item = 0, t.count = 3;
    const float x[3] = {100, 140, 100}, y[3] = {50, 50, 80};
    for (int k = 0; k < 3; ++k) {
        t.sx[k] = x[k], t.sy[k] = y[k];
        // inv_w and u x inv_w both planes in x and y: u = (1 + x / 100) / inv_w.
        t.inv_w[k] = 0.5f + y[k] / 200;
        t.attr[k][video::Raster::AU] = 1 + x[k] / 100;
    }
    s.raster.tris.push_back(t);
    s.raster.ranges[0][0][0][0] = 0, s.raster.ranges[0][0][0][1] = 1;
    R3dGpu gpu;
    std::vector<R3dGpu::Run> runs;
    uint32_t start[25];
    gpu.stage(s.raster, runs, start);
    ASSERT_EQ(gpu.vertices.size(), 3u);
    // The corners moved out: the right angle by the margin along both axes,
    // the others along their edges' normals.
    const double m = R3dGpu::WIDEN, hyp = std::sqrt(40.0 * 40 + 30 * 30);
    const double want_x[3] = {100 - m, 140 + m * (1 + 40 / hyp) / (30 / hyp), 100 - m};
    const double want_y[3] = {50 - m, 50 - m, 80 + m * (1 + 30 / hyp) / (40 / hyp)};
    for (int k = 0; k < 3; ++k) {
        const R3dGpu::Vertex& v = gpu.vertices[size_t(k)];
        const double w = v.clip[3];
        const double sx = (v.clip[0] / w + 1) * 496 / 2, sy = (1 - v.clip[1] / w) * 384 / 2;
        EXPECT_NEAR(sx, want_x[k], 1e-3) << k;
        EXPECT_NEAR(sy, want_y[k], 1e-3) << k;
        EXPECT_NEAR(1 / w, 0.5 + sy / 200, 1e-6) << k;             // inv_w from its plane
        EXPECT_NEAR(v.tex[0] / w, 1 + sx / 100, 1e-4) << k;  // u x inv_w from its plane
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(v.tri[2 * c], x[c]) << k;
            EXPECT_EQ(v.tri[2 * c + 1], y[c]) << k;
        }
    }

    // The same triangle with its corners in the other turning order (a
    // negative area) is widened the same.
    video::Raster::Tri turned = t;
    for (int k : {1, 2}) {
        const int from = 3 - k;
        turned.sx[k] = t.sx[from], turned.sy[k] = t.sy[from], turned.inv_w[k] = t.inv_w[from];
        turned.attr[k][video::Raster::AU] = t.attr[from][video::Raster::AU];
    }
    s.raster.tris[0] = turned;
    gpu.stage(s.raster, runs, start);
    ASSERT_EQ(gpu.vertices.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const R3dGpu::Vertex& v = gpu.vertices[size_t(k)];
        const double w = v.clip[3];
        const int from = k == 0 ? 0 : 3 - k;
        EXPECT_NEAR((v.clip[0] / w + 1) * 496 / 2, want_x[from], 1e-3) << k;
        EXPECT_NEAR((1 - v.clip[1] / w) * 384 / 2, want_y[from], 1e-3) << k;
    }
    s.raster.tris[0] = t;

    // The least triangle the raster draws, half a pixel of area, is widened
    // too: its right angle moves out by the margin along both axes.
    video::Raster::Tri small = t;
    small.sx[1] = 101, small.sy[2] = 51;
    s.raster.tris[0] = small;
    gpu.stage(s.raster, runs, start);
    ASSERT_EQ(gpu.vertices.size(), 3u);
    {
        const R3dGpu::Vertex& v = gpu.vertices[0];
        const double w = v.clip[3];
        EXPECT_NEAR((v.clip[0] / w + 1) * 496 / 2, 100 - m, 1e-3);
        EXPECT_NEAR((1 - v.clip[1] / w) * 384 / 2, 50 - m, 1e-3);
    }
    // A sliver: its sharp corner (an angle of atan(1 / 72)) would move out
    // m / sin(angle / 2), some 4.5 pixels; it moves 4, on the same line, its
    // inv_w still read from the plane there.
    video::Raster::Tri sliver = t;
    sliver.sx[1] = 172, sliver.sy[2] = 51;
    for (int k = 0; k < 3; ++k) sliver.inv_w[k] = 0.5f + sliver.sy[k] / 200;
    s.raster.tris[0] = sliver;
    gpu.stage(s.raster, runs, start);
    ASSERT_EQ(gpu.vertices.size(), 3u);
    {
        const R3dGpu::Vertex& v = gpu.vertices[1];
        const double w = v.clip[3];
        const double sx = (v.clip[0] / w + 1) * 496 / 2, sy = (1 - v.clip[1] / w) * 384 / 2;
        // Out along the corner's bisector.
        const double half = std::atan(1.0 / 72) / 2;
        EXPECT_NEAR(sx, 172 + 4 * std::cos(half), 1e-3);
        EXPECT_NEAR(sy, 50 - 4 * std::sin(half), 1e-4);
        EXPECT_NEAR(1 / w, 0.5 + sy / 200, 1e-6);
    }
    s.raster.tris[0] = t;

    // A plane close to edge-on: moved out, the first corner would lie where
    // inv_w is below 0, so the triangle is staged as it is.
    s.raster.tris[0].inv_w[0] = 0.001f;
    gpu.stage(s.raster, runs, start);
    ASSERT_EQ(gpu.vertices.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const R3dGpu::Vertex& v = gpu.vertices[size_t(k)];
        const double w = v.clip[3];
        ASSERT_GT(w, 0) << k;
        EXPECT_NEAR((v.clip[0] / w + 1) * 496 / 2, x[k], 1e-3) << k;
        EXPECT_NEAR((1 - v.clip[1] / w) * 384 / 2, y[k], 1e-3) << k;
    }
}

TEST(R3dGpuStaging, RunsSplitByItemAndByRangeAndCurvedQuadsGetARecord) {
    Staged s;
    s.add(0, 3, false, 0);
    s.add(0, 4, true, 0);   // same item: same run, which now holds a quad
    s.add(1, 3, false, 0);  // another item in the same viewport: a new run
    s.add(1, 3, false, 1);  // the same item in the next range: a new run
    R3dGpu gpu;
    std::vector<R3dGpu::Run> runs;
    uint32_t start[25];
    gpu.stage(s.raster, runs, start);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].count, 3u + 6u);
    EXPECT_EQ(runs[0].has_quad, 1);
    EXPECT_EQ(runs[1].item, 1);
    EXPECT_EQ(runs[1].first, 9u);
    EXPECT_EQ(runs[1].has_quad, 0);
    EXPECT_EQ(start[1], 2u);
    EXPECT_EQ(start[2], 3u);
    ASSERT_EQ(gpu.quad_records.size(), 1u);
    for (int i = 3; i < 9; ++i) EXPECT_EQ(gpu.vertices[size_t(i)].quad, 0u);
    EXPECT_EQ(gpu.vertices[2].quad, R3dGpu::NO_QUAD);
    // The record holds the corners as the raster gave them.
    EXPECT_FLOAT_EQ(gpu.quad_records[0].corner[3][0], 30.0f);
    EXPECT_FLOAT_EQ(gpu.quad_records[0].corner[3][1], 9.0f);
    EXPECT_FLOAT_EQ(gpu.quad_records[0].corner[3][2], 0.5f);
    EXPECT_FLOAT_EQ(gpu.quad_records[0].corner[0][3], 0.0f);  // not convex
    s.raster.tris[1].convex = 1;
    gpu.stage(s.raster, runs, start);
    ASSERT_EQ(gpu.quad_records.size(), 1u);
    EXPECT_FLOAT_EQ(gpu.quad_records[0].corner[0][3], 1.0f);
}

}  // namespace

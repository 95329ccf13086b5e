#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "video/raster/row_pool.h"
#include "video/raster/same_on_every_path.h"
#include "video/raster_kit.h"

namespace video {
namespace {

using namespace rkit;

struct Fixture {
    row_pool pool{0};
    Raster r;
    std::vector<uint16_t> tex = std::vector<uint16_t>(2048 * 2048);
    Fixture(int w = 496, int h = 384) {
        r.pool = &pool;
        r.resize(w, h, 0);
    }
    // Draws with the raster's walk; every other walk must draw it alike.
    void render(const Scene& s) {
        r.render(s, tex.data());
        expect_same_on_every_path(r, s, tex.data(), pool);
    }
    const Raster::Pixel& px(int x, int y) const { return r.color[size_t(y) * r.width + x]; }
    const Raster::Pixel& l1(int x, int y) const { return r.layer1[size_t(y) * r.width + x]; }
};

TEST(Raster, ResizeCentresTheFourThreePart) {
    Fixture f;
    f.r.resize(1344, 384, 0);
    EXPECT_EQ(f.r.width43, 496);
    EXPECT_EQ(f.r.x_offset, 424);
    EXPECT_EQ(f.r.scale_x, 1.0f);
    EXPECT_EQ(f.r.scale_y, 1.0f);
    EXPECT_EQ(f.r.color.size(), 1344u * 384u);
    f.r.resize(100, 384, 0);  // width43 capped at the width
    EXPECT_EQ(f.r.width43, 100);
    f.r.drop_buffers();
    EXPECT_TRUE(f.r.color.empty());
    f.r.render(Scene{}, nullptr);  // allocates again
    EXPECT_EQ(f.r.color.size(), 100u * 384u);
    // A width43 above 0 is taken as it is, down to 1.
    for (int w43 : {640, 1}) {
        f.r.resize(1344, 384, w43);
        EXPECT_EQ(f.r.width43, w43);
        EXPECT_EQ(f.r.x_offset, (1344 - w43) / 2);
        EXPECT_EQ(f.r.scale_x, static_cast<float>(w43) / 496.0f);
    }
}

TEST(Raster, APictureOfOnePixelIsDrawn) {
    Fixture f(1, 1);
    ASSERT_EQ(f.r.color.size(), 1u);
    f.render(scene_of({model_of({rect_mesh(0, 0, 496, 384, 5, 255, 0, 0)})}));
    EXPECT_EQ(f.px(0, 0), (Raster::Pixel{1, 0, 0, 1}));
}

TEST(Raster, WhiteSceneIsOpaqueWhite) {
    Fixture f(64, 48);
    Scene s = scene_of({model_of({rect_mesh(0, 0, 496, 384, 5, 255, 0, 0)})});
    s.white = 1;
    f.render(s);
    for (const auto& p : f.r.color) ASSERT_EQ(p, (Raster::Pixel{1, 1, 1, 1}));
}

TEST(Raster, FlatRedPolygonAndItsEdges) {
    Fixture f;
    f.render(scene_of({model_of({rect_mesh(100, 50, 200, 150, 5, 255, 0, 0)})}));
    EXPECT_EQ(f.px(150, 100), (Raster::Pixel{1, 0, 0, 1}));
    EXPECT_EQ(f.px(100, 50), (Raster::Pixel{1, 0, 0, 1}));
    EXPECT_EQ(f.px(199, 149), (Raster::Pixel{1, 0, 0, 1}));
    EXPECT_EQ(f.px(99, 100)[3], 0.0f);
    EXPECT_EQ(f.px(200, 100)[3], 0.0f);
    EXPECT_EQ(f.px(150, 150)[3], 0.0f);
    int count = 0;
    for (const auto& p : f.r.color) count += p[3] == 1;
    EXPECT_EQ(count, 100 * 100);
    EXPECT_FLOAT_EQ(f.r.depth[size_t(100) * 496 + 150], 0.2f);
}

// A triangle reaching into the picture with its first corner alone, from
// each side in turn (the other two corners past that edge, inside the guard
// band, so nothing is clipped), draws the pixels by that corner.
TEST(Raster, ATriangleReachingInWithItsFirstCornerAloneIsDrawn) {
    const struct {
        const char* side;
        float x[3], y[3];
        int px, py;  // a pixel by the first corner
    } cases[] = {
        {"right", {480, 600, 600}, {192, 142, 242}, 490, 192},
        {"left", {16, -100, -100}, {192, 242, 142}, 5, 192},
        {"bottom", {248, 298, 198}, {368, 450, 450}, 248, 378},
        {"top", {248, 198, 298}, {16, -60, -60}, 248, 5},
    };
    for (const auto& c : cases) {
        Fixture f;
        Mesh m;
        for (int k = 0; k < 3; ++k) {
            Vertex v = at_pixel(c.x[k], c.y[k], 5);
            v.r = 255;
            m.vertices.push_back(v);
        }
        m.quad_start = {0};
        f.render(scene_of({model_of({m})}));
        EXPECT_EQ(f.px(c.px, c.py), (Raster::Pixel{1, 0, 0, 1})) << c.side;
    }
}

// A viewport's rectangle in the picture: from trunc(x x scale_x) plus the
// 4:3 part's offset, trunc(scale x size) wide and high, clipped to the
// picture; a polygon larger than its frustum fills exactly that rectangle.
// A full-screen viewport spans the whole width, its frustum widened by
// width / width43, so the 4:3 frame lands in the middle.
TEST(Raster, ViewportsLandOnTheirRectangleOfThePicture) {
    struct Case {
        const char* name;
        int w, h, w43;
        float x, y, width, height;
        int left, top, right, bottom;  // the drawn pixels, right and bottom exclusive
    };
    const Case cases[] = {
        {"arcade size", 496, 384, 0, 100.5f, 50.25f, 200, 100, 100, 50, 300, 150},
        {"a wide picture: past the offset", 1344, 384, 0, 100.5f, 50.25f, 200, 100, 524, 50, 724, 150},
        {"twice the size", 992, 768, 0, 100.5f, 50.25f, 200.25f, 100.75f, 201, 100, 601, 301},
        {"twice as high, as wide", 1000, 768, 496, 100.5f, 50.25f, 200, 100, 352, 100, 552, 300},
        {"clipped at the right and bottom", 496, 384, 0, 400, 300, 200, 200, 400, 300, 496, 384},
    };
    for (const Case& c : cases) {
        Fixture f(c.w, c.h);
        f.r.resize(c.w, c.h, c.w43);
        Viewport vp = full_viewport();
        vp.full_screen = false;
        vp.x = c.x, vp.y = c.y, vp.width = c.width, vp.height = c.height;
        f.render(scene_of({model_of({rect_mesh(-100, -100, 596, 484, 5, 255, 0, 0)})}, vp));
        int left = c.w, top = c.h, right = 0, bottom = 0, count = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (f.px(x, y)[3] == 1) {
                    left = std::min(left, x), right = std::max(right, x + 1);
                    top = std::min(top, y), bottom = std::max(bottom, y + 1);
                    ++count;
                }
        EXPECT_EQ(left, c.left) << c.name;
        EXPECT_EQ(top, c.top) << c.name;
        EXPECT_EQ(right, c.right) << c.name;
        EXPECT_EQ(bottom, c.bottom) << c.name;
        EXPECT_EQ(count, (c.right - c.left) * (c.bottom - c.top)) << c.name;
    }
    // Full screen on 1344 x 384: the frame's columns 0..496 are 424..920.
    Fixture f(1344, 384);
    f.render(scene_of({model_of({rect_mesh(0, 100, 496, 200, 5, 255, 0, 0)})}));
    for (int x : {423, 921}) EXPECT_EQ(f.px(x, 150)[3], 0.0f) << x;
    for (int x : {425, 919}) EXPECT_EQ(f.px(x, 150)[3], 1.0f) << x;
}

TEST(Raster, BothWindingsDrawTheSamePixels) {
    Fixture a, b;
    Mesh m = rect_mesh(10.3f, 20.7f, 300.2f, 200.9f, 3, 0, 255, 0);
    m.vertices[1].x += 0.37f;  // not a rectangle
    Mesh rev = m;
    std::swap(rev.vertices[1], rev.vertices[2]);
    std::swap(rev.vertices[4], rev.vertices[5]);
    rev.quad_start = {0, 0};
    m.quad_start = {0, 0};
    a.render(scene_of({model_of({m})}));
    b.render(scene_of({model_of({rev})}));
    EXPECT_EQ(a.r.color, b.r.color);
}

TEST(Raster, NearPlaneClippingAndFacing) {
    Fixture f;
    Mesh m;
    Vertex a = at_pixel(100, 100, 5), b = at_pixel(300, 100, 5), c = at_pixel(200, 300, 5);
    c.x = 0, c.y = 0, c.z = -0.0005f;  // between the camera and the near plane
    m.vertices = {a, b, c};
    m.quad_start = {0};
    Scene s = scene_of({model_of({m})});
    f.r.prepare(s);
    ASSERT_EQ(f.r.tris.size(), 1u);
    EXPECT_EQ(f.r.tris[0].count, 4);
    for (int k = 0; k < 4; ++k) EXPECT_GT(f.r.tris[0].inv_w[k], 0.0f);

    // A quad whose four corners face away is dropped whole.
    Mesh away = rect_mesh(100, 100, 200, 200, 5, 255, 255, 255);
    for (auto& v : away.vertices) v.fz = -1;
    Scene t = scene_of({model_of({away})});
    f.r.prepare(t);
    EXPECT_TRUE(f.r.tris.empty());
    // One corner facing the camera keeps a quad, and a triangle, whichever
    // corner it is.
    const std::vector<size_t> at[4] = {{0, 3}, {1}, {2, 4}, {5}};  // each corner's vertices in the pair
    for (int front = 0; front < 4; ++front) {
        Mesh one = away;
        for (size_t i : at[front]) one.vertices[i].fz = 1;
        Scene u = scene_of({model_of({one})});
        f.r.prepare(u);
        EXPECT_EQ(f.r.tris.size(), 1u) << "quad, corner " << front;
        if (front == 3) continue;
        Mesh tri;
        tri.vertices = {away.vertices[0], away.vertices[1], away.vertices[2]};
        tri.vertices[size_t(front)].fz = 1;
        tri.quad_start = {0};
        Scene w = scene_of({model_of({tri})});
        f.r.prepare(w);
        EXPECT_EQ(f.r.tris.size(), 1u) << "triangle, corner " << front;
    }
    // Drawn as one quad when all its corners are inside, as two triangles
    // when they lie beyond the guard frustum.
    Scene q = scene_of({model_of({rect_mesh(100, 100, 200, 200, 5, 1, 1, 1)})});
    f.r.prepare(q);
    ASSERT_EQ(f.r.tris.size(), 1u);
    EXPECT_EQ(f.r.tris[0].count, 4);
    EXPECT_TRUE(f.r.tris[0].convex);
    EXPECT_FALSE(f.r.tris[0].curved);
    Scene wide = scene_of({model_of({rect_mesh(-1000, 100, 2000, 200, 5, 1, 1, 1)})});
    f.r.prepare(wide);
    EXPECT_EQ(f.r.tris.size(), 2u);
    // So is a quad whose last corner alone lies beyond it.
    Mesh last_out = rect_mesh(100, 100, 200, 200, 5, 1, 1, 1);
    last_out.vertices[5] = at_pixel(-3000, 200, 5);
    Scene lo = scene_of({model_of({last_out})});
    f.r.prepare(lo);
    EXPECT_EQ(f.r.tris.size(), 2u);
    // The guard frustum is the frustum widened by half its width on either
    // side and half its height above and below: on the arcade frame x -248
    // to 744 and y -192 to 576. A corner just inside keeps the quad whole.
    struct Out {
        int corner;
        float x, y;
        size_t tris;
    };
    const Out outs[] = {
        {2, 740, 200, 1}, {2, 748, 200, 2},    // right
        {0, -244, 100, 1}, {0, -252, 100, 2},  // left
        {1, 200, -188, 1}, {1, 200, -196, 2},  // top
        {2, 200, 572, 1}, {2, 200, 580, 2},    // bottom
    };
    for (const Out& o : outs) {
        Mesh moved = rect_mesh(100, 100, 200, 200, 5, 1, 1, 1);
        for (size_t i : at[o.corner]) moved.vertices[i] = at_pixel(o.x, o.y, 5);
        Scene mo = scene_of({model_of({moved})});
        f.r.prepare(mo);
        EXPECT_EQ(f.r.tris.size(), o.tris) << "corner " << o.corner << " at " << o.x << "," << o.y;
    }
    // A triangle with a corner beyond one side of the guard frustum is cut
    // at that side: four corners, none past it.
    const float beyond[4][2] = {{1000, 150}, {-600, 150}, {150, -500}, {150, 900}};
    for (const auto& b : beyond) {
        Mesh one;
        one.vertices = {at_pixel(100, 100, 5), at_pixel(200, 100, 5), at_pixel(b[0], b[1], 5)};
        one.quad_start = {0};
        Scene cut = scene_of({model_of({one})});
        f.r.prepare(cut);
        ASSERT_EQ(f.r.tris.size(), 1u) << b[0] << "," << b[1];
        const Raster::Tri& t = f.r.tris[0];
        EXPECT_EQ(t.count, 4) << b[0] << "," << b[1];
        for (int k = 0; k < t.count; ++k) {
            EXPECT_TRUE(t.sx[k] > -248.01f && t.sx[k] < 744.01f) << b[0] << "," << b[1] << ": x " << t.sx[k];
            EXPECT_TRUE(t.sy[k] > -192.01f && t.sy[k] < 576.01f) << b[0] << "," << b[1] << ": y " << t.sy[k];
        }
    }
}

TEST(Raster, FadingModelsAndTranslucentMeshesGoToTheLayers) {
    Fixture f;
    Mesh opaque = rect_mesh(0, 0, 100, 100, 5, 255, 255, 255);
    Scene s = scene_of({model_of({opaque}, 0.5f)});
    f.r.prepare(s);
    EXPECT_EQ(f.r.ranges[0][0][0][1] - f.r.ranges[0][0][0][0], 0);
    EXPECT_EQ(f.r.ranges[0][0][1][1] - f.r.ranges[0][0][1][0], 1);
    f.render(s);
    EXPECT_EQ(f.px(50, 50)[3], 0.0f);
    EXPECT_EQ(f.l1(50, 50), (Raster::Pixel{1, 1, 1, 0.5f}));

    // Second layer, and alpha-split meshes of opaque models in both passes.
    Mesh second = rect_mesh(0, 0, 100, 100, 5, 255, 255, 255, 128);
    second.second_layer = 1;
    Mesh split = opaque;
    split.alpha_split = 1;
    Scene t = scene_of({model_of({second, split})});
    f.r.prepare(t);
    EXPECT_EQ(f.r.ranges[0][0][0][1] - f.r.ranges[0][0][0][0], 1);
    EXPECT_EQ(f.r.ranges[0][0][1][1] - f.r.ranges[0][0][1][0], 1);
    EXPECT_EQ(f.r.ranges[0][0][2][1] - f.r.ranges[0][0][2][0], 1);
}

TEST(Raster, LayersTestAgainstTheOpaqueDepthOfTheirSweep) {
    Fixture f;
    Mesh front = rect_mesh(0, 0, 200, 200, 2, 0, 0, 255);
    Mesh glass_behind = rect_mesh(100, 0, 300, 200, 4, 255, 0, 0, 128);
    Mesh glass_before = rect_mesh(100, 0, 300, 200, 1, 0, 255, 0, 128);
    f.render(scene_of({model_of({front, glass_behind})}));
    EXPECT_EQ(f.l1(150, 100)[3], 0.0f);  // hidden by the opaque square
    EXPECT_GT(f.l1(250, 100)[3], 0.0f);
    f.render(scene_of({model_of({front, glass_before})}));
    EXPECT_GT(f.l1(150, 100)[3], 0.0f);
    // Later priorities cover earlier ones whatever their depth.
    Viewport over = full_viewport();
    over.priority = 1;
    over.models = {model_of({rect_mesh(0, 0, 50, 50, 10, 0, 255, 0)})};
    Scene s = scene_of({model_of({rect_mesh(0, 0, 50, 50, 1, 255, 0, 0)})});
    s.viewports.push_back(over);
    f.render(s);
    EXPECT_EQ(f.px(25, 25), (Raster::Pixel{0, 1, 0, 1}));
    // An opaque pixel clears both layers under it: glass of the second layer
    // alone in priority 0 does not show through priority 1's square.
    Mesh glass = rect_mesh(0, 0, 50, 50, 1, 255, 0, 0, 128);
    glass.second_layer = 1;
    Scene g = scene_of({model_of({glass})});
    g.viewports.push_back(over);
    f.render(g);
    EXPECT_EQ(f.px(25, 25), (Raster::Pixel{0, 1, 0, 1}));
    EXPECT_EQ(f.r.layer2[size_t(25) * f.r.width + 25][3], 0.0f);
    // An on-top mesh is drawn after a depth clear within its priority,
    // wherever it stands among the priority's meshes and models.
    Mesh top = rect_mesh(0, 0, 50, 50, 10, 0, 0, 255);
    top.on_top = 1;
    const Mesh near = rect_mesh(0, 0, 50, 50, 1, 255, 0, 0);
    const std::vector<Model> orders[] = {
        {model_of({near, top})},
        {model_of({top, near})},
        {model_of({top}), model_of({near})},
    };
    for (const auto& models : orders) {
        f.render(scene_of(models));
        EXPECT_EQ(f.px(25, 25), (Raster::Pixel{0, 0, 1, 1})) << &models - orders;
    }
}

TEST(Raster, SingleCoverShadowChangesEachPixelOnce) {
    Fixture once, twice;
    Mesh shadow = rect_mesh(10, 10, 60, 60, 5, 0, 0, 0, 128);
    shadow.single_cover = 1;
    Mesh shadow2 = rect_mesh(30, 10, 80, 60, 4, 0, 0, 0, 128);
    shadow2.single_cover = 1;
    once.render(scene_of({model_of({shadow})}));
    Scene s = scene_of({model_of({shadow}), model_of({shadow}), model_of({shadow2})});
    twice.render(s);
    EXPECT_EQ(once.l1(40, 40), twice.l1(40, 40));
    EXPECT_EQ(twice.l1(70, 40)[3], 128.0f / 255);  // the second shadow where the first was not
    // The second layer's shadow counts from the cover the opaque pass left,
    // not from what the first layer's shadow added.
    Mesh upper = shadow;
    upper.second_layer = 1;
    Fixture both;
    both.render(scene_of({model_of({shadow, upper})}));
    EXPECT_EQ(both.l1(40, 40)[3], 128.0f / 255);
    EXPECT_EQ(both.r.layer2[size_t(40) * both.r.width + 40][3], 128.0f / 255);
}

TEST(Raster, TexelFormats) {
    struct Case {
        int format;
        uint16_t texel;
        std::array<float, 4> rgba;
    };
    const Case cases[] = {
        {0, 0x7C00, {1, 0, 0, 1}},
        {0, 0x8000, {0, 0, 0, 0}},
        {0, 0x03FF, {0, 1, 1, 1}},
        {1, 0x00F5, {5 / 15.f, 5 / 15.f, 5 / 15.f, 1}},
        {2, 0x00F5, {1, 1, 1, 5 / 15.f}},
        {3, 0x7A00, {10 / 15.f, 10 / 15.f, 10 / 15.f, 7 / 15.f}},
        {4, 0x7A00, {7 / 15.f, 7 / 15.f, 7 / 15.f, 10 / 15.f}},
        {5, 0x12FF, {1, 1, 1, 0}},
        {5, 0x1280, {128 / 255.f, 128 / 255.f, 128 / 255.f, 1}},
        {6, 0xFF12, {1, 1, 1, 0}},
        {6, 0x4012, {64 / 255.f, 64 / 255.f, 64 / 255.f, 1}},
        {7, 0x1234, {1 / 15.f, 2 / 15.f, 3 / 15.f, 4 / 15.f}},
        {8, 0x000F, {1, 1, 1, 0}},
        {8, 0x0003, {3 / 15.f, 3 / 15.f, 3 / 15.f, 1}},
        {9, 0x00F0, {1, 1, 1, 0}},
        {10, 0x0500, {5 / 15.f, 5 / 15.f, 5 / 15.f, 1}},
        {11, 0xF000, {1, 1, 1, 0}},
        {12, 0xFFFF, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_texel(c.format, c.texel), c.rgba) << c.format << " " << c.texel;
}

// A 32 x 32 texture at (64, 32) whose texel (x, y) has red x and green y
// (format 0), drawn over a 32 x 32 pixel square.
struct TextureCase : Fixture {
    TextureCase() {
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) tex[size_t(32 + y) * 2048 + 64 + x] = static_cast<uint16_t>(x << 10 | y << 5);
    }
    Mesh mesh(float u0, float u1, int wrap_u) {
        Mesh m = rect_mesh(0, 0, 32, 32, 1, 255, 255, 255, 255, u0, 0, u1, 1);
        m.textured = 1;
        m.texture_x = 64, m.texture_y = 32, m.texture_width = m.texture_height = 32;
        m.wrap_u = wrap_u;
        m.wrap_v = 1;
        return m;
    }
    float red(int x) const { return px(x, 16)[0] * 31; }
};

TEST(Raster, WrapModes) {
    // One texel per pixel, pixel centres on texel centres: two periods.
    for (int wrap : {0, 1, 2, 3}) {
        TextureCase t;
        Mesh m = t.mesh(0, 1, wrap);
        m.vertices = {};
        Mesh wide = rect_mesh(0, 0, 64, 32, 1, 255, 255, 255, 255, 0, 0, 2, 1);
        wide.textured = 1, wide.texture_x = 64, wide.texture_y = 32, wide.texture_width = wide.texture_height = 32;
        wide.wrap_u = wrap, wide.wrap_v = 1;
        // u runs 0..2 over 64 pixels: twice the texture's width.
        t.render(scene_of({model_of({wide})}));
        for (int x : {0, 5, 31, 32, 40, 63}) {
            int expect = (wrap & 2) && x >= 32 ? 63 - x : x % 32;
            EXPECT_NEAR(t.red(x), expect, 1e-3) << "wrap " << wrap << " x " << x;
        }
    }
    // Half a texel off: the first pixel blends across the edge only when
    // the mode lets it.
    for (int wrap : {0, 1}) {
        TextureCase t;
        t.render(scene_of({model_of({t.mesh(-0.5f / 32, 1 - 0.5f / 32, wrap)})}));
        EXPECT_NEAR(t.red(0), wrap == 0 ? 15.5f : 0.0f, 1e-3) << wrap;
        EXPECT_NEAR(t.red(10), 9.5f, 1e-3) << wrap;
    }
}

TEST(Raster, WrapModesAwayFromTheFirstPeriod) {
    // The same pictures as in the first periods, an even number of periods
    // away on either side (so mirrored repeats keep their parity).
    for (float shift : {-1000.0f, 4096.0f})
        for (int wrap : {0, 1, 2, 3}) {
            TextureCase t;
            Mesh wide = rect_mesh(0, 0, 64, 32, 1, 255, 255, 255, 255, shift, 0, shift + 2, 1);
            wide.textured = 1, wide.texture_x = 64, wide.texture_y = 32, wide.texture_width = wide.texture_height = 32;
            wide.wrap_u = wrap, wide.wrap_v = 1;
            t.render(scene_of({model_of({wide})}));
            for (int x : {0, 5, 31, 32, 40, 63}) {
                int expect = (wrap & 2) && x >= 32 ? 63 - x : x % 32;
                EXPECT_NEAR(t.red(x), expect, 1e-3) << "wrap " << wrap << " shift " << shift << " x " << x;
            }
        }
    for (float shift : {-4.0f})
        for (int wrap : {0, 1}) {
            TextureCase t;
            t.render(scene_of({model_of({t.mesh(shift - 0.5f / 32, shift + 1 - 0.5f / 32, wrap)})}));
            EXPECT_NEAR(t.red(0), wrap == 0 ? 15.5f : 0.0f, 1e-3) << wrap << " shift " << shift;
            EXPECT_NEAR(t.red(10), 9.5f, 1e-3) << wrap << " shift " << shift;
        }
    // Repeating from 2^17 periods out, where texel positions pass 2^22 and
    // floats step by half a texel: u = 131072.25 reads texels 7 and 8 of the
    // 32, whichever of its neighbouring floats the pixel's u rounds to.
    TextureCase t;
    t.render(scene_of({model_of({t.mesh(131072.25f, 131072.25f, 0)})}));
    for (int x : {3, 16, 28}) {
        EXPECT_GE(t.red(x), 7 - 1e-3) << x;
        EXPECT_LE(t.red(x), 8 + 1e-3) << x;
    }
}

// Each level of a 32 x 32 texture at (64, 32) on its page, at the level's
// place in the pyramid (columns 0, 1024, 1536, 1792, 1920; rows 0, 512, 768,
// 896, 960, plus 1024 on page 1), holds red x and green y of the level's
// own texels and blue the level (plus 8 on page 1). The texture-detail
// attribute picks the level: 2^-L at depth 1 gives level L.
TEST(Raster, EachLevelIsReadFromItsPlaceInThePyramid) {
    static constexpr int column[5] = {0, 1024, 1536, 1792, 1920}, row[5] = {0, 512, 768, 896, 960};
    TextureCase t;
    for (int page = 0; page < 2; ++page)
        for (int L = 0; L < 5; ++L)
            for (int y = 0; y < 32 >> L; ++y)
                for (int x = 0; x < 32 >> L; ++x)
                    t.tex[size_t(row[L] + (32 >> L) + y + 1024 * page) * 2048 + size_t(column[L] + (64 >> L) + x)] =
                        static_cast<uint16_t>(x << 10 | y << 5 | (L + 8 * page));
    struct Case {
        float detail;
        int page;
        float level;  // a fraction blends towards the next level
    } cases[] = {{1, 0, 0}, {0.5f, 0, 1}, {0.25f, 0, 2}, {0.125f, 0, 3}, {0.0625f, 0, 4},
                 {1e-6f, 0, 4},  // held to the deepest level, log2(32) - 1
                 {0.35355339f, 0, 1.5f}, {0.5f, 1, 1}, {0.125f, 1, 3}};
    // Level L's bilinear position of a pixel centre p: its texels span 32 pixels.
    auto at = [](int L, int p) { return (p + 0.5f) * static_cast<float>(32 >> L) / 32 - 0.5f; };
    for (const Case& c : cases) {
        Mesh m = t.mesh(0, 1, 1);
        m.texture_page = c.page;
        for (Vertex& v : m.vertices) v.texture_detail = c.detail;
        t.render(scene_of({model_of({m})}));
        const int L = static_cast<int>(c.level);
        const float f = c.level - static_cast<float>(L);
        for (auto [x, y] : {std::pair{12, 12}, {20, 16}, {16, 22}}) {
            SCOPED_TRACE(testing::Message() << "detail " << c.detail << " page " << c.page << " pixel " << x << "," << y);
            const Raster::Pixel& p = t.px(x, y);
            EXPECT_NEAR(p[0] * 31, at(L, x) + (f > 0 ? f * (at(L + 1, x) - at(L, x)) : 0), 1e-3);
            EXPECT_NEAR(p[1] * 31, at(L, y) + (f > 0 ? f * (at(L + 1, y) - at(L, y)) : 0), 1e-3);
            EXPECT_NEAR(p[2] * 31, c.level + 8 * c.page, 1e-3);
        }
    }
    // A texture of 1024 texels reaches levels 5 to 9 (held there): at level
    // L its texels span the 32 pixels as level L - 5 of the 32-texel one.
    for (int L = 5; L <= 9; ++L)
        for (int y = 0; y < 1024 >> L; ++y)
            for (int x = 0; x < 1024 >> L; ++x)
                t.tex[size_t(1024 - (1024 >> L) + y) * 2048 + size_t(2048 - (2048 >> L) + x)] =
                    static_cast<uint16_t>(x << 10 | y << 5 | L);
    for (int L : {5, 6, 7, 8, 9, 10}) {
        Mesh m = t.mesh(0, 1, 1);
        m.texture_x = m.texture_y = 0;
        m.texture_width = m.texture_height = 1024;
        for (Vertex& v : m.vertices) v.texture_detail = std::exp2(static_cast<float>(-L));
        t.render(scene_of({model_of({m})}));
        const int held = std::min(L, 9);
        for (auto [x, y] : {std::pair{12, 12}, {20, 16}}) {
            SCOPED_TRACE(testing::Message() << "level " << L << " of a 1024-texel texture, pixel " << x << "," << y);
            const Raster::Pixel& p = t.px(x, y);
            EXPECT_NEAR(p[0] * 31, at(held - 5, x), 1e-3);
            EXPECT_NEAR(p[1] * 31, at(held - 5, y), 1e-3);
            EXPECT_NEAR(p[2] * 31, held, 1e-3);
        }
    }
    // The level scales with the picture's height (one level finer at twice
    // the arcade's lines; never coarser below them) unless the arcade's own
    // choice is asked for; the viewport's detail scales it too, and the
    // model's page flip picks the other page.
    struct Scaled {
        int height;
        bool arcade;
        float vp_detail, detail;
        int texture_page, page_flip;
        float level;
        int page;
    } scaled[] = {
        {768, false, 1, 0.5f, 0, 0, 0, 0},    {768, false, 1, 0.25f, 0, 0, 1, 0}, {768, true, 1, 0.25f, 0, 0, 2, 0},
        {192, false, 1, 0.5f, 0, 0, 1, 0},    {384, false, 0.5f, 0.5f, 0, 0, 2, 0},
        {384, false, 1, 0.5f, 0, 1, 1, 1},    {384, false, 1, 0.5f, 1, 1, 1, 0},
    };
    for (const Scaled& c : scaled) {
        const bool arcade = Raster::arcade_lod;
        Raster::arcade_lod = c.arcade;
        t.r.resize(c.height * 496 / 384, c.height, 0);
        Mesh m = t.mesh(0, 1, 1);
        m.texture_page = c.texture_page;
        for (Vertex& v : m.vertices) v.texture_detail = c.detail;
        Model model = model_of({m});
        model.page_flip = c.page_flip;
        Viewport vp = full_viewport();
        vp.texture_detail = c.vp_detail;
        t.render(scene_of({model}, vp));
        Raster::arcade_lod = arcade;
        const int at = 16 * c.height / 384;
        EXPECT_NEAR(t.px(at, at)[2] * 31, c.level + 8 * c.page, 1e-3)
            << c.height << " lines, arcade " << c.arcade << ", detail " << c.vp_detail << " x " << c.detail << ", page "
            << c.texture_page << " flip " << c.page_flip;
    }
}

// A mesh whose texture moved cross-fades from the old one: the new texture's
// colour mixed towards the old one's, at its own place (128, 64, every
// texel blue), by the fade.
TEST(Raster, AFadingMeshMixesItsTextureTowardsTheOldOne) {
    TextureCase t;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) t.tex[size_t(64 + y) * 2048 + 128 + x] = 0x001F;
    for (float fade : {0.25f, 1.0f}) {
        Mesh m = t.mesh(0, 1, 1);
        m.fade = fade;
        m.from_texture_x = 128, m.from_texture_y = 64;
        t.render(scene_of({model_of({m})}));
        for (auto [x, y] : {std::pair{12, 12}, {20, 16}}) {
            SCOPED_TRACE(testing::Message() << "fade " << fade << " pixel " << x << "," << y);
            const Raster::Pixel& p = t.px(x, y);
            EXPECT_NEAR(p[0] * 31, static_cast<float>(x) * (1 - fade), 1e-3);
            EXPECT_NEAR(p[1] * 31, static_cast<float>(y) * (1 - fade), 1e-3);
            EXPECT_NEAR(p[2] * 31, 31 * fade, 1e-3);
        }
    }
}

TEST(Raster, TextureAlphaRules) {
    // Format 5: a byte of 255 is transparent; without alpha split or
    // contour it is drawn opaque anyway.
    TextureCase t;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) t.tex[size_t(32 + y) * 2048 + 64 + x] = 0x00FF;
    Mesh m = t.mesh(0, 1, 1);
    m.texture_format = 5;
    t.render(scene_of({model_of({m})}));
    EXPECT_EQ(t.px(16, 16), (Raster::Pixel{1, 1, 1, 1}));
    m.contour = 1;
    t.render(scene_of({model_of({m})}));
    EXPECT_EQ(t.px(16, 16)[3], 0.0f);
    m.texture_inverted = 1;  // the colours inverted, the alpha kept
    t.render(scene_of({model_of({m})}));
    EXPECT_EQ(t.px(16, 16)[3], 0.0f);
    m.texture_inverted = 0;
    m.contour = 0;
    m.alpha_split = 1;
    t.render(scene_of({model_of({m})}));
    EXPECT_EQ(t.px(16, 16)[3], 0.0f);
    EXPECT_EQ(t.l1(16, 16)[3], 0.0f);  // alpha 0 is below the cut in the layer too
    // Non-finite texture coordinates sample as 0 rather than as an index.
    Mesh bad = t.mesh(NAN, INFINITY, 0);
    bad.vertices[0].v = -INFINITY;
    t.render(scene_of({model_of({bad})}));
}

// Opaque polygons that cover the picture many times over are drawn nearest
// first, unless a nearer one may leave a pixel to what is behind it: a
// cut-out texel (contour), a texel of alpha below 1 (alpha split), an alpha
// too faint to draw, or a shadow that changes each pixel once. Here three
// squares fill the picture: blue at depth 6, red at depth 5, and the mesh of
// the case at depth 1 (drawn last), whose texture's left half is byte 255
// (format 5: transparent) and right half grey 128, on a picture a quarter of
// the arcade's size each way.
TEST(Raster, WhatANearerPolygonLetsThroughShowsWhenPolygonsPileUp) {
    struct Case {
        const char* name;
        void (*set)(Mesh&);
        Raster::Pixel left, right;  // at (25, 48) and (100, 48)
    };
    const Raster::Pixel red{1, 0, 0, 1}, grey{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1};
    const Case cases[] = {
        {"nothing left through", [](Mesh&) {}, {1, 1, 1, 1}, grey},
        {"contour", [](Mesh& m) { m.contour = 1; }, red, grey},
        {"alpha split", [](Mesh& m) { m.alpha_split = 1; }, red, grey},
        {"too faint", [](Mesh& m) { for (Vertex& v : m.vertices) v.a = 7; }, red, red},
        {"a shadow over a shadow", [](Mesh& m) { m.single_cover = 1; }, red, red},
    };
    for (const Case& c : cases) {
        Fixture t(124, 96);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) t.tex[size_t(32 + y) * 2048 + 64 + x] = x < 16 ? 0x00FF : 0x0080;
        Mesh far = rect_mesh(0, 0, 496, 384, 5, 255, 0, 0);
        Mesh near = rect_mesh(0, 0, 496, 384, 1, 255, 255, 255);
        near.textured = 1, near.texture_format = 5, near.texture_x = 64, near.texture_y = 32;
        near.texture_width = near.texture_height = 32, near.wrap_u = near.wrap_v = 1;
        c.set(near);
        if (near.single_cover) far.single_cover = 1;
        const Mesh back = rect_mesh(0, 0, 496, 384, 6, 0, 0, 255);
        t.render(scene_of({model_of({back, far, near})}));
        EXPECT_EQ(t.px(25, 48), c.left) << c.name;
        EXPECT_EQ(t.px(100, 48), c.right) << c.name;
    }
}

TEST(Raster, FogMovesHalfwayAtStartOneHalf) {
    Fixture f;
    Viewport vp = full_viewport();
    vp.fog_start = 0.5f;
    vp.fog_r = 0, vp.fog_g = 0, vp.fog_b = 1;
    vp.fog_ambient = 1;
    Mesh m = rect_mesh(0, 0, 100, 100, 5, 255, 0, 0);
    m.fog_weight = 1;
    f.render(scene_of({model_of({m})}, vp));
    EXPECT_EQ(f.px(50, 50), (Raster::Pixel{0.5f, 0, 0.5f, 1}));
    // Background dimming: the viewport's rectangle gets 1 - fog_ambient of black.
    vp.fog_ambient = 0.25f;
    f.render(scene_of({model_of({m})}, vp));
    EXPECT_EQ(f.px(300, 300), (Raster::Pixel{0, 0, 0, 0.75f}));
}

TEST(Raster, FlatFogLayer) {
    Fixture f;
    Viewport vp = full_viewport();
    vp.scroll_fog = 0.5f;
    vp.scroll_attenuation = 1;
    vp.fog_r = 1, vp.fog_g = 0.5f, vp.fog_b = 0;
    vp.fog_ambient = 0.5f;
    f.render(scene_of({}, vp));
    EXPECT_EQ(f.px(10, 10), (Raster::Pixel{0.5f, 0.25f, 0, 0.5f}));
}

TEST(Raster, LightAndSpecular) {
    Fixture f;
    Viewport vp = full_viewport();
    vp.light_x = 0, vp.light_y = 0, vp.light_z = 1;
    vp.light_diffuse = 0.5f, vp.light_ambient = 0.25f;
    Mesh m = rect_mesh(0, 0, 100, 100, 5, 255, 255, 255);
    m.lit = 1;
    f.render(scene_of({model_of({m})}, vp));
    EXPECT_EQ(f.px(50, 50), (Raster::Pixel{0.75f, 0.75f, 0.75f, 1}));
    m.vertex_shade = 1;
    for (auto& v : m.vertices) v.shade = 0.5f;
    f.render(scene_of({model_of({m})}, vp));
    EXPECT_EQ(f.px(50, 50)[0], 0.5f);
    m.vertex_shade = 0;
    m.shiny = 1, m.vertex_normals = 1, m.shininess = 1, m.specular_level = 0;
    for (auto& v : m.vertices) v.r = v.g = v.b = 0;
    f.render(scene_of({model_of({m})}, vp));
    EXPECT_FLOAT_EQ(f.px(50, 50)[0], 1.6f * 0.5f);  // 1^8 x 1.6 x diffuse
}

TEST(Raster, ComposeAndPremultiplied) {
    Fixture f(4, 4);
    f.r.color[0] = {1, 0, 0, 1};
    f.r.color[1] = {1, 0, 0, 0.5f};
    f.r.layer1[2] = {1, 0, 0, 0.5f};
    f.r.layer2[2] = {0, 0, 1, 0.5f};
    f.r.layer1[3] = {0, 1, 0, 0.5f};
    f.r.color[10] = {1, 0, 0, 0.5f};
    f.r.layer1[10] = {0, 1, 0, 0.5f};
    // One word more than the picture on each side: compose writes the
    // picture's 16 pixels and nothing past them.
    std::vector<uint32_t> bg(17, 0xFF00FF00u), out(17, 0x12345678u);  // green background
    f.r.compose(bg.data(), out.data());
    EXPECT_EQ(out[16], 0x12345678u);
    EXPECT_EQ(out[0], 0xFF0000FFu);
    EXPECT_EQ(out[1], 0xFF008080u);
    EXPECT_EQ(out[2], 0xFF800080u);  // the two layers' average; the background does not show
    EXPECT_EQ(out[3], 0xFF00FF00u);  // green layer over green
    EXPECT_EQ(out[4], 0xFF00FF00u);

    std::vector<uint8_t> pm(2 * 2 * 4, 0xEE);
    f.r.to_premultiplied(pm.data(), 8, 2);
    // Top-left 2 x 2: pixels 0, 1 (row 0) and 4, 5 (row 1).
    EXPECT_EQ(pm[0], static_cast<uint8_t>((1.0f + 0.5f) / 4 * 255 + 0.5f));
    EXPECT_EQ(pm[3], static_cast<uint8_t>((1.0f + 0.5f) / 4 * 255 + 0.5f));
    // Top-right: the two-layer mix with alpha 1, and a green half layer.
    EXPECT_EQ(pm[4 + 0], static_cast<uint8_t>(0.5f / 4 * 255 + 0.5f));
    EXPECT_EQ(pm[4 + 1], static_cast<uint8_t>(0.5f / 4 * 255 + 0.5f));
    EXPECT_EQ(pm[4 + 3], static_cast<uint8_t>(1.5f / 4 * 255 + 0.5f));
    std::vector<uint8_t> one(4 * 4 * 4);
    f.r.to_premultiplied(one.data(), 16, 1);
    EXPECT_EQ(one[0], 255);
    EXPECT_EQ(one[4], 128);
    // A half layer over a half-covered pixel: the layer over the rest, alpha
    // 0.5 + 0.5 x (1 - 0.5).
    EXPECT_EQ(one[40 + 0], 64);
    EXPECT_EQ(one[40 + 1], 128);
    EXPECT_EQ(one[40 + 3], 191);
    // A step below 2 counts as 1.
    for (int n : {0, -3}) {
        std::vector<uint8_t> same(4 * 4 * 4, 0xEE);
        f.r.to_premultiplied(same.data(), 16, n);
        EXPECT_EQ(same, one) << n;
    }
}

// A busy scene: many overlapping translucent, textured and plain polygons.
Scene busy_scene(std::vector<uint16_t>& tex) {
    std::mt19937 rng(7);
    for (auto& t : tex) t = static_cast<uint16_t>(rng());
    std::vector<Mesh> meshes;
    for (int i = 0; i < 300; ++i) {
        float x = static_cast<float>(rng() % 450), y = static_cast<float>(rng() % 340);
        float w = 5 + static_cast<float>(rng() % 120), h = 5 + static_cast<float>(rng() % 100);
        uint8_t a = rng() % 3 == 0 ? static_cast<uint8_t>(rng() % 256) : 255;
        Mesh m = rect_mesh(x, y, x + w, y + h, 1 + static_cast<float>(rng() % 1000) / 100, rng() % 256, rng() % 256,
                           rng() % 256, a, 0, 0, 3, 2);
        m.vertices[2].z *= 1.3f;  // curved quads too
        m.textured = rng() % 2;
        m.texture_format = static_cast<int>(rng() % 12);
        m.texture_width = 32 << (rng() % 4), m.texture_height = 32 << (rng() % 4);
        m.texture_x = 32 * static_cast<int>(rng() % 32), m.texture_y = 32 * static_cast<int>(rng() % 16);
        m.wrap_u = static_cast<int>(rng() % 4), m.wrap_v = static_cast<int>(rng() % 4);
        m.alpha_split = rng() % 4 == 0;
        m.single_cover = rng() % 8 == 0;
        m.second_layer = rng() % 2;
        m.lit = rng() % 2;
        m.fog_weight = 1;
        meshes.push_back(m);
    }
    Viewport vp = full_viewport();
    vp.fog_density = 0.05f, vp.fog_r = 0.3f, vp.fog_ambient = 0.8f;
    vp.light_z = 1, vp.light_diffuse = 0.6f, vp.light_ambient = 0.3f;
    return scene_of({model_of(meshes)}, vp);
}

TEST(Raster, PicturesDoNotDependOnThreadsOrBands) {
    std::vector<uint16_t> tex(2048 * 2048);
    Scene s = busy_scene(tex);
    row_pool one(0), four(3);
    Raster a, b, c;
    a.pool = &one, b.pool = &four, c.pool = &one;
    for (Raster* r : {&a, &b, &c}) r->resize(496, 384, 0);
    a.render(s, tex.data());
    b.render(s, tex.data());
    c.texture = tex.data();
    c.prepare(s);
    for (int y0 = 0, step = 1; y0 < 384; y0 += step, step = step * 3 % 37 + 1) c.draw_band(s, y0, std::min(384, y0 + step));
    EXPECT_EQ(a.tris.size(), b.tris.size());
    EXPECT_TRUE(a.color == b.color && a.layer1 == b.layer1 && a.layer2 == b.layer2);
    EXPECT_TRUE(a.color == c.color && a.layer1 == c.layer1 && a.layer2 == c.layer2);
    int drawn = 0;
    for (const auto& p : a.color) drawn += p[3] > 0;
    EXPECT_GT(drawn, 496 * 384 / 2);
}

// A picture drawn where a busy one was: its layers are cleared where the busy
// one drew in them and hold what the new scene draws, as on a fresh raster,
// in one band or many; white pictures too. The same after the raster changed
// size in between: the new size's buffers hold nothing of the old.
TEST(Raster, LayersOfTheLastPictureDoNotShowInTheNext) {
    std::vector<uint16_t> tex(2048 * 2048);
    const Scene busy = busy_scene(tex);
    const Scene sparse = scene_of({model_of({rect_mesh(40, 60, 400, 300, 5, 200, 60, 40, 255, 0, 0, 3, 2),
                                             rect_mesh(100, 200, 180, 240, 3, 20, 90, 240, 120, 0, 0, 3, 2)})},
                                  full_viewport());
    // Each layer alone in lines of its own.
    Mesh first = rect_mesh(60, 20, 300, 50, 4, 240, 200, 20, 90, 0, 0, 3, 2);
    Mesh second = rect_mesh(200, 320, 450, 360, 4, 30, 220, 120, 150, 0, 0, 3, 2);
    second.second_layer = 1;
    const Scene layered = scene_of({model_of({rect_mesh(0, 0, 496, 384, 8, 90, 90, 90, 255, 0, 0, 3, 2), first, second})},
                                   full_viewport());
    Scene white_scene = sparse;
    white_scene.white = true;
    const Scene& white = white_scene;
    row_pool one(0), four(3);
    for (row_pool* pool : {&one, &four})
        for (const Scene* before : {&busy, &layered})
            for (const Scene* next : {&sparse, &white, &busy}) {
                Raster used, fresh, resized;
                used.pool = fresh.pool = resized.pool = pool;
                used.resize(496, 384, 0);
                fresh.resize(496, 384, 0);
                resized.resize(560, 420, 0);
                used.render(*before, tex.data());
                used.render(*next, tex.data());
                fresh.render(*next, tex.data());
                resized.render(*before, tex.data());
                resized.resize(496, 384, 0);
                resized.render(*next, tex.data());
                EXPECT_TRUE(used.color == fresh.color);
                EXPECT_TRUE(used.layer1 == fresh.layer1);
                EXPECT_TRUE(used.layer2 == fresh.layer2);
                EXPECT_TRUE(resized.color == fresh.color);
                EXPECT_TRUE(resized.layer1 == fresh.layer1);
                EXPECT_TRUE(resized.layer2 == fresh.layer2);
            }
}

TEST(Raster, NonFiniteScenesDrawQuietly) {
    Fixture f;
    Mesh m = rect_mesh(0, 0, 100, 100, 5, 255, 255, 255);
    m.vertices[1].x = NAN;
    m.vertices[4].y = INFINITY;
    m.vertices[5].z = 1e38f;
    m.textured = 1, m.texture_width = 64, m.texture_height = 64;
    Viewport vp = full_viewport();
    vp.left = -INFINITY;
    vp.x = 3e9f;
    vp.full_screen = false;
    Scene s = scene_of({model_of({m})});
    s.viewports.push_back(vp);
    s.viewports.back().models = {model_of({m})};
    f.render(s);
    std::vector<uint32_t> out(496 * 384), bg(496 * 384);
    f.r.compose(bg.data(), out.data());
}

}  // namespace
}  // namespace video

namespace video {
namespace {

TEST(Raster, QuadClassification) {
    struct Case {
        const char* name;
        float corners[4][2];
        float far_corner_depth;  // depth of corner 2 (others at 5)
        size_t tris;
        bool convex, curved;
        float first_x;
    };
    const Case cases[] = {
        {"planar square", {{100, 100}, {200, 100}, {200, 200}, {100, 200}}, 5, 1, true, false, 100},
        {"bent square", {{100, 100}, {200, 100}, {200, 200}, {100, 200}}, 6, 1, true, true, 100},
        {"dart: the reflex corner first", {{100, 100}, {200, 100}, {200, 200}, {140, 120}}, 5, 1, false, false, 140},
        {"the dart wound the other way", {{100, 100}, {140, 120}, {200, 200}, {200, 100}}, 5, 1, false, false, 140},
        {"twisted: two triangles", {{100, 100}, {200, 100}, {100, 200}, {200, 200}}, 5, 2, false, false, 100},
    };
    for (const Case& c : cases) {
        Fixture f;
        Vertex v[4];
        for (int k = 0; k < 4; ++k) v[k] = rkit::at_pixel(c.corners[k][0], c.corners[k][1], k == 2 ? c.far_corner_depth : 5);
        Mesh m;
        m.vertices = {v[0], v[1], v[2], v[0], v[2], v[3]};
        m.quad_start = {1, 0};
        Scene s = rkit::scene_of({rkit::model_of({m})});
        f.r.prepare(s);
        ASSERT_EQ(f.r.tris.size(), c.tris) << c.name;
        if (c.tris != 1) continue;
        const Raster::Tri& t = f.r.tris[0];
        EXPECT_EQ(t.count, 4) << c.name;
        EXPECT_EQ(bool(t.convex), c.convex) << c.name;
        EXPECT_EQ(bool(t.curved), c.curved) << c.name;
        EXPECT_NEAR(t.sx[0], c.first_x, 1e-3) << c.name;
    }
    // A flat square is still curved when an attribute it uses is off the
    // plane of its first three corners at the fourth: the normals only when
    // it is lit without vertex shade, the shade only when lit with it, the
    // texture coordinates always.
    struct Off {
        const char* name;
        void (*set)(Vertex&);
        bool lit, vertex_shade, curved;
    };
    const Off offs[] = {
        {"normal, lit", [](Vertex& v) { v.nx = 0.5f; }, true, false, true},
        {"normal, lit by vertex shade", [](Vertex& v) { v.nx = 0.5f; }, true, true, false},
        {"normal, unlit", [](Vertex& v) { v.nx = 0.5f; }, false, false, false},
        {"normal's z, unlit", [](Vertex& v) { v.nz = 0.5f; }, false, false, false},
        {"shade, lit by vertex shade", [](Vertex& v) { v.shade = 0.5f; }, true, true, true},
        {"shade, lit", [](Vertex& v) { v.shade = 0.5f; }, true, false, false},
        {"shade, unlit", [](Vertex& v) { v.shade = 0.5f; }, false, true, false},
        {"u, unlit", [](Vertex& v) { v.u = 0.5f; }, false, false, true},
    };
    for (const Off& o : offs) {
        Fixture f;
        Mesh m = rect_mesh(100, 100, 200, 200, 5, 255, 255, 255);
        o.set(m.vertices[5]);
        m.lit = o.lit, m.vertex_shade = o.vertex_shade;
        Scene s = rkit::scene_of({rkit::model_of({m})});
        f.r.prepare(s);
        ASSERT_EQ(f.r.tris.size(), 1u) << o.name;
        EXPECT_EQ(f.r.tris[0].count, 4) << o.name;
        EXPECT_EQ(bool(f.r.tris[0].curved), o.curved) << o.name;
    }
}

// A curved quad is at least as near as the plane of inv_w over whichever of
// its triangles (0, 1, 2) and (0, 2, 3) holds the pixel and, when convex,
// over whichever of (1, 2, 3) and (1, 3, 0) holds it: a bent square with a
// near corner on either diagonal and a bent dart with a far one, on the
// eight-wide walk and on the per-pixel one (single cover).
TEST(Raster, ACurvedQuadIsAsNearAsThePlanesOfItsTrianglesThere) {
    struct Case {
        const char* name;
        float corners[4][2];
        int bent;       // the corner away from depth 5
        float depth;
        bool convex;
    };
    const Case cases[] = {
        {"square, corner 0 near", {{100, 100}, {200, 100}, {200, 200}, {100, 200}}, 0, 3, true},
        {"square, corner 1 near", {{100, 100}, {200, 100}, {200, 200}, {100, 200}}, 1, 3, true},
        {"square wound the other way, corner 1 near", {{100, 100}, {100, 200}, {200, 200}, {200, 100}}, 1, 3, true},
        {"dart, corner 2 far", {{100, 100}, {200, 100}, {200, 200}, {140, 120}}, 2, 9, false},
    };
    for (const Case& c : cases)
        for (bool single_cover : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (single_cover ? ", single cover" : ""));
            Fixture f;
            Vertex v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = rkit::at_pixel(c.corners[k][0], c.corners[k][1], k == c.bent ? c.depth : 5);
            Mesh m;
            m.vertices = {v[0], v[1], v[2], v[0], v[2], v[3]};
            m.quad_start = {1, 0};
            m.single_cover = single_cover;
            f.render(rkit::scene_of({rkit::model_of({m})}));
            ASSERT_EQ(f.r.tris.size(), 1u);
            const Raster::Tri& t = f.r.tris[0];
            ASSERT_TRUE(t.curved);
            ASSERT_EQ(bool(t.convex), c.convex);
            // inv_w at (x, y) on the plane of corners a, b, c, when that triangle holds the point.
            auto plane = [&](int a, int b, int cc, double x, double y, double& out) {
                const int k[3] = {a, b, cc};
                double e[3];
                for (int i = 0; i < 3; ++i) {
                    const int p = k[(i + 1) % 3], q = k[(i + 2) % 3];
                    e[i] = (double(t.sx[q]) - t.sx[p]) * (y - t.sy[p]) - (double(t.sy[q]) - t.sy[p]) * (x - t.sx[p]);
                }
                const double area = e[0] + e[1] + e[2];
                if (!(area > 0 ? e[0] >= 0 && e[1] >= 0 && e[2] >= 0 : e[0] <= 0 && e[1] <= 0 && e[2] <= 0))
                    return false;
                out = (e[0] * t.inv_w[a] + e[1] * t.inv_w[b] + e[2] * t.inv_w[cc]) / area;
                return true;
            };
            int covered = 0, shallow = 0;
            for (int y = 100; y < 200; ++y)
                for (int x = 100; x < 200; ++x) {
                    const float d = f.r.depth[size_t(y) * f.r.width + x];
                    const double px = x + 0.5, py = y + 0.5;
                    double pw = 0, qw = 0;
                    if (d == 0 || !(plane(0, 1, 2, px, py, pw) || plane(0, 2, 3, px, py, pw)))
                        continue;
                    if (t.convex && (plane(1, 2, 3, px, py, qw) || plane(1, 3, 0, px, py, qw)))
                        pw = std::max(pw, qw);
                    ++covered;
                    if (d < pw * (1 - 1e-5))
                        ++shallow;
                }
            EXPECT_GT(covered, 3000);
            EXPECT_EQ(shallow, 0);
        }
}

}  // namespace
}  // namespace video

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "video/scene_kit.h"

namespace video {
namespace {

using namespace fixture;

TEST(Mat4, IdentityIsNeutralAndProductAppliesRightFirst) {
    Mat4 a;
    for (int i = 0; i < 16; ++i) a.m[i] = static_cast<float>(i * 3 - 7);
    Mat4 id;
    id.identity();
    EXPECT_EQ(id * a, a);
    EXPECT_EQ(a * id, a);
    Mat4 t, s;  // translate by (1, 0, 0), scale by 2
    t.identity().m[12] = 1;
    s.identity();
    s.m[0] = s.m[5] = s.m[10] = 2;
    EXPECT_EQ((t * s).m[12], 1);  // scale first, then translate
    EXPECT_EQ((s * t).m[12], 2);
}

TEST(Scene, EmptySceneAndSequenceNumbers) {
    Scene empty;
    EXPECT_TRUE(empty.viewports.empty());
    EXPECT_EQ(empty.white, 0);
    EXPECT_EQ(empty.seq, 0u);
    Kit k;
    k.write_viewport();
    Scene a = k.build(), b = k.build();
    EXPECT_GE(a.seq, 1u);
    EXPECT_EQ(b.seq, a.seq + 1);
}

TEST(HalfFloats, BothHalvesDecode) {
    EXPECT_EQ(half_low(0), 1.0f);
    EXPECT_EQ(half_low(half_low_bits(1000.0f)), 1000.0f);
    EXPECT_EQ(half_high(0), 1.0f);
    EXPECT_EQ(half_high(half_high_bits(0.25f)), 0.25f);
    EXPECT_EQ(half_high(half_high_bits(3.0f)), 3.0f);
    EXPECT_EQ(half_high(0x3Fu << 10), 0.5f);  // exponent -1
}

TEST(SceneBuilder, AddressesResolveOnlyInsideTheirMemories) {
    Memories m;
    SceneBuilder b;
    Scene s;
    b.build(m.view(), s);
    EXPECT_EQ(b.culling(0x800000), m.culling_high.data());
    EXPECT_EQ(b.culling(0x83FFFF), m.culling_high.data() + 0x3FFFF);
    EXPECT_EQ(b.culling(0x0FFFFF), m.culling.data() + 0xFFFFF);
    EXPECT_EQ(b.culling(0x100000), nullptr);
    EXPECT_EQ(b.culling(0x840000), nullptr);
    EXPECT_EQ(b.culling(0xFFFFFF), nullptr);
    EXPECT_EQ(b.model_at(0x1234).bytes(), reinterpret_cast<const unsigned char*>(m.polygon.data() + 0x1234));
    EXPECT_EQ(b.model_at(0x123456).bytes(), reinterpret_cast<const unsigned char*>(m.model_rom.data() + 0x123456));
    EXPECT_EQ(b.model_at(0x123456).size(), model_rom_words - 0x123456);
    // Without a model ROM a ROM address names no words.
    SceneMemory no_rom = m.view();
    no_rom.model_rom = {};
    b.build(no_rom, s);
    EXPECT_TRUE(b.model_at(0x123456).empty());

    // Words past the end of a memory handed in are never read: a smaller
    // memory than the board's makes a node at its end resolve to nothing.
    std::vector<uint32_t> high(100);
    SceneMemory small = m.view();
    small.culling_high = high;
    b.build(small, s);
    EXPECT_NE(b.culling(0x800000 + 62, 38), nullptr);
    EXPECT_EQ(b.culling(0x800000 + 63, 38), nullptr);
    // A viewport node is its 38 words: one that ends at the memory's last
    // word is read, one a word short is not.
    for (size_t words : {38u, 37u}) {
        std::vector<uint32_t> node(words);
        node[0] = 0x20;       // its tree is not walked
        node[1] = 0x1000000;  // the last of the chain
        small.culling_high = node;
        b.build(small, s);
        EXPECT_EQ(s.viewports.size(), words == 38 ? 1u : 0u) << words;
    }
    // A culling node is its 8 words: one ending at the culling memory's last
    // word is walked on to its sibling, one a word short is not.
    for (uint32_t at : {0xFFFF8u, 0xFFFF9u}) {
        Kit k;
        k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
        k.model_node(0x108, 0x1000);
        NodeSpec n;
        n.sibling = 0x108;
        k.mem.node(at, n);
        k.root(at);
        SceneMemory board_sized = k.mem.view();
        board_sized.culling = board_sized.culling.first(0x100000);
        k.builder.build(board_sized, s);
        EXPECT_EQ(s.viewports[0].models.size(), at == 0xFFFF8u ? 1u : 0u) << std::hex << at;
        // And the node itself is visited: its own model is drawn too.
        k.mem.polygons(0x2000, {flat_poly(0, 255, 0)});
        n.child = 0x2000 | 1u << 24;
        k.mem.node(at, n);
        k.builder.build(board_sized, s);
        EXPECT_EQ(s.viewports[0].models.size(), at == 0xFFFF8u ? 2u : 0u) << std::hex << at;
    }
    // Address 0 names nothing: a node at culling word 0 is not reached
    // through a child or sibling pointer of 0, nor a model at polygon RAM
    // word 0 through a model pointer of 0.
    {
        Kit k;
        k.mem.polygons(0, {flat_poly(255, 0, 0)});
        k.mem.polygons(0x1000, {flat_poly(0, 255, 0)});
        k.model_node(0, 0x1000);
        for (uint32_t child : {0u, 1u << 24}) {
            NodeSpec n;
            n.child = child;
            n.sibling = 0;
            k.mem.node(0x100, n);
            k.root(0x100);
            k.builder.build(k.mem.view(), s);
            EXPECT_EQ(s.viewports[0].models.size(), 0u) << std::hex << child;
        }
        k.root(0);
        k.builder.build(k.mem.view(), s);
        EXPECT_EQ(s.viewports[0].models.size(), 0u);
    }
}

TEST(SceneBuilder, ViewportFieldsFromTheNode) {
    Kit k;
    ViewportSpec& v = k.vp;
    v.priority = 2;
    v.x = 12.5f, v.y = 3.0625f, v.width = 200.25f, v.height = 100.5f;
    v.left = -0.5f, v.right = 1.5f, v.bottom = -0.25f, v.top = 0.75f;
    v.light[0] = 0.25f, v.light[1] = -0.5f, v.light[2] = 0.75f;
    v.diffuse = 2.0f;  // clamped
    v.ambient = 0.2f;
    v.texture_detail = 3.5f;
    v.spot_x = -10.375f, v.spot_y = 200.125f;
    v.spot_size_x = 3, v.spot_size_y = 0;
    v.spot_extent = 7, v.spot_start_inverse = 0.5f;
    v.spot_color = 0b101, v.fog_spot_color = 0b010;
    v.scroll_fog = 51, v.fog_rgb[0] = 255, v.fog_rgb[1] = 0, v.fog_rgb[2] = 102;
    v.fog_density = -0.125f;
    v.scroll_attenuation = 255, v.fog_attenuation = 153;
    v.fog_start = -255, v.fog_ambient = 204;
    k.write_viewport();
    Scene s = k.build();
    ASSERT_EQ(s.viewports.size(), 1u);
    const Viewport& p = s.viewports[0];
    EXPECT_EQ(p.priority, 2);
    EXPECT_EQ(p.x, 12.5f);
    EXPECT_EQ(p.y, 3.0625f);
    EXPECT_EQ(p.width, 200.25f);
    EXPECT_EQ(p.height, 100.5f);
    EXPECT_FLOAT_EQ(p.left, -0.5f);
    EXPECT_FLOAT_EQ(p.right, 1.5f);
    EXPECT_FLOAT_EQ(p.bottom, -0.25f);
    EXPECT_FLOAT_EQ(p.top, 0.75f);
    EXPECT_EQ(p.light_x, 0.25f);
    EXPECT_EQ(p.light_y, -0.5f);
    EXPECT_EQ(p.light_z, 0.75f);
    EXPECT_EQ(p.light_diffuse, 1.0f);
    EXPECT_FLOAT_EQ(p.light_ambient, 51.0f / 255);
    EXPECT_EQ(p.texture_detail, 3.5f);
    EXPECT_EQ(p.spot_x, -10.375f);
    EXPECT_EQ(p.spot_y, 200.125f);
    EXPECT_EQ(p.spot_w, 682.0f);   // 2047 / 3 = 682.33
    EXPECT_EQ(p.spot_h, 2047.0f);  // size 0 counts as 1
    EXPECT_EQ(p.spot_extent, 7.0f);
    EXPECT_EQ(p.spot_start, 2.0f);
    EXPECT_EQ(p.spot_color[0], 1.0f);
    EXPECT_EQ(p.spot_color[1], 0.0f);
    EXPECT_EQ(p.spot_color[2], 1.0f);
    EXPECT_EQ(p.fog_spot_color[0], 0.0f);
    EXPECT_EQ(p.fog_spot_color[1], 1.0f);
    EXPECT_EQ(p.fog_spot_color[2], 0.0f);
    EXPECT_FLOAT_EQ(p.scroll_fog, 0.2f);
    EXPECT_EQ(p.fog_r, 1.0f);
    EXPECT_EQ(p.fog_g, 0.0f);
    EXPECT_FLOAT_EQ(p.fog_b, 0.4f);
    EXPECT_EQ(p.fog_density, 0.125f);
    EXPECT_EQ(p.scroll_attenuation, 1.0f);
    EXPECT_FLOAT_EQ(p.fog_attenuation, 0.6f);
    EXPECT_EQ(p.fog_start, -1.0f);
    EXPECT_FLOAT_EQ(p.fog_ambient, 0.8f);
    EXPECT_FALSE(p.full_screen);
    EXPECT_EQ(p.camera_index, -1);
    EXPECT_EQ(p.camera, Mat4().identity());

    // The spotlight's channels the other way round; a spot above the centre
    // (its low half's top bit set) of height 5.
    v.spot_color = 0b010, v.fog_spot_color = 0b101;
    v.spot_y = -3.5f, v.spot_size_y = 5;
    v.spot_size_x = 0;
    v.fog_rgb[1] = 51, v.fog_rgb[2] = 51;
    v.fog_ambient = 51;
    k.write_viewport();
    Scene t = k.build();
    ASSERT_EQ(t.viewports.size(), 1u);
    const Viewport& q = t.viewports[0];
    EXPECT_EQ((std::vector<float>{q.spot_color[0], q.spot_color[1], q.spot_color[2]}), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ((std::vector<float>{q.fog_spot_color[0], q.fog_spot_color[1], q.fog_spot_color[2]}),
              (std::vector<float>{1, 0, 1}));
    EXPECT_EQ(q.spot_y, -3.5f);
    EXPECT_EQ(q.spot_h, 409.0f);  // 2047 / 5 = 409.4
    EXPECT_EQ(q.spot_w, 2047.0f);  // size 0 counts as 1
    EXPECT_FLOAT_EQ(q.fog_g, 0.2f);
    EXPECT_FLOAT_EQ(q.fog_b, 0.2f);
    EXPECT_FLOAT_EQ(q.fog_ambient, 0.2f);

    // Non-finite fog density and light read as 0.
    v.fog_density = NAN;
    v.diffuse = NAN;
    v.x = 0, v.y = 0, v.width = 495, v.height = 383;
    k.write_viewport();
    s = k.build();
    EXPECT_EQ(s.viewports[0].fog_density, 0.0f);
    EXPECT_EQ(s.viewports[0].light_diffuse, 0.0f);
    EXPECT_TRUE(s.viewports[0].full_screen);
    // Full screen is from (0, 0) over at least 495 x 383, to the quarter pixel.
    const struct {
        float x, y, width, height;
        bool full;
    } screens[] = {{0, 0, 496, 384, true}, {0, 0, 494.75f, 383, false}, {0, 0, 495, 382.75f, false},
                   {0.0625f, 0, 496, 384, false}, {0, 0.0625f, 496, 384, false}};
    for (const auto& c : screens) {
        v.x = c.x, v.y = c.y, v.width = c.width, v.height = c.height;
        k.write_viewport();
        EXPECT_EQ(k.build().viewports[0].full_screen, c.full) << c.x << "," << c.y << " " << c.width << "x" << c.height;
    }
}

TEST(SceneBuilder, ViewportChains) {
    struct Case {
        const char* name;
        uint32_t next;  // of the second viewport
        size_t viewports;
    };
    const Case cases[] = {
        {"ends with 0x1000000", 0x1000000, 2},
        {"ends with 0", 0, 2},
        {"loops back to the root", root_viewport, 64},
        {"loops onto itself", root_viewport + 64, 64},
        {"names nothing", 0x100000, 2},
    };
    for (const Case& c : cases) {
        Kit k;
        k.vp.next = root_viewport + 64;
        k.write_viewport();
        ViewportSpec second;
        second.priority = 1;
        second.next = c.next;
        k.mem.viewport(root_viewport + 64, second);
        Scene s = k.build();
        EXPECT_EQ(s.viewports.size(), c.viewports) << c.name;
        EXPECT_EQ(s.viewports[1].priority, 1) << c.name;
    }
}

TEST(SceneBuilder, SiblingsAreDrawnLastFirst) {
    Kit k;
    uint32_t m1 = k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    uint32_t m2 = k.mem.polygons(m1, {flat_poly(0, 255, 0)});
    k.mem.polygons(m2, {flat_poly(0, 0, 255)});
    k.model_node(0x100, 0x1000, 0, 0, 0, 0x108);
    k.model_node(0x108, m1, 0, 0, 0, 0x110);
    k.model_node(0x110, m2);
    k.root(0x100);
    Scene s = k.build();
    ASSERT_EQ(s.viewports[0].models.size(), 3u);
    EXPECT_EQ(s.viewports[0].models[0].address, m2);
    EXPECT_EQ(s.viewports[0].models[1].address, m1);
    EXPECT_EQ(s.viewports[0].models[2].address, 0x1000u);
    // Each path hash: the node's address on top of an empty path.
    EXPECT_EQ(s.viewports[0].models[0].path, 0x110u);
    // Each node on the way adds its address to 31 times the path above it.
    Kit nested;
    nested.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    NodeSpec top, middle;
    top.child = 0x200;
    middle.child = 0x300;
    nested.mem.node(0x100, top);
    nested.mem.node(0x200, middle);
    nested.model_node(0x300, 0x1000);
    nested.root(0x100);
    s = nested.build();
    ASSERT_EQ(s.viewports[0].models.size(), 1u);
    EXPECT_EQ(s.viewports[0].models[0].path, 0x300u + 31 * (0x200u + 31 * 0x100u));

    // A reversed chain pointing back at its start stops at 4,096 siblings
    // per chain and the build still ends.
    k.model_node(0x110, m2, 0, 0, 0, 0x100);
    s = k.build();
    EXPECT_EQ(s.viewports[0].models.size(), 4096u);
}

// A node's word 0: bits 0-1 both clear or bits 8-9 both set make it nothing
// (and end its sibling chain); bits 0-2 equal to 6 end the chain after it.
TEST(SceneBuilder, NodeKindBitsOfWordZero) {
    struct Case {
        uint32_t flags;
        std::vector<uint32_t> drawn;  // 1: the node's own model, 2: its sibling's
    } cases[] = {
        {0x10, {}},       {0x11, {2, 1}},   {0x12, {2, 1}},   {0x13, {2, 1}},
        {0x16, {1}},      {0x113, {2, 1}},  {0x213, {2, 1}},  {0x313, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        Kit k;
        const uint32_t m1 = k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
        k.mem.polygons(m1, {flat_poly(0, 255, 0)});
        k.model_node(0x100, 0x1000, 0, 0, 0, 0x108);
        k.model_node(0x108, m1);
        NodeSpec n;
        n.flags = c.flags;
        n.child = 0x1000 | 1u << 24;
        n.sibling = 0x108;
        k.mem.node(0x100, n);
        k.root(0x100);
        const Scene s = k.build();
        std::vector<uint32_t> drawn;
        for (const Model& m : s.viewports[0].models) drawn.push_back(m.address == 0x1000 ? 1 : m.address == m1 ? 2 : 0);
        EXPECT_EQ(drawn, c.drawn);
    }
}

TEST(SceneBuilder, TranslationOnlyNodeAndBaseMatrix) {
    Kit k;
    k.vp.matrix_table = 0xFFFFFF;  // none
    k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    k.model_node(0x100, 0x1000, 1, 2, 3);
    k.root(0x100);
    Scene s = k.build();
    ASSERT_EQ(s.viewports[0].models.size(), 1u);
    const Mat4& m = s.viewports[0].models[0].matrix;
    EXPECT_EQ(m.m[12], 2.0f);
    EXPECT_EQ(m.m[13], -3.0f);
    EXPECT_EQ(m.m[14], -1.0f);
    EXPECT_EQ(m.m[15], 1.0f);
    EXPECT_EQ(s.viewports[0].camera_index, -1);
    // An instance outside any level-of-detail choice: whole, unscaled, its
    // texture pages as the meshes name them.
    EXPECT_EQ(s.viewports[0].models[0].fade, 1.0f);
    EXPECT_EQ(s.viewports[0].models[0].scale, 1.0f);
    EXPECT_EQ(s.viewports[0].models[0].page_flip, 0);
}

TEST(SceneBuilder, MatrixTableAndCamera) {
    Kit k;
    // Matrix 0 moves everything 5 along the chip's x; matrix 3 is the camera
    // (a turn about the chip's z axis), matrix 4 a child's offset.
    const float rows0[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float t0[3] = {5, 0, 0};
    k.mem.matrix(matrix_table, 0, rows0, t0);
    const float rows3[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    const float t3[3] = {0, 0, 0};
    k.mem.matrix(matrix_table, 3, rows3, t3);
    const float t4[3] = {1, 2, 3};
    k.mem.matrix(matrix_table, 4, rows0, t4);
    k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    NodeSpec cam;
    cam.matrix = 3;
    cam.child = 0x108;
    k.mem.node(0x100, cam);
    NodeSpec child;
    child.matrix = 4;
    child.child = 0x1000 | 1u << 24;
    k.mem.node(0x108, child);
    k.root(0x100);
    Scene s = k.build();
    const Viewport& vp = s.viewports[0];
    ASSERT_EQ(vp.models.size(), 1u);
    EXPECT_EQ(vp.camera_index, 3);
    // Model point (0,0,0): chip (1,2,3) -> camera turn (-2,1,3) -> +5 on x (3,1,3)
    // -> view (1, -3, -3).
    const Mat4& m = vp.models[0].matrix;
    EXPECT_FLOAT_EQ(m.m[12], 1);
    EXPECT_FLOAT_EQ(m.m[13], -3);
    EXPECT_FLOAT_EQ(m.m[14], -3);
    // The camera is the matrix right after matrix 3 was applied.
    EXPECT_FLOAT_EQ(vp.camera.m[14], -5);
    EXPECT_FLOAT_EQ(vp.camera.m[12], 0);

    // A matrix whose 12 words end at the culling memory's last word is
    // applied; one a word short is not: matrix 1 of a table 24 or 23 words
    // before the end, the chip's (1, 2, 3) giving view (2, -3, -1).
    for (uint32_t before : {24u, 23u}) {
        Kit end;
        end.vp.matrix_table = 0x100000 - before;
        end.mem.identity_matrix(end.vp.matrix_table, 0);
        end.mem.matrix(end.vp.matrix_table, 1, rows0, t4);
        end.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
        NodeSpec n;
        n.matrix = 1;
        n.child = 0x1000 | 1u << 24;
        end.mem.node(0x100, n);
        end.root(0x100);
        SceneMemory board_sized = end.mem.view();
        board_sized.culling = board_sized.culling.first(0x100000);
        Scene e;
        end.builder.build(board_sized, e);
        ASSERT_EQ(e.viewports[0].models.size(), 1u) << before;
        const Mat4& em = e.viewports[0].models[0].matrix;
        const bool read = before == 24;
        EXPECT_FLOAT_EQ(em.m[12], read ? 2 : 0) << before;
        EXPECT_FLOAT_EQ(em.m[13], read ? -3 : 0) << before;
        EXPECT_FLOAT_EQ(em.m[14], read ? -1 : 0) << before;
    }
}

TEST(SceneBuilder, BillboardFacesTheView) {
    Kit k;
    const float rows[3][3] = {{0, -2, 0}, {2, 0, 0}, {0, 0, 2}};  // a turn, scaled by 2
    const float t[3] = {10, 0, 0};
    k.mem.matrix(matrix_table, 1, rows, t);
    k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    NodeSpec n;
    n.flags = 0x83;
    n.matrix = 1;
    n.child = 0x1000 | 1u << 24;
    k.mem.node(0x100, n);
    k.root(0x100);
    Scene s = k.build();
    ASSERT_EQ(s.viewports[0].models.size(), 1u);
    const Mat4& m = s.viewports[0].models[0].matrix;
    // Only the scale of each row is left: the view's own axes, times 2.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.at(r, c), r == c ? 2.0f : 0.0f, 1e-6f) << r << "," << c;
    EXPECT_FLOAT_EQ(m.m[14], -10);

    // A turn by 45 degrees takes the rows off their axes: still only each
    // row's length is left.
    const float h = 2 * std::sqrt(0.5f);
    const float turned[3][3] = {{h, -h, 0}, {h, h, 0}, {0, 0, 2}};
    k.mem.matrix(matrix_table, 1, turned, t);
    s = k.build();
    ASSERT_EQ(s.viewports[0].models.size(), 1u);
    const Mat4& b = s.viewports[0].models[0].matrix;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(b.at(r, c), r == c ? 2.0f : 0.0f, 1e-5f) << r << "," << c;

    // A matrix squashed flat along one axis: its empty row stays empty.
    const float flat[3][3] = {{0, -2, 0}, {2, 0, 0}, {0, 0, 0}};
    k.mem.matrix(matrix_table, 1, flat, t);
    s = k.build();
    ASSERT_EQ(s.viewports[0].models.size(), 1u);
    const Mat4& f = s.viewports[0].models[0].matrix;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isfinite(f.at(r, c))) << r << "," << c;
}

TEST(SceneBuilder, CullingByTheSidePlanesUnlessFreeCamera) {
    Kit k;
    // Left plane: culled when -x > r, i.e. the node lies left of x = -r (view x).
    k.vp.planes[0] = 0, k.vp.planes[1] = 1;
    k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    NodeSpec n;
    n.flags = 0x13;
    n.radius = 1;
    n.translate[0] = 50, n.translate[1] = -20;  // view x = -20
    n.child = 0x1000 | 1u << 24;
    k.mem.node(0x100, n);
    k.root(0x100);
    EXPECT_EQ(k.build().viewports[0].models.size(), 0u);
    k.builder.free_camera = true;
    EXPECT_EQ(k.build().viewports[0].models.size(), 1u);
    k.builder.free_camera = false;
    n.radius = 32;  // reaches back into view
    k.mem.node(0x100, n);
    EXPECT_EQ(k.build().viewports[0].models.size(), 1u);

    // Wide pictures widen the side planes of full-screen viewports: with the
    // coefficient divided by 4, -x/4 = 5 stays within a radius of 8.
    n.radius = 8;
    k.mem.node(0x100, n);
    EXPECT_EQ(k.build().viewports[0].models.size(), 0u);
    k.builder.wide = 4;
    EXPECT_EQ(k.build().viewports[0].models.size(), 1u);
    // A viewport short of the whole picture keeps its planes.
    k.vp.width = 480;
    k.write_viewport();
    EXPECT_EQ(k.build().viewports[0].models.size(), 0u);

    // Of the four planes only the two side ones (the first and the third)
    // widen; the top and bottom ones cull as before.
    for (int plane = 0; plane < 4; ++plane) {
        SCOPED_TRACE(testing::Message() << "plane " << plane);
        Kit w;
        w.vp.planes[2 * plane + 1] = 1;
        w.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
        NodeSpec m = n;
        m.translate[0] = 50, m.translate[1] = plane % 2 == 0 ? -20 : 0, m.translate[2] = plane % 2 == 0 ? 0 : -20;
        w.mem.node(0x100, m);
        w.root(0x100);
        EXPECT_EQ(w.build().viewports[0].models.size(), 0u);
        w.builder.wide = 4;
        EXPECT_EQ(w.build().viewports[0].models.size(), plane % 2 == 0 ? 1u : 0u);
    }
}

// Each of the four planes, a (z, side) pair, culls on its own: P0 z - P1 x,
// P2 z + P3 y, P4 z - P5 x and P6 z + P7 y above the radius. The chip's
// (x, y, z) is the view's (-z, x, -y).
TEST(SceneBuilder, EachSidePlaneCullsOnItsOwn) {
    const struct {
        int plane;
        float z, side;
        float chip[3];
        bool culled;
    } cases[] = {
        {0, 0, 1, {0, -20, 0}, true},  {0, 0, 1, {0, 20, 0}, false},  {0, 1, 0, {-20, 0, 0}, true},
        {0, 1, 0, {20, 0, 0}, false},  {1, 0, 1, {0, 0, -20}, true},  {1, 0, 1, {0, 0, 20}, false},
        {1, 1, 0, {-20, 0, 0}, true},  {2, 0, 1, {0, -20, 0}, true},  {2, 0, 1, {0, 20, 0}, false},
        {2, 1, 0, {-20, 0, 0}, true},  {3, 0, 1, {0, 0, -20}, true},  {3, 0, 1, {0, 0, 20}, false},
        {3, 1, 0, {-20, 0, 0}, true},
        // Touching a plane at exactly the radius: kept.
        {0, 0, 1, {0, -1, 0}, false},  {1, 0, 1, {0, 0, -1}, false},  {2, 0, 1, {0, -1, 0}, false},
        {3, 0, 1, {0, 0, -1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "plane " << c.plane << " (" << c.z << ", " << c.side << ") at "
                                        << c.chip[0] << "," << c.chip[1] << "," << c.chip[2]);
        Kit k;
        k.vp.planes[2 * c.plane] = c.z, k.vp.planes[2 * c.plane + 1] = c.side;
        k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
        NodeSpec n;
        n.flags = 0x13;
        n.radius = 1;
        for (int i = 0; i < 3; ++i) n.translate[i] = c.chip[i];
        n.child = 0x1000 | 1u << 24;
        k.mem.node(0x100, n);
        k.root(0x100);
        EXPECT_EQ(k.build().viewports[0].models.size(), c.culled ? 0u : 1u);
    }
}

TEST(SceneBuilder, LevelOfDetail) {
    Kit k;
    uint32_t m1 = k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    const uint32_t m3 = k.mem.polygons(m1, {flat_poly(0, 255, 0)});  // choice 3's
    k.mem.polygons(m3, {flat_poly(0, 0, 255)});
    // d = size / distance = 1 / 100 = 0.01.
    struct Case {
        const char* name;
        float start[4], slope[4];
        uint32_t choice_flags;  // bit 24 of choices 0..2
        std::vector<std::pair<uint32_t, float>> models;  // address and fade
        float distance = 100;
        float size = 1;  // the node's size reference
    };
    const Case cases[] = {
        {"choice 0 in full", {0, 0, 0, 0}, {1000, 0, 0, 0}, 1, {{0x1000, 1.0f}}},
        {"blend of choices 0 and 1", {0, 0, 0, 0}, {50, 0, 0, 0}, 1, {{0x1000, 0.5f}, {m1, 0.5f}}},
        {"choice 0 out of range", {0.02f, 0, 0, 0}, {1000, 1000, 0, 0}, 3, {{m1, 1.0f}}},
        {"choice 0 not marked", {0, 0, 0, 0}, {1000, 1000, 0, 0}, 2, {{m1, 1.0f}}},
        {"dropped by pair 3's start", {0, 0, 0, 0.5f}, {1000, 0, 0, 0}, 1, {}},
        {"kept at exactly pair 3's start", {0, 0, 0, 0.01f}, {1000, 0, 0, 0}, 1, {{0x1000, 1.0f}}},
        // Choice 0 taken at exactly its start, where its blend is 0.
        {"choice 0 at exactly its start", {0.01f, 0, 0, 0}, {1000, 0, 0, 0}, 1, {{0x1000, 0.0f}, {m1, 1.0f}}},
        // At 64, d = 1/64: blends of exactly 1/32 and 31/32 are kept as they are.
        {"a blend of 1/32", {0, 0, 0, 0}, {2, 0, 0, 0}, 1, {{0x1000, 0.03125f}, {m1, 0.96875f}}, 64},
        {"a blend of 31/32", {0, 0, 0, 0}, {62, 0, 0, 0}, 1, {{0x1000, 0.96875f}, {m1, 0.03125f}}, 64},
        {"no choice marked: choice 3", {0, 0, 0, 0}, {0, 0, 0, 1000}, 0, {{m3, 1.0f}}},
        // Twice the size at twice the distance: d is 0.01 again.
        {"size 2 at 200", {0, 0, 0, 0}, {50, 0, 0, 0}, 1, {{0x1000, 0.5f}, {m1, 0.5f}}, 200, 2},
    };
    for (const Case& c : cases) {
        k.mem.lod(lod_table, 5, c.start, c.slope);
        for (uint32_t i = 0; i < 4; ++i)
            k.mem.cull(0x200 + i, (i == 0 ? 0x1000 : i == 1 ? m1 : i == 3 ? m3 : 0) | ((c.choice_flags >> i) & 1) << 24);
        NodeSpec t;
        t.flags = 0x13;
        t.translate[0] = c.distance;
        t.child = 0x108;
        k.mem.node(0x100, t);
        NodeSpec lod;
        lod.flags = 0x0B;
        lod.lod_entry = 5;
        lod.size = c.size;
        lod.child = 0x200;
        k.mem.node(0x108, lod);
        k.root(0x100);
        Scene s = k.build();
        const auto& models = s.viewports[0].models;
        ASSERT_EQ(models.size(), c.models.size()) << c.name;
        for (size_t i = 0; i < models.size(); ++i) {
            EXPECT_EQ(models[i].address, c.models[i].first) << c.name;
            EXPECT_FLOAT_EQ(models[i].fade, c.models[i].second) << c.name;
        }
    }

    // Choices that are nodes (word 1 bit 29): each names a node drawing its
    // model, blended the same way (at 100, half and half).
    const float start[4] = {0, 0, 0, 0}, slope[4] = {50, 0, 0, 0};
    k.mem.lod(lod_table, 5, start, slope);
    NodeSpec t;
    t.flags = 0x13;
    t.translate[0] = 100;
    t.child = 0x108;
    k.mem.node(0x100, t);
    k.model_node(0x400, 0x1000);
    k.model_node(0x408, m1);
    k.mem.cull(0x200, 0x400 | 1u << 24);
    k.mem.cull(0x201, 0x408);
    NodeSpec lod;
    lod.flags = 0x0B;
    lod.lod_entry = 5;
    lod.child = 0x200;
    lod.choices_are_nodes = true;
    k.mem.node(0x108, lod);
    const Scene s = k.build();
    const auto& models = s.viewports[0].models;
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].address, 0x1000u);
    EXPECT_FLOAT_EQ(models[0].fade, 0.5f);
    EXPECT_EQ(models[1].address, m1);
    EXPECT_FLOAT_EQ(models[1].fade, 0.5f);
}

TEST(SceneBuilder, MissingLodTableFadesEveryModelOut) {
    Kit k;
    k.vp.lod_table = 0xFFFFFF;
    k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    k.model_node(0x100, 0x1000, 100);
    k.root(0x100);
    Scene s = k.build();
    ASSERT_EQ(s.viewports[0].models.size(), 1u);
    EXPECT_EQ(s.viewports[0].models[0].fade, 0.0f);

    // An entry whose eight words end at the culling memory's last word is
    // read; one a word short is not, and reads as zeros.
    for (uint32_t before : {8u, 7u}) {
        Kit end;
        end.vp.lod_table = 0x100000 - before;
        end.mem.lod_always(end.vp.lod_table, 0);
        end.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
        end.model_node(0x100, 0x1000, 100);
        end.root(0x100);
        SceneMemory board_sized = end.mem.view();
        board_sized.culling = board_sized.culling.first(0x100000);
        end.builder.build(board_sized, s);
        ASSERT_EQ(s.viewports[0].models.size(), 1u) << before;
        EXPECT_EQ(s.viewports[0].models[0].fade, before == 8 ? 1.0f : 0.0f) << before;
    }
}

TEST(SceneBuilder, PointerListsAndNodePointerKinds) {
    Kit k;
    uint32_t m1 = k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    k.mem.polygons(m1, {flat_poly(0, 255, 0)});
    k.model_node(0x100, 0x1000);
    k.model_node(0x108, m1);
    // A list: node 0x100, node 0x108 (last, bit 25), then one never read.
    k.mem.cull(0x300, 0x100);
    k.mem.cull(0x301, 0x108 | 1u << 25);
    k.mem.cull(0x302, 0x100);
    NodeSpec n;
    n.child = 0x300 | 1u << 26;
    k.mem.node(0x180, n);
    k.root(0x180);
    Scene s = k.build();
    ASSERT_EQ(s.viewports[0].models.size(), 2u);
    EXPECT_EQ(s.viewports[0].models[0].address, 0x1000u);
    EXPECT_EQ(s.viewports[0].models[1].address, m1);

    // Bit 24 ends the list before its word is used; both kind bits: nothing.
    k.mem.cull(0x300, 0x100 | 1u << 24);
    EXPECT_EQ(k.build().viewports[0].models.size(), 0u);
    n.child = 0x300 | 5u << 24;
    k.mem.node(0x180, n);
    EXPECT_EQ(k.build().viewports[0].models.size(), 0u);
    // A root with a kind bit is not followed; nor a tree marked skipped.
    k.mem.cull(0x300, 0x100);
    n.child = 0x300 | 1u << 26;
    k.mem.node(0x180, n);
    ASSERT_EQ(k.build().viewports[0].models.size(), 2u);
    for (uint32_t root : {0x300u | 1u << 26, 0x1000u | 1u << 24}) {
        k.root(root);
        s = k.build();
        EXPECT_EQ(s.viewports.size(), 1u);
        EXPECT_EQ(s.viewports[0].models.size(), 0u) << std::hex << root;
    }
    k.vp.skip_tree = true;
    k.root(0x180);
    s = k.build();
    EXPECT_EQ(s.viewports.size(), 1u);
    EXPECT_EQ(s.viewports[0].models.size(), 0u);

    // A list is read for 65536 words at most: entries naming nothing, then
    // node 0x100 as the 65536th and node 0x108 as the 65537th.
    Kit big;
    big.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    big.mem.polygons(0x2000, {flat_poly(0, 255, 0)});
    big.model_node(0x100, 0x1000);
    big.model_node(0x108, 0x2000);
    for (uint32_t i = 0; i < 65535; ++i) big.mem.cull(0x40000 + i, 0x100000);
    big.mem.cull(0x40000 + 65535, 0x100);
    big.mem.cull(0x40000 + 65536, 0x108);
    n.child = 0x40000 | 1u << 26;
    big.mem.node(0x180, n);
    big.root(0x180);
    s = big.build();
    EXPECT_FALSE(big.builder.stats.budget_spent);
    ASSERT_EQ(s.viewports[0].models.size(), 1u);
    EXPECT_EQ(s.viewports[0].models[0].address, 0x1000u);
}

TEST(SceneBuilder, RamModelCacheLivesUntilAColourWordChanges) {
    Kit k;
    k.mem.polygons(0x1000, {table_poly(5)});
    NodeSpec n;
    n.flags = 0x13;
    n.color_base = 0x40000;
    n.child = 0x1000 | 1u << 24;
    k.mem.node(0x100, n);
    k.root(0x100);
    k.mem.model(0x40005, 0x00FF8000);
    Scene a = k.build(), b = k.build();
    ASSERT_EQ(a.viewports[0].models.size(), 1u);
    EXPECT_EQ(a.viewports[0].models[0].meshes, b.viewports[0].models[0].meshes);
    const Vertex& v = a.viewports[0].models[0].meshes->at(0).vertices[0];
    EXPECT_EQ(v.r, 0xFF);
    EXPECT_EQ(v.g, 0x80);
    EXPECT_EQ(v.b, 0x00);

    k.mem.model(0x40006, 0x12345678);  // a word the model does not use
    Scene c = k.build();
    EXPECT_EQ(c.viewports[0].models[0].meshes, a.viewports[0].models[0].meshes);
    k.mem.model(0x40005, 0x000000FF);  // the word it used
    Scene d = k.build();
    EXPECT_NE(d.viewports[0].models[0].meshes, a.viewports[0].models[0].meshes);
    EXPECT_EQ(d.viewports[0].models[0].meshes->at(0).vertices[0].b, 0xFF);
    // The new list is cached in its turn, under the new word alone.
    EXPECT_EQ(k.build().viewports[0].models[0].meshes, d.viewports[0].models[0].meshes);
    // A changed polygon word also misses.
    k.mem.model(0x1000 + 7, k.mem.polygon[0x1000 + 7] + 0x100);
    Scene e = k.build();
    EXPECT_NE(e.viewports[0].models[0].meshes, d.viewports[0].models[0].meshes);

    // Only word 1 bit 2 ends the model: with the key bit 0 beside it set in
    // the first polygon, a change in the second still misses.
    Kit keyed;
    keyed.mem.polygons(0x1000, {flat_poly(255, 0, 0), flat_poly(0, 255, 0)});
    keyed.mem.model(0x1000 + 1, keyed.mem.polygon[0x1000 + 1] | 1);
    keyed.model_node(0x100, 0x1000);
    keyed.root(0x100);
    Scene before = keyed.build();
    ASSERT_EQ(before.viewports[0].models.size(), 1u);
    keyed.mem.model(0x1000 + 19 + 7, keyed.mem.polygon[0x1000 + 19 + 7] + 0x100);
    Scene after = keyed.build();
    EXPECT_NE(after.viewports[0].models[0].meshes, before.viewports[0].models[0].meshes);

    // The model ends at a polygon whose word 6 is 0: words of that polygon
    // are not the model's, and a change there still hits.
    Kit two;
    two.mem.polygons(0x1000, {flat_poly(255, 0, 0), flat_poly(0, 255, 0)});
    two.mem.model(0x1000 + 19 + 6, 0);
    two.model_node(0x100, 0x1000);
    two.root(0x100);
    Scene f = two.build();
    ASSERT_EQ(f.viewports[0].models.size(), 1u);
    ASSERT_EQ(f.viewports[0].models[0].meshes->size(), 1u);
    two.mem.model(0x1000 + 19 + 8, two.mem.polygon[0x1000 + 19 + 8] + 0x100);
    Scene g = two.build();
    EXPECT_EQ(g.viewports[0].models[0].meshes, f.viewports[0].models[0].meshes);
    // Nor does the word right after the model's last polygon belong to it.
    two.mem.model(0x1000 + 19, two.mem.polygon[0x1000 + 19] ^ 0x100);
    Scene h = two.build();
    EXPECT_EQ(h.viewports[0].models[0].meshes, f.viewports[0].models[0].meshes);
}

TEST(SceneBuilder, RomModelsAreCachedByAddress) {
    Kit k;
    k.mem.polygons(0x200000, {flat_poly(255, 0, 0)});
    k.model_node(0x100, 0x200000);
    k.root(0x100);
    Scene a = k.build(), b = k.build();
    ASSERT_EQ(a.viewports[0].models.size(), 1u);
    EXPECT_EQ(a.viewports[0].models[0].meshes, b.viewports[0].models[0].meshes);
    EXPECT_EQ(k.builder.stats.rom_hits, 1u);
}

// Clearing the caches (the game does at a reset) forgets every model: each
// is parsed again at the next build.
TEST(SceneBuilder, ClearedCachesParseEveryModelAgain) {
    Kit k;
    k.mem.polygons(0x200000, {flat_poly(255, 0, 0)});
    k.mem.polygons(0x1000, {flat_poly(0, 255, 0)});
    k.model_node(0x100, 0x200000, 0, 0, 0, 0x108);
    k.model_node(0x108, 0x1000);
    k.root(0x100);
    const Scene a = k.build(), b = k.build();
    ASSERT_EQ(a.viewports[0].models.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(a.viewports[0].models[i].meshes.get(), b.viewports[0].models[i].meshes.get()) << i;
    EXPECT_EQ(k.builder.cache_sizes().rom, 1u);
    EXPECT_EQ(k.builder.cache_sizes().ram, 1u);
    k.builder.clear_caches();
    EXPECT_EQ(k.builder.cache_sizes().rom, 0u);
    EXPECT_EQ(k.builder.cache_sizes().ram, 0u);
    EXPECT_EQ(k.builder.cache_sizes().rom_scans, 0u);
    const Scene c = k.build();
    ASSERT_EQ(c.viewports[0].models.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(c.viewports[0].models[i].meshes.get(), a.viewports[0].models[i].meshes.get()) << i;
        const Vertex &now = c.viewports[0].models[i].meshes->at(0).vertices[0],
                     &was = a.viewports[0].models[i].meshes->at(0).vertices[0];
        EXPECT_EQ(now.r, was.r) << i;
        EXPECT_EQ(now.g, was.g) << i;
    }
}

// A model whose first polygon reuses a vertex of the model before it must
// see that model's last vertices in every frame, also when the model before
// it came from a cache.
TEST(SceneBuilder, ModelChainedOntoACachedModelKeepsItsVertices) {
    for (uint32_t first : {0x200000u, 0x1000u}) {
        Kit k;
        PolySpec a = flat_poly(255, 0, 0, true);
        a.v[2] = {0, 7, 9};
        k.mem.polygons(first, {a});
        PolySpec b = flat_poly(0, 255, 0);
        b.shared = 0b0100;  // slot 2 of the previous polygon comes first
        b.v[1] = {0, 1, 1};
        b.v[2] = {0, 2, 2};
        k.mem.polygons(0x5000, {b});
        // Sibling order: the node at 0x108 is drawn first.
        k.model_node(0x100, 0x5000, 0, 0, 0, 0x108);
        k.model_node(0x108, first);
        k.root(0x100);
        for (int frame = 0; frame < 3; ++frame) {
            Scene s = k.build();
            ASSERT_EQ(s.viewports[0].models.size(), 2u);
            const Model& m = s.viewports[0].models[1];
            ASSERT_EQ(m.address, 0x5000u);
            const Vertex& v = m.meshes->at(0).vertices[0];
            EXPECT_EQ(v.y, 7.0f) << "frame " << frame << " first " << std::hex << first;
            EXPECT_EQ(v.z, 9.0f) << "frame " << frame;
            // Put something else into the shared state between frames.
            k.builder.shared = SharedVertices{};
        }
    }
    // Whichever slot it shares, such a model is parsed afresh each frame: it
    // follows the model before it when that one's vertex moves.
    for (uint32_t slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(testing::Message() << "slot " << slot);
        Kit k;
        PolySpec a = flat_poly(255, 0, 0, true);
        PolySpec b = flat_poly(0, 255, 0);
        b.shared = 1u << slot;
        b.v[1] = {0, 1, 1};
        b.v[2] = {0, 2, 2};
        k.mem.polygons(0x5000, {b});
        k.model_node(0x100, 0x5000, 0, 0, 0, 0x108);
        k.model_node(0x108, 0x1000);
        k.root(0x100);
        for (float y : {7.0f, 8.0f}) {
            a.v[slot] = {0, y, 9};
            k.mem.polygons(0x1000, {a});
            Scene s = k.build();
            ASSERT_EQ(s.viewports[0].models.size(), 2u);
            ASSERT_EQ(s.viewports[0].models[1].address, 0x5000u);
            EXPECT_EQ(s.viewports[0].models[1].meshes->at(0).vertices[0].y, y);
        }
    }
}

TEST(SceneBuilder, FreePlayNoticeIsLeftOutWhileHidden) {
    Kit k;
    k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    k.model_node(0x100, 0x1000);
    k.root(0x100);
    SceneMemory view = k.mem.view();
    view.free_play_call = 0x1234;
    view.free_play_model[0] = 0x1000;
    view.free_play_model[1] = 0x2000;
    view.free_play_word = 0x48000001;  // the call still in place
    Scene s;
    k.builder.build(view, s);
    EXPECT_EQ(s.viewports[0].models.size(), 1u);
    view.free_play_word = 0x60000000;
    k.builder.build(view, s);
    EXPECT_EQ(s.viewports[0].models.size(), 0u);
    // Hidden only with a code word and a first model address named: either
    // of the two addresses is the notice.
    struct Notice {
        uint32_t call, first, second;
        size_t models;
    };
    const Notice notices[] = {{0, 0x1000, 0x2000, 1}, {0x1234, 0, 0x1000, 1}, {0x1234, 0x2000, 0x1000, 0}};
    for (const Notice& c : notices) {
        SceneMemory v = view;
        v.free_play_call = c.call;
        v.free_play_model[0] = c.first, v.free_play_model[1] = c.second;
        k.builder.build(v, s);
        EXPECT_EQ(s.viewports[0].models.size(), c.models) << c.call << " " << c.first << " " << c.second;
    }
    // Only a single untextured triangle is the notice.
    k.mem.polygons(0x1000, {flat_poly(255, 0, 0, true)});
    k.builder.build(view, s);
    EXPECT_EQ(s.viewports[0].models.size(), 1u);
    PolySpec textured = flat_poly(255, 0, 0);
    textured.textured = true;
    k.mem.polygons(0x1000, {textured});
    k.builder.build(view, s);
    EXPECT_EQ(s.viewports[0].models.size(), 1u);
    k.mem.polygons(0x1000, {flat_poly(255, 0, 0), flat_poly(0, 255, 0)});  // two meshes of a triangle each
    k.builder.build(view, s);
    EXPECT_EQ(s.viewports[0].models.size(), 1u);
    // Only the notice's two addresses: a single untextured triangle elsewhere
    // is drawn while the notice is hidden.
    Kit o;
    o.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    o.mem.polygons(0x3000, {flat_poly(0, 0, 255)});
    o.model_node(0x100, 0x1000, 0, 0, 0, 0x108);
    o.model_node(0x108, 0x3000);
    o.root(0x100);
    SceneMemory other = o.mem.view();
    other.free_play_call = view.free_play_call;
    other.free_play_model[0] = view.free_play_model[0];
    other.free_play_model[1] = view.free_play_model[1];
    other.free_play_word = 0x60000000;
    o.builder.build(other, s);
    ASSERT_EQ(s.viewports[0].models.size(), 1u);
    EXPECT_EQ(s.viewports[0].models[0].address, 0x3000u);
    // With no notice named, no address is the notice's: not even 1.
    Kit one;
    one.mem.polygons(1, {flat_poly(255, 0, 0)});
    one.model_node(0x100, 1);
    one.root(0x100);
    ASSERT_EQ(one.build().viewports[0].models.size(), 1u);
}

// A hostile graph: a sibling chain whose every node leads back to the chain,
// so that each node visit collects thousands of siblings again. The work
// budget ends the build early.
// Nodes nest 1024 deep at most: a chain of 1024 reaches its model, one of
// 1025 does not.
TEST(SceneBuilder, NodesNestUpTo1024Deep) {
    for (uint32_t depth : {1024u, 1025u}) {
        Kit k;
        k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
        for (uint32_t i = 0; i < depth; ++i) {
            NodeSpec n;
            n.child = i + 1 < depth ? 0x10000 + 8 * (i + 1) : 0x1000 | 1u << 24;
            k.mem.node(0x10000 + 8 * i, n);
        }
        k.root(0x10000);
        EXPECT_EQ(k.build().viewports[0].models.size(), depth <= 1024 ? 1u : 0u) << depth;
    }
}

// The walk visits 200,000 nodes a build at most: a pointer list naming a
// chain of six plain nodes 33,333 times brings the model's node to the
// 200,000th visit (counting the list's own node), where it is drawn; one
// more node in the first chain brings it to the 200,001st, where it is not.
// Every build counts afresh.
TEST(SceneBuilder, TheWalkVisits200000NodesAtMost) {
    for (bool one_more : {false, true}) {
        Kit k;
        k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
        k.model_node(0x100, 0x1000);
        for (uint32_t i = 0; i < 7; ++i) {
            NodeSpec n;
            n.sibling = i + 1 < 7 ? 0x10000 + 8 * (i + 1) : 1u << 24;
            k.mem.node(0x10000 + 8 * i, n);
        }
        constexpr uint32_t chains = 33333;
        for (uint32_t i = 0; i < chains; ++i) k.mem.cull(0x40000 + i, i == 0 && one_more ? 0x10000 : 0x10008);
        k.mem.cull(0x40000 + chains, 0x100 | 1u << 25);
        NodeSpec list;
        list.child = 0x40000 | 1u << 26;
        k.mem.node(0x180, list);
        k.root(0x180);
        for (int build = 0; build < 2; ++build) {
            Scene s = k.build();
            EXPECT_FALSE(k.builder.stats.budget_spent);
            EXPECT_EQ(s.viewports[0].models.size(), one_more ? 0u : 1u) << one_more << " build " << build;
        }
    }
}

TEST(SceneBuilder, HostileGraphsStayWithinTheWorkBudget) {
    Kit k;
    k.mem.polygons(0x1000, {flat_poly(255, 0, 0)});
    for (uint32_t i = 0; i < 4096; ++i) {
        NodeSpec n;
        n.child = 0x10000;  // back to the chain's head
        n.sibling = 0x10000 + 8 * (i + 1);
        k.mem.node(0x10000 + 8 * i, n);
    }
    k.root(0x10000);
    Scene s = k.build();
    EXPECT_TRUE(k.builder.stats.budget_spent);
}

// The root's node walks a pointer list (from culling word 0x40000) whose
// 65,535 words all name the node at 0x100.
void name_node_100_65535_times(Kit& k) {
    for (uint32_t i = 0; i < 65535; ++i) k.mem.cull(0x40000 + i, 0x100);
    NodeSpec n;
    n.child = 0x40000 | 1u << 26;
    k.mem.node(0x180, n);
    k.root(0x180);
}

// Re-parsing: a long pointer list naming one uncacheable model.
TEST(SceneBuilder, HostileReparsingStaysWithinTheWorkBudget) {
    Kit p;
    std::vector<PolySpec> polys(2000, flat_poly(1, 2, 3));
    polys[0].shared = 1;
    p.mem.polygons(0x1000, polys);
    p.model_node(0x100, 0x1000);
    name_node_100_65535_times(p);
    Scene s = p.build();
    EXPECT_TRUE(p.builder.stats.budget_spent);
    EXPECT_LT(s.viewports[0].models.size(), 65535u);
}

// The first polygon's texture repair scans the model, and that scan is paid
// for too: an uncacheable model whose textured first polygon makes the vote
// read all its polygons fits fewer instances into the budget than the same
// model with an untextured first polygon, which is not scanned.
TEST(SceneBuilder, TheTextureRepairScanIsPaidFor) {
    size_t drawn[2] = {};
    for (bool textured : {false, true}) {
        Kit p;
        std::vector<PolySpec> polys(500, flat_poly(1, 2, 3));
        polys[0].shared = 1;
        polys[0].textured = textured;
        p.mem.polygons(0x1000, polys);
        p.model_node(0x100, 0x1000);
        name_node_100_65535_times(p);
        Scene s = p.build();
        EXPECT_TRUE(p.builder.stats.budget_spent);
        drawn[textured] = s.viewports[0].models.size();
    }
    EXPECT_GT(drawn[0], 0u);
    EXPECT_LT(drawn[1], drawn[0]);
}

// A model whose reading the budget cut short leaves the RAM model cache: in
// the next frame a changed colour-table word shows, though the model's own
// words are as they were. The model (one visible polygon before 1,999
// hidden ones) is named until the budget runs out, mostly while it is hashed.
TEST(SceneBuilder, AModelCutShortByTheBudgetLeavesTheCache) {
    Kit k;
    std::vector<PolySpec> polys(2000, table_poly(5));
    for (size_t i = 1; i < polys.size(); ++i) polys[i].alpha_mode = 3;
    k.mem.polygons(0x1000, polys);
    k.mem.model(5, 0x00FF0000);
    k.model_node(0x100, 0x1000);
    name_node_100_65535_times(k);
    Scene heavy = k.build();
    ASSERT_TRUE(k.builder.stats.budget_spent);
    ASSERT_FALSE(heavy.viewports[0].models.empty());
    EXPECT_EQ(heavy.viewports[0].models[0].meshes->at(0).vertices[0].r, 0xFF);
    k.mem.cull(0x40001, 1u << 24);  // one instance from now on
    k.mem.model(5, 0x000000FF);
    Scene light = k.build();
    EXPECT_FALSE(k.builder.stats.budget_spent);
    ASSERT_EQ(light.viewports[0].models.size(), 1u);
    EXPECT_EQ(light.viewports[0].models[0].meshes->at(0).vertices[0].r, 0);
    EXPECT_EQ(light.viewports[0].models[0].meshes->at(0).vertices[0].b, 0xFF);
}

// The cache key of a RAM model that uses the colour table includes the
// colour base it was parsed with: the same words under another base are
// another colour.
TEST(SceneBuilder, RamModelCacheChecksTheColourBase) {
    Kit k;
    k.mem.polygons(0x1000, {table_poly(5)});
    k.mem.model(0x40005, 0x00FF0000);  // red under base 0x40000
    k.mem.model(0x50005, 0x000000FF);  // blue under base 0x50000
    NodeSpec n;
    n.flags = 0x13;
    n.color_base = 0x40000;
    n.child = 0x1000 | 1u << 24;
    k.mem.node(0x100, n);
    k.root(0x100);
    Scene red = k.build();
    n.color_base = 0x50000;
    k.mem.node(0x100, n);
    Scene blue = k.build();
    ASSERT_EQ(blue.viewports[0].models.size(), 1u);
    EXPECT_NE(blue.viewports[0].models[0].meshes, red.viewports[0].models[0].meshes);
    const Vertex& v = blue.viewports[0].models[0].meshes->at(0).vertices[0];
    EXPECT_EQ(v.r, 0);
    EXPECT_EQ(v.b, 0xFF);
    // A base with bits in all three of the node's fields (words 1, 5 and 6).
    k.mem.model(0x4A3CA, 0x0000FF00);  // green under base 0x4A3C5
    NodeSpec spread = n;
    spread.color_base = 0x4A3C5;
    k.mem.node(0x100, spread);
    Scene green = k.build();
    ASSERT_EQ(green.viewports[0].models.size(), 1u);
    EXPECT_EQ(green.viewports[0].models[0].meshes->at(0).vertices[0].g, 0xFF);
    // A base set by a node holds for the nodes under it that set none.
    NodeSpec parent = n;
    parent.color_base = 0x40000;
    parent.child = 0x110;
    parent.sibling = 1u << 24;
    k.mem.node(0x100, parent);
    k.model_node(0x110, 0x1000);
    Scene inherited = k.build();
    ASSERT_EQ(inherited.viewports[0].models.size(), 1u);
    EXPECT_EQ(inherited.viewports[0].models[0].meshes->at(0).vertices[0].r, 0xFF);
    // The table's word wraps within polygon RAM: base 0xFFFFE, entry 5 is
    // word 3.
    k.mem.model(3, 0x00FFFF00);  // yellow
    spread.color_base = 0xFFFFE;
    k.mem.node(0x100, spread);
    Scene yellow = k.build();
    ASSERT_EQ(yellow.viewports[0].models.size(), 1u);
    EXPECT_EQ(yellow.viewports[0].models[0].meshes->at(0).vertices[0].r, 0xFF);
    EXPECT_EQ(yellow.viewports[0].models[0].meshes->at(0).vertices[0].g, 0xFF);

    // Both bases in one frame: two siblings name the model, each its colour.
    NodeSpec second = n;
    second.color_base = 0x40000;
    n.sibling = 0x108;
    k.mem.node(0x100, n);
    k.mem.node(0x108, second);
    Scene both = k.build();
    ASSERT_EQ(both.viewports[0].models.size(), 2u);
    EXPECT_EQ(both.viewports[0].models[0].meshes->at(0).vertices[0].r, 0xFF);  // the later sibling first
    EXPECT_EQ(both.viewports[0].models[1].meshes->at(0).vertices[0].b, 0xFF);
}

// A model at the end of polygon RAM whose last polygon runs past it: the
// parser reads that polygon's words up to the end, so a change there must
// reach the picture.
TEST(SceneBuilder, RamModelRunningPastPolygonRamIsHashedAsRead) {
    PolySpec a = flat_poly(255, 0, 0), b = flat_poly(0, 255, 0);
    b.v[1] = {0, 3, -5};
    // The model's first `words` words (of 19 + 19) at the end of polygon
    // RAM, drawn by the root's node.
    auto at_the_end = [&](Kit& k, uint32_t words) {
        k.mem.polygons(0x1000, {a, b});
        const uint32_t at = polygon_words_total - words;
        for (uint32_t i = 0; i < words; ++i) k.mem.model(at + i, k.mem.polygon[0x1000 + i]);
        k.model_node(0x100, at);
        k.root(0x100);
    };
    // All but the last vertex of the second polygon.
    Kit k;
    at_the_end(k, 34);
    Scene first = k.build();
    ASSERT_EQ(first.viewports[0].models.size(), 1u);
    const std::vector<Mesh>& m1 = *first.viewports[0].models[0].meshes;
    ASSERT_EQ(m1.size(), 2u);
    EXPECT_EQ(m1[1].vertices[1].y, 3.0f);
    EXPECT_EQ(first.viewports[0].models[0].meshes, k.build().viewports[0].models[0].meshes);  // cached

    // The y word of the second polygon's second vertex, the last but two
    // words of polygon RAM.
    k.mem.model(polygon_words_total - 3, fixed24(6, 128));
    Scene second = k.build();
    const std::vector<Mesh>& m2 = *second.viewports[0].models[0].meshes;
    ASSERT_EQ(m2.size(), 2u);
    EXPECT_EQ(m2[1].vertices[1].y, 6.0f);

    // Only the second polygon's header at the end: its seven words are the
    // last of polygon RAM, and its colour is read from them.
    Kit h;
    at_the_end(h, 26);
    Scene green = h.build();
    ASSERT_EQ(green.viewports[0].models.size(), 1u);
    ASSERT_EQ(green.viewports[0].models[0].meshes->size(), 2u);
    EXPECT_EQ(green.viewports[0].models[0].meshes->at(1).vertices[0].g, 255);
    const uint32_t word4 = polygon_words_total - 3;  // the header's word 4: its colour
    h.mem.model(word4, (h.mem.polygon[word4] & 0xFF) | 0x0000FF00u);
    Scene blue = h.build();
    ASSERT_EQ(blue.viewports[0].models[0].meshes->size(), 2u);
    EXPECT_EQ(blue.viewports[0].models[0].meshes->at(1).vertices[0].g, 0);
    EXPECT_EQ(blue.viewports[0].models[0].meshes->at(1).vertices[0].b, 255);

    // The first polygon's header alone, the last seven words, is still a
    // model; six words are none.
    for (uint32_t words : {7u, 6u}) {
        Kit j;
        at_the_end(j, words);
        Scene e = j.build();
        ASSERT_EQ(e.viewports[0].models.size(), words == 7 ? 1u : 0u) << words;
        if (words == 7) {
            EXPECT_EQ(e.viewports[0].models[0].meshes->at(0).vertices[0].r, 255);
        }
    }
}

// ROM models that take their colour from the table are scanned once per
// address, and that record is flushed with the caches once it passes their
// bound, however many distinct addresses the frames name.
TEST(SceneBuilder, RecordOfRomModelsUsingTheTableStaysBounded) {
    // The models use the colour table (only the record of that grows), or
    // not (then the ROM model cache grows too).
    for (bool table : {true, false}) {
        SCOPED_TRACE(table ? "colour table" : "own colours");
        Kit k;
        PolySpec p = flat_poly(0, 0, 0);
        p.header_colour = !table;
        constexpr uint32_t per_frame = 1000, frames = 24;
        for (uint32_t i = 0; i < per_frame * frames; ++i) k.mem.polygons(0x200000 + 32 * i, {p});
        for (uint32_t frame = 0; frame < frames; ++frame) {
            for (uint32_t i = 0; i < per_frame; ++i)
                k.model_node(0x10000 + 8 * i, 0x200000 + 32 * (frame * per_frame + i), 0, 0, 0,
                             i + 1 < per_frame ? 0x10000 + 8 * (i + 1) : 1u << 24);
            k.root(0x10000);
            Scene s = k.build();
            ASSERT_EQ(s.viewports[0].models.size(), per_frame);
            const SceneBuilder::CacheSizes c = k.builder.cache_sizes();
            EXPECT_LE(c.rom_scans, SceneBuilder::max_cache_entries + per_frame) << "frame " << frame;
            EXPECT_LE(c.ram, SceneBuilder::max_cache_entries + per_frame) << "frame " << frame;
            EXPECT_LE(c.rom, SceneBuilder::max_cache_entries + per_frame) << "frame " << frame;
            if (!table) {
                EXPECT_EQ(c.rom, c.rom_scans) << "frame " << frame;
            }
        }
    }
}

// A model cache is flushed once it holds more than 20,000 entries: a frame
// of 20,000 distinct models finds them all cached in the next frame; one
// more model in a frame, and the next finds none (ROM models by address, RAM
// models by content). Hidden models keep it cheap: each is parsed and
// cached, and none is drawn.
TEST(SceneBuilder, ModelCachesAreFlushedPast20000Entries) {
    for (uint32_t base : {0x200000u, 0x1000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << base);
        Kit k;
        NodeSpec list;
        list.child = 0x80000 | 1u << 26;
        k.mem.node(0x180, list);
        k.root(0x180);
        PolySpec hidden = flat_poly(255, 0, 0);
        hidden.alpha_mode = 3;  // parsed, cached, never drawn
        auto add = [&](uint32_t i) {
            k.mem.polygons(base + 32 * i, {hidden});
            k.model_node(0x40000 + 8 * i, base + 32 * i);
            k.mem.cull(0x80000 + i, 0x40000 + 8 * i);
            k.mem.cull(0x80000 + i + 1, 1u << 24);
        };
        for (uint32_t i = 0; i < 20000; ++i) add(i);
        for (uint32_t models : {20000u, 20001u}) {
            if (models == 20001) add(20000);
            k.build();
            const SceneBuilder::Stats before = k.builder.stats;
            k.build();
            ASSERT_FALSE(k.builder.stats.budget_spent);
            const uint64_t hits = k.builder.stats.rom_hits + k.builder.stats.ram_hits - before.rom_hits - before.ram_hits;
            EXPECT_EQ(hits, models == 20000 ? 20000u : 0u) << models;
            EXPECT_EQ(k.builder.stats.parses - before.parses, models == 20000 ? 0u : 20001u) << models;
        }
    }
}

// One cached model named by every word of a pointer list builds cheaply, but
// each instance is drawn whole: the scene's triangles are paid for out of
// the build's work budget, which holds a scene of up to 250,000 triangles:
// 3,000 instances of 80 (240,000) are all drawn.
TEST(SceneBuilder, InstancesPayForTheirTriangles) {
    std::vector<PolySpec> quads(40, flat_poly(10, 20, 30, true));
    struct Case {
        uint32_t words;  // pointer-list entries naming the model's node
        bool spent;
    };
    for (const Case& c : {Case{20, false}, Case{3000, false}, Case{65535, true}}) {
        Kit k;
        k.mem.polygons(0x200000, quads);
        k.model_node(0x100, 0x200000);
        for (uint32_t i = 0; i < c.words; ++i) k.mem.cull(0x40000 + i, 0x100);
        k.mem.cull(0x40000 + c.words, 1u << 24);  // the list's end
        NodeSpec n;
        n.child = 0x40000 | 1u << 26;
        k.mem.node(0x180, n);
        k.root(0x180);
        Scene s = k.build();
        size_t triangles = 0;
        for (const Model& m : s.viewports[0].models)
            for (const Mesh& mesh : *m.meshes) triangles += mesh.vertices.size() / 3;
        EXPECT_EQ(k.builder.stats.budget_spent, c.spent) << c.words;
        EXPECT_LE(static_cast<int64_t>(triangles) * SceneBuilder::triangle_units, SceneBuilder::work_budget);
        if (!c.spent) {
            EXPECT_EQ(s.viewports[0].models.size(), c.words);
        }
        // Every instance that is in the scene is whole.
        for (const Model& m : s.viewports[0].models) ASSERT_EQ(m.meshes->at(0).vertices.size(), 80u * 3);
    }
}

// A model that holds no polygon (its first polygon's word 6 is 0) puts no
// instance in the scene, from polygon RAM or from the model ROM.
TEST(SceneBuilder, AModelOfNoPolygonsAddsNoInstance) {
    for (uint32_t address : {0x1000u, 0x200000u}) {
        for (bool drawn : {false, true}) {
            Kit k;
            if (drawn) k.mem.polygons(address, {flat_poly(10, 20, 30)});
            k.model_node(0x100, address);
            k.root(0x100);
            Scene s = k.build();
            ASSERT_EQ(s.viewports.size(), 1u);
            EXPECT_EQ(s.viewports[0].models.size(), drawn ? 1u : 0u) << std::hex << address;
        }
    }
}

// The board keeps its model ROM as bytes; the builder reads words out of
// them, wherever the bytes start, and sees what a word-held ROM gives.
TEST(SceneBuilder, ModelRomHeldAsBytesReadsTheSameWords) {
    Kit k;
    PolySpec textured = flat_poly(200, 100, 50, true);
    textured.textured = true, textured.tex_x = 96, textured.width_code = 1;
    k.mem.polygons(0x200000, {flat_poly(255, 0, 0), textured});
    k.model_node(0x100, 0x200000);
    k.root(0x100);
    Scene want = k.build();

    const size_t bytes = (0x200000 + 64) * 4;  // the model and a little past it
    std::vector<uint8_t> held(bytes + 1);
    std::memcpy(held.data() + 1, k.mem.model_rom.data(), bytes);  // an odd start
    SceneMemory view = k.mem.view();
    view.model_rom = WordView::of_bytes(held.data() + 1, bytes);
    SceneBuilder b;
    Scene got;
    b.build(view, got);
    ASSERT_EQ(got.viewports[0].models.size(), 1u);
    const std::vector<Mesh>& p = *want.viewports[0].models[0].meshes;
    const std::vector<Mesh>& q = *got.viewports[0].models[0].meshes;
    ASSERT_EQ(p.size(), q.size());
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].key, q[i].key);
        EXPECT_EQ(p[i].texture_x, q[i].texture_x);
        ASSERT_EQ(p[i].vertices.size(), q[i].vertices.size());
        EXPECT_EQ(0, std::memcmp(p[i].vertices.data(), q[i].vertices.data(), p[i].vertices.size() * sizeof(Vertex)));
    }
    EXPECT_EQ(WordView::of_bytes(held.data(), 7).size(), 1u);  // a part word is left out
}

}  // namespace
}  // namespace video

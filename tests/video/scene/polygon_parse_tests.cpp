#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "video/scene_kit.h"

namespace video {
namespace {

using namespace fixture;

// Parses the model written at 0x1000 of polygon RAM with a fresh builder.
struct Parsed {
    Memories mem;
    SceneBuilder b;
    MeshList parse(const std::vector<PolySpec>& polys, uint32_t at = 0x1000) {
        mem.polygons(at, polys);
        Scene s;
        b.build(mem.view(), s);  // hands the memories to the builder
        return b.parse(b.model_at(at), at < 0x100000);
    }
};

// The texture fields of an untextured mesh: all left at 0.
bool no_texture_fields(const Mesh& m) {
    return m.texture_width == 0 && m.texture_height == 0 && m.texture_x == 0 && m.texture_y == 0 &&
           m.texture_page == 0 && m.texture_format == 0 && m.wrap_u == 0 && m.wrap_v == 0;
}

// The mesh of one flat polygon changed by `set`; none when it makes no
// single mesh.
std::optional<Mesh> one_mesh(void (*set)(PolySpec&)) {
    Parsed p;
    PolySpec poly = flat_poly(10, 20, 30);
    set(poly);
    MeshList l = p.parse({poly});
    if (l->size() != 1) return std::nullopt;
    return l->at(0);
}

TEST(PolygonParse, HeaderBitsGiveTheMeshFields) {
    struct Case {
        const char* name;
        void (*set)(PolySpec&);
        bool (*check)(const Mesh&);
    };
    const Case cases[] = {
        {"plain", [](PolySpec&) {}, [](const Mesh& m) {
             return !m.textured && !m.translucent && m.lit == 0 && m.fog_weight == 1.0f && no_texture_fields(m);
         }},
        {"texture fields only when textured",
         [](PolySpec& p) { p.tex_x = 64, p.tex_y = 32, p.width_code = 2, p.page = 1, p.format = 3, p.mirror_u = true; },
         [](const Mesh& m) { return !m.textured && no_texture_fields(m); }},
        {"lit", [](PolySpec& p) { p.lit = true; }, [](const Mesh& m) { return m.lit == 1; }},
        {"translucent", [](PolySpec& p) { p.opaque = false, p.alpha_level = 20; },
         [](const Mesh& m) { return m.translucent == 1; }},
        {"texture position and size",
         [](PolySpec& p) {
             p.textured = true, p.tex_x = 1984, p.tex_y = 992, p.width_code = 5, p.height_code = 7, p.page = 1;
             p.format = 3;
         },
         [](const Mesh& m) {
             return m.textured && m.texture_x == 1984 && m.texture_y == 992 && m.texture_width == 1024 &&
                    m.texture_height == 32 && m.texture_page == 1 && m.texture_format == 3;
         }},
        {"odd texture x", [](PolySpec& p) { p.textured = true, p.tex_x = 32 * 37; },
         [](const Mesh& m) { return m.texture_x == 32 * 37; }},
        {"contour turns formats 1-4 into 8-11",
         [](PolySpec& p) { p.textured = true, p.format = 2, p.contour = true; },
         [](const Mesh& m) { return m.contour && m.texture_format == 9 && m.wrap_u == 1 && m.wrap_v == 1; }},
        {"no contour for format 7", [](PolySpec& p) { p.textured = true, p.format = 7, p.contour = true; },
         [](const Mesh& m) { return !m.contour && m.texture_format == 7; }},
        {"wrap bits",
         [](PolySpec& p) { p.textured = true, p.mirror_u = true, p.clamp_u = true, p.clamp_v = true; },
         [](const Mesh& m) { return m.wrap_u == 3 && m.wrap_v == 1; }},
        {"mirror alone", [](PolySpec& p) { p.textured = true, p.mirror_v = true; },
         [](const Mesh& m) { return m.wrap_u == 0 && m.wrap_v == 2; }},
        {"clamp u alone", [](PolySpec& p) { p.textured = true, p.clamp_u = true; },
         [](const Mesh& m) { return m.wrap_u == 1 && m.wrap_v == 0; }},
        {"clamp v alone", [](PolySpec& p) { p.textured = true, p.clamp_v = true; },
         [](const Mesh& m) { return m.wrap_u == 0 && m.wrap_v == 1; }},
        {"inverted only when textured", [](PolySpec& p) { p.inverted = true; },
         [](const Mesh& m) { return !m.texture_inverted; }},
        {"inverted", [](PolySpec& p) { p.inverted = true, p.textured = true; },
         [](const Mesh& m) { return m.texture_inverted == 1; }},
        {"flags of word 6",
         [](PolySpec& p) {
             p.alpha_split = 4, p.single_cover = true, p.on_top = true, p.second_layer = true, p.specular_level = 3;
             p.fog_weight16 = 31;
         },
         [](const Mesh& m) {
             return m.alpha_split && m.single_cover && m.on_top && m.second_layer && m.specular_level == 3 &&
                    m.fog_weight == 1.9375f;
         }},
        {"alpha split from any of word 6's bits 0-2", [](PolySpec& p) { p.alpha_split = 1; },
         [](const Mesh& m) { return m.alpha_split == 1; }},
        {"shiny and shininess", [](PolySpec& p) { p.unsigned_shade = true, p.shininess63 = 63; },
         [](const Mesh& m) { return m.shiny && m.shininess == 1.0f; }},
        {"bright", [](PolySpec& p) { p.bright = true; }, [](const Mesh& m) { return m.bright == 1; }},
        {"vertex normals win over shade", [](PolySpec& p) { p.vertex_normals = true, p.shade_values = true; },
         [](const Mesh& m) { return m.vertex_normals && !m.vertex_shade; }},
        {"vertex shade", [](PolySpec& p) { p.shade_values = true; },
         [](const Mesh& m) { return !m.vertex_normals && m.vertex_shade; }},
    };
    for (const Case& c : cases) {
        const std::optional<Mesh> m = one_mesh(c.set);
        ASSERT_TRUE(m) << c.name;
        EXPECT_TRUE(c.check(*m)) << c.name;
    }
}

// Texture size codes: 32 << code, and 32 for codes 6 and 7; contour turns
// formats 1 to 4 into 8 to 11 and is not set for format 7; only bits 24-30
// of word 6 equal to 2 invert the texels.
TEST(PolygonParse, TextureSizeCodesFormatsAndInversion) {
    const int sizes[8] = {32, 64, 128, 256, 512, 1024, 32, 32};
    const int contour_formats[8] = {0, 8, 9, 10, 11, 5, 6, 7};
    Parsed p;
    for (uint32_t code = 0; code < 8; ++code) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        PolySpec poly = flat_poly(10, 20, 30);
        poly.textured = true, poly.width_code = code, poly.height_code = 7 - code;
        poly.format = code, poly.contour = true;
        MeshList l = p.parse({poly});
        ASSERT_EQ(l->size(), 1u);
        EXPECT_EQ(l->at(0).texture_width, sizes[code]);
        EXPECT_EQ(l->at(0).texture_height, sizes[7 - code]);
        EXPECT_EQ(l->at(0).texture_format, contour_formats[code]);
        EXPECT_EQ(l->at(0).contour, code == 7 ? 0 : 1);
    }
    for (uint32_t bits : {2u, 3u, 0x42u}) {
        PolySpec poly = flat_poly(10, 20, 30);
        poly.textured = true;
        p.mem.polygons(0x1000, {poly});
        p.mem.model(0x1000 + 6, p.mem.polygon[0x1000 + 6] | bits << 24);
        MeshList l = p.b.parse(p.b.model_at(0x1000), true);
        ASSERT_EQ(l->size(), 1u);
        EXPECT_EQ(l->at(0).texture_inverted, bits == 2 ? 1 : 0) << bits;
        EXPECT_EQ(l->at(0).contour, 0) << bits;  // bit 31 alone is the contour
    }
}

// Each one-bit flag of the header alone sets its own field and none of its
// neighbours'.
TEST(PolygonParse, EachHeaderFlagAloneSetsItsFieldOnly) {
    auto flags = [](const Mesh& m) {
        std::string s;
        for (uint8_t f : {m.alpha_split, m.single_cover, m.on_top, m.second_layer, m.lit, m.shiny, m.bright,
                          m.vertex_normals, m.vertex_shade, m.translucent})
            s += f ? '1' : '0';
        return s + char('0' + static_cast<int>(m.specular_level));
    };
    const struct {
        const char* name;
        void (*set)(PolySpec&);
        const char* want;  // alpha split, single cover, on top, second layer, lit, shiny, bright,
                           // vertex normals, vertex shade, translucent; the specular level
    } cases[] = {
        {"none", [](PolySpec&) {}, "00000000000"},
        {"alpha split (word 6 bit 2)", [](PolySpec& p) { p.alpha_split = 4; }, "10000000000"},
        {"single cover (word 6 bit 3)", [](PolySpec& p) { p.single_cover = true; }, "01000000000"},
        {"on top (word 6 bit 4)", [](PolySpec& p) { p.on_top = true; }, "00100000000"},
        {"specular level (word 6 bits 5-6)", [](PolySpec& p) { p.specular_level = 3; }, "00000000003"},
        {"second layer (word 6 bit 17)", [](PolySpec& p) { p.second_layer = true; }, "00010000000"},
        {"lit (word 6 bit 16 clear)", [](PolySpec& p) { p.lit = true; }, "00001000000"},
        {"shiny (word 0 bit 7)", [](PolySpec& p) { p.unsigned_shade = true; }, "00000100000"},
        {"bright (word 4 bit 7)", [](PolySpec& p) { p.bright = true; }, "00000010000"},
        {"vertex normals (word 1 bit 3)", [](PolySpec& p) { p.vertex_normals = true; }, "00000001000"},
        {"vertex shade (word 1 bit 5)", [](PolySpec& p) { p.shade_values = true; }, "00000000100"},
        {"translucent (word 6 bit 23 clear)", [](PolySpec& p) { p.opaque = false, p.alpha_level = 16; },
         "00000000010"},
    };
    for (const auto& c : cases) {
        const std::optional<Mesh> m = one_mesh(c.set);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(flags(*m), c.want) << c.name;
    }
}

TEST(PolygonParse, Alpha) {
    struct Case {
        bool opaque;
        uint32_t level, mode;
        int alpha;  // -1: nothing drawn
    };
    const Case cases[] = {{true, 0, 0, 255}, {false, 16, 0, 127}, {false, 16, 2, 63},
                          {false, 31, 0, 247}, {true, 0, 2, 127}, {false, 0, 0, -1}, {true, 0, 3, -1}};
    for (const Case& c : cases) {
        Parsed p;
        PolySpec poly = flat_poly(1, 2, 3);
        poly.opaque = c.opaque, poly.alpha_level = c.level, poly.alpha_mode = c.mode;
        MeshList l = p.parse({poly});
        if (c.alpha < 0) {
            EXPECT_TRUE(l->empty()) << c.level << " " << c.mode;
        } else {
            ASSERT_EQ(l->size(), 1u);
            EXPECT_EQ(l->at(0).vertices[0].a, c.alpha) << c.level << " " << c.mode;
        }
    }
}

TEST(PolygonParse, VerticesDecode) {
    Parsed p;
    PolySpec poly = flat_poly(1, 2, 3);
    poly.textured = true, poly.width_code = 1, poly.height_code = 2;  // 64 x 128
    poly.whole_texels = false;
    poly.v[0] = {-1.5f, 2.25f, -3.0078125f, 0, 0, 1, 64 * 8, 128 * 4};
    poly.texture_detail = 2.5f;
    poly.normal[0] = 0.5f, poly.normal[1] = -0.25f, poly.normal[2] = 0.75f;
    Vtx& v0 = poly.v[0];
    MeshList l = p.parse({poly});
    const Vertex& v = l->at(0).vertices[0];
    EXPECT_EQ(v.x, v0.x);
    EXPECT_EQ(v.y, v0.y);
    EXPECT_EQ(v.z, v0.z);
    EXPECT_EQ(v.u, 1.0f);  // 512 eighths of a texel on a 64-texel texture
    EXPECT_EQ(v.v, 0.5f);
    EXPECT_EQ(v.fx, 0.5f);
    EXPECT_EQ(v.fy, -0.25f);
    EXPECT_EQ(v.fz, 0.75f);
    EXPECT_EQ(v.nx, 0.5f);  // the face normal without vertex normals
    EXPECT_EQ(v.shade, 0.0f);  // no shade values
    EXPECT_EQ(v.texture_detail, 2.5f);
    EXPECT_EQ(v.r, 1);
    EXPECT_EQ(v.b, 3);

    // Vertex normals and shade values in the low bytes.
    Parsed q;
    poly.vertex_normals = true;
    poly.v[0].nx = 1.0f, poly.v[0].ny = -1.0f, poly.v[0].nz = 81.0f / 255;  // bytes 127, -128 and 40
    MeshList n = q.parse({poly});
    EXPECT_EQ(n->at(0).vertices[0].nx, 255.0f / 255);
    EXPECT_EQ(n->at(0).vertices[0].ny, -255.0f / 255);
    EXPECT_EQ(n->at(0).vertices[0].nz, 81.0f / 255);
    for (bool unsigned_shade : {false, true}) {
        Parsed r;
        PolySpec s = flat_poly(1, 2, 3);
        s.shade_values = true, s.unsigned_shade = unsigned_shade;
        s.v[0].shade = 0xFF;
        MeshList m = r.parse({s});
        EXPECT_EQ(m->at(0).vertices[0].shade, unsigned_shade ? 1.0f : -1.0f / 255);
    }
}

// Word 1 bit 1 alone picks the header's colour over the colour table's.
TEST(PolygonParse, OnlyWordOneBitOnePicksTheHeadersColour) {
    Parsed p;
    p.mem.polygons(0x1000, {table_poly(5)});
    p.mem.model(0x1001, p.mem.polygon[0x1001] | 1);
    p.mem.model(5, 0x00FF8000);
    Scene s;
    p.b.build(p.mem.view(), s);
    MeshList l = p.b.parse(p.b.model_at(0x1000), true);
    ASSERT_EQ(l->size(), 1u);
    EXPECT_EQ(l->at(0).vertices[0].r, 0xFF);
    EXPECT_EQ(l->at(0).vertices[0].g, 0x80);
}

TEST(PolygonParse, MeshesGroupByStateAndColour) {
    Parsed p;
    PolySpec red = flat_poly(255, 0, 0), red2 = red, blue = flat_poly(0, 0, 255), lit = red;
    lit.lit = true;
    MeshList l = p.parse({red, blue, lit, red2});
    ASSERT_EQ(l->size(), 3u);
    EXPECT_EQ(l->at(0).vertices.size(), 6u);  // both reds, though separated
    EXPECT_EQ(l->at(1).vertices[0].b, 255);
    EXPECT_TRUE(l->at(2).lit);
    EXPECT_NE(l->at(0).key, l->at(2).key);
    EXPECT_EQ(l->at(0).key, l->at(1).key);  // same state, other colour
}

// Every header field of the render key keeps a polygon out of the mesh of
// one that differs only there, even between two polygons of that mesh.
TEST(PolygonParse, EachKeyFieldMakesAMeshOfItsOwn) {
    struct Case {
        const char* name;
        void (*set)(PolySpec&);
    };
    const Case cases[] = {
        {"width code", [](PolySpec& p) { p.width_code = 2; }},
        {"height code", [](PolySpec& p) { p.height_code = 1; }},
        {"clamp u", [](PolySpec& p) { p.clamp_u = true; }},
        {"clamp v", [](PolySpec& p) { p.clamp_v = true; }},
        {"texture x", [](PolySpec& p) { p.tex_x = 64; }},
        {"texture x bit 0", [](PolySpec& p) { p.tex_x = 32; }},
        {"texture y", [](PolySpec& p) { p.tex_y = 32; }},
        {"texture page", [](PolySpec& p) { p.page = 1; }},
        {"bright", [](PolySpec& p) { p.bright = true; }},
        {"two-sided", [](PolySpec& p) { p.two_sided = true; }},
        {"contour", [](PolySpec& p) { p.contour = true; }},
        {"mirror u", [](PolySpec& p) { p.mirror_u = true; }},
        {"mirror v", [](PolySpec& p) { p.mirror_v = true; }},
        {"shiny", [](PolySpec& p) { p.unsigned_shade = true; }},
        {"vertex normals", [](PolySpec& p) { p.vertex_normals = true; }},
        {"shade values", [](PolySpec& p) { p.shade_values = true; }},
        {"shininess", [](PolySpec& p) { p.shininess63 = 32; }},
        {"shininess bit 0", [](PolySpec& p) { p.shininess63 = 1; }},
        {"alpha split", [](PolySpec& p) { p.alpha_split = 1; }},
        {"single cover", [](PolySpec& p) { p.single_cover = true; }},
        {"on top", [](PolySpec& p) { p.on_top = true; }},
        {"specular level", [](PolySpec& p) { p.specular_level = 2; }},
        {"texture format", [](PolySpec& p) { p.format = 5; }},
        {"untextured", [](PolySpec& p) { p.textured = false; }},
        {"fog weight", [](PolySpec& p) { p.fog_weight16 = 8; }},
        {"lit", [](PolySpec& p) { p.lit = true; }},
        {"second layer", [](PolySpec& p) { p.second_layer = true; }},
    };
    for (const Case& c : cases) {
        Parsed p;
        PolySpec base = flat_poly(10, 20, 30);
        base.textured = true;
        PolySpec other = base;
        c.set(other);
        MeshList l = p.parse({base, other, base});
        ASSERT_EQ(l->size(), 2u) << c.name;
        EXPECT_EQ(l->at(0).vertices.size(), 6u) << c.name;
        EXPECT_NE(l->at(0).key, l->at(1).key) << c.name;
    }
    // Neighbouring fields do not run into each other: page 1 at texture y 0
    // is not page 0 at texture y 512.
    Parsed p;
    PolySpec low = flat_poly(10, 20, 30);
    low.textured = true, low.tex_y = 512;
    PolySpec high = low;
    high.tex_y = 0, high.page = 1;
    MeshList l = p.parse({low, high});
    ASSERT_EQ(l->size(), 2u);
    EXPECT_EQ(l->at(1).texture_page, 1);
    // Nor texture x into texture y: x 1440 at y 0 is not x 64 at y 32.
    Parsed q;
    PolySpec right = flat_poly(10, 20, 30);
    right.textured = true, right.tex_x = 1440;
    PolySpec below = right;
    below.tex_x = 64, below.tex_y = 32;
    MeshList m = q.parse({right, below, right});  // the third stops a repair of the first
    ASSERT_EQ(m->size(), 2u);
    EXPECT_EQ(m->at(1).texture_x, 64);
    EXPECT_EQ(m->at(1).texture_y, 32);
}

// Key fields side by side in the key stay apart: two polygons that differ
// only in the bit on either side of a field's edge are two meshes.
TEST(PolygonParse, NeighbouringKeyBitsKeepMeshesApart) {
    struct Bit {
        int word;
        uint32_t mask;
    };
    struct Case {
        const char* name;
        Bit a, b;
    };
    const Case cases[] = {
        {"shiny beside word 2 bit 7", {0, 0x80}, {2, 0x80}},
        {"word 6 bit 0 beside the shininess's top bit", {6, 1}, {0, 1u << 31}},
        {"shade values beside the shininess's bit 0", {1, 0x20}, {0, 1u << 26}},
        {"word 1 bit 0 beside word 6 bit 17", {1, 1}, {6, 1u << 17}},
    };
    for (const Case& c : cases) {
        Parsed p;
        const PolySpec base = flat_poly(10, 20, 30);
        const uint32_t second = p.mem.write_polygon(0x1000, base, false);
        p.mem.write_polygon(second, base, true);
        p.mem.model(0x1000 + c.a.word, p.mem.polygon[0x1000 + c.a.word] | c.a.mask);
        p.mem.model(second + c.b.word, p.mem.polygon[second + c.b.word] | c.b.mask);
        Scene s;
        p.b.build(p.mem.view(), s);
        MeshList l = p.b.parse(p.b.model_at(0x1000), true);
        ASSERT_EQ(l->size(), 2u) << c.name;
        EXPECT_NE(l->at(0).key, l->at(1).key) << c.name;
    }
}

// The render key holds each header bit that makes a render state in its own
// place: from a header whose key is 0, each such bit alone gives the key of
// that one bit; the other header bits give none.
TEST(PolygonParse, TheRenderKeyHoldsEachHeaderBitInItsPlace) {
    struct Field {
        int word, bit, bits;
        int key_bit;  // -1: not in the key
    };
    const Field fields[] = {
        {3, 0, 8, 0},   {5, 7, 1, 8},   {4, 0, 5, 9},   {5, 0, 5, 14},  {4, 6, 2, 19}, {1, 4, 1, 21},
        {6, 31, 1, 22}, {6, 23, 1, 23}, {2, 0, 8, 24},  {0, 7, 1, 32},  {1, 3, 1, 33}, {1, 5, 1, 34},
        {0, 26, 6, 35}, {6, 0, 18, 41}, {1, 0, 1, 59},
        // Colour, alpha, texture detail, face normals and the like.
        {0, 8, 1, -1},  {1, 6, 1, -1},  {1, 8, 1, -1},  {2, 8, 1, -1},  {3, 8, 1, -1}, {4, 5, 1, -1},
        {4, 8, 1, -1},  {5, 5, 2, -1},  {5, 8, 1, -1},  {6, 18, 5, -1}, {6, 24, 1, -1},
    };
    Parsed p;
    for (const Field& f : fields) {
        for (int i = 0; i < f.bits; ++i) {
            SCOPED_TRACE(testing::Message() << "word " << f.word << " bit " << f.bit + i);
            p.mem.write_polygon(0x1000, flat_poly(10, 20, 30), true);
            // Header colour, the last polygon; 32 x 32 texels, no clamps;
            // opaque and lit (a translucency level of 16 for when it is not).
            p.mem.model(0x1000 + 1, (p.mem.polygon[0x1000 + 1] & ~0xFFu) | 6);
            p.mem.model(0x1000 + 3, p.mem.polygon[0x1000 + 3] & ~0xFFu);
            p.mem.model(0x1000 + 6, 0x00C00000);
            p.mem.model(0x1000 + f.word, p.mem.polygon[0x1000 + f.word] ^ (1u << (f.bit + i)));
            Scene s;
            p.b.build(p.mem.view(), s);
            MeshList l = p.b.parse(p.b.model_at(0x1000), true);
            ASSERT_EQ(l->size(), 1u);
            EXPECT_EQ(l->at(0).key, f.key_bit < 0 ? 0 : uint64_t(1) << (f.key_bit + i));
        }
    }
}

// A model is read for 200,000 polygons at most: of 200,001 in the model ROM
// (header words alone, every vertex shared), the 200,000th is drawn and the
// last is not read.
TEST(PolygonParse, AModelIsReadFor200000PolygonsAtMost) {
    Parsed p;
    PolySpec hidden = flat_poly(0, 0, 255);
    hidden.shared = 7;
    hidden.alpha_mode = 3;
    PolySpec red = hidden, green = hidden;
    red.alpha_mode = green.alpha_mode = 0;
    red.rgb[0] = 255, red.rgb[2] = 0;
    green.rgb[1] = 255, green.rgb[2] = 0;
    uint32_t a = 0x100000;
    for (int i = 0; i < 199999; ++i) a = p.mem.write_polygon(a, hidden, false);
    a = p.mem.write_polygon(a, red, false);
    p.mem.write_polygon(a, green, true);
    Scene s;
    p.b.build(p.mem.view(), s);
    MeshList l = p.b.parse(p.b.model_at(0x100000), false);
    EXPECT_FALSE(p.b.stats.budget_spent);
    ASSERT_EQ(l->size(), 1u);
    EXPECT_EQ(l->at(0).vertices.size(), 3u);
    EXPECT_EQ(l->at(0).vertices[0].r, 255);
}

TEST(PolygonParse, QuadsAndTwoSidedPolygons) {
    Parsed p;
    MeshList l = p.parse({flat_poly(1, 1, 1, true)});
    const Mesh& m = l->at(0);
    ASSERT_EQ(m.vertices.size(), 6u);
    EXPECT_EQ(m.quad_start, (std::vector<uint8_t>{1, 0}));
    const float ys[6] = {-5, 5, 5, -5, 5, -5};
    const float zs[6] = {-5, -5, 5, -5, 5, 5};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m.vertices[i].y, ys[i]) << i;
        EXPECT_EQ(m.vertices[i].z, zs[i]) << i;
    }

    Parsed q;
    PolySpec two = flat_poly(1, 1, 1);
    two.two_sided = true;
    MeshList t = q.parse({two});
    const Mesh& n = t->at(0);
    ASSERT_EQ(n.vertices.size(), 6u);
    EXPECT_EQ(n.quad_start, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(n.vertices[0].fx, 1.0f);  // the mirrored copy comes first
    EXPECT_EQ(n.vertices[0].nx, 1.0f);
    EXPECT_EQ(n.vertices[3].fx, -1.0f);
    EXPECT_EQ(n.vertices[3].nx, -1.0f);

    // A two-sided quad: the mirrored pair has every corner of the quad's
    // pair, the fourth too, with both normals turned round.
    Parsed r;
    PolySpec four = flat_poly(1, 1, 1, true);
    four.two_sided = true;
    MeshList u = r.parse({four});
    const Mesh& o = u->at(0);
    ASSERT_EQ(o.vertices.size(), 12u);
    EXPECT_EQ(o.quad_start, (std::vector<uint8_t>{1, 0, 1, 0}));
    for (int i = 0; i < 6; ++i) {
        const Vertex &back = o.vertices[i], &front = o.vertices[i + 6];
        EXPECT_EQ(back.x, front.x) << i;
        EXPECT_EQ(back.y, ys[i]) << i;
        EXPECT_EQ(back.z, zs[i]) << i;
        EXPECT_EQ(back.nx, -front.nx) << i;
        EXPECT_EQ(back.fx, -front.fx) << i;
        EXPECT_EQ(front.fx, -1.0f) << i;
    }
}

TEST(PolygonParse, SharedVerticesAndInvisiblePolygons) {
    Parsed p;
    PolySpec hidden = flat_poly(1, 1, 1, true);
    hidden.alpha_mode = 3;
    hidden.v[3] = {0, 40, 41};
    PolySpec next = flat_poly(2, 2, 2);
    next.shared = 0b1001;  // slots 0 and 3
    next.v[2] = {0, 1, 2};
    MeshList l = p.parse({hidden, next});
    ASSERT_EQ(l->size(), 1u);
    const auto& v = l->at(0).vertices;
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].y, -5.0f);
    EXPECT_EQ(v[1].y, 40.0f);
    EXPECT_EQ(v[1].z, 41.0f);
    EXPECT_EQ(v[2].z, 2.0f);
    EXPECT_EQ(v[0].r, 2);  // shared vertices take this polygon's colour

    // An invisible polygon still makes its mesh in its turn, with its alpha
    // not halved: a later polygon of its state and colour lands there, ahead
    // of a mesh made between them.
    {
        Parsed h;
        PolySpec unseen = flat_poly(9, 9, 9), between = flat_poly(1, 1, 1), seen = unseen;
        unseen.alpha_mode = 3;
        MeshList l = h.parse({unseen, between, seen});
        ASSERT_EQ(l->size(), 2u);
        EXPECT_EQ(l->at(0).vertices.at(0).r, 9);
        EXPECT_EQ(l->at(0).vertices.size(), 3u);
        EXPECT_EQ(l->at(1).vertices.at(0).r, 1);
    }

    // Only bits 0-3 of word 0 name shared slots: bit 4 set changes nothing.
    Parsed q;
    PolySpec next4 = next;
    next4.shared |= 0x10;
    MeshList m = q.parse({hidden, next4});
    ASSERT_EQ(m->size(), 1u);
    ASSERT_EQ(m->at(0).vertices.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m->at(0).vertices[i].y, v[i].y) << i;
        EXPECT_EQ(m->at(0).vertices[i].z, v[i].z) << i;
    }

    // A new builder's shared vertices are zero: a first polygon sharing slot
    // 0 gets a vertex at the origin, with no normal (it has vertex normals),
    // texture coordinates or shade; likewise slot 3 after a triangle, but
    // for the triangle's face normal, which each of its slots took.
    for (uint32_t slot : {0u, 3u}) {
        SCOPED_TRACE(testing::Message() << "slot " << slot);
        for (bool normals : {true, false}) {
            Parsed f;
            PolySpec first = flat_poly(3, 3, 3), sharing = flat_poly(4, 4, 4);
            sharing.shared = 1u << slot;
            sharing.vertex_normals = normals, sharing.shade_values = !normals;
            std::vector<PolySpec> polys{sharing};
            if (slot == 3) polys.insert(polys.begin(), first);
            MeshList l = f.parse(polys);
            const Vertex& z = l->back().vertices.at(0);  // shared slots come first
            EXPECT_EQ(z.x, 0.0f);
            EXPECT_EQ(z.y, 0.0f);
            EXPECT_EQ(z.z, 0.0f);
            EXPECT_EQ(z.u, 0.0f);
            EXPECT_EQ(z.v, 0.0f);
            EXPECT_EQ(z.shade, 0.0f);
            if (normals) {
                EXPECT_EQ(z.nx, slot == 3 ? -1.0f : 0.0f);
                EXPECT_EQ(z.ny, 0.0f);
                EXPECT_EQ(z.nz, 0.0f);
            }
        }
    }
}

TEST(PolygonParse, SharedTextureCoordinatesFollowTheNewTextureSize) {
    Parsed p;
    PolySpec a = flat_poly(1, 1, 1);
    a.textured = true, a.width_code = 0, a.height_code = 0;  // 32 x 32
    a.v[0].u = 16, a.v[0].v = 8;
    PolySpec b = a;
    b.width_code = 1;  // 64 wide: another state
    b.shared = 1;
    MeshList l = p.parse({a, b});
    ASSERT_EQ(l->size(), 2u);
    EXPECT_EQ(l->at(0).vertices[0].u, 0.5f);
    EXPECT_EQ(l->at(1).vertices[0].u, 0.25f);
    EXPECT_EQ(l->at(1).vertices[0].v, 0.25f);
    // Under the same key a shared vertex keeps its coordinates, though the
    // new polygon counts in eighths of a texel.
    Parsed e;
    PolySpec eighths = a;
    eighths.shared = 1, eighths.whole_texels = false;
    MeshList k = e.parse({a, eighths});
    ASSERT_EQ(k->size(), 1u);
    ASSERT_EQ(k->at(0).vertices.size(), 6u);
    EXPECT_EQ(k->at(0).vertices[3].u, 0.5f);
    EXPECT_EQ(k->at(0).vertices[3].v, 0.25f);
    // An untextured polygon takes a shared vertex's texture coordinates as
    // they were.
    Parsed q;
    PolySpec plain = flat_poly(2, 2, 2);
    plain.shared = 1;
    MeshList m = q.parse({a, plain});
    ASSERT_EQ(m->size(), 2u);
    EXPECT_EQ(m->at(1).vertices[0].u, 0.5f);
    EXPECT_EQ(m->at(1).vertices[0].v, 0.25f);
}

TEST(PolygonParse, ModelEndsAtWordSixZeroAndAtTheMemoryEnd) {
    Parsed p;
    p.mem.polygons(0x1000, {flat_poly(1, 1, 1), flat_poly(2, 2, 2)});
    Scene s;
    p.b.build(p.mem.view(), s);
    MeshList l = p.b.parse(p.b.model_at(0x1000), true);
    EXPECT_EQ(l->size(), 2u);
    p.mem.polygon[0x1000 + 19 + 6] = 0;  // word 6 of the second polygon
    l = p.b.parse(p.b.model_at(0x1000), true);
    EXPECT_EQ(l->size(), 1u);
    // Only a word 6 of 0 ends it: a third polygon after a second whose word 6
    // is 0 is not read, after one whose word 6 is 1 (a polygon of alpha 0) it is.
    for (uint32_t word6 : {0u, 1u}) {
        p.mem.polygons(0x2000, {flat_poly(1, 1, 1), flat_poly(2, 2, 2), flat_poly(3, 3, 3)});
        p.mem.polygon[0x2000 + 19 + 6] = word6;
        l = p.b.parse(p.b.model_at(0x2000), true);
        EXPECT_EQ(l->size(), word6 == 0 ? 1u : 2u) << word6;
    }

    // A polygon cut by the end of polygon RAM keeps the vertices it read.
    Parsed e;
    PolySpec last = flat_poly(3, 3, 3);
    uint32_t at = static_cast<uint32_t>(polygon_words_total) - 7 - 8;
    e.mem.write_polygon(at, last, false);
    Scene t;
    e.b.build(e.mem.view(), t);
    MeshList m = e.b.parse(e.b.model_at(at), true);
    ASSERT_EQ(m->size(), 1u);
    EXPECT_EQ(m->at(0).vertices[1].y, 5.0f);
    EXPECT_EQ(m->at(0).vertices[2].y, 0.0f);
}

TEST(PolygonParse, FirstPolygonTextureRepairVote) {
    auto textured = [](uint32_t tx, uint32_t ty) {
        PolySpec p = flat_poly(1, 1, 1);
        p.textured = true, p.tex_x = tx, p.tex_y = ty;
        return p;
    };
    struct Case {
        const char* name;
        std::vector<PolySpec> polys;
        int expect_x;
    };
    PolySpec first = textured(0, 0);
    PolySpec no_detail = first;  // texture y 0, x bit 0 clear, no detail: word 5 is 0
    no_detail.texture_detail = 0;
    PolySpec apart = textured(64, 0);
    apart.v[0] = {0, 99, 99}, apart.v[1] = {0, 98, 98}, apart.v[2] = {0, 97, 97};
    PolySpec last_shared = textured(64, 0);  // only the last vertex shared
    last_shared.v[0] = {0, 99, 99}, last_shared.v[1] = {0, 98, 98};
    PolySpec other_page = textured(96, 0);
    other_page.page = 1;
    PolySpec first_p1 = textured(0, 0), voter_p1 = textured(64, 0);
    first_p1.page = voter_p1.page = 1;
    PolySpec first_quad = textured(0, 0), fourth_shared = apart;
    first_quad.quad = true, first_quad.v[3] = {0, 50, 50};
    fourth_shared.v[0] = {0, 50, 50};  // only the quad's fourth vertex
    // A vertex is shared when its texture word is identical too.
    PolySpec first_uv = textured(0, 0), voter_uv = textured(64, 0), other_uv = textured(64, 0);
    for (int k = 0; k < 4; ++k) {
        first_uv.v[k].u = voter_uv.v[k].u = 0x40 + k, first_uv.v[k].v = voter_uv.v[k].v = 0x20;
        other_uv.v[k].u = 0x40 + k, other_uv.v[k].v = 0x21;
    }
    // Only polygons of the first one's texture size and format vote.
    PolySpec first_f3 = textured(0, 0), voter_f3 = textured(64, 0), first_wide = textured(0, 0),
             voter_wide = textured(64, 0), voter_tall = textured(64, 0), voter_f4 = textured(64, 0);
    first_f3.format = voter_f3.format = 3;
    voter_f4.format = 4;
    first_wide.width_code = voter_wide.width_code = 2;
    voter_tall.height_code = 1;
    // And when it is at the same x: both at x 3, or one at 4.
    PolySpec first_x3 = textured(0, 0), voter_x3 = textured(64, 0), voter_x4 = textured(64, 0);
    for (int k = 0; k < 4; ++k) first_x3.v[k].x = voter_x3.v[k].x = 3, voter_x4.v[k].x = 4;
    // Likewise its y and z: the second vertex (0, 5, -5) alone shared, or
    // every vertex one off in y or in z.
    PolySpec second_shared = apart, voter_y = textured(64, 0), voter_z = textured(64, 0);
    second_shared.v[1] = first.v[1];
    for (int k = 0; k < 4; ++k) voter_y.v[k].y += 1, voter_z.v[k].z += 1;
    // A quad of four new vertices whose fourth is the shared one.
    PolySpec quad_voter = apart;
    quad_voter.quad = true, quad_voter.v[3] = first.v[2];
    PolySpec ends = flat_poly(1, 1, 1);  // word 6 of 0: the model ends before it
    ends.opaque = false, ends.fog_weight16 = 0, ends.lit = true;
    const Case cases[] = {
        {"two votes beat one", {first, textured(64, 0), textured(128, 0), textured(128, 0)}, 128},
        {"ties go to the first", {first, textured(64, 0), textured(128, 0)}, 64},
        // Of nine places only the first eight are counted: the ninth, with
        // the most votes, loses to the eighth.
        {"eight places are counted",
         {first, textured(64, 0), textured(96, 0), textured(128, 0), textured(160, 0), textured(192, 0),
          textured(224, 0), textured(256, 0), textured(288, 0), textured(288, 0), textured(288, 0), textured(320, 0),
          textured(320, 0), textured(320, 0), textured(320, 0)},
         288},
        {"a vote for the sheet's origin repairs too", {textured(64, 0), textured(0, 0)}, 0},
        {"a first polygon whose word 5 is 0 is repaired", {no_detail, textured(64, 0)}, 64},
        {"a polygon with the same texture stops the repair", {first, textured(0, 0), textured(64, 0)}, 0},
        {"no shared vertex, no vote", {first, apart}, 0},
        {"the last vertex shared votes", {first, last_shared}, 64},
        {"a quad's fourth vertex shared votes", {first_quad, fourth_shared}, 64},
        {"another page does not vote", {first, other_page}, 0},
        {"on page 1, page 1 votes", {first_p1, voter_p1}, 64},
        {"no vote from past the model's end", {first, ends, textured(128, 0)}, 0},
        {"the same place and texture word votes", {first_uv, voter_uv}, 64},
        {"the same place with another texture word does not vote", {first_uv, other_uv}, 0},
        {"the same place off x 0 votes", {first_x3, voter_x3}, 64},
        {"another x does not vote", {first_x3, voter_x4}, 0},
        {"the second vertex shared votes", {first, second_shared}, 64},
        {"another y does not vote", {first, voter_y}, 0},
        {"another z does not vote", {first, voter_z}, 0},
        {"a quad's fourth new vertex shared votes", {first, quad_voter}, 64},
        {"the same format votes", {first_f3, voter_f3}, 64},
        {"another format does not vote", {first, voter_f4}, 0},
        {"the same size votes", {first_wide, voter_wide}, 64},
        {"another width does not vote", {first, voter_wide}, 0},
        {"another height does not vote", {first, voter_tall}, 0},
    };
    for (const Case& c : cases) {
        Parsed p;
        MeshList l = p.parse(c.polys);
        EXPECT_EQ(l->at(0).texture_x, c.expect_x) << c.name;
        EXPECT_EQ(l->at(0).texture_y, 0) << c.name;
        EXPECT_EQ(l->at(0).vertices[0].r, 1) << c.name;  // the rest of its header stays
    }
    // The voted place replaces the first polygon's whole place, x bit 0 and
    // y too, and the rest of words 4 and 5 (its texture detail) stays.
    for (uint32_t from_y : {96u, 64u}) {
        const uint32_t to_y = 160 - from_y;  // odd to even and even to odd in 32s
        PolySpec placed = textured(96, from_y), voter = textured(32, to_y);
        placed.texture_detail = 1025.0f / 4096;
        Parsed p;
        MeshList l = p.parse({placed, voter});
        ASSERT_EQ(l->size(), 1u);
        EXPECT_EQ(l->at(0).texture_x, 32);
        EXPECT_EQ(l->at(0).texture_y, static_cast<int>(to_y));
        EXPECT_EQ(l->at(0).vertices[0].texture_detail, 1025.0f / 4096);
    }
    // A first polygon that is its model's last is not repaired by the
    // polygons that follow it in memory (another model's).
    {
        Parsed p;
        const uint32_t next = p.mem.write_polygon(0x1000, first, true);
        p.mem.write_polygon(next, textured(64, 0), true);
        Scene s;
        p.b.build(p.mem.view(), s);
        MeshList l = p.b.parse(p.b.model_at(0x1000), true);
        ASSERT_EQ(l->size(), 1u);
        EXPECT_EQ(l->at(0).texture_x, 0);
        // Not the last, with word 1's key bit 0 set: repaired.
        p.mem.polygons(0x1000, {first, textured(64, 0)});
        p.mem.model(0x1000 + 1, p.mem.polygon[0x1000 + 1] | 1);
        l = p.b.parse(p.b.model_at(0x1000), true);
        ASSERT_EQ(l->size(), 2u);
        EXPECT_EQ(l->at(0).texture_x, 64);
    }
    // Models in model ROM are never repaired.
    Parsed r;
    MeshList l = r.parse({first, textured(64, 0)}, 0x200000);
    EXPECT_EQ(l->at(0).texture_x, 0);
    // Model ROM starts at 0x100000: a model drawn from there is not repaired,
    // one in the last 38 words of polygon RAM before it is.
    for (uint32_t at : {0x100000u, 0x100000u - 38}) {
        Kit k;
        k.mem.polygons(at, {first, textured(64, 0)});
        k.model_node(0x100, at);
        k.root(0x100);
        Scene s = k.build();
        ASSERT_EQ(s.viewports[0].models.size(), 1u);
        EXPECT_EQ(s.viewports[0].models[0].meshes->at(0).texture_x, at < 0x100000 ? 64 : 0) << std::hex << at;
    }
}

}  // namespace
}  // namespace video

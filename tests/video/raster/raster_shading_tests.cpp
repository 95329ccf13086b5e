// Shading terms checked value by value: each expected colour is worked out
// here from the shading rules (light, highlight, fog and its spotlight tint,
// the flat fog layer, contour filtering, the layer mix), not read back from
// a picture.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "video/raster/row_pool.h"
#include "video/raster/same_on_every_path.h"
#include "video/raster_kit.h"

namespace video {
namespace {

using namespace rkit;

struct Shade {
    row_pool pool{0};
    Raster r;
    std::vector<uint16_t> tex = std::vector<uint16_t>(2048 * 2048);
    Shade() {
        r.pool = &pool;
        r.resize(496, 384, 0);
    }
    const Raster::Pixel& px(int x, int y) const { return r.color[size_t(y) * r.width + x]; }
    // Draws with the raster's walk; every other walk must draw it alike.
    void draw(const Scene& s) {
        r.render(s, tex.data());
        expect_same_on_every_path(r, s, tex.data(), pool);
    }
};

// A black, lit, shiny square over the whole frame at depth 5; the colour is
// then the highlight alone.
Mesh shiny_black() {
    Mesh m = rect_mesh(0, 0, 496, 384, 5, 0, 0, 0);
    m.lit = 1;
    m.shiny = 1;
    m.shininess = 1;
    return m;
}

Viewport lit_viewport(float lx, float ly, float lz, float diffuse) {
    Viewport vp = full_viewport();
    vp.light_x = lx, vp.light_y = ly, vp.light_z = lz;
    vp.light_diffuse = diffuse, vp.light_ambient = 0;
    return vp;
}

// With vertex shade the intensity comes from the vertices, yet the highlight
// is still the light reflected about the normal: h = 2 (L.n) n.z - L.z.
TEST(RasterShading, ShinyShadedMeshReflectsTheLightAboutItsNormal) {
    struct Case {
        float light[3];
        float normal[3];
        float want;  // 2 (L.n) n.z - L.z, at least 0
    };
    const Case cases[] = {
        {{0.6f, 0, 0.8f}, {0, 0, 1}, 2 * 0.8f * 1 - 0.8f},
        {{0, 0, 1}, {0.6f, 0, 0.8f}, 2 * 0.8f * 0.8f - 1},
        {{0, 0.6f, 0.8f}, {0, 0.8f, 0.6f}, 2 * (0.48f + 0.48f) * 0.6f - 0.8f},
        {{0, 0, -1}, {0, 0, 1}, 0},  // the light from behind: no highlight
    };
    for (const Case& c : cases) {
        Mesh m = shiny_black();
        m.vertex_shade = 1;
        for (Vertex& v : m.vertices) {
            v.shade = 0.5f;
            v.nx = c.normal[0], v.ny = c.normal[1], v.nz = c.normal[2];
        }
        Shade f;
        f.draw(scene_of({model_of({m})}, lit_viewport(c.light[0], c.light[1], c.light[2], 1)));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(f.px(248, 192)[k], c.want, 1e-5f) << c.want;
    }
}

// A highlight brighter than a translucent polygon's alpha becomes its
// alpha: the highlight shows on glass. The highlight here is 0.8 (the light
// at (0.6, 0, 0.8) about the normal (0, 0, 1)). Each build of the pixel
// walk the processor runs.
TEST(RasterShading, AHighlightAboveATranslucentPolygonsAlphaLiftsIt) {
    struct Case {
        const char* name;
        uint8_t alpha;
        float fade;
        float light[3];
        float want;  // the first layer's alpha
    };
    const Case cases[] = {
        {"faint glass", 64, 1, {0.6f, 0, 0.8f}, 0.8f},
        {"glass more opaque than the highlight", 230, 1, {0.6f, 0, 0.8f}, 230 / 255.0f},
        {"a fading model", 255, 0.5f, {0.6f, 0, 0.8f}, 0.8f},
        {"no highlight", 64, 1, {0, 0, -1}, 64 / 255.0f},
    };
    for (Raster::Path path : {Raster::Path::baseline, Raster::Path::sse41, Raster::Path::avx2}) {
        if (!Raster::supported(path)) continue;
        for (const Case& c : cases) {
            Mesh m = rect_mesh(0, 0, 64, 64, 5, 0, 0, 0, c.alpha);
            m.lit = 1, m.shiny = 1, m.shininess = 1, m.vertex_shade = 1;
            for (Vertex& v : m.vertices) v.shade = 0.5f;
            Shade f;
            f.r.path = path;
            f.draw(scene_of({model_of({m}, c.fade)}, lit_viewport(c.light[0], c.light[1], c.light[2], 1)));
            const Raster::Pixel& p = f.r.layer1[size_t(32) * 496 + 32];
            EXPECT_NEAR(p[3], c.want, 1e-5f) << c.name << " path " << int(path);
            EXPECT_EQ(f.px(32, 32)[3], 0.0f) << c.name;  // nothing in the opaque pass
        }
    }
}

// With vertex normals the highlight is max(l, 0) to the power 8, 16, 32 or 64
// times 1.6, 1.6, 2.4 or 3.2, then times the sun's intensity and the
// shininess. At L.n = 1 every power is 1, so the exponent shows only below.
TEST(RasterShading, SpecularExponentAndScaleByLevel) {
    const float ln = 0.9f;
    const double power[4] = {8, 16, 32, 64}, scale[4] = {1.6, 1.6, 2.4, 3.2};
    for (int level = 0; level < 4; ++level) {
        Mesh m = shiny_black();
        m.vertex_normals = 1;
        m.specular_level = static_cast<float>(level);
        m.shininess = 0.75f;
        Shade f;
        f.draw(scene_of({model_of({m})}, lit_viewport(std::sqrt(1 - ln * ln), 0, ln, 0.5f)));
        const double want = std::pow(double{ln}, power[level]) * scale[level] * 0.5 * 0.75;
        EXPECT_NEAR(f.px(248, 192)[0], want, want * 1e-4) << "level " << level;
    }
}

// On a lit polygon each channel k is multiplied by min(1, I + s x e x
// spot_color[k]): s = gate / (min(0, spot_start + |spot_extent| - d) /
// (|spot_extent| + 1) - 1)^2 with d the depth (0 without an extent), e the
// ellipse at the pixel. Here I = 0.25 (ambient light alone) on a small white
// square around the pixel.
TEST(RasterShading, TheSpotlightLiftsLitPolygonsByItsColour) {
    struct Case {
        const char* name;
        float depth, spot_start, spot_extent;
        int x, y;
    };
    const Case cases[] = {
        {"past the extent", 10, 4, 2, 298, 192},
        {"within the extent: s = 1", 5, 4, 2, 298, 192},
        {"a negative extent counts by its size", 10, 4, -2, 298, 192},
        {"gate shut", 5, 6, 2, 298, 192},
        {"no extent, no spotlight", 10, 4, 0, 298, 192},
        {"off the ellipse", 5, 4, 2, 400, 192},
        {"up and to the left", 5, 4, 2, 230, 160},
    };
    for (const Case& c : cases) {
        Viewport vp = lit_viewport(0, 0, 1, 0);
        vp.light_ambient = 0.25f;
        vp.spot_x = 248, vp.spot_y = 192, vp.spot_w = 100, vp.spot_h = 80;
        vp.spot_start = c.spot_start, vp.spot_extent = c.spot_extent;
        vp.spot_color[0] = 1, vp.spot_color[1] = 0, vp.spot_color[2] = 1;
        Mesh m = rect_mesh(c.x - 4, c.y - 4, c.x + 4, c.y + 4, c.depth, 255, 255, 255);
        m.lit = 1;
        Shade f;
        f.draw(scene_of({model_of({m})}, vp));

        const float r = std::fabs(c.spot_extent);
        const float gate = c.depth >= c.spot_start ? 1.0f : 0.0f;
        const float q = std::min(0.0f, c.spot_start + r - c.depth) / (r + 1) - 1;
        const float s = r != 0 ? gate / (q * q) : 0.0f;
        const float dx = (c.x + 0.5f - 248) / 100, dy = (c.y + 0.5f - 192) / 80;
        const float e = std::max(0.0f, 1 - dx * dx - dy * dy);
        const float want[3] = {std::min(1.0f, 0.25f + s * e), 0.25f, std::min(1.0f, 0.25f + s * e)};
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(f.px(c.x, c.y)[k], want[k], 1e-5f) << c.name << " channel " << k;
    }
}

// A bright mesh's colour is its first vertex's times 16, capped at 1 after
// the light: 8/255 x 16 x 0.5 of light.
TEST(RasterShading, ABrightMeshTimesItsColourBySixteen) {
    for (bool bright : {false, true}) {
        Mesh m = rect_mesh(240, 184, 256, 200, 5, 8, 16, 64);
        m.lit = 1;
        m.bright = bright;
        Viewport vp = lit_viewport(0, 0, 1, 0.5f);
        Shade f;
        f.draw(scene_of({model_of({m})}, vp));
        const float mul = bright ? 16.0f : 1.0f;
        const float want[3] = {8 / 255.0f * mul * 0.5f, 16 / 255.0f * mul * 0.5f, std::min(1.0f, 64 / 255.0f * mul * 0.5f)};
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(f.px(248, 192)[k], want[k], 1e-5f) << bright << " channel " << k;
    }
}

// Fog moves each channel k towards fog[k] x (fog_ambient + gate x e x
// fog_attenuation x fog_spot_color[k]) by F; e is the spotlight ellipse at
// the pixel, gate whether the depth has reached spot_start.
TEST(RasterShading, FogTakesTheSpotlightsTint) {
    struct Case {
        const char* name;
        int x, y;
        float spot_start;
        float spot_color[3];
    };
    const Case cases[] = {
        {"centre", 248, 192, 0, {1, 0, 0}},
        {"halfway out", 298, 192, 0, {1, 0, 0}},
        {"off the ellipse", 400, 192, 0, {1, 0, 0}},
        {"gate shut: the depth is short of spot_start", 248, 192, 6, {1, 0, 0}},
        {"green and blue tint", 260, 230, 4, {0, 1, 1}},
    };
    for (const Case& c : cases) {
        Viewport vp = full_viewport();
        vp.fog_start = 0.5f;  // F = 0.5 at any depth with no density
        vp.fog_r = 0.5f, vp.fog_g = 0.5f, vp.fog_b = 0.25f;
        vp.fog_ambient = 0.2f;
        vp.fog_attenuation = 0.6f;
        for (int k = 0; k < 3; ++k) vp.fog_spot_color[k] = c.spot_color[k];
        vp.spot_x = 248, vp.spot_y = 192, vp.spot_w = 100, vp.spot_h = 80;
        vp.spot_start = c.spot_start;
        Mesh m = rect_mesh(0, 0, 496, 384, 5, 255, 0, 0);
        m.fog_weight = 1;
        Shade f;
        f.draw(scene_of({model_of({m})}, vp));

        const float depth = 5, F = 0.5f;
        const float gate = depth >= c.spot_start ? 1.0f : 0.0f;
        const float dx = (c.x + 0.5f - 248) / 100, dy = (c.y + 0.5f - 192) / 80;
        const float e = std::max(0.0f, 1 - dx * dx - dy * dy);
        const float fog[3] = {0.5f, 0.5f, 0.25f}, colour[3] = {1, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const float target = fog[k] * (0.2f + gate * e * 0.6f * c.spot_color[k]);
            EXPECT_NEAR(f.px(c.x, c.y)[k], colour[k] + (target - colour[k]) * F, 1e-5f) << c.name << " channel " << k;
        }
    }
}

// The flat fog layer: S is the viewport with the largest scroll_fog in the
// first priority that has one; P, the first viewport with S's fog colour
// that qualifies, lends its brightness and spotlight. P qualifies by its
// own fog (then no spotlight tint when it has one to give), or by
// scroll_attenuation or a tint to give (then no tint when all three hold).
TEST(RasterShading, FlatFogLayerRule) {
    struct Vp {
        int priority = 0;
        float scroll_fog = 0;
        float fog[3] = {1, 0.5f, 0};
        float ambient = 0.5f;
        float density = 0, start = 0;
        float scroll_attenuation = 0, attenuation = 0;
        float spot[3] = {};
    };
    struct Case {
        const char* name;
        std::vector<Vp> vps;
        Raster::Pixel want;  // at pixel (10, 10), where P's ellipse is 1
    };
    const Vp fogged{.scroll_fog = 0.5f, .density = 0.1f, .attenuation = 0.4f, .spot = {1, 0, 0}};
    const Vp by_scroll{.scroll_fog = 0.5f, .scroll_attenuation = 0.2f, .attenuation = 0.4f, .spot = {1, 0, 0}};
    const Vp by_tint{.scroll_fog = 0.5f, .attenuation = 0.4f, .spot = {1, 0, 0}};
    const Vp none{.scroll_fog = 0.5f, .attenuation = 0.4f};
    const Vp other_colour{.fog = {0, 1, 0}, .ambient = 0.9f, .density = 0.1f};
    const Vp same_colour{.ambient = 0.2f, .start = 0.1f};
    const Vp weaker{.scroll_fog = 0.3f, .fog = {0, 0, 1}, .density = 0.1f};
    const Vp later_priority{.priority = 1, .scroll_fog = 0.9f, .fog = {0, 0, 1}, .density = 0.1f};
    const Vp tied{.scroll_fog = 0.5f, .fog = {0, 0, 1}, .density = 0.1f};
    // Each differs from S's fog colour in one channel only.
    const Vp red_off{.fog = {0.9f, 0.5f, 0}, .ambient = 0.9f, .density = 0.1f};
    const Vp green_off{.fog = {1, 0.4f, 0}, .ambient = 0.9f, .density = 0.1f};
    const Vp blue_off{.fog = {1, 0.5f, 0.1f}, .ambient = 0.9f, .density = 0.1f};
    const Case cases[] = {
        {"own fog: qualifies, tint dropped", {fogged}, {1 * 0.5f, 0.5f * 0.5f, 0, 0.5f}},
        {"scroll attenuation with a tint: tint dropped", {by_scroll}, {0.5f, 0.25f, 0, 0.5f}},
        {"a tint alone: kept", {by_tint}, {1 * (0.5f + 1 * 0.4f * 1), 0.5f * 0.5f, 0, 0.5f}},
        {"nothing qualifies: nothing painted", {none}, {0, 0, 0, 0}},
        {"P is the first of S's colour", {none, other_colour, same_colour}, {1 * 0.2f, 0.5f * 0.2f, 0, 0.5f}},
        {"S has the largest scroll_fog", {weaker, fogged}, {0.5f, 0.25f, 0, 0.5f}},
        {"S comes from the first priority with one", {later_priority, fogged}, {0.5f, 0.25f, 0, 0.5f}},
        {"S is the first of equal scroll_fog", {tied, fogged}, {0, 0, 0.5f, 0.5f}},
        {"P's fog colour is S's in every channel", {none, red_off, green_off, blue_off, same_colour},
         {1 * 0.2f, 0.5f * 0.2f, 0, 0.5f}},
    };
    for (const Case& c : cases) {
        Scene s;
        s.seq = 1;
        for (const Vp& v : c.vps) {
            Viewport vp = full_viewport();
            vp.priority = v.priority;
            vp.scroll_fog = v.scroll_fog;
            vp.fog_r = v.fog[0], vp.fog_g = v.fog[1], vp.fog_b = v.fog[2];
            vp.fog_ambient = v.ambient;
            vp.fog_density = v.density, vp.fog_start = v.start;
            vp.scroll_attenuation = v.scroll_attenuation, vp.fog_attenuation = v.attenuation;
            for (int k = 0; k < 3; ++k) vp.fog_spot_color[k] = v.spot[k];
            vp.spot_x = 10.5f, vp.spot_y = 10.5f, vp.spot_w = 40, vp.spot_h = 40;
            s.viewports.push_back(vp);
        }
        Shade f;
        f.draw(s);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(f.px(10, 10)[k], c.want[k], 1e-6f) << c.name << " channel " << k;
    }
    // On a wide picture the ellipse is placed in the 4:3 frame, 424 pixels in.
    Shade f;
    f.r.resize(1344, 384, 0);
    Scene s;
    s.seq = 1;
    Viewport vp = full_viewport();
    vp.scroll_fog = 0.5f;
    vp.fog_r = 1, vp.fog_g = 0.5f, vp.fog_b = 0;
    vp.fog_ambient = 0.5f, vp.fog_attenuation = 0.4f, vp.fog_spot_color[0] = 1;
    vp.spot_x = 10.5f, vp.spot_y = 10.5f, vp.spot_w = 40, vp.spot_h = 40;
    s.viewports.push_back(vp);
    f.draw(s);
    EXPECT_NEAR(f.px(434, 10)[0], 0.5f + 0.4f, 1e-6f);  // the centre
    EXPECT_NEAR(f.px(10, 10)[0], 0.5f, 1e-6f);          // far outside it
}

// Background dimming: in the first priority that has a viewport, the
// viewport with its own fog (density or start above 0), no flat fog layer
// and the smallest fog_ambient below 1 (the first when equal) has its
// rectangle filled with black of alpha 1 - fog_ambient. Each viewport here
// is a 100 x 100 square of its own along the top of the frame.
TEST(RasterShading, BackgroundDimmingRule) {
    struct Vp {
        int priority = 0;
        float ambient = 0.5f;
        float density = 0.1f, start = 0;
        float scroll_fog = 0;
    };
    struct Case {
        const char* name;
        std::vector<Vp> vps;
        std::vector<float> want;  // alpha at the centre of each viewport's square
    };
    const Case cases[] = {
        {"own fog by density", {Vp{.ambient = 0.25f}}, {0.75f}},
        {"own fog by start alone", {Vp{.ambient = 0.25f, .density = 0, .start = 0.1f}}, {0.75f}},
        {"no fog of its own", {Vp{.ambient = 0.25f, .density = 0}}, {0}},
        {"fog_ambient 1 leaves the background", {Vp{.ambient = 1}}, {0}},
        {"the smallest fog_ambient", {Vp{.ambient = 0.5f}, Vp{.ambient = 0.25f}, Vp{.ambient = 0.75f}}, {0, 0.75f, 0}},
        {"the first of equal ones", {Vp{.ambient = 0.25f}, Vp{.ambient = 0.25f}}, {0.75f, 0}},
        {"a flat fog layer's viewport is passed over",
         {Vp{.ambient = 0.25f, .scroll_fog = 0.5f}, Vp{.ambient = 0.5f}}, {-1, 0.5f}},
        {"the first priority with a viewport", {Vp{.priority = 2, .ambient = 0.25f}, Vp{.priority = 1}}, {0, 0.5f}},
        {"that priority's viewports alone",
         {Vp{.priority = 1, .ambient = 0.25f}, Vp{.priority = 0, .density = 0}}, {0, 0}},
    };
    for (const Case& c : cases) {
        Scene s;
        s.seq = 1;
        for (size_t i = 0; i < c.vps.size(); ++i) {
            const Vp& v = c.vps[i];
            Viewport vp = full_viewport();
            vp.full_screen = false;
            vp.x = 100.0f * static_cast<float>(i), vp.y = 0, vp.width = vp.height = 100;
            vp.priority = v.priority;
            vp.fog_ambient = v.ambient;
            vp.fog_density = v.density, vp.fog_start = v.start;
            vp.scroll_fog = v.scroll_fog;
            vp.fog_r = 1, vp.fog_g = 1, vp.fog_b = 1;
            s.viewports.push_back(vp);
        }
        Shade f;
        f.draw(s);
        for (size_t i = 0; i < c.want.size(); ++i) {
            if (c.want[i] < 0) continue;  // the flat fog layer's own square
            const Raster::Pixel want{0, 0, 0, c.want[i]};
            EXPECT_EQ(f.px(100 * static_cast<int>(i) + 50, 50), want) << c.name << " viewport " << i;
        }
    }
}

// Contour filtering: before the bilinear blend, transparent texels take the
// colour of a more opaque neighbour (keeping their own alpha), by a fixed
// order of rules that is not symmetric.
TEST(RasterShading, ContourTexelsBorrowTheirNeighboursColour) {
    constexpr uint16_t red = 0x7C00, green = 0x03E0, blue = 0x001F, white = 0x7FFF, clear = 0x8000;
    struct Case {
        const char* name;
        uint16_t c00, c10, c01, c11;
        float rgb[3];  // worked out from the rules
    };
    const Case cases[] = {
        // C10 and C01 borrow C00's red, C11 keeps its white.
        {"only C00 opaque", red, uint16_t(blue | clear), uint16_t(green | clear), uint16_t(white | clear),
         {1, 0.25f, 0.25f}},
        // C10 and C01 borrow C11's red, C00 keeps its own blue.
        {"only C11 opaque", uint16_t(blue | clear), uint16_t(green | clear), uint16_t(white | clear), red,
         {0.75f, 0, 0.25f}},
        // C11 and C00 borrow C01's red, C10 keeps its green.
        {"C10 and C01 opaque", uint16_t(blue | clear), green, red, uint16_t(white | clear), {0.75f, 0.25f, 0}},
    };
    for (const Case& c : cases) {
        Shade f;
        f.tex[size_t(32) * 2048 + 64] = c.c00;
        f.tex[size_t(32) * 2048 + 65] = c.c10;
        f.tex[size_t(33) * 2048 + 64] = c.c01;
        f.tex[size_t(33) * 2048 + 65] = c.c11;
        // Half a texel off on both axes: pixel (0, 0) blends the four texels
        // at (64, 32) to (65, 33) equally.
        const float h = 0.5f / 32;
        Mesh m = rect_mesh(0, 0, 32, 32, 1, 255, 255, 255, 255, h, h, 1 + h, 1 + h);
        m.textured = 1, m.contour = 1, m.texture_format = 0;
        m.texture_x = 64, m.texture_y = 32, m.texture_width = m.texture_height = 32;
        m.wrap_u = m.wrap_v = 1;
        f.draw(scene_of({model_of({m})}));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(f.px(0, 0)[k], c.rgb[k], 1e-4f) << c.name << " channel " << k;
        EXPECT_EQ(f.px(0, 0)[3], 1.0f) << c.name;  // an opaque-pass pixel
    }
}

// Two layers at one pixel replace it with layer1 + (layer2 - layer1) x
// (a2 + 1 - a1) / 2, whatever the alphas.
TEST(RasterShading, TwoLayersMixByTheirAlphas) {
    struct Case {
        float a1, a2;
    };
    for (const Case& c : {Case{0.25f, 0.75f}, Case{0.75f, 0.25f}, Case{1, 0.5f}}) {
        Shade f;
        f.r.resize(2, 1, 0);
        f.r.color[0] = {0, 1, 0, 1};
        f.r.layer1[0] = {1, 0, 0, c.a1};
        f.r.layer2[0] = {0, 0, 1, c.a2};
        const std::vector<uint32_t> bg(2, 0xFFFFFFFFu);
        std::vector<uint32_t> out(2);
        f.r.compose(bg.data(), out.data());
        const float w = (c.a2 + 1 - c.a1) / 2;
        const uint32_t red = static_cast<uint32_t>(std::lround((1 - w) * 255));
        const uint32_t blue = static_cast<uint32_t>(std::lround(w * 255));
        EXPECT_EQ(out[0], 0xFF000000u | blue << 16 | red) << c.a1 << " " << c.a2;

        std::vector<uint8_t> pm(8);
        f.r.to_premultiplied(pm.data(), 8, 1);
        EXPECT_EQ(pm[0], static_cast<uint8_t>((1 - w) * 255 + 0.5f)) << c.a1 << " " << c.a2;
        EXPECT_EQ(pm[1], 0);
        EXPECT_EQ(pm[2], static_cast<uint8_t>(w * 255 + 0.5f));
        EXPECT_EQ(pm[3], 255);
    }
}

}  // namespace
}  // namespace video

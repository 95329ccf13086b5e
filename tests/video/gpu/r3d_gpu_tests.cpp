// The GPU renderer on lavapipe against the CPU raster: the device's
// resources, fixture scenes for each shading rule and the sample scenes,
// judged pixel by pixel: no channel may be off by more than 8 and no pixel
// drawn by one renderer only, but where two polygons meet at the same depth
// (the check that decides whether the GPU's picture may be used must pass too).
#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>

#include "video/gpu/gpu_kit.h"
#include "video/raster_kit.h"
#include "video/sample_scenes.h"

namespace {

using namespace video;
using gpukit::Pictures;
using gpukit::rgba;

class R3dGpuTest : public gpukit::Device {
protected:
    R3dGpu gpu;
    void SetUp() override {
        gpukit::Device::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(gpu.init(device)) << gpu.error;
    }
    void TearDown() override { gpu.shutdown(); }
    // Both renderers at w x h with ss x ss supersamples; the check must pass
    // and the CPU must have drawn something, else the check proves nothing.
    Pictures both(const Scene& scene, const std::vector<uint16_t>& tex, int ss = 1, int w = 496, int h = 384,
                  bool drawn = true) {
        Pictures p;
        EXPECT_TRUE(gpukit::draw_both(gpu, scene, tex, w, h, ss, p)) << gpu.error;
        if (drawn) {
            EXPECT_GT(p.verdict.drawn, 0) << p.verdict;
        }
        EXPECT_TRUE(p.verdict.passed) << p.verdict;
        EXPECT_EQ(p.verdict.strict_over, 0) << p.verdict;
        return p;
    }
};

std::vector<uint16_t> blank_texture() { return std::vector<uint16_t>(2048 * 2048, 0); }

// Every texel a different mix of all sixteen bits, on both pages and every level.
std::vector<uint16_t> noise_texture() {
    std::vector<uint16_t> t(2048 * 2048);
    uint32_t x = 0x12345678;
    for (uint16_t& v : t) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        v = static_cast<uint16_t>(x >> 7);
    }
    return t;
}

// A textured rectangle over the whole picture, the texture 64 x 64 at (64, 128).
Mesh textured_rect(int format, float u0, float v0, float u1, float v1, float depth = 10) {
    Mesh m = rkit::rect_mesh(0, 0, 496, 384, depth, 255, 255, 255, 255, u0, v0, u1, v1);
    m.textured = 1;
    m.texture_format = format;
    m.texture_x = 64, m.texture_y = 128;
    m.texture_width = m.texture_height = 64;
    return m;
}

// A start that failed after the device was taken (no pipelines made):
// the renderer draws nothing and says it was not started.
TEST_F(R3dGpuTest, ARendererWhoseStartFailedDrawsNothing) {
    R3dGpu half;
    half.device = device;
    Raster raster;
    raster.resize(496, 384, 0);
    std::vector<hdn::Halden::TexUpload> uploads;
    EXPECT_FALSE(half.render(Scene{}, raster, blank_texture(), uploads));
    EXPECT_EQ(half.error, "not started");
    half.device = nullptr;
}

TEST_F(R3dGpuTest, UntexturedRedSquareIsOpaqueRedOnBoth) {
    EXPECT_STREQ(gpu.driver(), "vulkan");
    Scene scene = rkit::scene_of({rkit::model_of({rkit::rect_mesh(100, 80, 300, 280, 10, 255, 0, 0)})});
    Pictures p = both(scene, blank_texture());
    EXPECT_EQ(p.gpu[size_t(180) * 496 + 200], rgba(255, 0, 0, 255));
    EXPECT_EQ(p.gpu[size_t(10) * 496 + 10], 0u);  // nothing drawn: transparent
    EXPECT_EQ(p.verdict.one_only, 0) << p.verdict;
}

TEST_F(R3dGpuTest, AWhiteSceneIsOpaqueWhiteWhateverItHolds) {
    Scene scene = rkit::scene_of({rkit::model_of({rkit::rect_mesh(100, 80, 300, 280, 10, 255, 0, 0)})});
    scene.white = 1;
    Pictures p = both(scene, blank_texture());
    for (uint32_t px : p.gpu) ASSERT_EQ(px, 0xFFFFFFFFu);
}

TEST_F(R3dGpuTest, EveryTexelFormatPlainAndContouredMatchesTheRaster) {
    const std::vector<uint16_t> tex = noise_texture();
    for (int format = 0; format <= 12; ++format) {
        for (int contour = 0; contour <= 1; ++contour) {
            Mesh m = textured_rect(format, 0, 0, 3, 3);
            m.contour = static_cast<uint8_t>(contour);
            // The formats past 11 decode to nothing: a contour cuts it all out.
            const bool drawn = format <= 11 || !contour;
            Pictures p = both(rkit::scene_of({rkit::model_of({m})}), tex, 1, 496, 384, drawn);
            EXPECT_TRUE(p.verdict.passed) << "format " << format << " contour " << contour;
            if (!drawn) {
                EXPECT_EQ(p.verdict.differ, 0);
            }
            EXPECT_EQ(p.verdict.over, 0) << "format " << format << " contour " << contour << ": " << p.verdict;
        }
    }
}

// Page 1 lies 1024 rows down the texture memory: the GPU holds all of it.
TEST_F(R3dGpuTest, ATextureOnTheSecondPageMatchesTheRaster) {
    const std::vector<uint16_t> tex = noise_texture();
    for (int format : {0, 3}) {
        Mesh m = textured_rect(format, 0, 0, 3, 3);
        m.texture_page = 1;
        m.texture_y = 960;
        Pictures p = both(rkit::scene_of({rkit::model_of({m})}), tex);
        EXPECT_EQ(p.verdict.over, 0) << "format " << format << ": " << p.verdict;
    }
}

// What a mesh and its model add to the texel and the colour: a colour
// sixteen times as bright, an inverted texture, the old texture of a flip
// mixed in, and a model that flips the page its meshes read.
TEST_F(R3dGpuTest, BrightInvertedFlippingAndPageFlippedMeshesMatchTheRaster) {
    const std::vector<uint16_t> tex = noise_texture();
    const struct {
        const char* what;
        bool textured, bright, inverted;
        float fade;
        int page_flip;
    } cases[] = {
        {"bright, untextured", false, true, false, 0, 0},
        {"bright over a texture", true, true, false, 0, 0},
        {"inverted", true, false, true, 0, 0},
        {"the old texture at 0.4", true, false, false, 0.4f, 0},
        {"the model flips to page 1", true, false, false, 0, 1},
    };
    for (const auto& c : cases) {
        Mesh m = textured_rect(0, 0, 0, 3, 3);
        m.textured = c.textured;
        if (c.bright)
            for (Vertex& v : m.vertices) v.r = 12, v.g = 6, v.b = 3;
        m.bright = c.bright, m.texture_inverted = c.inverted;
        m.fade = c.fade, m.from_texture_x = 512, m.from_texture_y = 256;
        if (c.page_flip) m.texture_y = 960;  // read 1024 rows down
        Model model = rkit::model_of({m});
        model.page_flip = c.page_flip;
        Pictures p = both(rkit::scene_of({model}), tex, 1, 248, 192);
        EXPECT_EQ(p.verdict.over, 0) << c.what << ": " << p.verdict;
    }
}

TEST_F(R3dGpuTest, WrapAndMirrorModesOnEachAxisMatchTheRaster) {
    const std::vector<uint16_t> tex = noise_texture();
    for (int wu = 0; wu < 4; ++wu)
        for (int wv = 0; wv < 4; ++wv) {
            Mesh m = textured_rect(0, -1.75f, -2.5f, 2.25f, 1.5f);
            m.wrap_u = wu, m.wrap_v = wv;
            Pictures p = both(rkit::scene_of({rkit::model_of({m})}), tex);
            EXPECT_EQ(p.verdict.over, 0) << "wrap " << wu << "," << wv << ": " << p.verdict;
        }
}

TEST_F(R3dGpuTest, MipLevelsFromFullDetailToTheDeepestMatchTheRaster) {
    const std::vector<uint16_t> tex = noise_texture();
    // The viewport's detail moves the level: much detail stays on level 0,
    // less gives fractional levels that blend two, and least the deepest.
    for (float detail : {0.001f, 0.5f, 3.0f, 20.0f, 5000.0f}) {
        Mesh m = textured_rect(7, 0, 0, 2, 2);
        Viewport vp = rkit::full_viewport();
        vp.texture_detail = detail;
        Pictures p = both(rkit::scene_of({rkit::model_of({m})}, vp), tex);
        EXPECT_EQ(p.verdict.over, 0) << "detail " << detail << ": " << p.verdict;
    }
    // A texture 2048 texels on its shorter side reaches level 10.
    Mesh page = textured_rect(7, 0, 0, 2, 2);
    page.texture_x = page.texture_y = 0;
    page.texture_width = page.texture_height = 2048;
    Viewport least = rkit::full_viewport();
    least.texture_detail = 1.0e-6f;
    Pictures deep = both(rkit::scene_of({rkit::model_of({page})}, least), tex);
    EXPECT_EQ(deep.verdict.over, 0) << "a 2048 x 2048 texture: " << deep.verdict;
    // A floor running into the distance: the level changes across the picture.
    Mesh floor = textured_rect(0, 0, 0, 8, 8);
    floor.vertices[0].z = floor.vertices[3].z = -60, floor.vertices[1].z = -60;
    for (Vertex& v : floor.vertices) v.fz = 0.3f;
    both(rkit::scene_of({rkit::model_of({floor})}), tex);
}

// Two viewports of one priority, over the left and the right half: each
// one's mesh is drawn in its own rectangle, lit by its own light (the
// right one from behind: the light value is clamped to 0, ambient alone).
TEST_F(R3dGpuTest, ViewportsOfOnePriorityDrawInTheirOwnRectanglesAndLight) {
    Scene scene;
    for (int i = 0; i < 2; ++i) {
        Viewport vp = rkit::full_viewport();
        vp.full_screen = false;
        vp.x = 248.0f * float(i), vp.width = 248;
        vp.light_z = i == 0 ? 1.0f : -1.0f;
        vp.light_diffuse = i == 0 ? 0.8f : 0.5f, vp.light_ambient = i == 0 ? 0.2f : 0.4f;
        Mesh m = rkit::rect_mesh(100, 100, 396, 284, 10, 255, 255, 255);
        m.lit = 1;
        vp.models = {rkit::model_of({m})};
        scene.viewports.push_back(vp);
    }
    scene.seq = 1;
    Pictures p = both(scene, blank_texture());
    EXPECT_EQ(p.verdict.one_only, 0) << p.verdict;
    // Each mesh covers the middle of its half: x 50-197 and 298-445.
    for (const auto& [x, lit] : {std::pair{49, 0}, std::pair{60, 255}, std::pair{200, 0}, std::pair{290, 0},
                                 std::pair{300, 102}, std::pair{440, 102}, std::pair{450, 0}}) {
        const uint32_t px = p.gpu[size_t(192) * 496 + size_t(x)];
        EXPECT_EQ(px >> 24, lit ? 255u : 0u) << x;
        if (lit) {
            EXPECT_NEAR(int(px & 0xFF), lit, 2) << x;
        }
    }
}

TEST_F(R3dGpuTest, AlphaSplitMeshesShowInTheOpaqueAndTranslucentPasses) {
    std::vector<uint16_t> tex = noise_texture();
    Mesh m = textured_rect(1, 0, 0, 2, 2);  // format 1: alpha in bits 4-7
    m.alpha_split = 1;
    Model model = rkit::model_of({m});
    Pictures p = both(rkit::scene_of({model}), tex);
    // A faded model draws in a translucent pass only.
    Pictures q = both(rkit::scene_of({rkit::model_of({m}, 0.5f)}), tex);
    EXPECT_NE(p.gpu, q.gpu);
}

TEST_F(R3dGpuTest, LightSpecularSpotlightAndFogMatchTheRaster) {
    struct Case {
        const char* what;
        bool lit, shiny, vertex_normals, vertex_shade;
        float fog_weight, fog_start, fog_density, spot_extent;
    } cases[] = {
        {"diffuse light", true, false, false, false, 0, 0, 0, 0},
        {"reflected highlight", true, true, false, false, 0, 0, 0, 0},
        {"vertex-normal highlight", true, true, true, false, 0, 0, 0, 0},
        {"vertex shade", true, false, false, true, 0, 0, 0, 0},
        {"spotlight", true, false, false, false, 0, 0, 0, 3},
        {"fog by start", false, false, false, false, 1, 0.5f, 0, 0},
        {"fog by density with its spot", false, false, false, false, 0.8f, 0, 0.04f, 0},
    };
    const std::vector<uint16_t> tex = noise_texture();
    for (const Case& c : cases) {
        Mesh m = textured_rect(0, 0, 0, 2, 2);
        m.lit = c.lit, m.shiny = c.shiny, m.vertex_normals = c.vertex_normals, m.vertex_shade = c.vertex_shade;
        m.shininess = 0.6f, m.specular_level = 2, m.fog_weight = c.fog_weight;
        // Normals tilting across the picture so the light varies.
        const float nx[4] = {-0.6f, 0.6f, 0.6f, -0.6f}, ny[4] = {0.5f, 0.5f, -0.5f, -0.5f};
        const int corner[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) {
            Vertex& v = m.vertices[size_t(i)];
            v.nx = nx[corner[i]], v.ny = ny[corner[i]], v.nz = 0.62f;
            v.shade = 0.2f + 0.25f * static_cast<float>(corner[i]);
        }
        Viewport vp = rkit::full_viewport();
        vp.light_x = 0.3f, vp.light_y = 0.4f, vp.light_z = 0.866f;
        vp.light_diffuse = 0.8f, vp.light_ambient = 0.25f;
        vp.spot_x = 248, vp.spot_y = 192, vp.spot_w = 150, vp.spot_h = 100;
        vp.spot_start = 2, vp.spot_extent = c.spot_extent;
        vp.spot_color[0] = 0.9f, vp.spot_color[1] = 0.5f, vp.spot_color[2] = 0.1f;
        vp.fog_r = 0.2f, vp.fog_g = 0.5f, vp.fog_b = 0.9f;
        vp.fog_start = c.fog_start, vp.fog_density = c.fog_density, vp.fog_ambient = 0.7f;
        vp.fog_attenuation = 0.5f;
        vp.fog_spot_color[0] = 0.6f, vp.fog_spot_color[1] = 0.3f;
        Pictures p = both(rkit::scene_of({rkit::model_of({m})}, vp), tex);
        EXPECT_EQ(p.verdict.over, 0) << c.what << ": " << p.verdict;
    }
}

// The flat fog layer and what lights it, as the raster paints it: a scroll
// attenuation, a fog spot alone (green, or blue alone), both, a fog spot
// beside fog of its own, and none of them (no layer).
TEST_F(R3dGpuTest, TheFlatFogLayerIsLitAsOnTheRaster) {
    const struct {
        float scroll_attenuation, fog_density;
        int spot;  // the fog spot's one channel, -1 for none
    } cases[] = {{1, 0, 1}, {0, 0, 1}, {1, 0, 1}, {0, 0.1f, 1}, {0, 0, 2}, {0, 0, -1}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        Viewport vp = rkit::full_viewport();
        vp.scroll_fog = 0.5f;
        vp.scroll_attenuation = cases[i].scroll_attenuation;
        vp.fog_r = 1, vp.fog_g = 0.5f, vp.fog_b = 0;
        vp.fog_ambient = 0.5f;
        vp.fog_attenuation = i == 0 ? 0 : 0.5f;
        if (cases[i].spot >= 0) vp.fog_spot_color[cases[i].spot] = i == 0 ? 0 : 1;
        vp.fog_density = cases[i].fog_density;
        vp.spot_x = 248, vp.spot_y = 192, vp.spot_w = vp.spot_h = 100;
        Pictures p = both(rkit::scene_of({}, vp), blank_texture(), 1, 496, 384, false);
        EXPECT_EQ(p.verdict.over, 0) << i << ": " << p.verdict;
        EXPECT_TRUE(gpukit::near(p.gpu[size_t(192) * 496 + 248], p.cpu[size_t(192) * 496 + 248], 2)) << i;
        if (cases[i].spot < 0) {
            EXPECT_EQ(p.gpu[size_t(192) * 496 + 248], 0u);
        }
    }
    // A viewport listed first, with fog of its own but of another colour (in
    // blue alone), does not light the layer: the layer's own viewport does,
    // its ambient 0.5 of (1, 0.5, 0) at the layer's alpha 0.5.
    Viewport other = rkit::full_viewport(), layer = rkit::full_viewport();
    other.priority = 1;
    other.fog_r = 1, other.fog_g = 0.5f, other.fog_b = 0.25f, other.fog_density = 0.1f, other.fog_ambient = 1;
    layer.scroll_fog = 0.5f, layer.scroll_attenuation = 1;
    layer.fog_r = 1, layer.fog_g = 0.5f, layer.fog_ambient = 0.5f;
    Scene scene = rkit::scene_of({}, other);
    scene.viewports.push_back(layer);
    Pictures p = both(scene, blank_texture(), 1, 496, 384, false);
    EXPECT_TRUE(gpukit::near(p.gpu[size_t(192) * 496 + 248], rgba(64, 32, 0, 128), 2))
        << std::hex << p.gpu[size_t(192) * 496 + 248];
}

// Behind a fogged viewport of the first priority in use the picture is
// dimmed to black by 1 - its fog ambient; a scroll-fogged viewport gets the
// flat fog layer in place of the dimming.
TEST_F(R3dGpuTest, FoggedViewportsOfTheFirstPriorityDimThePictureBehindThem) {
    const struct {
        int priority;
        float fog_density, fog_start, scroll_fog;
        int alpha;
    } cases[] = {
        {0, 0.1f, 0, 0, 77},     // fog by density: 0.3 of black
        {2, 0, 0.5f, 0, 77},     // fog by start, the only priority in use
        {0, 0.1f, 0, 0.5f, 128}  // the flat fog layer's own alpha, nothing under it
    };
    for (const auto& c : cases) {
        Viewport vp = rkit::full_viewport();
        vp.priority = c.priority;
        vp.fog_r = 1, vp.fog_g = 0.5f, vp.fog_b = 0;
        vp.fog_density = c.fog_density, vp.fog_start = c.fog_start, vp.scroll_fog = c.scroll_fog;
        vp.fog_ambient = 0.7f;
        Pictures p = both(rkit::scene_of({}, vp), blank_texture(), 1, 496, 384, false);
        const uint32_t g = p.gpu[size_t(192) * 496 + 248];
        EXPECT_NEAR(int(g >> 24), c.alpha, 2) << c.priority << " " << c.scroll_fog;
        EXPECT_TRUE(gpukit::near(g, p.cpu[size_t(192) * 496 + 248], 2)) << c.priority << " " << c.scroll_fog;
        if (c.scroll_fog == 0) {
            EXPECT_EQ(g & 0xFFFFFFu, 0u);
        }
    }
    // Priority 0 decides while it has any viewport: its fogged one dims the
    // picture, whatever priority 1 holds.
    {
        Viewport fogged = rkit::full_viewport(), clear = rkit::full_viewport();
        fogged.fog_density = 0.1f, fogged.fog_ambient = 0.7f;
        clear.priority = 1;
        Scene scene = rkit::scene_of({}, fogged);
        scene.viewports.push_back(clear);
        Pictures p = both(scene, blank_texture(), 1, 496, 384, false);
        const size_t at = size_t(192) * 496 + 248;
        EXPECT_NEAR(int(p.gpu[at] >> 24), 77, 2);
        EXPECT_TRUE(gpukit::near(p.gpu[at], p.cpu[at], 2));
    }
    // Two fogged viewports of the first priority, over the left and the right
    // half: the one of least fog ambient dims its half, the first of equal
    // ones; of two scroll-fogged ones the thickest gets the flat fog layer,
    // the first of equal ones.
    const struct {
        bool scroll;
        float second;  // the right one's fog ambient, or its scroll fog
        int left, right;  // the alpha at the middle of each half
    } ties[] = {{false, 0.7f, 77, 0}, {false, 0.5f, 0, 128}, {true, 0.5f, 128, 0}, {true, 0.75f, 0, 191}};
    for (const auto& t : ties) {
        SCOPED_TRACE(testing::Message() << t.scroll << " " << t.second);
        Viewport halves[2] = {rkit::full_viewport(), rkit::full_viewport()};
        for (int i = 0; i < 2; ++i) {
            Viewport& v = halves[i];
            v.full_screen = false;
            v.x = 248.0f * float(i), v.width = 248;
            v.fog_r = 1, v.fog_g = 0.5f, v.fog_density = 0.1f, v.fog_ambient = 0.7f;
            if (t.scroll) v.scroll_fog = 0.5f, v.scroll_attenuation = 1;
        }
        (t.scroll ? halves[1].scroll_fog : halves[1].fog_ambient) = t.second;
        Scene scene = rkit::scene_of({}, halves[0]);
        scene.viewports.push_back(halves[1]);
        Pictures p = both(scene, blank_texture(), 1, 496, 384, false);
        EXPECT_NEAR(int(p.gpu[size_t(192) * 496 + 124] >> 24), t.left, 2);
        EXPECT_NEAR(int(p.gpu[size_t(192) * 496 + 372] >> 24), t.right, 2);
        EXPECT_EQ(p.verdict.one_only, 0) << p.verdict;
    }
    // A fogged viewport of no height at the top dims no row, one of no width
    // at the left no column.
    const struct {
        float width, height;
        size_t pixels[3];
    } empty[] = {{496, 0, {0, 248, 495}}, {0, 384, {0, 192 * 496, 383 * 496}}};
    // A fogged viewport of that size at the top left, on both renderers.
    auto fogged_at_corner = [&](float width, float height) {
        Viewport flat = rkit::full_viewport();
        flat.full_screen = false;
        flat.x = 0, flat.y = 0, flat.width = width, flat.height = height;
        flat.fog_density = 0.1f, flat.fog_ambient = 0.7f;
        return both(rkit::scene_of({}, flat), blank_texture(), 1, 496, 384, false);
    };
    for (const auto& e : empty) {
        Pictures p = fogged_at_corner(e.width, e.height);
        for (size_t i : e.pixels) {
            EXPECT_EQ(p.gpu[i], 0u) << e.width << "x" << e.height << " pixel " << i;
            EXPECT_EQ(p.cpu[i], 0u) << e.width << "x" << e.height << " pixel " << i;
        }
    }
    // One a pixel wide at the left dims that column alone, one a pixel high
    // at the top that row: 0.3 of black.
    const struct {
        float width, height;
        size_t dimmed, clear;
    } thin[] = {{1, 384, 100 * 496, 100 * 496 + 1}, {496, 1, 100, 496 + 100}};
    for (const auto& t : thin) {
        Pictures p = fogged_at_corner(t.width, t.height);
        EXPECT_NEAR(int(p.gpu[t.dimmed] >> 24), 77, 2) << t.width << "x" << t.height;
        EXPECT_NEAR(int(p.cpu[t.dimmed] >> 24), 77, 2) << t.width << "x" << t.height;
        EXPECT_EQ(p.gpu[t.clear], 0u) << t.width << "x" << t.height;
        EXPECT_EQ(p.cpu[t.clear], 0u) << t.width << "x" << t.height;
    }
}

TEST_F(R3dGpuTest, SpecularLevelsScaleTheHighlightByTheirMultiplier) {
    // Normals along the light: the light value is 1, the intensity saturates,
    // and the highlight is multiplier x diffuse 0.8 x shininess 0.1 over a
    // grey of 40: levels 0 to 3 give 1.6, 1.6, 2.4 and 3.2.
    const struct {
        float level;
        int grey;
    } cases[] = {{0, 73}, {1, 73}, {2, 89}, {3, 105}};
    for (const auto& c : cases) {
        Mesh m = rkit::rect_mesh(0, 0, 496, 384, 10, 40, 40, 40);
        m.lit = m.shiny = m.vertex_normals = 1;
        m.shininess = 0.1f, m.specular_level = c.level;
        for (Vertex& v : m.vertices) v.nx = 0.3f, v.ny = 0.4f, v.nz = 0.866f;
        Viewport vp = rkit::full_viewport();
        vp.light_x = 0.3f, vp.light_y = 0.4f, vp.light_z = 0.866f;
        vp.light_diffuse = 0.8f, vp.light_ambient = 0.25f;
        Pictures p = both(rkit::scene_of({rkit::model_of({m})}, vp), blank_texture());
        EXPECT_TRUE(gpukit::near(p.gpu[size_t(200) * 496 + 200], rgba(c.grey, c.grey, c.grey, 255), 1))
            << "level " << c.level << ": " << std::hex << p.gpu[size_t(200) * 496 + 200];
    }
}

TEST_F(R3dGpuTest, FogHalfwayByItsStartMovesEveryPixelHalfwayToTheFogColour) {
    // Density 0 and start 0.5 with weight 1: halfway from red to the fog's
    // ambient-lit colour (0.2, 0.4, 0.8) x 0.5.
    Mesh m = rkit::rect_mesh(0, 0, 496, 384, 10, 255, 0, 0);
    m.fog_weight = 1;
    Viewport vp = rkit::full_viewport();
    vp.fog_r = 0.2f, vp.fog_g = 0.4f, vp.fog_b = 0.8f, vp.fog_start = 0.5f, vp.fog_ambient = 0.5f;
    Pictures p = both(rkit::scene_of({rkit::model_of({m})}, vp), blank_texture());
    EXPECT_TRUE(gpukit::near(p.gpu[size_t(200) * 496 + 200], rgba(140, 26, 51, 255), 1))
        << std::hex << p.gpu[size_t(200) * 496 + 200];
}

TEST_F(R3dGpuTest, ASingleCoverMeshShowsTheFirstPolygonWhereItsPolygonsOverlap) {
    // One mesh of two overlapping squares (a mesh has one colour: the vertex
    // shade tells them apart), the first far and fully lit, the second near
    // and half lit: where they overlap only the first shows.
    Mesh far = rkit::rect_mesh(50, 50, 250, 250, 20, 255, 0, 0);
    Mesh near = rkit::rect_mesh(150, 150, 350, 350, 10, 255, 0, 0);
    for (Vertex& v : far.vertices) v.shade = 1;
    for (Vertex& v : near.vertices) v.shade = 0.5f;
    Mesh squares = far;
    squares.vertices.insert(squares.vertices.end(), near.vertices.begin(), near.vertices.end());
    squares.quad_start = {1, 0, 1, 0};
    squares.lit = squares.vertex_shade = 1;
    squares.single_cover = 1;
    Viewport vp = rkit::full_viewport();
    vp.light_diffuse = 1;
    const uint32_t full = rgba(255, 0, 0, 255), half = rgba(128, 0, 0, 255);
    Pictures p = both(rkit::scene_of({rkit::model_of({squares})}, vp), blank_texture());
    EXPECT_EQ(p.gpu[size_t(200) * 496 + 200], full);
    EXPECT_EQ(p.gpu[size_t(300) * 496 + 300], half);
    // Without the rule the nearer square wins the overlap.
    squares.single_cover = 0;
    Pictures q = both(rkit::scene_of({rkit::model_of({squares})}, vp), blank_texture());
    EXPECT_EQ(q.gpu[size_t(200) * 496 + 200], half);
    // The first polygon claims the pixel even where it fails the depth test:
    // behind a blue wall, the far square hides and keeps the near one out.
    squares.single_cover = 1;
    Mesh wall = rkit::rect_mesh(100, 100, 300, 300, 15, 0, 0, 255);
    Pictures w = both(rkit::scene_of({rkit::model_of({wall, squares})}, vp), blank_texture());
    EXPECT_EQ(w.gpu[size_t(200) * 496 + 200], rgba(0, 0, 255, 255));
    EXPECT_EQ(w.gpu[size_t(280) * 496 + 280], half);  // the far square does not reach here
}

TEST_F(R3dGpuTest, TheNearestTranslucentPolygonOfALayerRemainsAndNoneBehindTheOpaque) {
    // Two translucent squares in one layer, the near one drawn last and the
    // far one first, then the opposite order; a third behind an opaque wall.
    for (bool near_first : {false, true}) {
        Mesh a = rkit::rect_mesh(50, 50, 250, 250, 20, 0, 0, 255, 128);
        Mesh b = rkit::rect_mesh(100, 100, 300, 300, 10, 255, 0, 0, 128);
        Mesh behind = rkit::rect_mesh(350, 50, 450, 150, 40, 0, 255, 0, 128);
        Mesh wall = rkit::rect_mesh(330, 30, 470, 170, 30, 255, 255, 255);
        std::vector<Mesh> meshes = near_first ? std::vector<Mesh>{b, a, behind, wall} : std::vector<Mesh>{a, b, behind, wall};
        Pictures p = both(rkit::scene_of({rkit::model_of(meshes)}), blank_texture());
        // Red at alpha 128/255 over nothing: premultiplied (128, 0, 0, 128).
        EXPECT_TRUE(gpukit::near(p.gpu[size_t(200) * 496 + 200], rgba(128, 0, 0, 128), 1))
            << std::hex << p.gpu[size_t(200) * 496 + 200];
        EXPECT_EQ(p.gpu[size_t(100) * 496 + 400], rgba(255, 255, 255, 255));
    }
    // A translucent square exactly on an opaque one leaves no trace.
    Mesh opaque = rkit::rect_mesh(100, 100, 300, 300, 10, 255, 255, 255);
    Mesh level = rkit::rect_mesh(100, 100, 300, 300, 10, 255, 0, 0, 128);
    Pictures p = both(rkit::scene_of({rkit::model_of({opaque, level})}), blank_texture());
    EXPECT_EQ(p.gpu[size_t(200) * 496 + 200], rgba(255, 255, 255, 255));
    EXPECT_EQ(p.verdict.differ, 0) << p.verdict;
    // Of two opaque squares at one depth the later shows where they overlap.
    Mesh first = rkit::rect_mesh(100, 100, 300, 300, 10, 0, 255, 0);
    Mesh later = rkit::rect_mesh(200, 200, 400, 350, 10, 0, 0, 255);
    Pictures q = both(rkit::scene_of({rkit::model_of({first, later})}), blank_texture());
    EXPECT_EQ(q.gpu[size_t(250) * 496 + 250], rgba(0, 0, 255, 255));
    EXPECT_EQ(q.gpu[size_t(150) * 496 + 150], rgba(0, 255, 0, 255));
}

TEST_F(R3dGpuTest, TwoTranslucentLayersAndAHigherPriorityOpaqueCover) {
    // Layer 1 blue and layer 2 red, both at alpha 0.5: their even mix hides
    // what is under them; a second priority's opaque square clears both.
    Mesh l1 = rkit::rect_mesh(50, 50, 300, 300, 20, 0, 0, 255, 128);
    Mesh l2 = rkit::rect_mesh(50, 50, 300, 300, 10, 255, 0, 0, 128);
    l2.second_layer = 1;
    Mesh floor = rkit::rect_mesh(0, 0, 496, 384, 50, 0, 255, 0);
    Scene scene = rkit::scene_of({rkit::model_of({floor, l1, l2})});
    Viewport top = rkit::full_viewport();
    top.priority = 1;
    top.models = {rkit::model_of({rkit::rect_mesh(200, 200, 280, 280, 60, 255, 255, 0)})};
    scene.viewports.push_back(top);
    Pictures p = both(scene, blank_texture());
    const uint32_t mixed = p.gpu[size_t(100) * 496 + 100];
    EXPECT_TRUE(gpukit::near(mixed, rgba(128, 0, 127, 255), 2)) << std::hex << mixed;
    EXPECT_EQ(p.gpu[size_t(250) * 496 + 250], rgba(255, 255, 0, 255));

    // Layer 1 at a quarter and layer 2 at three quarters: the second
    // layer's colour weighs (a2 + 1 - a1) / 2 = 0.75.
    Mesh q1 = rkit::rect_mesh(50, 50, 300, 300, 20, 0, 0, 255, 64);
    Mesh q2 = rkit::rect_mesh(50, 50, 300, 300, 10, 255, 0, 0, 192);
    q2.second_layer = 1;
    Pictures u = both(rkit::scene_of({rkit::model_of({floor, q1, q2})}), blank_texture());
    EXPECT_TRUE(gpukit::near(u.gpu[size_t(100) * 496 + 100], rgba(191, 0, 64, 255), 2))
        << std::hex << u.gpu[size_t(100) * 496 + 100];
}

// An on-top mesh is drawn in a second sweep of its priority, after a depth
// clear: over a nearer mesh of the same priority, under a later priority;
// its translucent polygons in front of the first sweep's opaque ones too.
TEST_F(R3dGpuTest, OnTopMeshesAreDrawnOverTheirPrioritysOtherMeshes) {
    for (int priority : {0, 3}) {
        SCOPED_TRACE(priority);
        Mesh near_red = rkit::rect_mesh(50, 50, 250, 250, 5, 255, 0, 0);
        Mesh far_blue = rkit::rect_mesh(100, 100, 300, 300, 40, 0, 0, 255);
        far_blue.on_top = 1;
        Mesh far_glass = rkit::rect_mesh(20, 200, 90, 300, 40, 0, 255, 0, 128);
        far_glass.on_top = 1;
        Scene scene;
        scene.viewports.clear();
        for (int p = 0; p < 4; ++p) {
            Viewport v = rkit::full_viewport();
            v.priority = p;
            if (p == priority)
                v.models = {rkit::model_of({near_red, far_blue, far_glass})};
            else if (p == priority + 1)
                v.models = {rkit::model_of({rkit::rect_mesh(280, 280, 320, 320, 60, 255, 255, 0)})};
            else
                continue;
            scene.viewports.push_back(v);
        }
        Pictures p = both(scene, blank_texture());
        EXPECT_EQ(p.gpu[size_t(150) * 496 + 150], rgba(0, 0, 255, 255));  // on top of the nearer red
        EXPECT_EQ(p.gpu[size_t(75) * 496 + 75], rgba(255, 0, 0, 255));
        // Green at alpha 128 over the red: (0.5 red, 0.5 green).
        EXPECT_TRUE(gpukit::near(p.gpu[size_t(225) * 496 + 70], rgba(127, 128, 0, 255), 2))
            << std::hex << p.gpu[size_t(225) * 496 + 70];
        if (priority < 3) {
            EXPECT_EQ(p.gpu[size_t(290) * 496 + 290], rgba(255, 255, 0, 255));  // the later priority covers it
        }
    }
}

TEST_F(R3dGpuTest, CurvedQuadsMatchTheRasterWithAndWithoutQuadDrawing) {
    const std::vector<uint16_t> tex = noise_texture();
    // A square with one corner pulled towards the viewer: not planar.
    Mesh m = textured_rect(0, 0, 0, 2, 2);
    m.vertices[2] = m.vertices[4] = rkit::at_pixel(496, 384, 4);
    m.vertices[2].u = m.vertices[4].u = 2, m.vertices[2].v = m.vertices[4].v = 2;
    m.vertices[2].r = m.vertices[2].g = m.vertices[2].b = 255;
    m.vertices[4] = m.vertices[2];
    m.lit = 1;
    Viewport vp = rkit::full_viewport();
    vp.light_z = 1, vp.light_diffuse = 0.7f, vp.light_ambient = 0.3f;
    const Scene scene = rkit::scene_of({rkit::model_of({m})}, vp);
    for (bool quads : {true, false}) {
        Raster::quad_rendering = quads;
        Raster probe;
        probe.resize(496, 384, 0);
        probe.prepare(scene);
        ASSERT_EQ(probe.tris.size(), quads ? 1u : 2u);
        if (quads) {
            ASSERT_TRUE(probe.tris[0].curved);
        }
        Pictures p = both(scene, tex);
        EXPECT_EQ(p.verdict.over, 0) << "quads " << quads << ": " << p.verdict;
    }
    Raster::quad_rendering = true;
}

TEST_F(R3dGpuTest, SampleScenesMatchTheRaster) {
    std::vector<uint16_t> tex;
    samples::write_textures(tex);
    for (const char* name : {"stage", "crowd", "translucent", "shadow", "fill"}) {
        samples::Sample s;
        ASSERT_TRUE(samples::make(name, s));
        const Scene scene = s.kit.build();
        Pictures p = both(scene, tex);
        EXPECT_TRUE(p.verdict.passed) << name << ": " << p.verdict;
    }
}

TEST_F(R3dGpuTest, SupersamplesAtTwoAndThreeResolveLikeTheRaster) {
    std::vector<uint16_t> tex;
    samples::write_textures(tex);
    samples::Sample s;
    ASSERT_TRUE(samples::make("translucent", s));
    const Scene scene = s.kit.build();
    for (int ss : {2, 3}) {
        Pictures p = both(scene, tex, ss, 300, 200);
        EXPECT_EQ(p.gpu.size(), size_t(300) * 200) << "ss " << ss;
        EXPECT_TRUE(p.verdict.passed) << "ss " << ss << ": " << p.verdict;
    }
    // A half-covered output pixel at ss 2: two of four supersamples red.
    Scene half = rkit::scene_of({rkit::model_of({rkit::rect_mesh(0, 0, 100.5f, 384, 10, 255, 0, 0)})});
    Pictures p = both(half, blank_texture(), 2, 496, 384);
    EXPECT_TRUE(gpukit::near(p.gpu[size_t(100) * 496 + 100], rgba(128, 0, 0, 128), 1))
        << std::hex << p.gpu[size_t(100) * 496 + 100];
}

// A picture wider than 4:3 (640 x 384) holds the arcade's 496 columns in
// its middle, 72 columns in: a viewport, its spotlight's ellipse and the
// dimming behind it when it is fogged land there, as on the raster.
TEST_F(R3dGpuTest, AWidePictureCentresTheArcadesColumnsAsTheRasterDoes) {
    Mesh m = rkit::rect_mesh(0, 0, 496, 384, 10, 200, 200, 200);
    m.lit = 1;
    for (bool fogged : {false, true}) {
        Viewport vp = rkit::full_viewport();
        vp.full_screen = false;
        vp.x = 100, vp.y = 40, vp.width = 300, vp.height = 280;
        vp.light_z = 1, vp.light_diffuse = 0.5f, vp.light_ambient = 0.3f;
        vp.spot_x = 200, vp.spot_y = 150, vp.spot_w = 80, vp.spot_h = 60;
        vp.spot_start = 2, vp.spot_extent = 3;
        vp.spot_color[0] = 0.9f, vp.spot_color[1] = 0.5f, vp.spot_color[2] = 0.1f;
        if (fogged) vp.fog_r = 1, vp.fog_density = 0.05f, vp.fog_ambient = 0.6f;
        Pictures p = both(rkit::scene_of({rkit::model_of({m})}, vp), blank_texture(), 1, 640, 384);
        EXPECT_EQ(p.verdict.over, 0) << fogged << ": " << p.verdict;
        EXPECT_EQ(p.verdict.one_only, 0) << fogged << ": " << p.verdict;
        // The viewport's columns 172-471, its rows 40-319.
        for (const auto& [x, y, in] : {std::tuple{171, 100, false}, std::tuple{172, 100, true},
                                       std::tuple{471, 100, true}, std::tuple{472, 100, false},
                                       std::tuple{300, 39, false}, std::tuple{300, 40, true}}) {
            EXPECT_EQ(p.gpu[size_t(y) * 640 + size_t(x)] >> 24, in ? 255u : 0u) << fogged << " " << x << "," << y;
        }
    }
    // The flat fog layer over the same viewport, lit by its fog spot there.
    Viewport flat = rkit::full_viewport();
    flat.full_screen = false;
    flat.x = 100, flat.y = 40, flat.width = 300, flat.height = 280;
    flat.scroll_fog = 0.5f, flat.fog_r = 1, flat.fog_g = 0.5f, flat.fog_ambient = 0.5f;
    flat.fog_attenuation = 0.5f, flat.fog_spot_color[1] = 1;
    flat.spot_x = 200, flat.spot_y = 150, flat.spot_w = 80, flat.spot_h = 60;
    Pictures p = both(rkit::scene_of({}, flat), blank_texture(), 1, 640, 384, false);
    EXPECT_EQ(p.verdict.over, 0) << p.verdict;
    EXPECT_EQ(p.verdict.one_only, 0) << p.verdict;
    EXPECT_EQ(p.gpu[size_t(100) * 640 + 171], 0u);
    EXPECT_NEAR(int(p.gpu[size_t(100) * 640 + 172] >> 24), 128, 2);
}

TEST_F(R3dGpuTest, OnlyTheChangedRowsGoUpAndAFailedFrameSendsEverythingNext) {
    // Level 0 only (much detail), a flat format-0 texture.
    Viewport vp = rkit::full_viewport();
    vp.texture_detail = 1e6f;
    const Scene scene = rkit::scene_of({rkit::model_of({textured_rect(0, 0, 0, 1, 1)})}, vp);
    std::vector<uint16_t> red(2048 * 2048, 31 << 10), blue(2048 * 2048, 31);
    Raster raster;
    raster.resize(496, 384, 0);
    raster.prepare(scene);
    ASSERT_TRUE(gpu.output(496, 384, 1));
    std::vector<hdn::Halden::TexUpload> uploads;
    ASSERT_TRUE(gpu.render(scene, raster, red, uploads)) << gpu.error;
    // The texture's upper half (rows 128-159) changed and is listed; the
    // rest changed too but is not: the GPU keeps its old rows there.
    uploads = {{64, 128, 64, 32}};
    ASSERT_TRUE(gpu.render(scene, raster, blue, uploads)) << gpu.error;
    EXPECT_TRUE(uploads.empty());
    std::vector<uint32_t> px;
    ASSERT_TRUE(gpu.read_output(px));
    EXPECT_EQ(px[size_t(50) * 496 + 248], rgba(0, 0, 255, 255));
    EXPECT_EQ(px[size_t(330) * 496 + 248], rgba(255, 0, 0, 255));
    // A frame without texture memory fails, as does one with a texel less
    // than 2048 x 2048; the next one uploads it all.
    std::vector<uint16_t> none, short_of_one(2048 * 2048 - 1, 31);
    EXPECT_FALSE(gpu.render(scene, raster, short_of_one, uploads));
    EXPECT_EQ(gpu.error, "no texture memory yet");
    gpu.error.clear();
    EXPECT_FALSE(gpu.render(scene, raster, none, uploads));
    EXPECT_EQ(gpu.error, "no texture memory yet");
    ASSERT_TRUE(gpu.render(scene, raster, blue, uploads)) << gpu.error;
    ASSERT_TRUE(gpu.read_output(px));
    EXPECT_EQ(px[size_t(330) * 496 + 248], rgba(0, 0, 255, 255));
}

TEST_F(R3dGpuTest, BuffersGrowByHalfWithAFloorAndTargetsFollowTheSize) {
    SDL_GPUBuffer* b = nullptr;
    uint32_t cap = 0;
    const uint32_t usage = SDL_GPU_BUFFERUSAGE_GRAPHICS_STORAGE_READ;
    ASSERT_TRUE(gpu.ensure_buffer(b, cap, 10000, usage));
    EXPECT_EQ(cap, 65536u);
    ASSERT_TRUE(gpu.ensure_buffer(b, cap, 100000, usage));
    EXPECT_EQ(cap, 150000u);
    SDL_GPUBuffer* kept = b;
    ASSERT_TRUE(gpu.ensure_buffer(b, cap, 120000, usage));
    EXPECT_EQ(b, kept);
    EXPECT_EQ(cap, 150000u);
    SDL_ReleaseGPUBuffer(device, b);
    // A need whose half again passes 4 GiB is refused, not cut to 32 bits.
    SDL_GPUBuffer* big = nullptr;
    uint32_t big_cap = 7;
    EXPECT_FALSE(gpu.ensure_buffer(big, big_cap, 0xC0000000u, usage));
    EXPECT_EQ(big, nullptr);
    EXPECT_EQ(big_cap, 0u);

    SDL_GPUTexture* one = gpu.output(400, 300, 0);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(gpu.ss, 1);
    EXPECT_EQ(gpu.output(400, 300, 1), one);  // the same targets
    ASSERT_NE(gpu.output(1000, 600, 3), nullptr);
    Scene empty;
    Raster raster;
    raster.resize(1000, 600, 0);
    raster.prepare(empty);
    std::vector<hdn::Halden::TexUpload> uploads;
    ASSERT_TRUE(gpu.render(empty, raster, blank_texture(), uploads)) << gpu.error;
    std::vector<uint32_t> px;
    ASSERT_TRUE(gpu.read_output(px));
    EXPECT_EQ(px.size(), size_t(333) * 200);
    for (uint32_t v : px) ASSERT_EQ(v, 0u);  // an empty scene draws nothing

    // Each of the two frame slots has its own transfer buffer, made half
    // again as large as its frame needs, 1 MiB at least, and kept while the
    // frames fit, even exactly. The empty frame above (slot 0) sent all 2048
    // texture rows and its one zeroed viewport record of 128 bytes.
    EXPECT_EQ(gpu.slots[0].size, (128 + 2048u * 4096) * 3 / 2);
    // A frame of `viewports` viewports without models and `rows` changed
    // texture rows (4096 bytes each), on the slots in turn.
    auto frame = [&](int viewports, uint32_t rows) {
        Scene scene;
        scene.viewports.assign(size_t(viewports), rkit::full_viewport());
        raster.prepare(scene);
        uploads = {{0, 0, 2048, rows}};
        return gpu.render(scene, raster, blank_texture(), uploads);
    };
    ASSERT_TRUE(frame(1, 1)) << gpu.error;
    EXPECT_EQ(gpu.slots[1].size, 1u << 20);
    ASSERT_TRUE(frame(1, 1)) << gpu.error;
    ASSERT_TRUE(frame(32, 255)) << gpu.error;  // 32 x 128 + 255 x 4096: 1 MiB exactly
    EXPECT_EQ(gpu.slots[1].size, 1u << 20);
    ASSERT_TRUE(frame(1, 1)) << gpu.error;
    ASSERT_TRUE(frame(33, 255)) << gpu.error;  // 128 bytes more
    EXPECT_EQ(gpu.slots[1].size, ((1u << 20) + 128) * 3 / 2);
}

TEST_F(R3dGpuTest, ALostDeviceIsMadeAgainAndDrawsTheSame) {
    std::vector<uint16_t> tex;
    samples::write_textures(tex);
    samples::Sample s;
    ASSERT_TRUE(samples::make("stage", s));
    const Scene scene = s.kit.build();
    Pictures before = both(scene, tex);
    gpu.shutdown();
    EXPECT_STREQ(gpu.driver(), "none");
    EXPECT_EQ(gpu.out, nullptr);
    EXPECT_FALSE(gpu.read_output(before.cpu));
    SDL_DestroyGPUDevice(device);
    device = make_device();
    ASSERT_NE(device, nullptr) << SDL_GetError();
    ASSERT_TRUE(gpu.init(device)) << gpu.error;
    Pictures after = both(scene, tex);
    EXPECT_EQ(after.gpu, before.gpu);
}

// The process's memory maps: lavapipe maps each block of device memory on
// its own, so a frame that leaves a buffer behind adds lines here.
size_t map_count() {
    std::FILE* f = std::fopen("/proc/self/maps", "r");
    if (!f) return 0;
    size_t n = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
    std::fclose(f);
    return n;
}

// Frames submitted back to back with nothing presented to hold them back, the
// GPU's work (large supersampled targets) much slower than the submission:
// what a frame makes must come back, so the map count settles.
TEST_F(R3dGpuTest, FramesSubmittedFasterThanTheGpuDrawsThemKeepTheMapCountBounded) {
    const Scene scene = rkit::scene_of({rkit::model_of({rkit::rect_mesh(100, 80, 300, 280, 10, 255, 0, 0)})});
    const std::vector<uint16_t> tex = blank_texture();
    Raster raster;
    raster.resize(1488, 1152, 0);
    raster.prepare(scene);
    ASSERT_TRUE(gpu.output(1488, 1152, 3));
    std::vector<hdn::Halden::TexUpload> uploads;
    size_t at_100 = 0;
    for (int frame = 1; frame <= 400; ++frame) {
        uploads = {{0, uint32_t(frame % 2048), 2048, 1}};  // one texture row changed a frame
        ASSERT_TRUE(gpu.render(scene, raster, tex, uploads)) << "frame " << frame << ": " << gpu.error;
        if (frame == 100) at_100 = map_count();
    }
    const size_t at_400 = map_count();
    EXPECT_LT(at_400, at_100 + 20) << "maps at frame 100: " << at_100 << ", at frame 400: " << at_400;
    std::vector<uint32_t> px;
    ASSERT_TRUE(gpu.read_output(px));
    EXPECT_EQ(px[size_t(180) * 496 + 200], rgba(255, 0, 0, 255));
}

}  // namespace

// Every build of the pixel walk, with and without the decoded-texel cache
// and nearest-first opaque passes, draws the pictures of the baseline walk
// without them bit for bit, on one worker or several: a table of scenes x
// paths x thread counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <utility>

#include "support/under_tsan.h"
#include "video/raster/raster_paths.h"
#include "video/raster/row_pool.h"
#include "video/raster_kit.h"
#include "video/sample_scenes.h"

namespace video {
namespace {

using namespace rkit;

// Overlapping polygons that take every branch of the walk: the twelve texel
// formats, wrap modes, contour and inverted texels, fading textures, alpha
// splits, single cover, both layers, curved quads, light with shade and
// highlights, fog and the spotlight. `opaque`: no polygon leaves a pixel
// that passed its depth test alone (no cut-outs, alpha splits or single
// cover), so the opaque pass may go nearest first; some polygons drawn
// twice.
Scene mixed_scene(std::vector<uint16_t>& tex, unsigned seed, bool opaque) {
    std::mt19937 rng(seed);
    for (auto& t : tex) t = static_cast<uint16_t>(rng());
    std::vector<Mesh> meshes;
    for (int i = 0; i < 90; ++i) {
        float x = static_cast<float>(rng() % 420), y = static_cast<float>(rng() % 330);
        float w = 5 + static_cast<float>(rng() % 100), h = 5 + static_cast<float>(rng() % 80);
        uint8_t a = rng() % 3 == 0 ? static_cast<uint8_t>(rng() % 256) : 255;
        Mesh m = rect_mesh(x, y, x + w, y + h, 1 + static_cast<float>(rng() % 1000) / 100, rng() % 256, rng() % 256,
                           rng() % 256, a, -0.3f, 0.2f, 2.7f, 1.9f);
        if (rng() % 2) m.vertices[2].z *= 1.3f;  // a curved quad
        for (Vertex& v : m.vertices) {
            v.nx = 0.3f, v.ny = -0.2f, v.nz = 0.9f;
            v.shade = static_cast<float>(rng() % 100) / 99;
            v.texture_detail = 0.2f + static_cast<float>(rng() % 50);
        }
        m.textured = rng() % 4 != 0;
        m.texture_format = static_cast<int>(rng() % 12);
        m.texture_width = 8 << (rng() % 6), m.texture_height = 8 << (rng() % 6);
        if (rng() % 5 == 0) m.texture_width = 24;  // not a power of two
        if (i % 7 == 3) m.texture_height = 24;  // a height that is not one either
        m.texture_x = 32 * static_cast<int>(rng() % 32), m.texture_y = 32 * static_cast<int>(rng() % 16);
        m.texture_page = rng() % 2;
        m.wrap_u = static_cast<int>(rng() % 4), m.wrap_v = static_cast<int>(rng() % 4);
        m.contour = rng() % 3 == 0;
        m.texture_inverted = rng() % 5 == 0;
        if (rng() % 4 == 0) {
            m.fade = 0.25f + static_cast<float>(rng() % 3) / 4;
            m.from_texture_x = 32 * static_cast<int>(rng() % 32), m.from_texture_y = 32 * static_cast<int>(rng() % 16);
        }
        m.alpha_split = rng() % 4 == 0;
        m.single_cover = rng() % 8 == 0;
        if (opaque) m.contour = m.alpha_split = m.single_cover = 0;
        m.second_layer = rng() % 2;
        m.lit = rng() % 2;
        m.vertex_shade = rng() % 3 == 0;
        m.vertex_normals = rng() % 2;
        m.shiny = rng() % 3 == 0;
        m.specular_level = static_cast<float>(rng() % 4);
        // Highlights strong enough to lift a translucent pixel's alpha.
        m.shininess = static_cast<float>(i % 4) * 1.5f;
        m.bright = rng() % 6 == 0;
        m.fog_weight = static_cast<float>(rng() % 3) / 2;
        meshes.push_back(m);
        if (opaque && i % 6 == 0) {
            // The same polygon again in another colour: at equal depth the
            // later one wins the pixel.
            for (Vertex& v : m.vertices) v.r = static_cast<uint8_t>(255 - v.r), v.b = static_cast<uint8_t>(v.g / 2);
            meshes.push_back(m);
        }
    }
    Viewport vp = full_viewport();
    vp.fog_density = 0.05f, vp.fog_r = 0.3f, vp.fog_g = 0.4f, vp.fog_b = 0.5f, vp.fog_ambient = 0.8f;
    vp.fog_attenuation = 0.5f, vp.fog_spot_color[0] = 0.7f, vp.fog_spot_color[2] = 0.2f;
    vp.spot_x = 240, vp.spot_y = 190, vp.spot_w = 120, vp.spot_h = 90, vp.spot_start = 2, vp.spot_extent = 4;
    vp.spot_color[0] = 0.6f, vp.spot_color[1] = 0.5f;
    vp.light_x = 0.2f, vp.light_z = 0.9f, vp.light_diffuse = 0.6f, vp.light_ambient = 0.3f;
    return scene_of({model_of(meshes), model_of({rect_mesh(0, 0, 496, 384, 20, 40, 80, 120)}, 0.6f)}, vp);
}

// Curved quads whose corners sit on pixel centres and whose straight edges
// run through them, so the walk meets pixels at a corner and on an edge of
// a quad; lit and textured, at the arcade's own size.
Scene corner_scene(std::vector<uint16_t>& tex) {
    std::mt19937 rng(7);
    for (auto& t : tex) t = static_cast<uint16_t>(rng());
    std::vector<Mesh> meshes;
    for (int i = 0; i < 12; ++i) {
        const float x = 20.5f + 38 * static_cast<float>(i), y = 30.5f + 25 * static_cast<float>(i % 5);
        Mesh m = rect_mesh(x, y, x + 30 + static_cast<float>(i % 3) * 7, y + 140, 2 + static_cast<float>(i) / 4,
                           static_cast<uint8_t>(40 + 17 * i), 200, static_cast<uint8_t>(250 - 19 * i));
        // Corner 2 moved along its line of sight: the same pixel, another
        // depth, so the quad is not planar.
        for (float* c : {&m.vertices[2].x, &m.vertices[2].y, &m.vertices[2].z}) *c *= 1.25f + 0.1f * static_cast<float>(i % 4);
        m.vertices[4] = m.vertices[2];
        for (Vertex& v : m.vertices) v.nx = 0.2f, v.ny = 0.3f, v.nz = 0.9f, v.texture_detail = 8;
        m.textured = i % 3 != 0;
        m.texture_width = m.texture_height = 64;
        m.lit = i % 2 == 0;
        m.shiny = i % 4 == 0;
        meshes.push_back(m);
    }
    Viewport vp = full_viewport();
    vp.light_z = 1, vp.light_diffuse = 0.7f, vp.light_ambient = 0.2f;
    return scene_of({model_of(meshes)}, vp);
}

// Translucent panels in both layers under a viewport of a later priority
// whose opaque panels, textured and plain, cover part of them: the opaque
// pixels there must empty the layers again.
Scene layered_scene(std::vector<uint16_t>& tex) {
    std::mt19937 rng(5);
    for (auto& t : tex) t = static_cast<uint16_t>(rng());
    std::vector<Mesh> glass, walls;
    for (int i = 0; i < 6; ++i) {
        const float x = 30 + 70 * static_cast<float>(i), y = 40 + 20 * static_cast<float>(i % 3);
        Mesh m = rect_mesh(x, y, x + 110, y + 220, 3, 200, static_cast<uint8_t>(40 * i), 90, 120);
        m.second_layer = i % 2;
        glass.push_back(m);
        Mesh w = rect_mesh(x + 40, y + 60, x + 150, y + 140, 5, 30, 160, static_cast<uint8_t>(250 - 30 * i));
        w.textured = i % 2 == 0;
        w.texture_width = w.texture_height = 32;
        walls.push_back(w);
    }
    Scene scene = scene_of({model_of(glass)});
    Viewport front = full_viewport();
    front.priority = 1;
    front.models.push_back(model_of(walls));
    scene.viewports.push_back(std::move(front));
    return scene;
}

struct Picture {
    decltype(Raster::color) color, layer1, layer2;
};

Picture draw(const Scene& scene, const uint16_t* tex, int workers, Raster::Path path, bool cache, bool visible,
             int w, int h) {
    row_pool pool(workers);
    Raster r;
    r.pool = &pool;
    r.path = path;
    r.texel_cache = cache;
    r.visible_first = visible;
    r.resize(w, h, 0);
    r.render(scene, tex);
    return {std::move(r.color), std::move(r.layer1), std::move(r.layer2)};
}

TEST(RasterPaths, EveryPathDrawsTheBaselinePictures) {
    struct Case {
        const char* name;
        Scene scene;
        std::vector<uint16_t> tex;
        int w, h;
    };
    std::vector<Case> cases;
    for (unsigned seed : {3u, 11u}) {
        Case c{seed == 3 ? "mixed" : "mixed opaque", {}, std::vector<uint16_t>(2048 * 2048), 360, 280};
        c.scene = mixed_scene(c.tex, seed, seed != 3);
        cases.push_back(std::move(c));
    }
    {
        Case c{"curved corners on pixel centres", {}, std::vector<uint16_t>(2048 * 2048), 496, 384};
        c.scene = corner_scene(c.tex);
        cases.push_back(std::move(c));
    }
    {
        Case c{"layers under a later priority", {}, std::vector<uint16_t>(2048 * 2048), 496, 384};
        c.scene = layered_scene(c.tex);
        cases.push_back(std::move(c));
    }
    for (const char* name : {"stage", "translucent", "shadow", "fill"}) {
        Case c{name, {}, {}, 400, 240};
        samples::Sample s;
        ASSERT_TRUE(samples::make(name, s));
        c.scene = s.kit.build();
        samples::write_textures(c.tex);
        cases.push_back(std::move(c));
    }
    struct Way {
        Raster::Path path;
        bool cache, visible;
        int workers;
    };
    const Way ways[] = {
        {Raster::Path::baseline, false, false, 3}, {Raster::Path::baseline, true, false, 0},
        {Raster::Path::baseline, false, true, 0},  {Raster::Path::sse41, false, false, 0},
        {Raster::Path::sse41, true, true, 3},      {Raster::Path::avx2, false, false, 0},
        {Raster::Path::avx2, true, true, 0},       {Raster::Path::avx2, true, true, 3},
    };
    int compared = 0;
    for (const Case& c : cases) {
        const Picture want = draw(c.scene, c.tex.data(), 0, Raster::Path::baseline, false, false, c.w, c.h);
        int drawn = 0;
        for (const auto& p : want.color) drawn += p[3] > 0;
        EXPECT_GT(drawn, c.w * c.h / 8) << c.name;
        for (const Way& way : ways) {
            if (!Raster::supported(way.path)) continue;
            // Under ThreadSanitizer only the ways with worker threads: the
            // others draw on this thread alone and the other tree runs them.
            if (kxtest::under_tsan && way.workers == 0) continue;
            SCOPED_TRACE(testing::Message() << c.name << " path " << int(way.path) << " cache " << way.cache
                                            << " visible first " << way.visible << " threads " << way.workers + 1);
            const Picture got = draw(c.scene, c.tex.data(), way.workers, way.path, way.cache, way.visible, c.w, c.h);
            EXPECT_TRUE(got.color == want.color);
            EXPECT_TRUE(got.layer1 == want.layer1);
            EXPECT_TRUE(got.layer2 == want.layer2);
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

// The cache holds exactly what decoding one texel gives, for every format.
TEST(RasterPaths, DecodedTexelCacheMatchesDecoding) {
    for (int format = 0; format < 12; ++format) {
        const float (*table)[4] = decoded_texels(format);
        ASSERT_NE(table, nullptr);
        int differ = 0;
        for (int c = 0; c < 65536; ++c) {
            const auto d = decode_texel(format, static_cast<uint16_t>(c));
            for (int k = 0; k < 4; ++k) differ += d[k] != table[c][k];
        }
        EXPECT_EQ(differ, 0) << "format " << format;
    }
    EXPECT_EQ(decoded_texels(12), nullptr);
    EXPECT_EQ(decoded_texels(-1), nullptr);
}

// A path the processor lacks draws with the best one it has; the best is
// always one it runs.
TEST(RasterPaths, PathChoice) {
    EXPECT_TRUE(Raster::supported(Raster::Path::baseline));
    EXPECT_TRUE(Raster::supported(Raster::best_path()));
    EXPECT_TRUE(Raster::supported(Raster::default_path()));
    EXPECT_EQ(Raster().path, Raster::default_path());
    // Unless KX3_RASTER_PATH names another, the walk is the fastest one the
    // processor runs.
    if (!std::getenv("KX3_RASTER_PATH")) {
        EXPECT_EQ(Raster::default_path(), Raster::best_path());
    }
}

}  // namespace
}  // namespace video

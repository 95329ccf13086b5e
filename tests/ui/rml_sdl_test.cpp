// The SDL render interface on SDL's software renderer (drawn into a
// surface, no window): straight alpha, triangle winding, texture loading and
// generation, and scissoring.
#include "ui/rml_sdl/render_sdl.h"

#include "rml/core.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <vector>

namespace {

struct Target {
    SDL_Surface* surface = SDL_CreateSurface(32, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ~Target() {
        SDL_DestroyRenderer(renderer);
        SDL_DestroySurface(surface);
    }
    // Red, green, blue, alpha of a pixel of the target.
    std::array<int, 4> Pixel(int x, int y) {
        SDL_Surface* s = SDL_RenderReadPixels(renderer, nullptr);
        SDL_Surface* c = SDL_ConvertSurface(s, SDL_PIXELFORMAT_RGBA32);
        const Uint8* p = static_cast<const Uint8*>(c->pixels) + y * c->pitch + x * 4;
        std::array<int, 4> out{p[0], p[1], p[2], p[3]};
        SDL_DestroySurface(c);
        SDL_DestroySurface(s);
        return out;
    }
};

Rml::Vertex vtx(float x, float y, Rml::ColourbPremultiplied c, float u = 0, float v = 0) { return {{x, y}, c, {u, v}}; }

TEST(RenderSdl, VertexColoursStraightOnlyForSoftware) {
    Rml::Vertex v = vtx(1, 2, {128, 0, 0, 128}, 0.25f, 0.5f);
    SDL_Vertex sw = RenderInterface_SDL::Convert(v, {10, 20}, true);
    EXPECT_FLOAT_EQ(sw.color.r, 1.0f);
    EXPECT_FLOAT_EQ(sw.color.g, 0.0f);
    EXPECT_NEAR(sw.color.a, 0.502f, 0.001f);
    EXPECT_EQ(sw.position.x, 11);
    EXPECT_EQ(sw.position.y, 22);
    EXPECT_EQ(sw.tex_coord.x, 0.25f);
    SDL_Vertex hw = RenderInterface_SDL::Convert(v, {}, false);
    EXPECT_NEAR(hw.color.r, 0.502f, 0.001f);
    EXPECT_NEAR(hw.color.a, 0.502f, 0.001f);
    SDL_Vertex clear = RenderInterface_SDL::Convert(vtx(0, 0, {0, 0, 0, 0}), {}, true);
    EXPECT_EQ(clear.color.r, 0.0f);
    EXPECT_EQ(clear.color.a, 0.0f);
}

TEST(RenderSdl, WindingIsMadeTheSame) {
    SDL_Vertex v[4] = {};
    v[0].position = {0, 0};
    v[1].position = {0, 10};
    v[2].position = {10, 0};
    v[3].position = {10, 10};
    std::vector<int> out;
    const int tri[] = {0, 1, 2};
    RenderInterface_SDL::Rewind(v, tri, out);
    EXPECT_EQ(out, (std::vector<int>{0, 2, 1}));
    const int other[] = {0, 2, 1, 1, 2, 3};
    RenderInterface_SDL::Rewind(v, other, out);
    EXPECT_EQ(out, (std::vector<int>{0, 2, 1, 1, 2, 3}));
}

TEST(RenderSdl, PremultiplyAndBack) {
    SDL_Surface* s = SDL_CreateSurface(1, 1, SDL_PIXELFORMAT_RGBA32);
    Uint8* p = static_cast<Uint8*>(s->pixels);
    p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 128;
    RenderInterface_SDL::Premultiply(s);
    EXPECT_EQ(p[0], 100);
    EXPECT_EQ(p[1], 50);
    EXPECT_EQ(p[2], 25);
    EXPECT_EQ(p[3], 128);
    SDL_DestroySurface(s);
    Rml::byte px[8] = {100, 50, 25, 128, 9, 9, 9, 0};
    RenderInterface_SDL::Unpremultiply(px, 2);
    EXPECT_EQ(px[0], 199);
    EXPECT_EQ(px[1], 99);
    EXPECT_EQ(px[2], 49);
    EXPECT_EQ(px[4], 0);
    Rml::byte over[4] = {200, 10, 10, 100}; // colour above alpha: clamped
    RenderInterface_SDL::Unpremultiply(over, 1);
    EXPECT_EQ(over[0], 255);
}

TEST(RenderSdl, SoftwareRendererBlendsStraightAlpha) {
    Target t;
    RenderInterface_SDL ri(t.renderer);
    ASSERT_TRUE(ri.IsSoftware());
    EXPECT_EQ(ri.BlendMode(), SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(t.renderer, 0, 0, 255, 255);
    SDL_RenderClear(t.renderer);
    ri.BeginOverlay();
    // Half-transparent red over blue, as the engine hands it (premultiplied),
    // wound one way and the other.
    std::vector<Rml::Vertex> v = {vtx(0, 0, {128, 0, 0, 128}), vtx(16, 0, {128, 0, 0, 128}), vtx(16, 16, {128, 0, 0, 128}),
                                  vtx(0, 16, {128, 0, 0, 128})};
    std::vector<int> idx = {0, 1, 2, 0, 3, 2};
    auto g = ri.CompileGeometry(v, idx);
    ri.RenderGeometry(g, {0, 0}, 0);
    ri.RenderGeometry(g, {16, 16}, 0);
    ri.ReleaseGeometry(g);
    for (auto [x, y] : {std::pair{4, 12}, {12, 4}, {20, 28}}) {
        auto px = t.Pixel(x, y);
        EXPECT_NEAR(px[0], 128, 2) << x << "," << y;
        EXPECT_NEAR(px[2], 127, 2) << x << "," << y;
    }
    auto untouched = t.Pixel(28, 4);
    EXPECT_EQ(untouched[0], 0);
    EXPECT_EQ(untouched[2], 255);
}

TEST(RenderSdl, ScissorLimitsDrawing) {
    Target t;
    RenderInterface_SDL ri(t.renderer);
    ri.BeginFrame();
    std::vector<Rml::Vertex> v = {vtx(0, 0, {255, 255, 255, 255}), vtx(32, 0, {255, 255, 255, 255}), vtx(32, 32, {255, 255, 255, 255}),
                                  vtx(0, 32, {255, 255, 255, 255})};
    std::vector<int> idx = {0, 1, 2, 0, 2, 3};
    auto g = ri.CompileGeometry(v, idx);
    ri.SetScissorRegion(Rml::Rectanglei::FromCorners({4, 4}, {8, 8})); // stored, not applied while off
    ri.EnableScissorRegion(true);
    ri.RenderGeometry(g, {0, 0}, 0);
    ri.EnableScissorRegion(false);
    ri.ReleaseGeometry(g);
    EXPECT_EQ(t.Pixel(5, 5)[0], 255);
    EXPECT_EQ(t.Pixel(9, 5)[0], 0);
    EXPECT_EQ(t.Pixel(2, 2)[0], 0);
    EXPECT_EQ(t.Pixel(0, 0)[3], 255); // BeginFrame cleared to opaque black
}

TEST(RenderSdl, BadIndicesDrawNothing) {
    Target t;
    RenderInterface_SDL ri(t.renderer);
    ri.BeginFrame();
    std::vector<Rml::Vertex> v = {vtx(0, 0, {255, 255, 255, 255}), vtx(32, 0, {255, 255, 255, 255}), vtx(32, 32, {255, 255, 255, 255})};
    std::vector<int> idx = {0, 1, 7};
    auto g = ri.CompileGeometry(v, idx);
    ri.RenderGeometry(g, {0, 0}, 0);
    ri.ReleaseGeometry(g);
    EXPECT_EQ(t.Pixel(20, 5)[0], 0);
}

TEST(RenderSdl, TexturesLoadedStraightOnSoftware) {
    Target t;
    RenderInterface_SDL ri(t.renderer);
    auto dir = std::filesystem::temp_directory_path() / ("rml_sdl_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string bmp = (dir / "px.bmp").string();
    SDL_Surface* s = SDL_CreateSurface(2, 1, SDL_PIXELFORMAT_RGBA32);
    Uint8* p = static_cast<Uint8*>(s->pixels);
    const Uint8 px[8] = {200, 100, 50, 128, 0, 255, 0, 255};
    std::memcpy(p, px, 8);
    ASSERT_TRUE(SDL_SaveBMP(s, bmp.c_str())) << SDL_GetError();
    SDL_DestroySurface(s);
    Rml::Vector2i dims;
    Rml::TextureHandle tex = ri.LoadTexture(dims, bmp);
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(dims, (Rml::Vector2i{2, 1}));
    SDL_BlendMode mode;
    SDL_GetTextureBlendMode(reinterpret_cast<SDL_Texture*>(tex), &mode);
    EXPECT_EQ(mode, SDL_BLENDMODE_BLEND);
    // Copied without blending, the pixel keeps its straight colour.
    SDL_SetTextureBlendMode(reinterpret_cast<SDL_Texture*>(tex), SDL_BLENDMODE_NONE);
    SDL_FRect dst{0, 0, 2, 1};
    SDL_RenderTexture(t.renderer, reinterpret_cast<SDL_Texture*>(tex), nullptr, &dst);
    auto got = t.Pixel(0, 0);
    EXPECT_EQ(got, (std::array<int, 4>{200, 100, 50, 128}));
    ri.ReleaseTexture(tex);
    EXPECT_EQ(ri.LoadTexture(dims, (dir / "missing.png").string()), 0u);
    std::string junk = (dir / "junk.png").string();
    SDL_IOStream* io = SDL_IOFromFile(junk.c_str(), "wb");
    SDL_WriteIO(io, "not a picture", 13);
    SDL_CloseIO(io);
    EXPECT_EQ(ri.LoadTexture(dims, junk), 0u);
    std::filesystem::remove_all(dir);
}

TEST(RenderSdl, GeneratedTexturesUnpremultipliedForSoftware) {
    Target t;
    RenderInterface_SDL ri(t.renderer);
    const Rml::byte src[4] = {100, 50, 25, 128};
    Rml::TextureHandle tex = ri.GenerateTexture(src, {1, 1});
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(src[0], 100); // the caller's bytes stay as they were
    SDL_SetTextureBlendMode(reinterpret_cast<SDL_Texture*>(tex), SDL_BLENDMODE_NONE);
    SDL_FRect dst{0, 0, 1, 1};
    SDL_RenderTexture(t.renderer, reinterpret_cast<SDL_Texture*>(tex), nullptr, &dst);
    auto got = t.Pixel(0, 0);
    EXPECT_EQ(got, (std::array<int, 4>{199, 99, 49, 128}));
    ri.ReleaseTexture(tex);
    EXPECT_EQ(ri.GenerateTexture(Rml::Span<const Rml::byte>(src, 2), {1, 1}), 0u); // too few bytes
}

} // namespace

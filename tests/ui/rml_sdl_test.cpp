// The SDL render interface on SDL's software renderer (drawn into a
// surface, no window): straight alpha, triangle winding, texture loading and
// generation, scissoring, and quads drawn as copies as the triangles draw them.
#include "ui/rml_sdl/render_sdl.h"

#include "rml/core.h"
#include "support/render_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <vector>

namespace {

// A software target, 32 x 32 unless sized.
struct Target {
    // The surface must come first: members are initialised in the order they are declared, and the
    // renderer is made from the surface. The destructor goes the other way, so the renderer never
    // outlives the pixels it draws into.
    explicit Target(int w = 32, int h = 32) : surface(SDL_CreateSurface(w, h, SDL_PIXELFORMAT_RGBA32)), renderer(SDL_CreateSoftwareRenderer(surface)) {}
    SDL_Surface* surface;
    SDL_Renderer* renderer;
    ~Target() {
        SDL_DestroyRenderer(renderer);
        SDL_DestroySurface(surface);
    }
    // Twelve opaque bands of colour across the whole target.
    void Background() {
        // A clip left over from a scissored draw would keep the bands from part of the target, and
        // a blending draw mode could let the old picture through. Both are reset so each call
        // gives the same pixels whatever was drawn before.
        SDL_SetRenderClipRect(renderer, nullptr);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
        // Whole-number division rounds down, so one is added to make twelve bands reach the right
        // edge: at width 32 a band is 3 wide and 36 are covered, at width 320 it is 27 and 324 are
        // covered.
        const float band_w = float(surface->w / 12 + 1);
        for (int band = 0; band < 12; ++band) {
            // The factors keep each channel within a byte up to the last band, number 11, which is
            // 220, 68, 233.
            SDL_SetRenderDrawColor(renderer, Uint8(20 * band), Uint8(255 - 17 * band), Uint8(90 + 13 * band), 255);
            const SDL_FRect r{band_w * float(band), 0, band_w, float(surface->h)};
            SDL_RenderFillRect(renderer, &r);
        }
    }
    // Every pixel, RGBA32, row after row.
    std::vector<Uint8> Shot() { return test_support::render_pixels(renderer); }
    // Red, green, blue, alpha of a pixel of the target.
    std::array<int, 4> Pixel(int x, int y) {
        // Reads the whole target back for a single pixel, which is cheap at 32 x 32. The
        // coordinates must lie on the target, as nothing here checks them.
        const std::vector<Uint8> px = Shot();
        const Uint8* p = px.data() + (size_t(y) * size_t(surface->w) + size_t(x)) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

// Takes the colour premultiplied, the way the engine holds it, so a half-transparent red is {128,
// 0, 0, 128} and not {255, 0, 0, 128}.
Rml::Vertex vtx(float x, float y, Rml::ColourbPremultiplied c, float u = 0, float v = 0) { return {{x, y}, c, {u, v}}; }

TEST(RenderSdl, VertexColoursStraightOnlyForSoftware) {
    Rml::Vertex v = vtx(1, 2, {128, 0, 0, 128}, 0.25f, 0.5f);
    // With the last argument true the colour is divided by its alpha: 128 / 128 gives red 1.0,
    // while alpha stays 128 / 255 = 0.502. The translation is added to the position, 1 + 10 and 2
    // + 20.
    SDL_Vertex sw = RenderInterface_SDL::Convert(v, {10, 20}, true);
    EXPECT_FLOAT_EQ(sw.color.r, 1.0f);
    EXPECT_FLOAT_EQ(sw.color.g, 0.0f);
    EXPECT_NEAR(sw.color.a, 0.502f, 0.001f);
    EXPECT_EQ(sw.position.x, 11);
    EXPECT_EQ(sw.position.y, 22);
    EXPECT_EQ(sw.tex_coord.x, 0.25f);
    // With the last argument false the colour stays premultiplied, so red is 128 / 255 = 0.502,
    // the same as alpha.
    SDL_Vertex hw = RenderInterface_SDL::Convert(v, {}, false);
    EXPECT_NEAR(hw.color.r, 0.502f, 0.001f);
    EXPECT_NEAR(hw.color.a, 0.502f, 0.001f);
    // With alpha 0 there is nothing to divide by. The result has to be plain zeros and not the NaN
    // that 0 / 0 would give in floating point.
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
    // Going 0, 1, 2 the cross product of the two sides from the first corner is 0 x 0 - 10 x 10 =
    // -100, the wrong turn, so the last two indices change places.
    RenderInterface_SDL::Rewind(v, tri, out);
    EXPECT_EQ(out, (std::vector<int>{0, 2, 1}));
    const int other[] = {0, 2, 1, 1, 2, 3};
    // Both triangles already have a cross product of +100 and keep their order. The list still
    // holds three indices from the call before, so the comparison also shows that old contents are
    // replaced and not added to.
    RenderInterface_SDL::Rewind(v, other, out);
    EXPECT_EQ(out, (std::vector<int>{0, 2, 1, 1, 2, 3}));
    // A sliver of half a pixel's area already turns the same way, and a
    // triangle with no area stays as it is.
    SDL_Vertex w[3] = {};
    w[1].position = {1, 0};
    w[2].position = {0, 0.5f};
    // The cross product is 1 x 0.5 = 0.5, small but positive, so the order is kept.
    RenderInterface_SDL::Rewind(w, tri, out);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2}));
    // All three corners now lie on one line and the cross product is 0, which gives no direction
    // to correct.
    w[2].position = {2, 0};
    RenderInterface_SDL::Rewind(w, tri, out);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2}));
}

TEST(RenderSdl, PremultiplyAndBack) {
    SDL_Surface* s = SDL_CreateSurface(1, 1, SDL_PIXELFORMAT_RGBA32);
    Uint8* p = static_cast<Uint8*>(s->pixels);
    p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 128;
    // Each colour becomes colour x alpha / 255: 200 x 128 / 255 = 100.4, stored as 100. Alpha
    // itself is left alone.
    RenderInterface_SDL::Premultiply(s);
    EXPECT_EQ(p[0], 100);
    EXPECT_EQ(p[1], 50);
    EXPECT_EQ(p[2], 25);
    EXPECT_EQ(p[3], 128);
    SDL_DestroySurface(s);
    Rml::byte px[8] = {100, 50, 25, 128, 9, 9, 9, 0};
    // The second argument counts pixels, not bytes. The way back is colour x 255 / alpha, rounded
    // down: 50 x 255 / 128 = 99.6 gives 99. A round trip can therefore lose one, as 200 comes back
    // as 199. The second pixel has alpha 0 and its colour is set to 0.
    RenderInterface_SDL::Unpremultiply(px, 2);
    EXPECT_EQ(px[0], 199);
    EXPECT_EQ(px[1], 99);
    EXPECT_EQ(px[2], 49);
    EXPECT_EQ(px[4], 0);
    Rml::byte over[4] = {200, 10, 10, 100}; // colour above alpha: clamped
    // 200 x 255 / 100 = 510 does not fit a byte and would wrap to 254 if merely cut off, hence the
    // clamp to 255.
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
    // Starts drawing over what is already there. The blue has to survive this call, since the
    // blend below and the untouched corner both depend on it.
    ri.BeginOverlay();
    // Half-transparent red over blue, as the engine hands it (premultiplied),
    // wound one way and the other.
    std::vector<Rml::Vertex> v = {vtx(0, 0, {128, 0, 0, 128}), vtx(16, 0, {128, 0, 0, 128}), vtx(16, 16, {128, 0, 0, 128}),
                                  vtx(0, 16, {128, 0, 0, 128})};
    // The two triangles are wound in opposite directions on purpose; both must appear.
    std::vector<int> idx = {0, 1, 2, 0, 3, 2};
    auto g = ri.CompileGeometry(v, idx);
    ri.RenderGeometry(g, {0, 0}, 0);
    // The same compiled geometry is drawn again at another translation, so drawing must neither
    // use it up nor leave the first translation in it.
    ri.RenderGeometry(g, {16, 16}, 0);
    ri.ReleaseGeometry(g);
    // The first two points lie on either side of the diagonal, one in each triangle, and the third
    // is in the second copy. Red 255 at alpha 128 over blue gives 128 red and 127 blue. Blended as
    // straight alpha without converting, the premultiplied 128 would be halved again to about 64.
    for (auto [x, y] : {std::pair{4, 12}, {12, 4}, {20, 28}}) {
        auto px = t.Pixel(x, y);
        EXPECT_NEAR(px[0], 128, 2) << x << "," << y;
        EXPECT_NEAR(px[2], 127, 2) << x << "," << y;
    }
    // The top right quarter is covered by neither copy.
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
    // Switched off before the pixels are checked. The region's right and bottom edges are
    // exclusive, so {4, 4} to {8, 8} lets through pixels 4 to 7 each way.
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
    // Index 7 is past the three vertices. With a valid third index the triangle would cover the
    // pixel tested below, so black there means the draw was refused.
    std::vector<int> idx = {0, 1, 7};
    auto g = ri.CompileGeometry(v, idx);
    ri.RenderGeometry(g, {0, 0}, 0);
    ri.ReleaseGeometry(g);
    EXPECT_EQ(t.Pixel(20, 5)[0], 0);
}

TEST(RenderSdl, TexturesLoadedStraightOnSoftware) {
    Target t;
    RenderInterface_SDL ri(t.renderer);
    // The process id in the name keeps test runs going on at the same time out of each other's
    // files.
    auto dir = std::filesystem::temp_directory_path() / ("rml_sdl_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string bmp = (dir / "px.bmp").string();
    SDL_Surface* s = SDL_CreateSurface(2, 1, SDL_PIXELFORMAT_RGBA32);
    Uint8* p = static_cast<Uint8*>(s->pixels);
    const Uint8 px[8] = {200, 100, 50, 128, 0, 255, 0, 255};
    std::memcpy(p, px, 8);
    ASSERT_TRUE(SDL_SaveBMP(s, bmp.c_str())) << SDL_GetError();
    SDL_DestroySurface(s);
    // Every file read is closed again, a good picture or junk.
    struct Counted : Rml::FileInterface {
        int open = 0;
        Rml::FileHandle Open(const Rml::String& path) override {
            Rml::FileHandle f = FileInterface::Open(path);
            // The comparison binds before the addition, so only an open that succeeded counts. A
            // missing file adds nothing and needs no close.
            open += f != 0;
            return f;
        }
        void Close(Rml::FileHandle f) override {
            --open;
            FileInterface::Close(f);
        }
    } files;
    Rml::SetFileInterface(&files);
    // Puts the file interface back on every way out, including the early return of a failed
    // ASSERT. It is declared after the counting object and so destroyed before it, which keeps the
    // library from holding a pointer to an object that is gone.
    struct Unset {
        ~Unset() { Rml::SetFileInterface(nullptr); }
    } unset;
    Rml::Vector2i dims;
    Rml::TextureHandle tex = ri.LoadTexture(dims, bmp);
    EXPECT_EQ(files.open, 0);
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
    // Had the loader premultiplied the picture, this pixel would read 100, 50, 25, 128.
    EXPECT_EQ(got, (std::array<int, 4>{200, 100, 50, 128}));
    ri.ReleaseTexture(tex);
    // A picture without alpha is converted first, and shows opaque.
    std::string rgb = (dir / "rgb.bmp").string();
    s = SDL_CreateSurface(1, 1, SDL_PIXELFORMAT_RGB24);
    const Uint8 px3[3] = {10, 20, 30};
    std::memcpy(s->pixels, px3, 3);
    ASSERT_TRUE(SDL_SaveBMP(s, rgb.c_str())) << SDL_GetError();
    SDL_DestroySurface(s);
    tex = ri.LoadTexture(dims, rgb);
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(dims, (Rml::Vector2i{1, 1}));
    SDL_SetTextureBlendMode(reinterpret_cast<SDL_Texture*>(tex), SDL_BLENDMODE_NONE);
    dst = {0, 0, 1, 1};
    SDL_RenderTexture(t.renderer, reinterpret_cast<SDL_Texture*>(tex), nullptr, &dst);
    EXPECT_EQ(t.Pixel(0, 0), (std::array<int, 4>{10, 20, 30, 255}));
    ri.ReleaseTexture(tex);
    EXPECT_EQ(ri.LoadTexture(dims, (dir / "missing.png").string()), 0u);
    std::string junk = (dir / "junk.png").string();
    SDL_IOStream* io = SDL_IOFromFile(junk.c_str(), "wb");
    // The length is the 13 characters without the terminating zero. The file exists and opens, so
    // this takes a different way to failure than the missing one: the decoder has to refuse it and
    // the handle still has to be closed.
    SDL_WriteIO(io, "not a picture", 13);
    SDL_CloseIO(io);
    EXPECT_EQ(ri.LoadTexture(dims, junk), 0u);
    EXPECT_EQ(files.open, 0);
    std::filesystem::remove_all(dir);
}

TEST(RenderSdl, GeneratedTexturesUnpremultipliedForSoftware) {
    Target t;
    RenderInterface_SDL ri(t.renderer);
    const Rml::byte src[4] = {100, 50, 25, 128};
    // The engine's bytes are premultiplied and must be divided on the way into the texture: 100 x
    // 255 / 128 gives 199, with alpha kept at 128.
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

// Which triangle lists are quads: two triangles over one diagonal of an
// axis-aligned box on whole pixels, one colour, a texture's texels at their
// own size.
TEST(SoftwareQuads, TrianglePairsAreQuadsOnlyWhenTheyCoverABoxOnWholePixels) {
    // The default colour of 1.0, 0.5, 0.25 at alpha 0.5 becomes 255, 128, 64, 128 in bytes, as 0.5
    // x 255 = 127.5 rounds up.
    auto vert = [](float x, float y, float u = 0, float v = 0, float alpha = 0.5f) {
        return SDL_Vertex{{x, y}, {1.0f, 0.5f, 0.25f, alpha}, {u, v}};
    };
    // A 16 x 8 box at (4, 2); texture coordinates for a 64 x 32 texture at texel (8, 4).
    const std::vector<SDL_Vertex> box = {vert(4, 2, 0.125f, 0.125f), vert(20, 2, 0.375f, 0.125f), vert(20, 10, 0.375f, 0.375f),
                                         vert(4, 10, 0.125f, 0.375f)};
    // A texture size of 0 x 0 stands for no texture, and the texture coordinates are then not
    // looked at. With a texture, the box's 0.125 to 0.375 is texels 8 to 24 of 64, 16 texels on 16
    // pixels. On a texture 32 wide it would be only 8 texels, hence the refusal of stretched ones,
    // and 0.13 x 64 = 8.32 falls between texels.
    struct Case {
        const char* what;
        std::vector<SDL_Vertex> v;
        std::vector<int> idx;
        int tex_w, tex_h;
        bool quads;
    } cases[] = {
        {"over the diagonal 0-2", box, {0, 1, 2, 0, 2, 3}, 0, 0, true},
        {"over the diagonal 1-3, other winding", box, {1, 0, 3, 1, 3, 2}, 0, 0, true},
        {"textured, texels at their own size", box, {0, 1, 2, 0, 2, 3}, 64, 32, true},
        {"two triangles over one side", box, {0, 1, 2, 0, 1, 3}, 0, 0, false},
        {"half the box twice", box, {0, 1, 2, 0, 1, 2}, 0, 0, false},
        {"half the box and a needle to its far corner", box, {0, 1, 3, 2, 2, 0}, 0, 0, false},
        {"a corner off the box", {vert(4, 2), vert(20, 2), vert(21, 10), vert(4, 10)}, {0, 1, 2, 0, 2, 3}, 0, 0, false},
        {"between pixels", {vert(4.5f, 2), vert(20.5f, 2), vert(20.5f, 10), vert(4.5f, 10)}, {0, 1, 2, 0, 2, 3}, 0, 0, false},
        {"two colours", {vert(4, 2), vert(20, 2), vert(20, 10, 0, 0, 1.0f), vert(4, 10)}, {0, 1, 2, 0, 2, 3}, 0, 0, false},
        {"texels stretched", box, {0, 1, 2, 0, 2, 3}, 32, 32, false},
        {"between texels", {vert(4, 2, 0.13f, 0.125f), vert(20, 2, 0.38f, 0.125f), vert(20, 10, 0.38f, 0.375f), vert(4, 10, 0.13f, 0.375f)},
         {0, 1, 2, 0, 2, 3}, 64, 32, false},
        {"texels flipped", {vert(4, 2, 0.375f, 0.125f), vert(20, 2, 0.125f, 0.125f), vert(20, 10, 0.125f, 0.375f), vert(4, 10, 0.375f, 0.375f)},
         {0, 1, 2, 0, 2, 3}, 64, 32, false},
        {"a texture skewed along a side",
         {vert(4, 2, 0.125f, 0.125f), vert(20, 2, 0.5f, 0.125f), vert(20, 10, 0.375f, 0.375f), vert(4, 10, 0.125f, 0.375f)},
         {0, 1, 2, 0, 2, 3}, 64, 32, false},
        {"a texture sheared down a side",
         {vert(4, 2, 0.125f, 0.25f), vert(20, 2, 0.375f, 0.125f), vert(20, 10, 0.375f, 0.375f), vert(4, 10, 0.125f, 0.375f)},
         {0, 1, 2, 0, 2, 3}, 64, 32, false},
        {"a triangle alone", box, {0, 1, 2}, 0, 0, false},
        {"an index past the vertices", box, {0, 1, 2, 0, 2, 4}, 0, 0, false},
        {"a fifth corner", {vert(4, 2), vert(20, 2), vert(20, 10), vert(4, 10), vert(4, 2)}, {0, 1, 2, 4, 2, 3}, 0, 0, false},
    };
    // The last case shows that the shared diagonal is found by index and not by position: its
    // vertex 4 lies exactly on vertex 0, yet the pair is refused.
    for (const Case& c : cases) {
        std::vector<SoftwareQuads::Quad> out;
        const bool got = SoftwareQuads::AsQuads(c.v.data(), int(c.v.size()), c.idx.data(), int(c.idx.size()), c.tex_w, c.tex_h, out);
        EXPECT_EQ(got, c.quads) << c.what;
        // The cases that pass all use the same box, so one set of expected numbers serves for
        // them. A refused list has no quads to look at.
        if (!got || !c.quads) continue;
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].dst.x, 4);
        EXPECT_EQ(out[0].dst.y, 2);
        EXPECT_EQ(out[0].dst.w, 16);
        EXPECT_EQ(out[0].dst.h, 8);
        if (c.tex_w) {
            EXPECT_EQ(out[0].src.x, 8) << c.what;
            EXPECT_EQ(out[0].src.y, 4) << c.what;
            EXPECT_EQ(out[0].src.w, 16) << c.what;
            EXPECT_EQ(out[0].src.h, 8) << c.what;
        }
        EXPECT_EQ(out[0].colour.r, 255);
        EXPECT_EQ(out[0].colour.g, 128);
        EXPECT_EQ(out[0].colour.a, 128);
    }
    // Two quads in one list, in their order.
    std::vector<SDL_Vertex> two = box;
    for (const SDL_Vertex& v : box) two.push_back({{v.position.x + 30, v.position.y}, v.color, v.tex_coord});
    std::vector<SoftwareQuads::Quad> out;
    // The list names the shifted box first, so the quad at x = 34 must come out before the one at
    // 4. Order matters because translucent quads blend over each other.
    const int idx[] = {4, 5, 6, 4, 6, 7, 0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(SoftwareQuads::AsQuads(two.data(), int(two.size()), idx, 12, 0, 0, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].dst.x, 34);
    EXPECT_EQ(out[1].dst.x, 4);
    // The texture's first texels, as an atlas's first glyph has them, and
    // its last ones.
    const int pair[] = {0, 1, 2, 0, 2, 3};
    // The value serves for both directions. At 0.75 the quad begins at texel 48 of 64 and 24 of 32
    // and, being 16 x 8, ends exactly on the texture's far edges, which must still count as
    // inside.
    for (float u : {0.0f, 0.75f}) {
        const std::vector<SDL_Vertex> corner = {vert(4, 2, u, u), vert(20, 2, u + 0.25f, u), vert(20, 10, u + 0.25f, u + 0.25f),
                                                vert(4, 10, u, u + 0.25f)};
        // The result list is used again from call to call, so each call has to begin by emptying
        // it; otherwise the count of one below would fail.
        ASSERT_TRUE(SoftwareQuads::AsQuads(corner.data(), 4, pair, 6, 64, 32, out)) << u;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].src.x, u ? 48 : 0);
        EXPECT_EQ(out[0].src.y, u ? 24 : 0);
        EXPECT_EQ(out[0].src.w, 16);
        EXPECT_EQ(out[0].src.h, 8);
    }
    // A texture one texel wide (a strip of 1 x 32) has its texels as well.
    const std::vector<SDL_Vertex> strip = {vert(4, 2, 0, 0.125f), vert(5, 2, 1, 0.125f), vert(5, 10, 1, 0.375f),
                                           vert(4, 10, 0, 0.375f)};
    ASSERT_TRUE(SoftwareQuads::AsQuads(strip.data(), 4, pair, 6, 1, 32, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ((std::array<int, 4>{out[0].src.x, out[0].src.y, out[0].src.w, out[0].src.h}), (std::array<int, 4>{0, 4, 1, 8}));
    // Half the box and a needle down its side share one corner only: not a
    // quad, whatever the next pair of the list begins with.
    const int needle[] = {0, 1, 2, 2, 3, 3, 0, 1, 2, 0, 2, 3};
    EXPECT_FALSE(SoftwareQuads::AsQuads(box.data(), int(box.size()), needle, 12, 0, 0, out));
}

// Quads drawn as copies land on the pixels the triangles cover, with the
// colours the triangles blend within 2 a channel: large fills, translucent
// and opaque, glyph-like textured quads tinted, under a scissor, past the
// target's edge, and in order with the triangles that draw the small quads
// of the same list.
// A tint's channel is the texel's times the colour's over 255, to the
// nearest whole number (never a tie: 255 is odd).
// A kept texture's quad is drawn as a copy tinted with its colour; a solid
// one from tiles of its colour.
TEST(SoftwareQuads, KeptTexturesAndFillsAreDrawnAsCopies) {
    Target t;
    SoftwareQuads quads(t.renderer);
    SDL_Texture* tex = SDL_CreateTexture(t.renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, 2, 1);
    ASSERT_NE(tex, nullptr) << SDL_GetError();
    const uint8_t texels[8] = {255, 255, 255, 255, 200, 100, 50, 255};
    // The last argument is the length of a row in bytes, 2 texels x 4. Nothing uploads texels to
    // the texture in this test, so the colours read back below have to come from the bytes handed
    // over here.
    quads.Keep(tex, texels, 2, 1, 8);
    SDL_SetRenderDrawColor(t.renderer, 0, 0, 0, 255);
    SDL_RenderClear(t.renderer);
    SoftwareQuads::Quad q;
    q.dst = {3, 4, 2, 1};
    q.src = {0, 0, 2, 1};
    q.colour = {128, 255, 64, 255};
    ASSERT_TRUE(quads.Draw(q, tex));
    // The first texel is white, so it shows the tint itself.
    EXPECT_EQ(t.Pixel(3, 4), (std::array<int, 4>{128, 255, 64, 255}));
    EXPECT_EQ(t.Pixel(4, 4), (std::array<int, 4>{100, 100, 13, 255}));  // 200 x 128 / 255, 100, 50 x 64 / 255
    SoftwareQuads::Quad fill;
    // Reaches exactly to the bottom right corner, 8 + 24 = 32, so the pixel tested below is the
    // last one of the fill.
    fill.dst = {0, 8, 32, 24};
    fill.colour = {10, 20, 30, 255};
    ASSERT_TRUE(quads.Draw(fill, nullptr));
    EXPECT_EQ(t.Pixel(31, 31), (std::array<int, 4>{10, 20, 30, 255}));
    // Forgotten before it is destroyed, so that no kept texels remain under a pointer that a later
    // texture may be given.
    quads.Forget(tex);
    SDL_DestroyTexture(tex);
}

TEST(SoftwareQuads, ModulateRoundsTheProductOver255) {
    // Mismatches are counted over all 65536 pairs and reported once, so a wrong formula does not
    // print thousands of failures.
    int wrong = 0;
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned by = 0; by < 256; ++by)
            if (SoftwareQuads::Modulate(v, by) != std::lround(double(v) * by / 255)) ++wrong;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(SoftwareQuads::Modulate(255, 255), 255);
    // The closest pairs on either side of a half: 127 / 255 = 0.498 rounds down and 128 / 255 =
    // 0.502 rounds up.
    EXPECT_EQ(SoftwareQuads::Modulate(1, 127), 0);
    EXPECT_EQ(SoftwareQuads::Modulate(1, 128), 1);
}

TEST(RenderSdl, QuadsDrawnAsCopiesMatchTheTriangles) {
    Target c(320, 272);  // more than one of the fills' tiles each way
    RenderInterface_SDL ri(c.renderer);
    ASSERT_TRUE(ri.IsSoftware());
    // A glyph sheet: 32 x 16 texels of orange with alpha in a ramp, premultiplied as the engine makes them.
    std::vector<Rml::byte> sheet(32 * 16 * 4);
    for (int i = 0; i < 32 * 16; ++i) {
        // 37 is odd, so the steps run through all 256 alphas before repeating, and the 512 texels
        // hold each one twice. The colours are a, a / 2 and a / 4, never above alpha, as
        // premultiplied ones must be.
        const Rml::byte a = Rml::byte((i * 37) % 256);
        sheet[size_t(4 * i)] = a;
        sheet[size_t(4 * i + 1)] = Rml::byte(a / 2);
        sheet[size_t(4 * i + 2)] = Rml::byte(a / 4);
        sheet[size_t(4 * i + 3)] = a;
    }
    const Rml::TextureHandle tex = ri.GenerateTexture(sheet, {32, 16});
    ASSERT_NE(tex, 0u);
    using V = std::vector<Rml::Vertex>;
    auto quad = [](V& v, std::vector<int>& idx, float x0, float y0, float x1, float y1, Rml::ColourbPremultiplied col, float u0 = 0,
                   float v0 = 0, float u1 = 0, float v1 = 0) {
        // Indices count from the vertices already in the list, so several quads can be put into
        // one draw.
        const int b = int(v.size());
        v.push_back(vtx(x0, y0, col, u0, v0));
        v.push_back(vtx(x1, y0, col, u1, v0));
        v.push_back(vtx(x1, y1, col, u1, v1));
        v.push_back(vtx(x0, y1, col, u0, v1));
        for (int k : {0, 1, 2, 0, 2, 3}) idx.push_back(b + k);
    };
    struct Case {
        const char* what;
        std::function<void(V&, std::vector<int>&)> make;
        bool textured;
        bool scissor;
    } cases[] = {
        {"a translucent fill", [&](V& v, std::vector<int>& i) { quad(v, i, 3, 5, 310, 265, {60, 30, 10, 120}); }, false, false},
        {"an opaque fill", [&](V& v, std::vector<int>& i) { quad(v, i, 0, 0, 100, 64, {10, 200, 40, 255}); }, false, false},
        {"a fill past the edges", [&](V& v, std::vector<int>& i) { quad(v, i, -20, -10, 350, 50, {100, 0, 100, 160}); }, false, false},
        {"a fill under a scissor", [&](V& v, std::vector<int>& i) { quad(v, i, 0, 0, 320, 272, {0, 0, 90, 180}); }, false, true},
        {"a small quad under a large one, then another",
         [&](V& v, std::vector<int>& i) {
             quad(v, i, 10, 10, 30, 30, {200, 0, 0, 255});
             // Order shows here: over the red quad this one leaves about 122, 40, 0. If it were
             // drawn ahead of the red, the overlap would stay 200, 0, 0.
             quad(v, i, 0, 0, 320, 272, {0, 40, 0, 100});
             quad(v, i, 20, 20, 40, 40, {0, 0, 130, 130});
         },
         false, false},
        {"glyphs, tinted",
         [&](V& v, std::vector<int>& i) {
             // Each glyph takes its texels one to one: 0.5 x 32 = 16 across and 0.75 x 16 = 12
             // down, for a quad of 16 x 12 pixels.
             quad(v, i, 5, 7, 21, 19, {230, 200, 60, 255}, 0.0f, 0.0f, 0.5f, 0.75f);
             quad(v, i, 40, 50, 72, 66, {230, 200, 60, 255}, 0.0f, 0.0f, 1.0f, 1.0f);
             quad(v, i, 90, 3, 106, 11, {40, 40, 80, 128}, 0.5f, 0.5f, 1.0f, 1.0f);
         },
         true, false},
        {"glyphs one texel tall and one wide",
         [&](V& v, std::vector<int>& i) {
             // 0.25 to 0.3125 of 16 rows is row 4 alone, and below it 0.5 to 0.53125 of 32 columns
             // is column 16 alone.
             quad(v, i, 120, 100, 152, 101, {230, 200, 60, 255}, 0.0f, 0.25f, 1.0f, 0.3125f);
             quad(v, i, 130, 110, 131, 126, {230, 200, 60, 255}, 0.5f, 0.0f, 0.53125f, 1.0f);
         },
         true, false},
        {"glyphs under a scissor",
         [&](V& v, std::vector<int>& i) { quad(v, i, 30, 30, 62, 46, {255, 255, 255, 255}, 0.0f, 0.0f, 1.0f, 1.0f); }, true, true},
    };
    Rml::TextureHandle sheet_tex = tex;
    // Last, the sheet released and another made in its place (perhaps at
    // its address): its glyphs show its own texels.
    std::vector<Rml::byte> other(sheet.size());
    // Alpha is the opposite of the first sheet's, and only green is set, to the same value as
    // alpha. Texels left over from the first sheet would show up as orange.
    for (size_t i = 0; i < other.size(); i += 4) other[i + 1] = other[i + 3] = Rml::byte(255 - sheet[i + 3]);
    const Case remade{"glyphs of a texture made after one was released",
                      [&](V& v, std::vector<int>& i) { quad(v, i, 40, 50, 72, 66, {230, 200, 60, 255}, 0.0f, 0.0f, 1.0f, 1.0f); }, true, false};
    // Runs one past the end of the array on purpose: the extra round is the remade texture.
    for (int n = 0; n <= int(std::size(cases)); ++n) {
        const Case& k = n < int(std::size(cases)) ? cases[n] : remade;
        if (n == int(std::size(cases))) {
            // Released before the new one is made, since only then can the address be given out
            // again.
            ri.ReleaseTexture(sheet_tex);
            sheet_tex = ri.GenerateTexture(other, {32, 16});
            ASSERT_NE(sheet_tex, 0u);
        }
        V v;
        std::vector<int> idx;
        k.make(v, idx);
        const Rml::TextureHandle t = k.textured ? sheet_tex : 0;
        auto scissor = [&](bool on) {
            ri.SetScissorRegion(Rml::Rectanglei::FromCorners({17, 9}, {77, 51}));
            ri.EnableScissorRegion(on && k.scissor);
        };
        // The reference: the triangles as the interface hands them to SDL.
        c.Background();
        ri.BeginOverlay();
        scissor(true);
        std::vector<SDL_Vertex> sv;
        // The translation has to be the one given to RenderGeometry below, or the two pictures
        // would be shifted against each other.
        for (const Rml::Vertex& x : v) sv.push_back(RenderInterface_SDL::Convert(x, {2, 1}, true));
        std::vector<int> wound = idx;
        // Only untextured triangles are wound the same way; textured ones keep the order they came
        // in.
        if (!t) RenderInterface_SDL::Rewind(sv.data(), idx, wound);
        SDL_RenderGeometry(c.renderer, reinterpret_cast<SDL_Texture*>(t), sv.data(), int(sv.size()), wound.data(), int(wound.size()));
        scissor(false);
        const std::vector<Uint8> want = c.Shot();
        // Painted afresh, because the second drawing must blend over the same bands as the first
        // and not over its result.
        c.Background();
        ri.BeginOverlay();
        scissor(true);
        auto g = ri.CompileGeometry(v, idx);
        ri.RenderGeometry(g, {2, 1}, t);
        ri.ReleaseGeometry(g);
        scissor(false);
        const std::vector<Uint8> got = c.Shot();
        int worst = 0, at = 0;
        // Every fourth byte is alpha and is left out. The strict comparison keeps the first pixel
        // with the largest difference, and 320 in the message is this target's width.
        for (size_t p = 0; p < got.size(); ++p)
            if (p % 4 != 3 && std::abs(int(got[p]) - int(want[p])) > worst) worst = std::abs(int(got[p]) - int(want[p])), at = int(p / 4);
        EXPECT_LE(worst, 2) << k.what << ": pixel " << at % 320 << "," << at / 320;
    }
    // This is the remade sheet; the first was released in the last round.
    ri.ReleaseTexture(sheet_tex);
}

} // namespace

// Pictures drawn and composed in a real window (under Xvfb) on SDL's software
// renderer and on its GPU renderer (lavapipe), read back at known pixels:
// letterbox bars, side fills, the mirrored back layer past the 4:3 area, the
// front layer over the 3D, the CRT colour pass; published frames of the demo
// game; and screenshots at three picture shapes against reviewed goldens
// (KX3_UPDATE_GOLDEN=1 writes them instead).
#include "host/picture/compose.h"
#include "host/picture/draw_picture.h"
#include "host/picture/picture.h"
#include "host/picture/picture_link.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/demo_fight.h"
#include "kit.h"

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t HUD = 0xff2040e0u;    // the front layer's band
constexpr uint32_t BACK = 0xff30a050u;   // the back layer
constexpr uint32_t EDGE = 0xffc08020u;   // the back layer's edge columns
constexpr uint8_t SQUARE[3] = {250, 230, 40};

// Colours are ARGB words, as the tile layers hold them and as the window is
// read back.
uint8_t red(uint32_t c) { return uint8_t(c >> 16); }
uint8_t green(uint32_t c) { return uint8_t(c >> 8); }
uint8_t blue(uint32_t c) { return uint8_t(c); }

// A published frame built by hand: a square of 3D in the middle of a
// full-screen viewport, a front layer with a band of full lines at the top,
// the back layer one colour with its own edge columns, and a wide layer whose
// columns come in bands of eight, each band its own colour.
struct Fixture {
    video::Scene scene;
    std::vector<uint32_t> front = std::vector<uint32_t>(size_t(ARCADE_W) * ARCADE_H, 0);
    std::vector<uint32_t> back = std::vector<uint32_t>(size_t(ARCADE_W) * ARCADE_H, BACK);
    std::vector<uint32_t> wide = std::vector<uint32_t>(size_t(WIDE_W) * WIDE_H, 0);
    std::vector<uint16_t> texture;
    std::vector<hdn::Halden::TexUpload> uploads;

    static uint32_t band_colour(int x) { return 0xff000000u | uint32_t((x / 8) * 2) << 16 | uint32_t(255 - (x / 8) * 2); }

    Fixture()
    {
        video::Viewport vp;
        vp.left = -1;
        vp.right = 1;
        vp.bottom = -0.75f;
        vp.top = 0.75f;
        vp.texture_detail = 1;
        vp.full_screen = true;
        video::Mesh mesh;
        const float h = 2;  // at z -10: a fifth of the width, 4/15 of the height
        for (auto [x, y] : {std::pair{-h, -h}, {h, -h}, {h, h}, {-h, -h}, {h, h}, {-h, h}}) {
            video::Vertex v;
            v.x = x;
            v.y = y;
            v.z = -10;
            v.nz = v.fz = 1;
            v.r = SQUARE[0];
            v.g = SQUARE[1];
            v.b = SQUARE[2];
            v.a = 255;
            mesh.vertices.push_back(v);
        }
        mesh.quad_start.assign(2, 0);
        video::Model model;
        model.matrix.identity();
        model.meshes = std::make_shared<const std::vector<video::Mesh>>(std::vector<video::Mesh>{mesh});
        vp.models.push_back(model);
        scene.viewports.push_back(vp);
        scene.seq = video::next_scene_seq();

        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < ARCADE_W; ++x)
                front[size_t(y) * ARCADE_W + size_t(x)] = HUD;
        for (int y = 0; y < ARCADE_H; ++y)
            for (int x : {0, 1, 2, 493, 494, 495})
                back[size_t(y) * ARCADE_W + size_t(x)] = EDGE;
        for (int y = 0; y < WIDE_H; ++y)
            for (int x = 0; x < WIDE_W; ++x)
                wide[size_t(y) * WIDE_W + size_t(x)] = band_colour(x);
    }

    void publish(PublishedFrame& f)
    {
        f.newest = &scene;
        f.previous = nullptr;
        f.texture = &texture;
        f.uploads = &uploads;
        f.front = &front;
        f.back = &back;
        f.wide = &wide;
    }
};

struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    ~Window()
    {
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
    }
};

class Compose : public ::testing::TestWithParam<const char*> {
protected:
    // One video start for the whole process, kept to its end: X connections
    // of a GPU device are not all given back at SDL_Quit, Xvfb's clients are
    // few, and a later suite's second start then fails.
    static void SetUpTestSuite()
    {
        if (!SDL_WasInit(SDL_INIT_VIDEO)) {
            ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        }
    }
    void TearDown() override
    {
        release_picture(state);
        win.reset();
    }

    void open(int w, int h) { open_as(w, h, GetParam()); }

    // "cpu": SDL's software renderer, the picture composed on the CPU.
    void open_as(int w, int h, const std::string& renderer)
    {
        release_picture(state);
        win = std::make_unique<Window>();
        win->window = SDL_CreateWindow("compose", w, h, 0);
        ASSERT_TRUE(win->window) << SDL_GetError();
        const bool cpu = renderer == "cpu";
        win->renderer = SDL_CreateRenderer(win->window, cpu ? "software" : renderer.c_str());
        ASSERT_TRUE(win->renderer) << renderer << ": " << SDL_GetError();
        state.compose_on_cpu = cpu;
        int ow = 0, oh = 0;
        SDL_GetCurrentRenderOutputSize(win->renderer, &ow, &oh);
        ASSERT_EQ(ow, w);
        ASSERT_EQ(oh, h);
        state.renderer = win->renderer;
        state.assets = KX3_ASSETS_DIR;
    }

    void shape(float aspect)
    {
        state.picture_aspect = [aspect] { return aspect; };
    }

    // The free camera on over `pano`, turned by `yaw`, the scene where it was.
    void free_camera_over(const video::TileGen::Panorama& pano, float yaw)
    {
        state.frame.panorama = &pano;
        state.free_camera = [](video::Scene&, const video::Scene*, float& dx, float& dy, double) {
            dx = dy = 0;
            return true;
        };
        state.camera_yaw = yaw;
    }

    // One picture: drawn, composed, read back as RGBA words, presented.
    std::vector<uint32_t> picture(bool layers = true, bool with_filter = true)
    {
        draw_picture(state, layers, 1.0);
        return composed(with_filter);
    }

    // The picture as it stands composed, read back as RGBA words, presented.
    std::vector<uint32_t> composed(bool with_filter = true)
    {
        compose_picture(state, with_filter);
        std::vector<uint32_t> out;
        SDL_Surface* raw = SDL_RenderReadPixels(win->renderer, nullptr);
        if (!raw) {
            ADD_FAILURE() << SDL_GetError();
            return out;
        }
        SDL_Surface* rgba = SDL_ConvertSurface(raw, SDL_PIXELFORMAT_ARGB8888);
        SDL_DestroySurface(raw);
        width = rgba->w;
        out.resize(size_t(rgba->w) * size_t(rgba->h));
        for (int y = 0; y < rgba->h; ++y)
            std::memcpy(out.data() + size_t(y) * size_t(rgba->w),
                        static_cast<uint8_t*>(rgba->pixels) + size_t(y) * size_t(rgba->pitch), size_t(rgba->w) * 4);
        SDL_DestroySurface(rgba);
        SDL_RenderPresent(win->renderer);
        state.texture_uploads.presented();
        return out;
    }

    uint32_t at(const std::vector<uint32_t>& px, int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
    // The window pixel at the centre of arcade pixel (u, v).
    uint32_t arcade(const std::vector<uint32_t>& px, const PictureRects& g, float u, float v) const
    {
        return at(px, int(g.qx + (u + 0.5f) * g.sx), int(g.y0 + (v + 0.5f) * g.sy));
    }

    std::unique_ptr<Window> win;
    PictureState state;
    int width = 0;
};

::testing::AssertionResult near(uint32_t got, uint32_t want, int tolerance = 2)
{
    for (int c = 0; c < 4; ++c) {
        const int a = int((got >> (8 * c)) & 0xff), b = int((want >> (8 * c)) & 0xff);
        if (std::abs(a - b) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", want 0x" << want;
    }
    return ::testing::AssertionSuccess();
}

// Compares a read-back picture with the reviewed golden picture of that name
// (KX3_UPDATE_GOLDEN=1 writes it instead); a mismatch leaves this run's
// picture in the temporary folder.
// A panorama `width` columns wide and 300 lines tall, its colours stepping
// along both, placed so the screen's (0, 0) is its (100, 50).
video::TileGen::Panorama test_panorama(int width)
{
    video::TileGen::Panorama pano;
    pano.valid = true;
    pano.width = width;
    pano.height = 300;
    pano.screen_x = 100;
    pano.screen_y = 50;
    pano.top_colour = 0xff112233u;
    pano.bottom_colour = 0xff445566u;
    pano.version = 1;
    pano.pixels.resize(size_t(width) * 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < width; ++x)
            pano.pixels[size_t(y) * size_t(width) + size_t(x)] =
                0xff000000u | uint32_t(x / 4) << 16 | uint32_t(y / 2) << 8 | 0x80;
    return pano;
}

void matches_golden(const std::string& name, const std::vector<uint32_t>& px, int w, int h)
{
    const fs::path golden = fs::path(KX3_GOLDEN) / (name + ".png");
    SDL_Surface* shot = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_ARGB8888, const_cast<uint32_t*>(px.data()), w * 4);
    ASSERT_TRUE(shot);
    if (std::getenv("KX3_UPDATE_GOLDEN")) {
        fs::create_directories(golden.parent_path());
        EXPECT_TRUE(SDL_SavePNG(shot, golden.string().c_str())) << SDL_GetError();
        SDL_DestroySurface(shot);
        return;
    }
    SDL_Surface* want_raw = SDL_LoadPNG(golden.string().c_str());
    if (!want_raw)
        SDL_DestroySurface(shot);
    ASSERT_TRUE(want_raw) << golden << ": " << SDL_GetError();
    SDL_Surface* want = SDL_ConvertSurface(want_raw, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(want_raw);
    int off = 0;
    if (want->w == w && want->h == h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t g = *reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(want->pixels) +
                                                                      size_t(y) * size_t(want->pitch) + size_t(x) * 4);
                off += !near(px[size_t(y) * size_t(w) + size_t(x)], g, 4);
            }
    } else {
        off = w * h;
    }
    EXPECT_LE(off, w * h / 1000) << name << ": pixels unlike the golden picture";
    if (off > w * h / 1000) {
        const fs::path out = fs::temp_directory_path() / (name + ".png");
        SDL_SavePNG(shot, out.string().c_str());
        ADD_FAILURE() << "this run's picture: " << out;
    }
    SDL_DestroySurface(want);
    SDL_DestroySurface(shot);
}

TEST_P(Compose, FourThreeShapeLetterboxesWithBlackBarsAndLaysTheLayersInOrder)
{
    open(960, 540);
    shape(4.0f / 3.0f);
    Fixture fx;
    fx.publish(state.frame);
    const auto px = picture();
    ASSERT_FALSE(px.empty());
    const PictureRects g = picture_rects(960, 540, 4.0f / 3.0f);
    ASSERT_FLOAT_EQ(g.x0, 120);
    for (int y : {0, 270, 539}) {
        EXPECT_TRUE(near(at(px, 5, y), 0xff000000u)) << "left bar, line " << y;
        EXPECT_TRUE(near(at(px, 119, y), 0xff000000u)) << "left bar's last column, line " << y;
        EXPECT_TRUE(near(at(px, 840, y), 0xff000000u)) << "right bar, line " << y;
    }
    EXPECT_TRUE(near(arcade(px, g, 0, 20), HUD)) << "the front layer's band";
    EXPECT_TRUE(near(arcade(px, g, 100, 300), BACK)) << "the back layer where nothing covers it";
    EXPECT_TRUE(near(arcade(px, g, 1, 300), EDGE)) << "the back layer's edge column";
    // The 3D square, opaque in the middle: the raster's own colour there.
    std::vector<uint8_t> raster(size_t(state.raster.width) * size_t(state.raster.height) * 4);
    state.raster.to_premultiplied(raster.data(), size_t(state.raster.width) * 4, 1);
    const uint8_t* mid = &raster[(size_t(state.raster.height / 2) * size_t(state.raster.width) + size_t(state.raster.width / 2)) * 4];
    ASSERT_EQ(mid[3], 255);
    EXPECT_TRUE(near(arcade(px, g, 248, 192), 0xff000000u | uint32_t(mid[0]) << 16 | uint32_t(mid[1]) << 8 | uint32_t(mid[2])));
    EXPECT_NEAR(mid[0], SQUARE[0], 24);  // an unlit square keeps its colour
    EXPECT_NEAR(mid[2], SQUARE[2], 24);
}

// Each online player's flag over the front layer, opaque from its left end
// to its right: across the middle of Germany's flag lies its red stripe,
// 206, 17, 38 in the atlas. Letting the picture go gives back the flags'
// textures.
TEST_P(Compose, FlagsShowOpaqueFromEdgeToEdge)
{
    open(960, 720);
    shape(4.0f / 3.0f);
    Fixture fx;
    fx.publish(state.frame);
    state.online_countries = {"de", "DE"};
    state.frame.flag_x[0] = 40;
    state.frame.flag_x[1] = 440;
    state.frame.flag_y[0] = state.frame.flag_y[1] = 14;
    const auto px = picture();
    ASSERT_FALSE(px.empty());
    const PictureRects g = picture_rects(960, 720, 4.0f / 3.0f);
    // The flag covers 12 x 9 arcade pixels from (x, y + 0.5).
    for (int player = 0; player < 2; ++player)
        for (int column : {0, 6, 11}) {
            SCOPED_TRACE("player " + std::to_string(player + 1) + ", column " + std::to_string(column));
            EXPECT_TRUE(near(arcade(px, g, float(state.frame.flag_x[player] + column), 18), 0xffce1126u, 4));
        }

    // SDL's renderers draw them from a texture each, which letting the
    // picture go gives back (SDL knows a texture no more once destroyed).
    SDL_Texture* made[2] = {state.flags.texture[0], state.flags.texture[1]};
    release_picture(state);
    for (SDL_Texture* texture : made) {
        EXPECT_EQ(texture != nullptr, std::string(GetParam()) != "cpu");
        if (texture) {
            EXPECT_EQ(SDL_GetTextureProperties(texture), 0u);
        }
    }
}

TEST_P(Compose, FitShapeFillsTheSidesWithTheEdgeColourOrBlack)
{
    open(960, 540);
    shape(16.0f / 9.0f);
    Fixture fx;
    // No full-screen 3D: no sky, the sides take the layers' edge colour.
    fx.scene.viewports[0].full_screen = false;
    for (int y = 0; y < 40; ++y)
        for (int x : {0, 495})
            fx.front[size_t(y) * ARCADE_W + size_t(x)] = 0;  // the band leaves the edge columns to the back layer
    fx.publish(state.frame);
    auto px = picture();
    ASSERT_FALSE(px.empty());
    const PictureRects g = picture_rects(960, 540, 16.0f / 9.0f);
    ASSERT_FLOAT_EQ(g.qx, 120);
    for (int y : {10, 270, 530}) {
        EXPECT_TRUE(near(at(px, 3, y), EDGE)) << "left side, line " << y;
        EXPECT_TRUE(near(at(px, 956, y), EDGE)) << "right side, line " << y;
    }

    // One line whose edge differs: the sides are black.
    fx.front[size_t(200) * ARCADE_W] = HUD;
    px = picture();
    EXPECT_TRUE(near(at(px, 3, 100), 0xff000000u));
    EXPECT_TRUE(near(at(px, 956, 100), EDGE)) << "the right side still agrees";
    EXPECT_TRUE(near(at(px, 956, 100), EDGE));

    // Layers not changed: the analysis of the last frame stands.
    fx.front[size_t(200) * ARCADE_W] = 0;
    px = picture(false);
    EXPECT_TRUE(near(at(px, 3, 100), 0xff000000u));
}

TEST_P(Compose, SkyFillsTheSidesFromTheWideLayerMirroredPastItsEdge)
{
    open(1280, 540);
    const float aspect = 64.0f / 27.0f;
    shape(aspect);
    Fixture fx;
    fx.publish(state.frame);
    state.frame.full_screen = true;  // a stage: the front band is all that covers it
    state.frame.lag_x = -100;        // the back layer 100 columns to the right
    auto px = picture();
    ASSERT_FALSE(px.empty());
    ASSERT_TRUE(state.sky);
    const PictureRects g = picture_rects(1280, 540, aspect);
    // The band's full lines give the sides their edge colour in runs.
    EXPECT_TRUE(near(at(px, 5, int(g.y0 + 20 * g.sy)), HUD));
    EXPECT_TRUE(near(at(px, 1275, int(g.y0 + 20 * g.sy)), HUD));
    // Below them the wide layer shows: window x is arcade column
    // u = (x - 280) / sx, which with the shift of 100 reads wide column
    // 256 + u - 100, mirrored below 0 (so x 5, u -189.4, reads 33.4).
    const int y = int(g.y0 + 300 * g.sy);
    int mirrored = 0;
    for (int x = 0; x < 1280; x += 3) {
        if (x >= 280 && x < 1000)
            continue;  // the 4:3 part with its 3D
        float w = 256 + (float(x) + 0.5f - g.qx) / g.sx - 100;
        if (w < 0) {
            w = -w;
            ++mirrored;
        }
        const float in_band = std::fmod(w, 8.0f);
        if (in_band < 1.5f || in_band > 6.5f)
            continue;  // too near a band's edge to tell
        EXPECT_TRUE(near(at(px, x, y), Fixture::band_colour(int(w)))) << "window x " << x << ", wide column " << w;
    }
    EXPECT_GT(mirrored, 10);
}

TEST_P(Compose, FrontLayerCoversThe3DUnlessTheHudIsOffInModeSeven)
{
    open(960, 540);
    shape(4.0f / 3.0f);
    Fixture fx;
    for (int y = 180; y < 200; ++y)
        for (int x = 240; x < 256; ++x)
            fx.front[size_t(y) * ARCADE_W + size_t(x)] = HUD;  // over the square's middle
    fx.publish(state.frame);
    const PictureRects g = picture_rects(960, 540, 4.0f / 3.0f);
    auto px = picture();
    ASSERT_FALSE(px.empty());
    EXPECT_TRUE(near(arcade(px, g, 248, 190), HUD));
    const uint32_t square = arcade(px, g, 230, 190);
    EXPECT_NEAR(red(square), SQUARE[0], 24);

    state.options.hud = false;
    state.frame.mode7 = true;
    px = picture(false);
    EXPECT_TRUE(near(arcade(px, g, 248, 190), square)) << "the 3D under the missing front layer";
    EXPECT_TRUE(near(arcade(px, g, 100, 20), BACK)) << "the band is gone too";

    state.frame.mode7 = false;
    px = picture(false);
    EXPECT_TRUE(near(arcade(px, g, 248, 190), HUD)) << "outside mode 7 the front layer stays";
}

TEST_P(Compose, FrontLayerOpaqueEverywhereHidesThe3D)
{
    open(960, 540);
    shape(4.0f / 3.0f);
    Fixture fx;
    std::fill(fx.front.begin(), fx.front.end(), HUD);
    fx.publish(state.frame);
    const auto px = picture();
    EXPECT_TRUE(state.hidden_3d);
    EXPECT_TRUE(near(at(px, 480, 270), HUD));
    fx.front.clear();  // an empty front layer never hides the 3D
    picture();
    EXPECT_FALSE(state.hidden_3d);
}

TEST_P(Compose, ColoursChangeThePictureOnTheGpuRendererAndOnTheCpu)
{
    open(800, 480);
    shape(4.0f / 3.0f);
    Fixture fx;
    fx.publish(state.frame);
    state.options.brightness = 150;
    const auto px = picture();
    ASSERT_FALSE(px.empty());
    const PictureRects g = picture_rects(800, 480, 4.0f / 3.0f);
    const uint32_t got = arcade(px, g, 100, 300);
    const std::string renderer = GetParam();
    if (renderer == "software") {
        EXPECT_TRUE(state.colours.failed);
        EXPECT_TRUE(near(got, BACK)) << "drawn unchanged";
        return;
    }
    ASSERT_FALSE(state.colours.failed);
    // sRGB decoded, times 1.5^2.2, encoded again, per channel.
    const auto expect = [](uint8_t c) {
        const double v = c / 255.0;
        const double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        const double o = std::min(1.0, lin * std::pow(1.5, 2.2));
        const double e = o <= 0.0031308 ? o * 12.92 : 1.055 * std::pow(o, 1 / 2.4) - 0.055;
        return uint32_t(std::lround(e * 255));
    };
    const uint32_t want = 0xff000000u | expect(red(BACK)) << 16 | expect(green(BACK)) << 8 | expect(blue(BACK));
    EXPECT_TRUE(near(got, want, 3));
    EXPECT_TRUE(near(at(px, 40, 240), 0xff000000u)) << "the bars stay black";
}

// The picture's texture drawn at one texel a window pixel shows each texel
// as it is; scaled up it is still filtered (most pixels then mix their
// neighbours). Noise tells a texel from its neighbours everywhere.
TEST_P(Compose, PictureAtOneTexelAPixelShowsItsTexelsAndScaledIsFiltered)
{
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        open(512 * scale, 384 * scale);
        shape(4.0f / 3.0f);
        Fixture fx;
        std::fill(fx.front.begin(), fx.front.end(), 0u);
        fx.publish(state.frame);
        draw_picture(state, true, 1.0);
        float tw = float(state.cpu.picture_w), th = float(state.cpu.picture_h);
        if (!state.compose_on_cpu) {
            ASSERT_TRUE(state.picture_texture);
            ASSERT_TRUE(SDL_GetTextureSize(state.picture_texture, &tw, &th));
        }
        ASSERT_EQ(int(tw), 512);
        ASSERT_EQ(int(th), 384);
        // Opaque texels (premultiplied is straight at alpha 255), as the
        // texture holds them: ABGR words, red in the low byte.
        std::vector<uint32_t> noise(size_t(512) * 384);
        uint32_t seed = 12345;
        for (uint32_t& t : noise) {
            seed = seed * 1664525u + 1013904223u;
            t = 0xff000000u | (seed >> 8);
        }
        if (state.compose_on_cpu)
            state.cpu.picture = noise;
        else
            ASSERT_TRUE(SDL_UpdateTexture(state.picture_texture, nullptr, noise.data(), 512 * 4));
        state.spans_known = false;  // the texture no longer holds what draw_picture wrote
        const auto px = composed();
        ASSERT_EQ(px.size(), size_t(512 * scale) * size_t(384 * scale));
        int unlike = 0;
        for (int y = 0; y < 384 * scale; ++y)
            for (int x = 0; x < 512 * scale; ++x) {
                const uint32_t t = noise[size_t(y / scale) * 512 + size_t(x / scale)];
                const uint32_t want = 0xff000000u | (t & 0xffu) << 16 | (t & 0xff00u) | (t >> 16 & 0xffu);
                unlike += at(px, x, y) != want;
            }
        if (scale == 1)
            EXPECT_EQ(unlike, 0);
        else
            EXPECT_GT(unlike, 512 * 384 * scale * scale / 2);
    }
}

TEST_P(Compose, ScanlinesDarkenTheEdgesOfEachArcadeLine)
{
    open(1440, 1080);
    shape(4.0f / 3.0f);
    Fixture fx;
    fx.publish(state.frame);
    state.options.screen_filter = 1;
    const auto px = picture();
    ASSERT_FALSE(px.empty());
    // 1080 lines: three an arcade line; the middle one of each triple keeps
    // its brightness times the gain, the outer ones are darker.
    const int x = 1440 / 2 - 300;  // the back layer, left of the square
    const uint32_t first = at(px, x, 600), middle = at(px, x, 601), last = at(px, x, 602);
    EXPECT_GT(green(middle), green(first) + 20);
    EXPECT_GT(green(middle), green(last) + 20);
}

// The GPU side of the picture through its hooks: a fake GPU whose parts fail
// on demand, with the owner's fall-back recorded.
struct FakeGpu {
    bool on = true, trusted = true;
    uint64_t next_check = 0;
    double gpu_ms = 0;
    SDL_Texture* output = nullptr;
    uint32_t output_width = 0, output_height = 0;
    int32_t output_level = 0;
    bool render_ok = true;
    int renders = 0, full_uploads = 0;
    std::vector<std::pair<std::string, bool>> fallbacks;

    void connect(GpuPicture& g)
    {
        g.on = &on;
        g.trusted = &trusted;
        g.next_check = &next_check;
        g.gpu_ms = &gpu_ms;
        g.output = &output;
        g.output_width = &output_width;
        g.output_height = &output_height;
        g.output_level = &output_level;
        g.make_output = [](int, int, int) -> void* { return nullptr; };  // no GPU texture to wrap
        g.render = [this](const video::Scene&, const video::Raster&, const std::vector<uint16_t>&,
                          std::vector<hdn::Halden::TexUpload>& uploads) {
            ++renders;
            uploads.clear();
            return render_ok;
        };
        g.error = [] { return std::string("the device was lost"); };
        g.last_ms = [] { return 0.5; };
        g.full_upload = [this] { ++full_uploads; };
        g.fallback = [this](const std::string& reason, bool remember) {
            fallbacks.emplace_back(reason, remember);
            on = false;
        };
    }
};

TEST_P(Compose, GpuFailuresFallBackAndTheCpuDrawsTheSamePicture)
{
    open(960, 540);
    shape(4.0f / 3.0f);
    Fixture fx;
    fx.texture.assign(size_t(2048) * 2048, 0);
    fx.publish(state.frame);
    const PictureRects g = picture_rects(960, 540, 4.0f / 3.0f);
    {
        // An output texture that cannot be made: remembered, drawn on the CPU.
        FakeGpu gpu;
        gpu.connect(state.gpu);
        const auto px = picture();
        ASSERT_EQ(gpu.fallbacks.size(), 1u);
        EXPECT_EQ(gpu.fallbacks[0], (std::pair<std::string, bool>{"the device was lost", true}));
        EXPECT_FALSE(state.last_3d_on_gpu);
        EXPECT_EQ(gpu.full_uploads, 0) << "the GPU is off now: nothing to upload";
        EXPECT_NEAR(red(arcade(px, g, 248, 192)), SQUARE[0], 24);
    }
    {
        // A render that fails: for this run only, and the same picture on the CPU.
        FakeGpu gpu;
        gpu.render_ok = false;
        gpu.output = nullptr;
        state.gpu = GpuPicture{};
        gpu.connect(state.gpu);
        // The wrapped output needs a real GPU texture: stand one in.
        gpu.output = SDL_CreateTexture(win->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                       state.raster.width, state.raster.height);
        gpu.output_width = uint32_t(state.raster.width);
        gpu.output_height = uint32_t(state.raster.height);
        gpu.output_level = 1;
        fx.uploads.push_back({});
        const auto px = picture();
        EXPECT_EQ(gpu.renders, 1);
        ASSERT_EQ(gpu.fallbacks.size(), 1u);
        EXPECT_EQ(gpu.fallbacks[0], (std::pair<std::string, bool>{"the device was lost", false}));
        EXPECT_FALSE(state.last_3d_on_gpu);
        EXPECT_NEAR(red(arcade(px, g, 248, 192)), SQUARE[0], 24);
        SDL_DestroyTexture(gpu.output);
    }
    {
        // A front layer covering everything: no 3D, and the GPU uploads all
        // of texture memory with its next picture.
        FakeGpu gpu;
        state.gpu = GpuPicture{};
        gpu.connect(state.gpu);
        std::fill(fx.front.begin(), fx.front.end(), HUD);
        fx.uploads.push_back({});
        picture();
        EXPECT_TRUE(state.hidden_3d);
        EXPECT_EQ(gpu.renders, 0);
        EXPECT_EQ(gpu.full_uploads, 1);
        EXPECT_TRUE(fx.uploads.empty()) << "the changed-texture list is dropped";
    }
    state.gpu = GpuPicture{};
}

// The GPU 3D draws only through SDL's GPU renderer.
class GpuCompose : public Compose {};

TEST_P(GpuCompose, GpuRendererDrawsThe3DComposedUnderTheFrontLayer)
{
    open(960, 540);
    shape(4.0f / 3.0f);
    R3dGpu gpu;
    ASSERT_TRUE(gpu.init(SDL_GetGPURendererDevice(win->renderer))) << gpu.error;
    FakeGpu owner;  // the state fields and the owner's fall-back
    owner.connect(state.gpu);
    use_gpu_renderer(state.gpu, gpu);
    Fixture fx;
    fx.texture.assign(size_t(2048) * 2048, 0);
    fx.uploads.push_back({0, 0, 2048, 2048});
    for (int y = 180; y < 200; ++y)
        for (int x = 240; x < 256; ++x)
            fx.front[size_t(y) * ARCADE_W + size_t(x)] = HUD;
    fx.publish(state.frame);
    const auto px = picture();
    EXPECT_TRUE(owner.fallbacks.empty()) << owner.fallbacks[0].first;
    EXPECT_TRUE(state.last_3d_on_gpu);
    EXPECT_TRUE(owner.output);
    EXPECT_EQ(owner.output_width, uint32_t(state.raster.width));
    const PictureRects g = picture_rects(960, 540, 4.0f / 3.0f);
    const uint32_t square = arcade(px, g, 230, 190);
    EXPECT_NEAR(red(square), SQUARE[0], 24);
    EXPECT_NEAR(green(square), SQUARE[1], 24);
    EXPECT_NEAR(blue(square), SQUARE[2], 24);
    EXPECT_TRUE(near(arcade(px, g, 248, 190), HUD));
    EXPECT_TRUE(near(arcade(px, g, 100, 300), BACK));
    release_picture(state);
    if (owner.output)
        SDL_DestroyTexture(owner.output);
    state.gpu = GpuPicture{};
    gpu.shutdown();
}

TEST_P(Compose, BossCellShowsPastTheFourThreeEdgeInWideWindowsOnly)
{
    open(960, 540);
    shape(16.0f / 9.0f);
    Fixture fx;
    fx.publish(state.frame);
    // Each of the cell's pixels names its column and line.
    std::vector<uint32_t> cell(size_t(73) * 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 73; ++x)
            cell[size_t(y) * 73 + size_t(x)] = 0xff000000u | uint32_t(x * 3) << 16 | uint32_t(y * 2) << 8 | 0x40;
    state.frame.boss_cell = true;
    state.frame.boss_picture = &cell;
    auto px = picture();
    ASSERT_FALSE(px.empty());
    const PictureRects g = picture_rects(960, 540, 16.0f / 9.0f);
    // Window (860, 450): past Q's right edge (840) by 14.1 arcade columns, so
    // the cell's column 35 + 14 (the 4:3 edge cuts it at arcade x 496);
    // line (450.5 - 270 x sy) / sy = 50.
    const int col = 35 + int((860.5f - (g.qx + g.w43)) / g.sx), line = int((450.5f - 270 * g.sy) / g.sy);
    EXPECT_EQ(col, 49);
    EXPECT_EQ(line, 50);
    EXPECT_TRUE(near(at(px, 860, 450), cell[size_t(line) * 73 + size_t(col)]));
    // All 96 lines, the last at the cell's foot: window row 513 is line
    // (513.5 - 270 x sy) / sy = 95.15 (lines two apart in green).
    EXPECT_TRUE(near(at(px, 860, 513), cell[size_t(95) * 73 + size_t(col)], 1));
    // The cell ends at arcade x 534: window x 895.
    EXPECT_TRUE(near(at(px, 900, 450), 0xff000000u)) << "the side's own colour (edges differ: black)";

    // A 4:3 picture has no room past its edge: no cell.
    shape(4.0f / 3.0f);
    px = picture();
    EXPECT_TRUE(near(at(px, 850, 450), 0xff000000u));
}

TEST_P(Compose, FreeCameraShowsThePanoramaAroundTheStage)
{
    open(960, 540);
    shape(4.0f / 3.0f);
    Fixture fx;
    fx.publish(state.frame);
    // A panorama a quarter turn wide (so it repeats), 300 lines, placed so
    // the screen's (0, 0) is its (100, 50).
    video::TileGen::Panorama pano = test_panorama(992);
    free_camera_over(pano, 0.5f);  // 315.76 columns to the right
    const auto px = picture();
    ASSERT_FALSE(px.empty());
    EXPECT_TRUE(state.panorama_ready);
    const PictureRects g = picture_rects(960, 540, 4.0f / 3.0f);
    // Arcade (100, 100): column 100 + 0.5 x 631.5268 + 100 = 515.8, row 150.
    EXPECT_TRUE(near(arcade(px, g, 100, 100), 0xff000000u | uint32_t(515 / 4) << 16 | uint32_t(150 / 2) << 8 | 0x80));
    // Arcade (480, 40): column 895.8, row 90.
    EXPECT_TRUE(near(arcade(px, g, 480, 40), 0xff000000u | uint32_t(895 / 4) << 16 | uint32_t(90 / 2) << 8 | 0x80));
    // Below the panorama's last line (250 on screen): the ground's colour.
    EXPECT_TRUE(near(arcade(px, g, 100, 300), pano.bottom_colour));
    // The front layer is left out while the free camera moves.
    EXPECT_FALSE(near(arcade(px, g, 100, 20), HUD));
    state.free_camera = nullptr;
}

// A panorama that does not repeat around the turn fades in over 192 columns
// from each of its ends, and is drawn only where the 4:3 picture is: the
// wide window's side keeps its own colour.
TEST_P(Compose, AFadingPanoramaBlendsItsEndsAndStaysWithinThePicture)
{
    open(960, 540);
    shape(16.0f / 9.0f);
    Fixture fx;
    fx.publish(state.frame);
    video::TileGen::Panorama pano = test_panorama(1000);
    free_camera_over(pano, 0);  // the screen's column 0 is the panorama's 100
    const auto px = picture();
    ASSERT_FALSE(px.empty());
    ASSERT_TRUE(state.panorama_ready);
    const PictureRects g = picture_rects(960, 540, 16.0f / 9.0f);
    // Arcade (50, 100): the panorama's column 150, row 150 (37, 75, 128) at
    // 150 / 192 over the sky's colour (17, 34, 51).
    EXPECT_TRUE(near(arcade(px, g, 50, 100), 0xff000000u | 33u << 16 | 66u << 8 | 111u));
    // Past the picture's left edge (window x 120), the side.
    EXPECT_TRUE(near(at(px, 60, 270), 0xff000000u)) << "the side's own colour (edges differ: black)";
    state.free_camera = nullptr;
}

TEST_P(Compose, LinkedToTheWindowSideAndTheRendererChoice)
{
    open(960, 540);
    settings::Settings settings;
    settings.scale = 2;
    settings.picture_shape = 1;  // 4:3
    bool dirty = false;
    std::vector<std::string> log;
    WindowShape shape(settings, dirty, [&](const std::string& line) { log.push_back(line); });
    shape.window = win->window;
    shape.render_scale = 2;
    RendererChoice choice(settings, dirty, shape, [&](const std::string& line) { log.push_back(line); });
    choice.renderer = win->renderer;
    choice.renderer_mode = RENDER_GPU;
    R3dGpu gpu;  // never started: its output cannot be made
    link_picture(state, choice, shape, gpu);
    choice.state.on = true;

    Fixture fx;
    fx.texture.assign(size_t(2048) * 2048, 0);
    fx.publish(state.frame);
    const auto px = picture();
    // The picture at render scale 2: 768 lines, 1024 wide at 4:3.
    float w = float(state.cpu.picture_w), h = float(state.cpu.picture_h);
    if (!state.compose_on_cpu) {
        ASSERT_TRUE(state.picture_texture);
        ASSERT_TRUE(SDL_GetTextureSize(state.picture_texture, &w, &h));
    }
    EXPECT_EQ(int(w), 1024);
    EXPECT_EQ(int(h), 768);
    EXPECT_EQ(state.raster.height, 768);
    // The GPU could not give an output: given up, and this picture drawn on the CPU.
    EXPECT_FALSE(choice.state.on);
    EXPECT_TRUE(choice.state.failed);
    EXPECT_FALSE(state.last_3d_on_gpu);
    const PictureRects g = picture_rects(960, 540, 4.0f / 3.0f);
    EXPECT_NEAR(red(arcade(px, g, 248, 192)), SQUARE[0], 24);
    EXPECT_TRUE(near(arcade(px, g, 100, 300), BACK));
    state.gpu = GpuPicture{};
}

// The tile layers' uploads (on SDL's GPU renderer through the picture's own
// transfer buffers) send the rows that changed; while composed drawing waits
// in the renderer's queue they leave the texture to SDL, so what was queued
// first still shows what the texture held then.
TEST_P(Compose, UploadsSendTheChangedRowsAndWaitBehindQueuedDrawing)
{
    open(64, 40);
    constexpr int w = 16, h = 40;
    SDL_Renderer* r = win->renderer;
    SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    ASSERT_TRUE(t) << SDL_GetError();
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(t, SDL_SCALEMODE_NEAREST);
    TextureUploads& via = state.texture_uploads;
    via.use(r);
    size_t pitch = 0;
    const bool kept = via.begin(t, 0, h, pitch) != nullptr;
    EXPECT_EQ(kept, std::string(GetParam()) == "gpu");
    if (kept) {
        EXPECT_EQ(pitch, size_t(w) * 4);
        EXPECT_TRUE(via.finish());
    }
    const auto draw_at = [&](int x) {
        const SDL_FRect dst{float(x), 0, float(w), float(h)};
        SDL_RenderTexture(r, t, nullptr, &dst);
    };
    // The texture as drawn at x, read back as ARGB words.
    const auto read_at = [&](int x) {
        std::vector<uint32_t> px(size_t(w) * h);
        const SDL_Rect rect{x, 0, w, h};
        SDL_Surface* raw = SDL_RenderReadPixels(r, &rect);
        SDL_Surface* argb = raw ? SDL_ConvertSurface(raw, SDL_PIXELFORMAT_ARGB8888) : nullptr;
        if (!argb) {
            ADD_FAILURE() << SDL_GetError();
        } else {
            for (int y = 0; y < h; ++y)
                std::memcpy(&px[size_t(y) * w], static_cast<uint8_t*>(argb->pixels) + size_t(y) * size_t(argb->pitch),
                            w * 4);
        }
        SDL_DestroySurface(argb);
        SDL_DestroySurface(raw);
        return px;
    };
    const auto presented = [&] {
        SDL_RenderPresent(r);
        via.presented();
    };
    std::vector<uint32_t> picture(size_t(w) * h, 0xff102030u), sent;
    ASSERT_TRUE(upload_changed(t, picture.data(), w, h, sent, &via));
    draw_at(0);
    EXPECT_EQ(read_at(0), picture);
    presented();
    for (const std::array<int, 2> rows : {std::array<int, 2>{10, 21}, {0, 1}, {39, 40}, {5, 35}}) {
        SCOPED_TRACE(rows[0]);
        for (int y = rows[0]; y < rows[1]; ++y)
            for (int x = 0; x < w; ++x)
                picture[size_t(y) * w + size_t(x)] += 0x010203u * uint32_t(y + 1);
        ASSERT_TRUE(upload_changed(t, picture.data(), w, h, sent, &via));
        draw_at(0);
        EXPECT_EQ(read_at(0), picture);
        presented();
    }
    // Drawn, then changed before the renderer presents: the first drawing
    // keeps the old rows, the second shows the new.
    const std::vector<uint32_t> before = picture;
    draw_at(0);
    via.composed();
    for (int y = 5; y < 35; ++y)
        for (int x = 0; x < w; ++x)
            picture[size_t(y) * w + size_t(x)] ^= 0x00ffffffu;
    ASSERT_TRUE(upload_changed(t, picture.data(), w, h, sent, &via));
    draw_at(w);
    EXPECT_EQ(read_at(0), before);
    EXPECT_EQ(read_at(w), picture);
    presented();
    SDL_DestroyTexture(t);
}

// A picture at one texel a pixel, as the main loop sizes it to the window:
// the layers laid only where the CPU's 3D lets them change the window give
// the same pixels as the whole layers, with the sky and without, with the
// back layer shifted, and with rows of 3D empty, opaque across and mixed.
TEST_P(Compose, LayersLaidOnlyWhereThe3DLetsThemShowGiveTheWholePicture)
{
    constexpr int W = 640, H = 384;
    open(W, H);
    state.picture_aspect = [] { return float(W) / float(H); };
    state.size_picture = [this] {
        state.raster.resize(W, H, 512);
        if (!state.picture_texture) {
            state.picture_texture =
                SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, W, H);
            SDL_SetTextureBlendMode(state.picture_texture, SDL_BLENDMODE_BLEND_PREMULTIPLIED);
        }
        return state.picture_texture != nullptr;
    };
    Fixture fx;
    // A bar across the whole view below the square: rows opaque from edge to edge.
    video::Mesh bar = (*fx.scene.viewports[0].models[0].meshes)[0];
    const float corners[6][2] = {{-12, -7}, {12, -7}, {12, -4}, {-12, -7}, {12, -4}, {-12, -4}};
    for (size_t i = 0; i < 6; ++i) {
        bar.vertices[i].x = corners[i][0];
        bar.vertices[i].y = corners[i][1];
        bar.vertices[i].g = 90;
    }
    fx.scene.viewports[0].models[0].meshes = std::make_shared<const std::vector<video::Mesh>>(
        std::vector<video::Mesh>{(*fx.scene.viewports[0].models[0].meshes)[0], bar});
    fx.publish(state.frame);
    for (const bool stage : {true, false})
        for (const float shift : {0.0f, 3.5f}) {
            SCOPED_TRACE(std::string(stage ? "stage" : "not a stage") + ", shift " + std::to_string(shift));
            state.frame.full_screen = stage;
            state.frame.lag_x = state.frame.lag_prev_x = shift;
            draw_picture(state, true, 1.0);
            EXPECT_TRUE(state.spans_known);
            const std::vector<uint32_t> laid = composed();
            state.spans_known = false;
            const std::vector<uint32_t> whole = composed();
            ASSERT_EQ(laid.size(), whole.size());
            size_t unlike = 0;
            for (size_t i = 0; i < laid.size(); ++i)
                unlike += laid[i] != whole[i];
            EXPECT_EQ(unlike, 0u);
            // The pictures hold what the layers were made of: the bar, the
            // square and the back layer.
            EXPECT_EQ(green(at(whole, W / 2, H - 60)), 90);
            EXPECT_TRUE(near(at(whole, W / 2, H / 2), 0xff000000u | uint32_t(SQUARE[0]) << 16 |
                                                         uint32_t(SQUARE[1]) << 8 | SQUARE[2], 8));
        }
}

INSTANTIATE_TEST_SUITE_P(Renderers, Compose, ::testing::Values("software", "gpu", "cpu"),
                         [](const auto& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Renderers, GpuCompose, ::testing::Values("gpu"),
                         [](const auto& info) { return std::string(info.param); });

// The demo game's published frames composed: wherever the front layer is
// opaque the window shows its pixel, whatever the 3D does below.
class DemoCompose : public Compose {};

TEST_P(DemoCompose, PublishedFramesShowTheFrontLayerWhereItIsOpaque)
{
    auto game = kxtest::demo_image_game();
    ASSERT_TRUE(game);
    kxtest::play_into_the_fight(*game);

    open(1280, 540);
    shape(64.0f / 27.0f);
    game->publish_frame();
    point_at(state.frame, game->drawing);
    const auto px = picture();
    ASSERT_FALSE(px.empty());
    const PictureRects g = picture_rects(1280, 540, 64.0f / 27.0f);
    const std::vector<uint32_t>& front = game->drawing.front_layer;
    ASSERT_EQ(front.size(), size_t(ARCADE_W) * ARCADE_H);
    // The front layer is scaled nearest: the centre of an arcade pixel shows
    // that pixel alone.
    int checked = 0, wrong = 0, drawn = 0;
    for (int v = 0; v < ARCADE_H; ++v)
        for (int u = 0; u < ARCADE_W; ++u) {
            const uint32_t c = front[size_t(v) * ARCADE_W + size_t(u)];
            drawn += c >= 0x1000000u;
            if (c < 0xff000000u)
                continue;
            ++checked;
            wrong += !near(arcade(px, g, float(u), float(v)), c);
        }
    EXPECT_GT(checked, 200) << drawn << " drawn";
    EXPECT_EQ(wrong, 0) << "of " << checked;
    // The software renderer's picture is the same on every machine.
    if (std::string(GetParam()) == "software")
        matches_golden("demo_21x9", px, 1280, 540);
}

INSTANTIATE_TEST_SUITE_P(Renderers, DemoCompose, ::testing::Values("software", "gpu", "cpu"),
                         [](const auto& info) { return std::string(info.param); });

// Composed on the CPU, a pass that drew no new picture shows the one the
// texture holds without painting it again; a new picture, or draws that
// differ (the screen filter, another shape), paint it.
class CpuCompose : public Compose {};

TEST_P(CpuCompose, APassWithoutANewPictureShowsTheLastWithoutPaintingIt)
{
    open(960, 540);
    shape(16.0f / 9.0f);
    Fixture fx;
    fx.publish(state.frame);
    const std::vector<uint32_t> first = picture();
    const uint64_t painted = state.cpu.paints;
    EXPECT_EQ(composed(), first);
    EXPECT_EQ(composed(), first);
    EXPECT_EQ(state.cpu.paints, painted) << "the same draws of the same pictures";
    state.options.screen_filter = 1;
    EXPECT_NE(composed(), first);
    EXPECT_EQ(state.cpu.paints, painted + 1);
    state.options.screen_filter = 0;
    shape(4.0f / 3.0f);
    composed();
    EXPECT_EQ(state.cpu.paints, painted + 2);
    shape(16.0f / 9.0f);
    EXPECT_EQ(composed(), first);
    EXPECT_EQ(picture(false), first) << "drawn again from the same frame";
    EXPECT_EQ(state.cpu.paints, painted + 4);
}

// The picture composed on the CPU against the same picture laid by SDL's GPU
// renderer (lavapipe), pixel by pixel: the layers' filtering, mirroring and
// alpha at their edges, the 3D scaled, the flags, the boss cell, the
// panorama's fading ends, the CRT colours and the screen filter. The sizes
// and shifts are odd so that no pixel's centre falls on a texel's edge, where
// nearest sampling may take either texel.
TEST_P(CpuCompose, EveryPixelAsTheGpuRendererLaysIt)
{
    struct Case {
        const char* name;
        int w, h;
        float aspect;
        float lag_x;
        int linear, colours, brightness, filter;
        bool panorama;
    } cases[] = {{"21:9, the sky shifted by a fraction", 1279, 541, 64.0f / 27.0f, -40.2371f, 1, 0, 100, 0, false},
                 {"21:9, nearest", 1279, 541, 64.0f / 27.0f, -40.2371f, 0, 0, 100, 0, false},
                 {"4:3, the 3D scaled up", 963, 721, 4.0f / 3.0f, 0, 1, 0, 100, 0, false},
                 {"16:9, CRT colours and the CRT filter", 1437, 809, 16.0f / 9.0f, 12.3137f, 1, 1, 120, 2, false},
                 {"the free camera's panorama", 963, 541, 16.0f / 9.0f, 0, 1, 0, 100, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        // Undrawn words among the wide layer's bands: alpha that filtering mixes.
        for (int y = 0; y < WIDE_H; ++y)
            for (int x = 0; x < WIDE_W; ++x)
                if ((x / 5 + y / 7) % 4 == 0)
                    fx.wide[size_t(y) * WIDE_W + size_t(x)] = 0x00102030u;
        std::vector<uint32_t> cell(size_t(73) * 96);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 73; ++x)
                cell[size_t(y) * 73 + size_t(x)] = (x + y) % 9 ? 0xff000000u | uint32_t(x * 3) << 16 | uint32_t(y * 2) << 8 : 0;
        // Not a whole part of a turn: drawn once, faded at both ends.
        video::TileGen::Panorama pano = test_panorama(900);
        std::vector<uint32_t> pictures[2];
        for (int k = 0; k < 2; ++k) {
            open_as(c.w, c.h, k == 0 ? "gpu" : "cpu");
            shape(c.aspect);
            fx.publish(state.frame);
            state.frame.full_screen = true;
            state.frame.lag_x = c.lag_x;
            state.frame.boss_cell = true;
            state.frame.boss_picture = &cell;
            state.online_countries = {"de", "JP"};
            state.frame.flag_x[0] = 40;
            state.frame.flag_y[0] = 14;
            state.frame.flag_x[1] = 440;
            state.frame.flag_y[1] = 14;
            state.options.background_filter = c.linear;
            state.options.crt_colours = c.colours;
            state.options.brightness = c.brightness;
            state.options.screen_filter = c.filter;
            if (c.panorama) {
                state.frame.panorama = &pano;
                state.free_camera = [](video::Scene&, const video::Scene*, float& dx, float& dy, double) {
                    dx = dy = 0;
                    return true;
                };
                state.camera_yaw = -0.4f;
            }
            pictures[k] = picture();
            state.free_camera = nullptr;
        }
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        long long over = 0;
        int most = 0;
        for (size_t i = 0; i < pictures[0].size(); ++i) {
            int d = 0;
            for (int b = 0; b < 24; b += 8)
                d = std::max(d, std::abs(int((pictures[0][i] >> b) & 0xff) - int((pictures[1][i] >> b) & 0xff)));
            most = std::max(most, d);
            over += d > 4;
        }
        EXPECT_LE(over, (long long)pictures[0].size() / 1000) << "pixels off by more than 4 (at most " << most << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, CpuCompose, ::testing::Values("cpu"),
                         [](const auto& info) { return std::string(info.param); });

// Screenshots of the fixture in a real window at three shapes, compared with
// the reviewed pictures (software renderer: the same pixels on every machine).
class Goldens : public Compose {};

TEST_P(Goldens, ShapesMatchTheReviewedPictures)
{
    struct Shot {
        const char* name;
        int w, h;
        float aspect;
    } shots[] = {{"compose_4x3", 720, 540, 4.0f / 3.0f},
                 {"compose_16x9", 960, 540, 16.0f / 9.0f},
                 {"compose_21x9", 1280, 540, 64.0f / 27.0f}};
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.name);
        open(s.w, s.h);
        shape(s.aspect);
        Fixture fx;
        fx.publish(state.frame);
        state.frame.full_screen = true;
        state.frame.lag_x = -40;
        state.online_countries = {"de", "JP"};
        state.frame.flag_x[0] = 40;
        state.frame.flag_y[0] = 14;
        state.frame.flag_x[1] = 440;
        state.frame.flag_y[1] = 14;
        const auto px = picture();
        ASSERT_FALSE(px.empty());
        matches_golden(s.name, px, s.w, s.h);
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, Goldens, ::testing::Values("software", "cpu"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace host

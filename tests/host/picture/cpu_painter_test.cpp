// The CPU painter's draws made several pixels at a time (two, and four with
// AVX2 where the CPU has it) give the bytes of the pixel-at-a-time reference, for every kind of draw compose makes: linear
// and nearest, straight and premultiplied, mirrored, clipped, faded, over
// odd and even spans, on layers whose alpha takes every value.
#include "host/picture/cpu_painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace host {
namespace {

std::vector<uint32_t> noise(size_t n, std::mt19937& rng)
{
    std::vector<uint32_t> v(n);
    for (uint32_t& w : v) {
        w = rng();
        switch (w % 4) {  // alpha none, full and between
        case 0:
            w &= 0x00ffffffu;
            break;
        case 1:
            w |= 0xff000000u;
            break;
        default:
            break;
        }
    }
    return v;
}

// Premultiplied words: no channel above the alpha, some all zero.
std::vector<uint32_t> premultiplied_noise(size_t n, std::mt19937& rng)
{
    std::vector<uint32_t> v = noise(n, rng);
    for (uint32_t& w : v) {
        const uint32_t a = w >> 24;
        uint32_t out = a << 24;
        for (int k = 0; k < 24; k += 8)
            out |= (((w >> k) & 0xff) * a / 255) << k;
        w = rng() % 5 == 0 ? 0 : out;
    }
    return v;
}

std::vector<uint32_t> paint(PictureState& s, int w, int h, CpuPainter::Lanes lanes)
{
    CpuPainter p(s, w, h);
    p.lanes = lanes;
    p.clear();
    p.fill(3.3f, 0, 40.6f, float(h), 0xff204060u);
    // The back layer over the whole picture at a scale that is not whole,
    // and its mirrored parts.
    p.draw(Layer::back, SDL_FRect{16.6f, 64.2f, 700.3f, 384.0f}, SDL_FRect{0, 0, float(w), float(h)}, false, false,
           true);
    p.draw(Layer::back, SDL_FRect{0, 100, 50.5f, 80}, SDL_FRect{10.25f, 20.5f, 101.0f, 170.3f}, true, false, true);
    p.draw(Layer::back, SDL_FRect{900, 400, 108, 112}, SDL_FRect{200.5f, 100, 217, 230}, true, true, false, 0.6f);
    // The 3D at one texel a pixel in bands, then scaled.
    const SDL_Rect band{0, 40, w, 37};
    p.clip(&band);
    p.draw(Layer::picture, SDL_FRect{0, 0, float(w), float(h)}, SDL_FRect{0, 0, float(w), float(h)}, false, false,
           false);
    p.clip(nullptr);
    p.draw(Layer::picture, SDL_FRect{0, 0, float(w), float(h)}, SDL_FRect{1.5f, 90.2f, float(w) * 0.6f, 123.4f},
           false, false, true);
    // The front layer nearest at the arcade's scale, odd and even spans.
    p.draw(Layer::front, SDL_FRect{0, 0, 496, 384}, SDL_FRect{7, 0, float(w) - 14, float(h)}, false, false, false);
    p.draw(Layer::front, SDL_FRect{3, 5, 101, 33}, SDL_FRect{31, 201, 203, 66}, false, false, false);
    // The panorama's fading end.
    p.fade(Layer::panorama, SDL_FRect{10, 20, 192, 100}, SDL_FRect{50.5f, 150, 300, 200}, true, 0, 1);
    std::vector<uint32_t> out(size_t(w) * size_t(h), 0x12345678u);
    p.paint(out.data(), size_t(w) * 4);
    return out;
}

TEST(CpuPainter, SeveralPixelsAtATimeGiveTheReferencesBytes)
{
    std::mt19937 rng(20261219);
    auto state = std::make_unique<PictureState>();
    PictureState& s = *state;
    s.back_sent = noise(size_t(WIDE_W) * WIDE_H, rng);
    s.front_sent = noise(size_t(ARCADE_W) * ARCADE_H, rng);
    s.panorama_width = 300;
    s.panorama_height = 200;
    s.cpu.panorama = noise(300 * 200, rng);
    for (const int w : {641, 640}) {
        SCOPED_TRACE(w);
        const int h = 333;
        s.cpu.picture_w = w;
        s.cpu.picture_h = h;
        s.cpu.picture = premultiplied_noise(size_t(w) * size_t(h), rng);
        const std::vector<uint32_t> reference = paint(s, w, h, CpuPainter::Lanes::one);
        for (const CpuPainter::Lanes lanes : {CpuPainter::Lanes::two, CpuPainter::Lanes::four}) {
            SCOPED_TRACE(lanes == CpuPainter::Lanes::two ? "two" : "four");
            const std::vector<uint32_t> fast = paint(s, w, h, lanes);
            size_t differ = 0, first = fast.size();
            for (size_t i = 0; i < fast.size(); ++i)
                if (fast[i] != reference[i]) {
                    ++differ;
                    first = std::min(first, i);
                }
            EXPECT_EQ(differ, 0u) << "first at " << first % size_t(w) << ", " << first / size_t(w);
        }
        // The draws reached every row and more than the fills: not all one colour.
        EXPECT_NE(reference[size_t(w) * 200 + 300], reference[size_t(w) * 20 + 20]);
    }
}

// A draw one pixel high or one wide lands like any other: its pixels take
// the layer's opaque texels, the rest stays the clear's black.
TEST(CpuPainter, ADrawOnePixelHighOrWideIsDrawn)
{
    struct Case {
        const char* name;
        SDL_FRect dst;
    };
    const Case cases[] = {{"a row", {0, 2, 8, 1}}, {"a column", {3, 0, 1, 4}}};
    auto state = std::make_unique<PictureState>();
    PictureState& s = *state;
    s.front_sent.assign(size_t(ARCADE_W) * ARCADE_H, 0xff336699u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuPainter p(s, 8, 4);
        p.clear();
        p.draw(Layer::front, SDL_FRect{0, 0, c.dst.w, c.dst.h}, c.dst, false, false, false);
        std::vector<uint32_t> out(32);
        p.paint(out.data(), 8 * 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool in = x >= c.dst.x && x < c.dst.x + c.dst.w && y >= c.dst.y && y < c.dst.y + c.dst.h;
                EXPECT_EQ(out[size_t(y) * 8 + size_t(x)], in ? 0xff336699u : 0xff000000u) << x << ", " << y;
            }
    }
}

// A 3D picture or panorama whose pixels are not its stated size is not
// drawn at all: the clear's black stays.
TEST(CpuPainter, ALayerOfAnotherSizeThanItsPixelsIsNotDrawn)
{
    auto state = std::make_unique<PictureState>();
    PictureState& s = *state;
    s.cpu.picture_w = 8;
    s.cpu.picture_h = 4;
    s.cpu.picture.assign(31, 0xffffffffu);  // one short
    s.panorama_width = 8;
    s.panorama_height = 4;
    s.cpu.panorama.assign(33, 0xffffffffu);  // one over
    CpuPainter p(s, 8, 4);
    p.clear();
    const SDL_FRect whole{0, 0, 8, 4};
    p.draw(Layer::picture, whole, whole, false, false, false);
    p.fade(Layer::panorama, whole, whole, false, 1, 1);
    p.draw(Layer::panorama, whole, whole, false, false, false);
    std::vector<uint32_t> out(32);
    p.paint(out.data(), 8 * 4);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xff000000u), 32);
}

// The screen filter blends as the GPU's overlay does: twice the product of
// factor and pixel, as bytes rounded to the nearest and capped at 255.
TEST(CpuPainter, TheScreenFilterGivesTwiceTheProductRoundedToTheNearest)
{
    struct Case {
        uint32_t factor, pixel, want;
    };
    const Case cases[] = {
        {64, 1, 1},       // 128 / 255 = 0.502
        {1, 64, 1},       //
        {100, 50, 39},    // 10000 / 255 = 39.2
        {127, 1, 1},      // 254 / 255 = 0.996
        {128, 200, 201},  // 51200 / 255 = 200.8
        {192, 2, 3},      // 768 / 255 = 3.01
        {255, 200, 255},  // 400: capped
        {0, 200, 0},
    };
    const int w = int(std::size(cases)), kind = 1;
    auto state = std::make_unique<PictureState>();
    PictureState& s = *state;
    for (const Case& c : cases)
        s.cpu.overlay.push_back(0xff000000u | c.factor * 0x010101u);
    s.cpu.overlay_w = w;
    s.cpu.overlay_h = 1;
    s.cpu.overlay_kind = kind;
    CpuPainter p(s, w, 1);
    p.clear();
    for (int x = 0; x < w; ++x)
        p.fill(float(x), 0, 1, 1, 0xff000000u | cases[x].pixel * 0x010101u);
    p.filter(0, 0, w, 1, kind);
    std::vector<uint32_t> out(std::size(cases));
    p.paint(out.data(), size_t(w) * 4);
    for (int x = 0; x < w; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(out[size_t(x)] & 0xffffffu, cases[x].want * 0x010101u);
    }
}

}  // namespace
}  // namespace host

// Sample documents drawn in a real window (under Xvfb) through the SDL
// interfaces on SDL's GPU and software renderers, compared with reviewed
// golden pictures; and the system interface's cursors and text input.
// KX3_UPDATE_GOLDEN=1 writes the golden pictures instead of comparing.
#include "ui/rml_sdl/render_sdl.h"
#include "ui/rml_sdl/system_sdl.h"

#include "rml/core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include "support/strict.h"

namespace {

namespace fs = std::filesystem;

// A variable that is set but empty counts as unset and gives the fallback.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Text pixels allowed to differ from the golden picture.
constexpr int kTextPixelsOff = 8;

// Sizes are in dp for a 1280 x 720 layout and are halved in the 640 x 360 test window. The list is
// 300dp high while its nine rows need 360dp, so it has to scroll and clip. #top and #under overlap
// so that the z-index order shows in the picture.
const char* kSheet = R"(
body { font-family: "Barlow Condensed"; font-size: 24dp; line-height: 30dp; color: #e8e8f0; }
@spritesheet flags { src: flags.bmp; flag-aa: 0px 0px 8px 6px; flag-bb: 8px 0px 8px 6px; }
#panel { position: absolute; left: 80dp; top: 60dp; width: 560dp; height: 600dp; background-color: #101820e0;
         border: 2dp #f2d14b; padding: 20dp 24dp; }
#title { font-size: 44dp; line-height: 48dp; font-weight: 600; color: #f2d14b; }
#crumb { font-size: 20dp; color: #9aa4b0; }
#rows { position: relative; margin-top: 12dp; height: 300dp; overflow-y: auto; }
.row { display: flex; height: 40dp; padding: 0 12dp; align-items: center; }
.row .label { flex: 1; }
.row.selected { background-color: #f2d14b30; border-left: 4dp #f2d14b; }
.row.info { color: #7f8a96; font-size: 20dp; }
.row.heading { color: #f2d14b; font-weight: 600; }
.value { color: #ffffff; }
.arrow { color: #f2d14b; }
.good { color: #5fd068; } .error { color: #ff6a5c; }
#note { margin-top: 16dp; height: 120dp; color: #c8d0da; font-size: 20dp; line-height: 24dp; }
.key { padding: 0 6dp; background-color: #3a4450; color: #ffffff; }
#side { position: absolute; left: 700dp; top: 60dp; width: 500dp; }
.card { background-color: #202a36; padding: 12dp 16dp; margin-bottom: 16dp; border-bottom: 3dp #4a90d9; }
.cjk { line-height: 34dp; }
.flags img { width: 48dp; height: 36dp; margin-right: 8dp; vertical-align: middle; }
.tag { display: inline-block; width: 120dp; height: 30dp; background-color: #4a90d9; color: #000; text-align: center; }
#top { position: absolute; left: 960dp; top: 560dp; width: 200dp; height: 80dp; background-color: #c03040; z-index: 2; }
#under { position: absolute; left: 1020dp; top: 600dp; width: 200dp; height: 80dp; background-color: #30c040; z-index: 1; }
.faded { opacity: 0.5; }
)";

// The tests look up the ids "rows" and "r2" and take the first child of r2 as its label, so those
// must stay in place. Any change to the text or the layout also changes the picture and needs new
// golden files.
const char* kBody = R"(
<div id="panel">
  <div id="title">Paused</div>
  <div id="crumb">Settings  /  Display</div>
  <div id="rows">
    <div class="row heading" id="r0"><span class="label">Picture</span></div>
    <div class="row selected" id="r1"><span class="label">Window size</span><span class="value"><span class="arrow back">&lt;&nbsp;&nbsp;</span>1920 x 1080<span class="arrow">&nbsp;&nbsp;&gt;</span></span></div>
    <div class="row" id="r2"><span class="label">Smooth motion</span><span class="value">On</span></div>
    <div class="row info good"><span class="label">Renderer ready</span></div>
    <div class="row" id="r3"><span class="label">CRT colours &amp; scan lines</span></div>
    <div class="row info error"><span class="label">That file &lt;x&gt; is missing</span></div>
    <div class="row" id="r4"><span class="label">Render scale</span><span class="value">100%</span></div>
    <div class="row" id="r5"><span class="label">Cut off below the list</span></div>
    <div class="row" id="r6"><span class="label">Never seen</span></div>
  </div>
  <div id="note">Picks the size of the window. Press <span class="key">Enter</span> to apply or <span class="key">Esc</span> to leave; the longer help wraps onto the next line.</div>
</div>
<div id="side">
  <div class="card cjk" lang="ja">日本語の文章は文字の間で改行します。ゲームを続けるにはボタンを押してください。</div>
  <div class="card cjk" lang="ko">한국어 문장은 띄어쓰기에서 줄을 바꿉니다.</div>
  <div class="card">Русский текст и обычный English text together.</div>
  <div class="card flags"><img sprite="flag-aa"/><img sprite="flag-bb"/>Flags from a sprite sheet</div>
  <div class="card"><div class="tag">Cell A</div> <div class="tag">Cell B</div> <div class="tag faded">Cell C</div></div>
</div>
<div id="under"></div><div id="top"></div>
)";

// Writes the sample document, its sheet and a sprite picture into `dir`.
void write_sample(const fs::path& dir) {
    fs::create_directories(dir);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the document is loaded.
    std::ofstream(dir / "sample.rcss") << kSheet;
    std::ofstream(dir / "sample.rml") << "<rml><head><link type=\"text/rcss\" href=\"sample.rcss\"/></head><body>" << kBody
                                      << "</body></rml>";
    // The size matches the sprite sheet: two 8 x 6 flags side by side. The left one is white above
    // blue, split at row 3, and the right one has stripes that alternate by row.
    SDL_Surface* s = SDL_CreateSurface(16, 6, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 16; ++x) {
            // Rows are stepped by the surface's pitch, since a row may take more bytes than its
            // width times 4.
            Uint8* p = static_cast<Uint8*>(s->pixels) + y * s->pitch + x * 4;
            bool left = x < 8;
            p[0] = left ? (y < 3 ? 255 : 20) : 250;
            p[1] = left ? (y < 3 ? 255 : 80) : (y % 2 ? 250 : 30);
            p[2] = left ? (y < 3 ? 255 : 200) : 30;
            p[3] = 255;
        }
    SDL_SaveBMP(s, (dir / "flags.bmp").string().c_str());
    SDL_DestroySurface(s);
}

// The mean is the average difference per colour channel on the 0 to 255 scale, and bad_fraction is
// the share of pixels that are far off, from 0 to 1.
struct Diff {
    double mean = 0;
    double bad_fraction = 0;
};

// The right and bottom edges are exclusive.
struct Box {
    int x0, y0, x1, y1;
};

// Both surfaces must have the same size and be RGBA32, because b is read with a's width and height
// and each pixel as four bytes. Check() asserts the sizes first. Alpha is left out of the
// comparison.
Diff compare(SDL_Surface* a, SDL_Surface* b) {
    Diff d;
    long bad = 0;
    double sum = 0;
    for (int y = 0; y < a->h; ++y)
        for (int x = 0; x < a->w; ++x) {
            const Uint8* p = static_cast<const Uint8*>(a->pixels) + y * a->pitch + x * 4;
            const Uint8* q = static_cast<const Uint8*>(b->pixels) + y * b->pitch + x * 4;
            int worst = 0;
            for (int k = 0; k < 3; ++k) {
                int diff = std::abs(int(p[k]) - int(q[k]));
                sum += diff;
                worst = std::max(worst, diff);
            }
            // A pixel is judged by its worst channel. One that is off by 10, 50 and 0 adds 60 to
            // the sum and counts as bad, because 50 is over 48.
            if (worst > 48) ++bad;
        }
    d.mean = sum / (double(a->w) * a->h * 3);
    d.bad_fraction = double(bad) / (double(a->w) * a->h);
    return d;
}

// Pixels of the text boxes whose colour moved by more than a rounding
// step. A changed letter or a glyph one pixel off is a few dozen pixels, far
// under the whole picture's tolerance, so text is held to this count alone.
int text_pixels_off(SDL_Surface* a, SDL_Surface* b, const std::vector<Box>& boxes) {
    // Boxes are cut to the picture, so text partly outside it is no problem. A pixel inside two
    // overlapping boxes is counted twice.
    int off = 0;
    for (const Box& r : boxes)
        for (int y = std::max(0, r.y0); y < std::min(a->h, r.y1); ++y)
            for (int x = std::max(0, r.x0); x < std::min(a->w, r.x1); ++x) {
                const Uint8* p = static_cast<const Uint8*>(a->pixels) + y * a->pitch + x * 4;
                const Uint8* q = static_cast<const Uint8*>(b->pixels) + y * b->pitch + x * 4;
                int worst = 0;
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(p[k]) - int(q[k])));
                // The limit is 16 here against 48 in compare(), so a faint change at a letter's
                // edge already counts.
                if (worst > 16) ++off;
            }
    return off;
}

// The boxes of every text of a document, in whole pixels, as drawn.
void text_boxes(Rml::Element* e, std::vector<Box>& out) {
    // A text element ends the walk. Its box is rounded outwards and widened by a pixel on each
    // side to catch soft glyph edges: a text at x 10.4 that is 20.2 wide covers 9 to 32. Clipping
    // is not considered, so text scrolled out of the list adds its box too.
    if (e->IsText()) {
        Rml::Vector2f p = e->GetAbsoluteOffset(Rml::BoxArea::Border), s = e->GetBox().GetSize(Rml::BoxArea::Border);
        if (s.x > 0 && s.y > 0)
            out.push_back({int(std::floor(p.x)) - 1, int(std::floor(p.y)) - 1, int(std::ceil(p.x + s.x)) + 1, int(std::ceil(p.y + s.y)) + 1});
        return;
    }
    // A hidden element ends the walk for its whole subtree, since nothing below it is drawn.
    if (!e->IsVisible()) return;
    for (int i = 0; i < e->GetNumChildren(); ++i) text_boxes(e->GetChild(i), out);
}

// The parameter is the name of an SDL renderer. SetUp builds the window, the renderer, the two
// interfaces and the library in that order, and TearDown takes them down from the library
// outwards.
class Screens : public ::testing::TestWithParam<const char*> {
protected:
    // The pointers start as null because TearDown also runs when SetUp stops half-way, and it then
    // has to tell what was created.
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<SystemInterface_SDL> system;
    std::unique_ptr<RenderInterface_SDL> render;
    fs::path dir;

    void SetUp() override {
        std::string fonts = env_or("KX3_FONTS", KX3_FONTS_DIR);
        KX_NEED(fs::exists(fs::path(fonts) / "BarlowCondensed-Medium.ttf"), "fonts missing: run tools/fetch-assets.sh");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        window = SDL_CreateWindow("rml screens", 640, 360, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        renderer = SDL_CreateRenderer(window, GetParam());
        ASSERT_NE(renderer, nullptr) << GetParam() << ": " << SDL_GetError();
        system = std::make_unique<SystemInterface_SDL>(window);
        render = std::make_unique<RenderInterface_SDL>(renderer);
        // Both interfaces are set before Initialise(), which needs them in place. The library
        // keeps plain pointers, so the objects have to live until after Shutdown().
        Rml::SetSystemInterface(system.get());
        Rml::SetRenderInterface(render.get());
        ASSERT_TRUE(Rml::Initialise());
        for (const char* f : {"BarlowCondensed-Medium.ttf", "BarlowCondensed-SemiBold.ttf", "BarlowCondensed-BoldItalic.ttf"})
            ASSERT_TRUE(Rml::LoadFontFace(fonts + "/" + f));
        // These faces get explicit family names, and the fallback order below has to use the same
        // spelling. They supply the Japanese, Korean and Cyrillic text of the sample, whose style
        // asks only for Barlow Condensed.
        for (auto [f, fam] : {std::pair{"NotoSansJP-Medium.ttf", "Noto Sans JP"}, {"NotoSansKR-Medium.ttf", "Noto Sans KR"},
                              {"NotoSansCyr-Medium.ttf", "Noto Sans Cyr"}})
            ASSERT_TRUE(Rml::LoadFontFace(fonts + "/" + f, fam, Rml::Style::FontStyle::Normal, Rml::Style::FontWeight(500), true));
        Rml::SetFallbackFontOrder({"Noto Sans Cyr", "Noto Sans JP", "Noto Sans KR"});
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("rml_screens_" + std::to_string(::getpid()));
        write_sample(dir);
    }
    void TearDown() override {
        // Shutdown comes first because the library gives its textures and geometry back through
        // the render interface. That interface in turn must go before the SDL renderer it draws
        // with.
        Rml::Shutdown();
        Rml::SetSystemInterface(nullptr);
        Rml::SetRenderInterface(nullptr);
        render.reset();
        system.reset();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        // The path is still empty if SetUp stopped before choosing it, and then there is nothing
        // to remove.
        if (!dir.empty()) fs::remove_all(dir);
    }

    // The "game picture" the UI is drawn over: it must stay under the UI.
    void DrawPicture() {
        SDL_SetRenderDrawColor(renderer, 40, 60, 90, 255);
        SDL_RenderClear(renderer);
        // Eight stripes, each 40 pixels wide and 80 apart, cover the window, with the plain
        // background between them. A wrong blend or a cleared background shows up against them.
        for (int i = 0; i < 8; ++i) {
            SDL_SetRenderDrawColor(renderer, Uint8(60 + i * 20), 30, Uint8(200 - i * 20), 255);
            SDL_FRect r{float(i * 80), 0, 40, 360};
            SDL_RenderFillRect(renderer, &r);
        }
    }

    // The sample document's picture as the window shows it.
    SDL_Surface* DrawSample(Rml::Context* ctx) {
        SDL_Surface* shot = nullptr;
        // Two frames: the second draws from the same compiled batches.
        for (int frame = 0; frame < 2; ++frame) {
            // The picture is drawn again for each frame, since the contents of the back buffer
            // can't be relied on after a present.
            DrawPicture();
            render->BeginOverlay();
            ctx->Render();
            render->EndFrame();
            // The pixels are read before the present for the same reason. The conversion fixes the
            // byte order to red, green, blue, alpha, which the comparisons index directly. The
            // caller owns the returned surface.
            if (frame == 1) {
                SDL_Surface* raw = SDL_RenderReadPixels(renderer, nullptr);
                if (!raw) return nullptr;
                shot = SDL_ConvertSurface(raw, SDL_PIXELFORMAT_RGBA32);
                SDL_DestroySurface(raw);
            }
            SDL_RenderPresent(renderer);
        }
        return shot;
    }

    Rml::ElementDocument* LoadSample(Rml::Context* ctx) {
        int w = 0, h = 0;
        SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
        // The smaller of the two ratios is used so that the layout fits both ways. At 640 x 360
        // both are 0.5, so 560dp becomes 280 pixels.
        ctx->SetDensityIndependentPixelRatio(std::min(float(w) / 1280.0f, float(h) / 720.0f));
        Rml::ElementDocument* doc = ctx->LoadDocument((dir / "sample.rml").string());
        if (!doc) return nullptr;
        doc->Show();
        doc->GetElementById("rows")->SetScrollTop(doc->GetElementById("rows")->GetScrollHeight()); // to the end
        // The update brings styles and layout in line with the new scroll position; Render() draws
        // only what the last update worked out.
        ctx->Update();
        return doc;
    }

    // Returns null when the file is missing or unreadable. Otherwise the caller owns the surface,
    // which is in the same pixel format as the one from DrawSample().
    SDL_Surface* Golden(const std::string& name) {
        fs::path golden = fs::path(env_or("KX3_GOLDEN_DIR", KX3_GOLDEN)) / (name + ".png");
        SDL_Surface* raw = SDL_LoadPNG(golden.string().c_str());
        if (!raw) return nullptr;
        SDL_Surface* want = SDL_ConvertSurface(raw, SDL_PIXELFORMAT_RGBA32);
        SDL_DestroySurface(raw);
        return want;
    }

    // The assertions here leave only this function, so the calling test carries on after a
    // failure. The shot stays the caller's to destroy.
    void Check(const std::string& name, SDL_Surface* shot, const std::vector<Box>& text) {
        fs::path golden = fs::path(env_or("KX3_GOLDEN_DIR", KX3_GOLDEN)) / (name + ".png");
        // In update mode the new picture is written without being compared, so that run says
        // nothing about whether the drawing is right.
        if (std::getenv("KX3_UPDATE_GOLDEN")) {
            fs::create_directories(golden.parent_path());
            ASSERT_TRUE(SDL_SavePNG(shot, golden.string().c_str())) << SDL_GetError();
            return;
        }
        SDL_Surface* want = Golden(name);
        ASSERT_NE(want, nullptr) << golden << ": " << SDL_GetError();
        ASSERT_EQ(want->w, shot->w);
        ASSERT_EQ(want->h, shot->h);
        Diff d = compare(shot, want);
        int text_off = text_pixels_off(shot, want, text);
        SDL_DestroySurface(want);
        // Any one limit is enough to fail. At 640 x 360 there are 230400 pixels, so 0.004 allows
        // 921 pixels far off, while the text boxes allow only 8 pixels.
        if (d.mean > 1.5 || d.bad_fraction > 0.004 || text_off > kTextPixelsOff) {
            fs::path out = fs::temp_directory_path() / (name + "-actual.png");
            SDL_SavePNG(shot, out.string().c_str());
            ADD_FAILURE() << name << " differs from its golden picture: mean " << d.mean << ", " << d.bad_fraction * 100
                          << "% of pixels far off, " << text_off << " text pixels off; the picture drawn is in " << out;
        }
    }
};

TEST_P(Screens, SampleDocumentOverThePicture) {
    int w = 0, h = 0;
    ASSERT_TRUE(SDL_GetCurrentRenderOutputSize(renderer, &w, &h));
    // The output has to be as large as the window asked for: the golden pictures and the fixed
    // pixel checked below both rest on this size.
    ASSERT_EQ(w, 640);
    Rml::Context* ctx = Rml::CreateContext("screens", {w, h});
    ASSERT_NE(ctx, nullptr);
    Rml::ElementDocument* doc = LoadSample(ctx);
    ASSERT_NE(doc, nullptr);
    SDL_Surface* shot = DrawSample(ctx);
    ASSERT_NE(shot, nullptr) << SDL_GetError();
    std::vector<Box> text;
    text_boxes(doc, text);
    Check(std::string("sample-") + GetParam(), shot, text);
    // Outside the documents the picture is untouched.
    const Uint8* p = static_cast<const Uint8*>(shot->pixels) + 350 * shot->pitch + 620 * 4;
    // The pixel at (620, 350) lies right of the last stripe, which ends at x 600, and right of
    // #under, which ends at 1220dp or 610 pixels. It must therefore show the plain background
    // colour.
    EXPECT_EQ(p[0], 40);
    EXPECT_EQ(p[1], 60);
    EXPECT_EQ(p[2], 90);
    SDL_DestroySurface(shot);
}

// One letter of one label changed, or one label a pixel to the right: the
// whole picture stays within its tolerance, the text comparison does not.
TEST_P(Screens, TextOnlyChangesFailTheComparison) {
    // The golden pictures may be rewritten during such a run, so there is no settled one to
    // compare with.
    if (std::getenv("KX3_UPDATE_GOLDEN")) GTEST_SKIP();
    int w = 0, h = 0;
    ASSERT_TRUE(SDL_GetCurrentRenderOutputSize(renderer, &w, &h));
    Rml::Context* ctx = Rml::CreateContext("screens", {w, h});
    ASSERT_NE(ctx, nullptr);
    Rml::ElementDocument* doc = LoadSample(ctx);
    ASSERT_NE(doc, nullptr);
    SDL_Surface* want = Golden(std::string("sample-") + GetParam());
    ASSERT_NE(want, nullptr);
    // The lambdas capture doc by reference, so each works on whatever document doc points to when
    // it is called. The assignment in the loop is what leads the second change to its own fresh
    // document.
    std::vector<std::function<void()>> changes = {
        [&] { doc->GetElementById("r2")->GetFirstChild()->SetInnerRML("Smooth motlon"); },
        [&] { doc->GetElementById("r2")->GetFirstChild()->SetProperty("padding-left", "2px"); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // The first round uses the document already loaded. Later rounds load a new one, so that
        // each change is tested alone and not on top of the one before.
        Rml::ElementDocument* fresh = i ? LoadSample(ctx) : doc;
        ASSERT_NE(fresh, nullptr);
        doc = fresh;
        changes[i]();
        ctx->Update();
        SDL_Surface* shot = DrawSample(ctx);
        ASSERT_NE(shot, nullptr);
        std::vector<Box> text;
        // The boxes are taken after the change, so they cover the label where it is now drawn.
        text_boxes(doc, text);
        Diff d = compare(shot, want);
        // This first shows that the change is small enough to pass the whole-picture limits.
        // Without it, the text check below wouldn't prove that the separate count is needed.
        EXPECT_TRUE(d.mean <= 1.5 && d.bad_fraction <= 0.004) << "change " << i << " is not a small one: mean " << d.mean;
        EXPECT_GT(text_pixels_off(shot, want, text), kTextPixelsOff) << "change " << i;
        SDL_DestroySurface(shot);
        // The old document is unloaded so that the next sample isn't drawn together with it.
        ctx->UnloadDocument(doc);
    }
    SDL_DestroySurface(want);
}

// A loaded picture's straight colour is premultiplied for the GPU
// renderers and kept straight for the software one; either way half-alpha
// orange lands half-way over black and over white.
TEST_P(Screens, LoadedPicturesBlendByTheirAlpha) {
    SDL_Surface* s = SDL_CreateSurface(4, 4, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            Uint8* p = static_cast<Uint8*>(s->pixels) + y * s->pitch + x * 4;
            p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 128;
        }
    std::string bmp = (dir / "half.bmp").string();
    ASSERT_TRUE(SDL_SaveBMP(s, bmp.c_str())) << SDL_GetError();
    SDL_DestroySurface(s);
    Rml::Vector2i dims;
    Rml::TextureHandle tex = render->LoadTexture(dims, bmp);
    // A handle of 0 means that the picture wasn't loaded.
    ASSERT_NE(tex, 0u);
    ASSERT_EQ(dims, (Rml::Vector2i{4, 4}));
    // White vertices leave the texture's colour as it is, so only the handling of alpha affects
    // the result.
    const Rml::ColourbPremultiplied white{255, 255, 255, 255};
    std::vector<Rml::Vertex> v = {{{100, 100}, white, {0, 0}}, {{140, 100}, white, {1, 0}}, {{140, 140}, white, {1, 1}}, {{100, 140}, white, {0, 1}}};
    // Two triangles share the diagonal from corner 0 to corner 2 and make a 40-pixel square; the
    // pixel read below is at its centre, away from any edge.
    std::vector<int> idx = {0, 1, 2, 0, 2, 3};
    auto g = render->CompileGeometry(v, idx);
    // Alpha is 128 / 255, about 0.502. Red over black is 200 x 0.502 = 100, and over white another
    // 255 x 0.498 = 127 is added, giving 227. Multiplying by alpha twice would give about 50 over
    // black, and not at all 200, so both mistakes fall far outside the tolerance of 2.
    struct Case {
        Uint8 under;
        int want[3]; // colour x alpha + under x (1 - alpha)
    } cases[] = {{0, {100, 50, 25}}, {255, {227, 177, 152}}};
    for (const Case& c : cases) {
        SDL_SetRenderDrawColor(renderer, c.under, c.under, c.under, 255);
        SDL_RenderClear(renderer);
        render->BeginOverlay();
        render->RenderGeometry(g, {0, 0}, tex);
        SDL_Rect one{120, 120, 1, 1};
        SDL_Surface* raw = SDL_RenderReadPixels(renderer, &one);
        ASSERT_NE(raw, nullptr);
        SDL_Surface* px = SDL_ConvertSurface(raw, SDL_PIXELFORMAT_RGBA32);
        SDL_DestroySurface(raw);
        const Uint8* p = static_cast<const Uint8*>(px->pixels);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c.want[k], 2) << "channel " << k << " over " << int(c.under);
        SDL_DestroySurface(px);
        SDL_RenderPresent(renderer);
    }
    // Both handles were made directly and not through a document, so the test releases them itself
    // while the interface still exists.
    render->ReleaseGeometry(g);
    render->ReleaseTexture(tex);
}

// Each test runs once per renderer. The name goes both to SDL_CreateRenderer and into the golden
// file's name, as in "sample-gpu", so each renderer has its own picture.
INSTANTIATE_TEST_SUITE_P(Renderers, Screens, ::testing::Values("software", "gpu"));

TEST(SystemSdl, CursorsClipboardAndTextInput) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* w = SDL_CreateWindow("rml system", 200, 100, 0);
    ASSERT_NE(w, nullptr);
    {
        // The inner block destroys the interface before the window and before SDL_Quit(), while
        // the SDL objects it uses still exist.
        SystemInterface_SDL sys(w);
        SDL_Cursor* move = sys.CursorFor("move");
        ASSERT_NE(move, nullptr);
        // Comparing pointers shows that the scroll name leads to the very same cursor object as
        // "move" and that a second request doesn't create another.
        EXPECT_EQ(sys.CursorFor("rmlui-scroll-up"), move);
        EXPECT_EQ(sys.CursorFor("unknown-name"), nullptr);
        EXPECT_NE(sys.CursorFor(""), move);
        sys.SetMouseCursor("pointer");
        EXPECT_EQ(SDL_GetCursor(), sys.CursorFor("pointer"));
        sys.SetMouseCursor("no-such-cursor"); // leaves it
        EXPECT_EQ(SDL_GetCursor(), sys.CursorFor("pointer"));
        sys.SetClipboardText("Room code K7QX");
        // The string starts out filled, so a call that leaves it untouched is noticed.
        Rml::String pasted = "old";
        sys.GetClipboardText(pasted);
        EXPECT_EQ(pasted, "Room code K7QX");
        double t0 = sys.GetElapsedTime();
        // Two calls may fall within the same clock tick, so equal times are allowed. The upper
        // limit on t0 shows that the time counts from a recent start and isn't the time of day.
        EXPECT_GE(sys.GetElapsedTime(), t0);
        EXPECT_LT(t0, 1.0);
        // The position and line height are cut to whole numbers, not rounded: 12.7 becomes 12 and
        // 18.9 becomes 18. The area is one pixel wide, like a caret.
        sys.ActivateKeyboard({12.7f, 30.2f}, 18.9f);
        EXPECT_TRUE(SDL_TextInputActive(w));
        SDL_Rect area;
        int cursor = -1;
        SDL_GetTextInputArea(w, &area, &cursor);
        EXPECT_EQ(area.x, 12);
        EXPECT_EQ(area.y, 30);
        EXPECT_EQ(area.w, 1);
        EXPECT_EQ(area.h, 18);
        sys.DeactivateKeyboard();
        EXPECT_FALSE(SDL_TextInputActive(w));
        // Converting such values to int is undefined in C++, so they must be caught before the
        // conversion. No resulting area is checked here, only that the calls get through.
        sys.ActivateKeyboard({NAN, INFINITY}, -INFINITY); // no undefined conversions
        sys.DeactivateKeyboard();
    }
    SDL_DestroyWindow(w);
    SDL_Quit();
}

} // namespace

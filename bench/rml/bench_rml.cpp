// The document engine's cost per menu rendering and per frame: setting the
// inner markup of a 30-row page and laying it out (goal: under 1 ms), and an
// update and render with nothing changed (goal: under 0.1 ms).
#include "rml/core.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Draws nothing; hands out handles like a real renderer.
struct NullRender : Rml::RenderInterface {
    // Geometry and generated textures draw from this one counter. It starts at 1 because the
    // library reads a zero handle as a failure.
    Rml::CompiledGeometryHandle next = 1;
    size_t vertices = 0;
    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> v, Rml::Span<const int>) override {
        vertices += v.size();
        return next++;
    }
    void RenderGeometry(Rml::CompiledGeometryHandle, Rml::Vector2f, Rml::TextureHandle) override {}
    void ReleaseGeometry(Rml::CompiledGeometryHandle) override {}
    // Zero reports a failed load. The sheet and the markup here name no image files.
    Rml::TextureHandle LoadTexture(Rml::Vector2i&, const std::string&) override { return 0; }
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte>, Rml::Vector2i) override { return next++; }
    void ReleaseTexture(Rml::TextureHandle) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(Rml::Rectanglei) override {}
};

// Lengths in dp are scaled by the context's ratio of 1.5, so a 40dp row is 60 pixels high. Thirty
// rows need 1200dp inside a 500dp box, which makes the list overflow and scroll.
const char* kSheet = R"(
body { font-family: "Barlow Condensed"; font-size: 24dp; line-height: 30dp; color: #e8e8f0; }
#panel { position: absolute; left: 160dp; top: 40dp; width: 960dp; height: 640dp; padding: 20dp; background-color: #101820e0; }
#rows { position: relative; height: 500dp; overflow-y: auto; }
.row { display: flex; height: 40dp; padding: 0 12dp; align-items: center; }
.row .label { flex: 1; }
.row.selected { background-color: #f2d14b30; }
.row.info { color: #7f8a96; }
.arrow { color: #f2d14b; }
#note { height: 80dp; }
.key { padding: 0 6dp; background-color: #3a4450; }
)";

// Builds 30 rows with ids r0 to r29, which the selection benchmark looks up. Rows 0, 7, 14, 21 and
// 28 get the info class. Values wrap at 97, so row 8 shows 104 % 97 = 7. A `selected` outside 0 to
// 29 marks no row.
std::string page(int selected) {
    std::string rml;
    for (int i = 0; i < 30; ++i) {
        rml += "<div class=\"row" + std::string(i % 7 == 0 ? " info" : "") + (i == selected ? " selected" : "") + "\" id=\"r" +
               std::to_string(i) + "\"><span class=\"label\">Setting number " + std::to_string(i) +
               " &amp; its name</span><span class=\"value\"><span class=\"arrow back\">&lt;&nbsp;&nbsp;</span>Value " +
               std::to_string(i * 13 % 97) + "<span class=\"arrow\">&nbsp;&nbsp;&gt;</span></span></div>";
    }
    return rml;
}

struct Setup {
    // Owned here because the library keeps only a pointer to it: it has to outlive the shutdown in
    // the destructor body.
    NullRender render;
    Rml::Context* ctx = nullptr;
    Rml::ElementDocument* doc = nullptr;
    Setup() {
        Rml::SetRenderInterface(&render);
        Rml::Initialise();
        std::string fonts = KX3_FONTS_DIR;
        if (!Rml::LoadFontFace(fonts + "/BarlowCondensed-Medium.ttf"))
            std::fprintf(stderr, "bench_rml: no fonts in %s (tools/fetch-assets.sh): text measured without them\n", fonts.c_str());
        ctx = Rml::CreateContext("bench", {1920, 1080});
        // Set before the document loads, so its first layout already uses it: 1920 x 1080 pixels
        // become 1280 x 720dp.
        ctx->SetDensityIndependentPixelRatio(1.5f);
        doc = ctx->LoadDocumentFromMemory(std::string("<rml><head><style>") + kSheet +
                                          "</style></head><body><div id=\"panel\"><div id=\"rows\"></div><div id=\"note\">Press "
                                          "<span class=\"key\">Enter</span> to change</div></div></body></rml>",
                                          "bench.rml");
        // Showing and updating here keeps the first layout of the page out of the timed loops.
        doc->Show();
        ctx->Update();
    }
    ~Setup() {
        // Shutting down destroys the context and its document, so neither is freed by hand. The
        // renderer is detached only afterwards, as the library releases its handles through it.
        Rml::Shutdown();
        Rml::SetRenderInterface(nullptr);
    }
};

void BM_SetInnerRmlAndLayout(benchmark::State& state) {
    Setup s;
    Rml::Element* rows = s.doc->GetElementById("rows");
    // Both pages are built up front, so that string building is not timed.
    std::string a = page(3), b = page(4);
    int n = 0;
    for (auto _ : state) {
        // Alternating two pages means the markup differs from what is in place on every pass.
        rows->SetInnerRML(++n % 2 ? a : b);
        s.doc->UpdateDocument();
        benchmark::DoNotOptimize(rows->GetScrollHeight());
    }
}
BENCHMARK(BM_SetInnerRmlAndLayout)->Unit(benchmark::kMicrosecond);

void BM_UnchangedUpdateAndRender(benchmark::State& state) {
    Setup s;
    s.doc->GetElementById("rows")->SetInnerRML(page(3));
    // The first update and render lay out the rows and compile their geometry, leaving the loop
    // with nothing changed.
    s.ctx->Update();
    s.ctx->Render();
    for (auto _ : state) {
        s.ctx->Update();
        s.ctx->Render();
    }
}
BENCHMARK(BM_UnchangedUpdateAndRender)->Unit(benchmark::kMicrosecond);

void BM_SelectionClassChange(benchmark::State& state) {
    Setup s;
    Rml::Element* rows = s.doc->GetElementById("rows");
    rows->SetInnerRML(page(3));
    s.ctx->Update();
    // Has to match the row that page(3) marked, or the first pass would leave two rows selected.
    int sel = 3;
    for (auto _ : state) {
        s.doc->GetElementById("r" + std::to_string(sel))->SetClass("selected", false);
        // Flips between rows 3 and 4, so each pass times two id lookups and two class changes
        // along with the update and render.
        sel = sel == 3 ? 4 : 3;
        s.doc->GetElementById("r" + std::to_string(sel))->SetClass("selected", true);
        s.ctx->Update();
        s.ctx->Render();
    }
}
BENCHMARK(BM_SelectionClassChange)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// A started engine with a render interface that records what it is asked
// to draw, and a context for test documents.
#pragma once

#include "rml/core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace rmltest {

// Stands in for a renderer and a system so that tests can inspect what the engine asks for.
// Compiled vertices are kept by handle, and each draw call notes the texture and the clip state in
// force at that moment. The Engine fixture installs both recorders before the engine starts and
// keeps them until it has shut down; tests load markup through it, run a context update and
// render, then read the draws, geometry and log lines.
struct RecordingRender : Rml::RenderInterface {
    struct Geometry {
        std::vector<Rml::Vertex> vertices;
        std::vector<int> indices;
    };
    std::map<Rml::CompiledGeometryHandle, Geometry> geometry;
    // Grows by one per compile and is never reused after a release, so comparing it before and
    // after a frame shows whether anything new was compiled.
    Rml::CompiledGeometryHandle next = 1;
    struct Draw {
        Rml::CompiledGeometryHandle geometry;
        Rml::TextureHandle texture;
        bool scissor;
        Rml::Rectanglei region;
    };
    std::vector<Draw> draws;
    bool scissor = false;
    Rml::Rectanglei region;
    int regions_set_while_off = 0; // a renderer may take a region as turning clipping on
    int textures_made = 0, textures_released = 0;
    std::map<std::string, Rml::Vector2i> images; // sources LoadTexture knows

    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> v, Rml::Span<const int> i) override {
        geometry[next] = {{v.begin(), v.end()}, {i.begin(), i.end()}};
        return next++;
    }
    void RenderGeometry(Rml::CompiledGeometryHandle g, Rml::Vector2f, Rml::TextureHandle t) override {
        // The translation is dropped, so recorded vertex positions are those given at compile
        // time.
        draws.push_back({g, t, scissor, region});
    }
    void ReleaseGeometry(Rml::CompiledGeometryHandle g) override { geometry.erase(g); }
    Rml::TextureHandle LoadTexture(Rml::Vector2i& dims, const std::string& source) override {
        auto it = images.find(source);
        // An unknown source leaves dims untouched and is not counted as a made texture.
        if (it == images.end()) return 0;
        dims = it->second;
        ++textures_made;
        return 1000 + Rml::TextureHandle(textures_made);
    }
    struct Pixels {
        Rml::Vector2i size;
        std::vector<Rml::byte> rgba;
    };
    std::map<Rml::TextureHandle, Pixels> generated; // glyph atlas pages as handed over
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte> bytes, Rml::Vector2i size) override {
        ++textures_made;
        // The counter is shared with LoadTexture but the base differs: one load followed by one
        // generated page gives 1001, then 5002.
        Rml::TextureHandle h = 5000 + Rml::TextureHandle(textures_made);
        generated[h] = {size, {bytes.begin(), bytes.end()}};
        return h;
    }
    void ReleaseTexture(Rml::TextureHandle) override { ++textures_released; }
    void EnableScissorRegion(bool on) override {
        scissor = on;
        if (!on) region = {}; // as a renderer may forget it
    }
    void SetScissorRegion(Rml::Rectanglei r) override {
        region = r;
        // Adds one only when the region arrives with clipping off.
        regions_set_while_off += !scissor;
    }
};

struct LogCapture : Rml::SystemInterface {
    std::vector<std::string> lines;
    bool LogMessage(Rml::Log::Type, const std::string& m) override {
        lines.push_back(m);
        return true;
    }
    std::string All() const {
        std::string s;
        for (auto& l : lines) s += l + "\n";
        return s;
    }
};

inline std::string fonts_dir() {
    const char* d = std::getenv("KX3_FONTS");
    return d ? d : "assets/fonts";
}

class Engine : public ::testing::Test {
protected:
    RecordingRender render;
    LogCapture log;
    Rml::Context* context = nullptr;

    void SetUp() override {
        Rml::SetRenderInterface(&render);
        Rml::SetSystemInterface(&log);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(Rml::Initialise());
        context = Rml::CreateContext("test", {1280, 720});
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        // Shutdown comes first because the engine may still release resources or log through the
        // interfaces.
        Rml::Shutdown();
        Rml::SetSystemInterface(nullptr);
        Rml::SetRenderInterface(nullptr);
    }
    // A shown document from markup with a style sheet in <style>.
    Rml::ElementDocument* Doc(const std::string& style, const std::string& body) {
        std::string rml = "<rml><head><style>" + style + "</style></head><body>" + body + "</body></rml>";
        // Relative sources resolve against this path, so 'pic.png' is looked up in images as
        // "/test/pic.png".
        Rml::ElementDocument* d = context->LoadDocumentFromMemory(rml, "/test/doc.rml");
        if (d) d->Show();
        return d;
    }
    bool LoadFont(const std::string& file) { return Rml::LoadFontFace(fonts_dir() + "/" + file); }
    bool HaveFonts() { return std::ifstream(fonts_dir() + "/BarlowCondensed-Medium.ttf").good(); }
};

} // namespace rmltest

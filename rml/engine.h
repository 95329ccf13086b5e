// State the engine shares between its parts (one instance between
// Initialise and Shutdown).
#pragma once

#include "rml/context.h"
#include "rml/font.h"

#include <memory>
#include <unordered_map>

namespace Rml::detail {

struct Image {
    TextureHandle texture = 0;
    Vector2i size;
    bool tried = false;
};

} // namespace Rml::detail

namespace Rml {
struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Contains(Vector2f p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
    Rect Intersect(const Rect& o) const { return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)}; }
};

struct Clip {
    bool on = false;
    Rect r;
};

struct ElementDocument::PaintData {
    struct Batch {
        // The render interface may keep pointers into these until the
        // geometry is released.
        std::vector<Vertex> vertices;
        std::vector<int> indices;
        CompiledGeometryHandle geometry = 0;
        font::AtlasPage* page = nullptr;
        detail::Image* image = nullptr;
        Clip clip;
    };
    std::vector<Batch> batches;
    struct Hit {
        Element* el;
        Rect r;
        Clip clip;
    };
    std::vector<Hit> hits;
};

} // namespace Rml

namespace Rml::detail {

struct Engine {
    font::FontEngine fonts;
    std::unordered_map<std::string, Image> images; // by source path
    std::vector<std::unique_ptr<Context>> contexts;
    Image& LoadImage(const std::string& source);
};

// Null outside Initialise/Shutdown.
Engine* GetEngine();

// Fills `out` from markup text; false (with a message in `error`) when malformed.
bool ParseFragment(const std::string& rml, Element& parent, std::string& error);

// Layout of a document at the context's size.
void LayoutDocument(ElementDocument& doc, Vector2i size, float dp_ratio);
// Rebuilds the drawing batches and hit areas of a laid-out document.
void PaintDocument(ElementDocument& doc);
void RenderDocument(ElementDocument& doc);
void ReleasePaint(ElementDocument& doc);
Element* HitTest(ElementDocument& doc, Vector2f point);

} // namespace Rml::detail

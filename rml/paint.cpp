// Turns a laid-out document into batches of compiled geometry (one per run
// of equal texture and clip), and keeps the boxes the mouse can hit.
#include "rml/engine.h"
#include "rml/interfaces.h"

#include <algorithm>
#include <cmath>

namespace Rml {

namespace detail {
namespace {

struct Painter {
    ElementDocument& doc;
    Engine* eng;
    RenderInterface* ri;
    ElementDocument::PaintData& out;
    std::vector<Vertex> verts;
    std::vector<int> idx;
    font::AtlasPage* page = nullptr;
    Image* image = nullptr;
    Clip clip;

    void Flush() {
        if (!idx.empty() && ri) {
            ElementDocument::PaintData::Batch b;
            b.vertices = std::move(verts);
            b.indices = std::move(idx);
            b.geometry = ri->CompileGeometry(Span<const Vertex>(b.vertices.data(), b.vertices.size()),
                                             Span<const int>(b.indices.data(), b.indices.size()));
            b.page = page;
            b.image = image;
            b.clip = clip;
            out.batches.push_back(std::move(b));
        }
        verts.clear();
        idx.clear();
    }

    void Use(font::AtlasPage* p, Image* img, const Clip& c) {
        bool same_clip = c.on == clip.on && (!c.on || (c.r.x0 == clip.r.x0 && c.r.y0 == clip.r.y0 && c.r.x1 == clip.r.x1 && c.r.y1 == clip.r.y1));
        if (p == page && img == image && same_clip) return;
        Flush();
        page = p;
        image = img;
        clip = c;
    }

    void Quad(float x0, float y0, float x1, float y1, ColourbPremultiplied col, float u0 = 0, float v0 = 0, float u1 = 0, float v1 = 0) {
        if (x1 <= x0 || y1 <= y0) return;
        int base = int(verts.size());
        verts.push_back({{x0, y0}, col, {u0, v0}});
        verts.push_back({{x1, y0}, col, {u1, v0}});
        verts.push_back({{x1, y1}, col, {u1, v1}});
        verts.push_back({{x0, y1}, col, {u0, v1}});
        for (int k : {0, 1, 2, 0, 2, 3}) idx.push_back(base + k);
    }

    static ColourbPremultiplied Pre(Colourb c, float opacity) {
        float a = float(c.alpha) * opacity;
        auto ch = [&](byte v) { return byte(std::lround(float(v) * a / 255.0f)); };
        return {ch(c.red), ch(c.green), ch(c.blue), byte(std::lround(a))};
    }

    void Frame(const Rect& b, const ComputedValues& cv, float opacity, const Clip& c) {
        const float* bw = cv.border_width.data();
        float x0 = std::round(b.x0), y0 = std::round(b.y0), x1 = std::round(b.x1), y1 = std::round(b.y1);
        if (cv.background_color_.alpha > 0) {
            Use(nullptr, nullptr, c);
            Quad(x0, y0, x1, y1, Pre(cv.background_color_, opacity));
        }
        if (bw[0] > 0 || bw[1] > 0 || bw[2] > 0 || bw[3] > 0) {
            Use(nullptr, nullptr, c);
            float t = std::round(bw[0]), r = std::round(bw[1]), bo = std::round(bw[2]), l = std::round(bw[3]);
            if (cv.border_color[0].alpha) Quad(x0, y0, x1, y0 + t, Pre(cv.border_color[0], opacity));
            if (cv.border_color[2].alpha) Quad(x0, y1 - bo, x1, y1, Pre(cv.border_color[2], opacity));
            if (cv.border_color[3].alpha) Quad(x0, y0 + t, x0 + l, y1 - bo, Pre(cv.border_color[3], opacity));
            if (cv.border_color[1].alpha) Quad(x1 - r, y0 + t, x1, y1 - bo, Pre(cv.border_color[1], opacity));
        }
    }

    // An image or a sprite of the document's sheets over `r`.
    void Picture(const std::string& what, bool is_sprite_name, const Rect& r, float opacity, const Clip& c) {
        std::string source = what;
        Rect uv{0, 0, 1, 1};
        const Sprite* s = is_sprite_name ? doc.GetStyleSheet().FindSprite(what) : nullptr;
        if (is_sprite_name && !s) return;
        if (s) source = s->source;
        Image& img = eng->LoadImage(source);
        if (!img.texture || img.size.x <= 0 || img.size.y <= 0) return;
        if (s) uv = {s->x / float(img.size.x), s->y / float(img.size.y), (s->x + s->w) / float(img.size.x), (s->y + s->h) / float(img.size.y)};
        Use(nullptr, &img, c);
        Quad(std::round(r.x0), std::round(r.y0), std::round(r.x1), std::round(r.y1), Pre({255, 255, 255, 255}, opacity), uv.x0, uv.y0, uv.x1, uv.y1);
    }

    struct GlyphQuad {
        font::AtlasPage* page;
        float x0, y0, x1, y1, u0, v0, u1, v1;
    };
    std::vector<GlyphQuad> glyph_quads;
    std::vector<font::AtlasPage*> glyph_pages;

    void Text(ElementText& t, Vector2f origin, float opacity, const Clip& c) {
        ColourbPremultiplied col = Pre(t.computed.color_, opacity);
        if (col.alpha == 0) return;
        static_assert((font::FaceSize::kSubpixel & (font::FaceSize::kSubpixel - 1)) == 0);
        constexpr float steps = float(font::FaceSize::kSubpixel);
        glyph_quads.clear();
        glyph_pages.clear();
        for (const ElementText::Glyph& g : t.glyphs) {
            // The pen stays where the layout put it, to a sub-pixel step: a
            // pen rounded to whole pixels on its own would make equal
            // advances unequal gaps.
            float pen = (origin.x + g.position.x) * steps + 0.5f;
            if (!(std::fabs(pen) < 1e8f)) continue; // NaN too
            int step = int(pen);
            step -= float(step) > pen; // floor
            int phase = step & (font::FaceSize::kSubpixel - 1);
            float whole = float((step - phase) / font::FaceSize::kSubpixel);
            const font::GlyphInfo& gi = g.face->Glyph(g.index, phase);
            if (gi.page < 0) continue;
            font::AtlasPage& page = g.face->Page(gi.page);
            const float inv = 1.0f / float(page.size);
            float x = whole + float(gi.left);
            float y = std::round(origin.y + g.position.y) - float(gi.top);
            glyph_quads.push_back({&page, x, y, x + float(gi.width), y + float(gi.height), float(gi.atlas_x) * inv, float(gi.atlas_y) * inv,
                                   float(gi.atlas_x + gi.width) * inv, float(gi.atlas_y + gi.height) * inv});
            if (std::find(glyph_pages.begin(), glyph_pages.end(), &page) == glyph_pages.end()) glyph_pages.push_back(&page);
        }
        // One batch per atlas page rather than one per change of page: the
        // glyphs of one text share a colour, and coverage of one colour
        // blends the same in any order.
        auto open = std::find(glyph_pages.begin(), glyph_pages.end(), page);
        if (open != glyph_pages.end()) std::rotate(glyph_pages.begin(), open, open + 1);
        for (font::AtlasPage* p : glyph_pages) {
            Use(p, nullptr, c);
            for (const GlyphQuad& q : glyph_quads)
                if (q.page == p) Quad(q.x0, q.y0, q.x1, q.y1, col, q.u0, q.v0, q.u1, q.v1);
        }
    }

    void Paint(Element* e, Clip c, float opacity) {
        const ComputedValues& cv = e->computed;
        if (!e->layout.laid_out || cv.display_ == Style::Display::None) return;
        opacity *= cv.opacity_;
        if (opacity <= 0) return;
        Vector2f o = e->AbsoluteBorderOrigin(true);
        bool visible = cv.visibility_ == Style::Visibility::Visible;
        if (e->IsText()) {
            if (visible) Text(*static_cast<ElementText*>(e), o, opacity, c);
            return;
        }
        const Rml::Box& box = e->layout.box;
        Vector2f size = box.GetSize(BoxArea::Border);
        bool hit = cv.pointer_events_ == Style::PointerEvents::Auto;
        if (visible) {
            if (!e->layout.fragment_pos.empty()) {
                for (size_t k = 0; k < e->layout.fragment_pos.size(); ++k) {
                    Vector2f p = o + e->layout.fragment_pos[k];
                    Rect r{p.x, p.y, p.x + e->layout.fragment_size[k].x, p.y + e->layout.fragment_size[k].y};
                    Frame(r, cv, opacity, c);
                    if (hit) out.hits.push_back({e, r, c});
                }
            } else {
                Rect r{o.x, o.y, o.x + size.x, o.y + size.y};
                Frame(r, cv, opacity, c);
                Vector2f pp = o + box.GetPosition(BoxArea::Padding), ps = box.GetSize(BoxArea::Padding);
                if (cv.has_decorator()) {
                    bool sprite = cv.decorator_.find('.') == std::string::npos;
                    Picture(cv.decorator_, sprite, {pp.x, pp.y, pp.x + ps.x, pp.y + ps.y}, opacity, c);
                }
                if (e->GetTagName() == "img") {
                    Vector2f cp = o + box.GetPosition(BoxArea::Content);
                    Rect cr{cp.x, cp.y, cp.x + box.content.x, cp.y + box.content.y};
                    std::string sprite = e->GetAttribute("sprite");
                    if (!sprite.empty()) Picture(sprite, true, cr, opacity, c);
                    else if (!e->GetAttribute("src").empty()) {
                        std::string url = doc.GetSourceURL();
                        Picture(JoinPath(url.substr(0, url.find_last_of('/') + 1), e->GetAttribute("src")), false, cr, opacity, c);
                    }
                }
                if (hit) out.hits.push_back({e, r, c});
            }
        }
        Clip inner = c;
        if (cv.overflow_x_ != Style::Overflow::Visible || cv.overflow_y_ != Style::Overflow::Visible) {
            Vector2f pp = o + box.GetPosition(BoxArea::Padding), ps = box.GetSize(BoxArea::Padding);
            Rect pr{std::round(pp.x), std::round(pp.y), std::round(pp.x + ps.x), std::round(pp.y + ps.y)};
            inner.r = c.on ? c.r.Intersect(pr) : pr;
            inner.on = true;
        }
        // Painting order: positioned children with negative z-index, the
        // flow, then the other positioned children by z-index.
        std::vector<Element*> later;
        for (int i = 0; i < e->GetNumChildren(); ++i) {
            Element* ch = e->GetChild(i);
            if (!ch->IsText() && ch->computed.position_ != Style::Position::Static) later.push_back(ch);
        }
        std::stable_sort(later.begin(), later.end(), [](Element* a, Element* b) { return a->computed.z_index_ < b->computed.z_index_; });
        for (Element* ch : later)
            if (ch->computed.z_index_ < 0) Paint(ch, ch->computed.position_ == Style::Position::Fixed ? Clip{} : inner, opacity);
        for (int i = 0; i < e->GetNumChildren(); ++i) {
            Element* ch = e->GetChild(i);
            if (ch->IsText() || ch->computed.position_ == Style::Position::Static) Paint(ch, inner, opacity);
        }
        for (Element* ch : later)
            if (ch->computed.z_index_ >= 0) Paint(ch, ch->computed.position_ == Style::Position::Fixed ? Clip{} : inner, opacity);
    }
};

} // namespace

void ReleasePaint(ElementDocument& doc) {
    if (!doc.paint) return;
    RenderInterface* ri = GetRenderInterface();
    for (auto& b : doc.paint->batches)
        if (ri && b.geometry) ri->ReleaseGeometry(b.geometry);
    doc.paint->batches.clear();
    doc.paint->hits.clear();
}

void PaintDocument(ElementDocument& doc) {
    if (!doc.paint) doc.paint = std::make_unique<ElementDocument::PaintData>();
    ReleasePaint(doc);
    Engine* eng = GetEngine();
    if (!eng) return;
    Painter p{doc, eng, GetRenderInterface(), *doc.paint, {}, {}, nullptr, nullptr, {}, {}, {}};
    p.Paint(&doc, Clip{}, 1.0f);
    p.Flush();
}

void RenderDocument(ElementDocument& doc) {
    RenderInterface* ri = GetRenderInterface();
    if (!ri || !doc.paint) return;
    bool on = false, region_set = false; // the region is set again each time clipping turns on
    Rect cur{};
    for (auto& b : doc.paint->batches) {
        if (b.clip.on != on) {
            ri->EnableScissorRegion(b.clip.on);
            on = b.clip.on;
            region_set = false;
        }
        if (on && (!region_set || b.clip.r.x0 != cur.x0 || b.clip.r.y0 != cur.y0 || b.clip.r.x1 != cur.x1 || b.clip.r.y1 != cur.y1)) {
            cur = b.clip.r;
            region_set = true;
            // Extreme style values can give any float here.
            auto to_int = [](float v) { return std::isfinite(v) ? int(std::clamp(v, -1e8f, 1e8f)) : 0; };
            int x0 = to_int(cur.x0), y0 = to_int(cur.y0);
            int x1 = std::max(x0, to_int(cur.x1)), y1 = std::max(y0, to_int(cur.y1));
            ri->SetScissorRegion(Rectanglei::FromCorners({x0, y0}, {x1, y1}));
        }
        TextureHandle tex = b.page ? b.page->Texture() : b.image ? b.image->texture : 0;
        ri->RenderGeometry(b.geometry, {0, 0}, tex);
    }
    if (on) ri->EnableScissorRegion(false);
}

Element* HitTest(ElementDocument& doc, Vector2f point) {
    if (!doc.paint) return nullptr;
    auto& hits = doc.paint->hits;
    for (size_t i = hits.size(); i-- > 0;) {
        const auto& h = hits[i];
        if (h.r.Contains(point) && (!h.clip.on || h.clip.r.Contains(point))) return h.el;
    }
    return nullptr;
}

} // namespace detail
} // namespace Rml

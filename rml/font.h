// Font faces on FreeType: a glyph atlas per face and size, kerning (the
// font's positioning tables through HarfBuzz), and the
// choice of a fallback face for characters the element's font lacks.
#pragma once

#include "rml/style.h"
#include "rml/types.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Rml::font {

class FaceSize;

// A loaded font file.
struct Face {
    void* ft = nullptr;  // FT_Face
    void* hb_face = nullptr; // hb_face_t over the same bytes
    std::string family;  // lower case
    Style::FontWeight weight = Style::FontWeight::Normal;
    Style::FontStyle style = Style::FontStyle::Normal;
    bool fallback = false;
    int id = 0;
    ~Face();
};

// One texture page of a face size's glyphs, white with the glyph coverage
// as alpha (premultiplied).
struct AtlasPage {
    static constexpr int kFirstSize = 256, kMaxSize = 1024; // a face size's first page, and the later ones
    int size = kFirstSize;
    std::vector<byte> pixels; // size * size * 4
    TextureHandle texture = 0;
    bool dirty = true;
    int shelf_x = 0, shelf_y = 0, shelf_h = 0;
    TextureHandle Texture(); // made or remade when dirty
    void ReleaseTexture();
};

struct GlyphInfo {
    float advance = 0; // unhinted, as the layout places pens
    int left = 0, top = 0, width = 0, height = 0; // bitmap placement from the pen at the baseline
    int page = -1, atlas_x = 0, atlas_y = 0;
};

class FaceSize {
public:
    // `size64`: the size in 1/64 pixel, so that text at any scale keeps the
    // widths it has at whole sizes, scaled.
    FaceSize(Face* face, int size64);
    ~FaceSize();
    // Pens are placed to a 1/kSubpixel pixel: a glyph has a bitmap per phase.
    static constexpr int kSubpixel = 4;
    // The glyph rendered with its pen `phase` / kSubpixel pixel right of a
    // whole pixel.
    const GlyphInfo& Glyph(uint32_t index, int phase = 0);
    AtlasPage& Page(int i) { return *pages[size_t(i)]; }
    Face* face;
    int size64;
    float ascent = 0, descent = 0, x_height = 0;
    void ReleaseTextures();

private:
    void* ft_size = nullptr;
    void* hb_font = nullptr; // hb_font_t at this size, for kerning from the font's positioning tables
    friend class FontSet;
    std::unordered_map<uint32_t, GlyphInfo> glyphs;
    std::vector<std::unique_ptr<AtlasPage>> pages;
};

struct ShapedGlyph {
    FaceSize* face;
    uint32_t index;
    uint32_t codepoint;
    uint32_t byte_offset; // into the shaped text
    uint32_t byte_length;
    float x;              // pen position from the start of the text
    float advance;
};

// The faces an element's text uses: the chosen face at one size, and the
// fallback faces by the current fallback order.
class FontSet {
public:
    FaceSize* primary = nullptr;
    float ascent = 0, descent = 0, x_height = 0, size = 0;
    // Appends the glyphs of `text` (UTF-8; bad bytes become U+FFFD) with pen
    // positions from `x`; returns the pen position after the text.
    float Shape(std::string_view text, float x, std::vector<ShapedGlyph>& out, uint32_t byte_base = 0);
    float Width(std::string_view text);

    struct Pick { FaceSize* face; uint32_t index; };
    Pick Find(uint32_t codepoint);
    std::vector<Face*> chain; // primary first, then fallbacks in order
    class FontEngine* engine = nullptr;
    int size64 = 0; // in 1/64 pixel
    Style::FontWeight weight = Style::FontWeight::Normal;
    Style::FontStyle style = Style::FontStyle::Normal;

private:
    FaceSize* fallback_sizes(Face* f);
    std::unordered_map<uint32_t, Pick> picks;
    // Shaped texts by their bytes: menus lay out the same texts again and again.
    std::unordered_map<std::string, std::vector<ShapedGlyph>> shaped;
    void* hb_buffer = nullptr;
    float ShapeRun(std::string_view text, FaceSize* face, const std::vector<uint32_t>& cps, const std::vector<uint32_t>& offsets,
                   float x, std::vector<ShapedGlyph>& out);

public:
    FontSet() = default;
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;
};

class FontEngine {
public:
    FontEngine();
    ~FontEngine();
    bool LoadFace(const std::string& path, const std::string& family, Style::FontStyle style, Style::FontWeight weight, bool fallback,
                  bool family_given, bool style_given);
    void SetFallbackOrder(const StringList& families);
    // The font set for a family list ("a,b", lower case), or null when no face is loaded.
    FontSet* Get(const std::string& families, Style::FontWeight weight, Style::FontStyle style, float size);
    // Drops every size, glyph and atlas (their textures released).
    void ReleaseResources();
    void ReleaseTextures();
    uint64_t Generation() const { return generation; }
    size_t FaceCount() const { return faces.size(); }
    // Family names of the loaded faces, lower case, in load order.
    std::vector<std::string> Families() const;
    FaceSize* SizeFor(Face* face, int size64);

private:
    FaceSize* Size(Face* face, int size64);
    Face* Match(const std::vector<Face*>& candidates, Style::FontWeight weight, Style::FontStyle style) const;
    void* library = nullptr;
    std::vector<std::unique_ptr<Face>> faces;
    std::vector<std::string> fallback_order;
    std::unordered_map<std::string, std::unique_ptr<FontSet>> sets;
    std::unordered_map<uint64_t, std::unique_ptr<FaceSize>> sizes;
    uint64_t generation = 1;
};

// Decodes one UTF-8 character at `i`, advancing it; bad bytes give U+FFFD.
uint32_t DecodeUtf8(std::string_view s, size_t& i);

} // namespace Rml::font

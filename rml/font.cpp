/*
 * Loads font files through FreeType and HarfBuzz, picks a face for each character, places glyphs
 * along a line and keeps their bitmaps in texture atlases. FontEngine owns faces, sizes and sets;
 * Get builds a FontSet, whose Shape splits text into single-face runs, and FaceSize::Glyph
 * rasterises into AtlasPage pixels that Texture uploads on demand. Sizes point into faces and sets
 * point into sizes, so they are torn down in the order sets, sizes, faces, library. Loading a
 * face, changing the fallback order or releasing resources destroys the sets and raises
 * generation, after which FontSet pointers from Get are dead.
 */
#include "rml/font.h"

#include "rml/interfaces.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Rml::font {

// FT_Done_Face also runs the finaliser LoadFace installs, which drops FreeType's reference to the
// font bytes. The null checks cover a Face that LoadFace abandons before either handle is set.
Face::~Face() {
    if (hb_face) hb_face_destroy((hb_face_t*)hb_face);
    if (ft) FT_Done_Face((FT_Face)ft);
}

namespace {
FT_Face ftf(const Face* f) { return (FT_Face)f->ft; }
} // namespace

namespace {
// A font file's bytes. Read from disk by the default file interface, the
// file is mapped rather than copied: the large faces are read only where a
// glyph or table is used, not in full at start-up. Null when the file cannot
// be had or is empty.
hb_blob_t* font_bytes(const std::string& path) {
    // The caller receives one reference to the blob on both paths. An empty file is turned into
    // null here so that LoadFace has a single failure to test for.
    if (UsesDefaultFileInterface()) {
        hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
        if (blob && hb_blob_get_length(blob) == 0) {
            hb_blob_destroy(blob);
            return nullptr;
        }
        return blob;
    }
    auto* data = new std::string;
    FileInterface* fi = GetFileInterface();
    if (!fi || !fi->LoadFile(path, *data) || data->empty()) {
        delete data;
        return nullptr;
    }
    // The heap string now belongs to the blob: HarfBuzz calls the lambda when the last reference
    // goes, so the bytes stay put for as long as either face reads them.
    return hb_blob_create(data->data(), unsigned(data->size()), HB_MEMORY_MODE_READONLY, data,
                          [](void* d) { delete (std::string*)d; });
}

std::string lower(std::string s) {
    // The cast matters because std::tolower is undefined for negative values, which bytes of 0x80
    // and above are where char is signed.
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

// The typographic family (name 16) when the font has one: static faces of a
// family often carry the weight in the plain family name.
std::string family_of(FT_Face f) {
    FT_UInt n = FT_Get_Sfnt_Name_Count(f);
    for (FT_UInt i = 0; i < n; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(f, i, &name) || name.name_id != TT_NAME_ID_TYPOGRAPHIC_FAMILY) continue;
        std::string out;
        if (name.platform_id == TT_PLATFORM_MICROSOFT || name.platform_id == TT_PLATFORM_APPLE_UNICODE) {
            // These platforms store names as big-endian 16-bit units, so the bytes 00 41 give 'A'.
            // Units outside ASCII are dropped, and an odd last byte is ignored.
            for (FT_UInt k = 0; k + 1 < name.string_len; k += 2) {
                unsigned c = unsigned(name.string[k]) << 8 | name.string[k + 1];
                if (c < 0x80) out += char(c);
            }
        } else {
            for (FT_UInt k = 0; k < name.string_len; ++k)
                if (name.string[k] < 0x80) out += char(name.string[k]);
        }
        // A record left with no ASCII characters is passed over, and a later record with the same
        // name id may still supply the family.
        if (!out.empty()) return out;
    }
    return f->family_name ? f->family_name : "";
}
} // namespace

// Decodes one character at i and moves i past it; i must be below s.size(). Bad input yields
// U+FFFD and still advances i by at least one byte, so loops over text end. For example E2 82 AC
// has n = 2: the lead byte leaves 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364, which is
// U+20AC.
uint32_t DecodeUtf8(std::string_view s, size_t& i) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) { ++i; return c; }
    size_t n = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    // Covers a stray continuation byte, an impossible lead byte and a sequence cut off by the end
    // of the text. Just one byte is consumed, so decoding resumes at the next.
    if (n == 0 || i + n >= s.size()) { ++i; return 0xFFFD; }
    uint32_t cp = c & (0x3Fu >> n);
    for (size_t k = 1; k <= n; ++k) {
        unsigned char d = (unsigned char)s[i + k];
        if ((d & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        cp = cp << 6 | (d & 0x3F);
    }
    i += n + 1;
    static const uint32_t min_for[4] = {0, 0x80, 0x800, 0x10000};
    // Rejects values past Unicode's end, surrogates and overlong forms, such as E0 80 80, which
    // decodes to 0 but needs at least 0x800 for three bytes. The whole sequence has been consumed
    // by now, unlike in the failures above.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) || cp < min_for[n]) return 0xFFFD;
    return cp;
}

// Uploads lazily: glyphs added since the last call only set dirty, so many of them cost one
// upload. The handle can change after a glyph is added, so ask again for each use rather than
// storing it.
TextureHandle AtlasPage::Texture() {
    if (!dirty) return texture;
    RenderInterface* ri = GetRenderInterface();
    // The page stays dirty here, so the upload is tried again once a render interface exists.
    if (!ri) return 0;
    if (texture) ri->ReleaseTexture(texture);
    texture = ri->GenerateTexture(Span<const byte>(pixels.data(), pixels.size()), {size, size});
    dirty = false;
    return texture;
}

void AtlasPage::ReleaseTexture() {
    if (texture)
        if (RenderInterface* ri = GetRenderInterface()) ri->ReleaseTexture(texture);
    texture = 0;
    // The pixels remain in memory; marking the page dirty makes the next Texture call upload them
    // again.
    dirty = true;
}

// The size is in 1/64 pixel, so 16 pixels is 1024. If FreeType can't make the size, ft_size stays
// unset and Glyph returns entries without a bitmap or advance.
FaceSize::FaceSize(Face* f, int size) : face(f), size64(size) {
    FT_Size s = nullptr;
    if (FT_New_Size(ftf(f), &s) == 0) {
        ft_size = s;
        // FT_Set_Char_Size changes the face's active size, and the sizes of one face share a
        // single FT_Face. Without this call it would resize whichever one was used last.
        FT_Activate_Size(s);
        // At 72 dpi a point equals a pixel, so the size passes through unconverted.
        FT_Set_Char_Size(ftf(f), 0, FT_F26Dot6(size), 72, 72);
        ascent = float(s->metrics.ascender) / 64.0f;
        // FreeType's descender is normally negative, below the baseline; descent is kept as a
        // positive distance.
        descent = -float(s->metrics.descender) / 64.0f;
        TT_OS2* os2 = (TT_OS2*)FT_Get_Sfnt_Table(ftf(f), FT_SFNT_OS2);
        // The sxHeight field exists from version 2 of the OS/2 table on. It is in font units: 1024
        // of 2048 units per em at 16 pixels gives 8. Without a usable value, half the ascent
        // stands in.
        if (os2 && os2->version >= 2 && ftf(f)->units_per_EM)
            x_height = float(os2->sxHeight) * float(size) / 64.0f / float(ftf(f)->units_per_EM);
        if (x_height <= 0) x_height = ascent * 0.5f;
    }
    if (f->hb_face) {
        hb_font_t* font = hb_font_create((hb_face_t*)f->hb_face);
        hb_font_set_scale(font, size, size); // positions in 1/64 pixel
        hb_font = font;
    }
}

// The Face must still be alive here, because FT_Done_Size unlinks the size from it. The textures
// go back to the render interface before the pages that hold their handles are destroyed.
FaceSize::~FaceSize() {
    if (hb_font) hb_font_destroy((hb_font_t*)hb_font);
    ReleaseTextures();
    if (ft_size) FT_Done_Size((FT_Size)ft_size);
}

void FaceSize::ReleaseTextures() {
    for (auto& p : pages) p->ReleaseTexture();
}

// Returns a glyph's metrics and atlas place, rasterising on first use. Each horizontal phase, a
// step of 1/kSubpixel pixel, is cached as its own bitmap. Failures are cached too, so a glyph that
// can't be loaded or drawn isn't tried again.
const GlyphInfo& FaceSize::Glyph(uint32_t index, int phase) {
    phase = std::clamp(phase, 0, kSubpixel - 1);
    uint32_t key = index * uint32_t(kSubpixel) + uint32_t(phase); // glyph indices are 16-bit
    auto it = glyphs.find(key);
    if (it != glyphs.end()) return it->second;
    GlyphInfo g;
    if (ft_size) {
        // Another size of the same face may have been active since the last call, and
        // FT_Load_Glyph uses the active one.
        FT_Activate_Size((FT_Size)ft_size);
        // Light hinting touches only vertical positions, so a horizontal
        // shift of the outline is the same glyph a fraction further right.
        if (FT_Load_Glyph(ftf(face), index, FT_LOAD_TARGET_LIGHT) == 0) {
            FT_GlyphSlot slot = ftf(face)->glyph;
            // This is the unhinted advance in 16.16 fixed point, and it is read before the outline
            // is shifted, so it's the same for every phase.
            g.advance = float(slot->linearHoriAdvance) / 65536.0f;
            if (phase && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_Translate(&slot->outline, phase * 64 / kSubpixel, 0);
            if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 && slot->bitmap.width > 0 && slot->bitmap.rows > 0 &&
                slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                int w = int(slot->bitmap.width), h = int(slot->bitmap.rows);
                g.left = slot->bitmap_left;
                g.top = slot->bitmap_top;
                g.width = w;
                g.height = h;
                // A glyph too large for the biggest page keeps its metrics and advance but gets no
                // place in the atlas.
                if (w + 2 <= AtlasPage::kMaxSize && h + 2 <= AtlasPage::kMaxSize) {
                    // Shelf packing with a pixel of space around each glyph.
                    AtlasPage* page = pages.empty() ? nullptr : pages.back().get();
                    // Glyphs go left to right on a shelf as tall as its tallest glyph. A
                    // 10-pixel-wide glyph at x = 1 fills columns 1 to 10, column 11 stays empty
                    // and the next starts at 12. Only the newest page is tried; room left on
                    // earlier ones isn't revisited.
                    if (page && page->shelf_x + w + 1 > page->size) {
                        page->shelf_x = 1;
                        page->shelf_y += page->shelf_h + 1;
                        page->shelf_h = 0;
                    }
                    // The test on w is needed because moving to a new shelf doesn't help a glyph
                    // wider than a small first page.
                    if (!page || page->shelf_y + h + 1 > page->size || w + 2 > page->size) {
                        // Small first pages keep rarely used sizes cheap; busy ones get big pages.
                        pages.push_back(std::make_unique<AtlasPage>());
                        page = pages.back().get();
                        page->size = pages.size() == 1 && w + 2 <= AtlasPage::kFirstSize && h + 2 <= AtlasPage::kFirstSize
                                         ? AtlasPage::kFirstSize
                                         : AtlasPage::kMaxSize;
                        page->pixels.assign(size_t(page->size) * size_t(page->size) * 4, 0);
                        page->shelf_x = 1;
                        page->shelf_y = 1;
                    }
                    g.page = int(pages.size()) - 1;
                    g.atlas_x = page->shelf_x;
                    g.atlas_y = page->shelf_y;
                    for (int y = 0; y < h; ++y) {
                        // Rows are stepped by pitch, since a bitmap row may take more bytes than
                        // the glyph is wide.
                        const unsigned char* src = slot->bitmap.buffer + ptrdiff_t(y) * slot->bitmap.pitch;
                        byte* dst = page->pixels.data() + (size_t(g.atlas_y + y) * size_t(page->size) + size_t(g.atlas_x)) * 4;
                        // The coverage goes into all four channels, which makes white with
                        // premultiplied alpha: coverage 128 becomes 128, 128, 128, 128.
                        for (int x = 0; x < w; ++x) std::memset(dst + x * 4, src[x], 4);
                    }
                    page->shelf_x += w + 1;
                    page->shelf_h = std::max(page->shelf_h, h);
                    page->dirty = true;
                }
            }
        }
    }
    return glyphs.emplace(key, g).first->second;
}

// Walks the chain for the first face that has the character and remembers the answer. When none
// has it, the pick is the primary face with glyph 0, the font's missing-glyph shape, and that is
// remembered as well.
FontSet::Pick FontSet::Find(uint32_t cp) {
    auto it = picks.find(cp);
    if (it != picks.end()) return it->second;
    Pick p{primary, 0};
    for (Face* f : chain) {
        FT_UInt idx = FT_Get_Char_Index(ftf(f), cp);
        if (idx) {
            p = {f == primary->face ? primary : nullptr, idx};
            // Fallback sizes are created only here, when a character first needs one, so a long
            // chain costs little until it is used.
            if (!p.face) p.face = fallback_sizes(f);
            break;
        }
    }
    picks.emplace(cp, p);
    return p;
}

FontSet::~FontSet() {
    if (hb_buffer) hb_buffer_destroy((hb_buffer_t*)hb_buffer);
}

// One run of characters drawn from one face: positions from HarfBuzz (the
// font's kerning), or plain advances when it cannot map glyphs one to one.
float FontSet::ShapeRun(std::string_view text, FaceSize* face, const std::vector<uint32_t>& cps, const std::vector<uint32_t>& offsets,
                        float x, std::vector<ShapedGlyph>& out) {
    size_t n = cps.size();
    // A single character has no neighbour to kern with, so it goes straight to the plain advances
    // below.
    if (face->hb_font && n > 1) {
        if (!hb_buffer) hb_buffer = hb_buffer_create();
        hb_buffer_t* buf = (hb_buffer_t*)hb_buffer;
        hb_buffer_clear_contents(buf);
        hb_buffer_add_codepoints(buf, cps.data(), int(n), 0, int(n));
        hb_buffer_guess_segment_properties(buf);
        // Kerning only: ligatures would merge characters the line breaker and
        // the text lines count one by one.
        static const hb_feature_t features[] = {{HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u}, {HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u},
                                                {HB_TAG('d', 'l', 'i', 'g'), 0, 0, ~0u}, {HB_TAG('k', 'e', 'r', 'n'), 1, 0, ~0u}};
        hb_shape((hb_font_t*)face->hb_font, buf, features, 4);
        unsigned count = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
        // The callers rely on one glyph per character in text order. Right-to-left runs, merged or
        // split characters and reordered clusters fail this test and take the plain path.
        bool one_to_one = count == n && hb_buffer_get_direction(buf) == HB_DIRECTION_LTR;
        for (unsigned k = 0; one_to_one && k < count; ++k) one_to_one = info[k].cluster == k;
        if (one_to_one) {
            for (unsigned k = 0; k < count; ++k) {
                // After shaping, HarfBuzz's codepoint field holds the glyph index; the original
                // character is still in cps.
                uint32_t index = info[k].codepoint;
                float adv = float(pos[k].x_advance) / 64.0f;
                uint32_t end = k + 1 < n ? offsets[k + 1] : uint32_t(text.size());
                out.push_back({face, index, cps[k], offsets[k], end - offsets[k], x, adv});
                x += adv;
            }
            return x;
        }
    }
    for (size_t k = 0; k < n; ++k) {
        uint32_t index = Find(cps[k]).index; // the run's face, by how runs are made
        const GlyphInfo& g = face->Glyph(index);
        uint32_t end = k + 1 < n ? offsets[k + 1] : uint32_t(text.size());
        out.push_back({face, index, cps[k], offsets[k], end - offsets[k], x, g.advance});
        x += g.advance;
    }
    return x;
}

// Appends the glyphs of text to out, starting at x, and returns the pen position after the last
// one, or x for empty text. The cache holds each string laid out from pen 0 and byte 0; every call
// copies it, adding x and byte_base, so one entry serves the same string anywhere.
float FontSet::Shape(std::string_view text, float x, std::vector<ShapedGlyph>& out, uint32_t byte_base) {
    auto it = shaped.find(std::string(text));
    if (it == shaped.end()) {
        std::vector<ShapedGlyph> glyphs;
        std::vector<uint32_t> cps, offsets;
        FaceSize* run_face = nullptr;
        size_t run_start = 0;
        float pen = 0;
        size_t i = 0;
        auto flush = [&](size_t end) {
            if (cps.empty()) return;
            pen = ShapeRun(text.substr(run_start, end - run_start), run_face, cps, offsets, pen, glyphs);
            // ShapeRun counts bytes from the start of the run and appends one glyph per character,
            // so the last cps.size() glyphs are this run's. In "ab" followed by a fallback
            // character, the second run starts at byte 2 and its offset 0 becomes 2.
            for (size_t k = glyphs.size() - cps.size(); k < glyphs.size(); ++k) glyphs[k].byte_offset += uint32_t(run_start);
            cps.clear();
            offsets.clear();
        };
        while (i < text.size()) {
            size_t start = i;
            uint32_t cp = DecodeUtf8(text, i);
            Pick p = Find(cp);
            if (p.face != run_face) {
                // The pending run must be shaped before run_face and run_start change, as flush
                // reads both.
                flush(start);
                run_face = p.face;
                run_start = start;
            }
            cps.push_back(cp);
            offsets.push_back(uint32_t(start - run_start));
        }
        flush(text.size());
        // Clearing comes before the insertion so that the iterator used below stays valid.
        if (shaped.size() > 4096) shaped.clear();
        it = shaped.emplace(std::string(text), std::move(glyphs)).first;
    }
    float end = x;
    for (const ShapedGlyph& g : it->second) {
        out.push_back(g);
        out.back().x += x;
        out.back().byte_offset += byte_base;
        end = out.back().x + g.advance;
    }
    return end;
}

// Measuring fills the same cache, so drawing the text afterwards needs no second shaping.
float FontSet::Width(std::string_view text) {
    std::vector<ShapedGlyph> tmp;
    return Shape(text, 0, tmp);
}

FontEngine::FontEngine() {
    FT_Library lib = nullptr;
    // If FreeType fails to start, library stays null: LoadFace then refuses every file and, with
    // no faces, Get returns null.
    if (FT_Init_FreeType(&lib) == 0) library = lib;
}

FontEngine::~FontEngine() {
    // FT_Done_Size needs its face and FT_Done_Face needs the library, so the order here can't be
    // changed.
    sets.clear();
    sizes.clear();
    faces.clear();
    if (library) FT_Done_FreeType((FT_Library)library);
}

// Adds a face to the end of the list, or logs and returns false with the list unchanged. The
// family and style come from the font unless marked as given, and the weight does when it is Auto.
bool FontEngine::LoadFace(const std::string& path, const std::string& family, Style::FontStyle style, Style::FontWeight weight,
                          bool fallback, bool family_given, bool style_given) {
    if (!library) return false;
    hb_blob_t* blob = font_bytes(path);
    if (!blob) {
        Log::Message(Log::LT_ERROR, "font: %s can't be read", path.c_str());
        return false;
    }
    auto face = std::make_unique<Face>();
    unsigned size = 0;
    const char* bytes = hb_blob_get_data(blob, &size);
    FT_Face ft = nullptr;
    if (FT_New_Memory_Face((FT_Library)library, (const FT_Byte*)bytes, FT_Long(size), 0, &ft)) {
        // No finaliser is installed yet, so the blob's one reference has to be dropped by hand.
        hb_blob_destroy(blob);
        face->ft = nullptr;
        Log::Message(Log::LT_ERROR, "font: %s isn't a font FreeType reads", path.c_str());
        return false;
    }
    face->ft = ft;
    // The bytes must outlive the FreeType face: it holds one reference to
    // them, released by its generic finaliser, and HarfBuzz's face the other.
    face->hb_face = hb_face_create(blob, 0);
    ft->generic.data = blob;
    ft->generic.finalizer = [](void* obj) { hb_blob_destroy((hb_blob_t*)((FT_Face)obj)->generic.data); };
    if (!FT_IS_SCALABLE(ft)) {
        Log::Message(Log::LT_ERROR, "font: %s has no outlines", path.c_str());
        // From here on an early return needs no cleanup of its own: the Face destructor releases
        // both handles and, through them, the bytes.
        return false;
    }
    // Families are stored in lower case and compared exactly, so the names passed to Get must be
    // in lower case too.
    face->family = lower(family_given ? family : family_of(ft));
    face->style = style_given ? style : (ft->style_flags & FT_STYLE_FLAG_ITALIC) ? Style::FontStyle::Italic : Style::FontStyle::Normal;
    if (weight == Style::FontWeight::Auto) {
        TT_OS2* os2 = (TT_OS2*)FT_Get_Sfnt_Table(ft, FT_SFNT_OS2);
        weight = os2 && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000 ? Style::FontWeight(os2->usWeightClass)
                 : (ft->style_flags & FT_STYLE_FLAG_BOLD) ? Style::FontWeight::Bold : Style::FontWeight::Normal;
    }
    face->weight = weight;
    face->fallback = fallback;
    // The id is the face's index in faces. Size builds its keys from it and Get indexes its used
    // list with it, so faces mustn't be reordered or removed singly.
    face->id = int(faces.size());
    faces.push_back(std::move(face));
    sets.clear(); // fallback chains change
    ++generation;
    return true;
}

// Gives one lower-case entry per face in load order, so a family with several faces appears
// several times.
std::vector<std::string> FontEngine::Families() const {
    std::vector<std::string> out;
    for (auto& f : faces) out.push_back(f->family);
    return out;
}

void FontEngine::SetFallbackOrder(const StringList& families) {
    fallback_order.clear();
    for (const std::string& f : families) fallback_order.push_back(lower(f));
    sets.clear();
    ++generation;
}

// Picks the lowest score: the distance in weight, plus 10000 for the wrong style, so style
// outweighs any difference between weights of 1 to 1000. Asked for 400 italic, a 900 italic scores
// 500 and beats a 400 upright at 10000. On a tie the earlier candidate wins; no candidates gives
// null.
Face* FontEngine::Match(const std::vector<Face*>& cands, Style::FontWeight weight, Style::FontStyle style) const {
    Face* best = nullptr;
    int best_score = 1 << 30;
    int w = weight == Style::FontWeight::Auto ? 400 : int(weight);
    for (Face* f : cands) {
        int score = std::abs(int(f->weight) - w) + (f->style == style ? 0 : 10000);
        if (score < best_score) { best = f; best_score = score; }
    }
    return best;
}

// Sizes are shared by all sets that use the same face at the same 1/64-pixel size, and with them
// the atlas pages.
FaceSize* FontEngine::Size(Face* face, int size64) {
    uint64_t key = uint64_t(face->id) << 32 | uint32_t(size64);
    auto& slot = sizes[key];
    if (!slot) slot = std::make_unique<FaceSize>(face, size64);
    return slot.get();
}

// Returns the set for a comma-separated family list, or null while no face is loaded. The engine
// owns it, and it lasts until sets is next cleared.
FontSet* FontEngine::Get(const std::string& families, Style::FontWeight weight, Style::FontStyle style, float size) {
    if (faces.empty()) return nullptr;
    // Rounding to 1/64 pixel lets nearly equal sizes share a set: 12.3 gives 787.2, stored as 787,
    // so the set's size reads 12.296875.
    int size64 = int(std::lround(std::clamp(size, 1.0f, 1000.0f) * 64));
    std::string key = families;
    key += '|';
    key += std::to_string(int(weight)) + '|' + std::to_string(int(style)) + '|' + std::to_string(size64);
    auto it = sets.find(key);
    if (it != sets.end()) return it->second.get();
    auto set = std::make_unique<FontSet>();
    set->size64 = size64;
    set->weight = weight;
    set->style = style;
    // The primary face: the first listed family that has a regular face, or
    // else only fallback faces (a family loaded for its letters may still be
    // named as the font of a language's text).
    Face* primary = nullptr;
    size_t i = 0;
    while (!primary && i <= families.size()) {
        size_t j = families.find(',', i);
        if (j == std::string::npos) j = families.size();
        // Names are taken as they stand between commas, so a space after a comma becomes part of
        // the name and prevents a match.
        std::string fam = families.substr(i, j - i);
        std::vector<Face*> c;
        for (auto& f : faces)
            if (!f->fallback && f->family == fam) c.push_back(f.get());
        if (c.empty())
            for (auto& f : faces)
                if (f->family == fam) c.push_back(f.get());
        primary = Match(c, weight, style);
        i = j + 1;
    }
    if (!primary) {
        std::vector<Face*> c;
        for (auto& f : faces)
            if (!f->fallback) c.push_back(f.get());
        if (c.empty())
            for (auto& f : faces) c.push_back(f.get());
        // Without a matching family the first loaded regular family stands in.
        std::vector<Face*> first;
        for (Face* f : c)
            if (f->family == c[0]->family) first.push_back(f);
        primary = Match(first, weight, style);
    }
    set->chain.push_back(primary);
    // Fallbacks: the families of the fallback order first, then every other
    // fallback face in load order.
    std::vector<bool> used(faces.size());
    // The primary may itself be a fallback face; marking it keeps it from entering the chain
    // twice.
    used[size_t(primary->id)] = true;
    for (const std::string& fam : fallback_order) {
        std::vector<Face*> c;
        for (auto& f : faces)
            if (f->fallback && f->family == fam && !used[size_t(f->id)]) c.push_back(f.get());
        if (Face* f = Match(c, weight, style)) {
            set->chain.push_back(f);
            used[size_t(f->id)] = true;
        }
    }
    for (auto& f : faces) {
        if (!f->fallback || used[size_t(f->id)]) continue;
        std::vector<Face*> c;
        for (auto& g : faces)
            if (g->fallback && g->family == f->family && !used[size_t(g->id)]) c.push_back(g.get());
        // This can't be null, since the candidates include at least f itself. Marking them all as
        // used lets the chosen face stand for the rest, so the loop adds no second one from that
        // group.
        Face* m = Match(c, weight, style);
        set->chain.push_back(m);
        for (Face* g : c) used[size_t(g->id)] = true;
    }
    set->primary = Size(primary, size64);
    set->ascent = set->primary->ascent;
    set->descent = set->primary->descent;
    set->x_height = set->primary->x_height;
    set->size = float(size64) / 64.0f;
    set->engine = this;
    FontSet* out = set.get();
    sets.emplace(key, std::move(set));
    return out;
}

FaceSize* FontSet::fallback_sizes(Face* f) { return engine->SizeFor(f, size64); }

FaceSize* FontEngine::SizeFor(Face* face, int size64) { return Size(face, size64); }

// Drops sets, sizes, glyph bitmaps and textures but keeps the loaded faces, so later Get calls
// rebuild what they need. FaceSize pointers held in shaped glyphs are dead after this.
void FontEngine::ReleaseResources() {
    sets.clear();
    sizes.clear();
    ++generation;
}

// Gives back only the textures. Sets, sizes and atlas pixels survive, so existing pointers stay
// good and generation needn't change.
void FontEngine::ReleaseTextures() {
    for (auto& [k, s] : sizes) s->ReleaseTextures();
}

} // namespace Rml::font

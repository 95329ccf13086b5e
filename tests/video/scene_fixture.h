/*
 * Turns spec structs, whose defaults a test overrides field by field, into packed words. The free
 * functions encode single numbers, the Memories writers place them in their bit fields, and cull()
 * or model() picks the memory from the address before put() stores the word and reports it to
 * on_write. Nothing here allocates addresses or follows links: the caller chooses each address and
 * puts it into fields such as root, child and sibling, so the pieces of a scene may be written in
 * any order before view() is handed on.
 */
#pragma once
// A scene assembler: writes viewport nodes, culling nodes, matrix and
// level-of-detail tables, pointer lists and polygons into memories of the
// board's sizes, in the 3D chip's own number formats.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "video/scene/scene_builder.h"

namespace video::fixture {

// Sizes of the board's 3D memories, in 32-bit words.
constexpr size_t culling_words = 0x110000;
constexpr size_t culling_high_words = 0x50000;
constexpr size_t polygon_words_total = 0x100000;
constexpr size_t model_rom_words = 64u * 1024 * 1024 / 4;

inline uint32_t f32(float v) { return std::bit_cast<uint32_t>(v); }

// Bounding radius: the low-half 16-bit float.
inline uint32_t half_low_bits(float v) {
    // Subtracting the bits of 1.0f rebiases the exponent to zero, so 1.0 encodes as 0 and 0.5 as
    // 0xFC00. The default radius 1000 is 0x447A0000, which leaves 0x04FA0000 and then 0x27D0.
    int32_t d = static_cast<int32_t>(std::bit_cast<uint32_t>(v)) - 0x3F800000;
    return static_cast<uint32_t>(d >> 13) & 0xFFFF;
}
// Level-of-detail size: the high-half 16-bit float (positive values).
inline uint32_t half_high_bits(float v) {
    uint32_t b = std::bit_cast<uint32_t>(v);
    int32_t e = static_cast<int32_t>((b >> 23) & 0xFF) - 127;
    // Six bits of two's complement exponent above ten of mantissa: 1.5 gives 0x200 and 0.5 gives
    // 0xFC00. Exponents outside -32 to 31 wrap, and the sign is dropped.
    return (static_cast<uint32_t>(e) & 0x3F) << 10 | ((b >> 13) & 0x3FF);
}
// Signed 24-bit value in bits 8-31 with a low byte.
inline uint32_t fixed24(double v, double units_per_one, uint8_t low = 0) {
    int32_t i = static_cast<int32_t>(std::lround(v * units_per_one));
    // The shift pushes out the top byte, so the scaled value must fit 24 signed bits: below 65536
    // in size at 128 units per one, below 2 at 4194304. For example 1.5 at 128 units is 192,
    // stored as 0xC000.
    return (static_cast<uint32_t>(i) << 8) | low;
}
// Vertex normal component as a signed byte read as (2b + 1) / 255.
inline uint8_t normal_bits(float n) {
    // Inverts the (2b + 1) / 255 reading: 1.0 gives 127 and -1.0 gives -128. Zero has no exact
    // code; -0.5 rounds away from zero to -1, which reads back as -1/255.
    long b = std::lround((n * 255.0 - 1.0) / 2.0);
    return static_cast<uint8_t>(static_cast<int8_t>(std::clamp(b, -128L, 127L)));
}

struct ViewportSpec {
    // Range 0 to 3: it is stored from bit 3 up, and 4 would land on 0x20, the skip_tree bit.
    int priority = 0;
    bool skip_tree = false;
    uint32_t next = 0x1000000;  // ends the chain
    uint32_t root = 0;          // node pointer
    float texture_detail = 1;
    float light[3] = {0, 0, -1};  // view-space direction of the sun
    float diffuse = 0.5f, ambient = 0.5f;
    float left = -1, right = 1, bottom = -0.75f, top = 0.75f;
    float planes[8] = {};  // no culling
    float x = 0, y = 0, width = 496, height = 384;
    uint32_t matrix_table = 0xFFFFFF;  // resolves to nothing
    uint32_t lod_table = 0xFFFFFF;
    float spot_x = 0, spot_y = 0;
    uint32_t spot_size_x = 0, spot_size_y = 0;
    float spot_extent = 0;
    float spot_start_inverse = 0;  // word 33: spot_start is its inverse
    uint8_t spot_color = 0;        // bits: red 4, green 2, blue 1
    uint8_t fog_spot_color = 0;
    uint8_t scroll_fog = 0;
    uint8_t fog_rgb[3] = {};
    float fog_density = 0;
    uint8_t scroll_attenuation = 0, fog_attenuation = 0;
    int16_t fog_start = 0;
    uint8_t fog_ambient = 255;
};

struct NodeSpec {
    uint32_t flags = 3;  // word 0: bits 0-1 non-zero makes it a node
    uint32_t matrix = 0;
    uint32_t lod_entry = 0;
    uint32_t child = 0;    // node pointer
    uint32_t sibling = 1u << 24;  // ends the chain
    float radius = 1000;
    float size = 1;
    float translate[3] = {};
    int color_base = -1;   // >= 0 sets word 0 bit 2 and the base bits
    bool choices_are_nodes = false;
};

struct Vtx {
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 1;
    uint32_t u = 0, v = 0;  // raw texture coordinates
    uint8_t shade = 0;      // low byte of word 0 when shade values are used
};

// write_polygon() masks the numeric codes to their field widths, so a value that is too large
// loses its high bits without any error.
struct PolySpec {
    bool quad = false;
    uint32_t shared = 0;  // bits 0-3
    bool header_colour = true;
    uint8_t rgb[3] = {255, 255, 255};
    uint32_t colour_index = 0;  // with header_colour false
    bool opaque = true;
    uint32_t alpha_level = 0;  // 0-31 when not opaque
    uint32_t alpha_mode = 0;   // word 0 bits 8-9 (2 halves alpha, 3 invisible)
    bool two_sided = false;
    bool vertex_normals = false;
    bool shade_values = false;
    bool unsigned_shade = false;  // also `shiny`
    bool whole_texels = true;
    bool lit = false;
    bool textured = false;
    uint32_t format = 0;
    uint32_t tex_x = 0, tex_y = 0;  // texels, multiples of 32
    uint32_t width_code = 0, height_code = 0;
    uint32_t page = 0;
    bool clamp_u = false, clamp_v = false, mirror_u = false, mirror_v = false;
    bool contour = false;
    uint32_t alpha_split = 0;
    bool single_cover = false, on_top = false, second_layer = false, bright = false, inverted = false;
    uint32_t fog_weight16 = 16;
    uint32_t specular_level = 0, shininess63 = 0;
    float texture_detail = 1;
    float normal[3] = {0, 0, 1};  // face normal
    Vtx v[4];
};

// Zeroed words from calloc, so that the 64 MB model ROM costs nothing until
// it is written.
class Words {
public:
    explicit Words(size_t n) : p_(static_cast<uint32_t*>(std::calloc(n, 4))), n_(n) {}
    ~Words() { std::free(p_); }
    // The destructor frees the block, so a copy would free it a second time. This also makes
    // Memories non-copyable.
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
    uint32_t& operator[](size_t i) { return p_[i]; }
    const uint32_t& operator[](size_t i) const { return p_[i]; }
    // Bounds-checked, unlike operator[], so a fixture address beyond the memory throws instead of
    // corrupting the heap.
    uint32_t& at(size_t i) {
        if (i >= n_) throw std::out_of_range("fixture word");
        return p_[i];
    }
    uint32_t* data() { return p_; }
    const uint32_t* data() const { return p_; }
    size_t size() const { return n_; }
    // The span points at the block itself: later writes show through it, and it must not outlive
    // this object.
    operator std::span<const uint32_t>() const { return {p_, n_}; }

private:
    uint32_t* p_;
    size_t n_;
};

class Memories {
public:
    Words culling{culling_words};
    Words culling_high{culling_high_words};
    Words polygon{polygon_words_total};
    Words model_rom{model_rom_words};
    // Every word write also goes here (memory index: 0 culling, 1 high,
    // 2 polygon, 3 model ROM), so the same fixture can be replayed through
    // other ports.
    std::function<void(int, uint32_t, uint32_t)> on_write;

    SceneMemory view() const { return {culling, culling_high, polygon, model_rom}; }

    // Culling address -> word.
    void cull(uint32_t a, uint32_t v) {
        // Addresses 0x800000 to 0x83FFFF go to the high memory, so 0x800010 becomes its word 0x10.
        // Bits 24 and up are ignored in both branches.
        if (((a >> 18) & 0x3F) == 0x20)
            put(1, a & 0x3FFFF, v);
        else
            put(0, a & 0xFFFFFF, v);
    }
    // The ROM is indexed by the full address, with no 0x100000 subtracted, so its first 0x100000
    // words can't be reached from here. Unlike cull(), no high bits are masked off.
    void model(uint32_t a, uint32_t v) {
        if (a < 0x100000)
            put(2, a, v);
        else
            put(3, a, v);
    }

    void viewport(uint32_t a, const ViewportSpec& s) {
        uint32_t w[38] = {};
        w[0] = static_cast<uint32_t>(s.priority) << 3 | (s.skip_tree ? 0x20 : 0);
        w[1] = s.next;
        w[2] = s.root;
        w[3] = f32(s.texture_detail);
        // The direction is stored z first, with y and z negated; the default (0, 0, -1) puts 1.0
        // here.
        w[5] = f32(s.light[0]);
        w[6] = f32(-s.light[1]);
        w[4] = f32(-s.light[2]);
        w[7] = f32(s.diffuse);
        // Window edges become a scale and an offset per axis, so left and right, and top and
        // bottom, must differ. The defaults -1 and 1 give a scale of 0.5 and an offset of 0.5.
        float A = 1.0f / (s.right - s.left), B = 1.0f / (s.top - s.bottom);
        w[8] = f32(A);
        w[9] = f32(B);
        w[10] = f32(s.top * B);
        w[11] = f32(-s.left * A);
        for (int i = 0; i < 8; ++i) w[12 + i] = f32(s.planes[i]);
        w[20] = static_cast<uint32_t>(std::lround(s.width * 4)) | static_cast<uint32_t>(std::lround(s.height * 4)) << 16;
        w[22] = s.matrix_table;
        w[23] = s.lod_table;
        w[26] = static_cast<uint32_t>(std::lround(s.x * 16)) | static_cast<uint32_t>(std::lround(s.y * 16)) << 16;
        // The mask keeps the sign extension of a negative position out of the size in the upper
        // half: -2 becomes -16, stored as 0xFFF0.
        w[29] = (static_cast<uint32_t>(std::lround(s.spot_y * 8)) & 0xFFFF) | s.spot_size_y << 16;
        w[30] = (static_cast<uint32_t>(std::lround(s.spot_x * 8)) & 0xFFFF) | s.spot_size_x << 16;
        w[31] = f32(s.spot_extent);
        w[32] = s.scroll_fog | uint32_t(s.fog_spot_color) << 8 | uint32_t(s.spot_color) << 11;
        w[33] = f32(s.spot_start_inverse);
        w[34] = uint32_t(s.fog_rgb[0]) << 16 | uint32_t(s.fog_rgb[1]) << 8 | s.fog_rgb[2];
        w[35] = f32(s.fog_density);
        w[36] = s.scroll_attenuation | uint32_t(std::lround(s.ambient * 255)) << 8 | uint32_t(s.fog_attenuation) << 16;
        w[37] = static_cast<uint16_t>(s.fog_start) | uint32_t(s.fog_ambient) << 16;
        // Zero words are written too, so reusing an address leaves nothing of the earlier viewport
        // behind.
        for (uint32_t i = 0; i < 38; ++i) cull(a + i, w[i]);
    }

    void node(uint32_t a, const NodeSpec& s) {
        uint32_t w[8] = {};
        w[0] = s.flags;
        w[1] = (s.matrix & 0xFFF) | (s.lod_entry & 0x7F) << 12 | (s.choices_are_nodes ? 1u << 29 : 0);
        w[5] = s.child;
        w[6] = s.sibling;
        // With this flag the node carries its own translation in words 2 to 4, and the matrix
        // number is cleared whatever the spec says.
        if (s.flags & 0x10) {
            w[1] &= ~0xFFFu;
            w[2] = f32(s.translate[0]);
            w[3] = f32(s.translate[1]);
            w[4] = f32(s.translate[2]);
        }
        // The 20-bit base is split 13, 4 and 3 bits over words 1, 5 and 6: 0x2A001 stores 1, 5 and
        // 1. Base bit 10 lands on word 1 bit 29, the same bit choices_are_nodes sets. The child
        // loses its top four bits, while bit 24 of the sibling, which ends the chain, survives.
        if (s.color_base >= 0) {
            uint32_t c = static_cast<uint32_t>(s.color_base);
            w[0] |= 4;
            w[1] |= (c & 0x1FFF) << 19;
            w[5] = (w[5] & 0x0FFFFFFF) | ((c >> 13) & 0xF) << 28;
            w[6] = (w[6] & ~(7u << 25)) | ((c >> 17) & 7) << 25;
        }
        w[7] = half_low_bits(s.radius) | half_high_bits(s.size) << 16;
        for (uint32_t i = 0; i < 8; ++i) cull(a + i, w[i]);
    }

    // Matrix table entry n: rows of the 3 x 3 part and the translation.
    void matrix(uint32_t table, uint32_t n, const float rows[3][3], const float t[3]) {
        // Entries are 12 words: translation in the order z, x, y, then nine matrix words row by
        // row. Entry 2 starts at table + 24.
        uint32_t base = table + 12 * n;
        cull(base + 0, f32(t[2]));
        cull(base + 1, f32(t[0]));
        cull(base + 2, f32(t[1]));
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) cull(base + 3 + 3 * r + c, f32(rows[r][c]));
    }
    void identity_matrix(uint32_t table, uint32_t n) {
        const float rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        const float t[3] = {};
        matrix(table, n, rows, t);
    }

    void lod(uint32_t table, uint32_t entry, const float start[4], const float slope[4]) {
        // An entry is four start and slope pairs, hence the stride of 8 words.
        for (uint32_t i = 0; i < 4; ++i) {
            cull(table + 8 * entry + 2 * i, f32(start[i]));
            cull(table + 8 * entry + 2 * i + 1, f32(slope[i]));
        }
    }
    // An entry that always shows the plain node at full strength.
    void lod_always(uint32_t table, uint32_t entry) {
        const float start[4] = {0, 0, 0, 0}, slope[4] = {1e30f, 1e30f, 1e30f, 1e30f};
        lod(table, entry, start, slope);
    }

    // Writes polygons at a model address; returns the address after them.
    uint32_t polygons(uint32_t a, const std::vector<PolySpec>& polys) {
        // Only the final polygon gets the last flag. An empty list writes nothing, not even an end
        // mark, and returns the address unchanged.
        for (size_t i = 0; i < polys.size(); ++i) a = write_polygon(a, polys[i], i + 1 == polys.size());
        return a;
    }
    uint32_t write_polygon(uint32_t a, const PolySpec& p, bool last) {
        uint32_t h[7] = {};
        h[0] = p.shared | (p.quad ? 0x40 : 0) | (p.unsigned_shade ? 0x80 : 0) | (p.alpha_mode & 3) << 8 |
               (p.shininess63 & 63) << 26;
        h[1] = (p.header_colour ? 2 : 0) | (last ? 4 : 0) | (p.vertex_normals ? 8 : 0) | (p.two_sided ? 0x10 : 0) |
               (p.shade_values ? 0x20 : 0) | (p.whole_texels ? 0x40 : 0) | fixed24(p.normal[0], 4194304.0);
        h[2] = (p.mirror_v ? 1 : 0) | (p.mirror_u ? 2 : 0) | fixed24(p.normal[1], 4194304.0);
        // The clamp bits are stored inverted: 0x40 and 0x80 are set when the axis does not clamp.
        h[3] = (p.height_code & 7) | (p.width_code & 7) << 3 | (p.clamp_v ? 0 : 0x40) | (p.clamp_u ? 0 : 0x80) |
               fixed24(p.normal[2], 4194304.0);
        // Texture positions are kept in steps of 32 texels. The lowest bit of the x step goes to
        // bit 7 of h[5] and the rest to h[4]: tex_x 96 is step 3, so h[4] gets 1 and bit 7 is set.
        uint32_t tx = p.tex_x / 32, ty = p.tex_y / 32;
        h[4] = ((tx >> 1) & 31) | (p.page ? 0x40 : 0) | (p.bright ? 0x80 : 0);
        if (p.header_colour)
            h[4] |= uint32_t(p.rgb[0]) << 24 | uint32_t(p.rgb[1]) << 16 | uint32_t(p.rgb[2]) << 8;
        else
            h[4] |= (p.colour_index & 0xFFF) << 8;
        h[5] = (ty & 31) | (tx & 1) << 7 | static_cast<uint32_t>(std::lround(p.texture_detail * 4096)) << 8;
        // Lighting is inverted as well: 0x10000 is set for an unlit polygon.
        h[6] = (p.alpha_split & 7) | (p.single_cover ? 8 : 0) | (p.on_top ? 0x10 : 0) | (p.specular_level & 3) << 5 |
               (p.format & 7) << 7 | (p.textured ? 0x400 : 0) | (p.fog_weight16 & 31) << 11 | (p.lit ? 0 : 0x10000) |
               (p.second_layer ? 0x20000 : 0) | (p.alpha_level & 31) << 18 | (p.opaque ? 0x800000 : 0) |
               (p.inverted ? 2u << 24 : 0) | (p.contour ? 0x80000000u : 0);
        for (uint32_t i = 0; i < 7; ++i) model(a + i, h[i]);
        a += 7;
        int verts = p.quad ? 4 : 3;
        // Shared vertices take the first slots and are not written, so v[0] up to that count is
        // ignored. A quad with shared = 5 has two, writes only v[2] and v[3], and takes 7 + 8 = 15
        // words.
        int shared = __builtin_popcount(p.shared & 0xF);
        for (int k = shared; k < verts; ++k) {
            const Vtx& v = p.v[k];
            // The low bytes of the position words hold either a normal or, in the x word alone, a
            // shade. Normals win when both flags are set.
            uint8_t lx = p.vertex_normals ? normal_bits(v.nx) : (p.shade_values ? v.shade : 0);
            uint8_t ly = p.vertex_normals ? normal_bits(v.ny) : 0;
            uint8_t lz = p.vertex_normals ? normal_bits(v.nz) : 0;
            model(a++, fixed24(v.x, 128, lx));
            model(a++, fixed24(v.y, 128, ly));
            model(a++, fixed24(v.z, 128, lz));
            model(a++, (v.u & 0xFFFF) << 16 | (v.v & 0xFFFF));
        }
        return a;
    }

private:
    void put(int which, uint32_t index, uint32_t v) {
        auto& m = which == 0 ? culling : which == 1 ? culling_high : which == 2 ? polygon : model_rom;
        // Storing comes first, so an address out of range throws before on_write hears of it.
        // Words changed directly through the public members bypass on_write.
        m.at(index) = v;
        if (on_write) on_write(which, index, v);
    }
};

}  // namespace video::fixture

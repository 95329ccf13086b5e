// Model polygon parsing: headers and vertices into meshes grouped by render
// state, four-sided polygons as triangle pairs, two-sided ones doubled.
#include <algorithm>
#include <unordered_map>

#include "video/scene/scene_builder.h"

namespace video {

namespace {

// Signed 24-bit value in bits 8-31.
int32_t high24(uint32_t w) { return static_cast<int32_t>(w) >> 8; }

// Reads the low byte as a signed step and spreads it evenly over -1 to 1: -128 gives -255/255 = -1
// and 127 gives 255/255 = 1. Zero comes out as 1/255, so no input yields an exact 0.
float normal_byte(uint32_t w) { return static_cast<float>(2 * static_cast<int8_t>(w & 0xFF) + 1) / 255.0f; }

// Codes 0 to 5 double from 32 up to 1024; 6 and 7 fall back to 32, so the result can always be
// divided by.
int texture_size(uint32_t code) { return code >= 6 ? 32 : 32 << code; }

// Packs header fields into separate bit ranges of one number, so comparing two keys compares all
// these fields at once. A new field needs free bits: bit 59 is the highest in use, and an overlap
// would merge polygons whose states differ. The polygon's colour is not included; MeshId adds it.
uint64_t render_key(const uint32_t* h) {
    uint64_t k = 0;
    uint64_t tex_x = 2 * (h[4] & 31) + ((h[5] >> 7) & 1);
    k |= h[3] & 0xFF;
    k |= tex_x << 8;
    k |= uint64_t(h[5] & 31) << 14;
    k |= uint64_t((h[4] >> 6) & 3) << 19;
    k |= uint64_t((h[1] >> 4) & 1) << 21;
    k |= uint64_t((h[6] >> 31) & 1) << 22;
    k |= uint64_t(((h[6] >> 23) & 1) ^ 1) << 23;
    k |= uint64_t(h[2] & 0xFF) << 24;
    k |= uint64_t((h[0] >> 7) & 1) << 32;
    k |= uint64_t((h[1] >> 3) & 1) << 33;
    k |= uint64_t((h[1] >> 5) & 1) << 34;
    k |= uint64_t((h[0] >> 26) & 63) << 35;
    k |= uint64_t(h[6] & 0x3FFFF) << 41;
    k |= uint64_t(h[1] & 1) << 59;
    return k;
}

// Unpacks the state that a mesh's polygons share from the header of the polygon that opened the
// mesh. The texture fields are filled only for textured meshes; otherwise width and height stay 0,
// so parse must check textured before dividing by them.
void fill_mesh(Mesh& m, const uint32_t* h, uint64_t key) {
    m.key = key;
    m.textured = (h[6] >> 10) & 1;
    const uint32_t raw_format = (h[6] >> 7) & 7;
    m.contour = (h[6] >> 31) && raw_format != 7;
    m.alpha_split = (h[6] & 7) != 0;
    m.translucent = !((h[6] >> 23) & 1);
    m.lit = !((h[6] >> 16) & 1);
    m.vertex_normals = (h[1] >> 3) & 1;
    m.vertex_shade = ((h[1] >> 5) & 1) && !m.vertex_normals;
    m.on_top = (h[6] >> 4) & 1;
    m.second_layer = (h[6] >> 17) & 1;
    m.single_cover = (h[6] >> 3) & 1;
    m.shiny = (h[0] >> 7) & 1;
    m.bright = (h[4] >> 7) & 1;
    m.specular_level = static_cast<float>((h[6] >> 5) & 3);
    m.shininess = static_cast<float>((h[0] >> 26) & 63) / 63.0f;
    m.fog_weight = static_cast<float>((h[6] >> 11) & 31) / 16.0f;
    if (m.textured) {
        m.texture_inverted = ((h[6] >> 24) & 0x7F) == 2;
        m.texture_format = static_cast<int32_t>(raw_format + (m.contour && raw_format >= 1 && raw_format <= 4 ? 7 : 0));
        // Positions count in steps of 32 texels, with the lowest bit of x kept in word 5: a field
        // of 3 with that bit set gives 32 * 7 = 224.
        m.texture_x = static_cast<int32_t>(32 * (2 * (h[4] & 31) + ((h[5] >> 7) & 1)));
        m.texture_y = static_cast<int32_t>(32 * (h[5] & 31));
        m.texture_width = texture_size((h[3] >> 3) & 7);
        m.texture_height = texture_size(h[3] & 7);
        m.texture_page = (h[4] >> 6) & 1;
        m.wrap_u = ((h[2] >> 1) & 1 ? 2 : 0) + (!((h[3] >> 7) & 1) || m.contour ? 1 : 0);
        m.wrap_v = ((h[2] >> 0) & 1 ? 2 : 0) + (!((h[3] >> 6) & 1) || m.contour ? 1 : 0);
    }
}

struct MeshId {
    uint64_t key;
    uint32_t rgba;
    bool operator==(const MeshId&) const = default;
};
struct MeshIdHash {
    size_t operator()(const MeshId& m) const { return std::hash<uint64_t>()(m.key * 0x9E3779B97F4A7C15ull ^ m.rgba); }
};

// The first polygon of a model in polygon RAM sometimes names the wrong
// texture; polygons of the same size and format that share one of its
// vertices vote for the right position. Returns the voted word 4/5 bits, or
// -1 for no repair.
int32_t repair_vote(WordView words, int budget, int& scanned) {
    scanned = 0;
    size_t first_len = static_cast<size_t>(polygon_words(words[0]));
    if (words.size() < first_len || !((words[6] >> 10) & 1) || (words[1] & 4)) return -1;
    // The first polygon (at most 7 + 16 words) and each scanned one, copied out.
    uint32_t f[23], h[23];
    for (size_t i = 0; i < first_len; ++i) f[i] = words[i];
    // Packs the texture position into one number that parse splits again: 3 in word 4 and 0x85 in
    // word 5 give 3 * 256 + 133 = 901, and 901 >> 8 is 3 again.
    auto tpos = [](const uint32_t* h) { return static_cast<int32_t>((h[4] & 0x3F) * 256 + (h[5] & 0xFF)); };
    const int32_t first_t = tpos(f);
    // The low bytes are ignored, as they can hold normals or shades that differ at a common
    // corner; the texture coordinate word must match exactly.
    auto same_vertex = [](const uint32_t* a, const uint32_t* b) {
        return (a[0] >> 8) == (b[0] >> 8) && (a[1] >> 8) == (b[1] >> 8) && (a[2] >> 8) == (b[2] >> 8) && a[3] == b[3];
    };
    int32_t values[8];
    int counts[8] = {};
    int distinct = 0;
    size_t pos = first_len;
    for (int n = 0; n < budget; ++n) {
        if (pos + 7 > words.size() || words[pos + 6] == 0) break;
        ++scanned;
        size_t len = static_cast<size_t>(polygon_words(words[pos]));
        size_t avail = std::min(len, words.size() - pos);
        for (size_t i = 0; i < avail; ++i) h[i] = words[pos + i];
        if (((h[6] >> 10) & 1) && ((h[4] >> 6) & 1) == ((f[4] >> 6) & 1)) {
            int32_t t = tpos(h);
            // Another textured polygon on the same page uses the first one's position, which is
            // taken as confirming it, so the votes so far are dropped.
            if (t == first_t) return -1;
            if ((h[3] & 0x3F) == (f[3] & 0x3F) && ((h[6] >> 7) & 7) == ((f[6] >> 7) & 7)) {
                bool shares = false;
                for (size_t i = 7; i + 4 <= avail && !shares; i += 4)
                    for (size_t j = 7; j + 4 <= first_len && !shares; j += 4) shares = same_vertex(h + i, f + j);
                if (shares) {
                    int k = 0;
                    while (k < distinct && values[k] != t) ++k;
                    if (k < distinct) {
                        ++counts[k];
                    } else if (distinct < 8) {
                        values[distinct] = t;
                        counts[distinct++] = 1;
                    }
                }
            }
        }
        if (h[1] & 4) break;
        pos += len;
    }
    if (distinct == 0) return -1;
    int best = 0;
    // Strictly greater, so on a tie the position met first wins.
    for (int k = 1; k < distinct; ++k)
        if (counts[k] > counts[best]) best = k;
    return values[best];
}

}  // namespace

// Turns polygons into meshes until the last-polygon bit, a zero word 6, the end of memory, the
// polygon limit or the work budget stops it. It reads and updates shared, so models must be parsed
// in drawing order: a first polygon may reuse corners of the model before it. The returned list is
// never null but may be empty.
MeshList SceneBuilder::parse(WordView words, bool in_polygon_ram) {
    ++stats.parses;
    auto meshes = std::make_shared<std::vector<Mesh>>();
    std::unordered_map<MeshId, size_t, MeshIdHash> by_state;

    int32_t repair = -1;
    if (in_polygon_ram && words.size() >= 7 && words[6] != 0) {
        // The scan looks at no more polygons than the budget can pay for, so charging for them
        // below does not overrun it.
        int64_t allowance = std::min<int64_t>(work_left_, max_polygons);
        int scanned = 0;
        repair = repair_vote(words, static_cast<int>(allowance), scanned);
        spend(scanned);
    }

    size_t pos = 0;
    size_t prev_mesh = 0;
    MeshId prev_id{};
    bool have_prev = false;
    for (int count = 0; count < max_polygons; ++count) {
        if (pos + 7 > words.size() || words[pos + 6] == 0) break;
        if (!spend(parse_units)) break;
        uint32_t h[7];
        for (size_t i = 0; i < 7; ++i) h[i] = words[pos + i];
        if (count == 0 && repair >= 0) {
            h[4] = (h[4] & ~0x3Fu) | static_cast<uint32_t>(repair >> 8);
            h[5] = (h[5] & ~0xFFu) | static_cast<uint32_t>(repair & 0xFF);
        }
        pos += 7;

        // Colour and alpha.
        uint8_t r, g, b;
        if (h[1] & 2) {
            r = static_cast<uint8_t>(h[4] >> 24);
            g = static_cast<uint8_t>(h[4] >> 16);
            b = static_cast<uint8_t>(h[4] >> 8);
        } else {
            // The sum wraps at 20 bits, and an index outside the memory reads as black. The
            // recorder notes each looked-up word, which lets draw_model check later whether cached
            // colours still hold.
            uint32_t index = (static_cast<uint32_t>(color_base) + ((h[4] >> 8) & 0xFFF)) & 0xFFFFF;
            uint32_t c = index < mem_.polygon.size() ? mem_.polygon[index] : 0;
            if (recorder_) recorder_->emplace_back(index, c);
            r = static_cast<uint8_t>(c >> 16);
            g = static_cast<uint8_t>(c >> 8);
            b = static_cast<uint8_t>(c);
        }
        uint32_t alpha = (h[6] >> 23) & 1 ? 255 : ((h[6] >> 18) & 31) * 255 / 32;
        if (((h[0] >> 8) & 3) == 2) alpha /= 2;
        const bool invisible = ((h[0] >> 8) & 3) == 3;

        // Mesh.
        const uint64_t key = render_key(h);
        const MeshId id{key, uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | alpha << 24};
        size_t mi;
        if (have_prev && id == prev_id) {
            mi = prev_mesh;
        } else {
            auto [it, added] = by_state.try_emplace(id, meshes->size());
            if (added) {
                meshes->emplace_back();
                fill_mesh(meshes->back(), h, key);
            }
            mi = it->second;
        }
        // Taken after any emplace_back, which may move the meshes; the reference is good until the
        // next polygon opens one.
        Mesh& mesh = (*meshes)[mi];
        const bool key_changed = !shared.has_key || shared.key != key;
        prev_mesh = mi;
        prev_id = id;
        have_prev = true;

        const float fx = static_cast<float>(high24(h[1])) / 4194304.0f;
        const float fy = static_cast<float>(high24(h[2])) / 4194304.0f;
        const float fz = static_cast<float>(high24(h[3])) / 4194304.0f;
        // Texture coordinates count eighths of a texel unless this bit is set: a raw 256 on a
        // 64-wide texture is 256 * 0.125 / 64 = 0.5.
        const float uv_scale = (h[1] & 0x40) ? 1.0f : 0.125f;
        const float tw = static_cast<float>(mesh.texture_width), th = static_cast<float>(mesh.texture_height);
        const bool vertex_normals = (h[1] >> 3) & 1;
        const bool shade_values = ((h[1] >> 5) & 1) && !vertex_normals;
        const bool unsigned_shade = (h[0] >> 7) & 1;

        // Vertices: the shared ones first, in bit order, then the new ones.
        Vertex slot[4] = {};
        uint32_t raw[4] = {};
        int s = 0;
        // Reused corners are packed to the front: bits 1 and 3 put old slots 1 and 3 into slots 0
        // and 1, and new vertices start at slot 2.
        for (int k = 0; k < 4; ++k)
            if (h[0] & (1u << k)) {
                slot[s] = shared.slot[k];
                raw[s] = shared.raw_uv[k];
                // The stored fractions were worked out under another render state, whose texture
                // size may differ, so they are derived again from the raw coordinates.
                if (key_changed && mesh.textured) {
                    slot[s].u = static_cast<float>(raw[s] >> 16) * uv_scale / tw;
                    slot[s].v = static_cast<float>(raw[s] & 0xFFFF) * uv_scale / th;
                }
                ++s;
            }
        if (!vertex_normals)
            for (auto& v : slot) v.nx = fx, v.ny = fy, v.nz = fz;
        const int verts = (h[0] & 0x40) ? 4 : 3;
        bool truncated = false;
        for (; s < verts; ++s) {
            // When the words run out, the missing corners stay at position zero; the polygon is
            // still finished and then ends the model.
            if (pos + 4 > words.size()) {
                truncated = true;
                break;
            }
            const uint32_t w[4] = {words[pos], words[pos + 1], words[pos + 2], words[pos + 3]};
            pos += 4;
            Vertex& v = slot[s];
            v.x = static_cast<float>(high24(w[0])) / 128.0f;
            v.y = static_cast<float>(high24(w[1])) / 128.0f;
            v.z = static_cast<float>(high24(w[2])) / 128.0f;
            if (vertex_normals) {
                v.nx = normal_byte(w[0]);
                v.ny = normal_byte(w[1]);
                v.nz = normal_byte(w[2]);
            }
            if (shade_values)
                v.shade = unsigned_shade ? static_cast<float>(w[0] & 0xFF) / 255.0f : normal_byte(w[0]);
            raw[s] = w[3];
            if (mesh.textured) {
                v.u = static_cast<float>(w[3] >> 16) * uv_scale / tw;
                v.v = static_cast<float>(w[3] & 0xFFFF) * uv_scale / th;
            } else {
                v.u = v.v = 0;
            }
        }
        const float detail = static_cast<float>(h[5] >> 8) / 4096.0f;
        for (auto& v : slot) {
            v.fx = fx, v.fy = fy, v.fz = fz;
            v.texture_detail = detail;
            v.r = r, v.g = g, v.b = b, v.a = static_cast<uint8_t>(alpha);
        }

        auto emit = [&](const Vertex* sl) {
            if (sl[0].a == 0) return;
            mesh.vertices.insert(mesh.vertices.end(), {sl[0], sl[1], sl[2]});
            if (verts == 4) mesh.vertices.insert(mesh.vertices.end(), {sl[0], sl[2], sl[3]});
            // A quad added after 5 triangles makes 7 entries, with entry 5 set to 1 and entry 6
            // left at 0.
            size_t first = mesh.quad_start.size();
            mesh.quad_start.resize(mesh.vertices.size() / 3, 0);
            if (verts == 4) mesh.quad_start[first] = 1;
        };
        if (!invisible) {
            // The second side goes in first, with negated normals and the corner order unchanged.
            // It is built in a copy so that shared receives the original normals below.
            if (h[1] & 0x10) {
                Vertex mirror[4];
                for (int k = 0; k < 4; ++k) {
                    mirror[k] = slot[k];
                    mirror[k].nx = -mirror[k].nx, mirror[k].ny = -mirror[k].ny, mirror[k].nz = -mirror[k].nz;
                    mirror[k].fx = -fx, mirror[k].fy = -fy, mirror[k].fz = -fz;
                }
                emit(mirror);
            }
            emit(slot);
        }

        // Saved even for invisible polygons, since the next one may reuse their corners. The
        // packed order is what is kept, so bit k of the next header means slot k of this polygon.
        for (int k = 0; k < 4; ++k) {
            shared.slot[k] = slot[k];
            shared.raw_uv[k] = raw[k];
        }
        shared.key = key;
        shared.has_key = true;

        if (truncated || (h[1] & 4)) break;
    }

    // Invisible or fully transparent polygons may have opened meshes without filling them. Removal
    // waits until here because by_state holds indices that it would shift.
    std::erase_if(*meshes, [](const Mesh& m) { return m.vertices.empty(); });
    return meshes;
}

}  // namespace video

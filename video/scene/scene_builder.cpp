/*
 * Walks the display tree in culling memory and turns it into a Scene of viewports holding model
 * instances. build starts the walk; viewport sets up tables, planes and the base matrix, then
 * node_ptr, node, node_one and pointer_list recurse until draw_model gets a mesh list from a cache
 * or from parse. node_one restores matrix, fade and path after each subtree, while color_base and
 * shared carry on to whatever is visited next, so the order of the walk affects the result. A work
 * budget and count limits make sure that looping data still comes to an end.
 */
#include "video/scene/scene_builder.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace video {

namespace {

float as_float(uint32_t w) { return std::bit_cast<float>(w); }

float clamp01(float v) {
    if (!(v > 0)) return 0;  // also not-a-number
    return v > 1 ? 1 : v;
}

constexpr uint64_t fnv_start = 0x14650FB0739D0383ull;
constexpr uint64_t fnv_prime = 0x100000001B3ull;

}  // namespace

// A small float with a signed 6-bit exponent and 10 fraction bits, added onto the bit pattern of
// 1.0: 0 gives 1, 0x0400 gives 2 and 0xFC00 gives 0.5. No input gives zero or a negative number.
float half_low(uint32_t half) {
    int32_t s = static_cast<int16_t>(half & 0xFFFF);
    return std::bit_cast<float>(0x3F800000u + (static_cast<uint32_t>(s) << 13));
}

float half_high(uint32_t half) {
    uint32_t frac = half & 0x3FF;
    int32_t exp = static_cast<int32_t>((half >> 10) & 0x3F);
    if (exp & 0x20) exp -= 0x40;
    return std::bit_cast<float>(static_cast<uint32_t>(exp + 127) << 23 | frac << 13);
}

// A request that does not fit empties the budget, so later paid steps fail too and the build winds
// down: with 5 left, asking for 8 leaves 0. budget_spent tells draw_model that results may be
// incomplete and must not be cached.
bool SceneBuilder::spend(int64_t units) {
    if (work_left_ < units) {
        work_left_ = 0;
        stats.budget_spent = true;
        return false;
    }
    work_left_ -= units;
    return true;
}

// Maps a word address to all the memory from there on. 0x800000 to 0x83FFFF selects the high area
// and anything below 0x100000 the normal one; other addresses, and ones past the end, give an
// empty span.
std::span<const uint32_t> SceneBuilder::culling_span(uint32_t a) const {
    if (((a >> 18) & 0x3F) == 0x20) {
        size_t i = a & 0x3FFFF;
        if (i < mem_.culling_high.size()) return mem_.culling_high.subspan(i);
        return {};
    }
    size_t i = a & 0xFFFFFF;
    if (i <= 0xFFFFF && i < mem_.culling.size()) return mem_.culling.subspan(i);
    return {};
}

const uint32_t* SceneBuilder::culling(uint32_t a, size_t words) const {
    auto s = culling_span(a);
    return s.size() >= words ? s.data() : nullptr;
}

// ROM is indexed with the whole address, not with an offset from 0x100000.
WordView SceneBuilder::model_at(uint32_t a) const {
    a &= 0xFFFFFF;
    const WordView& m = a < 0x100000 ? mem_.polygon : mem_.model_rom;
    if (a >= m.size()) return {};
    return m.subspan(a);
}

void SceneBuilder::clear_caches() {
    rom_models_.clear();
    rom_uses_table_.clear();
    ram_models_.clear();
}

void SceneBuilder::build(const SceneMemory& memory, Scene& scene) {
    mem_ = memory;
    scene.viewports.clear();
    scene.white = 0;
    scene.seq = next_scene_seq();
    nodes_seen_ = 0;
    work_left_ = work_budget;
    stats.budget_spent = false;
    color_base = 0;
    free_play_a_ = free_play_b_ = 0;
    if (mem_.free_play_call != 0 && mem_.free_play_model[0] != 0 && mem_.free_play_word == 0x60000000) {
        free_play_a_ = mem_.free_play_model[0];
        free_play_b_ = mem_.free_play_model[1];
    }
    // Each cache is flushed whole once it passes its bound; the record of
    // which ROM models use the colour table grows with every distinct
    // address drawn, so it is bounded the same way.
    if (rom_models_.size() > max_cache_entries || rom_uses_table_.size() > max_cache_entries) {
        rom_models_.clear();
        rom_uses_table_.clear();
    }
    if (ram_models_.size() > max_cache_entries) ram_models_.clear();
    viewport(0x800000, scene);
    viewport_ = nullptr;
    matrix_table_ = lod_table_ = {};
}

void SceneBuilder::viewport(uint32_t a, Scene& scene) {
    constexpr size_t node_words = 38;
    for (int count = 0; count < max_viewports; ++count) {
        const uint32_t* w = culling(a, node_words);
        if (!w) return;
        scene.viewports.emplace_back();
        Viewport& vp = scene.viewports.back();
        vp.priority = static_cast<int32_t>((w[0] >> 3) & 3);
        vp.texture_detail = as_float(w[3]);
        // The light direction gets the same change of axes as the base matrix below: words 4, 5
        // and 6 are x, y and z, and become -z, x and -y.
        vp.light_x = as_float(w[5]);
        vp.light_y = -as_float(w[6]);
        vp.light_z = -as_float(w[4]);
        vp.light_diffuse = clamp01(as_float(w[7]));
        float A = as_float(w[8]), B = as_float(w[9]), cv = as_float(w[10]), ch = as_float(w[11]);
        vp.left = -ch / A;
        vp.right = (1 - ch) / A;
        vp.bottom = (cv - 1) / B;
        vp.top = cv / B;
        for (int i = 0; i < 8; ++i) planes_[i] = as_float(w[12 + i]);
        vp.width = static_cast<float>(w[20] & 0xFFFF) / 4;
        vp.height = static_cast<float>(w[20] >> 16) / 4;
        matrix_table_ = culling_span(w[22]);
        lod_table_ = culling_span(w[23]);
        vp.x = static_cast<float>(w[26] & 0xFFFF) / 16;
        vp.y = static_cast<float>(w[26] >> 16) / 16;
        vp.spot_y = static_cast<float>(static_cast<int16_t>(w[29] & 0xFFFF)) / 8;
        vp.spot_x = static_cast<float>(static_cast<int16_t>(w[30] & 0xFFFF)) / 8;
        vp.spot_h = std::round(2047.0f / static_cast<float>(std::max<uint32_t>(1, w[29] >> 16)));
        vp.spot_w = std::round(2047.0f / static_cast<float>(std::max<uint32_t>(1, w[30] >> 16)));
        vp.spot_extent = as_float(w[31]);
        vp.scroll_fog = static_cast<float>(w[32] & 0xFF) / 255;
        vp.fog_spot_color[0] = (w[32] >> 10) & 1;
        vp.fog_spot_color[1] = (w[32] >> 9) & 1;
        vp.fog_spot_color[2] = (w[32] >> 8) & 1;
        vp.spot_color[0] = (w[32] >> 13) & 1;
        vp.spot_color[1] = (w[32] >> 12) & 1;
        vp.spot_color[2] = (w[32] >> 11) & 1;
        vp.spot_start = 1.0f / as_float(w[33]);
        vp.fog_r = static_cast<float>((w[34] >> 16) & 0xFF) / 255;
        vp.fog_g = static_cast<float>((w[34] >> 8) & 0xFF) / 255;
        vp.fog_b = static_cast<float>(w[34] & 0xFF) / 255;
        float density = std::fabs(as_float(w[35]));
        vp.fog_density = std::isfinite(density) ? density : 0;
        vp.scroll_attenuation = static_cast<float>(w[36] & 0xFF) / 255;
        vp.light_ambient = static_cast<float>((w[36] >> 8) & 0xFF) / 255;
        vp.fog_attenuation = static_cast<float>((w[36] >> 16) & 0xFF) / 255;
        vp.fog_start = static_cast<float>(static_cast<int16_t>(w[37] & 0xFFFF)) / 255;
        vp.fog_ambient = static_cast<float>((w[37] >> 16) & 0xFF) / 255;
        vp.full_screen = vp.x == 0 && vp.y == 0 && vp.width >= 495 && vp.height >= 383;
        // Lowers the weight of x in two of the planes, so models further to the side pass the test
        // in node_one: with wide = 2, an x of 20 counts like 10.
        if (vp.full_screen && wide > 1) {
            planes_[1] /= wide;
            planes_[5] /= wide;
        }

        // The pointer holds because no viewport is added while this one's tree is walked; growing
        // the vector could move it. color_base is not reset here and carries over from the
        // previous viewport.
        viewport_ = &vp;
        fade_ = 1;
        scale_ = 1;
        page_flip_ = 0;
        depth_ = 0;
        sibling_stack_.clear();
        current_ = Mat4{};
        // The chip's x axis becomes -z, its y axis x and its z axis -y.
        current_.m[2] = -1;
        current_.m[4] = 1;
        current_.m[9] = -1;
        current_.m[15] = 1;
        // Entry 0 of the table acts as the viewport's own matrix; in a node the number 0 means no
        // matrix.
        mult_matrix(0);
        path_ = 0;
        uint32_t root = w[2];
        uint32_t next = w[1];
        if (!(w[0] & 0x20) && !(root & (1u << 24)) && !(root & (1u << 26))) node_ptr(root);

        if (next == 0x1000000) return;
        a = next & 0xFFFFFF;
        if (a == 0) return;
    }
}

// Multiplies entry n of the matrix table onto the right of current_, so it acts on points before
// what is already there. An entry holds the translation in words 0 to 2, z first, then the 3 x 3
// part row by row. With no table, or n past its end, current_ stays as it was.
void SceneBuilder::mult_matrix(uint32_t n) {
    size_t at = static_cast<size_t>(n) * 12;
    if (matrix_table_.empty() || at + 12 > matrix_table_.size()) return;
    const uint32_t* w = matrix_table_.data() + at;
    Mat4 l;
    l.m[0] = as_float(w[3]), l.m[1] = as_float(w[6]), l.m[2] = as_float(w[9]);
    l.m[4] = as_float(w[4]), l.m[5] = as_float(w[7]), l.m[6] = as_float(w[10]);
    l.m[8] = as_float(w[5]), l.m[9] = as_float(w[8]), l.m[10] = as_float(w[11]);
    l.m[12] = as_float(w[1]), l.m[13] = as_float(w[2]), l.m[14] = as_float(w[0]);
    l.m[15] = 1;
    current_ = current_ * l;
}

// Bits 24 and 26 choose the kind: neither is a node, 24 a model, 26 a pointer list. Both together,
// or address 0, draw nothing.
void SceneBuilder::node_ptr(uint32_t p) {
    uint32_t a = p & 0xFFFFFF;
    if (a == 0) return;
    bool b24 = p & (1u << 24), b26 = p & (1u << 26);
    if (!b24 && !b26)
        node(a);
    else if (b24 && !b26)
        draw_model(a);
    else if (!b24 && b26)
        pointer_list(a);
}

void SceneBuilder::pointer_list(uint32_t a) {
    auto words = culling_span(a);
    size_t n = std::min<size_t>(words.size(), max_pointer_words);
    for (size_t i = 0; i < n; ++i) {
        if (!spend(1)) return;
        uint32_t w = words[i];
        if (w & (1u << 24)) return;
        node(w & 0xFFFFFF);
        if (w & (1u << 25)) return;
    }
}

// Collects a chain of siblings, then visits it backwards. Nested calls share one stack: each works
// above its own base and cuts the stack back to it. Entries are read by index because a nested
// push may move the storage.
void SceneBuilder::node(uint32_t a) {
    size_t base = sibling_stack_.size();
    for (int n = 0; n < max_siblings; ++n) {
        if (!spend(1)) break;
        const uint32_t* w = culling(a, 8);
        if (!w) break;
        sibling_stack_.push_back(a);
        // The node is already pushed, so one whose low three bits are 6 is still visited although
        // its link is not followed; node_one itself rejects the other two kinds.
        if ((w[0] & 7) == 6 || (w[0] & 3) == 0 || (w[0] & 0x300) == 0x300) break;
        uint32_t next = w[6];
        if ((next & (1u << 24)) || (next & 0xFFFFFF) == 0) break;
        a = next & 0xFFFFFF;
    }
    // Later siblings are drawn first.
    for (size_t i = sibling_stack_.size(); i-- > base;) node_one(sibling_stack_[i]);
    sibling_stack_.resize(base);
}

void SceneBuilder::visit_choice(uint32_t word, bool as_node) {
    if (as_node)
        node(word & 0xFFFFFF);
    else if ((word & 0xFFFFFF) != 0)
        draw_model(word & 0xFFFFFF);
}

// Applies the node's transform, culls it, picks a detail level and descends. The early returns
// come before anything is changed that needs undoing; past them control must reach the restoring
// lines at the end, or siblings would inherit this node's state.
void SceneBuilder::node_one(uint32_t a) {
    if (depth_ > max_depth) return;
    if (++nodes_seen_ > max_nodes) return;
    if (!spend(1)) return;
    const uint32_t* w = culling(a, 8);
    if (!w || (w[0] & 3) == 0 || (w[0] & 0x300) == 0x300) return;
    // Joins 13, 4 and 3 bits from three words into a 20-bit table offset. It is not restored
    // afterwards, so later nodes keep it until another one sets it.
    if (w[0] & 4)
        color_base = static_cast<int>((w[1] >> 19) | ((w[5] >> 28) << 13) | (((w[6] >> 25) & 7) << 17));

    const float saved_fade = fade_, saved_scale = scale_;
    const int32_t saved_flip = page_flip_;
    const Mat4 saved_current = current_;
    const uint32_t saved_path = path_;
    // Mixes the parent's hash with the address, so the same model reached through different
    // parents can be told apart.
    path_ = a + path_ * 31;
    ++depth_;

    if (w[0] & 0x10) {
        float x = as_float(w[2]), y = as_float(w[3]), z = as_float(w[4]);
        for (int r = 0; r < 3; ++r)
            current_.m[12 + r] += x * current_.m[r] + y * current_.m[4 + r] + z * current_.m[8 + r];
    } else if (uint32_t n = w[1] & 0xFFF; n != 0) {
        mult_matrix(n);
        if (viewport_->camera_index < 0) {
            viewport_->camera = current_;
            viewport_->camera_index = static_cast<int32_t>(n);
        }
    }

    if (w[0] & 0x80) {
        // Billboard: line the node's axes up with the view's, keeping each
        // row's length: M3 = M3 x transpose(R), R = M3 with unit rows.
        float r[3][3];
        for (int row = 0; row < 3; ++row) {
            float len = std::sqrt(current_.at(row, 0) * current_.at(row, 0) + current_.at(row, 1) * current_.at(row, 1) +
                                  current_.at(row, 2) * current_.at(row, 2));
            for (int c = 0; c < 3; ++c) r[row][c] = len != 0 ? current_.at(row, c) / len : current_.at(row, c);
        }
        float out[3][3];
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c) {
                float s = 0;
                for (int k = 0; k < 3; ++k) s += current_.at(row, k) * r[c][k];
                out[row][c] = s;
            }
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c) current_.at(row, c) = out[row][c];
    }

    const float x = current_.m[12], y = current_.m[13], z = current_.m[14];
    const float radius = half_low(w[7] & 0xFFFF) * scale_;
    const float* p = planes_;
    // A node is rejected once its centre lies more than radius beyond one of the four planes.
    // Comparisons with not-a-number are false, so such a node is kept.
    bool culled = !free_camera && (p[0] * z - p[1] * x > radius || p[2] * z + p[3] * y > radius ||
                                   p[4] * z - p[5] * x > radius || p[6] * z + p[7] * y > radius);

    if (!culled) {
        // Size over distance, so d grows as the node comes nearer; at distance 0 it is infinite
        // and passes any finite threshold.
        float d = scale_ * half_high(w[7] >> 16) / std::sqrt(x * x + y * y + z * z);
        if (!(d > 0)) d = 0;  // also not-a-number
        const uint32_t lod_entry = (w[1] >> 12) & 0x7F;
        float start[4] = {}, slope[4] = {};
        if (size_t at = lod_entry * 8; !lod_table_.empty() && at + 8 <= lod_table_.size())
            for (int i = 0; i < 4; ++i) {
                start[i] = as_float(lod_table_[at + 2 * i]);
                slope[i] = as_float(lod_table_[at + 2 * i + 1]);
            }
        bool dropped = !lod_table_.empty() && !(d >= start[3]);
        if (!dropped) {
            if (w[0] & 8) {
                if (const uint32_t* c = culling(w[5], 4)) {
                    bool as_node = w[1] & (1u << 29);
                    // Takes the first level whose start is reached and whose word has bit 24 set,
                    // else level 3, so i stays within the four choices.
                    int i = 0;
                    while (i < 3 && !(d >= start[i] && (c[i] & (1u << 24)))) ++i;
                    // Cross-fades neighbouring levels: with start 0.5, slope 4 and d = 0.6, q is
                    // 0.4, so this level gets 0.4 of the parent's fade and the next one 0.6.
                    float q = clamp01((d - start[i]) * slope[i]);
                    if (q > 0.96875f) q = 1;
                    if (q < 0.03125f) q = 0;
                    fade_ *= q;
                    visit_choice(c[i], as_node);
                    if (i < 3 && q < 1) {
                        // Starts again from saved_fade, as fade_ already holds the first level's
                        // share.
                        fade_ = saved_fade * (1 - q);
                        visit_choice(c[i + 1], as_node);
                    }
                }
            } else {
                fade_ *= clamp01((d - start[3]) * slope[3]);
                node_ptr(w[5] & 0x7FFFFFF);
            }
        }
    }

    fade_ = saved_fade;
    scale_ = saved_scale;
    page_flip_ = saved_flip;
    current_ = saved_current;
    path_ = saved_path;
    --depth_;
}

// Folds each polygon's words into one hash, with the same end-of-model tests as parse. uses_table
// becomes true if any polygon takes its colour from the table. If the budget runs out, the results
// cover only part of the model, which is why draw_model checks budget_spent before remembering
// them.
uint64_t SceneBuilder::hash_model(WordView words, bool& uses_table, int& count) {
    uint64_t h = fnv_start;
    uses_table = false;
    size_t pos = 0;
    for (count = 0; count < max_polygons; ++count) {
        if (pos + 7 > words.size() || words[pos + 6] == 0) break;
        // A polygon that runs past the memory's end is still parsed, from
        // the words that are there: hash those words too.
        size_t n = std::min(static_cast<size_t>(polygon_words(words[pos])), words.size() - pos);
        if (!spend(1)) break;
        for (size_t i = 0; i < n; ++i) h = (h ^ words[pos + i]) * fnv_prime;
        uses_table |= !(words[pos + 1] & 2);
        bool last = words[pos + 1] & 4;
        pos += n;
        if (last) {
            ++count;
            break;
        }
    }
    return h;
}

// Adds an instance of the model with the current matrix and fade. Its meshes are parsed afresh
// when the first polygon reuses earlier corners, looked up by address alone for ROM models with
// direct colours, and otherwise checked against what was recorded when they were cached. A cache
// hit also restores shared to what parsing would have left, since the next model may build on it.
void SceneBuilder::draw_model(uint32_t a) {
    a &= 0xFFFFFF;
    auto words = model_at(a);
    if (words.size() < 7) return;
    Model inst;
    inst.address = a;
    inst.matrix = current_;
    inst.fade = fade_;
    inst.scale = scale_;
    inst.page_flip = page_flip_;
    inst.path = path_;

    const bool in_ram = a < 0x100000;
    const bool continues = (words[0] & 0xF) != 0;
    uint64_t hash = fnv_start;
    bool use_ram_cache = false;

    if (continues) {
        // It continues the previous polygon's vertices: never cached.
        inst.meshes = parse(words, in_ram);
    } else if (in_ram) {
        bool uses_table;
        int count;
        hash = hash_model(words, uses_table, count);
        use_ram_cache = true;
    } else {
        // ROM words are taken as constant, so one complete scan per address settles whether the
        // table is used.
        auto scanned = rom_uses_table_.find(a);
        bool uses_table;
        if (scanned != rom_uses_table_.end()) {
            uses_table = scanned->second;
        } else {
            int count;
            hash_model(words, uses_table, count);
            if (!stats.budget_spent) rom_uses_table_.emplace(a, uses_table);
        }
        if (!uses_table) {
            auto it = rom_models_.find(a);
            if (it != rom_models_.end()) {
                inst.meshes = it->second.meshes;
                shared = it->second.shared;
                ++stats.rom_hits;
            } else {
                inst.meshes = parse(words, false);
                if (!stats.budget_spent) rom_models_[a] = RomEntry{inst.meshes, shared};
            }
        } else {
            // hash keeps its start value on this route; color_base and the recorded colours decide
            // whether the entry still holds.
            use_ram_cache = true;
        }
    }

    if (use_ram_cache) {
        RamEntry& e = ram_models_[a];
        bool hit = e.meshes && e.hash == hash && e.color_base == color_base;
        for (size_t i = 0; hit && i < e.colour_words.size(); ++i) {
            auto [index, value] = e.colour_words[i];
            hit = index < mem_.polygon.size() && mem_.polygon[index] == value;
        }
        if (hit) {
            inst.meshes = e.meshes;
            shared = e.shared;
            ++stats.ram_hits;
        } else {
            e.colour_words.clear();
            recorder_ = &e.colour_words;
            inst.meshes = parse(words, in_ram);
            recorder_ = nullptr;
            std::sort(e.colour_words.begin(), e.colour_words.end());
            e.colour_words.erase(std::unique(e.colour_words.begin(), e.colour_words.end()), e.colour_words.end());
            if (stats.budget_spent) {
                // A model cut short by the budget must not stay in the cache.
                ram_models_.erase(a);
            } else {
                e.meshes = inst.meshes;
                e.hash = hash;
                e.color_base = color_base;
                e.shared = shared;
            }
        }
    }

    if (!inst.meshes || inst.meshes->empty()) return;
    // At the two free-play addresses a lone untextured triangle is left out; anything else found
    // there is drawn.
    if (free_play_a_ != 0 && (a == free_play_a_ || a == free_play_b_)) {
        const auto& m = *inst.meshes;
        if (m.size() == 1 && !m[0].textured && m[0].vertices.size() == 3) return;
    }
    // Every instance is drawn whole, so it pays for its triangles however
    // cheaply its mesh list came from a cache.
    size_t triangles = 0;
    for (const Mesh& m : *inst.meshes) triangles += m.vertices.size() / 3;
    if (!spend(static_cast<int64_t>(triangles) * triangle_units)) return;
    viewport_->models.push_back(std::move(inst));
}

}  // namespace video

#pragma once
// Turns the 3D chip's memories into a video::Scene once per game frame: the
// viewport chain in culling memory, each viewport's tree of culling nodes
// (matrices, level-of-detail choices, billboards, children), and the model
// references at its leaves, whose polygons are parsed into mesh lists or
// taken from the builder's caches.
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "video/scene/scene.h"

namespace hdn {
class Halden;
}

namespace video {

// Read-only 32-bit words in host order, held either as words or as bytes
// (the board keeps its model ROM in a byte vector). Each word is copied out
// with memcpy, so byte storage is never read through a word pointer.
class WordView {
public:
    WordView() = default;
    WordView(const uint32_t* words, size_t count)
        : bytes_(reinterpret_cast<const unsigned char*>(words)), size_(count) {}
    // Any contiguous run of words: a span, a vector, a test's memory.
    template <class R>
        requires std::is_convertible_v<const R&, std::span<const uint32_t>>
    WordView(const R& words) : WordView(std::span<const uint32_t>(words).data(), std::span<const uint32_t>(words).size()) {}
    // Whole words of a byte run (a trailing part word is left out).
    static WordView of_bytes(const uint8_t* bytes, size_t count) {
        WordView v;
        v.bytes_ = bytes;
        v.size_ = count / 4;
        return v;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint32_t operator[](size_t i) const {
        uint32_t w;
        std::memcpy(&w, bytes_ + 4 * i, 4);
        return w;
    }
    // Words from i on (i at most size()).
    WordView subspan(size_t i) const {
        WordView v;
        v.bytes_ = bytes_ + 4 * i;
        v.size_ = size_ - i;
        return v;
    }
    const unsigned char* bytes() const { return bytes_; }

private:
    const unsigned char* bytes_ = nullptr;
    size_t size_ = 0;
};

// The chip's memories as the builder reads them: 32-bit words in host order,
// each the value the chip sees. The builder never reads past these sizes.
struct SceneMemory {
    std::span<const uint32_t> culling;       // "culling ram": addresses below 0x100000
    std::span<const uint32_t> culling_high;  // "culling ram (high)": addresses 0x800000-0x83FFFF
    WordView polygon;                        // "polygon ram": model addresses below 0x100000, colour table
    WordView model_rom;                      // model addresses from 0x100000 up
    // The free-play notice: the code word that hiding it turns into a no-op,
    // the two models that draw it, and the word the program holds there now.
    uint32_t free_play_call = 0;
    uint32_t free_play_model[2] = {};
    uint32_t free_play_word = 0;
};

// The board's 3D memories and free-play notice as the builder reads them.
SceneMemory board_memory(const hdn::Halden& board);

// The last parsed polygon's four vertices, which the next polygon (even of
// the next model) may reuse.
struct SharedVertices {
    Vertex slot[4];
    uint32_t raw_uv[4] = {};
    uint64_t key = 0;
    bool has_key = false;
};

class SceneBuilder {
public:
    // Set by the host before a build: how far full-screen viewports widen
    // their side culling planes (1.05 x the picture's shape relative to 4:3),
    // and whether the free camera is on (no frustum culling).
    float wide = 1.0f;
    bool free_camera = false;

    static constexpr int max_viewports = 64;
    static constexpr int max_nodes = 200000;
    static constexpr int max_depth = 1023;
    static constexpr int max_siblings = 4096;
    static constexpr int max_pointer_words = 65536;
    // One limit for hashing, scanning and parsing a model: the hash covers
    // every polygon the parse reads, so a change anywhere in a long model
    // reaches the picture instead of leaving its cached list in place.
    static constexpr int max_polygons = 200000;
    static constexpr size_t max_cache_entries = 20000;
    // Work units (nodes, sibling steps, pointer-list words, polygons hashed,
    // scanned or parsed) one build may spend. Scenes can come from other
    // players' states, so a hostile graph must not make a build take long.
    static constexpr int64_t work_budget = 1000000;
    // A parsed polygon costs several hashed ones (and it is kept in memory).
    static constexpr int64_t parse_units = 4;
    // Each triangle of each model instance: the rasteriser prepares and
    // draws it, so a scene holds at most work_budget / triangle_units
    // triangles, however few nodes name its models.
    static constexpr int64_t triangle_units = 4;

    void build(const SceneMemory& memory, Scene& scene);
    // Builds from the board's own memories.
    void build(const hdn::Halden& board, Scene& scene);
    void clear_caches();
    // Entries held by the model caches and the record of ROM models that
    // use the colour table.
    struct CacheSizes {
        size_t rom = 0, ram = 0, rom_scans = 0;
    };
    CacheSizes cache_sizes() const { return {rom_models_.size(), ram_models_.size(), rom_uses_table_.size()}; }

    // The culling-memory words a culling address names (at least `words` of
    // them inside the memory), or null.
    const uint32_t* culling(uint32_t a, size_t words = 1) const;
    // The words from a model address to the end of its memory.
    WordView model_at(uint32_t a) const;
    void pointer_list(uint32_t a);
    // Parses one model into a new mesh list, continuing from the shared
    // vertices and leaving them as its last polygon left them.
    MeshList parse(WordView polygons, bool in_polygon_ram);

    struct Stats {
        uint64_t rom_hits = 0, ram_hits = 0, parses = 0;
        bool budget_spent = false;  // the last build ran out of work units
    };
    Stats stats;

    SharedVertices shared;
    int color_base = 0;

private:
    struct RamEntry {
        MeshList meshes;
        uint64_t hash = 0;
        int color_base = 0;
        std::vector<std::pair<uint32_t, uint32_t>> colour_words;
        SharedVertices shared;
    };
    struct RomEntry {
        MeshList meshes;
        SharedVertices shared;
    };

    void viewport(uint32_t a, Scene& scene);
    void node_ptr(uint32_t p);
    void node(uint32_t a);
    void node_one(uint32_t a);
    void mult_matrix(uint32_t n);
    void draw_model(uint32_t a);
    void visit_choice(uint32_t word, bool as_node);
    bool spend(int64_t units);
    std::span<const uint32_t> culling_span(uint32_t a) const;
    uint64_t hash_model(WordView words, bool& uses_table, int& count);

    SceneMemory mem_;
    int nodes_seen_ = 0;
    int64_t work_left_ = 0;
    uint32_t free_play_a_ = 0, free_play_b_ = 0;
    std::span<const uint32_t> matrix_table_;
    std::span<const uint32_t> lod_table_;
    float fade_ = 1, scale_ = 1;
    int32_t page_flip_ = 0;
    int depth_ = 0;
    Mat4 current_;
    uint32_t path_ = 0;
    float planes_[8] = {};
    Viewport* viewport_ = nullptr;
    std::vector<uint32_t> sibling_stack_;
    std::vector<std::pair<uint32_t, uint32_t>>* recorder_ = nullptr;
    std::unordered_map<uint32_t, RomEntry> rom_models_;
    std::unordered_map<uint32_t, bool> rom_uses_table_;
    std::unordered_map<uint32_t, RamEntry> ram_models_;
};

// The chip's 16-bit floats (a 6-bit exponent over a 10-bit fraction).
float half_low(uint32_t half);   // as the bounding radius is read
float half_high(uint32_t half);  // as the level-of-detail size is read

// Polygon words (7 + 4 per new vertex) of the polygon whose header word 0 is w0.
inline int polygon_words(uint32_t w0) {
    int verts = (w0 & 0x40) ? 4 : 3;
    int shared = __builtin_popcount(w0 & 0xF);
    return 7 + 4 * (verts > shared ? verts - shared : 0);
}

}  // namespace video

#pragma once
// The CPU rasteriser: draws a video::Scene at any picture size. `prepare`
// turns every mesh into screen polygons sorted by priority, sweep and pass;
// bands of lines are then drawn in parallel on the worker pool, into an
// opaque colour buffer and two translucent layers that `compose` blends over
// a background or `to_premultiplied` turns into RGBA bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "video/raster/zeroed_plane.h"
#include "video/scene/scene.h"

class row_pool;

namespace video {

class Raster {
public:
    // One mesh of one model in one viewport, for one pass.
    struct Item {
        const Viewport* viewport = nullptr;
        const Model* model = nullptr;
        const Mesh* mesh = nullptr;
        int left = 0, top = 0, right = 0, bottom = 0;  // clipped, right and bottom exclusive
        float x0 = 0, y0 = 0, w = 0, h = 0;            // unclipped rectangle
        float frustum[4] = {};                         // left, right, bottom, top
    };
    // Attributes per vertex, each multiplied by the vertex's inv_w.
    enum Attr { AX, AY, AZ, ANX, ANY, ANZ, AU, AV, ASHADE, AFACING, ADETAIL, ATTRS };
    struct Tri {
        int32_t item = 0;
        int32_t count = 0;   // 3 to 8 vertices
        uint8_t curved = 0;  // a non-planar quad: mean-value interpolation
        uint8_t convex = 0;
        float sx[8] = {}, sy[8] = {};
        float inv_w[8] = {};
        float attr[8][ATTRS] = {};
    };
    using Pixel = std::array<float, 4>;

    int width = 0, height = 0;
    int width43 = 0, x_offset = 0;
    float scale_x = 1, scale_y = 1;
    ZeroedPlane<Pixel> color, layer1, layer2;
    ZeroedPlane<float> depth, saved_depth;  // the larger the nearer; 0 = nothing
    ZeroedPlane<uint8_t> cover, saved_cover;
    // Per pixel, the fan triangle that shades it in an opaque pass drawn
    // nearest first (see visible_first).
    std::vector<int32_t> owner;
    // Per line: set when a translucent pass of the last render may have
    // drawn in it; a clear line holds nothing in either layer, and the next
    // render need not clear its layers again.
    std::vector<uint8_t> layer_lines;
    std::vector<Item> items;
    std::vector<Tri> tris;
    int ranges[4][2][3][2] = {};  // priority, sweep, pass: [first, last) of tris
    uint8_t has_models[4] = {}, has_on_top[4] = {};
    const uint16_t* texture = nullptr;
    // The pool bands run on; null means the process's pool.
    row_pool* pool = nullptr;

    // Four-sided polygons drawn as one smooth quad (a display setting).
    static inline bool quad_rendering = true;
    // Texture detail chosen as on a 384-line picture (a display setting).
    static inline bool arcade_lod = false;

    // The builds of the pixel walk, by the instructions they use; all draw
    // the same pictures, bit for bit.
    enum class Path : uint8_t { baseline, sse41, avx2 };
    static bool supported(Path p);
    // The fastest path this processor runs.
    static Path best_path();
    // best_path(), or the path KX3_RASTER_PATH names ("baseline", "sse41",
    // "avx2") when this processor runs it.
    static Path default_path();
    // The walk this raster draws with; a path the processor lacks falls back
    // to best_path().
    Path path = default_path();
    // Texels of every format read decoded from a table rather than decoded
    // one by one (format 0 always is).
    bool texel_cache = true;
    // An opaque pass whose polygons all write every pixel where they pass
    // the depth test (no cover counting, cut-out texels or alpha split, and
    // alpha to show) first finds each pixel's nearest polygon, then shades
    // that one only: the same picture without shading what is covered.
    bool visible_first = true;

    void resize(int width, int height, int width43);
    void alloc();
    void drop_buffers();
    void render(const Scene& scene, const uint16_t* texture);
    void prepare(const Scene& scene);
    void gather(const Viewport& vp, int pass, bool sweep, std::vector<int>& out);
    void prepare_mesh(int item, std::vector<Tri>& out) const;
    void draw_band(const Scene& scene, int y0, int y1);
    // Marks the lines of [y0, y1) that polygon i of a translucent pass may draw in.
    void mark_layer_lines(int i, int y0, int y1);
    void fog_layers(const Scene& scene, int y0, int y1);
    void compose(const uint32_t* background, uint32_t* out) const;
    void to_premultiplied(uint8_t* out, size_t pitch, int n) const;
    void draw_tri(const Tri& tri, int pass, int y0, int y1);

private:
    // draw_tri in a mode of the walk, marking the owner buffer with `index`;
    // `layers_clear`: both layers of these lines are known to be empty.
    void draw_polygon(const Tri& tri, int pass, int y0, int y1, int mode, int32_t index, bool layers_clear = false);
    row_pool& workers() const;
    // A viewport's rectangle in picture pixels (as `gather` places it).
    struct Rect {
        int left, top, right, bottom;
        float x0, y0, w, h, m;
    };
    Rect viewport_rect(const Viewport& vp) const;
    // Polygons per priority, sweep, pass and slice (see prepare).
    std::vector<std::vector<Tri>> slices_;
    // A slice: its group (priority, sweep, pass), its number in the group,
    // and where its polygons start in `tris`.
    struct Part {
        int group, slice;
        size_t first;
    };
    // Each polygon's lowest and highest screen y, side by side so that a
    // band passes over the polygons it misses without touching them.
    std::vector<std::array<float, 2>> tri_rows_;
    std::vector<int> gathered_;
    std::vector<Part> jobs_;  // the slices to fill
    // The non-empty slices, and each one's share of the visible-first check.
    std::vector<Part> parts_;
    std::vector<uint8_t> part_ok_;
    std::vector<double> part_covered_;
    // Per priority and sweep: the opaque pass may be drawn nearest first.
    uint8_t visible_ok_[4][2] = {};
};

// The texture memory's level pyramid: column and row offsets of level L.
inline constexpr int level_column[11] = {0, 1024, 1536, 1792, 1920, 1984, 2016, 2032, 2040, 2044, 2046};
inline constexpr int level_row[11] = {0, 512, 768, 896, 960, 992, 1008, 1016, 1020, 1022, 1023};

// One texel of the twelve formats as red, green, blue, alpha in 0..1.
std::array<float, 4> decode_texel(int format, uint16_t c);

}  // namespace video

#pragma once
// A standard layout on top of the scene assembler: one full-screen root
// viewport with a matrix table (entry 0 the identity) and a level-of-detail
// table whose entry 0 always shows plain nodes at full strength.
#include "video/scene_fixture.h"

namespace video::fixture {

constexpr uint32_t root_viewport = 0x800000;
constexpr uint32_t matrix_table = 0x20000;
constexpr uint32_t lod_table = 0x30000;

struct Kit {
    Memories mem;
    ViewportSpec vp;
    SceneBuilder builder;

    Kit() {
        vp.matrix_table = matrix_table;
        vp.lod_table = lod_table;
        mem.identity_matrix(matrix_table, 0);
        mem.lod_always(lod_table, 0);
    }
    void write_viewport() { mem.viewport(root_viewport, vp); }
    // Root viewport whose tree is the node at `node_address`.
    void root(uint32_t node_address) {
        vp.root = node_address;
        write_viewport();
    }
    Scene build() {
        Scene s;
        builder.build(mem.view(), s);
        return s;
    }
    // A node at `a` that draws the model at `model`, translated to (x, y, z)
    // in the chip's axes.
    void model_node(uint32_t a, uint32_t model, float x = 0, float y = 0, float z = 0, uint32_t sibling = 1u << 24) {
        NodeSpec n;
        n.flags = 0x13;
        n.translate[0] = x, n.translate[1] = y, n.translate[2] = z;
        n.child = model | 1u << 24;
        n.sibling = sibling;
        mem.node(a, n);
    }
};

// A simple opaque, untextured triangle or quad, 10 units wide, in the chip's
// model space.
inline PolySpec flat_poly(uint8_t r, uint8_t g, uint8_t b, bool quad = false) {
    PolySpec p;
    p.rgb[0] = r, p.rgb[1] = g, p.rgb[2] = b;
    p.quad = quad;
    // Facing the camera, which looks along the chip's +x axis.
    p.normal[0] = -1, p.normal[1] = 0, p.normal[2] = 0;
    p.v[0] = {0, -5, -5};
    p.v[1] = {0, 5, -5};
    p.v[2] = {0, 5, 5};
    p.v[3] = {0, -5, 5};
    return p;
}

// The same triangle coloured by the colour table's entry `index` (from the
// colour base) instead of its header.
inline PolySpec table_poly(uint32_t index) {
    PolySpec p = flat_poly(0, 0, 0);
    p.header_colour = false;
    p.colour_index = index;
    return p;
}

}  // namespace video::fixture

#pragma once
// One game frame's 3D picture as plain data: viewports holding model
// instances, each pointing to a shared, unchanging list of meshes. Nothing
// here points back into the board's memories, so a scene can be copied to
// the drawing side and drawn while the next frame runs.
#include <cstdint>
#include <memory>
#include <vector>

namespace video {

// Sixteen floats in column order (element c * 4 + r is row r of column c).
// Points are column vectors, so a * b applies b first.
struct Mat4 {
    float m[16] = {};

    Mat4& identity();
    Mat4 operator*(const Mat4& o) const;
    float& at(int row, int col) { return m[col * 4 + row]; }
    float at(int row, int col) const { return m[col * 4 + row]; }
    bool operator==(const Mat4&) const = default;
};

struct Vertex {
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 0;
    float u = 0, v = 0;  // fractions of the texture's size
    float shade = 0;
    float fx = 0, fy = 0, fz = 0;  // the polygon's face normal
    float texture_detail = 0;
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
static_assert(sizeof(Vertex) == 14 * 4);

struct Mesh {
    uint8_t textured = 0;
    uint8_t contour = 0;       // texels below 32/255 alpha are cut out
    uint8_t alpha_split = 0;   // texture alpha splits opaque and translucent passes
    uint8_t translucent = 0;
    uint8_t lit = 0;
    uint8_t vertex_shade = 0;
    uint8_t vertex_normals = 0;
    uint8_t on_top = 0;        // drawn in a second sweep after a depth clear
    uint8_t second_layer = 0;
    uint8_t single_cover = 0;  // one fragment per pixel and sweep (shadows)
    uint8_t shiny = 0;
    uint8_t bright = 0;        // polygon colour x 16
    uint8_t texture_inverted = 0;
    float specular_level = 0;
    float shininess = 0;
    float fog_weight = 0;
    int32_t texture_format = 0;
    int32_t texture_x = 0, texture_y = 0;
    int32_t texture_width = 0, texture_height = 0;
    int32_t texture_page = 0;
    int32_t wrap_u = 0, wrap_v = 0;  // bit 1 mirrored repeat, bit 0 no blend across the edge
    float fade = 0;                  // weight of the old texture while a texture flips
    int32_t from_texture_x = 0, from_texture_y = 0;
    std::vector<Vertex> vertices;  // three per triangle
    std::vector<uint8_t> quad_start;  // one per triangle: first of a four-sided pair
    uint64_t key = 0;
};

using MeshList = std::shared_ptr<const std::vector<Mesh>>;

struct Model {
    MeshList meshes;
    uint32_t address = 0;  // 24-bit model address (polygon RAM below 0x100000, else model ROM)
    Mat4 matrix;           // model space to view space
    float fade = 1;
    float scale = 1;
    int32_t page_flip = 0;
    uint32_t path = 0;     // hash of the node path that led here
};

struct Viewport {
    int32_t priority = 0;
    float x = 0, y = 0;
    float width = 496, height = 384;
    float left = -1, right = 1, bottom = -1, top = 1;
    float texture_detail = 0;
    float light_x = 0, light_y = 0, light_z = 0;
    float light_diffuse = 0;
    float light_ambient = 0;
    float spot_x = 0, spot_y = 0;
    float spot_w = 0, spot_h = 0;
    float spot_start = 0;
    float spot_extent = 0;
    float spot_color[3] = {};
    float fog_spot_color[3] = {};
    float fog_r = 0, fog_g = 0, fog_b = 0;
    float fog_density = 0;
    float fog_start = 0;
    float fog_attenuation = 0;
    float fog_ambient = 0;
    float scroll_fog = 0;
    float scroll_attenuation = 0;
    bool full_screen = false;
    Mat4 camera = Mat4().identity();
    int32_t camera_index = -1;
    std::vector<Model> models;
};

struct Scene {
    std::vector<Viewport> viewports;
    uint8_t white = 0;  // the whole 3D picture is white and nothing is drawn
    uint64_t seq = 0;   // distinct per build; 0 for a scene never built
};

// The next build sequence number (1 for the first build in the process).
uint64_t next_scene_seq();

}  // namespace video

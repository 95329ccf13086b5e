// The GPU 3D renderer's frame: records of a prepared scene, texture-row
// uploads and the command buffer of background, polygon and resolve passes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "video/gpu/r3d_gpu.h"

namespace {

using video::Raster;

struct DrawRecord {
    float colour[3];
    float alpha;
    uint32_t flags, format, tx, ty, tw, th, page, wrap;
    float deepest, specular_level, shininess, fog_weight;
    uint32_t viewport;
    float fade;
    uint32_t from_x, from_y;
};
static_assert(sizeof(DrawRecord) == 80);

struct ViewportRecord {
    float light[3], diffuse, ambient, one, pad0[2];
    float spot[4], spot_start, spot_extent, pad1[2];
    float spot_colour[3], pad2;
    float fog_spot[3], pad3;
    float fog[3], fog_density, fog_start, fog_attenuation, fog_ambient, pad4;
};
static_assert(sizeof(ViewportRecord) == 128);

struct FrameUniform {
    float gx, xscale, yscale, pad;
};
struct FogUniform {
    float colour[4], spot[4], ellipse[4], map[4];
};

int to_int(float v) {
    if (!(v == v)) return 0;
    if (v < -1.0e9f) return -1000000000;
    if (v > 1.0e9f) return 1000000000;
    return static_cast<int>(v);
}

// A viewport's rectangle on the picture, as the raster places it.
SDL_Rect viewport_rect(const video::Viewport& vp, const Raster& r) {
    int left, right;
    if (vp.full_screen) {
        left = 0, right = r.width;
    } else {
        left = to_int(vp.x * r.scale_x) + r.x_offset;
        right = left + to_int(r.scale_x * vp.width);
    }
    int top = to_int(vp.y * r.scale_y);
    int bottom = top + to_int(r.scale_y * vp.height);
    left = std::clamp(left, 0, r.width), right = std::clamp(right, 0, r.width);
    top = std::clamp(top, 0, r.height), bottom = std::clamp(bottom, 0, r.height);
    return SDL_Rect{left, top, right - left, bottom - top};
}

DrawRecord draw_record(const Raster::Item& it, const video::Scene& scene) {
    const video::Mesh& m = *it.mesh;
    DrawRecord d{};
    const float mul = m.bright ? 16.0f : 1.0f;
    if (!m.vertices.empty()) {
        const video::Vertex& v0 = m.vertices[0];
        d.colour[0] = v0.r / 255.0f * mul, d.colour[1] = v0.g / 255.0f * mul, d.colour[2] = v0.b / 255.0f * mul;
        d.alpha = v0.a / 255.0f * it.model->fade;
    }
    d.flags = (m.textured ? 1u : 0u) | (m.contour ? 2u : 0u) | (m.alpha_split ? 4u : 0u) | (m.lit ? 8u : 0u) |
              (m.vertex_shade ? 16u : 0u) | (m.vertex_normals ? 32u : 0u) | (m.shiny ? 64u : 0u) |
              (m.texture_inverted ? 128u : 0u);
    d.format = static_cast<uint32_t>(m.texture_format);
    d.tx = static_cast<uint32_t>(m.texture_x), d.ty = static_cast<uint32_t>(m.texture_y);
    d.tw = static_cast<uint32_t>(m.texture_width), d.th = static_cast<uint32_t>(m.texture_height);
    d.page = static_cast<uint32_t>(m.texture_page ^ it.model->page_flip);
    d.wrap = static_cast<uint32_t>((m.wrap_u & 3) | (m.wrap_v & 3) << 2);
    if (m.textured) {
        const int least = std::max(1, std::min(m.texture_width, m.texture_height));
        d.deepest = static_cast<float>(std::clamp(static_cast<int>(std::floor(std::log2(static_cast<float>(least)))) - 1, 0, 10));
    }
    d.specular_level = m.specular_level;
    d.shininess = m.shininess;
    d.fog_weight = m.fog_weight;
    d.viewport = static_cast<uint32_t>(it.viewport - scene.viewports.data());
    d.fade = m.fade;
    d.from_x = static_cast<uint32_t>(m.from_texture_x), d.from_y = static_cast<uint32_t>(m.from_texture_y);
    return d;
}

ViewportRecord viewport_record(const video::Viewport& vp) {
    ViewportRecord v{};
    v.light[0] = vp.light_x, v.light[1] = vp.light_y, v.light[2] = vp.light_z;
    v.diffuse = vp.light_diffuse, v.ambient = vp.light_ambient, v.one = 1.0f;
    v.spot[0] = vp.spot_x, v.spot[1] = vp.spot_y, v.spot[2] = vp.spot_w, v.spot[3] = vp.spot_h;
    v.spot_start = vp.spot_start, v.spot_extent = vp.spot_extent;
    for (int k = 0; k < 3; ++k) v.spot_colour[k] = vp.spot_color[k], v.fog_spot[k] = vp.fog_spot_color[k];
    v.fog[0] = vp.fog_r, v.fog[1] = vp.fog_g, v.fog[2] = vp.fog_b;
    v.fog_density = vp.fog_density, v.fog_start = vp.fog_start;
    v.fog_attenuation = vp.fog_attenuation, v.fog_ambient = vp.fog_ambient;
    return v;
}

// Range r of the raster's 24: (priority x 2 + sweep) x 3 + pass.
const int (&range_of(const Raster& raster, int r))[2] { return raster.ranges[r / 6][(r / 3) % 2][r % 3]; }

}  // namespace

bool R3dGpu::render(const video::Scene& scene, const video::Raster& raster, hdn::Halden& board) {
    return render(scene, raster, board.texture_ram, board.tex_uploads);
}

std::vector<R3dGpu::RowRange> R3dGpu::upload_rows(const std::vector<hdn::Halden::TexUpload>& uploads, bool full) {
    if (full || uploads.size() > MAX_RECTS) return {RowRange{0, TEX_ROWS}};
    std::vector<RowRange> rows;
    rows.reserve(uploads.size());
    for (const hdn::Halden::TexUpload& u : uploads) {
        const uint32_t first = u.y & (TEX_ROWS - 1);
        const uint32_t count = std::min(TEX_ROWS - first, u.height);
        if (count) rows.push_back({first, count});
    }
    std::sort(rows.begin(), rows.end(),
              [](const RowRange& a, const RowRange& b) { return a.first != b.first ? a.first < b.first : a.count < b.count; });
    std::vector<RowRange> merged;
    for (const RowRange& r : rows) {
        if (!merged.empty() && r.first <= merged.back().first + merged.back().count) {
            RowRange& m = merged.back();
            m.count = std::max(m.first + m.count, r.first + r.count) - m.first;
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

namespace {

// The corners of the triangle (a, b, c) of a prepared polygon moved out by
// `by` pixels (each edge moved out along its normal, the corners where the
// moved edges meet), and their inv_w and attributes read from the triangle's
// planes there. False when the triangle has no area or a moved corner lands
// where inv_w is not positive (a plane close to edge-on): it is then drawn
// as it is.
struct Corner {
    double x, y, inv_w, attr[Raster::ATTRS];
};
bool widen(const Raster::Tri& tri, const int (&k)[3], double by, Corner (&out)[3]) {
    double x[3], y[3];
    for (int i = 0; i < 3; ++i) x[i] = tri.sx[k[i]], y[i] = tri.sy[k[i]];
    const double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (!std::isfinite(area) || area == 0) return false;
    // Edge i runs from corner i to corner i + 1; its outward normal n and
    // offset c: the moved edge is n . X = c.
    double nx[3], ny[3], c[3];
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double dx = x[j] - x[i], dy = y[j] - y[i], len = std::hypot(dx, dy);
        if (!(len > 0)) return false;
        // With a positive area the inside lies to the left of each edge in
        // picture coordinates (y down), so (dy, -dx) points out.
        const double s = area > 0 ? 1 : -1;
        nx[i] = s * dy / len, ny[i] = -s * dx / len;
        c[i] = nx[i] * x[i] + ny[i] * y[i] + by;
    }
    for (int i = 0; i < 3; ++i) {
        // Corner i is where edge i - 1 and edge i meet.
        const int a = (i + 2) % 3, b = i;
        const double det = nx[a] * ny[b] - ny[a] * nx[b];
        double X = x[i], Y = y[i];
        if (std::fabs(det) > 1e-9) {
            X = (c[a] * ny[b] - ny[a] * c[b]) / det;
            Y = (nx[a] * c[b] - c[a] * nx[b]) / det;
        }
        // A corner of a sliver would go far out: a few pixels are enough.
        const double mx = X - x[i], my = Y - y[i], m = std::hypot(mx, my);
        if (m > 4) X = x[i] + mx * 4 / m, Y = y[i] + my * 4 / m;
        // Barycentric weights of the moved corner in the triangle.
        const double w0 = ((x[1] - X) * (y[2] - Y) - (y[1] - Y) * (x[2] - X)) / area;
        const double w1 = ((x[2] - X) * (y[0] - Y) - (y[2] - Y) * (x[0] - X)) / area;
        const double w2 = 1 - w0 - w1;
        Corner& o = out[i];
        o.x = X, o.y = Y;
        o.inv_w = w0 * tri.inv_w[k[0]] + w1 * tri.inv_w[k[1]] + w2 * tri.inv_w[k[2]];
        if (!(o.inv_w > 0) || !std::isfinite(1 / o.inv_w)) return false;
        for (int j = 0; j < Raster::ATTRS; ++j)
            o.attr[j] = w0 * tri.attr[k[0]][j] + w1 * tri.attr[k[1]][j] + w2 * tri.attr[k[2]][j];
    }
    return true;
}

}  // namespace

void R3dGpu::stage(const video::Raster& raster, std::vector<Run>& runs, uint32_t (&run_start)[25]) {
    vertices.clear();
    quad_records.clear();
    runs.clear();
    for (int r = 0; r < 24; ++r) {
        run_start[r] = static_cast<uint32_t>(runs.size());
        const int (&range)[2] = range_of(raster, r);
        bool range_has_run = false;
        for (int t = range[0]; t < range[1]; ++t) {
            const Raster::Tri& tri = raster.tris[size_t(t)];
            const Raster::Item& it = raster.items[size_t(tri.item)];
            const int n = std::clamp(tri.count, 0, 8);
            if (n < 3) continue;
            const bool curved = tri.curved && n == 4;
            uint32_t quad = NO_QUAD;
            if (curved) {
                QuadRecord q{};
                for (int k = 0; k < 4; ++k) {
                    q.corner[k][0] = tri.sx[k], q.corner[k][1] = tri.sy[k], q.corner[k][2] = tri.inv_w[k];
                    for (int j = 0; j < Raster::ATTRS; ++j) q.attr[k][j] = tri.attr[k][j];
                }
                q.corner[0][3] = tri.convex ? 1.0f : 0.0f;
                quad = static_cast<uint32_t>(quad_records.size());
                quad_records.push_back(q);
            }
            if (!range_has_run || runs.back().item != tri.item) {
                runs.push_back(Run{vertices.size(), 0, tri.item, 0});
                range_has_run = true;
            }
            Run& run = runs.back();
            if (curved) run.has_quad = 1;
            // The polygon as the fan (0, i - 1, i).
            for (int i = 2; i < n; ++i) {
                const int k[3] = {0, i - 1, i};
                Corner wide[3];
                const bool widened = widen(tri, k, WIDEN, wide);
                for (int m = 0; m < 3; ++m) {
                    Vertex v;
                    double sx = tri.sx[k[m]], sy = tri.sy[k[m]], inv_w = tri.inv_w[k[m]];
                    if (widened) sx = wide[m].x, sy = wide[m].y, inv_w = wide[m].inv_w;
                    auto attr = [&](int j) { return widened ? wide[m].attr[j] : double(tri.attr[k[m]][j]); };
                    const double z = 1 / inv_w;
                    v.clip[0] = static_cast<float>((2 * (sx - it.x0) / it.w - 1) * z);
                    v.clip[1] = static_cast<float>((1 - 2 * (sy - it.y0) / it.h) * z);
                    v.clip[2] = 0.001f;
                    v.clip[3] = static_cast<float>(z);
                    for (int j = 0; j < 3; ++j)
                        v.pos[j] = static_cast<float>(attr(Raster::AX + j) * z),
                        v.normal[j] = static_cast<float>(attr(Raster::ANX + j) * z);
                    for (int j = 0; j < 4; ++j) v.tex[j] = static_cast<float>(attr(Raster::AU + j) * z);
                    v.detail = static_cast<float>(attr(Raster::ADETAIL) * z);
                    v.item = static_cast<uint32_t>(tri.item);
                    v.quad = quad;
                    for (int c = 0; c < 3; ++c) v.tri[2 * c] = tri.sx[k[c]], v.tri[2 * c + 1] = tri.sy[k[c]];
                    vertices.push_back(v);
                }
                run.count += 3;
            }
        }
    }
    run_start[24] = static_cast<uint32_t>(runs.size());
}

namespace {

using Viewport = video::Viewport;

// The rectangle program's corners: the whole of the GPU viewport.
const float whole[4] = {-1, -1, 1, 1};

// What the steps of one frame share: the renderer and the frame's inputs,
// the records and runs staged for it, the sizes and places of the five parts
// in the transfer buffer (vertices, draw records, viewport records, quad
// records, texture rows, back to back), its slot and its command buffer.
struct Frame {
    Frame(R3dGpu& gpu, const video::Scene& scene, const Raster& raster)
        : gpu(gpu), scene(scene), raster(raster),
          frame{static_cast<float>(raster.x_offset), raster.scale_x, raster.scale_y, 0} {}
    R3dGpu& gpu;
    const video::Scene& scene;
    const Raster& raster;
    const FrameUniform frame;
    std::vector<DrawRecord> draw_records;
    std::vector<ViewportRecord> vp_records;
    std::vector<R3dGpu::Run> runs;
    uint32_t run_start[25];
    std::vector<R3dGpu::RowRange> rows;
    uint64_t vb = 0, db = 0, pb = 0, qb = 0, tex_bytes = 0, total = 0;
    uint64_t off_d = 0, off_p = 0, off_q = 0, off_t = 0;
    R3dGpu::FrameSlot* slot = nullptr;
    SDL_GPUCommandBuffer* cmd = nullptr;
};

// One draw record per item, in item order; one viewport record per viewport
// (a scene without viewports gets one zeroed record).
void make_records(Frame& f) {
    f.draw_records.reserve(f.raster.items.size());
    for (const Raster::Item& it : f.raster.items) f.draw_records.push_back(draw_record(it, f.scene));
    for (const Viewport& vp : f.scene.viewports) f.vp_records.push_back(viewport_record(vp));
    if (f.vp_records.empty()) f.vp_records.push_back(ViewportRecord{});
}

// Whole texture rows; the changed list is taken now, so a frame that fails
// from here on leaves full_upload set and the next frame sends everything.
bool take_texture_rows(Frame& f, const std::vector<uint16_t>& texture_memory,
                       std::vector<hdn::Halden::TexUpload>& uploads) {
    R3dGpu& g = f.gpu;
    f.rows = R3dGpu::upload_rows(uploads, g.full_upload);
    uploads.clear();
    g.full_upload = true;
    if (texture_memory.size() * 2 < R3dGpu::TEXRAM_BYTES) {
        g.error = "no texture memory yet";
        return false;
    }
    for (const R3dGpu::RowRange& r : f.rows) f.tex_bytes += uint64_t(r.count) * R3dGpu::ROW_BYTES;
    return true;
}

// The parts' sizes and offsets, and the GPU buffers grown to hold them.
bool size_buffers(Frame& f) {
    R3dGpu& g = f.gpu;
    f.vb = g.vertices.size() * sizeof(R3dGpu::Vertex), f.db = f.draw_records.size() * sizeof(DrawRecord);
    f.pb = f.vp_records.size() * sizeof(ViewportRecord), f.qb = g.quad_records.size() * sizeof(R3dGpu::QuadRecord);
    f.total = f.vb + f.db + f.pb + f.qb + f.tex_bytes;
    if (f.total > 0x7FFFFFFFu) {
        g.error = "a buffer: the frame is too large";
        return false;
    }
    f.off_d = f.vb, f.off_p = f.off_d + f.db, f.off_q = f.off_p + f.pb, f.off_t = f.off_q + f.qb;
    const uint32_t storage = SDL_GPU_BUFFERUSAGE_GRAPHICS_STORAGE_READ;
    return g.ensure_buffer(g.vertex_buf, g.vertex_cap, static_cast<uint32_t>(f.vb), SDL_GPU_BUFFERUSAGE_VERTEX) &&
           g.ensure_buffer(g.draws, g.draws_cap, static_cast<uint32_t>(f.db), storage) &&
           g.ensure_buffer(g.vps, g.vps_cap, static_cast<uint32_t>(f.pb), storage) &&
           (!f.qb || g.ensure_buffer(g.quads, g.quads_cap, static_cast<uint32_t>(f.qb), storage));
}

// The next slot's transfer buffer, once the GPU is done with its last
// frame; made anew, half again as large as needed, when it is too small.
bool take_transfer(Frame& f) {
    R3dGpu& g = f.gpu;
    R3dGpu::FrameSlot& slot = g.slots[g.next_slot];
    f.slot = &slot;
    g.settle(slot);
    if (slot.transfer && slot.size >= f.total) return true;
    if (slot.transfer) SDL_ReleaseGPUTransferBuffer(g.device, slot.transfer), slot.transfer = nullptr;
    slot.size = 0;
    SDL_GPUTransferBufferCreateInfo ti{};
    ti.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
    ti.size = static_cast<uint32_t>(std::max<uint64_t>(f.total + f.total / 2, 1u << 20));
    slot.transfer = SDL_CreateGPUTransferBuffer(g.device, &ti);
    if (!slot.transfer) {
        g.error = std::string("a transfer buffer: ") + SDL_GetError();
        return false;
    }
    slot.size = ti.size;
    return true;
}

// The five parts copied into the transfer buffer, the texture rows range
// after range.
bool fill_transfer(Frame& f, const std::vector<uint16_t>& texture_memory) {
    R3dGpu& g = f.gpu;
    SDL_GPUTransferBuffer* const transfer = f.slot->transfer;
    auto* mapped = static_cast<uint8_t*>(SDL_MapGPUTransferBuffer(g.device, transfer, false));
    if (!mapped) {
        g.error = std::string("mapping: ") + SDL_GetError();
        return false;
    }
    if (f.vb) std::memcpy(mapped, g.vertices.data(), f.vb);
    if (f.db) std::memcpy(mapped + f.off_d, f.draw_records.data(), f.db);  // an empty scene has no items
    std::memcpy(mapped + f.off_p, f.vp_records.data(), f.pb);
    if (f.qb) std::memcpy(mapped + f.off_q, g.quad_records.data(), f.qb);
    uint64_t at = f.off_t;
    const auto* tex = reinterpret_cast<const uint8_t*>(texture_memory.data());
    for (const R3dGpu::RowRange& r : f.rows) {
        std::memcpy(mapped + at, tex + size_t(r.first) * R3dGpu::ROW_BYTES, size_t(r.count) * R3dGpu::ROW_BYTES);
        at += uint64_t(r.count) * R3dGpu::ROW_BYTES;
    }
    SDL_UnmapGPUTransferBuffer(g.device, transfer);
    return true;
}

// One copy pass: each non-empty part to offset 0 of its buffer, each row
// range to its rows of the texture memory.
void copy_pass(const Frame& f) {
    const R3dGpu& g = f.gpu;
    SDL_GPUTransferBuffer* const transfer = f.slot->transfer;
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(f.cmd);
    auto upload = [&](uint64_t from, SDL_GPUBuffer* to, uint64_t at, uint64_t size) {
        if (!size) return;
        SDL_GPUTransferBufferLocation src{transfer, static_cast<uint32_t>(from)};
        SDL_GPUBufferRegion dst{to, static_cast<uint32_t>(at), static_cast<uint32_t>(size)};
        SDL_UploadToGPUBuffer(copy, &src, &dst, false);
    };
    upload(0, g.vertex_buf, 0, f.vb);
    upload(f.off_d, g.draws, 0, f.db);
    upload(f.off_p, g.vps, 0, f.pb);
    upload(f.off_q, g.quads, 0, f.qb);
    uint64_t at = f.off_t;
    for (const R3dGpu::RowRange& r : f.rows) {
        upload(at, g.texram, uint64_t(r.first) * R3dGpu::ROW_BYTES, uint64_t(r.count) * R3dGpu::ROW_BYTES);
        at += uint64_t(r.count) * R3dGpu::ROW_BYTES;
    }
    SDL_EndGPUCopyPass(copy);
}

void set_rect(SDL_GPURenderPass* pass, const SDL_Rect& r) {
    const SDL_GPUViewport v{float(r.x), float(r.y), float(r.w), float(r.h), 0, 1};
    SDL_SetGPUViewport(pass, &v);
    SDL_SetGPUScissor(pass, &r);
}

// The fill program over a rectangle of the picture; nothing for an empty one.
void fill(const Frame& f, SDL_GPURenderPass* pass, const SDL_Rect& r, const FogUniform& fog) {
    if (r.w <= 0 || r.h <= 0) return;
    SDL_BindGPUGraphicsPipeline(pass, f.gpu.pipes[R3dGpu::FILL]);
    set_rect(pass, r);
    SDL_PushGPUVertexUniformData(f.cmd, 0, whole, sizeof whole);
    SDL_PushGPUFragmentUniformData(f.cmd, 0, &fog, sizeof fog);
    SDL_DrawGPUPrimitives(pass, 4, 1, 0, 0);
}

// A fill of one colour: no spot, the unit ellipse, the raster's placement.
FogUniform fog_of(const Raster& raster, const float (&colour)[4]) {
    const float map[4] = {static_cast<float>(raster.x_offset), raster.scale_x, raster.scale_y, 0};
    FogUniform u{};
    std::memcpy(u.colour, colour, sizeof u.colour);
    u.ellipse[2] = u.ellipse[3] = 1;
    std::memcpy(u.map, map, sizeof u.map);
    return u;
}

// The dimming behind fogged viewports of the first priority in use: the
// one of least fog ambient below 1 (the first on a tie), or none.
const Viewport* dimmed(const video::Scene& scene) {
    int first = -1;
    for (int p = 0; p < 4 && first < 0; ++p)
        for (const Viewport& vp : scene.viewports)
            if (vp.priority == p) first = p;
    const Viewport* dim = nullptr;
    for (const Viewport& vp : scene.viewports)
        if (vp.priority == first && !(vp.scroll_fog > 0) && (vp.fog_density > 0 || vp.fog_start > 0) &&
            vp.fog_ambient < 1 && (!dim || vp.fog_ambient < dim->fog_ambient))
            dim = &vp;
    return dim;
}

// The flat fog layer's viewport: the thickest scroll fog of the first
// priority that has one (the first on a tie), or none.
const Viewport* scroll_fogged(const video::Scene& scene) {
    const Viewport* S = nullptr;
    for (int p = 0; p < 4 && !S; ++p)
        for (const Viewport& vp : scene.viewports)
            if (vp.priority == p && vp.scroll_fog > 0 && (!S || vp.scroll_fog > S->scroll_fog)) S = &vp;
    return S;
}

// The viewport that lights the flat fog layer of S: the first of S's fog
// colour that has fog of its own, or a scroll attenuation or a fog spot;
// `m` the weight of its fog spot. None when no viewport qualifies.
const Viewport* fog_light(const video::Scene& scene, const Viewport& S, float& m) {
    for (const Viewport& vp : scene.viewports) {
        if (vp.fog_r != S.fog_r || vp.fog_g != S.fog_g || vp.fog_b != S.fog_b) continue;
        const bool f = vp.fog_attenuation > 0 &&
                       (vp.fog_spot_color[0] > 0 || vp.fog_spot_color[1] > 0 || vp.fog_spot_color[2] > 0);
        if (vp.fog_density > 0 || vp.fog_start > 0) {
            m = f ? 0 : vp.fog_attenuation;
            return &vp;
        }
        if (vp.scroll_attenuation > 0 || f) {
            m = (vp.scroll_attenuation > 0 && f) ? 0 : vp.fog_attenuation;
            return &vp;
        }
    }
    return nullptr;
}

// The flat fog layer over its viewport's rectangle, lit by its light.
void scroll_fog_fill(const Frame& f, SDL_GPURenderPass* pass) {
    const Viewport* S = scroll_fogged(f.scene);
    if (!S) return;
    float m = 0;
    const Viewport* V = fog_light(f.scene, *S, m);
    if (!V) return;
    const float fog[3] = {S->fog_r, S->fog_g, S->fog_b};
    FogUniform u =
        fog_of(f.raster, {V->fog_ambient * fog[0], V->fog_ambient * fog[1], V->fog_ambient * fog[2], S->scroll_fog});
    for (int k = 0; k < 3; ++k) u.spot[k] = m * V->fog_spot_color[k] * fog[k];
    u.spot[3] = 1;
    u.ellipse[0] = V->spot_x, u.ellipse[1] = V->spot_y, u.ellipse[2] = V->spot_w, u.ellipse[3] = V->spot_h;
    fill(f, pass, viewport_rect(*S, f.raster), u);
}

// Background: the layers cleared, then white over everything, or the
// dimming and the flat fog layer.
void background_pass(const Frame& f) {
    const R3dGpu& g = f.gpu;
    SDL_GPUColorTargetInfo targets[3] = {};
    SDL_GPUTexture* layer_tex[3] = {g.base, g.t1, g.t2};
    for (int i = 0; i < 3; ++i) {
        targets[i].texture = layer_tex[i];
        targets[i].load_op = SDL_GPU_LOADOP_CLEAR;
        targets[i].store_op = SDL_GPU_STOREOP_STORE;
    }
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(f.cmd, targets, 3, nullptr);
    if (f.scene.white) {
        fill(f, pass, SDL_Rect{0, 0, g.width, g.height}, fog_of(f.raster, {1, 1, 1, 1}));
    } else {
        if (const Viewport* dim = dimmed(f.scene))
            fill(f, pass, viewport_rect(*dim, f.raster), fog_of(f.raster, {0, 0, 0, 1 - dim->fog_ambient}));
        scroll_fog_fill(f, pass);
    }
    SDL_EndGPURenderPass(pass);
}

// The pipeline of a run: quads or triangles, translucent or opaque, and
// the first-claim form for a single-cover mesh.
int run_pipe(bool quad, bool translucent, bool claim) {
    if (quad)
        return translucent ? (claim ? R3dGpu::TRANSL_QUADS_CLAIM : R3dGpu::TRANSL_QUADS)
                           : (claim ? R3dGpu::OPAQUE_QUADS_CLAIM : R3dGpu::OPAQUE_QUADS);
    return translucent ? (claim ? R3dGpu::TRANSL_TRIS_CLAIM : R3dGpu::TRANSL_TRIS)
                       : (claim ? R3dGpu::OPAQUE_TRIS_CLAIM : R3dGpu::OPAQUE_TRIS);
}

// The runs of range r, one draw call each; the pipeline and its bindings
// only when the pipeline changes, viewport and scissor only when the
// viewport does.
void draw_range(const Frame& f, SDL_GPURenderPass* pass, int r, bool translucent, SDL_GPUTexture* sampled) {
    const R3dGpu& g = f.gpu;
    int bound = -1;
    const Viewport* bound_vp = nullptr;
    const SDL_GPUBufferBinding vbind{g.vertex_buf, 0};
    SDL_BindGPUVertexBuffers(pass, 0, &vbind, 1);
    for (uint32_t i = f.run_start[r]; i < f.run_start[r + 1]; ++i) {
        const R3dGpu::Run& run = f.runs[i];
        const Raster::Item& it = f.raster.items[size_t(run.item)];
        const bool quad = run.has_quad && Raster::quad_rendering;
        const int pipe = run_pipe(quad, translucent, it.mesh->single_cover != 0);
        if (pipe != bound) {
            SDL_BindGPUGraphicsPipeline(pass, g.pipes[pipe]);
            const SDL_GPUTextureSamplerBinding sb{sampled, g.sampler};
            SDL_BindGPUFragmentSamplers(pass, 0, &sb, 1);
            SDL_GPUBuffer* storage_bufs[4] = {g.texram, g.draws, g.vps, g.quads};
            SDL_BindGPUFragmentStorageBuffers(pass, 0, storage_bufs, quad ? 4 : 3);
            SDL_PushGPUFragmentUniformData(f.cmd, 0, &f.frame, sizeof f.frame);
            SDL_SetGPUStencilReference(pass, 0);
            bound = pipe;
        }
        if (it.viewport != bound_vp) {
            const SDL_GPUViewport v{it.x0, it.y0, it.w, it.h, 0, 1};
            SDL_SetGPUViewport(pass, &v);
            const SDL_Rect sc{it.left, it.top, it.right - it.left, it.bottom - it.top};
            SDL_SetGPUScissor(pass, &sc);
            bound_vp = it.viewport;
        }
        SDL_DrawGPUPrimitives(pass, static_cast<uint32_t>(run.count), 1, static_cast<uint32_t>(run.first), 0);
    }
}

// Every polygon pass starts from a cleared depth and stencil, kept by none.
SDL_GPUDepthStencilTargetInfo cleared_depth(const R3dGpu& g) {
    SDL_GPUDepthStencilTargetInfo ds{};
    ds.texture = g.depth;
    ds.clear_depth = 0;
    ds.load_op = SDL_GPU_LOADOP_CLEAR;
    ds.store_op = SDL_GPU_STOREOP_DONT_CARE;
    ds.stencil_load_op = SDL_GPU_LOADOP_CLEAR;
    ds.stencil_store_op = SDL_GPU_STOREOP_DONT_CARE;
    ds.clear_stencil = 0;
    return ds;
}

// Range r's opaque polygons into the three layers, the opaque depth
// cleared first.
void opaque_pass(const Frame& f, int r, const SDL_GPUDepthStencilTargetInfo& ds) {
    const R3dGpu& g = f.gpu;
    SDL_GPUColorTargetInfo targets[4] = {};
    SDL_GPUTexture* tex[4] = {g.base, g.t1, g.t2, g.odepth};
    for (int i = 0; i < 4; ++i) {
        targets[i].texture = tex[i];
        targets[i].load_op = i == 3 ? SDL_GPU_LOADOP_CLEAR : SDL_GPU_LOADOP_LOAD;
        targets[i].store_op = SDL_GPU_STOREOP_STORE;
    }
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(f.cmd, targets, 4, &ds);
    draw_range(f, pass, r, false, g.out);
    SDL_EndGPURenderPass(pass);
}

// Translucent layer 1 or 2 after the opaque range r, into its own target;
// nothing when its range is empty.
void translucent_pass(const Frame& f, int r, int layer, const SDL_GPUDepthStencilTargetInfo& ds) {
    const R3dGpu& g = f.gpu;
    const int (&range)[2] = range_of(f.raster, r + layer);
    if (range[1] <= range[0]) return;
    SDL_GPUColorTargetInfo target{};
    target.texture = layer == 1 ? g.t1 : g.t2;
    target.load_op = SDL_GPU_LOADOP_LOAD;
    target.store_op = SDL_GPU_STOREOP_STORE;
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(f.cmd, &target, 1, &ds);
    draw_range(f, pass, r + layer, true, g.odepth);
    SDL_EndGPURenderPass(pass);
}

// Polygon passes: per priority and sweep an opaque pass and up to two
// translucent layers. None over a white scene.
void polygon_passes(const Frame& f) {
    const SDL_GPUDepthStencilTargetInfo ds = cleared_depth(f.gpu);
    for (int p = 0; p < 4 && !f.scene.white; ++p) {
        if (f.raster.has_models[p] != 1) continue;
        for (int sweep = 0; sweep < (f.raster.has_on_top[p] ? 2 : 1); ++sweep) {
            const int r = (p * 2 + sweep) * 3;
            opaque_pass(f, r, ds);
            for (int layer = 1; layer <= 2; ++layer) translucent_pass(f, r, layer, ds);
        }
    }
}

// Resolve: the layers composed and the supersamples averaged into `out`.
void resolve_pass(const Frame& f) {
    const R3dGpu& g = f.gpu;
    SDL_GPUColorTargetInfo target{};
    target.texture = g.out;
    target.load_op = SDL_GPU_LOADOP_CLEAR;
    target.store_op = SDL_GPU_STOREOP_STORE;
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(f.cmd, &target, 1, nullptr);
    SDL_BindGPUGraphicsPipeline(pass, g.pipes[R3dGpu::RESOLVE]);
    const SDL_GPUTextureSamplerBinding sb[3] = {{g.base, g.sampler}, {g.t1, g.sampler}, {g.t2, g.sampler}};
    SDL_BindGPUFragmentSamplers(pass, 0, sb, 3);
    const SDL_GPUViewport v{0, 0, float(g.width / g.ss), float(g.height / g.ss), 0, 1};
    SDL_SetGPUViewport(pass, &v);
    const int32_t out_uniform[4] = {g.ss, 0, 0, 0};
    SDL_PushGPUVertexUniformData(f.cmd, 0, whole, sizeof whole);
    SDL_PushGPUFragmentUniformData(f.cmd, 0, out_uniform, sizeof out_uniform);
    SDL_DrawGPUPrimitives(pass, 4, 1, 0, 0);
    SDL_EndGPURenderPass(pass);
}

// The command buffer submitted with the slot's fence; the slot moves on and
// the next frame uploads only what changes.
bool submit(Frame& f) {
    R3dGpu& g = f.gpu;
    f.slot->fence = SDL_SubmitGPUCommandBufferAndAcquireFence(f.cmd);
    if (!f.slot->fence) {
        g.error = std::string("submitting: ") + SDL_GetError();
        return false;
    }
    g.next_slot = (g.next_slot + 1) % R3dGpu::FRAMES_IN_FLIGHT;
    g.full_upload = false;
    return true;
}

}  // namespace

bool R3dGpu::render(const video::Scene& scene, const video::Raster& raster, const std::vector<uint16_t>& texture_memory,
                    std::vector<hdn::Halden::TexUpload>& uploads) {
    const auto start = std::chrono::steady_clock::now();
    if (!device || !pipes[RESOLVE]) {
        error = "not started";
        return false;
    }
    if (!make_targets(raster.width, raster.height, ss)) return false;
    Frame f(*this, scene, raster);
    make_records(f);
    stage(raster, f.runs, f.run_start);
    if (!take_texture_rows(f, texture_memory, uploads) || !size_buffers(f) || !take_transfer(f) ||
        !fill_transfer(f, texture_memory))
        return false;
    f.cmd = SDL_AcquireGPUCommandBuffer(device);
    if (!f.cmd) {
        error = std::string("a command buffer: ") + SDL_GetError();
        return false;
    }
    copy_pass(f);
    background_pass(f);
    polygon_passes(f);
    resolve_pass(f);
    last_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return submit(f);
}

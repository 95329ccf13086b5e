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

bool R3dGpu::render(const video::Scene& scene, const video::Raster& raster, const std::vector<uint16_t>& texture_memory,
                    std::vector<hdn::Halden::TexUpload>& uploads) {
    const auto start = std::chrono::steady_clock::now();
    if (!device || !pipes[RESOLVE]) {
        error = "not started";
        return false;
    }
    if (!make_targets(raster.width, raster.height, ss)) return false;

    std::vector<DrawRecord> draw_records;
    draw_records.reserve(raster.items.size());
    for (const Raster::Item& it : raster.items) draw_records.push_back(draw_record(it, scene));
    std::vector<ViewportRecord> vp_records;
    for (const video::Viewport& vp : scene.viewports) vp_records.push_back(viewport_record(vp));
    if (vp_records.empty()) vp_records.push_back(ViewportRecord{});

    std::vector<Run> runs;
    uint32_t run_start[25];
    stage(raster, runs, run_start);

    // Whole texture rows; the changed list is taken now, so a frame that
    // fails from here on leaves full_upload set and the next frame sends
    // everything.
    const std::vector<RowRange> rows = upload_rows(uploads, full_upload);
    uploads.clear();
    full_upload = true;
    if (texture_memory.size() * 2 < TEXRAM_BYTES) {
        error = "no texture memory yet";
        return false;
    }
    uint64_t tex_bytes = 0;
    for (const RowRange& r : rows) tex_bytes += uint64_t(r.count) * ROW_BYTES;

    const uint64_t vb = vertices.size() * sizeof(Vertex), db = draw_records.size() * sizeof(DrawRecord),
                   pb = vp_records.size() * sizeof(ViewportRecord), qb = quad_records.size() * sizeof(QuadRecord);
    const uint64_t total = vb + db + pb + qb + tex_bytes;
    if (total > 0x7FFFFFFFu) {
        error = "a buffer: the frame is too large";
        return false;
    }
    const uint32_t storage = SDL_GPU_BUFFERUSAGE_GRAPHICS_STORAGE_READ;
    if (!ensure_buffer(vertex_buf, vertex_cap, static_cast<uint32_t>(vb), SDL_GPU_BUFFERUSAGE_VERTEX) ||
        !ensure_buffer(draws, draws_cap, static_cast<uint32_t>(db), storage) ||
        !ensure_buffer(vps, vps_cap, static_cast<uint32_t>(pb), storage) ||
        (qb && !ensure_buffer(quads, quads_cap, static_cast<uint32_t>(qb), storage)))
        return false;

    FrameSlot& slot = slots[next_slot];
    settle(slot);
    if (!slot.transfer || slot.size < total) {
        if (slot.transfer) SDL_ReleaseGPUTransferBuffer(device, slot.transfer), slot.transfer = nullptr;
        slot.size = 0;
        SDL_GPUTransferBufferCreateInfo ti{};
        ti.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
        ti.size = static_cast<uint32_t>(std::max<uint64_t>(total + total / 2, 1u << 20));
        slot.transfer = SDL_CreateGPUTransferBuffer(device, &ti);
        if (!slot.transfer) {
            error = std::string("a transfer buffer: ") + SDL_GetError();
            return false;
        }
        slot.size = ti.size;
    }
    SDL_GPUTransferBuffer* const transfer = slot.transfer;
    auto* mapped = static_cast<uint8_t*>(SDL_MapGPUTransferBuffer(device, transfer, false));
    if (!mapped) {
        error = std::string("mapping: ") + SDL_GetError();
        return false;
    }
    const uint64_t off_d = vb, off_p = off_d + db, off_q = off_p + pb, off_t = off_q + qb;
    if (vb) std::memcpy(mapped, vertices.data(), vb);
    if (db) std::memcpy(mapped + off_d, draw_records.data(), db);  // an empty scene has no items
    std::memcpy(mapped + off_p, vp_records.data(), pb);
    if (qb) std::memcpy(mapped + off_q, quad_records.data(), qb);
    {
        uint64_t at = off_t;
        const auto* tex = reinterpret_cast<const uint8_t*>(texture_memory.data());
        for (const RowRange& r : rows) {
            std::memcpy(mapped + at, tex + size_t(r.first) * ROW_BYTES, size_t(r.count) * ROW_BYTES);
            at += uint64_t(r.count) * ROW_BYTES;
        }
    }
    SDL_UnmapGPUTransferBuffer(device, transfer);

    SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(device);
    if (!cmd) {
        error = std::string("a command buffer: ") + SDL_GetError();
        return false;
    }
    {
        SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
        auto upload = [&](uint64_t from, SDL_GPUBuffer* to, uint64_t at, uint64_t size) {
            if (!size) return;
            SDL_GPUTransferBufferLocation src{transfer, static_cast<uint32_t>(from)};
            SDL_GPUBufferRegion dst{to, static_cast<uint32_t>(at), static_cast<uint32_t>(size)};
            SDL_UploadToGPUBuffer(copy, &src, &dst, false);
        };
        upload(0, vertex_buf, 0, vb);
        upload(off_d, draws, 0, db);
        upload(off_p, vps, 0, pb);
        upload(off_q, quads, 0, qb);
        uint64_t at = off_t;
        for (const RowRange& r : rows) {
            upload(at, texram, uint64_t(r.first) * ROW_BYTES, uint64_t(r.count) * ROW_BYTES);
            at += uint64_t(r.count) * ROW_BYTES;
        }
        SDL_EndGPUCopyPass(copy);
    }

    const FrameUniform frame{static_cast<float>(raster.x_offset), raster.scale_x, raster.scale_y, 0};
    const float whole[4] = {-1, -1, 1, 1};
    auto set_rect = [](SDL_GPURenderPass* pass, const SDL_Rect& r) {
        const SDL_GPUViewport v{float(r.x), float(r.y), float(r.w), float(r.h), 0, 1};
        SDL_SetGPUViewport(pass, &v);
        SDL_SetGPUScissor(pass, &r);
    };

    // Background: the layers cleared, then the fills.
    {
        SDL_GPUColorTargetInfo targets[3] = {};
        SDL_GPUTexture* layer_tex[3] = {base, t1, t2};
        for (int i = 0; i < 3; ++i) {
            targets[i].texture = layer_tex[i];
            targets[i].load_op = SDL_GPU_LOADOP_CLEAR;
            targets[i].store_op = SDL_GPU_STOREOP_STORE;
        }
        SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, targets, 3, nullptr);
        auto fill = [&](const SDL_Rect& r, const FogUniform& fog) {
            if (r.w <= 0 || r.h <= 0) return;
            SDL_BindGPUGraphicsPipeline(pass, pipes[FILL]);
            set_rect(pass, r);
            SDL_PushGPUVertexUniformData(cmd, 0, whole, sizeof whole);
            SDL_PushGPUFragmentUniformData(cmd, 0, &fog, sizeof fog);
            SDL_DrawGPUPrimitives(pass, 4, 1, 0, 0);
        };
        const float map[4] = {static_cast<float>(raster.x_offset), raster.scale_x, raster.scale_y, 0};
        auto fog_of = [&](const float (&colour)[4]) {
            FogUniform f{};
            std::memcpy(f.colour, colour, sizeof f.colour);
            f.ellipse[2] = f.ellipse[3] = 1;
            std::memcpy(f.map, map, sizeof f.map);
            return f;
        };
        if (scene.white) {
            fill(SDL_Rect{0, 0, width, height}, fog_of({1, 1, 1, 1}));
        } else {
            // The dimming behind fogged viewports of the first priority in use.
            int first = -1;
            for (int p = 0; p < 4 && first < 0; ++p)
                for (const video::Viewport& vp : scene.viewports)
                    if (vp.priority == p) first = p;
            const video::Viewport* dim = nullptr;
            for (const video::Viewport& vp : scene.viewports)
                if (vp.priority == first && !(vp.scroll_fog > 0) && (vp.fog_density > 0 || vp.fog_start > 0) &&
                    vp.fog_ambient < 1 && (!dim || vp.fog_ambient < dim->fog_ambient))
                    dim = &vp;
            if (dim) fill(viewport_rect(*dim, raster), fog_of({0, 0, 0, 1 - dim->fog_ambient}));
            // The flat fog layer: the thickest scroll fog of the first
            // priority that has one, lit by the first viewport of its colour.
            const video::Viewport* S = nullptr;
            for (int p = 0; p < 4 && !S; ++p)
                for (const video::Viewport& vp : scene.viewports)
                    if (vp.priority == p && vp.scroll_fog > 0 && (!S || vp.scroll_fog > S->scroll_fog)) S = &vp;
            if (S) {
                const video::Viewport* V = nullptr;
                float m = 0;
                for (const video::Viewport& vp : scene.viewports) {
                    if (vp.fog_r != S->fog_r || vp.fog_g != S->fog_g || vp.fog_b != S->fog_b) continue;
                    const bool f = vp.fog_attenuation > 0 &&
                                   (vp.fog_spot_color[0] > 0 || vp.fog_spot_color[1] > 0 || vp.fog_spot_color[2] > 0);
                    if (vp.fog_density > 0 || vp.fog_start > 0) {
                        V = &vp, m = f ? 0 : vp.fog_attenuation;
                        break;
                    }
                    if (vp.scroll_attenuation > 0 || f) {
                        V = &vp, m = (vp.scroll_attenuation > 0 && f) ? 0 : vp.fog_attenuation;
                        break;
                    }
                }
                if (V) {
                    const float fog[3] = {S->fog_r, S->fog_g, S->fog_b};
                    FogUniform u = fog_of({V->fog_ambient * fog[0], V->fog_ambient * fog[1], V->fog_ambient * fog[2],
                                           S->scroll_fog});
                    for (int k = 0; k < 3; ++k) u.spot[k] = m * V->fog_spot_color[k] * fog[k];
                    u.spot[3] = 1;
                    u.ellipse[0] = V->spot_x, u.ellipse[1] = V->spot_y, u.ellipse[2] = V->spot_w, u.ellipse[3] = V->spot_h;
                    fill(viewport_rect(*S, raster), u);
                }
            }
        }
        SDL_EndGPURenderPass(pass);
    }

    // Polygon passes: per priority and sweep an opaque pass and up to two
    // translucent layers, each from a cleared depth and stencil.
    auto draw_range = [&](SDL_GPURenderPass* pass, int r, bool translucent, SDL_GPUTexture* sampled) {
        int bound = -1;
        const video::Viewport* bound_vp = nullptr;
        const SDL_GPUBufferBinding vbind{vertex_buf, 0};
        SDL_BindGPUVertexBuffers(pass, 0, &vbind, 1);
        for (uint32_t i = run_start[r]; i < run_start[r + 1]; ++i) {
            const Run& run = runs[i];
            const Raster::Item& it = raster.items[size_t(run.item)];
            const bool quad = run.has_quad && Raster::quad_rendering;
            const bool claim = it.mesh->single_cover != 0;
            int pipe;
            if (quad) pipe = translucent ? (claim ? TRANSL_QUADS_CLAIM : TRANSL_QUADS) : (claim ? OPAQUE_QUADS_CLAIM : OPAQUE_QUADS);
            else pipe = translucent ? (claim ? TRANSL_TRIS_CLAIM : TRANSL_TRIS) : (claim ? OPAQUE_TRIS_CLAIM : OPAQUE_TRIS);
            if (pipe != bound) {
                SDL_BindGPUGraphicsPipeline(pass, pipes[pipe]);
                const SDL_GPUTextureSamplerBinding sb{sampled, sampler};
                SDL_BindGPUFragmentSamplers(pass, 0, &sb, 1);
                SDL_GPUBuffer* storage_bufs[4] = {texram, draws, vps, quads};
                SDL_BindGPUFragmentStorageBuffers(pass, 0, storage_bufs, quad ? 4 : 3);
                SDL_PushGPUFragmentUniformData(cmd, 0, &frame, sizeof frame);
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
    };
    SDL_GPUDepthStencilTargetInfo ds{};
    ds.texture = depth;
    ds.clear_depth = 0;
    ds.load_op = SDL_GPU_LOADOP_CLEAR;
    ds.store_op = SDL_GPU_STOREOP_DONT_CARE;
    ds.stencil_load_op = SDL_GPU_LOADOP_CLEAR;
    ds.stencil_store_op = SDL_GPU_STOREOP_DONT_CARE;
    ds.clear_stencil = 0;
    for (int p = 0; p < 4 && !scene.white; ++p) {
        if (raster.has_models[p] != 1) continue;
        for (int sweep = 0; sweep < (raster.has_on_top[p] ? 2 : 1); ++sweep) {
            const int r = (p * 2 + sweep) * 3;
            {
                SDL_GPUColorTargetInfo targets[4] = {};
                SDL_GPUTexture* tex[4] = {base, t1, t2, odepth};
                for (int i = 0; i < 4; ++i) {
                    targets[i].texture = tex[i];
                    targets[i].load_op = i == 3 ? SDL_GPU_LOADOP_CLEAR : SDL_GPU_LOADOP_LOAD;
                    targets[i].store_op = SDL_GPU_STOREOP_STORE;
                }
                SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, targets, 4, &ds);
                draw_range(pass, r, false, out);
                SDL_EndGPURenderPass(pass);
            }
            for (int layer = 1; layer <= 2; ++layer) {
                const int (&range)[2] = range_of(raster, r + layer);
                if (range[1] <= range[0]) continue;
                SDL_GPUColorTargetInfo target{};
                target.texture = layer == 1 ? t1 : t2;
                target.load_op = SDL_GPU_LOADOP_LOAD;
                target.store_op = SDL_GPU_STOREOP_STORE;
                SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, &target, 1, &ds);
                draw_range(pass, r + layer, true, odepth);
                SDL_EndGPURenderPass(pass);
            }
        }
    }

    // Resolve: the layers composed and the supersamples averaged into `out`.
    {
        SDL_GPUColorTargetInfo target{};
        target.texture = out;
        target.load_op = SDL_GPU_LOADOP_CLEAR;
        target.store_op = SDL_GPU_STOREOP_STORE;
        SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, &target, 1, nullptr);
        SDL_BindGPUGraphicsPipeline(pass, pipes[RESOLVE]);
        const SDL_GPUTextureSamplerBinding sb[3] = {{base, sampler}, {t1, sampler}, {t2, sampler}};
        SDL_BindGPUFragmentSamplers(pass, 0, sb, 3);
        const SDL_GPUViewport v{0, 0, float(width / ss), float(height / ss), 0, 1};
        SDL_SetGPUViewport(pass, &v);
        const int32_t out_uniform[4] = {ss, 0, 0, 0};
        SDL_PushGPUVertexUniformData(cmd, 0, whole, sizeof whole);
        SDL_PushGPUFragmentUniformData(cmd, 0, out_uniform, sizeof out_uniform);
        SDL_DrawGPUPrimitives(pass, 4, 1, 0, 0);
        SDL_EndGPURenderPass(pass);
    }

    last_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    slot.fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
    if (!slot.fence) {
        error = std::string("submitting: ") + SDL_GetError();
        return false;
    }
    next_slot = (next_slot + 1) % FRAMES_IN_FLIGHT;
    full_upload = false;
    return true;
}

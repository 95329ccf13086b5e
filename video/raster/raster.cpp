/*
 * Draws a scene in software into an opaque colour buffer and two translucent layers, which compose
 * or to_premultiplied later merge into the finished pixels. render first has prepare sort the
 * meshes by priority, sweep and pass and turn them into one ordered polygon list, built in
 * parallel slices but laid out in a fixed order. It then draws the picture in horizontal bands on
 * the worker pool, and a band writes no rows but its own, so the shared buffers need no locks. The
 * prepared items keep pointers into the scene, which must stay unchanged until render returns. The
 * buffers must have their size from resize before a picture is drawn.
 */
#include "video/raster/raster.h"

#include <algorithm>
#include <cmath>

#include "video/raster/row_pool.h"

namespace video {

namespace {

// A float picture coordinate as an int, safe for any value.
int to_int(float v) {
    // Casting not-a-number or an out-of-range float to int is undefined, so both are caught before
    // the cast. The limit of one billion also leaves room for adding two results: 2,000,000,000
    // still fits in 32 bits.
    if (!(v == v)) return 0;
    if (v < -1.0e9f) return -1000000000;
    if (v > 1.0e9f) return 1000000000;
    return static_cast<int>(v);
}

// A corner in view space before the perspective divide. Everything sits in one array so that
// clipping can interpolate position, normal, texture and shade in a single loop.
struct ClipVertex {
    float a[Raster::ATTRS];
};

}  // namespace

// A pool set on this object wins over the process-wide one.
row_pool& Raster::workers() const { return pool ? *pool : row_pool::get(); }

// w43 is the width in pixels that the 496-unit wide picture takes; zero or less asks for it to be
// derived from the height. For 1920 by 1080 it becomes 1395, giving an x_offset of 262 and a scale
// of 2.8125 both ways.
void Raster::resize(int w, int h, int w43) {
    w = std::max(0, w);
    h = std::max(0, h);
    if (w43 <= 0) w43 = static_cast<int>(std::lround(h * 496.0 / 384.0));
    // Keeps x_offset from going negative when the window is narrower than the 496:384 shape.
    w43 = std::min(w43, w);
    // The buffer size is compared as well as the dimensions, so a call with the same size still
    // allocates when color does not hold that many pixels.
    if (w == width && h == height && w43 == width43 && color.size() == size_t(w) * size_t(h)) return;
    width = w;
    height = h;
    width43 = w43;
    x_offset = (width - width43) / 2;
    scale_y = static_cast<float>(height) / 384.0f;
    scale_x = static_cast<float>(width43) / 496.0f;
    alloc();
}

void Raster::alloc() {
    size_t n = size_t(width) * size_t(height);
    // Fresh zeros, paged in where the bands first draw: the layers hold
    // nothing, so no line needs clearing before a translucent pass draws in it.
    for (auto* v : {&color, &layer1, &layer2}) v->reset(n);
    for (auto* v : {&depth, &saved_depth}) v->reset(n);
    for (auto* v : {&cover, &saved_cover}) v->reset(n);
    // -1 can never be a polygon index, so it marks a pixel no polygon owns.
    owner.assign(n, -1);
    // The flags must agree with the layers: zero promises that a line holds nothing, which is true
    // just after the reset above.
    layer_lines.assign(size_t(height), 0);
}

// Gives the memory back but keeps the dimensions. The next render finds layer_lines of the wrong
// length and allocates again.
void Raster::drop_buffers() {
    for (auto* v : {&color, &layer1, &layer2}) v->clear();
    for (auto* v : {&depth, &saved_depth}) v->clear();
    for (auto* v : {&cover, &saved_cover}) v->clear();
    // Swapping with an empty vector frees the storage, which clear() would keep as capacity.
    std::vector<int32_t>().swap(owner);
    std::vector<uint8_t>().swap(layer_lines);
}

// Only the pointer to the texture data is stored, so the data must stay valid while the bands
// draw. prepare has to finish first, because every band reads the polygon list and ranges it
// builds.
void Raster::render(const Scene& scene, const uint16_t* tex) {
    if (color.size() != size_t(width) * size_t(height) || layer_lines.size() != size_t(height)) alloc();
    texture = tex;
    prepare(scene);
    // Figures bunch up in a few lines of the picture: four bands per thread
    // let the threads that finish early take over the busy lines. The split
    // does not change the picture.
    workers().run(height, [&](int y0, int y1) { draw_band(scene, y0, y1); }, 4, false);
}

// Gives two views of a viewport: integer edges clamped to the picture, which limit drawing, and a
// float origin and size left unclamped, which place the projection. A viewport hanging over the
// edge is therefore cut off, not squeezed.
Raster::Rect Raster::viewport_rect(const Viewport& vp) const {
    Rect r{};
    if (vp.full_screen) {
        r.left = 0;
        r.right = width;
        r.x0 = 0;
        r.w = static_cast<float>(width);
        // The factor by which a full-screen viewport is wider than the 496:384 picture, 1920 /
        // 1395 = 1.376 for example. gather widens the frustum by it, so the extra width shows more
        // of the scene instead of stretching it.
        r.m = width43 > 0 ? static_cast<float>(width) / static_cast<float>(width43) : 1.0f;
    } else {
        int x0 = to_int(vp.x * scale_x) + x_offset;
        r.left = x0;
        r.right = x0 + to_int(scale_x * vp.width);
        r.x0 = static_cast<float>(x0);
        // Taken from the truncated integer edges, so the projection ends exactly on the pixel
        // edges that bound the drawing.
        r.w = static_cast<float>(r.right - x0);
        r.m = 1;
    }
    int y0 = to_int(vp.y * scale_y);
    r.top = y0;
    r.bottom = y0 + to_int(scale_y * vp.height);
    r.y0 = static_cast<float>(y0);
    r.h = static_cast<float>(r.bottom - y0);
    // Clamping comes last, after the float origin and size were taken from the raw edges.
    r.left = std::clamp(r.left, 0, width);
    r.right = std::clamp(r.right, 0, width);
    r.top = std::clamp(r.top, 0, height);
    r.bottom = std::clamp(r.bottom, 0, height);
    return r;
}

// Appends an item for each mesh that belongs to the given pass and sweep, in scene order. An
// alpha-split mesh that is not translucent, on a model with full fade, is taken twice: in pass 0
// and again in the pass of its layer. A model with fade below 1 has no meshes in the opaque pass.
void Raster::gather(const Viewport& vp, int pass, bool sweep, std::vector<int>& out) {
    const Rect r = viewport_rect(vp);
    if (r.left >= r.right || r.top >= r.bottom) return;
    for (const Model& model : vp.models) {
        if (!model.meshes) continue;
        for (const Mesh& mesh : *model.meshes) {
            if (bool(mesh.on_top) != sweep) continue;
            bool take = pass == 0 ? model.fade >= 1 && !mesh.translucent
                                  : (mesh.alpha_split || mesh.translucent || model.fade < 1) &&
                                        bool(mesh.second_layer) == (pass == 2);
            if (!take) continue;
            Item it;
            it.viewport = &vp;
            it.model = &model;
            it.mesh = &mesh;
            it.left = r.left, it.top = r.top, it.right = r.right, it.bottom = r.bottom;
            it.x0 = r.x0, it.y0 = r.y0, it.w = r.w, it.h = r.h;
            it.frustum[0] = vp.left * r.m;
            it.frustum[1] = vp.right * r.m;
            it.frustum[2] = vp.bottom;
            it.frustum[3] = vp.top;
            // An index rather than a pointer is handed out, since items may move in memory as it
            // grows.
            out.push_back(static_cast<int>(items.size()));
            items.push_back(it);
        }
    }
}

void Raster::prepare(const Scene& scene) {
    items.clear();
    // Clears the whole four-dimensional array as one run of 48 ints.
    std::fill(&ranges[0][0][0][0], &ranges[0][0][0][0] + 4 * 2 * 3 * 2, 0);
    for (int p = 0; p < 4; ++p) {
        has_models[p] = has_on_top[p] = 0;
        for (const Viewport& vp : scene.viewports) {
            if (vp.priority != p || vp.models.empty()) continue;
            has_models[p] = 1;
            for (const Model& m : vp.models)
                if (m.meshes)
                    for (const Mesh& mesh : *m.meshes) has_on_top[p] |= mesh.on_top;
        }
    }
    // Every priority, sweep and pass gathers its meshes; they all turn into
    // polygons in one job, up to 64 slices per pass, each slice into a list
    // of its own; the lists are then copied into `tris` side by side, each
    // at its place in the order.
    constexpr int kSlices = 64;
    // The 1536 lists are kept between frames, so clearing one later retains its capacity and
    // repeated frames allocate less.
    if (slices_.size() < size_t(24 * kSlices)) slices_.resize(24 * kSlices);
    gathered_.clear();
    int group_first[25] = {};
    int slice_count[24] = {};
    jobs_.clear();
    // The group number packs the drawing order as 6 * priority + 3 * sweep + pass. Group 17 is
    // thus priority 2, sweep 1, pass 2. This loop stays on one thread because gather appends to
    // the shared items.
    for (int g = 0; g < 24; ++g) {
        const int p = g / 6, sweep = g / 3 % 2, pass = g % 3;
        group_first[g] = static_cast<int>(gathered_.size());
        if (has_models[p] && (sweep == 0 || has_on_top[p]))
            for (const Viewport& vp : scene.viewports)
                if (vp.priority == p) gather(vp, pass, sweep != 0, gathered_);
        const int n = static_cast<int>(gathered_.size()) - group_first[g];
        // A group with fewer than 64 meshes gets one slice per mesh, so the division by the slice
        // count below never sees zero: a group without meshes makes no jobs.
        slice_count[g] = std::min(n, kSlices);
        for (int k = 0; k < slice_count[g]; ++k) jobs_.push_back({g, k, 0});
    }
    group_first[24] = static_cast<int>(gathered_.size());
    // From here items is only read, and a job writes to no list but its own, so the jobs need no
    // locking.
    workers().tasks(static_cast<int>(jobs_.size()), [&](int j) {
        const int g = jobs_[size_t(j)].group, k = jobs_[size_t(j)].slice;
        const int first = group_first[g], n = group_first[g + 1] - first, t = slice_count[g];
        auto& list = slices_[size_t(g * kSlices + k)];
        list.clear();
        // The integer bounds split n meshes without gaps or overlaps. With 100 meshes in 64
        // slices, slice 0 takes mesh 0, slice 1 takes meshes 1 and 2, and slice 63 takes 98 and
        // 99.
        for (int i = k * n / t; i < (k + 1) * n / t; ++i) prepare_mesh(gathered_[size_t(first + i)], list);
    });
    size_t total = 0;
    // Running totals turn the slice lengths into half-open ranges in `tris`. They follow group and
    // slice order, so the polygon order does not depend on which thread finished first.
    for (int g = 0; g < 24; ++g) {
        const int p = g / 6, sweep = g / 3 % 2, pass = g % 3;
        ranges[p][sweep][pass][0] = static_cast<int>(total);
        for (int k = 0; k < slice_count[g]; ++k) total += slices_[size_t(g * kSlices + k)].size();
        ranges[p][sweep][pass][1] = static_cast<int>(total);
    }
    // `tris` keeps its length from frame to frame, so that only polygons
    // beyond the last frame's count are cleared before they are copied over.
    tris.resize(total);
    // Must stay as long as `tris`: the band code trusts the stored row bounds only when both
    // lengths agree.
    tri_rows_.resize(total);
    std::vector<Part>& parts = parts_;
    parts.clear();
    for (int g = 0; g < 24; ++g) {
        size_t first = size_t(ranges[g / 6][g / 3 % 2][g % 3][0]);
        for (int k = 0; k < slice_count[g]; ++k) {
            const auto& list = slices_[size_t(g * kSlices + k)];
            // first still advances for every slice, so each part knows its own start and the
            // copies below fill separate stretches of `tris`.
            if (!list.empty()) parts.push_back({g, k, first});
            first += list.size();
        }
    }
    // The pixel walk leaves a pixel alone after passing its depth test only
    // for cover counting, cut-out or alpha-split texels, or an alpha too
    // faint to show; without those, the last polygon to pass decides it.
    // Finding it first costs a second walk of every polygon, which pays
    // where the polygons' boxes cover the picture a few times over. Either
    // way the picture is the same.
    part_ok_.assign(parts.size(), 1);
    part_covered_.assign(parts.size(), 0);
    workers().tasks(static_cast<int>(parts.size()), [&](int j) {
        const Part& part = parts[size_t(j)];
        const auto& list = slices_[size_t(part.group * kSlices + part.slice)];
        std::copy(list.begin(), list.end(), tris.begin() + static_cast<std::ptrdiff_t>(part.first));
        // Only pass 0 can use the nearest-first walk. Other passes still need their rows recorded,
        // which is why those are stored before the check below skips on.
        const bool opaque = part.group % 3 == 0;
        bool ok = true;
        double covered = 0;
        for (size_t j2 = 0; j2 < list.size(); ++j2) {
            const Tri& t = list[j2];
            float lo = t.sy[0], hi = t.sy[0];
            for (int k = 1; k < t.count; ++k) lo = std::min(lo, t.sy[k]), hi = std::max(hi, t.sy[k]);
            tri_rows_[part.first + j2] = {lo, hi};
            if (!opaque || !ok) continue;
            const Item& it = items[t.item];
            const Mesh& m = *it.mesh;
            // One unsuitable mesh rules out its whole priority and sweep, so the area count of
            // this part no longer matters and stops here.
            if (m.single_cover || (m.textured && (m.contour || m.alpha_split))) ok = false;
            // An alpha of 7 gives 7 / 255 = 0.027 at fade 1 and fails, while 8 gives 0.0314 and
            // passes. The negated test also rejects not-a-number.
            if (!m.vertices.empty() && !(m.vertices[0].a / 255.0f * it.model->fade >= 0.03125f)) ok = false;
            float x0 = t.sx[0], x1 = t.sx[0];
            for (int k = 1; k < t.count; ++k) x0 = std::min(x0, t.sx[k]), x1 = std::max(x1, t.sx[k]);
            // The bounding box cut to the viewport, an upper estimate of the pixels the polygon
            // covers that needs no walk over them.
            const double w = std::min<double>(x1, it.right) - std::max<double>(x0, it.left);
            const double h = std::min<double>(hi, it.bottom) - std::max<double>(lo, it.top);
            if (w > 0 && h > 0) covered += w * h;
        }
        part_ok_[size_t(j)] = ok;
        part_covered_[size_t(j)] = covered;
    });
    // At least one pixel, so that an empty picture does not satisfy the test below with zero
    // coverage.
    const double picture = std::max(1.0, double(width) * double(height));
    bool ok[8];
    double covered[8] = {};
    std::fill(ok, ok + 8, true);
    for (size_t j = 0; j < parts.size(); ++j) {
        if (parts[j].group % 3 != 0) continue;
        // The pass drops out, leaving 2 * priority + sweep: group 15 becomes 5, which is priority
        // 2, sweep 1.
        const int ps = parts[j].group / 3;
        ok[ps] = ok[ps] && part_ok_[j];
        covered[ps] += part_covered_[j];
    }
    // For a 640 by 480 picture the boxes must add up to 768,000 pixels before the second walk is
    // used. A sweep without opaque polygons has zero coverage and stays on the plain walk.
    for (int ps = 0; ps < 8; ++ps) visible_ok_[ps / 2][ps % 2] = ok[ps] && covered[ps] >= 2.5 * picture;
}

// Transforms, culls, clips and projects one mesh and appends the resulting polygons to out. It
// changes nothing else, which lets prepare run it on many threads. Marked triangle pairs are kept
// as a single quad where possible; every other case falls through to the triangle path.
void Raster::prepare_mesh(int item_index, std::vector<Tri>& out) const {
    const Item& it = items[item_index];
    const Model& model = *it.model;
    const Mesh& mesh = *it.mesh;
    const Viewport& vp = *it.viewport;
    const float* M = model.matrix.m;
    // Takes the model's uniform scale back out of the rotated normals. A scale of zero leaves them
    // as they are instead of dividing by zero.
    const float inv_scale = model.scale != 0 ? 1.0f / model.scale : 1.0f;
    // Raises the detail value in step with the picture height, 2.8125 at 1080 lines, and never
    // lowers it below the 384-line value.
    const float lod_scale = arcade_lod ? 1.0f : std::max(1.0f, static_cast<float>(height) / 384.0f);

    const float fl = it.frustum[0], fr = it.frustum[1], fb = it.frustum[2], ft = it.frustum[3];
    // The guard frustum extends half a frustum beyond each side: edges at -1 and 1 become -2 and
    // 2. Polygons that overhang the viewport by less than that need no cutting at the sides.
    const float gl = fl - (fr - fl) / 2, gr = fr + (fr - fl) / 2;
    const float gb = fb - (ft - fb) / 2, gt = ft + (ft - fb) / 2;
    // Visible points have negative z. Staying clear of zero also bounds the division in project,
    // where 1/w can reach 1000 at most.
    constexpr float near_z = -0.001f;

    auto transform = [&](const Vertex& v, ClipVertex& c) {
        float x = M[0] * v.x + M[4] * v.y + M[8] * v.z + M[12];
        float y = M[1] * v.x + M[5] * v.y + M[9] * v.z + M[13];
        float z = M[2] * v.x + M[6] * v.y + M[10] * v.z + M[14];
        c.a[AX] = x, c.a[AY] = y, c.a[AZ] = z;
        c.a[ANX] = (M[0] * v.nx + M[4] * v.ny + M[8] * v.nz) * inv_scale;
        c.a[ANY] = (M[1] * v.nx + M[5] * v.ny + M[9] * v.nz) * inv_scale;
        c.a[ANZ] = (M[2] * v.nx + M[6] * v.ny + M[10] * v.nz) * inv_scale;
        c.a[AU] = v.u, c.a[AV] = v.v, c.a[ASHADE] = v.shade;
        float fx = M[0] * v.fx + M[4] * v.fy + M[8] * v.fz;
        float fy = M[1] * v.fx + M[5] * v.fy + M[9] * v.fz;
        float fz = M[2] * v.fx + M[6] * v.fy + M[10] * v.fz;
        float f = fx * x + fy * y + fz * z;
        // The dot product of the rotated facing vector and the position seen from the eye:
        // positive means the corner faces away. The detail value below negates it, so that corners
        // facing the eye count as positive.
        c.a[AFACING] = f;
        c.a[ADETAIL] = -vp.texture_detail * f * v.texture_detail * lod_scale;
    };
    // Distances to the five clip planes (inside when not negative).
    auto plane = [&](int k, const ClipVertex& c) {
        // Side planes pass through the eye, so no division is needed: with gl = -2 and z = -10 the
        // first side test is x - 20 * -1 >= 0, that is x >= -20.
        float x = c.a[AX], y = c.a[AY], z = c.a[AZ];
        switch (k) {
        case 0: return near_z - z;
        case 1: return x + gl * z;
        case 2: return -gr * z - x;
        case 3: return y + gb * z;
        default: return -gt * z - y;
        }
    };
    // The negated comparison makes a corner with not-a-number coordinates count as outside.
    auto inside_all = [&](const ClipVertex& c) {
        for (int k = 0; k < 5; ++k)
            if (!(plane(k, c) >= 0)) return false;
        return true;
    };
    // The divide needs z already in front of the near plane. With edges -1 and 1, x = 5 at z = -10
    // gives 1/w = 0.1 and lands at 0.75 of the width; y is flipped because rows count downwards.
    auto project = [&](const ClipVertex& c, Tri& t, int k) {
        float iw = -1.0f / c.a[AZ];
        t.inv_w[k] = iw;
        t.sx[k] = ((2 * c.a[AX] * iw - (fl + fr)) / (fr - fl) + 1) * 0.5f * it.w + it.x0;
        t.sy[k] = (1 - (2 * c.a[AY] * iw - (fb + ft)) / (ft - fb)) * 0.5f * it.h + it.y0;
        // Attributes divided by w vary linearly across the screen; dividing by the interpolated
        // inv_w gives back the true value at a pixel.
        for (int a = 0; a < ATTRS; ++a) t.attr[k][a] = c.a[a] * iw;
    };
    // Drops a polygon whose bounding box misses the clamped viewport. One that passes may still
    // cover no pixel.
    auto emit = [&](Tri& t) {
        float x0 = t.sx[0], x1 = t.sx[0], y0 = t.sy[0], y1 = t.sy[0];
        for (int k = 1; k < t.count; ++k) {
            x0 = std::min(x0, t.sx[k]), x1 = std::max(x1, t.sx[k]);
            y0 = std::min(y0, t.sy[k]), y1 = std::max(y1, t.sy[k]);
        }
        if (x1 >= static_cast<float>(it.left) && x0 < static_cast<float>(it.right) &&
            y1 >= static_cast<float>(it.top) && y0 < static_cast<float>(it.bottom)) {
            t.item = item_index;
            out.push_back(t);
        }
    };

    const size_t ntri = mesh.vertices.size() / 3;
    for (size_t i = 0; i < ntri; ++i) {
        const Vertex* v = &mesh.vertices[i * 3];
        // A marked triangle and its successor form one quad: the first three corners come from
        // this triangle and the fourth is the last vertex of the next. A quad that crosses a clip
        // plane is not handled here, and both triangles then go through the clipper one by one.
        if (quad_rendering && i + 1 < ntri && i < mesh.quad_start.size() && mesh.quad_start[i] == 1) {
            ClipVertex q[4];
            transform(v[0], q[0]);
            transform(v[1], q[1]);
            transform(v[2], q[2]);
            transform(mesh.vertices[i * 3 + 5], q[3]);
            if (inside_all(q[0]) && inside_all(q[1]) && inside_all(q[2]) && inside_all(q[3])) {
                if (q[0].a[AFACING] > 0 && q[1].a[AFACING] > 0 && q[2].a[AFACING] > 0 && q[3].a[AFACING] > 0) {
                    ++i;  // the pair faces away
                    continue;
                }
                Tri t;
                t.count = 4;
                for (int k = 0; k < 4; ++k) project(q[k], t, k);
                // Counts the corners that turn in the positive direction. 0 or 4 means convex, 1
                // or 3 means one inward corner, and 2 means the outline crosses itself, which
                // leaves the pair to the triangle path.
                int sign[4], pos = 0;
                for (int k = 0; k < 4; ++k) {
                    int a = (k + 3) % 4, b = (k + 1) % 4;
                    float cross = (t.sx[k] - t.sx[a]) * (t.sy[b] - t.sy[k]) - (t.sy[k] - t.sy[a]) * (t.sx[b] - t.sx[k]);
                    sign[k] = cross > 0 ? 1 : 0;
                    pos += sign[k];
                }
                if (pos != 2) {
                    int first = 0;
                    if (pos == 1 || pos == 3) {
                        int odd = pos == 1 ? 1 : 0;
                        while (sign[first] != odd) ++first;
                    }
                    // Rotates the odd corner into first place without changing the winding. For
                    // turns 1, 1, 0, 1 the odd corner is number 2 and the order becomes 2, 3, 0,
                    // 1.
                    if (first != 0) {
                        Tri r = t;
                        for (int k = 0; k < 4; ++k) {
                            int s = (first + k) % 4;
                            r.sx[k] = t.sx[s], r.sy[k] = t.sy[s], r.inv_w[k] = t.inv_w[s];
                            for (int a = 0; a < ATTRS; ++a) r.attr[k][a] = t.attr[s][a];
                        }
                        t = r;
                    }
                    t.convex = pos == 0 || pos == 4;
                    // Planar when the fourth corner lies on the plane of the
                    // first three, for depth and every attribute it uses.
                    bool planar = false;
                    float area = (t.sx[1] - t.sx[0]) * (t.sy[2] - t.sy[0]) - (t.sy[1] - t.sy[0]) * (t.sx[2] - t.sx[0]);
                    // With the first three corners almost in line the weights below would blow up,
                    // so such a quad simply counts as curved.
                    if (std::fabs(area) > 1e-6f) {
                        float px = t.sx[3], py = t.sy[3];
                        // Weights that express the fourth corner through the first three. For the
                        // unit square 0,0 1,0 1,1 0,1 they are b0 = 1, b1 = -1, b2 = 1, so a flat
                        // value must equal v0 - v1 + v2.
                        float b1 = ((px - t.sx[0]) * (t.sy[2] - t.sy[0]) - (py - t.sy[0]) * (t.sx[2] - t.sx[0])) / area;
                        float b2 = ((t.sx[1] - t.sx[0]) * (py - t.sy[0]) - (t.sy[1] - t.sy[0]) * (px - t.sx[0])) / area;
                        float b0 = 1 - b1 - b2;
                        auto fits = [&](auto value) {
                            float p = b0 * value(0) + b1 * value(1) + b2 * value(2);
                            float big = 0;
                            for (int k = 0; k < 4; ++k) big = std::max(big, std::fabs(value(k)));
                            // The tolerance is relative to the largest corner value; the small
                            // constant only matters when the values are at or near zero.
                            return std::fabs(p - value(3)) <= 1e-4f * big + 1e-12f;
                        };
                        planar = fits([&](int k) { return t.inv_w[k]; });
                        const bool lit_normals = mesh.lit && !mesh.vertex_shade;
                        const bool lit_shade = mesh.lit && mesh.vertex_shade;
                        for (int a = 0; a < ATTRS && planar; ++a) {
                            // Normals and shade that the mesh's lighting does not use must not
                            // make an otherwise flat quad count as curved.
                            if ((a >= ANX && a <= ANZ && !lit_normals) || (a == ASHADE && !lit_shade))
                                continue;
                            planar = fits([&](int k) { return t.attr[k][a]; });
                        }
                    }
                    t.curved = !planar;
                    emit(t);
                    // Steps over the second triangle, which the quad has already drawn.
                    ++i;
                    continue;
                }
            }
        }

        // One triangle, clipped against the near plane and the guard frustum.
        ClipVertex poly[8], next[8];
        transform(v[0], poly[0]);
        transform(v[1], poly[1]);
        transform(v[2], poly[2]);
        // Culled only when every corner faces away, so a triangle with mixed corners is kept.
        if (poly[0].a[AFACING] > 0 && poly[1].a[AFACING] > 0 && poly[2].a[AFACING] > 0) continue;
        int n = 3;
        // Cuts the polygon by one plane after another, each working on the last one's result. It
        // stops early once fewer than three corners remain.
        for (int k = 0; k < 5 && n >= 3; ++k) {
            int m = 0;
            for (int j = 0; j < n; ++j) {
                const ClipVertex& a = poly[j];
                const ClipVertex& b = poly[(j + 1) % n];
                float da = plane(k, a), db = plane(k, b);
                bool ina = da >= 0, inb = db >= 0;
                if (ina && m < 8) next[m++] = a;
                if (ina != inb && m < 8) {
                    // Exactly one end is inside here, so da and db differ and the division is
                    // sound. Distances 3 and -1 give t = 0.75. Interpolating before the
                    // perspective divide keeps the attributes exact.
                    float t = da / (da - db);
                    ClipVertex& c = next[m++];
                    for (int at = 0; at < ATTRS; ++at) c.a[at] = a.a[at] + (b.a[at] - a.a[at]) * t;
                }
            }
            n = m;
            std::copy_n(next, n, poly);
        }
        if (n < 3) continue;
        Tri t;
        t.count = n;
        for (int k = 0; k < n; ++k) project(poly[k], t, k);
        emit(t);
    }
}

// Clears and draws rows y0 up to but not including y1, touching no others. The order within is
// fixed: clear, fog, then the priorities from 0 to 3, each with its normal meshes before its
// on-top ones.
void Raster::draw_band(const Scene& scene, int y0, int y1) {
    if (y0 >= y1) return;
    const size_t a = size_t(y0) * size_t(width), b = size_t(y1) * size_t(width);
    std::fill(color.begin() + a, color.begin() + b, Pixel{});
    // Only the translucent passes leave anything in the layers: a line the
    // last picture drew none in still holds the zeros it was cleared to.
    for (int y = y0; y < y1; ++y) {
        // The flags are whole bytes, so neighbouring bands can write theirs at the same time
        // without sharing one.
        if (!layer_lines[size_t(y)]) continue;
        const size_t line = size_t(y) * size_t(width);
        std::fill(layer1.begin() + line, layer1.begin() + line + width, Pixel{});
        std::fill(layer2.begin() + line, layer2.begin() + line + width, Pixel{});
        layer_lines[size_t(y)] = 0;
    }
    if (scene.white) {
        // The layers were cleared first on purpose; otherwise the last picture's translucent
        // pixels would be merged over the white.
        std::fill(color.begin() + a, color.begin() + b, Pixel{1, 1, 1, 1});
        return;
    }
    fog_layers(scene, y0, y1);
    const float fy0 = static_cast<float>(y0), fy1 = static_cast<float>(y1);
    // The layers stay as cleared above until a translucent pass draws: the
    // opaque passes before that need not clear them again.
    bool layers_clear = true;
    for (int p = 0; p < 4; ++p) {
        if (!has_models[p]) continue;
        for (int sweep = 0; sweep < (has_on_top[p] ? 2 : 1); ++sweep) {
            // Depth and cover start afresh for each priority and sweep, so a later one is not
            // hidden by what an earlier one drew.
            std::fill(depth.begin() + a, depth.begin() + b, 0.0f);
            std::fill(cover.begin() + a, cover.begin() + b, 0);
            auto draw = [&](int pass, int mode) {
                for (int i = ranges[p][sweep][pass][0]; i < ranges[p][sweep][pass][1]; ++i) {
                    // A polygon wholly above or below the band is skipped
                    // here; draw_tri makes the exact test.
                    if (tri_rows_.size() == tris.size()) {
                        const auto& rows = tri_rows_[size_t(i)];
                        // Both comparisons keep a polygon that just touches the band, leaving the
                        // exact decision to the drawing.
                        if (rows[1] < fy0 || rows[0] > fy1) continue;
                    }
                    if (pass != 0) mark_layer_lines(i, y0, y1);
                    draw_polygon(tris[i], pass, y0, y1, mode, i, layers_clear);
                }
            };
            if (visible_first && visible_ok_[p][sweep] && owner.size() == depth.size()) {
                // Owners from an earlier priority or sweep refer to other polygons and must not
                // survive into the shading walk.
                std::fill(owner.begin() + a, owner.begin() + b, -1);
                draw(0, 1);  // nearest first
                draw(0, 2);  // then shade what it found
            } else {
                draw(0, 0);
            }
            // The first layer tests against the opaque depth and cover and
            // changes them; the second layer tests against them as the
            // opaque pass left them. With no first layer they stay as they are.
            if (ranges[p][sweep][1][0] < ranges[p][sweep][1][1]) {
                std::copy(depth.begin() + a, depth.begin() + b, saved_depth.begin() + a);
                std::copy(cover.begin() + a, cover.begin() + b, saved_cover.begin() + a);
                draw(1, 0);
                std::copy(saved_depth.begin() + a, saved_depth.begin() + b, depth.begin() + a);
                std::copy(saved_cover.begin() + a, saved_cover.begin() + b, cover.begin() + a);
            }
            // Runs after the restore, so nothing the first layer wrote to depth or cover can hide
            // the second layer.
            draw(2, 0);
            // Decided by whether the pass had polygons, not by whether they touched this band, so
            // the flag can only err towards clearing again.
            for (int pass : {1, 2})
                if (ranges[p][sweep][pass][0] < ranges[p][sweep][pass][1]) layers_clear = false;
        }
    }
}

void Raster::mark_layer_lines(int i, int y0, int y1) {
    int first = y0, last = y1;
    if (tri_rows_.size() == tris.size()) {
        // A line either side of the polygon's rows: its edges are drawn by
        // the sample centres, which the rows' float bounds do not round.
        const auto& rows = tri_rows_[size_t(i)];
        first = std::max(y0, to_int(std::floor(rows[0])) - 1);
        last = std::min(y1, to_int(std::ceil(rows[1])) + 2);
    }
    // The clamped range can be empty or reversed, and filling a reversed range is undefined.
    if (first < last) std::fill(layer_lines.begin() + first, layer_lines.begin() + last, uint8_t(1));
}

// Writes up to two flat areas into the cleared colour buffer before any polygon is drawn. They
// overwrite instead of blending, so the fog layer replaces the dimming where both cover a pixel.
void Raster::fog_layers(const Scene& scene, int y0, int y1) {
    auto fill = [&](const Viewport& vp, auto value) {
        Rect r = viewport_rect(vp);
        for (int y = std::max(y0, r.top); y < std::min(y1, r.bottom); ++y)
            for (int x = r.left; x < r.right; ++x) color[size_t(y) * width + x] = value(x, y);
    };
    // Background dimming behind fogged viewports.
    int first = -1;
    for (int p = 0; p < 4 && first < 0; ++p)
        for (const Viewport& vp : scene.viewports)
            if (vp.priority == p) first = p;
    if (first >= 0) {
        const Viewport* dim = nullptr;
        for (const Viewport& vp : scene.viewports)
            if (vp.priority == first && !(vp.scroll_fog > 0) && (vp.fog_density > 0 || vp.fog_start > 0) &&
                vp.fog_ambient < 1 && (!dim || vp.fog_ambient < dim->fog_ambient))
                dim = &vp;
        if (dim) {
            // Black with the missing ambient share as alpha: an ambient of 0.3 gives alpha 0.7,
            // and compose then keeps 30% of the background.
            const Pixel v{0, 0, 0, 1 - dim->fog_ambient};
            fill(*dim, [&](int, int) { return v; });
        }
    }
    // The flat fog layer.
    const Viewport* s = nullptr;
    for (int p = 0; p < 4 && !s; ++p)
        for (const Viewport& vp : scene.viewports)
            if (vp.priority == p && vp.scroll_fog > 0 && (!s || vp.scroll_fog > s->scroll_fog)) s = &vp;
    if (!s) return;
    const Viewport* P = nullptr;
    float g = 0;
    // Spot and ambient values come from the first viewport in scene order that has exactly the
    // same fog colour and meets either test below. Without one, no fog layer is drawn.
    for (const Viewport& vp : scene.viewports) {
        if (vp.fog_r != s->fog_r || vp.fog_g != s->fog_g || vp.fog_b != s->fog_b) continue;
        bool spot = vp.fog_spot_color[0] > 0 || vp.fog_spot_color[1] > 0 || vp.fog_spot_color[2] > 0;
        float att = vp.fog_attenuation;
        if (vp.fog_density > 0 || vp.fog_start > 0) {
            g = (att > 0 && spot) ? 0 : att;
            P = &vp;
            break;
        }
        if (vp.scroll_attenuation > 0 || (att > 0 && spot)) {
            g = (vp.scroll_attenuation > 0 && att > 0 && spot) ? 0 : att;
            P = &vp;
            break;
        }
    }
    if (!P) return;
    const float fog[3] = {s->fog_r, s->fog_g, s->fog_b};
    fill(*s, [&](int x, int y) {
        // Takes the pixel's centre back to 496 by 384 units and measures it from the spot's centre
        // in spot sizes. The strength e is 1 at the centre, 0.75 halfway out along an axis, and 0
        // from the ellipse's edge on.
        float dx = ((static_cast<float>(x) + 0.5f - static_cast<float>(x_offset)) / scale_x - P->spot_x) / P->spot_w;
        float dy = ((static_cast<float>(y) + 0.5f) / scale_y - P->spot_y) / P->spot_h;
        float e = std::max(0.0f, 1 - dx * dx - dy * dy);
        Pixel px;
        for (int k = 0; k < 3; ++k) px[k] = fog[k] * (P->fog_ambient + P->fog_spot_color[k] * g * e);
        px[3] = s->scroll_fog;
        return px;
    });
}

// Merges background, opaque colour and layers at full size; both arrays must hold width * height
// pixels. The four bytes of a pixel are read and written lowest first, and the top one is always
// set to 255.
void Raster::compose(const uint32_t* background, uint32_t* out) const {
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; ++i) {
        float c[3];
        for (int k = 0; k < 3; ++k) c[k] = static_cast<float>((background[i] >> (8 * k)) & 0xFF) / 255.0f;
        const Pixel& o = color[i];
        if (o[3] > 0)
            for (int k = 0; k < 3; ++k) c[k] = c[k] + (o[k] - c[k]) * o[3];
        const Pixel& l1 = layer1[i];
        const Pixel& l2 = layer2[i];
        if (l1[3] > 0 && l2[3] > 0) {
            // Where both layers have a pixel, their mix replaces everything beneath. Alphas 0.8
            // and 0.4 give w = 0.3, so the second layer contributes 30%.
            float w = (l2[3] + 1 - l1[3]) / 2;
            for (int k = 0; k < 3; ++k) c[k] = l1[k] + (l2[k] - l1[k]) * w;
        } else if (l1[3] > 0 || l2[3] > 0) {
            const Pixel& l = l1[3] > 0 ? l1 : l2;
            for (int k = 0; k < 3; ++k) c[k] = c[k] + (l[k] - c[k]) * l[3];
        }
        uint32_t px = 0xFF000000u;
        for (int k = 0; k < 3; ++k) {
            float v = std::clamp(c[k], 0.0f, 1.0f);
            // clamp lets not-a-number through, so it is replaced here before the conversion to an
            // integer.
            if (!(v == v)) v = 0;
            px |= static_cast<uint32_t>(std::lround(v * 255.0f)) << (8 * k);
        }
        out[i] = px;
    }
}

// Writes the picture without a background, as premultiplied bytes, averaging n by n pixels into
// one. Columns and rows left over by the division are dropped: width 1921 with n = 2 gives 960
// pixels. pitch is the output row length in bytes.
void Raster::to_premultiplied(uint8_t* out, size_t pitch, int n) const {
    if (n < 2) n = 1;
    const int ow = width / n, oh = height / n;
    const float norm = 1.0f / static_cast<float>(n * n);
    workers().run(oh, [&](int r0, int r1) {
        for (int oy = r0; oy < r1; ++oy) {
            uint8_t* row = out + size_t(oy) * pitch;
            for (int ox = 0; ox < ow; ++ox) {
                float sum[4] = {};
                for (int sy = 0; sy < n; ++sy)
                    for (int sx = 0; sx < n; ++sx) {
                        size_t i = size_t(oy * n + sy) * width + size_t(ox * n + sx);
                        const Pixel& o = color[i];
                        // Colours are weighted by alpha before they are averaged, so the colour of
                        // a fully transparent sample does not tint the result.
                        float base[4] = {o[0] * o[3], o[1] * o[3], o[2] * o[3], o[3]};
                        const Pixel& l1 = layer1[i];
                        const Pixel& l2 = layer2[i];
                        Pixel L{};
                        if (l1[3] > 0 && l2[3] > 0) {
                            float w = (l2[3] + 1 - l1[3]) / 2;
                            for (int k = 0; k < 3; ++k) L[k] = l1[k] + (l2[k] - l1[k]) * w;
                            // Two overlapping layers count as fully opaque, matching compose,
                            // where their mix hides what lies below.
                            L[3] = 1;
                        } else if (l1[3] > 0) {
                            L = l1;
                        } else if (l2[3] > 0) {
                            L = l2;
                        }
                        // The merged layer goes over the opaque colour: it adds its own weighted
                        // colour and lets through the rest of the base.
                        for (int k = 0; k < 3; ++k) sum[k] += L[k] * L[3] + base[k] * (1 - L[3]);
                        sum[3] += L[3] + base[3] * (1 - L[3]);
                    }
                for (int k = 0; k < 4; ++k) {
                    float v = sum[k] * norm;
                    v = v > 0 ? std::min(v, 1.0f) : 0.0f;  // also not-a-number
                    // Adding a half rounds to nearest. With n = 2 and one opaque sample out of
                    // four, alpha is 0.25 and the byte becomes 64.
                    row[ox * 4 + k] = static_cast<uint8_t>(v * 255.0f + 0.5f);
                }
            }
        }
    }, 2, false);
}

}  // namespace video

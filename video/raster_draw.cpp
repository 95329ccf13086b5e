// Drawing one prepared polygon: the pixel walk, perspective or mean-value
// interpolation, depth and cover tests, texel fetch and filtering, light,
// spotlight, specular highlight and fog.
#include <algorithm>
#include <cmath>

#include "video/raster.h"

namespace video {

namespace {

// Channel values by table: the same quotients as dividing, without the
// divisions in the pixel loop.
template <int N>
struct Steps {
    float v[N + 1];
    constexpr Steps() : v() {
        for (int i = 0; i <= N; ++i) v[i] = static_cast<float>(i) / static_cast<float>(N);
    }
};
constexpr Steps<15> n4_table;
constexpr Steps<31> n5_table;
constexpr Steps<255> n8_table;

}  // namespace

std::array<float, 4> decode_texel(int format, uint16_t c) {
    auto n4 = [&](int shift) { return n4_table.v[(c >> shift) & 15]; };
    auto grey = [](float g, float a) { return std::array<float, 4>{g, g, g, a}; };
    switch (format) {
    case 0:
        return {n5_table.v[(c >> 10) & 31], n5_table.v[(c >> 5) & 31], n5_table.v[c & 31], (c & 0x8000) ? 0.0f : 1.0f};
    case 1: return grey(n4(0), n4(4));
    case 2: return grey(n4(4), n4(0));
    case 3: return grey(n4(8), n4(12));
    case 4: return grey(n4(12), n4(8));
    case 5: return grey(n8_table.v[c & 0xFF], (c & 0xFF) == 0xFF ? 0.0f : 1.0f);
    case 6: return grey(n8_table.v[c >> 8], (c >> 8) == 0xFF ? 0.0f : 1.0f);
    case 7: return {n4(12), n4(8), n4(4), n4(0)};
    case 8:
    case 9:
    case 10:
    case 11: {
        int shift = (format - 8) * 4;
        return grey(n4(shift), ((c >> shift) & 15) == 15 ? 0.0f : 1.0f);
    }
    default: return {0, 0, 0, 0};
    }
}

namespace {

using Color = std::array<float, 4>;

// One texture as a mesh places it in texture memory.
struct Texture {
    const uint16_t* mem;
    int x, y, w, h, page, format, wrap_u, wrap_v;
    bool contour;

    Color fetch(int level, int X, int Y) const {
        if (!mem) return decode_texel(format, 0);
        size_t row = static_cast<size_t>(level_row[level] + (Y & (1023 >> level)) + page * 1024);
        size_t col = static_cast<size_t>(level_column[level] + (X & (2047 >> level)));
        return decode_texel(format, mem[row * 2048 + col]);
    }

    // Texel positions and the blend weight along one axis.
    static void axis(float u, int size, int wrap, int offset, int& c0, int& c1, float& t) {
        if (!std::isfinite(u)) u = 0;  // never turn a non-finite value into an index
        const float W = static_cast<float>(size);
        // Texture sizes are powers of two, where multiplying by the exact
        // reciprocal gives the quotient bit for bit.
        const bool pow2 = (size & (size - 1)) == 0;
        const float inv = 1.0f / W;
        auto per = [&](float v) { return pow2 ? v * inv : v / W; };
        float x0, x1;
        if (wrap == 0) {
            float s = u * W - 0.5f;
            float fs = std::floor(s);
            float e = per(fs + 0.5f);
            x0 = e - std::floor(e);
            float f = x0 + inv;
            x1 = f - std::floor(f);
            t = s - fs;
        } else {
            float whole = std::floor(u);
            float uf = u - whole;
            // Floats of 2^24 and beyond are all even whole numbers.
            if ((wrap & 2) && std::fabs(whole) < 16777216.0f && (static_cast<int32_t>(whole) & 1)) uf = 1 - uf;
            float s = uf * W - 0.5f;
            float fs = std::floor(s);
            float e = per(fs + 0.5f);
            x0 = std::max(0.0f, e);
            x1 = e + inv;
            if (x1 >= 1) x1 = 1 - per(0.5f);
            t = s - fs;
        }
        if (!(t >= 0 && t <= 1)) t = 0;
        c0 = static_cast<int>(std::clamp(x0, 0.0f, 1.0f) * W) + offset;
        c1 = static_cast<int>(std::clamp(x1, 0.0f, 1.0f) * W) + offset;
    }

    Color sample(int level, float u, float v) const {
        const int W = std::max(1, w >> level), H = std::max(1, h >> level);
        int x0, x1, y0, y1;
        float tx, ty;
        axis(u, W, wrap_u, x >> level, x0, x1, tx);
        axis(v, H, wrap_v, y >> level, y0, y1, ty);
        Color c00 = fetch(level, x0, y0), c10 = fetch(level, x1, y0);
        Color c01 = fetch(level, x0, y1), c11 = fetch(level, x1, y1);
        if (contour) {
            // Transparent texels take the colour of a more opaque neighbour
            // (keeping their own alpha), so edges do not darken.
            const float a00 = c00[3], a10 = c10[3], a01 = c01[3], a11 = c11[3];
            auto S = [](const Color& p, float ap, const Color& q, float aq) { return ap > aq ? p : q; };
            auto take = [](Color& dst, const Color& src) { dst[0] = src[0], dst[1] = src[1], dst[2] = src[2]; };
            const Color o00 = c00, o10 = c10, o01 = c01;
            if (a01 > a11)
                take(c11, S(o00, a00, o01, a01));
            else if (a10 > a11)
                take(c11, S(o00, a00, o10, a10));
            if (a01 > a00)
                take(c00, o01);
            else if (a10 > a00)
                take(c00, o10);
            if (a11 > a01)
                take(c01, c11);
            else
                take(c01, S(o00, a00, o01, a01));
            if (a11 > a10)
                take(c10, c11);
            else
                take(c10, S(o00, a00, o10, a10));
        }
        Color out;
        for (int k = 0; k < 4; ++k) {
            float top = c00[k] + (c10[k] - c00[k]) * tx;
            float bottom = c01[k] + (c11[k] - c01[k]) * tx;
            out[k] = top + (bottom - top) * ty;
        }
        return out;
    }
};

Color mix(const Color& a, const Color& b, float t) {
    Color r;
    for (int k = 0; k < 4; ++k) r[k] = a[k] + (b[k] - a[k]) * t;
    return r;
}

int clamp_int(float v, int lo, int hi) {
    if (!(v >= static_cast<float>(lo))) return lo;  // also not-a-number
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int>(v);
}

}  // namespace

void Raster::draw_tri(const Tri& tri, int pass, int y0, int y1) {
    const Item& it = items[tri.item];
    const int ya = std::max(y0, it.top), yb = std::min(y1, it.bottom);
    if (ya >= yb || tri.count < 3) return;
    {
        // Most polygons miss a given band: leave before any set-up.
        float lo = tri.sy[0], hi = tri.sy[0];
        for (int k = 1; k < tri.count; ++k) lo = std::min(lo, tri.sy[k]), hi = std::max(hi, tri.sy[k]);
        if (!(hi >= static_cast<float>(ya) && lo <= static_cast<float>(yb))) return;
    }
    const int xa = it.left, xb = it.right;
    const Mesh& mesh = *it.mesh;
    const Model& model = *it.model;
    const Viewport& vp = *it.viewport;
    if (mesh.vertices.empty()) return;

    const Vertex& v0 = mesh.vertices[0];
    const float mul = mesh.bright ? 16.0f : 1.0f;
    const float poly[3] = {v0.r / 255.0f * mul, v0.g / 255.0f * mul, v0.b / 255.0f * mul};
    const float poly_alpha = v0.a / 255.0f * model.fade;
    const int page = (mesh.texture_page ^ model.page_flip) & 1;
    int deepest = 0;
    if (mesh.textured) {
        int m = std::max(1, std::min(mesh.texture_width, mesh.texture_height));
        deepest = std::clamp(static_cast<int>(std::floor(std::log2(static_cast<float>(m)))) - 1, 0, 10);
    }
    const int spec = std::clamp(static_cast<int>(mesh.specular_level), 0, 3);
    const Texture tex{texture, mesh.texture_x, mesh.texture_y, mesh.texture_width, mesh.texture_height,
                      page, mesh.texture_format, mesh.wrap_u, mesh.wrap_v, mesh.contour != 0};
    Texture old_tex = tex;
    old_tex.x = mesh.from_texture_x;
    old_tex.y = mesh.from_texture_y;
    const float spot_extent = std::fabs(vp.spot_extent);
    const float fog[3] = {vp.fog_r, vp.fog_g, vp.fog_b};
    const bool needs_spot = mesh.lit || mesh.fog_weight > 0;

    auto texel = [&](const Texture& t, float level, float u, float v) {
        int L = static_cast<int>(level);
        float f = level - static_cast<float>(L);
        Color c = t.sample(L, u, v);
        if (f > 0) c = mix(c, t.sample(std::min(L + 1, 10), u, v), f);
        return c;
    };

    // Plane interpolation of inv_w over corners (a, b, c) at (px, py), or
    // nothing when the pixel is outside that triangle.
    auto plane_w = [&](int a, int b, int c, float px, float py, float& out) {
        float A = (tri.sx[b] - tri.sx[a]) * (tri.sy[c] - tri.sy[a]) - (tri.sy[b] - tri.sy[a]) * (tri.sx[c] - tri.sx[a]);
        float e0 = (tri.sx[c] - tri.sx[b]) * (py - tri.sy[b]) - (tri.sy[c] - tri.sy[b]) * (px - tri.sx[b]);
        float e1 = (tri.sx[a] - tri.sx[c]) * (py - tri.sy[c]) - (tri.sy[a] - tri.sy[c]) * (px - tri.sx[c]);
        float e2 = (tri.sx[b] - tri.sx[a]) * (py - tri.sy[a]) - (tri.sy[b] - tri.sy[a]) * (px - tri.sx[a]);
        bool in = A > 0 ? (e0 >= 0 && e1 >= 0 && e2 >= 0) : (e0 <= 0 && e1 <= 0 && e2 <= 0);
        if (!in) return false;
        out = std::fabs(A) <= 1e-12f ? 0.0f : (e0 * tri.inv_w[a] + e1 * tri.inv_w[b] + e2 * tri.inv_w[c]) / A;
        return true;
    };

    for (int fan = 1; fan + 1 < tri.count; ++fan) {
        const int i0 = 0, i1 = fan, i2 = fan + 1;
        const float x0 = tri.sx[i0], y0f = tri.sy[i0], x1 = tri.sx[i1], y1f = tri.sy[i1], x2 = tri.sx[i2], y2f = tri.sy[i2];
        const float A = (x1 - x0) * (y2f - y0f) - (y1f - y0f) * (x2 - x0);
        if (!std::isfinite(A) || A == 0) continue;
        const int bx0 = std::max(xa, clamp_int(std::floor(std::min({x0, x1, x2})), xa, xb));
        const int bx1 = std::min(xb, clamp_int(std::ceil(std::max({x0, x1, x2})), xa, xb));
        const int by0 = std::max(ya, clamp_int(std::floor(std::min({y0f, y1f, y2f})), ya, yb));
        const int by1 = std::min(yb, clamp_int(std::ceil(std::max({y0f, y1f, y2f})), ya, yb));
        const float invA = 1.0f / A;
        // Each edge is evaluated from its lexicographically first end, so a
        // polygon and its mirror image, and two polygons sharing an edge,
        // see exactly opposite values on it.
        struct Edge {
            float bx, by, dx, dy, sign;
        };
        auto make_edge = [](float ax, float ay, float cx, float cy) {
            bool swap = cx < ax || (cx == ax && cy < ay);
            if (swap) return Edge{cx, cy, ax - cx, ay - cy, -1.0f};
            return Edge{ax, ay, cx - ax, cy - ay, 1.0f};
        };
        const Edge ed0 = make_edge(x1, y1f, x2, y2f), ed1 = make_edge(x2, y2f, x0, y0f), ed2 = make_edge(x0, y0f, x1, y1f);

        for (int y = by0; y < by1; ++y) {
            const float py = static_cast<float>(y) + 0.5f;
            for (int x = bx0; x < bx1; ++x) {
                const float px = static_cast<float>(x) + 0.5f;
                float e0 = ed0.sign * (ed0.dx * (py - ed0.by) - ed0.dy * (px - ed0.bx));
                float e1 = ed1.sign * (ed1.dx * (py - ed1.by) - ed1.dy * (px - ed1.bx));
                float e2 = ed2.sign * (ed2.dx * (py - ed2.by) - ed2.dy * (px - ed2.bx));
                if (A > 0 ? (e0 < 0 || e1 < 0 || e2 < 0) : (e0 > 0 || e1 > 0 || e2 > 0)) continue;

                // Weights over the polygon's corners.
                float wgt[4];
                int corner[4];
                int nw;
                if (tri.curved && tri.count == 4) {
                    nw = 4;
                    for (int k = 0; k < 4; ++k) corner[k] = k;
                    float dx[4], dy[4], r[4];
                    int at = -1;
                    for (int k = 0; k < 4; ++k) {
                        dx[k] = tri.sx[k] - px, dy[k] = tri.sy[k] - py;
                        r[k] = std::sqrt(dx[k] * dx[k] + dy[k] * dy[k]);
                        if (at < 0 && r[k] < 1e-5f) at = k;
                    }
                    if (at >= 0) {
                        for (int k = 0; k < 4; ++k) wgt[k] = k == at ? 1.0f : 0.0f;
                    } else {
                        float T[4];
                        int edge = -1;
                        for (int k = 0; k < 4; ++k) {
                            int n = (k + 1) & 3;
                            float rr = r[k] * r[n];
                            float dot = dx[k] * dx[n] + dy[k] * dy[n];
                            float cross = dx[k] * dy[n] - dy[k] * dx[n];
                            if (edge < 0 && rr + dot <= 1e-6f * rr) edge = k;
                            T[k] = cross / (rr + dot);
                        }
                        if (edge >= 0) {
                            int n = (edge + 1) & 3;
                            for (int k = 0; k < 4; ++k) wgt[k] = 0;
                            wgt[n] = r[edge] / (r[edge] + r[n]);
                            wgt[edge] = r[n] / (r[edge] + r[n]);
                        } else {
                            float sum = 0;
                            for (int k = 0; k < 4; ++k) {
                                wgt[k] = (T[(k + 3) & 3] + T[k]) / r[k];
                                sum += wgt[k];
                            }
                            if (std::fabs(sum) < 1e-20f || !std::isfinite(sum)) {
                                for (float& w : wgt) w = 0.25f;
                            } else {
                                for (float& w : wgt) w /= sum;
                            }
                        }
                    }
                } else {
                    nw = 3;
                    corner[0] = i0, corner[1] = i1, corner[2] = i2;
                    wgt[0] = e0 * invA, wgt[1] = e1 * invA, wgt[2] = e2 * invA;
                }
                float iw = 0;
                for (int k = 0; k < nw; ++k) iw += wgt[k] * tri.inv_w[corner[k]];
                if (!(iw > 0)) continue;
                auto attr = [&](int a) {
                    float s = 0;
                    for (int k = 0; k < nw; ++k) s += wgt[k] * tri.attr[corner[k]][a];
                    return s / iw;
                };
                float z_value = iw;
                if (tri.curved && tri.count == 4) {
                    float pw;
                    if (plane_w(0, 1, 2, px, py, pw) || plane_w(0, 2, 3, px, py, pw)) z_value = std::max(z_value, pw);
                    if (tri.convex && (plane_w(1, 2, 3, px, py, pw) || plane_w(1, 3, 0, px, py, pw)))
                        z_value = std::max(z_value, pw);
                }
                if (attr(AFACING) > 0) continue;

                const size_t idx = size_t(y) * size_t(width) + size_t(x);
                if (mesh.single_cover && (cover[idx] & 0x7F) != 0) continue;
                bool pass_depth = pass == 0 ? z_value >= depth[idx] : z_value > depth[idx];
                if (!pass_depth) {
                    if (mesh.single_cover) ++cover[idx];
                    continue;
                }

                Color tc{1, 1, 1, 1};
                if (mesh.textured) {
                    const float u = attr(AU), v = attr(AV);
                    float lambda = -std::log2(iw * iw * attr(ADETAIL));
                    float level = lambda >= 0 ? std::min(lambda, static_cast<float>(deepest)) : 0.0f;
                    tc = texel(tex, level, u, v);
                    if (mesh.fade > 0) tc = mix(tc, texel(old_tex, level, u, v), mesh.fade);
                    if (mesh.texture_inverted)
                        for (int k = 0; k < 3; ++k) tc[k] = 1 - tc[k];
                    if (mesh.contour && tc[3] < 32.0f / 255.0f) continue;
                    if (!mesh.alpha_split) {
                        if (!mesh.contour) tc[3] = 1;
                    } else if (pass == 0 ? !(tc[3] >= 1) : !(tc[3] * poly_alpha < 1)) {
                        continue;
                    }
                }

                float a = tc[3] * poly_alpha;
                if (!(a >= 0.03125f)) continue;
                float c[3] = {tc[0] * poly[0], tc[1] * poly[1], tc[2] * poly[2]};

                float d = 0, gate = 0, s = 0, e = 0;
                if (needs_spot) {
                    d = -attr(AZ);
                    gate = d >= vp.spot_start ? 1.0f : 0.0f;
                    if (vp.spot_extent != 0) {
                        float q = std::min(0.0f, vp.spot_start + spot_extent - d) / (spot_extent + 1) - 1;
                        s = gate / (q * q);
                    }
                    // The ellipse only counts where the spotlight or its
                    // tint of the fog can show.
                    if (s != 0 || (gate != 0 && vp.fog_attenuation != 0 && mesh.fog_weight > 0)) {
                        float dx = ((px - static_cast<float>(x_offset)) / scale_x - vp.spot_x) / vp.spot_w;
                        float dy = (py / scale_y - vp.spot_y) / vp.spot_h;
                        e = std::max(0.0f, 1 - dx * dx - dy * dy);
                    }
                }
                if (mesh.lit) {
                    float nx = 0, ny = 0, nz = 0, l;
                    if (mesh.vertex_shade) {
                        l = attr(ASHADE);
                    } else {
                        nx = attr(ANX), ny = attr(ANY), nz = attr(ANZ);
                        l = vp.light_x * nx + vp.light_y * ny + vp.light_z * nz;
                    }
                    l = std::clamp(l, 0.0f, 1.0f);
                    if (!(l == l)) l = 0;
                    float I = std::min(1.0f, l * vp.light_diffuse + vp.light_ambient);
                    for (int k = 0; k < 3; ++k) c[k] *= std::min(1.0f, I + s * e * vp.spot_color[k]);
                    if (mesh.shiny) {
                        float h;
                        if (mesh.vertex_normals) {
                            static constexpr float scale[4] = {1.6f, 1.6f, 2.4f, 3.2f};
                            float b = std::max(l, 0.0f);
                            float p = b * b * b * b * b * b * b * b;  // 8
                            for (int k = 0; k < spec; ++k) p *= p;
                            h = p * scale[spec];
                        } else {
                            float ln = vp.light_x * nx + vp.light_y * ny + vp.light_z * nz;
                            h = std::max(0.0f, 2 * ln * nz - vp.light_z);
                        }
                        h *= vp.light_diffuse * mesh.shininess;
                        for (float& ch : c) ch += h;
                        if (h > a && poly_alpha < 1) a = h;
                    }
                }
                for (float& ch : c) ch = std::min(ch, 1.0f);
                float F = std::clamp(d * vp.fog_density + vp.fog_start, 0.0f, 1.0f) * mesh.fog_weight;
                if (F > 0)
                    for (int k = 0; k < 3; ++k) {
                        float target = fog[k] * (vp.fog_ambient + gate * e * vp.fog_attenuation * vp.fog_spot_color[k]);
                        c[k] += (target - c[k]) * F;
                    }

                depth[idx] = z_value;
                if (mesh.single_cover) ++cover[idx];
                if (pass == 0) {
                    color[idx] = {c[0], c[1], c[2], 1};
                    layer1[idx] = layer2[idx] = Pixel{};
                } else {
                    (pass == 1 ? layer1 : layer2)[idx] = {c[0], c[1], c[2], std::min(1.0f, a)};
                }
            }
        }
    }
}

}  // namespace video

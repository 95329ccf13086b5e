// Drawing one prepared polygon: the pixel walk, perspective or mean-value
// interpolation, depth and cover tests, texel fetch and filtering, light,
// spotlight, specular highlight and fog.
#include <xmmintrin.h>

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

namespace {

inline std::array<float, 4> decode(int format, uint16_t c) {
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

}  // namespace

std::array<float, 4> decode_texel(int format, uint16_t c) { return decode(format, c); }

namespace {

// Every format-0 texel decoded, for the walk of format-0 textures.
struct Format0 {
    alignas(16) float v[65536][4];
    Format0() {
        for (int c = 0; c < 65536; ++c) {
            const auto d = decode(0, static_cast<uint16_t>(c));
            for (int k = 0; k < 4; ++k) v[c][k] = d[k];
        }
    }
};

const Format0& format0() {
    static const Format0 table;
    return table;
}

}  // namespace

namespace {

using Color = std::array<float, 4>;

// One texture level as the sampler walks it: where its texels start on the
// page, the masks that keep positions inside the level, and the texture's
// size at that level.
struct Level {
    const uint16_t* base;  // null: no texture memory
    int mask_x, mask_y;
    int off_x, off_y;      // the texture's position at this level
    int size_w, size_h;    // size in texels
    float fw, fh;
    float inv_w, inv_h;    // 1 / size
    bool pow2_w, pow2_h;
};

// One texture as a mesh places it in texture memory.
struct Texture {
    const uint16_t* mem;
    int x, y, w, h, page, format, wrap_u, wrap_v;
    bool contour;
    Level lv[11];
    const Format0* f0;  // set for format-0 walks

    // Sets up levels 0 to `last` (at most 10).
    void prepare(int last) {
        for (int L = 0; L <= last; ++L) {
            Level& l = lv[L];
            l.base = mem ? mem + (static_cast<size_t>(level_row[L] + page * 1024) * 2048 + static_cast<size_t>(level_column[L]))
                         : nullptr;
            l.mask_x = 2047 >> L, l.mask_y = 1023 >> L;
            l.off_x = x >> L, l.off_y = y >> L;
            const int W = std::max(1, w >> L), H = std::max(1, h >> L);
            l.size_w = W, l.size_h = H;
            l.fw = static_cast<float>(W), l.fh = static_cast<float>(H);
            l.inv_w = 1.0f / l.fw, l.inv_h = 1.0f / l.fh;
            l.pow2_w = (W & (W - 1)) == 0, l.pow2_h = (H & (H - 1)) == 0;
        }
    }

    // F is the texel format when known for the whole walk, else -1.
    template <int F>
    Color fetch(const Level& l, int X, int Y) const {
        const int fmt = F >= 0 ? F : format;
        if (!l.base) return decode(fmt, 0);
        return decode(fmt, l.base[static_cast<size_t>(Y & l.mask_y) * 2048 + static_cast<size_t>(X & l.mask_x)]);
    }

    template <int F>
    __m128 fetch4(const Level& l, int X, int Y) const {
        if constexpr (F == 0) {
            const uint16_t c = l.base ? l.base[static_cast<size_t>(Y & l.mask_y) * 2048 + static_cast<size_t>(X & l.mask_x)] : 0;
            return _mm_load_ps(f0->v[c]);
        } else {
            const Color c = fetch<F>(l, X, Y);
            return _mm_loadu_ps(c.data());
        }
    }

    // Texel positions and the blend weight along one axis.
    static void axis(float u, float W, int size, float inv, bool pow2, int wrap, int offset, int& c0, int& c1,
                     float& t) {
        if (!std::isfinite(u)) u = 0;  // never turn a non-finite value into an index
        float s, fs;
        if (wrap == 0) {
            s = u * W - 0.5f;
        } else {
            float whole = std::floor(u);
            float uf = u - whole;
            // Floats of 2^24 and beyond are all even whole numbers.
            if ((wrap & 2) && std::fabs(whole) < 16777216.0f && (static_cast<int32_t>(whole) & 1)) uf = 1 - uf;
            s = uf * W - 0.5f;
        }
        fs = std::floor(s);
        t = s - fs;
        if (!(t >= 0 && t <= 1)) t = 0;
        if (pow2 && std::fabs(fs) < 4194304.0f) {
            // With a power-of-two size and a small whole texel position n,
            // every step of the general form below is exact: the first
            // texel is (n + 0.5) / W, wrapped or clamped, times W, so the
            // texels are n and n + 1 wrapped to the size or clamped to it.
            const int n = static_cast<int>(fs);
            if (wrap == 0) {
                c0 = n & (size - 1), c1 = (n + 1) & (size - 1);
            } else {
                c0 = std::max(0, n), c1 = std::min(n + 1, size - 1);
            }
            c0 += offset, c1 += offset;
            return;
        }
        // Texture sizes are powers of two, where multiplying by the exact
        // reciprocal gives the quotient bit for bit.
        auto per = [&](float v) { return pow2 ? v * inv : v / W; };
        float x0, x1;
        if (wrap == 0) {
            float e = per(fs + 0.5f);
            x0 = e - std::floor(e);
            float f = x0 + inv;
            x1 = f - std::floor(f);
        } else {
            float e = per(fs + 0.5f);
            x0 = std::max(0.0f, e);
            x1 = e + inv;
            if (x1 >= 1) x1 = 1 - per(0.5f);
        }
        c0 = static_cast<int>(std::clamp(x0, 0.0f, 1.0f) * W) + offset;
        c1 = static_cast<int>(std::clamp(x1, 0.0f, 1.0f) * W) + offset;
    }

    template <int F>
    __m128 sample(int level, float u, float v) const {
        const Level& l = lv[level];
        int x0, x1, y0, y1;
        float tx, ty;
        axis(u, l.fw, l.size_w, l.inv_w, l.pow2_w, wrap_u, l.off_x, x0, x1, tx);
        axis(v, l.fh, l.size_h, l.inv_h, l.pow2_h, wrap_v, l.off_y, y0, y1, ty);
        __m128 q00 = fetch4<F>(l, x0, y0), q10 = fetch4<F>(l, x1, y0);
        __m128 q01 = fetch4<F>(l, x0, y1), q11 = fetch4<F>(l, x1, y1);
        if (contour) {
            // Transparent texels take the colour of a more opaque neighbour
            // (keeping their own alpha), so edges do not darken.
            Color c00, c10, c01, c11;
            _mm_storeu_ps(c00.data(), q00), _mm_storeu_ps(c10.data(), q10);
            _mm_storeu_ps(c01.data(), q01), _mm_storeu_ps(c11.data(), q11);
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
            q00 = _mm_loadu_ps(c00.data()), q10 = _mm_loadu_ps(c10.data());
            q01 = _mm_loadu_ps(c01.data()), q11 = _mm_loadu_ps(c11.data());
        }
        // The four channels side by side: the same operations, per channel,
        // as one channel at a time.
        const __m128 vx = _mm_set1_ps(tx), vy = _mm_set1_ps(ty);
        const __m128 top = _mm_add_ps(q00, _mm_mul_ps(_mm_sub_ps(q10, q00), vx));
        const __m128 bottom = _mm_add_ps(q01, _mm_mul_ps(_mm_sub_ps(q11, q01), vx));
        return _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), vy));
    }

    // The filtered colour at a fractional level: the whole level, blended
    // towards the next by the fraction.
    template <int F>
    __m128 texel(float level, float u, float v) const {
        int L = static_cast<int>(level);
        float f = level - static_cast<float>(L);
        __m128 c = sample<F>(L, u, v);
        if (f > 0) c = mix(c, sample<F>(std::min(L + 1, 10), u, v), f);
        return c;
    }

    static __m128 mix(__m128 a, __m128 b, float t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(t))); }
};

int clamp_int(float v, int lo, int hi) {
    if (!(v >= static_cast<float>(lo))) return lo;  // also not-a-number
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int>(v);
}

// Each edge is evaluated from its lexicographically first end, so a polygon
// and its mirror image, and two polygons sharing an edge, see exactly
// opposite values on it.
struct Edge {
    float bx, by, dx, dy, sign;
};

Edge make_edge(float ax, float ay, float cx, float cy) {
    bool swap = cx < ax || (cx == ax && cy < ay);
    if (swap) return Edge{cx, cy, ax - cx, ay - cy, -1.0f};
    return Edge{ax, ay, cx - ax, cy - ay, 1.0f};
}

// Everything a polygon's pixels share.
struct Setup {
    const Raster::Tri* tri;
    const Mesh* mesh;
    const Viewport* vp;
    int pass;
    float poly[3];
    float poly_alpha;
    int deepest;
    float far_detail;  // 2^-(deepest + 1)
    int spec;
    float spot_extent;
    float fog[3];
    bool needs_spot;
    const Texture* tex;
    const Texture* old_tex;  // null unless the mesh fades
    // Doubled areas of the planes (0, 1, 2), (0, 2, 3), (1, 2, 3), (1, 3, 0)
    // of a curved quad.
    float plane_area[4];
};

// The pixels of one fan triangle (corners 0, i1, i2) inside [bx0, bx1) x
// [by0, by1), for one kind of polygon; Format is the texel format when the
// walk is specialised for it, else -1.
template <bool Curved, bool Textured, bool Lit, int Format>
void walk(Raster& r, const Setup& s, int i1, int i2, int bx0, int bx1, int by0, int by1, float A, const Edge (&ed)[3]) {
    const Raster::Tri& tri = *s.tri;
    const Mesh& mesh = *s.mesh;
    const Viewport& vp = *s.vp;
    const int pass = s.pass;
    const float invA = 1.0f / A;
    constexpr int nw = Curved ? 4 : 3;
    const int corner[4] = {0, Curved ? 1 : i1, Curved ? 2 : i2, 3};
    const float* rows[4];
    float cw[4];
    for (int k = 0; k < nw; ++k) rows[k] = tri.attr[corner[k]], cw[k] = tri.inv_w[corner[k]];
    const float poly_alpha = s.poly_alpha;
    const size_t width = static_cast<size_t>(r.width);

    // Plane interpolation of inv_w over corners (a, b, c) at (px, py), or
    // nothing when the pixel is outside that triangle.
    auto plane_w = [&](int a, int b, int c, float Ap, float px, float py, float& out) {
        float e0 = (tri.sx[c] - tri.sx[b]) * (py - tri.sy[b]) - (tri.sy[c] - tri.sy[b]) * (px - tri.sx[b]);
        float e1 = (tri.sx[a] - tri.sx[c]) * (py - tri.sy[c]) - (tri.sy[a] - tri.sy[c]) * (px - tri.sx[c]);
        float e2 = (tri.sx[b] - tri.sx[a]) * (py - tri.sy[a]) - (tri.sy[b] - tri.sy[a]) * (px - tri.sx[a]);
        bool in = Ap > 0 ? (e0 >= 0 && e1 >= 0 && e2 >= 0) : (e0 <= 0 && e1 <= 0 && e2 <= 0);
        if (!in) return false;
        out = std::fabs(Ap) <= 1e-12f ? 0.0f : (e0 * tri.inv_w[a] + e1 * tri.inv_w[b] + e2 * tri.inv_w[c]) / Ap;
        return true;
    };

    for (int y = by0; y < by1; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        // The row's share of each edge function.
        const float r0 = ed[0].dx * (py - ed[0].by), r1 = ed[1].dx * (py - ed[1].by), r2 = ed[2].dx * (py - ed[2].by);
        const size_t row = size_t(y) * width;
        for (int x = bx0; x < bx1; ++x) {
            const float px = static_cast<float>(x) + 0.5f;
            float e0 = ed[0].sign * (r0 - ed[0].dy * (px - ed[0].bx));
            float e1 = ed[1].sign * (r1 - ed[1].dy * (px - ed[1].bx));
            float e2 = ed[2].sign * (r2 - ed[2].dy * (px - ed[2].bx));
            if (A > 0 ? (e0 < 0 || e1 < 0 || e2 < 0) : (e0 > 0 || e1 > 0 || e2 > 0)) continue;

            // Weights over the polygon's corners.
            float wgt[4];
            if constexpr (Curved) {
                float dx[4], dy[4], rr_[4];
                int at = -1;
                for (int k = 0; k < 4; ++k) {
                    dx[k] = tri.sx[k] - px, dy[k] = tri.sy[k] - py;
                    rr_[k] = std::sqrt(dx[k] * dx[k] + dy[k] * dy[k]);
                    if (at < 0 && rr_[k] < 1e-5f) at = k;
                }
                if (at >= 0) {
                    for (int k = 0; k < 4; ++k) wgt[k] = k == at ? 1.0f : 0.0f;
                } else {
                    float T[4];
                    int edge = -1;
                    for (int k = 0; k < 4; ++k) {
                        int n = (k + 1) & 3;
                        float rr = rr_[k] * rr_[n];
                        float dot = dx[k] * dx[n] + dy[k] * dy[n];
                        float cross = dx[k] * dy[n] - dy[k] * dx[n];
                        if (edge < 0 && rr + dot <= 1e-6f * rr) edge = k;
                        T[k] = cross / (rr + dot);
                    }
                    if (edge >= 0) {
                        int n = (edge + 1) & 3;
                        for (int k = 0; k < 4; ++k) wgt[k] = 0;
                        wgt[n] = rr_[edge] / (rr_[edge] + rr_[n]);
                        wgt[edge] = rr_[n] / (rr_[edge] + rr_[n]);
                    } else {
                        float sum = 0;
                        for (int k = 0; k < 4; ++k) {
                            wgt[k] = (T[(k + 3) & 3] + T[k]) / rr_[k];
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
                wgt[0] = e0 * invA, wgt[1] = e1 * invA, wgt[2] = e2 * invA;
            }
            float iw = 0;
            for (int k = 0; k < nw; ++k) iw += wgt[k] * cw[k];
            if (!(iw > 0)) continue;
            auto attr = [&](int a) {
                float sum = 0;
                for (int k = 0; k < nw; ++k) sum += wgt[k] * rows[k][a];
                return sum / iw;
            };
            if (attr(Raster::AFACING) > 0) continue;
            float z_value = iw;
            if constexpr (Curved) {
                float pw;
                if (plane_w(0, 1, 2, s.plane_area[0], px, py, pw) || plane_w(0, 2, 3, s.plane_area[1], px, py, pw))
                    z_value = std::max(z_value, pw);
                if (tri.convex &&
                    (plane_w(1, 2, 3, s.plane_area[2], px, py, pw) || plane_w(1, 3, 0, s.plane_area[3], px, py, pw)))
                    z_value = std::max(z_value, pw);
            }

            const size_t idx = row + size_t(x);
            if (mesh.single_cover && (r.cover[idx] & 0x7F) != 0) continue;
            bool pass_depth = pass == 0 ? z_value >= r.depth[idx] : z_value > r.depth[idx];
            if (!pass_depth) {
                if (mesh.single_cover) ++r.cover[idx];
                continue;
            }

            Color tc{1, 1, 1, 1};
            if constexpr (Textured) {
                const float u = attr(Raster::AU), v = attr(Raster::AV);
                // The level is -log2(x) held to 0..deepest. Both ends need no
                // logarithm: from 1 up it is at most 0, and at a whole level
                // beyond the deepest it exceeds the deepest whatever the
                // logarithm's last-bit error.
                const float x = iw * iw * attr(Raster::ADETAIL);
                float level;
                if (x >= 1) {
                    level = 0;
                } else if (x >= 0 && x <= s.far_detail) {
                    level = static_cast<float>(s.deepest);
                } else {
                    float lambda = -std::log2(x);
                    level = lambda >= 0 ? std::min(lambda, static_cast<float>(s.deepest)) : 0.0f;
                }
                __m128 q = s.tex->template texel<Format>(level, u, v);
                if (s.old_tex) q = Texture::mix(q, s.old_tex->template texel<Format>(level, u, v), mesh.fade);
                _mm_storeu_ps(tc.data(), q);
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
            float c[3] = {tc[0] * s.poly[0], tc[1] * s.poly[1], tc[2] * s.poly[2]};

            float d = 0, gate = 0, sp = 0, e = 0;
            if (s.needs_spot) {
                d = -attr(Raster::AZ);
                gate = d >= vp.spot_start ? 1.0f : 0.0f;
                if (vp.spot_extent != 0) {
                    float q = std::min(0.0f, vp.spot_start + s.spot_extent - d) / (s.spot_extent + 1) - 1;
                    sp = gate / (q * q);
                }
                // The ellipse only counts where the spotlight or its tint of
                // the fog can show.
                if (sp != 0 || (gate != 0 && vp.fog_attenuation != 0 && mesh.fog_weight > 0)) {
                    float dx = ((px - static_cast<float>(r.x_offset)) / r.scale_x - vp.spot_x) / vp.spot_w;
                    float dy = (py / r.scale_y - vp.spot_y) / vp.spot_h;
                    e = std::max(0.0f, 1 - dx * dx - dy * dy);
                }
            }
            if constexpr (Lit) {
                float nx = 0, ny = 0, nz = 0, l = 0;
                // A shaded mesh takes its intensity from the vertices, but its
                // highlight still reflects the light about the normal.
                if (!mesh.vertex_shade || (mesh.shiny && !mesh.vertex_normals)) {
                    nx = attr(Raster::ANX), ny = attr(Raster::ANY), nz = attr(Raster::ANZ);
                    l = vp.light_x * nx + vp.light_y * ny + vp.light_z * nz;
                }
                if (mesh.vertex_shade) l = attr(Raster::ASHADE);
                l = std::clamp(l, 0.0f, 1.0f);
                if (!(l == l)) l = 0;
                float I = std::min(1.0f, l * vp.light_diffuse + vp.light_ambient);
                for (int k = 0; k < 3; ++k) c[k] *= std::min(1.0f, I + sp * e * vp.spot_color[k]);
                if (mesh.shiny) {
                    float h;
                    if (mesh.vertex_normals) {
                        static constexpr float scale[4] = {1.6f, 1.6f, 2.4f, 3.2f};
                        float b = std::max(l, 0.0f);
                        float p = b * b * b * b * b * b * b * b;  // 8
                        for (int k = 0; k < s.spec; ++k) p *= p;
                        h = p * scale[s.spec];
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
                    float target = s.fog[k] * (vp.fog_ambient + gate * e * vp.fog_attenuation * vp.fog_spot_color[k]);
                    c[k] += (target - c[k]) * F;
                }

            r.depth[idx] = z_value;
            if (mesh.single_cover) ++r.cover[idx];
            if (pass == 0) {
                r.color[idx] = {c[0], c[1], c[2], 1};
                r.layer1[idx] = r.layer2[idx] = Raster::Pixel{};
            } else {
                (pass == 1 ? r.layer1 : r.layer2)[idx] = {c[0], c[1], c[2], std::min(1.0f, a)};
            }
        }
    }
}

using Walk = void (*)(Raster&, const Setup&, int, int, int, int, int, int, float, const Edge (&)[3]);

template <bool Curved>
Walk pick_walk(bool textured, bool lit, int format) {
    if (!textured) return lit ? walk<Curved, false, true, -1> : walk<Curved, false, false, -1>;
    if (format == 0) return lit ? walk<Curved, true, true, 0> : walk<Curved, true, false, 0>;
    return lit ? walk<Curved, true, true, -1> : walk<Curved, true, false, -1>;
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

    Setup s;
    s.tri = &tri;
    s.mesh = &mesh;
    s.vp = &vp;
    s.pass = pass;
    const Vertex& v0 = mesh.vertices[0];
    const float mul = mesh.bright ? 16.0f : 1.0f;
    s.poly[0] = v0.r / 255.0f * mul, s.poly[1] = v0.g / 255.0f * mul, s.poly[2] = v0.b / 255.0f * mul;
    s.poly_alpha = v0.a / 255.0f * model.fade;
    const int page = (mesh.texture_page ^ model.page_flip) & 1;
    s.deepest = 0;
    if (mesh.textured) {
        int m = std::max(1, std::min(mesh.texture_width, mesh.texture_height));
        s.deepest = std::clamp(static_cast<int>(std::floor(std::log2(static_cast<float>(m)))) - 1, 0, 10);
    }
    s.far_detail = std::ldexp(1.0f, -(s.deepest + 1));
    s.spec = std::clamp(static_cast<int>(mesh.specular_level), 0, 3);
    Texture tex{texture, mesh.texture_x, mesh.texture_y, mesh.texture_width, mesh.texture_height,
                page, mesh.texture_format, mesh.wrap_u, mesh.wrap_v, mesh.contour != 0, {}, nullptr};
    if (mesh.textured && mesh.texture_format == 0) tex.f0 = &format0();
    Texture old_tex;
    s.tex = &tex;
    s.old_tex = nullptr;
    if (mesh.textured) {
        const int last = std::min(s.deepest + 1, 10);
        tex.prepare(last);
        if (mesh.fade > 0) {
            old_tex = tex;
            old_tex.x = mesh.from_texture_x;
            old_tex.y = mesh.from_texture_y;
            old_tex.prepare(last);
            s.old_tex = &old_tex;
        }
    }
    s.spot_extent = std::fabs(vp.spot_extent);
    s.fog[0] = vp.fog_r, s.fog[1] = vp.fog_g, s.fog[2] = vp.fog_b;
    s.needs_spot = mesh.lit || mesh.fog_weight > 0;

    const bool curved = tri.curved && tri.count == 4;
    if (curved) {
        auto area = [&](int a, int b, int c) {
            return (tri.sx[b] - tri.sx[a]) * (tri.sy[c] - tri.sy[a]) - (tri.sy[b] - tri.sy[a]) * (tri.sx[c] - tri.sx[a]);
        };
        s.plane_area[0] = area(0, 1, 2), s.plane_area[1] = area(0, 2, 3);
        s.plane_area[2] = area(1, 2, 3), s.plane_area[3] = area(1, 3, 0);
    }
    const Walk walk_fn = curved ? pick_walk<true>(mesh.textured, mesh.lit, mesh.texture_format)
                               : pick_walk<false>(mesh.textured, mesh.lit, mesh.texture_format);

    for (int fan = 1; fan + 1 < tri.count; ++fan) {
        const int i0 = 0, i1 = fan, i2 = fan + 1;
        const float x0 = tri.sx[i0], y0f = tri.sy[i0], x1 = tri.sx[i1], y1f = tri.sy[i1], x2 = tri.sx[i2], y2f = tri.sy[i2];
        const float A = (x1 - x0) * (y2f - y0f) - (y1f - y0f) * (x2 - x0);
        if (!std::isfinite(A) || A == 0) continue;
        const int bx0 = std::max(xa, clamp_int(std::floor(std::min({x0, x1, x2})), xa, xb));
        const int bx1 = std::min(xb, clamp_int(std::ceil(std::max({x0, x1, x2})), xa, xb));
        const int by0 = std::max(ya, clamp_int(std::floor(std::min({y0f, y1f, y2f})), ya, yb));
        const int by1 = std::min(yb, clamp_int(std::ceil(std::max({y0f, y1f, y2f})), ya, yb));
        if (bx0 >= bx1 || by0 >= by1) continue;
        const Edge ed[3] = {make_edge(x1, y1f, x2, y2f), make_edge(x2, y2f, x0, y0f), make_edge(x0, y0f, x1, y1f)};
        walk_fn(*this, s, i1, i2, bx0, bx1, by0, by1, A, ed);
    }
}

}  // namespace video

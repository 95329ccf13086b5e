#version 450
// Shading of one prepared polygon's fragments, the GPU side of the CPU
// raster's pixel rules: texel formats, wrap and mirror, mip levels, contour
// spreading, light, specular highlight, spotlight and fog. Built four ways:
// TRANSL for the translucent layers, QUAD for curved quads interpolated with
// mean-value coordinates over their four corners.

layout(set = 2, binding = 0) uniform sampler2D odepth_tex;  // TRANSL: the opaque surface's inv_w
layout(std430, set = 2, binding = 1) readonly buffer Texram { uint texram[]; };
layout(std430, set = 2, binding = 2) readonly buffer Draws { uint draws[]; };
layout(std430, set = 2, binding = 3) readonly buffer Vps { uint vps[]; };
#ifdef QUAD
layout(std430, set = 2, binding = 4) readonly buffer Quads { float quads[]; };
#endif
layout(set = 3, binding = 0) uniform Frame {
    float gx;      // where the 4:3 part of the picture starts
    float xscale;  // arcade pixels to picture pixels
    float yscale;
    float frame_pad;
};

layout(location = 0) in vec3 v_pos;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec4 v_tex;
layout(location = 3) in float v_detail;
layout(location = 4) flat in uint v_item;
layout(location = 5) flat in uint v_quad;
layout(location = 6) flat in vec4 v_tri01;  // the fan triangle's corners as the raster gave them
layout(location = 7) flat in vec2 v_tri2;

#ifdef TRANSL
layout(location = 0) out vec4 o_layer;
#else
layout(location = 0) out vec4 o_base;
layout(location = 1) out vec4 o_t1;
layout(location = 2) out vec4 o_t2;
layout(location = 3) out vec4 o_depth;
#endif

// The level pyramid of a texture page: column and row origins of level L.
const int LEVEL_X[12] = int[](0, 1024, 1536, 1792, 1920, 1984, 2016, 2032, 2040, 2044, 2046, 2047);
const int LEVEL_Y[12] = int[](0, 512, 768, 896, 960, 992, 1008, 1016, 1020, 1022, 1023, 1023);

// Draw record words (80 bytes).
const uint D_COLOUR = 0u, D_ALPHA = 3u, D_FLAGS = 4u, D_FORMAT = 5u, D_TX = 6u, D_TY = 7u, D_TW = 8u, D_TH = 9u,
           D_PAGE = 10u, D_WRAP = 11u, D_DEEPEST = 12u, D_SPEC = 13u, D_SHININESS = 14u, D_FOG_WEIGHT = 15u,
           D_VIEWPORT = 16u, D_FADE = 17u, D_FROM_X = 18u, D_FROM_Y = 19u;
const uint F_TEXTURED = 1u, F_CONTOUR = 2u, F_ALPHA_SPLIT = 4u, F_LIT = 8u, F_VERTEX_SHADE = 16u,
           F_VERTEX_NORMALS = 32u, F_SHINY = 64u, F_INVERTED = 128u;
// Viewport record words (128 bytes).
const uint V_LIGHT = 0u, V_DIFFUSE = 3u, V_AMBIENT = 4u, V_SPOT = 8u, V_SPOT_START = 12u, V_SPOT_EXTENT = 13u,
           V_SPOT_COLOUR = 16u, V_FOG_SPOT = 20u, V_FOG = 24u, V_FOG_DENSITY = 27u, V_FOG_START = 28u,
           V_FOG_ATTENUATION = 29u, V_FOG_AMBIENT = 30u;

uint dbase, vbase;
float df(uint i) { return uintBitsToFloat(draws[dbase + i]); }
uint du(uint i) { return draws[dbase + i]; }
float vf(uint i) { return uintBitsToFloat(vps[vbase + i]); }
vec3 vf3(uint i) { return vec3(vf(i), vf(i + 1u), vf(i + 2u)); }

float n4(uint c, int shift) { return float((c >> shift) & 15u) / 15.0; }

vec4 decode(int format, uint c) {
    switch (format) {
    case 0: return vec4(float((c >> 10) & 31u) / 31.0, float((c >> 5) & 31u) / 31.0, float(c & 31u) / 31.0,
                        (c & 0x8000u) != 0u ? 0.0 : 1.0);
    case 1: return vec4(vec3(n4(c, 0)), n4(c, 4));
    case 2: return vec4(vec3(n4(c, 4)), n4(c, 0));
    case 3: return vec4(vec3(n4(c, 8)), n4(c, 12));
    case 4: return vec4(vec3(n4(c, 12)), n4(c, 8));
    case 5: return vec4(vec3(float(c & 255u) / 255.0), (c & 255u) == 255u ? 0.0 : 1.0);
    case 6: return vec4(vec3(float(c >> 8) / 255.0), (c >> 8) == 255u ? 0.0 : 1.0);
    case 7: return vec4(n4(c, 12), n4(c, 8), n4(c, 4), n4(c, 0));
    case 8:
    case 9:
    case 10:
    case 11: {
        int shift = (format - 8) * 4;
        return vec4(vec3(n4(c, shift)), ((c >> shift) & 15u) == 15u ? 0.0 : 1.0);
    }
    default: return vec4(0.0);
    }
}

// Texel positions (as fractions of the level) and the blend weight along one axis.
void axis(float u, float S, int wrap, out float a0, out float a1, out float w) {
    if (isnan(u) || isinf(u)) u = 0.0;
    float q;
    if (wrap == 0) {
        q = u * S - 0.5;
    } else {
        float whole = floor(u);
        float uf = u - whole;
        // Floats of 2^24 and beyond are all even whole numbers.
        if ((wrap & 2) != 0 && abs(whole) < 16777216.0 && (int(whole) & 1) != 0) uf = 1.0 - uf;
        q = uf * S - 0.5;
    }
    float i = floor(q);
    w = q - i;
    if (!(w >= 0.0 && w <= 1.0)) w = 0.0;
    float e = (i + 0.5) / S;
    if (wrap == 0) {
        a0 = e - floor(e);
        float f = a0 + 1.0 / S;
        a1 = f - floor(f);
    } else {
        a0 = max(0.0, e);
        a1 = e + 1.0 / S;
        if (a1 >= 1.0) a1 = 1.0 - 0.5 / S;
    }
}

vec4 fetch(int format, int page, int L, int col, int row) {
    int x = LEVEL_X[L] + (col & (2047 >> L));
    int y = page * 1024 + LEVEL_Y[L] + (row & (1023 >> L));
    uint i = uint(y) * 2048u + uint(x);
    uint word = texram[i >> 1];
    return decode(format, (i & 1u) != 0u ? word >> 16 : word & 0xFFFFu);
}

// Colour of the more opaque of two texels, the second's alpha.
vec4 take(vec4 x, vec4 y) { return x.a > y.a ? vec4(x.rgb, y.a) : y; }

vec4 sample_level(int L, vec2 uv, int ox, int oy) {
    int format = int(du(D_FORMAT));
    int page = int(du(D_PAGE) & 1u);
    uint wrap = du(D_WRAP);
    int W = max(1, int(du(D_TW)) >> L), H = max(1, int(du(D_TH)) >> L);
    float S = float(W), T = float(H);
    float a0, a1, wu, b0, b1, wv;
    axis(uv.x, S, int(wrap & 3u), a0, a1, wu);
    axis(uv.y, T, int((wrap >> 2) & 3u), b0, b1, wv);
    int X0 = ox >> L, Y0 = oy >> L;
    int c0 = int(clamp(a0, 0.0, 1.0) * S) + X0, c1 = int(clamp(a1, 0.0, 1.0) * S) + X0;
    int r0 = int(clamp(b0, 0.0, 1.0) * T) + Y0, r1 = int(clamp(b1, 0.0, 1.0) * T) + Y0;
    vec4 A = fetch(format, page, L, c0, r0), B = fetch(format, page, L, c1, r0);
    vec4 C = fetch(format, page, L, c0, r1), D = fetch(format, page, L, c1, r1);
    if ((du(D_FLAGS) & F_CONTOUR) != 0u) {
        // Transparent texels take the colour of a more opaque neighbour, so
        // edges do not darken.
        vec4 B1 = take(A, B), C1 = take(A, C);
        vec4 A1 = take(B1, A), D1 = take(B1, D);
        vec4 A2 = take(C1, A1), D2 = take(C1, D1);
        vec4 C2 = take(D2, C1), B2 = take(D2, B1);
        A = A2, B = B2, C = C2, D = D2;
    }
    vec4 top = A + (B - A) * wu;
    vec4 bottom = C + (D - C) * wu;
    return top + (bottom - top) * wv;
}

vec4 texel(float level, vec2 uv, int ox, int oy) {
    int L = int(level);
    float f = level - float(L);
    vec4 c = sample_level(L, uv, ox, oy);
    if (f > 0.0) c = c + (sample_level(min(L + 1, 10), uv, ox, oy) - c) * f;
    return c;
}

#ifdef QUAD
// inv_w over the triangle (a, b, c) by its plane, 0 when degenerate.
float plane_w(int a, int b, int c, vec2 p, vec2 P[4], float z[4]) {
    float A = (P[b].x - P[a].x) * (P[c].y - P[a].y) - (P[b].y - P[a].y) * (P[c].x - P[a].x);
    if (abs(A) <= 1e-12) return 0.0;
    float e0 = (P[c].x - P[b].x) * (p.y - P[b].y) - (P[c].y - P[b].y) * (p.x - P[b].x);
    float e1 = (P[a].x - P[c].x) * (p.y - P[c].y) - (P[a].y - P[c].y) * (p.x - P[c].x);
    float e2 = (P[b].x - P[a].x) * (p.y - P[a].y) - (P[b].y - P[a].y) * (p.x - P[a].x);
    return (e0 * z[a] + e1 * z[b] + e2 * z[c]) / A;
}
// Which side of the line from a to b the point lies on.
float side(vec2 a, vec2 b, vec2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }
#endif

// The raster's edge value of the pixel centre p against the edge from a to
// c: the edge is taken from whichever end comes first (by x, then y), so the
// two triangles that share it compute the same value, of opposite sign.
// Exactly the raster's operations, none fused.
float edge(vec2 a, vec2 c, vec2 p) {
    bool swap = c.x < a.x || (c.x == a.x && c.y < a.y);
    vec2 b = swap ? c : a;
    precise vec2 d = swap ? a - c : c - a;
    precise float r = d.x * (p.y - b.y);
    precise float e = r - d.y * (p.x - b.x);
    return swap ? -e : e;
}

// The raster's coverage rule: a pixel is drawn when its centre lies inside
// the triangle or on an edge; a triangle without area draws nothing.
bool covered(vec2 p) {
    vec2 c0 = v_tri01.xy, c1 = v_tri01.zw, c2 = v_tri2;
    precise float A = (c1.x - c0.x) * (c2.y - c0.y) - (c1.y - c0.y) * (c2.x - c0.x);
    if (isnan(A) || isinf(A) || A == 0.0) return false;
    float e0 = edge(c1, c2, p), e1 = edge(c2, c0, p), e2 = edge(c0, c1, p);
    return A > 0.0 ? (e0 >= 0.0 && e1 >= 0.0 && e2 >= 0.0) : (e0 <= 0.0 && e1 <= 0.0 && e2 <= 0.0);
}

void main() {
    vec2 p = gl_FragCoord.xy;
    if (!covered(p)) discard;
    float zeta = gl_FragCoord.w;
    vec3 P = v_pos;
    vec3 N = v_normal;
    vec4 Tg = v_tex;
    float lambda = v_detail;
    float Z = zeta;
#ifdef QUAD
    if (v_quad != 0xFFFFFFFFu) {
        uint q = v_quad * 64u;
        vec2 C[4];
        float z[4];
        for (int k = 0; k < 4; ++k) {
            C[k] = vec2(quads[q + uint(k) * 4u], quads[q + uint(k) * 4u + 1u]);
            z[k] = quads[q + uint(k) * 4u + 2u];
        }
        bool convex = quads[q + 3u] > 0.0;
        // Mean-value coordinates of the pixel centre over the four corners.
        vec2 s[4];
        float r[4];
        float w[4];
        int at = -1;
        for (int k = 0; k < 4; ++k) {
            s[k] = C[k] - p;
            r[k] = sqrt(s[k].x * s[k].x + s[k].y * s[k].y);
            if (at < 0 && r[k] < 1e-5) at = k;
        }
        if (at >= 0) {
            for (int k = 0; k < 4; ++k) w[k] = k == at ? 1.0 : 0.0;
        } else {
            float t[4];
            int edge = -1;
            for (int k = 0; k < 4; ++k) {
                int n = (k + 1) & 3;
                float rr = r[k] * r[n];
                float D = rr + s[k].x * s[n].x + s[k].y * s[n].y;
                if (edge < 0 && D <= 1e-6 * rr) edge = k;
                t[k] = (s[k].x * s[n].y - s[k].y * s[n].x) / D;
            }
            if (edge >= 0) {
                int n = (edge + 1) & 3;
                for (int k = 0; k < 4; ++k) w[k] = 0.0;
                w[n] = r[edge] / (r[edge] + r[n]);
                w[edge] = r[n] / (r[edge] + r[n]);
            } else {
                float sum = 0.0;
                for (int k = 0; k < 4; ++k) {
                    w[k] = (t[(k + 3) & 3] + t[k]) / r[k];
                    sum += w[k];
                }
                if (abs(sum) < 1e-20 || isnan(sum) || isinf(sum)) {
                    for (int k = 0; k < 4; ++k) w[k] = 0.25;
                } else {
                    for (int k = 0; k < 4; ++k) w[k] /= sum;
                }
            }
        }
        zeta = 0.0;
        for (int k = 0; k < 4; ++k) zeta += w[k] * z[k];
        if (!(zeta > 0.0)) discard;
        float a[11];
        for (int j = 0; j < 11; ++j) {
            float sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += w[k] * quads[q + 16u + uint(k) * 12u + uint(j)];
            a[j] = sum / zeta;
        }
        P = vec3(a[0], a[1], a[2]);
        N = vec3(a[3], a[4], a[5]);
        Tg = vec4(a[6], a[7], a[8], a[9]);
        lambda = a[10];
        // Depth: the larger of the smooth value and the flat planes that
        // hold the pixel, so a curved quad never sinks behind its own corners.
        Z = zeta;
        float s1 = side(C[0], C[2], C[1]), sp = side(C[0], C[2], p);
        int k1 = (s1 * sp >= 0.0) ? 1 : 3;
        Z = max(Z, plane_w(0, k1, 2, p, C, z));
        if (convex) {
            float s2 = side(C[1], C[3], C[2]), sq = side(C[1], C[3], p);
            int k2 = (s2 * sq >= 0.0) ? 2 : 0;
            Z = max(Z, plane_w(1, k2, 3, p, C, z));
        }
    }
    gl_FragDepth = v_quad != 0xFFFFFFFFu ? 0.001 * Z : gl_FragCoord.z;
#endif

    if (Tg.w > 0.0) discard;  // the surface faces away here
    dbase = v_item * 20u;
    vbase = du(D_VIEWPORT) * 32u;
#ifdef TRANSL
    if (Z <= texelFetch(odepth_tex, ivec2(p), 0).r) discard;  // behind or on the opaque surface
#endif
    uint flags = du(D_FLAGS);
    float poly_alpha = df(D_ALPHA);
    vec4 tc = vec4(1.0);
    if ((flags & F_TEXTURED) != 0u) {
        float x = zeta * zeta * lambda;
        float l = -log2(x);
        if (!(l >= 0.0)) l = 0.0;
        l = min(l, df(D_DEEPEST));
        vec2 uv = Tg.xy;
        tc = texel(l, uv, int(du(D_TX)), int(du(D_TY)));
        float fade = df(D_FADE);
        if (fade > 0.0) tc = tc + (texel(l, uv, int(du(D_FROM_X)), int(du(D_FROM_Y))) - tc) * fade;
        if ((flags & F_INVERTED) != 0u) tc.rgb = vec3(1.0) - tc.rgb;
        if ((flags & F_CONTOUR) != 0u && tc.a < 32.0 / 255.0) discard;
        if ((flags & F_ALPHA_SPLIT) == 0u) {
            if ((flags & F_CONTOUR) == 0u) tc.a = 1.0;
        } else {
#ifdef TRANSL
            if (!(tc.a * poly_alpha < 1.0)) discard;
#else
            if (!(tc.a >= 1.0)) discard;
#endif
        }
    }
    float a = tc.a * poly_alpha;
    if (!(a >= 0.03125)) discard;
    vec3 c = tc.rgb * vec3(df(D_COLOUR), df(D_COLOUR + 1u), df(D_COLOUR + 2u));

    bool lit = (flags & F_LIT) != 0u;
    float fog_weight = df(D_FOG_WEIGHT);
    float d = 0.0, gate = 0.0, spot = 0.0, e = 0.0;
    if (lit || fog_weight > 0.0) {
        d = -P.z;
        float spot_start = vf(V_SPOT_START), extent = vf(V_SPOT_EXTENT);
        gate = d >= spot_start ? 1.0 : 0.0;
        if (extent != 0.0) {
            float r = abs(extent);
            float t = min(0.0, spot_start + r - d) / (r + 1.0) - 1.0;
            spot = gate / (t * t);
        }
        // The ellipse only counts where the spotlight or its tint of the
        // fog can show (elsewhere a zero-sized ellipse must not give NaN).
        if (spot != 0.0 || (gate != 0.0 && vf(V_FOG_ATTENUATION) != 0.0 && fog_weight > 0.0)) {
            float ex = (((p.x - gx) / xscale) - vf(V_SPOT)) / vf(V_SPOT + 2u);
            float ey = ((p.y / yscale) - vf(V_SPOT + 1u)) / vf(V_SPOT + 3u);
            float v = 1.0 - ex * ex - ey * ey;
            e = v > 0.0 ? v : 0.0;
        }
    }
    if (lit) {
        vec3 L = vf3(V_LIGHT);
        float diffuse = vf(V_DIFFUSE);
        float ln = dot(L, N);
        float k = (flags & F_VERTEX_SHADE) != 0u ? Tg.z : ln;
        k = clamp(k, 0.0, 1.0);
        if (isnan(k)) k = 0.0;
        float I = min(1.0, k * diffuse + vf(V_AMBIENT));
        c *= min(vec3(1.0), vec3(I) + spot * e * vf3(V_SPOT_COLOUR));
        if ((flags & F_SHINY) != 0u) {
            float h;
            if ((flags & F_VERTEX_NORMALS) != 0u) {
                int spec = clamp(int(df(D_SPEC)), 0, 3);
                float b = max(k, 0.0);
                float pw = b * b;
                pw *= pw;
                pw *= pw;  // 8
                for (int i = 0; i < spec; ++i) pw *= pw;
                const float scale[4] = float[](1.6, 1.6, 2.4, 3.2);
                h = pw * scale[spec];
            } else {
                h = max(0.0, 2.0 * ln * N.z - L.z);
            }
            h *= diffuse * df(D_SHININESS);
            c += vec3(h);
            // A highlight makes a translucent surface more opaque.
            if (h > a && poly_alpha < 1.0) a = h;
        }
    }
    c = min(c, vec3(1.0));
    float F = clamp(d * vf(V_FOG_DENSITY) + vf(V_FOG_START), 0.0, 1.0) * fog_weight;
    if (F > 0.0) {
        vec3 target = vf3(V_FOG) * (vec3(vf(V_FOG_AMBIENT)) + gate * e * vf(V_FOG_ATTENUATION) * vf3(V_FOG_SPOT));
        c += (target - c) * F;
    }
#ifdef TRANSL
    o_layer = vec4(c, min(1.0, a));
#else
    o_base = vec4(c, 1.0);
    o_t1 = vec4(0.0);
    o_t2 = vec4(0.0);
    o_depth = vec4(Z, 0.0, 0.0, 0.0);
#endif
}

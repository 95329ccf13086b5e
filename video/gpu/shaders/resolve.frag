#version 450
// The opaque picture under the two translucent layers, averaged over the
// ss x ss supersamples of each output pixel; premultiplied alpha.
layout(set = 2, binding = 0) uniform sampler2D base_tex;
layout(set = 2, binding = 1) uniform sampler2D t1_tex;
layout(set = 2, binding = 2) uniform sampler2D t2_tex;
layout(set = 3, binding = 0) uniform Out { ivec4 ss; };
layout(location = 0) out vec4 o_colour;

void main() {
    int n = max(ss.x, 1);
    ivec2 o = ivec2(gl_FragCoord.xy) * n;
    vec4 sum = vec4(0.0);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            ivec2 p = o + ivec2(i, j);
            vec4 B = texelFetch(base_tex, p, 0);
            vec4 T1 = texelFetch(t1_tex, p, 0);
            vec4 T2 = texelFetch(t2_tex, p, 0);
            vec4 b = vec4(B.rgb * B.a, B.a);
            vec4 T;
            if (T1.a * T2.a > 0.0)
                T = vec4(mix(T1.rgb, T2.rgb, (T2.a + 1.0 - T1.a) * 0.5), 1.0);
            else
                T = T1.a > 0.0 ? T1 : T2;
            if (T.a > 0.0)
                sum += vec4(T.rgb * T.a + b.rgb * (1.0 - T.a), T.a + B.a * (1.0 - T.a));
            else
                sum += b;
        }
    }
    o_colour = clamp(sum / float(n * n), 0.0, 1.0);
}

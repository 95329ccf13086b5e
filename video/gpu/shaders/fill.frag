#version 450
// A background fill: the dimming of a fogged viewport or the flat fog
// layer, with the fog's spotlight ellipse.
layout(set = 3, binding = 0) uniform Fog {
    vec4 colour;
    vec4 spot;     // rgb; w > 0 when the ellipse counts
    vec4 ellipse;  // spot x, y, w, h in arcade pixels
    vec4 map;      // x offset of the 4:3 part, x scale, y scale
};
layout(location = 0) out vec4 o_base;
layout(location = 1) out vec4 o_t1;
layout(location = 2) out vec4 o_t2;

void main() {
    vec3 rgb = colour.rgb;
    if (spot.w > 0.0) {
        vec2 p = gl_FragCoord.xy;
        float ex = (((p.x - map.x) / map.y) - ellipse.x) / ellipse.z;
        float ey = ((p.y / map.z) - ellipse.y) / ellipse.w;
        float e = 1.0 - ex * ex - ey * ey;
        rgb += spot.rgb * (e > 0.0 ? e : 0.0);
    }
    o_base = vec4(rgb, colour.w);
    o_t1 = vec4(0.0);
    o_t2 = vec4(0.0);
}

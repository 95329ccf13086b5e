#version 450
// A prepared polygon corner: the clip position carries w = 1 / inv_w and
// every attribute is pre-multiplied by w, so the GPU's perspective-correct
// interpolation gives the CPU raster's screen-linear sums over inv_w. The
// fan triangle's own corners go to the fragment program unchanged.
layout(location = 0) in vec4 in_clip;
layout(location = 1) in vec3 in_pos;
layout(location = 2) in vec3 in_normal;
layout(location = 3) in vec4 in_tex;
layout(location = 4) in float in_detail;
layout(location = 5) in uint in_item;
layout(location = 6) in uint in_quad;
layout(location = 7) in vec4 in_tri01;  // the fan triangle's corners 0 and 1
layout(location = 8) in vec2 in_tri2;

layout(location = 0) out vec3 v_pos;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec4 v_tex;
layout(location = 3) out float v_detail;
layout(location = 4) flat out uint v_item;
layout(location = 5) flat out uint v_quad;
layout(location = 6) flat out vec4 v_tri01;
layout(location = 7) flat out vec2 v_tri2;

void main() {
    gl_Position = in_clip;
    v_pos = in_pos;
    v_normal = in_normal;
    v_tex = in_tex;
    v_detail = in_detail;
    v_item = in_item;
    v_quad = in_quad;
    v_tri01 = in_tri01;
    v_tri2 = in_tri2;
}

#version 450
// Four vertices as a strip over a rectangle in normalised coordinates.
layout(set = 1, binding = 0) uniform Quad { vec4 rect; };

void main() {
    int i = gl_VertexIndex;
    gl_Position = vec4((i & 1) != 0 ? rect.z : rect.x, (i & 2) != 0 ? rect.w : rect.y, 0.0, 1.0);
}

#version 450
// The CRT colour pass: decode the picture to linear light with the tube's
// gamma (or the sRGB curve), apply the preset's matrix (brightness folded in)
// and encode as sRGB again. Inputs as SDL's renderer hands them over.
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

layout(set = 2, binding = 0) uniform sampler2D u_picture;
layout(set = 3, binding = 0, std140) uniform Colour {
    vec4 m0;  // w: the decoding gamma, 0 for the sRGB curve
    vec4 m1;
    vec4 m2;
};

void main()
{
    vec4 s = texture(u_picture, v_uv);
    vec3 c = clamp(s.rgb, 0.0, 1.0);
    vec3 lin;
    if (m0.w > 0.0)
        lin = pow(c, vec3(m0.w));
    else
        lin = mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
    vec3 o = clamp(vec3(dot(m0.xyz, lin), dot(m1.xyz, lin), dot(m2.xyz, lin)), 0.0, 1.0);
    vec3 e = mix(1.055 * pow(o, vec3(1.0 / 2.4)) - 0.055, o * 12.92, lessThanEqual(o, vec3(0.0031308)));
    o_color = vec4(e, s.a) * v_color;
}

#pragma once
// The GPU renderer's eight shader programs, compiled by the build from the
// GLSL under shaders/: SPIR-V, and Metal source translated from it.
#include <cstddef>

enum ShaderId {
    POLY_VS,             // polygon corners
    POLY_OPAQUE_FS,
    POLY_TRANSL_FS,
    QUADPOLY_OPAQUE_FS,  // curved quads: mean-value coordinates
    QUADPOLY_TRANSL_FS,
    RECT_VS,             // a rectangle from a uniform, four vertices as a strip
    FILL_FS,             // background fills
    RESOLVE_FS,          // the supersampled layers into the output
    SHADERS
};

struct ShaderBlob {
    const unsigned char* spirv;
    size_t spirv_size;
    const unsigned char* msl;  // no terminating zero
    size_t msl_size;
};

extern const ShaderBlob shader_blobs[SHADERS];

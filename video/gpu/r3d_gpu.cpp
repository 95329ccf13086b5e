// The GPU 3D renderer's device side: shader formats, shaders, pipelines,
// sampler, buffers, render targets, shut-down and read-back.
#include "video/gpu/r3d_gpu.h"

#include <algorithm>
#include <cstring>

#include "video/gpu/shader_blobs.h"

namespace {

// Resource counts of each program, in ShaderId order.
constexpr R3dGpu::ShaderResources shader_info[SHADERS] = {
    {SDL_GPU_SHADERSTAGE_VERTEX, 0, 0, 0},    // poly_vs
    {SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 3, 1},  // poly_opaque_fs
    {SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 3, 1},  // poly_transl_fs
    {SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 4, 1},  // quadpoly_opaque_fs
    {SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 4, 1},  // quadpoly_transl_fs
    {SDL_GPU_SHADERSTAGE_VERTEX, 0, 0, 1},    // rect_vs
    {SDL_GPU_SHADERSTAGE_FRAGMENT, 0, 0, 1},  // fill_fs
    {SDL_GPU_SHADERSTAGE_FRAGMENT, 3, 0, 1},  // resolve_fs
};

// The kind decides which colour targets a pipeline writes and whether it takes polygon vertices
// and uses the depth buffer.
enum Kind { OPAQUE_POLY, TRANSL_POLY, BACKGROUND, OUTPUT };
// `claim` adds the stencil test that lets only one polygon of a mesh colour a pixel.
struct PipeInfo {
    ShaderId vs, fs;
    Kind kind;
    bool claim;
};
// The ten pipelines, in R3dGpu::Pipe order.
constexpr PipeInfo pipe_info[R3dGpu::PIPES] = {
    {POLY_VS, POLY_OPAQUE_FS, OPAQUE_POLY, false},
    {POLY_VS, POLY_OPAQUE_FS, OPAQUE_POLY, true},
    {POLY_VS, POLY_TRANSL_FS, TRANSL_POLY, false},
    {POLY_VS, POLY_TRANSL_FS, TRANSL_POLY, true},
    {RECT_VS, FILL_FS, BACKGROUND, false},
    {RECT_VS, RESOLVE_FS, OUTPUT, false},
    {POLY_VS, QUADPOLY_OPAQUE_FS, OPAQUE_POLY, false},
    {POLY_VS, QUADPOLY_OPAQUE_FS, OPAQUE_POLY, true},
    {POLY_VS, QUADPOLY_TRANSL_FS, TRANSL_POLY, false},
    {POLY_VS, QUADPOLY_TRANSL_FS, TRANSL_POLY, true},
};

// Call this straight after the SDL call that failed, because a later SDL call may replace the
// message.
std::string sdl_error(const char* what) { return std::string(what) + SDL_GetError(); }

}  // namespace

// The device must still exist at this point, since shutdown() waits on it and releases through it.
// After an earlier shutdown() this does nothing.
R3dGpu::~R3dGpu() { shutdown(); }

// The index isn't checked; it must be 0 to SHADERS - 1.
R3dGpu::ShaderResources R3dGpu::shader_resources(int shader) { return shader_info[shader]; }

// `offered` is a set of bits. SPIR-V is taken when both formats are offered, and 0 means neither,
// which init() turns into an error.
SDL_GPUShaderFormat R3dGpu::shader_format(SDL_GPUShaderFormat offered) {
    if (offered & SDL_GPU_SHADERFORMAT_SPIRV) return SDL_GPU_SHADERFORMAT_SPIRV;
    if (offered & SDL_GPU_SHADERFORMAT_MSL) return SDL_GPU_SHADERFORMAT_MSL;
    return 0;
}

// spirv-cross renames "main" for Metal.
const char* R3dGpu::entry_point(SDL_GPUShaderFormat format) {
    return format == SDL_GPU_SHADERFORMAT_MSL ? "main0" : "main";
}

// Builds what doesn't depend on the picture size; make_targets() and ensure_buffer() make the rest
// on demand. On failure `error` says why, and whatever was already stored in the members waits for
// shutdown(). Call shutdown() before a second init(), as the pipelines, the sampler and the
// texture buffer are overwritten without being released.
bool R3dGpu::init(SDL_GPUDevice* dev) {
    device = dev;
    error.clear();
    if (!device) {
        error = "no shader format this build has";
        return false;
    }
    const SDL_GPUShaderFormat format = shader_format(SDL_GetGPUShaderFormats(device));
    if (!format) {
        error = "no shader format this build has";
        return false;
    }

    SDL_GPUShader* shaders[SHADERS] = {};
    bool all = true;
    // The loop goes on after a failure, so `error` ends up with the message of the last shader
    // that failed.
    for (int i = 0; i < SHADERS; ++i) {
        const ShaderBlob& blob = shader_blobs[i];
        SDL_GPUShaderCreateInfo info{};
        if (format == SDL_GPU_SHADERFORMAT_SPIRV)
            info.code = blob.spirv, info.code_size = blob.spirv_size;
        else
            info.code = blob.msl, info.code_size = blob.msl_size;  // the text without its terminating zero
        info.entrypoint = entry_point(format);
        info.format = format;
        info.stage = shader_info[i].stage;
        info.num_samplers = shader_info[i].samplers;
        info.num_storage_buffers = shader_info[i].storage_buffers;
        info.num_uniform_buffers = shader_info[i].uniform_buffers;
        shaders[i] = SDL_CreateGPUShader(device, &info);
        if (!shaders[i]) {
            error = sdl_error("a shader: ");
            all = false;
        }
    }
    // The shaders are local to init(), so each way out from here on has to run this.
    auto release_shaders = [&] {
        for (SDL_GPUShader*& s : shaders)
            if (s) SDL_ReleaseGPUShader(device, s), s = nullptr;
    };
    if (!all) {
        release_shaders();
        return false;
    }

    // Polygons need depth and stencil in one format. The choice has to be made before the
    // pipelines, which are built for it, and make_targets() uses the same value for its texture.
    const SDL_GPUTextureUsageFlags ds = SDL_GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET;
    if (SDL_GPUTextureSupportsFormat(device, SDL_GPU_TEXTUREFORMAT_D32_FLOAT_S8_UINT, SDL_GPU_TEXTURETYPE_2D, ds))
        depth_format = SDL_GPU_TEXTUREFORMAT_D32_FLOAT_S8_UINT;
    else if (SDL_GPUTextureSupportsFormat(device, SDL_GPU_TEXTUREFORMAT_D24_UNORM_S8_UINT, SDL_GPU_TEXTURETYPE_2D, ds))
        depth_format = SDL_GPU_TEXTUREFORMAT_D24_UNORM_S8_UINT;
    else if (depth_format == 0) {
        release_shaders();
        error = "no depth and stencil format";
        return false;
    }

    // Polygon corners: nine attributes of the 92-byte vertex.
    const SDL_GPUVertexBufferDescription vbuf{0, sizeof(Vertex), SDL_GPU_VERTEXINPUTRATE_VERTEX, 0};
    // The locations 0 to 8 must agree with the inputs of the polygon vertex shader. `tri` takes
    // two of them because one attribute holds at most four floats: location 7 reads the first four
    // and location 8 the two that start 16 bytes in.
    const SDL_GPUVertexAttribute attrs[9] = {
        {0, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT4, offsetof(Vertex, clip)},
        {1, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT3, offsetof(Vertex, pos)},
        {2, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT3, offsetof(Vertex, normal)},
        {3, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT4, offsetof(Vertex, tex)},
        {4, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT, offsetof(Vertex, detail)},
        {5, 0, SDL_GPU_VERTEXELEMENTFORMAT_UINT, offsetof(Vertex, item)},
        {6, 0, SDL_GPU_VERTEXELEMENTFORMAT_UINT, offsetof(Vertex, quad)},
        {7, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT4, offsetof(Vertex, tri)},
        {8, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, offsetof(Vertex, tri) + 4 * sizeof(float)},
    };
    // The pipelines share this array and each takes as many entries from its start as it writes.
    // The formats must equal those that make_targets() gives its textures, since a pipeline only
    // fits targets of its own formats.
    SDL_GPUColorTargetDescription layers[4] = {};
    for (int i = 0; i < 3; ++i) layers[i].format = SDL_GPU_TEXTUREFORMAT_R16G16B16A16_FLOAT;
    layers[3].format = SDL_GPU_TEXTUREFORMAT_R32_FLOAT;
    SDL_GPUColorTargetDescription output_target{};
    output_target.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;

    // The first polygon of a single-cover mesh to reach a pixel claims it,
    // whether or not it passes the depth test.
    SDL_GPUStencilOpState claim{};
    // With stencil and reference both 0, the first polygon matches and raises the pixel to 1. The
    // next one compares 0 with 1 and fails, and the failure keeps the 1. Raising it on a depth
    // failure too is what makes a hidden polygon claim the pixel.
    claim.compare_op = SDL_GPU_COMPAREOP_EQUAL;
    claim.fail_op = SDL_GPU_STENCILOP_KEEP;
    claim.pass_op = SDL_GPU_STENCILOP_INCREMENT_AND_CLAMP;
    claim.depth_fail_op = SDL_GPU_STENCILOP_INCREMENT_AND_CLAMP;

    for (int i = 0; i < PIPES; ++i) {
        const PipeInfo& p = pipe_info[i];
        SDL_GPUGraphicsPipelineCreateInfo info{};
        info.vertex_shader = shaders[p.vs];
        info.fragment_shader = shaders[p.fs];
        const bool poly = p.kind == OPAQUE_POLY || p.kind == TRANSL_POLY;
        if (poly) {
            info.vertex_input_state.vertex_buffer_descriptions = &vbuf;
            info.vertex_input_state.num_vertex_buffers = 1;
            info.vertex_input_state.vertex_attributes = attrs;
            info.vertex_input_state.num_vertex_attributes = 9;
            info.primitive_type = SDL_GPU_PRIMITIVETYPE_TRIANGLELIST;
        } else {
            // No vertex buffer is bound for the rectangle shader, so it has to work out its
            // corners itself. A strip needs four of them where a list would need six.
            info.primitive_type = SDL_GPU_PRIMITIVETYPE_TRIANGLESTRIP;
        }
        info.rasterizer_state.fill_mode = SDL_GPU_FILLMODE_FILL;
        // Polygons are drawn whichever way they wind. That is why the claim below is set for front
        // and back faces alike.
        info.rasterizer_state.cull_mode = SDL_GPU_CULLMODE_NONE;
        info.rasterizer_state.front_face = SDL_GPU_FRONTFACE_COUNTER_CLOCKWISE;
        info.rasterizer_state.enable_depth_clip = true;
        info.multisample_state.sample_count = SDL_GPU_SAMPLECOUNT_1;
        // Opaque polygons write all four layers, the background the first three and translucent
        // polygons only the first, so these two leave the R32_FLOAT layer as it is.
        switch (p.kind) {
        case OPAQUE_POLY:
            info.target_info.color_target_descriptions = layers;
            info.target_info.num_color_targets = 4;
            break;
        case TRANSL_POLY:
            info.target_info.color_target_descriptions = layers;
            info.target_info.num_color_targets = 1;
            break;
        case BACKGROUND:
            info.target_info.color_target_descriptions = layers;
            info.target_info.num_color_targets = 3;
            break;
        case OUTPUT:
            info.target_info.color_target_descriptions = &output_target;
            info.target_info.num_color_targets = 1;
            break;
        }
        if (poly) {
            // Depth runs backwards: 0.001 x inv_w grows towards the viewer.
            info.target_info.has_depth_stencil_target = true;
            info.target_info.depth_stencil_format = static_cast<SDL_GPUTextureFormat>(depth_format);
            info.depth_stencil_state.enable_depth_test = true;
            info.depth_stencil_state.enable_depth_write = true;
            // At equal depth an opaque polygon replaces what is there, while a translucent one is
            // rejected: with 0.5 stored, another 0.5 passes only as opaque. The depth has to be
            // cleared to a low value, or nothing would pass.
            info.depth_stencil_state.compare_op =
                p.kind == OPAQUE_POLY ? SDL_GPU_COMPAREOP_GREATER_OR_EQUAL : SDL_GPU_COMPAREOP_GREATER;
            if (p.claim) {
                info.depth_stencil_state.enable_stencil_test = true;
                info.depth_stencil_state.front_stencil_state = claim;
                info.depth_stencil_state.back_stencil_state = claim;
                // Only the low seven bits are compared and written; the top bit of the stencil
                // plays no part in the claim and keeps its value.
                info.depth_stencil_state.compare_mask = 0x7F;
                info.depth_stencil_state.write_mask = 0x7F;
            }
        }
        pipes[i] = SDL_CreateGPUGraphicsPipeline(device, &info);
        if (!pipes[i]) {
            error = sdl_error("a pipeline: ");
            all = false;
        }
    }
    // SDL lets shaders go once the pipelines are made from them. This comes before the test so
    // that the failing path releases them as well.
    release_shaders();
    if (!all) return false;

    SDL_GPUSamplerCreateInfo si{};
    // Nearest filtering returns stored texels unmixed, and clamping keeps a coordinate past the
    // edge on the edge texel.
    si.min_filter = SDL_GPU_FILTER_NEAREST;
    si.mag_filter = SDL_GPU_FILTER_NEAREST;
    si.mipmap_mode = SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
    si.address_mode_u = si.address_mode_v = si.address_mode_w = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
    sampler = SDL_CreateGPUSampler(device, &si);
    // The texture memory is a storage buffer of fixed size that shaders read directly, so it is
    // made once here and doesn't go through ensure_buffer().
    SDL_GPUBufferCreateInfo bi{};
    bi.usage = SDL_GPU_BUFFERUSAGE_GRAPHICS_STORAGE_READ;
    bi.size = TEXRAM_BYTES;
    texram = SDL_CreateGPUBuffer(device, &bi);
    if (!sampler || !texram) {
        error = sdl_error("its buffers: ");
        return false;
    }
    // A new buffer has no defined contents, so the whole texture memory has to be sent, not just
    // changes to it.
    full_upload = true;
    return true;
}

// Releases what the renderer made, but not the device, which is only forgotten. Each pointer is
// cleared after its release, so this also works after an init() that stopped halfway, and a second
// call returns at once.
void R3dGpu::shutdown() {
    if (!device) return;
    // Frames already submitted may still use these objects, so they have to finish first.
    SDL_WaitForGPUIdle(device);
    free_targets();
    for (SDL_GPUGraphicsPipeline*& p : pipes)
        if (p) SDL_ReleaseGPUGraphicsPipeline(device, p), p = nullptr;
    for (SDL_GPUBuffer** b : {&vertex_buf, &draws, &vps, &quads, &texram})
        if (*b) SDL_ReleaseGPUBuffer(device, *b), *b = nullptr;
    for (FrameSlot& slot : slots) {
        if (slot.fence) SDL_ReleaseGPUFence(device, slot.fence);
        if (slot.transfer) SDL_ReleaseGPUTransferBuffer(device, slot.transfer);
        // An empty slot has no fence, so settle() won't wait on one that is already released.
        slot = FrameSlot{};
    }
    next_slot = 0;
    if (sampler) SDL_ReleaseGPUSampler(device, sampler), sampler = nullptr;
    // The capacities go back to 0 together with their buffers, so that they never describe a
    // buffer that is gone.
    vertex_cap = draws_cap = vps_cap = quads_cap = 0;
    device = nullptr;
}

// Needs a device whenever a target exists; both callers check for one and wait for the GPU before
// the call. Clearing `out` and the size makes the next make_targets() build the set anew.
void R3dGpu::free_targets() {
    for (SDL_GPUTexture** t : {&base, &t1, &t2, &odepth, &depth, &out})
        if (*t) SDL_ReleaseGPUTexture(device, *t), *t = nullptr;
    width = height = 0;
}

// `w` and `h` are the enlarged size at which polygons are drawn, and `factor` is how much larger
// that is than the picture. 1280 by 960 with factor 2 gives layers of 1280 by 960 and an output of
// 640 by 480. `factor` must be at least 1, because it divides; output() sees to that.
bool R3dGpu::make_targets(int w, int h, int factor) {
    if (out && w == width && h == height && factor == ss) return true;
    if (!device) {
        error = "its targets: no device";
        return false;
    }
    SDL_WaitForGPUIdle(device);
    free_targets();
    auto make = [&](SDL_GPUTextureFormat format, SDL_GPUTextureUsageFlags usage, int tw, int th) {
        SDL_GPUTextureCreateInfo info{};
        info.type = SDL_GPU_TEXTURETYPE_2D;
        info.format = format;
        info.usage = usage;
        // A texture can't have a side of 0, which a size of 1 with factor 2 would give for the
        // output.
        info.width = static_cast<uint32_t>(std::max(tw, 1));
        info.height = static_cast<uint32_t>(std::max(th, 1));
        info.layer_count_or_depth = 1;
        info.num_levels = 1;
        info.sample_count = SDL_GPU_SAMPLECOUNT_1;
        return SDL_CreateGPUTexture(device, &info);
    };
    // These textures can be drawn to in one pass and sampled in a later one. The depth texture is
    // made as a depth and stencil target only, so shaders can't sample it.
    const SDL_GPUTextureUsageFlags layer = SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
    base = make(SDL_GPU_TEXTUREFORMAT_R16G16B16A16_FLOAT, layer, w, h);
    t1 = make(SDL_GPU_TEXTUREFORMAT_R16G16B16A16_FLOAT, layer, w, h);
    t2 = make(SDL_GPU_TEXTUREFORMAT_R16G16B16A16_FLOAT, layer, w, h);
    odepth = make(SDL_GPU_TEXTUREFORMAT_R32_FLOAT, layer, w, h);
    depth = make(static_cast<SDL_GPUTextureFormat>(depth_format), SDL_GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET, w, h);
    out = make(SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, layer, w / factor, h / factor);
    // One failure frees the whole set. The early return above relies on this: when `out` exists,
    // so do the others.
    if (!base || !t1 || !t2 || !odepth || !depth || !out) {
        error = sdl_error("its targets: ");
        free_targets();
        return false;
    }
    width = w, height = h, ss = factor;
    return true;
}

// The texture stays owned by this class and is replaced when the size or factor changes, so don't
// keep the pointer between frames. Null means failure, with the reason in `error`.
SDL_GPUTexture* R3dGpu::output(int w, int h, int factor) {
    return make_targets(w, h, std::max(factor, 1)) ? out : nullptr;
}

// Growing makes a new buffer and doesn't carry the old contents over, so the caller has to write
// all its data again. `usage` counts only when a buffer is made; one that is large enough is kept
// as it is.
bool R3dGpu::ensure_buffer(SDL_GPUBuffer*& buffer, uint32_t& capacity, uint32_t need, uint32_t usage) {
    if (buffer && capacity >= need) return true;
    if (buffer) SDL_ReleaseGPUBuffer(device, buffer), buffer = nullptr;
    // Half again of the need, so a frame slightly larger than the last does
    // not make it again.
    const uint64_t size = std::max<uint64_t>(uint64_t(need) + need / 2, 65536);
    // Set before the ways out below, so that a failure leaves a null buffer with capacity 0.
    capacity = 0;
    if (size > 0xFFFFFFFFu) {
        error = "a buffer: too large";
        return false;
    }
    SDL_GPUBufferCreateInfo info{};
    info.usage = usage;
    info.size = static_cast<uint32_t>(size);
    buffer = SDL_CreateGPUBuffer(device, &info);
    if (!buffer) {
        error = sdl_error("a buffer: ");
        return false;
    }
    capacity = info.size;
    return true;
}

// Copies the finished picture back and blocks until the GPU is done, so it stalls rendering. When
// it returns false, `pixels` is unchanged.
bool R3dGpu::read_output(std::vector<uint32_t>& pixels) {
    if (!out || !device) return false;
    const uint32_t w = static_cast<uint32_t>(width / ss), h = static_cast<uint32_t>(height / ss);
    SDL_GPUTransferBufferCreateInfo ti{};
    ti.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
    // Four bytes per R8G8B8A8 pixel: 640 by 480 takes 1,228,800 bytes.
    ti.size = w * h * 4;
    SDL_GPUTransferBuffer* down = SDL_CreateGPUTransferBuffer(device, &ti);
    if (!down) return false;
    bool ok = false;
    if (SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(device)) {
        SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
        SDL_GPUTextureRegion region{};
        region.texture = out;
        region.w = w, region.h = h, region.d = 1;
        SDL_GPUTextureTransferInfo dst{};
        dst.transfer_buffer = down;
        // Rows as long as the picture is wide leave no gaps between them, so a single memcpy can
        // take the whole image.
        dst.pixels_per_row = w;
        dst.rows_per_layer = h;
        SDL_DownloadFromGPUTexture(copy, &region, &dst);
        SDL_EndGPUCopyPass(copy);
        // The download only counts as done when this fence signals; mapping the buffer earlier
        // could read bytes that haven't arrived.
        if (SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd)) {
            const bool waited = SDL_WaitForGPUFences(device, true, &fence, 1);
            SDL_ReleaseGPUFence(device, fence);
            if (waited) {
                // The false asks SDL not to cycle the buffer; cycling could hand back other memory
                // than the copy was written to.
                if (const void* bytes = SDL_MapGPUTransferBuffer(device, down, false)) {
                    pixels.resize(size_t(w) * h);
                    std::memcpy(pixels.data(), bytes, size_t(w) * h * 4);
                    SDL_UnmapGPUTransferBuffer(device, down);
                    ok = true;
                }
            }
        }
    }
    SDL_ReleaseGPUTransferBuffer(device, down);
    return ok;
}

// Waits until the GPU has finished the work last submitted with this slot, after which its
// transfer buffer can be written again. That buffer is kept; only the fence is released, and
// cleared so that it isn't released twice.
void R3dGpu::settle(FrameSlot& slot) {
    if (!slot.fence) return;
    SDL_WaitForGPUFences(device, true, &slot.fence, 1);
    SDL_ReleaseGPUFence(device, slot.fence);
    slot.fence = nullptr;
}

const char* R3dGpu::driver() const { return device ? SDL_GetGPUDeviceDriver(device) : "none"; }

#pragma once
// The 3D picture drawn on the GPU through SDL's GPU API, as an alternative to
// the CPU rasteriser. The CPU raster's `prepare` still turns the scene into
// screen polygons; R3dGpu uploads those, the texture memory and per-draw and
// per-viewport records, and shades them with fragment programs that follow
// the raster's per-pixel rules. The picture is drawn into supersampled
// floating-point targets and resolved into an 8-bit premultiplied output
// texture. Main thread only.
#include <SDL3/SDL_gpu.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/halden.h"
#include "video/raster/raster.h"
#include "video/scene/scene.h"

class R3dGpu {
public:
    // The ten pipelines, in this order.
    enum Pipe {
        OPAQUE_TRIS,
        OPAQUE_TRIS_CLAIM,  // first polygon of a single-cover mesh to reach a pixel claims it
        TRANSL_TRIS,
        TRANSL_TRIS_CLAIM,
        FILL,     // background and fog fills
        RESOLVE,  // the supersampled targets into `out`
        OPAQUE_QUADS,  // curved quads: mean-value interpolation over four corners
        OPAQUE_QUADS_CLAIM,
        TRANSL_QUADS,
        TRANSL_QUADS_CLAIM,
        PIPES
    };
    static constexpr uint32_t TEXRAM_BYTES = 8u << 20;  // 2048 x 2048 texels of 16 bits
    static constexpr uint32_t ROW_BYTES = 4096;         // one texture-memory row
    static constexpr uint32_t TEX_ROWS = 2048;
    static constexpr size_t MAX_RECTS = 256;  // more changed rectangles: upload everything
    static constexpr uint32_t NO_QUAD = 0xFFFFFFFFu;

    // One corner of a fan triangle as the vertex program reads it (92
    // bytes). The GPU's own coverage rule is not the raster's (it snaps
    // corners to its sub-pixel grid and gives a pixel on a shared edge to one
    // triangle only): each triangle is drawn a little wider than it is, its
    // corners' attributes taken from its planes there, and the fragment
    // program keeps exactly the pixels the raster's edge test keeps, from
    // the triangle's own corners.
    struct Vertex {
        float clip[4];    // position with w = 1 / inv_w, so the GPU's perspective step matches the raster's
        float pos[3];     // view position x w
        float normal[3];  // view normal x w
        float tex[4];     // u, v, shade, facing, x w
        float detail;     // texture-detail term x w
        uint32_t item;
        uint32_t quad;    // quad record index, NO_QUAD for none
        float tri[6];     // the fan triangle's corners (x, y) as the raster gave them
    };
    static_assert(sizeof(Vertex) == 92);
    // How far each edge of a triangle is moved out: more than the GPU's
    // sub-pixel snapping (1/256 pixel at worst) moves it.
    static constexpr double WIDEN = 1.0 / 32;
    // One curved quad's corners and attributes (256 bytes).
    struct QuadRecord {
        float corner[4][4];  // sx, sy, inv_w, then (corner 0 only) 1 when convex
        float attr[4][12];   // the raster's eleven attributes (x inv_w), then 0
    };
    static_assert(sizeof(QuadRecord) == 256);
    // A stretch of texture-memory rows to upload.
    struct RowRange {
        uint32_t first, count;
    };
    // Consecutive polygons of one item in one range: one draw call.
    struct Run {
        uint64_t first = 0, count = 0;
        int32_t item = 0;
        uint8_t has_quad = 0;
    };

    double last_ms = 0;
    SDL_GPUDevice* device = nullptr;
    std::string error;
    SDL_GPUGraphicsPipeline* pipes[PIPES] = {};
    SDL_GPUSampler* sampler = nullptr;
    uint32_t depth_format = 0;
    int width = 0, height = 0, ss = 1;
    SDL_GPUTexture* base = nullptr;
    SDL_GPUTexture* t1 = nullptr;
    SDL_GPUTexture* t2 = nullptr;
    SDL_GPUTexture* odepth = nullptr;
    SDL_GPUTexture* depth = nullptr;
    SDL_GPUTexture* out = nullptr;
    SDL_GPUBuffer* vertex_buf = nullptr;
    SDL_GPUBuffer* draws = nullptr;
    SDL_GPUBuffer* vps = nullptr;
    SDL_GPUBuffer* quads = nullptr;
    SDL_GPUBuffer* texram = nullptr;
    uint32_t vertex_cap = 0, draws_cap = 0, vps_cap = 0, quads_cap = 0;
    // Frames whose uploads may still be in flight. Each has its own transfer
    // buffer, written again only once its fence says the GPU has copied out
    // of it: a buffer mapped with cycling while its frame is queued makes the
    // driver set up another one, and with nothing throttling the submissions
    // (a hidden window presents nothing) those pile up without bound.
    static constexpr int FRAMES_IN_FLIGHT = 2;
    struct FrameSlot {
        SDL_GPUTransferBuffer* transfer = nullptr;
        uint32_t size = 0;
        SDL_GPUFence* fence = nullptr;
    };
    FrameSlot slots[FRAMES_IN_FLIGHT];
    int next_slot = 0;
    bool full_upload = false;
    std::vector<Vertex> vertices;
    std::vector<QuadRecord> quad_records;

    R3dGpu() = default;
    ~R3dGpu();
    R3dGpu(const R3dGpu&) = delete;
    R3dGpu& operator=(const R3dGpu&) = delete;

    bool init(SDL_GPUDevice* device);
    void shutdown();
    bool make_targets(int w, int h, int ss);
    void free_targets();
    SDL_GPUTexture* output(int w, int h, int ss);
    bool ensure_buffer(SDL_GPUBuffer*& buffer, uint32_t& capacity, uint32_t need, uint32_t usage);
    bool render(const video::Scene& scene, const video::Raster& raster, hdn::Halden& board);
    bool render(const video::Scene& scene, const video::Raster& raster,
                const std::vector<uint16_t>& texture_memory, std::vector<hdn::Halden::TexUpload>& uploads);
    bool read_output(std::vector<uint32_t>& pixels);
    // Waits for a slot's last frame and gives back its fence.
    void settle(FrameSlot& slot);
    const char* driver() const;

    // What program `shader` (a ShaderId) reads, as the device is told when it is made.
    struct ShaderResources {
        SDL_GPUShaderStage stage;
        uint32_t samplers, storage_buffers, uniform_buffers;
    };
    static ShaderResources shader_resources(int shader);
    // The shader form taken from what a device offers: SPIR-V, else Metal
    // source (this build has no DXIL form); 0 when none of them.
    static SDL_GPUShaderFormat shader_format(SDL_GPUShaderFormat offered);
    // The entry point of the programs in that form.
    static const char* entry_point(SDL_GPUShaderFormat format);
    // The texture rows a frame uploads: all of them when `full` or past
    // MAX_RECTS rectangles, else the rectangles' whole rows, sorted and merged.
    static std::vector<RowRange> upload_rows(const std::vector<hdn::Halden::TexUpload>& uploads, bool full);
    // Stages a prepared frame's polygons as fan triangles: `vertices` and
    // `quad_records`, the runs of every range and where each range's runs begin
    // (run_start[r] to run_start[r + 1]).
    void stage(const video::Raster& raster, std::vector<Run>& runs, uint32_t (&run_start)[25]);
};

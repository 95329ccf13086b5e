#include "video/gpu/r3d_gpu.h"

R3dGpu::~R3dGpu() { shutdown(); }

bool R3dGpu::init(SDL_GPUDevice* dev) {
    device = dev;
    error = "not built yet";
    return false;
}

void R3dGpu::shutdown() { device = nullptr; }
bool R3dGpu::make_targets(int, int, int) { return false; }
void R3dGpu::free_targets() { width = height = 0; }
SDL_GPUTexture* R3dGpu::output(int, int, int) { return nullptr; }
bool R3dGpu::ensure_buffer(SDL_GPUBuffer*&, uint32_t&, uint32_t, uint32_t) { return false; }
bool R3dGpu::render(const video::Scene& scene, const video::Raster& raster, hdn::Halden& board) {
    return render(scene, raster, board.texture_ram, board.tex_uploads);
}
bool R3dGpu::render(const video::Scene&, const video::Raster&, const std::vector<uint16_t>&,
                    std::vector<hdn::Halden::TexUpload>&) {
    error = "not built yet";
    return false;
}
bool R3dGpu::read_output(std::vector<uint32_t>&) { return false; }
const char* R3dGpu::driver() const { return device ? SDL_GetGPUDeviceDriver(device) : "none"; }
std::vector<R3dGpu::RowRange> R3dGpu::upload_rows(const std::vector<hdn::Halden::TexUpload>&, bool) { return {}; }
void R3dGpu::stage(const video::Raster&, std::vector<Run>&, uint32_t (&)[25]) {}

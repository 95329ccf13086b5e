// Where the picture's 3D is drawn: on the GPU through SDL's GPU renderer, or
// on the CPU raster. GPU drivers can crash while SDL's GPU renderer starts,
// start and draw nothing, or draw something else than the CPU draws; this
// guards against all three:
// - a marker file written before the GPU renderer is tried tells the next
//   start of the same build that the last one died there;
// - a probe draws a test scene on both renderers;
// - a check compares the first busy GPU pictures with the CPU's;
// - a fall-back moves the 3D to the CPU for good (remembering the driver in
//   the settings) or for the run.
// The first reason of a run for drawing on the CPU is kept as a note the menus
// show. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/halden.h"
#include "settings/settings.h"
#include "ui/tr/tr.h"
#include "video/scene/scene.h"

class R3dGpu;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_GPUDevice;

namespace video {
class Raster;
}

namespace host {

class WindowShape;

// The 3D renderer choice: the setting `renderer_3d`, or KX3_3D for the run.
enum RendererMode { RENDER_CPU = 0, RENDER_GPU = 1, RENDER_AUTO = 2 };
// "gpu" gives GPU, "auto" Auto, any other text CPU; no text keeps `setting`.
int renderer_mode_from(int setting, const char* kx3_3d);
const char* renderer_mode_name(int mode);

// Whether the blank-separated failure list `gpu_3d_failed` holds `word` as a
// whole word (case sensitive).
bool gpu_failed_has(const settings::Settings& settings, const std::string& word);
// Appends a driver to the list unless it is there; true when it was added.
bool gpu_failed_add(settings::Settings& settings, const std::string& word);

// The GPU renderer's device name names a driver that draws on the CPU.
bool software_gpu_name(const std::string& device_name);

// The GPU 3D renderer as the choice, the probe and the check use it.
class Gpu3d {
public:
    virtual ~Gpu3d() = default;
    virtual bool init(SDL_GPUDevice* device) = 0;
    virtual void shutdown() = 0;
    virtual std::string error() const = 0;
    // Draws a scene prepared on `raster` into the output texture.
    virtual bool render(const video::Scene& scene, const video::Raster& raster, const std::vector<uint16_t>& texture,
                        std::vector<hdn::Halden::TexUpload>& uploads) = 0;
    // The output picture, RGBA words with premultiplied alpha.
    virtual bool read_output(std::vector<uint32_t>& pixels) = 0;
};

// The GPU 3D renderer R3dGpu behind that face.
class R3dGpuLink : public Gpu3d {
public:
    explicit R3dGpuLink(R3dGpu& gpu);
    explicit R3dGpuLink(std::unique_ptr<R3dGpu> own);
    ~R3dGpuLink() override;
    bool init(SDL_GPUDevice* device) override;
    void shutdown() override;
    std::string error() const override;
    bool render(const video::Scene& scene, const video::Raster& raster, const std::vector<uint16_t>& texture,
                std::vector<hdn::Halden::TexUpload>& uploads) override;
    bool read_output(std::vector<uint32_t>& pixels) override;

private:
    std::unique_ptr<R3dGpu> own_;
    R3dGpu& gpu_;
};
// A private R3dGpu of its own, for the probe.
std::unique_ptr<Gpu3d> make_r3d_gpu();

struct Gpu3dState {
    bool on = false;       // the GPU draws the 3D
    bool failed = false;   // the GPU 3D was given up (at start or later)
    bool trusted = false;  // a check ran (and passed unless it fell back): no more checks
    int32_t failed_checks = 0;
    uint64_t next_check = 0;  // the picture number from which the next check may run
    SDL_Texture* output = nullptr;  // the SDL texture wrapping the GPU's output
    uint32_t output_width = 0, output_height = 0;
    int32_t output_level = 0;  // the supersampling level it was made for
    double gpu_ms = 0;         // the GPU's drawing times, summed
};

// Why the 3D is on the CPU, for the menus: only the first reason of a run.
struct CpuNote {
    std::string text;  // `why` in English; empty while no note was made
    tr::line why;      // a CPU_WHY_ text
    tr::line todo;     // a CPU_TODO_ text
    bool pending = false;
    bool cut = false;  // the notice also gives the fall-back's cut of the picture
};
// Makes the note unless one was made or SDL_RENDER_DRIVER is set (a user
// who names the renderer needs no explanation).
void cpu_3d_note(CpuNote& note, tr::text why, tr::text todo);

// The marker file's name in the data folder.
inline constexpr const char* GPU_MARKER = "gpu-start.crashed";
// Writes the build id into the marker and syncs it to the disk, so it
// survives a crash that follows at once. Failures are ignored.
void write_gpu_marker(const std::string& path, const std::string& build_id);

// The probe's scene: a white square past every edge of the frustum, so a
// working renderer fills the whole picture.
video::Scene probe_scene();

// The probe's verdict from the two pictures' drawn pixels (red, green or blue
// not 0): 1 when the CPU drew at most half (the probe tells nothing) or the GPU
// drew at least 1 %; else 0.
int probe_verdict(long long cpu_drawn, long long gpu_drawn, long long pixels);
long long drawn_pixels(const std::vector<uint32_t>& picture);

// The comparison of the GPU's picture against the CPU's.
struct CheckCount {
    long long pixels = 0, drawn = 0, differ = 0, one_only = 0, over = 0;
    int max_difference = 0;
    long long one_only_allowed = 0, over_allowed = 0;
    bool passed = false;
};
// Colour channels further apart than this count as a different colour.
inline constexpr int CHECK_TOLERANCE = 8;
CheckCount compare_pictures(const std::vector<uint32_t>& cpu, const std::vector<uint32_t>& gpu, int renderer_mode);

class RendererChoice {
public:
    using Log = std::function<void(const std::string&)>;

    RendererChoice(settings::Settings& settings, bool& settings_dirty, WindowShape& shape, Log log = {});

    // Given by the owner before choose_renderer.
    int renderer_mode = RENDER_AUTO;
    bool mode_from_environment = false;  // KX3_3D set it
    std::string build_id;
    Gpu3d* gpu = nullptr;  // the process's GPU 3D renderer
    // Makes a private GPU 3D renderer for the probe.
    std::function<std::unique_ptr<Gpu3d>()> make_probe_gpu;
    // The name of the GPU device this machine has when every one it has
    // draws on the CPU (found while the Vulkan driver loaded); empty when
    // that is not known or a GPU is there.
    std::string software_gpu;
    // The machine's GPUs by name, as the system describes them (searched for
    // drivers SDL's GPU renderer cannot start on).
    std::string gpu_names;

    SDL_Renderer* renderer = nullptr;
    Gpu3dState state;
    CpuNote note;
    std::string cut_note;  // the fall-back's mention of its cut of the picture
    bool marker_current = false;  // the last start of this build died starting the GPU renderer
    // Auto with only a device that draws on the CPU: SDL's software renderer
    // on the window's own pixels, the picture composed on the CPU, as
    // SDL's gpu renderer would only add a software GPU's passes to it.
    bool software_picture = false;
    std::string gpu_marker_path;   // while the marker is due for removal
    uint64_t marker_deadline = 0;  // SDL milliseconds

    // Reads KX3_3D over the setting `renderer_3d`.
    void read_mode();
    // Makes the SDL renderer for the window. Null when not even SDL's usual
    // renderer could be made; `error` then holds the message to show.
    SDL_Renderer* choose_renderer(SDL_Window* window, const std::string& data_folder, tr::line& error);
    // Decides where the 3D is drawn on the renderer made.
    void start_gpu_3d();
    // -1: cannot tell; 0: the GPU drew nothing; 1: the GPU drew.
    int gpu_probe(SDL_Renderer* renderer);
    // Checks the GPU's picture of `scene` (just drawn) against the CPU's,
    // drawn now on `raster` with `texture`. True when it passes.
    bool gpu_check(const video::Scene& scene, video::Raster& raster, const uint16_t* texture,
                   uint64_t picture_number);
    // Gives the GPU 3D up: for good (`remember`, the driver noted in the
    // settings) or for this run.
    void gpu_fallback(const std::string& reason, bool remember);
    // Removes the marker once the renderer has lived long enough, or at once
    // with `force` (an orderly shut-down).
    void drop_gpu_marker(bool force);

    // Where the check writes its two pictures (KX3_GPU_CHECK_DIR); empty: none.
    std::string check_folder;
    // Checks that still fail on purpose (KX3_GPU_CHECK_MISS).
    int forced_misses = 0;

private:
    settings::Settings& settings_;
    bool& dirty_;
    WindowShape& shape_;
    Log log_;
    [[gnu::format(printf, 2, 3)]] void log(const char* format, ...) const;
};

}  // namespace host

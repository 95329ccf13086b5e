/*
 * Chooses the SDL renderer and whether the 3D is drawn by the GPU or the CPU, and moves the 3D to
 * the CPU when the GPU fails. `read_mode` comes first, then `choose_renderer`, then
 * `start_gpu_3d`, which relies on the renderer and flags the former left. While running,
 * `gpu_check` compares a GPU picture with the CPU's and calls `gpu_fallback` when they keep
 * differing. A marker file carries the news of a crashed start to the next one, and the settings
 * keep the names of drivers that failed.
 */
#include "host/picture/renderer_choice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_gpu.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>

#include "host/picture/picture.h"
#include "host/picture/png.h"
#include "host/common/strf.h"
#include "host/picture/window_shape.h"
#include "host/common/env.h"
#include "video/gpu/r3d_gpu.h"
#include "video/raster/raster.h"

namespace host {

namespace {

// `probe_scene` repeats these numbers in its viewport; the two must agree.
constexpr int PROBE_WIDTH = 496, PROBE_HEIGHT = 384;
// The marker stays until the GPU renderer has run this long: a driver that
// crashes in its first seconds is caught by the next start too.
constexpr uint64_t MARKER_LIFE_MS = 15000;
// Pictures to wait before a failed check runs again (about 5 s).
constexpr uint64_t CHECK_AGAIN = 300;
// The log line in `gpu_check` spells this 3 out, so both change together.
constexpr int CHECKS_BEFORE_FALLBACK = 3;

// The cast matters: `tolower` is undefined for negative values, which a plain char above 127 can
// be.
std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Empty stands for no device or no name; `gpu_failed_has` and `gpu_failed_add` ignore an empty
// word, so callers needn't test for it.
std::string device_driver(SDL_Renderer* renderer)
{
    SDL_GPUDevice* device = renderer ? SDL_GetGPURendererDevice(renderer) : nullptr;
    const char* driver = device ? SDL_GetGPUDeviceDriver(device) : nullptr;
    return driver ? driver : "";
}

std::string renderer_name(SDL_Renderer* renderer)
{
    const char* name = renderer ? SDL_GetRendererName(renderer) : nullptr;
    return name ? name : "";
}

// The largest difference over the four bytes, alpha included: 0xFF102030 against 0xFF112B30 gives
// 11, from 0x2B - 0x20.
int channel_difference(uint32_t a, uint32_t b)
{
    int most = 0;
    for (int k = 0; k < 32; k += 8)
        most = std::max(most, std::abs(int((a >> k) & 0xFF) - int((b >> k) & 0xFF)));
    return most;
}

}  // namespace

bool R3dGpuLink::init(SDL_GPUDevice* device)
{
    return gpu_.init(device);
}

void R3dGpuLink::shutdown()
{
    gpu_.shutdown();
}

std::string R3dGpuLink::error() const
{
    return gpu_.error;
}

bool R3dGpuLink::render(const video::Scene& scene, const video::Raster& raster, const std::vector<uint16_t>& texture,
                        std::vector<hdn::Halden::TexUpload>& uploads)
{
    return gpu_.render(scene, raster, texture, uploads);
}

bool R3dGpuLink::read_output(std::vector<uint32_t>& pixels)
{
    return gpu_.read_output(pixels);
}

R3dGpuLink::R3dGpuLink(R3dGpu& gpu) : gpu_(gpu) {}

// `gpu_` is bound to what `own_` holds, so the class must declare `own_` before `gpu_`: members
// are initialised in the order of declaration.
R3dGpuLink::R3dGpuLink(std::unique_ptr<R3dGpu> own) : own_(std::move(own)), gpu_(*own_) {}

R3dGpuLink::~R3dGpuLink() = default;

std::unique_ptr<Gpu3d> make_r3d_gpu()
{
    return std::make_unique<R3dGpuLink>(std::make_unique<R3dGpu>());
}

// The environment's text wins over the setting. It is compared exactly, so "GPU" in capitals, like
// other unknown text, selects the CPU; a setting out of range is clamped, 7 to 2.
int renderer_mode_from(int setting, const char* kx3_3d)
{
    if (!kx3_3d)
        return std::clamp(setting, 0, 2);
    if (std::strcmp(kx3_3d, "gpu") == 0)
        return RENDER_GPU;
    if (std::strcmp(kx3_3d, "auto") == 0)
        return RENDER_AUTO;
    return RENDER_CPU;
}

const char* renderer_mode_name(int mode)
{
    return mode == RENDER_GPU ? "GPU" : mode == RENDER_AUTO ? "Auto" : "CPU";
}

// Spaces around both the list and the word make only whole words match: "direct3d" isn't found in
// "direct3d12 vulkan", but "vulkan" is.
bool gpu_failed_has(const settings::Settings& settings, const std::string& word)
{
    if (word.empty())
        return false;
    return (" " + settings.gpu_3d_failed + " ").find(" " + word + " ") != std::string::npos;
}

// True only when the list changed, which tells the caller that the settings need saving.
bool gpu_failed_add(settings::Settings& settings, const std::string& word)
{
    if (word.empty() || gpu_failed_has(settings, word))
        return false;
    if (!settings.gpu_3d_failed.empty())
        settings.gpu_3d_failed += ' ';
    settings.gpu_3d_failed += word;
    return true;
}

// Looks for a part of the name in lower case, so extra text such as a version after "llvmpipe"
// does no harm.
bool software_gpu_name(const std::string& device_name)
{
    std::string name = lower(device_name);
    for (const char* soft : {"llvmpipe", "lavapipe", "softpipe", "swiftshader", "software"})
        if (name.find(soft) != std::string::npos)
            return true;
    return false;
}

// The first reason stays: later calls return while `text` is filled, so the note names the
// original cause, not its consequences. A renderer forced by SDL_RENDER_DRIVER gets no note.
void cpu_3d_note(CpuNote& note, tr::text why, tr::text todo)
{
    if (!note.text.empty() || env_set("SDL_RENDER_DRIVER"))
        return;
    note.why = tr::line(why);
    note.todo = tr::line(todo);
    note.text = note.why.en();
    note.pending = true;
}

void write_gpu_marker(const std::string& path, const std::string& build_id)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    bool whole = std::fwrite(build_id.data(), 1, build_id.size(), f) == build_id.size() && std::fflush(f) == 0;
    // The text must be on the disk before the renderer starts, so that it survives even a crash of
    // the whole system. A marker that can't be written doesn't stop the start.
    if (whole)
        fsync(fileno(f));
    std::fclose(f);
}

// A single white quad, two triangles reaching 20 units each way at z -10. It has to cover more
// than half of the CPU's picture, or `probe_verdict` takes the probe as proving nothing against
// the GPU.
video::Scene probe_scene()
{
    video::Viewport vp;
    vp.priority = 0;
    vp.x = vp.y = 0;
    vp.width = 496;
    vp.height = 384;
    vp.left = -1;
    vp.right = 1;
    vp.bottom = -0.75f;
    vp.top = 0.75f;
    vp.texture_detail = 1;
    vp.full_screen = true;
    vp.camera.identity();
    vp.camera_index = -1;

    video::Mesh mesh;
    auto corner = [](float x, float y) {
        video::Vertex v;
        v.x = x;
        v.y = y;
        v.z = -10;
        v.nz = v.fz = 1;
        v.r = v.g = v.b = v.a = 255;
        return v;
    };
    mesh.vertices = {corner(-20, -20), corner(20, -20), corner(20, 20),
                     corner(-20, -20), corner(20, 20),  corner(-20, 20)};
    mesh.quad_start = {0, 0};

    video::Model model;
    model.meshes = std::make_shared<const std::vector<video::Mesh>>(std::vector<video::Mesh>{mesh});
    model.matrix.identity();
    vp.models.push_back(model);

    video::Scene scene;
    scene.viewports.push_back(std::move(vp));
    scene.seq = video::next_scene_seq();
    return scene;
}

// Alpha is ignored, so opaque black counts as not drawn; the probe's quad is white for that
// reason.
long long drawn_pixels(const std::vector<uint32_t>& picture)
{
    return std::count_if(picture.begin(), picture.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; });
}

// 0 means the GPU drew next to nothing, 1 that there is nothing against it. Of 496 x 384 = 190464
// pixels, the CPU must draw more than 95232 for the test to count, and the GPU then needs 1904.
int probe_verdict(long long cpu_drawn, long long gpu_drawn, long long pixels)
{
    if (cpu_drawn <= pixels / 2)
        return 1;
    return gpu_drawn >= pixels / 100 ? 1 : 0;
}

// Sorts differing pixels into two kinds with separate limits: drawn on one side only, judged by
// alpha being zero or not, and drawn on both but with colours further apart than the tolerance.
CheckCount compare_pictures(const std::vector<uint32_t>& cpu, const std::vector<uint32_t>& gpu, int renderer_mode)
{
    CheckCount c;
    c.pixels = (long long)cpu.size();
    size_t n = std::min(cpu.size(), gpu.size());
    for (size_t i = 0; i < n; ++i) {
        uint32_t a = cpu[i], b = gpu[i];
        if (a >> 24)
            ++c.drawn;
        if (a == b)
            continue;
        ++c.differ;
        if ((a >> 24 == 0) != (b >> 24 == 0)) {
            ++c.one_only;
            continue;
        }
        int d = channel_difference(a, b);
        c.max_difference = std::max(c.max_difference, d);
        if (d > CHECK_TOLERANCE)
            ++c.over;
    }
    // A GPU picture of another size has nothing to compare: all of it differs.
    if (cpu.size() != gpu.size()) {
        c.differ = c.one_only = c.over = c.pixels;
    }
    bool chosen = renderer_mode == RENDER_GPU;
    // A GPU chosen by the user is given more room than Auto. For 190464 pixels Auto allows 1904
    // colour misses and 9523 one-sided pixels, a chosen GPU 19046 and 47616. The floor of 64 keeps
    // a tiny picture from failing over a few pixels.
    c.over_allowed = std::max<long long>(64, c.pixels * (chosen ? 10 : 1) / 100);
    c.one_only_allowed = std::max<long long>(64, c.pixels * (chosen ? 25 : 5) / 100);
    c.passed = c.over <= c.over_allowed && c.one_only <= c.one_only_allowed;
    return c;
}

// An empty log function is replaced by `log_to_stderr`, so `log` can call `log_` without a test.
RendererChoice::RendererChoice(settings::Settings& settings, bool& settings_dirty, WindowShape& shape, Log log)
    : settings_(settings), dirty_(settings_dirty), shape_(shape), log_(log ? std::move(log) : Log(log_to_stderr))
{
    if (const char* dir = std::getenv("KX3_GPU_CHECK_DIR"))
        check_folder = dir;
    // The number of passing checks to treat as failed, to exercise the fall-back; text that isn't
    // a number gives 0.
    if (const char* miss = std::getenv("KX3_GPU_CHECK_MISS"))
        forced_misses = std::atoi(miss);
}

void RendererChoice::log(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    std::string line = vstrf(format, args);
    va_end(args);
    log_(line);
}

void RendererChoice::read_mode()
{
    const char* env = std::getenv("KX3_3D");
    mode_from_environment = env != nullptr;
    renderer_mode = renderer_mode_from(settings_.renderer_3d, env);
}

// Tries up to three renderers in turn: SDL's software one (Auto on a software GPU), its "gpu" one,
// then SDL's own choice. An attempt that is skipped or fails leaves `renderer` null for the next;
// only when the last fails does this return null with `error` filled.
SDL_Renderer* RendererChoice::choose_renderer(SDL_Window* window, const std::string& data_folder, tr::line& error)
{
    renderer = nullptr;
    if (renderer_mode != RENDER_CPU && !env_set("SDL_RENDER_DRIVER")) {
        std::string marker = data_folder + "/" + GPU_MARKER;
        // SDL's GPU renderer crashes while it starts on CRT Emudriver, so the
        // marker would only say so after the fact.
        const bool emudriver = gpu_names.find("CRT Emudriver") != std::string::npos;
        bool go_on = true;
        SDL_PathInfo info{};
        if (!emudriver && SDL_GetPathInfo(marker.c_str(), &info)) {
            size_t size = 0;
            void* bytes = SDL_LoadFile(marker.c_str(), &size);
            // A marker that can't be loaded counts as empty text rather than an error.
            std::string content = bytes ? std::string(static_cast<const char*>(bytes), size) : std::string();
            SDL_free(bytes);
            // A marker with this build's id means that its last start never got as far as
            // `drop_gpu_marker`. `gpu_marker_path` isn't set on this path, so the file stays and
            // later starts of the same build skip the GPU renderer too.
            if (content == build_id) {
                log("SDL's gpu renderer: the last start closed while starting it (%s): SDL's usual renderer, the "
                    "CPU's 3D (a new build tries it again)\n",
                    marker.c_str());
                cpu_3d_note(note, tr::CPU_WHY_CLOSED, tr::CPU_TODO_RETRY);
                marker_current = true;
                go_on = false;
            } else {
                log("SDL's gpu renderer: %s closed while starting it: this build tries it again\n",
                    content.empty() ? "an older build" : content.c_str());
            }
        }
        if (emudriver) {
            log("SDL's gpu renderer: not tried with CRT Emudriver (its start crashes there): SDL's usual renderer, "
                "the CPU's 3D\n");
            cpu_3d_note(note, tr::CPU_WHY_EMUDRIVER, tr::CPU_TODO_CHOOSE_CPU);
            go_on = false;
        }
        // Only Auto takes this way; a user who chose the GPU still gets it on a software device.
        // If the software renderer can't be created, `go_on` stays true and the GPU renderer is
        // tried.
        if (go_on && renderer_mode == RENDER_AUTO && !software_gpu.empty()) {
            log("SDL's gpu renderer: not tried: %s draws on the CPU, so Auto composes the picture on the CPU "
                "(SDL's software renderer, faster here)\n",
                software_gpu.c_str());
            // The window's own pixels, sent to the screen as they are,
            // rather than a texture of another renderer.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            renderer = SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER);
            software_picture = renderer != nullptr;
            go_on = !software_picture;
            if (!renderer)
                log("SDL's software renderer: %s (SDL's gpu renderer instead)\n", SDL_GetError());
        }
        if (go_on) {
            // Must come before the renderer is created: a crash inside that call leaves no later
            // chance to write it.
            write_gpu_marker(marker, build_id);
            renderer = SDL_CreateRenderer(window, "gpu");
            bool both_failed = gpu_failed_has(settings_, "direct3d12") && gpu_failed_has(settings_, "vulkan");
            if (renderer && !env_set("SDL_GPU_DRIVER") && !env_set("KX3_GPU3D_NO_PROBE") && !both_failed &&
                env_set("KX3_GPU3D_PROBE_ANY"))
                gpu_probe(renderer);  // only its log line: a driver switch matters only where two are offered
            // Set even if the creation failed with an error: the process survived, so the marker
            // has to go in due time.
            gpu_marker_path = marker;
            marker_deadline = SDL_GetTicks() + MARKER_LIFE_MS;
            if (!renderer) {
                log("SDL's gpu renderer: %s (SDL's usual renderer, the CPU's 3D)\n", SDL_GetError());
                cpu_3d_note(note, tr::CPU_WHY_RENDERER, tr::CPU_TODO_UPDATE_MAC);
            }
        }
    }
    if (!renderer) {
        renderer = SDL_CreateRenderer(window, nullptr);
        if (!renderer) {
            error = tr::line(tr::FAIL_GRAPHICS, {{"why", tr::line::plain(SDL_GetError())}});
            return nullptr;
        }
    }
    // A refused vsync is only logged; the renderer stays in use.
    if (!SDL_SetRenderVSync(renderer, settings_.vsync ? 1 : 0))
        log("vsync %s: not taken (%s)\n", settings_.vsync ? "on" : "off", SDL_GetError());
    log("renderer: %s\n", renderer_name(renderer).c_str());
    shape_.auto_render_scale();
    shape_.start_render_scale();
    return renderer;
}

// Needs the renderer from `choose_renderer`. Only a successful `init` turns `state.on` on; the
// other ways leave the 3D to the CPU with a note saying why. Auto passing over a software device
// is a choice, so it doesn't set `state.failed`.
void RendererChoice::start_gpu_3d()
{
    if (renderer_mode != RENDER_CPU) {
        SDL_GPUDevice* device = renderer_name(renderer) == "gpu" ? SDL_GetGPURendererDevice(renderer) : nullptr;
        if (software_picture) {
            log("the 3D on the GPU: %s draws on the CPU, so Auto uses the CPU's 3D (faster here)\n",
                software_gpu.c_str());
            cpu_3d_note(note, tr::CPU_WHY_NO_DRIVER, tr::CPU_TODO_INSTALL);
        } else if (!device) {
            state.failed = true;
            log("the 3D on the GPU: no GPU renderer here (the CPU's 3D)\n");
            cpu_3d_note(note, tr::CPU_WHY_NO_RENDERER, tr::CPU_TODO_UPDATE_MAC);
        } else {
            auto start = std::chrono::steady_clock::now();
            const char* driver_text = SDL_GetGPUDeviceDriver(device);
            std::string driver = driver_text ? driver_text : "";
            // An earlier failure is only logged here; the driver gets another try, and the checks
            // decide again.
            if (gpu_failed_has(settings_, driver))
                log("the 3D on the GPU: failed on %s here before: checked again\n", driver.c_str());
            const char* name_text =
                SDL_GetStringProperty(SDL_GetGPUDeviceProperties(device), SDL_PROP_GPU_DEVICE_NAME_STRING, nullptr);
            std::string name = name_text ? name_text : "?";
            log("SDL_GPU: %s, %s\n", name.c_str(), driver.c_str());
            // The device's own name is known only now, so this catches a software device that
            // `software_gpu` didn't announce.
            if (renderer_mode == RENDER_AUTO && software_gpu_name(name)) {
                log("the 3D on the GPU: %s draws on the CPU, so Auto uses the CPU's 3D (faster here)\n",
                    name.c_str());
                cpu_3d_note(note, tr::CPU_WHY_NO_DRIVER, tr::CPU_TODO_INSTALL);
            } else if (gpu && gpu->init(device)) {
                state.on = true;
                double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                log("the 3D on the GPU: started in %.0f ms (checked against the CPU's picture before it's trusted)\n",
                    ms);
            } else {
                state.failed = true;
                std::string why = gpu ? gpu->error() : "no GPU 3D renderer in this build";
                log("the 3D on the GPU: %s (the CPU's 3D)\n", why.c_str());
                cpu_3d_note(note, tr::CPU_WHY_3D_START, tr::CPU_TODO_UPDATE_MAC);
            }
        }
    }
    log("the 3D: %s%s\n", renderer_mode_name(renderer_mode), mode_from_environment ? " (KX3_3D)" : "");
}

// Draws the probe scene on a GPU 3D of its own, apart from `gpu`, and compares how much each side
// drew. -1 means no answer could be had, 0 a failed render or an almost empty picture, 1 nothing
// against the GPU.
int RendererChoice::gpu_probe(SDL_Renderer* probe_renderer)
{
    SDL_GPUDevice* device = probe_renderer ? SDL_GetGPURendererDevice(probe_renderer) : nullptr;
    if (!device || !make_probe_gpu)
        return -1;
    std::unique_ptr<Gpu3d> probe = make_probe_gpu();
    if (!probe || !probe->init(device))
        return -1;
    // Shuts the probe down on every return below. It is declared after `probe`, so it is destroyed
    // first, while the object it refers to still exists.
    struct Down {
        Gpu3d& gpu;
        ~Down() { gpu.shutdown(); }
    } down{*probe};

    video::Scene scene = probe_scene();
    video::Raster raster;
    raster.resize(PROBE_WIDTH, PROBE_HEIGHT, 0);
    raster.prepare(scene);
    std::vector<uint16_t> texture(TEXTURE_WORDS, 0);
    std::vector<hdn::Halden::TexUpload> uploads;
    if (!probe->render(scene, raster, texture, uploads))
        return 0;
    std::vector<uint32_t> gpu_picture;
    if (!probe->read_output(gpu_picture))
        return -1;
    raster.render(scene, texture.data());
    std::vector<uint32_t> cpu_picture(size_t(PROBE_WIDTH) * PROBE_HEIGHT);
    raster.to_premultiplied(reinterpret_cast<uint8_t*>(cpu_picture.data()), size_t(PROBE_WIDTH) * 4, 1);
    if (gpu_picture.size() != cpu_picture.size())
        return -1;
    long long pixels = (long long)cpu_picture.size();
    long long cpu_drawn = drawn_pixels(cpu_picture), gpu_drawn = drawn_pixels(gpu_picture);
    if (env_set("KX3_GPU3D_PROBE_ANY"))
        log("SDL's gpu renderer: the probe: %lld of %lld pixels drawn on the CPU, %lld on the GPU\n", cpu_drawn,
            pixels, gpu_drawn);
    return probe_verdict(cpu_drawn, gpu_drawn, pixels);
}

// Draws the same scene on the CPU and compares it with the GPU's output. True means the GPU's
// picture may be used; false means that this check failed, whether or not the GPU gets another
// chance.
bool RendererChoice::gpu_check(const video::Scene& scene, video::Raster& raster, const uint16_t* texture,
                               uint64_t picture_number)
{
    std::vector<uint32_t> gpu_picture;
    if (!gpu || !gpu->read_output(gpu_picture)) {
        gpu_fallback("its picture couldn't be read back", true);
        return false;
    }
    raster.render(scene, texture);
    // The raster is larger by the antialiasing level each way, while the comparison is at the
    // output's size: 992 x 768 at level 2 gives 496 x 384.
    int n = shape_.antialiasing_level();
    int width = raster.width / n, height = raster.height / n;
    std::vector<uint32_t> cpu_picture(size_t(width) * size_t(height));
    raster.to_premultiplied(reinterpret_cast<uint8_t*>(cpu_picture.data()), size_t(width) * 4, n);

    CheckCount c = compare_pictures(cpu_picture, gpu_picture, renderer_mode);
    bool passed = c.passed;
    // A forced miss is used up only by a check that would have passed.
    if (passed && forced_misses > 0) {
        --forced_misses;
        passed = false;
    }
    log("the 3D on the GPU: its picture (%d x %d, %lld pixels of 3D) against the CPU's: %lld pixels differ (%lld "
        "drawn on one only, %lld by more than %d, colours by %d at most; up to %lld and %lld kept): %s\n",
        width, height, c.drawn, c.differ, c.one_only, c.over, CHECK_TOLERANCE, c.max_difference, c.one_only_allowed,
        c.over_allowed, passed ? "the GPU's" : "the CPU's");
    if (!check_folder.empty()) {
        write_png(check_folder + "/cpu.png", cpu_picture.data(), width, height);
        // The GPU's picture is written with the CPU's sizes, so another pixel count would read
        // past its end or shear the image.
        if (gpu_picture.size() == cpu_picture.size())
            write_png(check_folder + "/gpu.png", gpu_picture.data(), width, height);
    }
    if (passed)
        return true;
    // The first failure has `before` 0 and logs "2 of 3" for the check to come; the third has
    // `before` 2 and falls back. Until then trust is withdrawn and the next check is set 300
    // pictures ahead.
    int before = state.failed_checks++;
    if (before + 1 < CHECKS_BEFORE_FALLBACK) {
        log("the 3D on the GPU: checked again on another scene in 5 s (%d of 3)\n", before + 2);
        state.trusted = false;
        state.next_check = picture_number + CHECK_AGAIN;
    } else {
        gpu_fallback("its pictures aren't the CPU's", true);
    }
    return false;
}

// Turns the GPU's 3D off for the rest of the run. With `remember` the driver's name also goes into
// the settings; without it only this run is affected.
void RendererChoice::gpu_fallback(const std::string& reason, bool remember)
{
    // The CPU's cost grows with the scale and the antialiasing, so either at 2 or more is cut.
    // Antialiasing counts less what was already cut: 4 with a cut of 2 still leaves 2.
    if (!shape_.run_cut && (shape_.render_scale >= 2 || settings_.antialiasing - shape_.aa_cut >= 2)) {
        shape_.cut_for_run();
        cut_note += " Drawn at 1x without antialiasing for this run, as the CPU can keep up (Display's settings "
                        "are kept).";
        log("the 3D on the CPU: drawn at 1x without antialiasing for this run (the settings kept)\n");
    }
    log("the 3D on the GPU: %s: on the CPU from now on%s\n", reason.c_str(), remember ? "" : " (this run)");
    state.on = false;
    state.failed = true;
    if (!remember) {
        cpu_3d_note(note, tr::CPU_WHY_STOPPED, tr::CPU_TODO_NEXT_START);
    } else {
        std::string driver = renderer_name(renderer) == "gpu" ? device_driver(renderer) : "";
        if (gpu_failed_add(settings_, driver)) {
            dirty_ = true;
            if (driver == "direct3d12" && !gpu_failed_has(settings_, "vulkan"))
                log("the 3D on the GPU: the next start tries Vulkan\n");
        }
        // Recognises the reason by the wording that `gpu_check` passes; rewording it there would
        // change which note is shown.
        if (reason.find("aren't the CPU's") != std::string::npos)
            cpu_3d_note(note, tr::CPU_WHY_WRONG, tr::CPU_TODO_UPDATE_MAC);
        else
            cpu_3d_note(note, tr::CPU_WHY_FAILED, tr::CPU_TODO_UPDATE_MAC);
    }
    // Comes after the notes, as `cpu_3d_note` may have set `pending` just above.
    if (note.pending && !cut_note.empty())
        note.cut = true;
}

// Can be called again and again: it does nothing before the deadline unless forced, and clearing
// the path makes later calls return at once.
void RendererChoice::drop_gpu_marker(bool force)
{
    if (gpu_marker_path.empty())
        return;
    if (!force && SDL_GetTicks() < marker_deadline)
        return;
    SDL_RemovePath(gpu_marker_path.c_str());
    gpu_marker_path.clear();
}

}  // namespace host

// The renderer choice's crash guard, the 3D's start, the probe and a
// remembered fall-back in a real window with SDL's GPU renderer (lavapipe
// under Xvfb), in a temporary data folder; and the window's sizes and
// fullscreen on Xvfb's 1920 x 1080 screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "host/demo_fight.h"
#include "host/picture/compose.h"
#include "host/picture/draw_picture.h"
#include "host/picture/picture_link.h"
#include "host/picture/renderer_choice.h"
#include "kit.h"
#include "video/gpu/r3d_gpu.h"
#include "host/temp_folder.h"
#include "host/picture/window_shape.h"
#include "support/read_file.h"
#include "video/raster/raster.h"

namespace {

using kxtest::read_file;

const std::string BUILD = "1.4.0 2026-12-16 0a1b2c3";

// A GPU renderer whose start and output the test decides.
struct FakeGpu : host::Gpu3d {
    bool starts = true;
    std::vector<uint32_t> output;
    bool init(SDL_GPUDevice* device) override { return starts && device; }
    void shutdown() override {}
    std::string error() const override { return "its shaders wouldn't load"; }
    bool render(const video::Scene&, const video::Raster&, const std::vector<uint16_t>&,
                std::vector<hdn::Halden::TexUpload>&) override
    {
        return true;
    }
    bool read_output(std::vector<uint32_t>& pixels) override
    {
        pixels = output;
        return !output.empty();
    }
};

struct Display : ::testing::Test {
    kxtest::TempFolder data;
    settings::Settings settings;
    bool dirty = false;
    std::vector<std::string> lines;
    SDL_Window* window = nullptr;
    host::WindowShape shape{settings, dirty, [this](const std::string& l) { lines.push_back(l); }};
    host::RendererChoice choice{settings, dirty, shape, [this](const std::string& l) { lines.push_back(l); }};
    FakeGpu gpu;
    std::string marker = data / "gpu-start.crashed";

    void SetUp() override
    {
        for (const char* v : {"SDL_RENDER_DRIVER", "SDL_GPU_DRIVER", "KX3_3D", "KX3_GPU3D_NO_PROBE",
                              "KX3_GPU3D_PROBE_ANY"})
            unsetenv(v);
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        window = SDL_CreateWindow("kx3 test", 512, 384, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        shape.window = window;
        choice.build_id = BUILD;
        choice.gpu = &gpu;
    }
    void TearDown() override
    {
        if (choice.renderer)
            SDL_DestroyRenderer(choice.renderer);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }

    SDL_Renderer* choose(int mode)
    {
        choice.renderer_mode = mode;
        tr::line error;
        SDL_Renderer* r = choice.choose_renderer(window, data.path.string(), error);
        EXPECT_NE(r, nullptr) << error.en();
        return r;
    }
    // SDL reads its environment when it starts, the choice reads it at
    // each call: a user's SDL_RENDER_DRIVER set after the start goes to SDL
    // as its hint. (Starting SDL a second time in one process, beside other
    // display runners, now and then found no X display.)
    void name_renderer(const char* driver)
    {
        setenv("SDL_RENDER_DRIVER", driver, 1);
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, driver);
    }
    std::string name() const { return SDL_GetRendererName(choice.renderer); }
    bool logged(const std::string& line) const
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool logged_start(const std::string& start) const
    {
        for (const std::string& l : lines)
            if (l.rfind(start, 0) == 0)
                return true;
        return false;
    }
};

TEST_F(Display, AMarkerOfThisBuildKeepsTheGpuRendererOffAndStays)
{
    std::ofstream(marker, std::ios::binary) << BUILD;
    choose(host::RENDER_AUTO);
    EXPECT_NE(name(), "gpu");
    EXPECT_TRUE(logged("SDL's gpu renderer: the last start closed while starting it (" + marker +
                       "): SDL's usual renderer, the CPU's 3D (a new build tries it again)\n"));
    EXPECT_TRUE(choice.marker_current);
    EXPECT_EQ(choice.note.why.id, tr::CPU_WHY_CLOSED.id);
    EXPECT_EQ(choice.note.todo.id, tr::CPU_TODO_RETRY.id);
    choice.drop_gpu_marker(true);
    EXPECT_EQ(read_file(marker), BUILD);  // later starts of this build skip it too

    choice.start_gpu_3d();
    EXPECT_EQ(lines.back(), "the 3D: Auto\n");
    EXPECT_FALSE(choice.state.on);
}

TEST_F(Display, AnotherBuildsMarkerIsOverwrittenAndTheGpuRendererTried)
{
    for (std::string old : {std::string("1.3.9 2026-11-02 9f8e7d6"), std::string()}) {
        lines.clear();
        std::ofstream(marker, std::ios::binary) << old;
        choose(host::RENDER_AUTO);
        EXPECT_TRUE(logged("SDL's gpu renderer: " + (old.empty() ? std::string("an older build") : old) +
                           " closed while starting it: this build tries it again\n"));
        EXPECT_EQ(name(), "gpu");
        EXPECT_FALSE(choice.marker_current);
        EXPECT_EQ(read_file(marker), BUILD);  // written before the GPU was touched
        EXPECT_EQ(choice.gpu_marker_path, marker);
        choice.drop_gpu_marker(false);  // 15 s have not passed
        EXPECT_TRUE(std::filesystem::exists(marker));
        choice.drop_gpu_marker(true);  // an orderly shut-down
        EXPECT_FALSE(std::filesystem::exists(marker));
        EXPECT_TRUE(choice.gpu_marker_path.empty());
        SDL_DestroyRenderer(choice.renderer);
        choice.renderer = nullptr;
    }
}

// CRT Emudriver among the machine's GPUs keeps SDL's GPU renderer off,
// whether or not a marker is there: no marker is written, none removed.
TEST_F(Display, CrtEmudriverKeepsTheGpuRendererOffMarkerOrNot)
{
    const std::string line = "SDL's gpu renderer: not tried with CRT Emudriver (its start crashes there): SDL's "
                             "usual renderer, the CPU's 3D\n";
    const std::string old = "1.3.9 2026-11-02 9f8e7d6";
    for (bool with_marker : {false, true}) {
        SCOPED_TRACE(with_marker);
        lines.clear();
        choice.note = {};
        std::filesystem::remove(marker);
        if (with_marker)
            std::ofstream(marker, std::ios::binary) << old;
        choice.gpu_names = "AMD Radeon HD 5450\nAMD Radeon (CRT Emudriver 2.0)\n";
        choose(host::RENDER_AUTO);
        EXPECT_NE(name(), "gpu");
        EXPECT_TRUE(logged(line));
        EXPECT_FALSE(logged_start("SDL's gpu renderer: " + old)) << "the marker is not read";
        EXPECT_EQ(choice.note.why.id, tr::CPU_WHY_EMUDRIVER.id);
        EXPECT_EQ(choice.note.todo.id, tr::CPU_TODO_CHOOSE_CPU.id);
        EXPECT_TRUE(choice.gpu_marker_path.empty());
        EXPECT_EQ(std::filesystem::exists(marker), with_marker);
        if (with_marker) {
            EXPECT_EQ(read_file(marker), old);
        }
        SDL_DestroyRenderer(choice.renderer);
        choice.renderer = nullptr;
    }
}

TEST_F(Display, TheCpusThreeDWritesNoMarker)
{
    settings.renderer_3d = 0;
    choice.read_mode();
    choose(choice.renderer_mode);
    choice.start_gpu_3d();
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(lines.back(), "the 3D: CPU\n");
    EXPECT_TRUE(logged("renderer: " + name() + "\n"));
    EXPECT_FALSE(choice.note.pending);

    // KX3_3D names the choice for the run, whatever the setting.
    setenv("KX3_3D", "cpu", 1);
    settings.renderer_3d = 1;
    choice.read_mode();
    EXPECT_EQ(choice.renderer_mode, host::RENDER_CPU);
    choice.start_gpu_3d();
    EXPECT_EQ(lines.back(), "the 3D: CPU (KX3_3D)\n");
    unsetenv("KX3_3D");
}

TEST_F(Display, ANamedRendererIsTakenAsItIs)
{
    name_renderer("software");
    choose(host::RENDER_AUTO);
    EXPECT_EQ(name(), "software");
    EXPECT_FALSE(std::filesystem::exists(marker));
    choice.start_gpu_3d();
    EXPECT_TRUE(logged("the 3D on the GPU: no GPU renderer here (the CPU's 3D)\n"));
    EXPECT_TRUE(choice.state.failed);
    EXPECT_FALSE(choice.note.pending);  // no note while the user names the renderer
    unsetenv("SDL_RENDER_DRIVER");
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
}

TEST_F(Display, AutoKeepsTheThreeDOnTheCpuOnASoftwareDevice)
{
    choose(host::RENDER_AUTO);
    ASSERT_EQ(name(), "gpu");
    choice.start_gpu_3d();
    // The device's name first, then its driver.
    EXPECT_TRUE(logged_start("SDL_GPU: llvmpipe")) << lines.size();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("SDL_GPU: ", 0) == 0 && l.size() > 9 && l.substr(l.size() - 9) == ", vulkan\n";
    }));
    ASSERT_TRUE(logged_start("the 3D on the GPU: ")) << "no decision logged";
    EXPECT_TRUE(logged_start("the 3D on the GPU: llvmpipe")) << "lavapipe's device is named llvmpipe";
    EXPECT_FALSE(choice.state.on);
    EXPECT_FALSE(choice.state.failed);
    EXPECT_EQ(choice.note.why.id, tr::CPU_WHY_NO_DRIVER.id);
    EXPECT_EQ(choice.note.todo.id, tr::CPU_TODO_INSTALL.id);
}

// Auto on a machine whose only device draws on the CPU: SDL's software
// renderer, no GPU renderer tried (no marker), the 3D on the CPU with the
// software device's note. GPU chosen, a named renderer or a marker of this
// build keep their own ways.
TEST_F(Display, AutoWithOnlyASoftwareDeviceComposesOnTheCpu)
{
    const std::string device = "llvmpipe (LLVM 22.1.8, 256 bits)";
    choice.software_gpu = device;
    choose(host::RENDER_AUTO);
    EXPECT_EQ(name(), "software");
    EXPECT_TRUE(choice.software_picture);
    EXPECT_TRUE(logged("SDL's gpu renderer: not tried: " + device +
                       " draws on the CPU, so Auto composes the picture on the CPU (SDL's software renderer, "
                       "faster here)\n"));
    EXPECT_TRUE(logged("renderer: software\n"));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(choice.gpu_marker_path.empty());
    choice.start_gpu_3d();
    EXPECT_TRUE(logged("the 3D on the GPU: " + device + " draws on the CPU, so Auto uses the CPU's 3D (faster here)\n"));
    EXPECT_FALSE(choice.state.on);
    EXPECT_FALSE(choice.state.failed);
    EXPECT_EQ(choice.note.why.id, tr::CPU_WHY_NO_DRIVER.id);
    EXPECT_EQ(choice.note.todo.id, tr::CPU_TODO_INSTALL.id);
    EXPECT_EQ(lines.back(), "the 3D: Auto\n");
    SDL_DestroyRenderer(choice.renderer);
    choice.renderer = nullptr;

    // GPU chosen: SDL's gpu renderer on the software device, as before.
    choice.software_picture = false;
    choose(host::RENDER_GPU);
    EXPECT_EQ(name(), "gpu");
    EXPECT_FALSE(choice.software_picture);
    SDL_DestroyRenderer(choice.renderer);
    choice.renderer = nullptr;
    choice.drop_gpu_marker(true);

    // A marker of this build: SDL's usual renderer, as after that crash.
    std::ofstream(marker, std::ios::binary) << BUILD;
    choose(host::RENDER_AUTO);
    EXPECT_FALSE(choice.software_picture);
    EXPECT_TRUE(choice.marker_current);
}

TEST_F(Display, GpuChosenStartsTheThreeDOnASoftwareDeviceOrSaysWhyNot)
{
    settings.gpu_3d_failed = "vulkan";  // remembered by this build
    choose(host::RENDER_GPU);
    choice.start_gpu_3d();
    EXPECT_TRUE(logged("the 3D on the GPU: failed on vulkan here before: checked again\n"));
    EXPECT_TRUE(choice.state.on);
    EXPECT_TRUE(logged_start("the 3D on the GPU: started in "));
    EXPECT_EQ(lines.back(), "the 3D: GPU\n");

    choice.state = {};
    gpu.starts = false;
    lines.clear();
    choice.start_gpu_3d();
    EXPECT_TRUE(logged("the 3D on the GPU: its shaders wouldn't load (the CPU's 3D)\n"));
    EXPECT_TRUE(choice.state.failed);
    EXPECT_EQ(choice.note.why.id, tr::CPU_WHY_3D_START.id);
}

// A check that misses three times (KX3_GPU_CHECK_MISS=3) falls back and
// remembers the device's driver in the settings.
TEST_F(Display, AForcedCheckMissIsRemembered)
{
    choose(host::RENDER_GPU);
    choice.start_gpu_3d();
    ASSERT_TRUE(choice.state.on);
    choice.forced_misses = 3;
    video::Scene scene = host::probe_scene();
    video::Raster raster;
    raster.resize(496, 384, 0);
    std::vector<uint16_t> texture(2048 * 2048, 0);
    gpu.output.assign(496 * 384, 0xFFFFFFFFu);
    for (uint64_t picture : {0, 300, 600})
        EXPECT_FALSE(choice.gpu_check(scene, raster, texture.data(), picture));
    EXPECT_TRUE(choice.state.failed);
    EXPECT_EQ(settings.gpu_3d_failed, "vulkan");
    EXPECT_TRUE(dirty);
    EXPECT_EQ(choice.note.why.id, tr::CPU_WHY_WRONG.id);

    // Saved, the driver stays remembered for this build's next start.
    settings::SettingsHooks hooks;
    hooks.build_id = BUILD;
    hooks.log = [](const std::string&) {};
    ASSERT_TRUE(settings::write_settings(settings, data / "settings.ini", hooks));
    settings::Settings next;
    ASSERT_TRUE(settings::read_settings(data / "settings.ini", next, hooks));
    EXPECT_EQ(next.gpu_3d_failed, "vulkan");
    EXPECT_TRUE(host::gpu_failed_has(next, "vulkan"));
}

TEST_F(Display, ProbeCountsTheGpusPixels)
{
    choose(host::RENDER_GPU);
    ASSERT_EQ(name(), "gpu");
    setenv("KX3_GPU3D_PROBE_ANY", "1", 1);
    const int pixels = 496 * 384;
    struct Case {
        int drawn;
        int verdict;
    } cases[] = {{0, 0}, {pixels / 100 - 1, 0}, {pixels / 100, 1}, {pixels, 1}};
    for (const Case& c : cases) {
        choice.make_probe_gpu = [&] {
            auto probe = std::make_unique<FakeGpu>();
            probe->output.assign(pixels, 0);
            for (int i = 0; i < c.drawn; ++i)
                probe->output[i] = 0xFF0000FFu;
            return probe;
        };
        lines.clear();
        EXPECT_EQ(choice.gpu_probe(choice.renderer), c.verdict) << c.drawn;
        EXPECT_EQ(lines, std::vector<std::string>{"SDL's gpu renderer: the probe: 190464 of 190464 pixels drawn on the "
                                                  "CPU, " + std::to_string(c.drawn) + " on the GPU\n"});
    }
    // A picture of another size tells nothing.
    choice.make_probe_gpu = [] {
        auto probe = std::make_unique<FakeGpu>();
        probe->output.assign(10, 0);
        return probe;
    };
    EXPECT_EQ(choice.gpu_probe(choice.renderer), -1);
    unsetenv("KX3_GPU3D_PROBE_ANY");
}

TEST_F(Display, WindowSizesInWholeStepsOfTheArcadesLines)
{
    settings.window_scale = 1;
    settings.picture_shape = 2;
    shape.apply_window_size();
    EXPECT_EQ(lines.back(), "window size 1x: 614 x 384 pixels (614 x 384 points, density 1.00)\n");
    EXPECT_TRUE(shape.window_exact);
    EXPECT_FLOAT_EQ(shape.picture_aspect(), 614.0f / 384.0f);

    // Xvfb's screen is 1080 lines high: 3x (1152) does not fit, 2x does.
    EXPECT_EQ(shape.largest_window_scale(), 2);
    settings.window_scale = 5;
    settings.picture_shape = 0;
    lines.clear();
    shape.apply_window_size();
    EXPECT_EQ(lines.front(), "window size 5x: larger than the screen, the largest that fits\n");
    EXPECT_EQ(settings.window_scale, 2);
    EXPECT_TRUE(dirty);
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
}

TEST_F(Display, TheWindowGoesNoSmallerThanOneArcadePictureAtFourToThree)
{
    shape.set_smallest_window();
    int w = 0, h = 0;
    SDL_GetWindowMinimumSize(window, &w, &h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 384);
    SDL_SetWindowSize(window, 320, 200);
    SDL_SyncWindow(window);
    SDL_GetWindowSizeInPixels(window, &w, &h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 384);
    // Window size 1x is still exact in every shape.
    settings.window_scale = 1;
    settings.picture_shape = 4;
    shape.apply_window_size();
    EXPECT_TRUE(shape.window_exact);
    SDL_GetWindowSizeInPixels(window, &w, &h);
    EXPECT_EQ(w, 910);
    EXPECT_EQ(h, 384);
}

TEST_F(Display, BorderlessFullscreenOverTheDisplayAndBack)
{
    settings.window_scale = 1;
    settings.fullscreen_window = true;
    shape.apply_window_size();
    shape.apply_fullscreen(true);
    EXPECT_TRUE(shape.borderless.on);
    EXPECT_TRUE(shape.is_fullscreen());
    EXPECT_TRUE(settings.fullscreen);
    EXPECT_TRUE(logged("fullscreen: a borderless window, 1920 x 1081 (fullscreen_window)\n"));
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS);
    // A window scale cannot resize a fullscreen window.
    lines.clear();
    shape.apply_window_size();
    EXPECT_TRUE(lines.empty());

    shape.apply_fullscreen(false);
    EXPECT_FALSE(shape.borderless.on);
    EXPECT_FALSE(settings.fullscreen);
    EXPECT_FALSE(SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS);
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 384);
    EXPECT_TRUE(shape.window_exact);
}

// SDL's own fullscreen on an X server without a window manager (Xvfb): the
// request is taken by no one and SDL says nothing. The setting follows the
// window as it stays, a refusal is logged each time, and the toggle the
// program's keys make (on = not (setting or window)) asks for on again.
TEST_F(Display, ARefusedFullscreenLeavesTheSettingAsTheWindowIs)
{
    settings.window_scale = 1;
    settings.fullscreen_window = false;
    SDL_ShowWindow(window);
    SDL_SyncWindow(window);
    shape.apply_window_size();
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        lines.clear();
        dirty = false;
        const bool on = !(settings.fullscreen || shape.is_fullscreen());
        ASSERT_TRUE(on);
        shape.apply_fullscreen(on);
        const bool window_fullscreen = SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN;
        EXPECT_EQ(settings.fullscreen, window_fullscreen);
        EXPECT_EQ(shape.is_fullscreen(), window_fullscreen);
        ASSERT_FALSE(window_fullscreen) << "a window manager took it: these run on an X server without one";
        EXPECT_TRUE(dirty);
        EXPECT_TRUE(logged("fullscreen: on not taken by the window system: the window stays a window\n"));
        // Still the window it was: its size and its exact picture.
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window, &w, &h);
        EXPECT_EQ(w, 512);
        EXPECT_EQ(h, 384);
        EXPECT_TRUE(shape.window_exact);
    }
}

// The screenshot key on the demo game's frame in a 16:9 window with the 4:3
// shape: the file holds the 960 x 720 picture, not the bars beside it, and
// the front layer's opaque pixels in their own colours.
TEST_F(Display, ScreenshotOfTheComposedPictureWithoutTheBars)
{
    SDL_SetWindowSize(window, 1280, 720);
    SDL_SyncWindow(window);
    choose(host::RENDER_CPU);
    auto game = kxtest::demo_image_game();
    ASSERT_TRUE(game);
    for (int i = 0; i < 40; ++i) {
        game->board.controls.at(hdn::Controls::COIN, 0) = i == 3;
        game->board.controls.at(hdn::Controls::START, 0) = i == 5;
        game->timed_frame_start();
        game->finish_frame(false, true);
    }
    game->publish_frame();

    settings.picture_shape = 1;
    host::PictureState state;
    state.renderer = choice.renderer;
    R3dGpu r3d;
    host::link_picture(state, choice, shape, r3d);
    host::point_at(state.frame, game->drawing);
    host::draw_picture(state, true, 1.0);
    int counter = 0;
    std::string folder = std::getenv("KX3_KEEP_SHOT_DIR") ? std::getenv("KX3_KEEP_SHOT_DIR") : data.path.string();
    ASSERT_TRUE(host::take_screenshot(state, shape, folder, counter, [&](const std::string& l) { lines.push_back(l); }));
    std::string path = folder + "/Screenshots/kx3_0001.png";
    EXPECT_EQ(lines.back(), "screenshot " + path + "\n");
    host::release_picture(state);

    SDL_Surface* loaded = SDL_LoadPNG(path.c_str());
    ASSERT_NE(loaded, nullptr) << SDL_GetError();
    SDL_Surface* shot = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(loaded);
    EXPECT_EQ(shot->w, 960);
    EXPECT_EQ(shot->h, 720);
    // Arcade pixel (u, v) covers window pixels from (u x 960 / 496, v x 720 / 384).
    const std::vector<uint32_t>& front = game->drawing.front_layer;
    int checked = 0, wrong = 0;
    for (int v = 0; v < 384; v += 3)
        for (int u = 0; u < 496; u += 3) {
            uint32_t c = front[size_t(v) * 496 + size_t(u)];
            if (c >> 24 != 0xFF)
                continue;
            int x = int((u + 0.5f) * 960 / 496), y = int((v + 0.5f) * 720 / 384);
            uint32_t got = *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(shot->pixels) +
                                                              size_t(y) * size_t(shot->pitch) + size_t(x) * 4);
            ++checked;
            wrong += (got & 0xFFFFFF) != (c & 0xFFFFFF);
        }
    SDL_DestroySurface(shot);
    EXPECT_GT(checked, 20);
    EXPECT_EQ(wrong, 0) << "of " << checked;
}

}  // namespace

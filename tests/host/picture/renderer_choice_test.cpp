// The renderer choice's rules as tables (the failure list, the mode, software
// devices, the probe's verdict, the check's allowances), the CPU note, and the
// check and fall-back on a stand-in GPU renderer whose pictures a test sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/picture/renderer_choice.h"
#include "host/temp_folder.h"
#include "host/picture/window_shape.h"
#include "video/raster/raster.h"

namespace {

TEST(RendererChoice, FailureListHoldsWholeWordsOnly)
{
    // The match is exact in case and must begin and end at a space or an end of the list:
    // "direct3d1" and "12" are only parts of a word. An empty word is never found, while the whole
    // two-word text is, as both its ends fit.
    settings::Settings s;
    s.gpu_3d_failed = "metal direct3d12";
    struct Case {
        const char* word;
        bool has;
    } cases[] = {{"direct3d12", true}, {"metal", true},  {"direct3d1", false}, {"12", false},
                 {"Metal", false},     {"vulkan", false}, {"", false},         {"metal direct3d12", true}};
    for (const Case& c : cases)
        EXPECT_EQ(host::gpu_failed_has(s, c.word), c.has) << c.word;

    // The return value tells whether the list changed. A word already there is not added twice,
    // and a new one goes at the end after one space.
    settings::Settings t;
    EXPECT_TRUE(host::gpu_failed_add(t, "vulkan"));
    EXPECT_EQ(t.gpu_3d_failed, "vulkan");
    EXPECT_FALSE(host::gpu_failed_add(t, "vulkan"));
    EXPECT_TRUE(host::gpu_failed_add(t, "direct3d12"));
    EXPECT_EQ(t.gpu_3d_failed, "vulkan direct3d12");
}

// A null environment value leaves the setting in charge. Any other value overrides it, and only
// lower-case "gpu" and "auto" are known: "GPU" and the empty string both give the CPU, even with
// the setting on Auto.
TEST(RendererChoice, ModeFromSettingAndEnvironment)
{
    struct Case {
        int setting;
        const char* env;
        int mode;
        const char* name;
    } cases[] = {
        {0, nullptr, 0, "CPU"}, {1, nullptr, 1, "GPU"}, {2, nullptr, 2, "Auto"}, {2, "gpu", 1, "GPU"},
        {0, "auto", 2, "Auto"}, {1, "cpu", 0, "CPU"},   {2, "GPU", 0, "CPU"},    {2, "", 0, "CPU"},
    };
    for (const Case& c : cases) {
        int mode = host::renderer_mode_from(c.setting, c.env);
        EXPECT_EQ(mode, c.mode) << c.setting << " " << (c.env ? c.env : "(unset)");
        EXPECT_STREQ(host::renderer_mode_name(mode), c.name);
    }
}

// The known names are found inside longer device strings and whatever their case, as "Lavapipe"
// and "llvmpipe (LLVM ...)" show. An unknown name such as "?" counts as hardware.
TEST(RendererChoice, SoftwareDevicesByName)
{
    for (const char* name : {"llvmpipe (LLVM 19.1.7, 256 bits)", "Lavapipe", "SwiftShader Device (Subzero)",
                             "softpipe", "Microsoft Basic Render Driver (Software)"})
        EXPECT_TRUE(host::software_gpu_name(name)) << name;
    for (const char* name : {"AMD Radeon RX 6600", "NVIDIA GeForce RTX 3060", "Intel(R) UHD Graphics 620", "?"})
        EXPECT_FALSE(host::software_gpu_name(name)) << name;
}

// Verdict 0 needs both halves: the CPU drew more than half of the picture and the GPU less than 1
// % of it. Half of 190464 is 95232, so 95232 CPU pixels still give 1 and 95233 give 0.
TEST(RendererChoice, ProbeVerdict)
{
    const long long pixels = 496 * 384;  // 190464: 1 % is 1904 pixels
    struct Case {
        long long cpu, gpu;
        int verdict;
    } cases[] = {
        {pixels, 0, 0},
        {pixels, 1903, 0},  // fewer than 1 %
        {pixels, 1904, 1},  // exactly 1 %
        {pixels, pixels, 1},
        {pixels / 2, 0, 1},  // the CPU drew at most half: the probe tells nothing
        {pixels / 2 + 1, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::probe_verdict(c.cpu, c.gpu, pixels), c.verdict) << c.cpu << " " << c.gpu;
}

// The probe's square covers the whole picture on the CPU raster.
TEST(RendererChoice, ProbeSceneFillsThePictureOnTheCpu)
{
    video::Scene scene = host::probe_scene();
    video::Raster raster;
    raster.resize(496, 384, 0);
    std::vector<uint16_t> texture(2048 * 2048, 0);
    raster.render(scene, texture.data());
    std::vector<uint32_t> picture(496 * 384);
    // The row length is given in bytes, four for each of the 496 pixels.
    raster.to_premultiplied(reinterpret_cast<uint8_t*>(picture.data()), 496 * 4, 1);
    EXPECT_EQ(host::drawn_pixels(picture), 496LL * 384);
    EXPECT_EQ(picture[0], 0xFFFFFFFFu);
}

// Pictures of 100 x 100 = 10,000 pixels: the allowances are 1 % and 5 % (100
// and 500) with Auto, 10 % and 25 % (1000 and 2500) with GPU chosen; never
// below 64.
TEST(RendererChoice, CheckAllowances)
{
    const uint32_t grey = 0xFF808080u;
    // Gives a grey picture whose first n pixels are replaced, so n is exactly the number of pixels
    // that differ from the CPU's all-grey one.
    auto picture = [&](int n, uint32_t other) {
        std::vector<uint32_t> p(10000, grey);
        for (int i = 0; i < n; ++i)
            p[i] = other;
        return p;
    };
    const uint32_t off9 = 0xFF808089u;  // red 9 apart: over the tolerance of 8
    const uint32_t off8 = 0xFF808088u;
    // Alpha 0 means nothing was drawn there. Such a pixel counts under one_only, not under over,
    // and leaves max_difference at 0, as there are no two colours to compare.
    const uint32_t gone = 0x00000000u;  // drawn on the CPU only
    struct Case {
        int mode, n;
        uint32_t other;
        long long over, one_only;
        int max_difference;
        bool passed;
    } cases[] = {
        {2, 100, off9, 100, 0, 9, true},
        {2, 101, off9, 101, 0, 9, false},
        {2, 5000, off8, 0, 0, 8, true},  // 8 apart is within the tolerance
        {2, 500, gone, 0, 500, 0, true},
        {2, 501, gone, 0, 501, 0, false},
        {1, 1000, off9, 1000, 0, 9, true},
        {1, 1001, off9, 1001, 0, 9, false},
        {1, 2500, gone, 0, 2500, 0, true},
        {1, 2501, gone, 0, 2501, 0, false},
    };
    const std::vector<uint32_t> cpu = picture(0, 0);
    for (const Case& c : cases) {
        host::CheckCount k = host::compare_pictures(cpu, picture(c.n, c.other), c.mode);
        // This counts every unequal pixel, also those within the tolerance: the 5000 pixels that
        // are 8 apart all count here, yet none of them counts as over.
        EXPECT_EQ(k.differ, c.n);
        EXPECT_EQ(k.over, c.over) << c.mode << " " << c.n;
        EXPECT_EQ(k.one_only, c.one_only);
        EXPECT_EQ(k.max_difference, c.max_difference);
        EXPECT_EQ(k.drawn, 10000);
        EXPECT_EQ(k.passed, c.passed) << c.mode << " " << c.n;
    }

    // A small picture: 64 pixels over the tolerance still pass, 65 do not.
    std::vector<uint32_t> small(40 * 30, grey), gpu = small;
    // The picture has 40 x 30 = 1200 pixels, of which 1 % would be only 12, so the floor of 64
    // decides.
    for (int i = 0; i < 64; ++i)
        gpu[i] = off9;
    EXPECT_TRUE(host::compare_pictures(small, gpu, 2).passed);
    EXPECT_EQ(host::compare_pictures(small, gpu, 2).over_allowed, 64);
    gpu[64] = off9;
    EXPECT_FALSE(host::compare_pictures(small, gpu, 2).passed);
}

TEST(RendererChoice, OnlyTheFirstNoteOfARunCounts)
{
    // A renderer named in the environment silences the note, as the second half of this test
    // shows, so one inherited from the shell would make the first half fail.
    unsetenv("SDL_RENDER_DRIVER");
    host::CpuNote note;
    host::cpu_3d_note(note, tr::CPU_WHY_NO_DRIVER, tr::CPU_TODO_INSTALL);
    host::cpu_3d_note(note, tr::CPU_WHY_STOPPED, tr::CPU_TODO_NEXT_START);
    EXPECT_TRUE(note.pending);
    EXPECT_EQ(note.text, tr::get(tr::CPU_WHY_NO_DRIVER, tr::ENGLISH));
    EXPECT_EQ(note.why.id, tr::CPU_WHY_NO_DRIVER.id);
    EXPECT_EQ(note.todo.id, tr::CPU_TODO_INSTALL.id);

    setenv("SDL_RENDER_DRIVER", "software", 1);
    host::CpuNote named;
    host::cpu_3d_note(named, tr::CPU_WHY_NO_DRIVER, tr::CPU_TODO_INSTALL);
    EXPECT_FALSE(named.pending);
    EXPECT_TRUE(named.text.empty());
    // The environment outlives the test, and a driver left named here would silence the notes of
    // later tests in the same process.
    unsetenv("SDL_RENDER_DRIVER");
}

// A GPU renderer whose output is whatever the test puts there.
struct FakeGpu : host::Gpu3d {
    std::vector<uint32_t> output;
    bool readable = true;
    bool init(SDL_GPUDevice*) override { return true; }
    void shutdown() override {}
    std::string error() const override { return "fake"; }
    // Reports success without drawing, so a check sees only what the test has put in output.
    bool render(const video::Scene&, const video::Raster&, const std::vector<uint16_t>&,
                std::vector<hdn::Halden::TexUpload>&) override
    {
        return true;
    }
    // The pixels are handed over even when readable is false. Only the return value marks the
    // failure, so the caller has to look at it.
    bool read_output(std::vector<uint32_t>& pixels) override
    {
        pixels = output;
        return readable;
    }
};

struct CheckFixture : ::testing::Test {
    settings::Settings settings;
    bool dirty = false;
    std::vector<std::string> lines;
    host::WindowShape shape{settings, dirty, [this](const std::string& l) { lines.push_back(l); }};
    host::RendererChoice choice{settings, dirty, shape, [this](const std::string& l) { lines.push_back(l); }};
    FakeGpu gpu;
    video::Scene scene = host::probe_scene();
    video::Raster raster;
    std::vector<uint16_t> texture = std::vector<uint16_t>(2048 * 2048, 0);

    CheckFixture()
    {
        // Fall-back tests read the CPU note, which stays empty while a driver is named in the
        // environment.
        unsetenv("SDL_RENDER_DRIVER");
        choice.gpu = &gpu;
        choice.state.on = true;
        shape.render_scale = 1;
        raster.resize(496, 384, 0);
        // What the CPU draws of the probe scene: all white.
        gpu.output.assign(496 * 384, 0xFFFFFFFFu);
    }

    // True if any logged line begins with this text. Searching backwards from position 0 can only
    // match at the very start of a line.
    bool has_line(const std::string& start) const
    {
        for (const std::string& l : lines)
            if (l.rfind(start, 0) == 0)
                return true;
        return false;
    }
};

// The limits in the message are the Auto ones for a full picture, rounded down: 5 % of 190464 is
// 9523 and 1 % is 1904. The last argument is the number of the current picture, from which a miss
// would count its wait.
TEST_F(CheckFixture, AGpuPictureLikeTheCpusPasses)
{
    EXPECT_TRUE(choice.gpu_check(scene, raster, texture.data(), 10));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "the 3D on the GPU: its picture (496 x 384, 190464 pixels of 3D) against the CPU's: 0 pixels differ (0 "
              "drawn on one only, 0 by more than 8, colours by 0 at most; up to 9523 and 1904 kept): the GPU's\n");
    EXPECT_TRUE(choice.state.on);
    EXPECT_EQ(choice.state.failed_checks, 0);
}

// KX3_GPU_CHECK_MISS = 3: the first two misses wait 300 pictures, the third
// falls back for good.
TEST_F(CheckFixture, ForcedMissesFailThreeChecksThenFallBack)
{
    // The GPU's output still equals the CPU's, so it is this counter alone that makes the checks
    // fail, one for each check.
    choice.forced_misses = 3;
    EXPECT_FALSE(choice.gpu_check(scene, raster, texture.data(), 100));
    EXPECT_EQ(choice.state.failed_checks, 1);
    // 100 + 300: the next check is due at picture 400, and after the second miss at 700, which are
    // the numbers passed below. The "5 s" in the message is those 300 pictures at 60 a second.
    EXPECT_EQ(choice.state.next_check, 400u);
    EXPECT_EQ(lines.back(), "the 3D on the GPU: checked again on another scene in 5 s (2 of 3)\n");
    EXPECT_FALSE(choice.gpu_check(scene, raster, texture.data(), 400));
    EXPECT_EQ(lines.back(), "the 3D on the GPU: checked again on another scene in 5 s (3 of 3)\n");
    // Two misses leave the GPU on. Only the third turns it off and sets failed.
    EXPECT_TRUE(choice.state.on);
    EXPECT_FALSE(choice.gpu_check(scene, raster, texture.data(), 700));
    EXPECT_FALSE(choice.state.on);
    EXPECT_TRUE(choice.state.failed);
    EXPECT_EQ(lines.back(), "the 3D on the GPU: its pictures aren't the CPU's: on the CPU from now on\n");
    EXPECT_EQ(choice.note.why.id, tr::CPU_WHY_WRONG.id);
    EXPECT_EQ(choice.note.todo.id, tr::CPU_TODO_UPDATE_MAC.id);
    // The counter is spent: a fourth check would pass.
    EXPECT_EQ(choice.forced_misses, 0);
}

TEST_F(CheckFixture, AnUnreadablePictureFallsBackForGood)
{
    gpu.readable = false;
    // Unlike a picture that differs, one that can't be read gets no second try: a single check
    // ends in the fall-back.
    EXPECT_FALSE(choice.gpu_check(scene, raster, texture.data(), 0));
    EXPECT_TRUE(choice.state.failed);
    EXPECT_EQ(lines.back(), "the 3D on the GPU: its picture couldn't be read back: on the CPU from now on\n");
    EXPECT_EQ(choice.note.why.id, tr::CPU_WHY_FAILED.id);
}

TEST_F(CheckFixture, CheckPicturesWrittenToTheCheckFolder)
{
    kxtest::TempFolder dir;
    choice.check_folder = dir.path.string();
    // One opaque black pixel against white is over the tolerance, but one is far below the 1904
    // allowed. The check therefore passes, and both pictures are written all the same.
    gpu.output[0] = 0xFF000000u;
    EXPECT_TRUE(choice.gpu_check(scene, raster, texture.data(), 0));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"cpu.png", "gpu.png"}));
}

TEST_F(CheckFixture, FallBackForTheRunKeepsTheFailureListAndCutsThePicture)
{
    settings.gpu_3d_failed = "vulkan";
    settings.scale = 3;
    settings.antialiasing = 2;
    shape.render_scale = 3;
    // The false makes this a fall-back for this run only: the message ends in "(this run)" and
    // nothing is added to the failure list.
    choice.gpu_fallback("its output couldn't be wrapped", false);
    // The cut is logged before the reason for the fall-back, and the comparison of the whole list
    // fixes that order.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "the 3D on the CPU: drawn at 1x without antialiasing for this run (the settings kept)\n",
                         "the 3D on the GPU: its output couldn't be wrapped: on the CPU from now on (this run)\n"}));
    EXPECT_EQ(settings.gpu_3d_failed, "vulkan");
    // Nothing in the settings changed, so there is nothing to save. The cut lives in the window
    // shape, which answers 1 for scale and antialiasing while the settings still hold 3 and 2.
    EXPECT_FALSE(dirty);
    EXPECT_EQ(settings.scale, 3);
    EXPECT_EQ(shape.render_scale, 1);
    EXPECT_EQ(shape.antialiasing_level(), 1);
    EXPECT_EQ(choice.note.why.id, tr::CPU_WHY_STOPPED.id);
    EXPECT_EQ(choice.note.todo.id, tr::CPU_TODO_NEXT_START.id);
    EXPECT_TRUE(choice.note.cut);
    EXPECT_EQ(choice.cut_note,
              " Drawn at 1x without antialiasing for this run, as the CPU can keep up (Display's settings are kept).");

    // A second fall-back keeps the first note and does not cut again.
    lines.clear();
    // This one is for good, so its message lacks "(this run)". It is also the only line logged,
    // which shows that no second cut took place.
    choice.gpu_fallback("its pictures aren't the CPU's", true);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "the 3D on the GPU: its pictures aren't the CPU's: on the CPU from now on\n"});
    EXPECT_EQ(choice.note.why.id, tr::CPU_WHY_STOPPED.id);
    // A window change later still leaves the cut in force.
    shape.lift_governor_cuts();
    // The settings still ask for 3x, so lifting the governor's cuts would raise the scale if the
    // run's cut did not hold it at 1.
    EXPECT_EQ(shape.render_scale, 1);
}

TEST_F(CheckFixture, FallBackAt1xWithoutAntialiasingCutsNothing)
{
    // The fixture already sets a render scale of 1, so with antialiasing at 1 as well there is
    // nothing left to lower.
    settings.antialiasing = 1;
    choice.gpu_fallback("its pictures aren't the CPU's", true);
    // The whole log is searched because the cut's line, if there were one, would come before the
    // fall-back's and not be the last.
    EXPECT_FALSE(has_line("the 3D on the CPU: drawn at 1x"));
    EXPECT_TRUE(choice.cut_note.empty());
    EXPECT_FALSE(choice.note.cut);
    EXPECT_FALSE(shape.run_cut);
}

}  // namespace

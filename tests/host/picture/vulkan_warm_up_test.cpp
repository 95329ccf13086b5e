// The Vulkan driver's early load: when it is due, the GPU start's marker
// around it, and the real load on the installed driver (lavapipe here).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/picture/renderer_choice.h"
#include "host/picture/vulkan_warm_up.h"
#include "host/temp_folder.h"

namespace {

// Sets or unsets a variable for one case, and puts it back after.
struct EnvCase {
    const char* name;
    std::optional<std::string> old;
    EnvCase(const char* n, const char* value) : name(n)
    {
        if (const char* was = std::getenv(n))
            old = was;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvCase()
    {
        if (old)
            setenv(name, old->c_str(), 1);
        else
            unsetenv(name);
    }
};

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(VulkanWarmUp, DueOnlyWhenSdlsGpuRendererIsTriedOnVulkanWithoutAMarker)
{
    struct Case {
        int mode;
        const char* render_driver;
        const char* gpu_driver;
        bool marker;
        bool due;
    } cases[] = {
        {host::RENDER_AUTO, nullptr, nullptr, false, true},
        {host::RENDER_GPU, nullptr, nullptr, false, true},
        {host::RENDER_CPU, nullptr, nullptr, false, false},
        {host::RENDER_AUTO, "software", nullptr, false, false},
        {host::RENDER_AUTO, "", nullptr, false, false},
        {host::RENDER_AUTO, nullptr, "vulkan", false, true},
        {host::RENDER_AUTO, nullptr, "Vulkan", false, true},
        {host::RENDER_AUTO, nullptr, "direct3d12", false, false},
        {host::RENDER_AUTO, nullptr, nullptr, true, false},
        {host::RENDER_GPU, nullptr, "vulkan", true, false},
    };
    for (const Case& c : cases) {
        kxtest::TempFolder folder;
        const std::string marker = folder / host::GPU_MARKER;
        if (c.marker)
            std::ofstream(marker) << "an older build";
        EnvCase render("SDL_RENDER_DRIVER", c.render_driver), gpu("SDL_GPU_DRIVER", c.gpu_driver);
        EXPECT_EQ(host::vulkan_warm_up_due(c.mode, marker), c.due)
            << c.mode << " " << (c.render_driver ? c.render_driver : "-") << " "
            << (c.gpu_driver ? c.gpu_driver : "-") << " " << c.marker;
    }
}

// A machine has only a device that draws on the CPU when every device it
// lists is of the CPU's type or named as a software driver.
TEST(VulkanWarmUp, SoftwareOnlyWhenNoListedDeviceIsAGpu)
{
    using Device = host::VulkanWarmUp::Device;
    struct Case {
        std::vector<Device> devices;
        std::string software_only;
    } cases[] = {
        {{}, ""},
        {{{true, "llvmpipe (LLVM 19.1.7, 256 bits)"}}, "llvmpipe (LLVM 19.1.7, 256 bits)"},
        {{{true, "llvmpipe (LLVM 19.1.7, 256 bits)"}, {true, "SwiftShader Device (Subzero)"}},
         "llvmpipe (LLVM 19.1.7, 256 bits)"},
        {{{false, "SwiftShader Device (LLVM 10.0.0)"}}, "SwiftShader Device (LLVM 10.0.0)"},
        {{{true, "llvmpipe (LLVM 19.1.7, 256 bits)"}, {false, "AMD Radeon RX 7600 (RADV NAVI33)"}}, ""},
        {{{false, "Intel(R) UHD Graphics 620 (KBL GT2)"}, {true, "llvmpipe (LLVM 19.1.7, 256 bits)"}}, ""},
        {{{true, ""}}, "?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::VulkanWarmUp::software_only_of(c.devices), c.software_only) << c.devices.size();
}

// A driver that crashes while it loads leaves the marker naming this build,
// as a crash while SDL starts its gpu renderer does; a load that ends
// removes it.
TEST(VulkanWarmUp, TheMarkerNamesTheBuildWhileTheDriverLoadsAndGoesAfter)
{
    kxtest::TempFolder folder;
    const std::string marker = folder / host::GPU_MARKER;
    std::optional<std::string> during;
    host::VulkanWarmUp warm;
    warm.start(marker, "v9 Jan 1 2026 abc1234", [&] { during = read_file(marker); });
    warm.wait();
    ASSERT_TRUE(during.has_value()) << "no marker while the driver loaded";
    EXPECT_EQ(*during, "v9 Jan 1 2026 abc1234");
    EXPECT_FALSE(read_file(marker).has_value()) << "the marker stayed after the load";
    EXPECT_FALSE(warm.loaded());
    warm.release();
}

TEST(VulkanWarmUp, LoadsTheInstalledDriverAndLetsItGo)
{
    kxtest::TempFolder folder;
    const std::string marker = folder / host::GPU_MARKER;
    host::VulkanWarmUp warm;
    warm.start(marker, "build");
    warm.wait();
    EXPECT_TRUE(warm.loaded()) << "no Vulkan instance: is a Vulkan driver (mesa-vulkan-drivers) installed?";
    EXPECT_FALSE(read_file(marker).has_value());
    // This machine has no GPU: lavapipe's device, named llvmpipe, is all there is.
    EXPECT_EQ(warm.software_only().rfind("llvmpipe", 0), 0u) << warm.software_only();
    warm.release();
    EXPECT_FALSE(warm.loaded());
    // A second start after the release is a start of its own.
    warm.start(marker, "build");
    warm.release();
    EXPECT_FALSE(read_file(marker).has_value());
}

}  // namespace

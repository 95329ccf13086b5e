// The Vulkan driver loaded on a thread of its own while the ROMs load. On a
// machine without a GPU, Vulkan's loader and the CPU's Vulkan driver take
// about a quarter of a second to load their libraries and start, which SDL's
// gpu renderer would otherwise spend on the main thread after the ROMs. The
// instance made for it is kept until the renderer is made, so the driver's
// libraries stay loaded for SDL; then it goes.
//
// A driver may crash while it starts: the GPU start's marker (renderer
// choice) holds the build id while the driver loads and is removed when it is
// done, so the next start of this build skips SDL's gpu renderer as it would
// after a crash while starting it. Main thread only, but for the thread it
// starts; `wait` joins that thread.
#pragma once
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace host {

// Whether this start tries SDL's gpu renderer on Vulkan with no marker in the
// way, so the driver can load alongside the ROMs: the 3D renderer mode is
// not the CPU's, neither SDL_RENDER_DRIVER nor another SDL_GPU_DRIVER is
// named, and no marker file is there (a marker is left as it is for the
// renderer choice to read).
bool vulkan_warm_up_due(int renderer_mode, const std::string& marker_path);

class VulkanWarmUp {
public:
    VulkanWarmUp() = default;
    VulkanWarmUp(const VulkanWarmUp&) = delete;
    VulkanWarmUp& operator=(const VulkanWarmUp&) = delete;
    ~VulkanWarmUp();

    // Writes the marker and loads the driver, on a thread. `load`, when
    // given, is what the thread runs instead of the driver's load (tests).
    void start(const std::string& marker_path, const std::string& build_id, std::function<void()> load = {});
    // The thread done: the driver loaded or failed, the marker removed.
    void wait();
    // After the renderer is made: the instance and the library go.
    void release();

    // An instance was made (after `wait`).
    bool loaded() const { return instance_ != nullptr; }
    // After `wait`: the name of the first device listed when every device
    // draws on the CPU (a software driver, lavapipe, is all this machine
    // has); empty when none was listed or a GPU is among them.
    const std::string& software_only() const { return software_only_; }

    // Of the devices listed (their types and names), the first's name when
    // every one draws on the CPU, else empty.
    struct Device {
        bool cpu = false;  // the driver's own type for it says the CPU draws
        std::string name;
    };
    static std::string software_only_of(const std::vector<Device>& devices);

private:
    void load_driver();

    std::thread thread_;
    std::string software_only_;
    void* library_ = nullptr;
    void* instance_ = nullptr;          // VkInstance
    void* destroy_instance_ = nullptr;  // PFN_vkDestroyInstance
};

}  // namespace host

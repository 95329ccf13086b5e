/*
 * Decides whether Vulkan may be loaded early, then does it on a second thread by making an
 * instance and listing its devices. `start` launches the thread and `wait` joins it. The thread
 * writes the instance, the library handle and the software device's name without a lock, so they
 * may be read only after the join. `release` joins too, then undoes the load in reverse order.
 */
#include "host/picture/vulkan_warm_up.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vulkan/vulkan.h>

#include "host/common/env.h"
#include "host/picture/renderer_choice.h"

namespace host {

bool vulkan_warm_up_due(int renderer_mode, const std::string& marker_path)
{
    if (renderer_mode == RENDER_CPU || env_set("SDL_RENDER_DRIVER"))
        return false;
    if (const char* driver = std::getenv("SDL_GPU_DRIVER"); driver && strcasecmp(driver, "vulkan") != 0)
        return false;
    // Opened for reading, so the test itself cannot create the marker.
    std::FILE* marker = std::fopen(marker_path.c_str(), "rb");
    if (marker) {
        std::fclose(marker);
        return false;
    }
    return true;
}

// The join inside matters here: destroying a std::thread that is still joinable ends the program.
VulkanWarmUp::~VulkanWarmUp() { release(); }

void VulkanWarmUp::start(const std::string& marker_path, const std::string& build_id, std::function<void()> load)
{
    // A finished thread stays joinable until `wait`, so a second start before that does nothing.
    if (thread_.joinable())
        return;
    thread_ = std::thread([this, marker_path, build_id, load = std::move(load)] {
        write_gpu_marker(marker_path, build_id);
        if (load)
            load();
        else
            load_driver();
        // Reached after a failed load as well, since `load_driver` merely returns then.
        std::remove(marker_path.c_str());
    });
}

void VulkanWarmUp::wait()
{
    if (thread_.joinable())
        thread_.join();
}

void VulkanWarmUp::release()
{
    // Join first, as the thread may still be setting the fields below. The instance goes before
    // the library, which holds the code that destroys it.
    wait();
    if (instance_ && destroy_instance_)
        reinterpret_cast<PFN_vkDestroyInstance>(destroy_instance_)(static_cast<VkInstance>(instance_), nullptr);
    instance_ = nullptr;
    destroy_instance_ = nullptr;
    if (library_)
        dlclose(library_);
    library_ = nullptr;
}

// The loader loads every installed driver when an instance is made; a driver
// starts (the CPU's driver builds its code generator) when its devices are
// listed.
void VulkanWarmUp::load_driver()
{
    library_ = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library_)
        return;
    const auto get = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library_, "vkGetInstanceProcAddr"));
    const auto create =
        get ? reinterpret_cast<PFN_vkCreateInstance>(get(VK_NULL_HANDLE, "vkCreateInstance")) : nullptr;
    if (!create)
        return;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (create(&info, nullptr, &instance) != VK_SUCCESS)
        return;
    // Stored before the devices are listed, so `release` can destroy the instance even when the
    // listing fails.
    instance_ = instance;
    destroy_instance_ = reinterpret_cast<void*>(get(instance, "vkDestroyInstance"));
    const auto list = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get(instance, "vkEnumeratePhysicalDevices"));
    const auto properties =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get(instance, "vkGetPhysicalDeviceProperties"));
    uint32_t count = 0;
    if (!list || list(instance, &count, nullptr) != VK_SUCCESS || count == 0 || !properties)
        return;
    std::vector<VkPhysicalDevice> handles(count);
    // Only errors are negative. VK_INCOMPLETE is positive and passes, and the resize below then
    // keeps just the handles that were written.
    if (list(instance, &count, handles.data()) < 0)
        return;
    handles.resize(count);
    std::vector<Device> devices;
    for (VkPhysicalDevice handle : handles) {
        VkPhysicalDeviceProperties p{};
        properties(handle, &p);
        devices.push_back({p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU,
                           std::string(p.deviceName, strnlen(p.deviceName, sizeof p.deviceName))});
    }
    software_only_ = software_only_of(devices);
}

std::string VulkanWarmUp::software_only_of(const std::vector<Device>& devices)
{
    for (const Device& d : devices)
        if (!d.cpu && !software_gpu_name(d.name))
            return {};
    // A nameless first device gives "?", so that an empty result still means no devices or a GPU
    // among them.
    return devices.empty() ? std::string() : devices.front().name.empty() ? std::string("?") : devices.front().name;
}

}  // namespace host

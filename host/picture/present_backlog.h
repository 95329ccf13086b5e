// How far the device may run behind the pictures handed to it. SDL's GPU
// renderer waits for the device only when it takes a swapchain image, which it
// does not for a hidden window (the test runs' window); then nothing holds the
// loop back, and submitted pictures pile up on the queue whenever the device
// takes longer to draw them than the loop takes to make them (a software
// Vulkan device on a busy CPU, behind a menu page that uploads nothing).
// Each waiting command buffer keeps its own descriptor sets, and Mesa's
// software device maps a page of memory for every set: a few seconds of
// backlog passed the kernel's count of mappings a process may hold, and the
// driver then wrote through the mapping that failed.
#pragma once
#include <array>
#include <cstddef>

struct SDL_Renderer;
struct SDL_GPUDevice;
struct SDL_GPUFence;

namespace host {

struct PresentBacklog {
    // Pictures the device may still be working on when the next is handed over.
    static constexpr size_t DEPTH = 2;
    SDL_GPUDevice* device = nullptr;
    std::array<SDL_GPUFence*, DEPTH> fences{};
    size_t next = 0;
    bool failed = false;  // the renderer has no GPU device, or a mark could not be submitted
};

// Called right after SDL_RenderPresent: marks the end of this picture's work
// on the renderer's device and waits until the mark DEPTH pictures back has
// passed. Does nothing on renderers without a GPU device.
void bound_present_backlog(PresentBacklog& backlog, SDL_Renderer* renderer);

// Releases the marks (before the renderer is destroyed, or its device reset);
// the next picture starts afresh.
void release_present_backlog(PresentBacklog& backlog);

}  // namespace host

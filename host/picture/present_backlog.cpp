#include "host/picture/present_backlog.h"

#include <SDL3/SDL_gpu.h>
#include <SDL3/SDL_render.h>

namespace host {

void bound_present_backlog(PresentBacklog& backlog, SDL_Renderer* renderer)
{
    if (backlog.failed || !renderer)
        return;
    if (!backlog.device) {
        backlog.device = SDL_GetGPURendererDevice(renderer);
        if (!backlog.device) {
            backlog.failed = true;
            return;
        }
    }
    SDL_GPUFence*& slot = backlog.fences[backlog.next];
    if (slot) {
        SDL_WaitForGPUFences(backlog.device, true, &slot, 1);
        SDL_ReleaseGPUFence(backlog.device, slot);
        slot = nullptr;
    }
    // One queue runs everything in the order it was submitted, so an empty
    // command buffer's fence passes once the picture just presented is done.
    SDL_GPUCommandBuffer* mark = SDL_AcquireGPUCommandBuffer(backlog.device);
    slot = mark ? SDL_SubmitGPUCommandBufferAndAcquireFence(mark) : nullptr;
    if (!slot) {
        release_present_backlog(backlog);
        backlog.failed = true;
        return;
    }
    backlog.next = (backlog.next + 1) % PresentBacklog::DEPTH;
}

void release_present_backlog(PresentBacklog& backlog)
{
    for (SDL_GPUFence* f : backlog.fences)
        if (f && backlog.device)
            SDL_ReleaseGPUFence(backlog.device, f);
    backlog = PresentBacklog{};
}

}  // namespace host

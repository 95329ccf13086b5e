// The bound on the pictures the GPU still owes, in a hidden window on SDL's
// GPU renderer (lavapipe under Xvfb): there SDL presents without waiting for
// the device, so each picture below gives the device far more to draw than
// the loop takes to hand it over, and only the bound keeps the backlog short.
#include <gtest/gtest.h>

#include <vector>

#include <SDL3/SDL.h>

#include "host/picture/present_backlog.h"

namespace {

TEST(PresentBacklog, APictureIsDoneOnTheDeviceTwoPresentsLater)
{
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("backlog", 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateRenderer(window, "gpu");
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_GPUDevice* device = SDL_GetGPURendererDevice(renderer);
    ASSERT_NE(device, nullptr);
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, 256, 256);
    ASSERT_NE(texture, nullptr) << SDL_GetError();
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);

    host::PresentBacklog backlog;
    // A fence submitted right after each picture: it passes when the device
    // has finished that picture.
    std::vector<SDL_GPUFence*> done;
    constexpr int PICTURES = 6;
    for (int k = 0; k < PICTURES; ++k) {
        for (int i = 0; i < 40; ++i)
            SDL_RenderTexture(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        SDL_GPUCommandBuffer* probe = SDL_AcquireGPUCommandBuffer(device);
        ASSERT_NE(probe, nullptr) << SDL_GetError();
        done.push_back(SDL_SubmitGPUCommandBufferAndAcquireFence(probe));
        ASSERT_NE(done.back(), nullptr) << SDL_GetError();
        host::bound_present_backlog(backlog, renderer);
        if (k >= int(host::PresentBacklog::DEPTH)) {
            EXPECT_TRUE(SDL_QueryGPUFence(device, done[size_t(k) - host::PresentBacklog::DEPTH]))
                << "picture " << k - int(host::PresentBacklog::DEPTH) << " still owed after picture " << k;
        }
    }
    EXPECT_FALSE(backlog.failed);

    SDL_WaitForGPUIdle(device);
    for (SDL_GPUFence* f : done)
        SDL_ReleaseGPUFence(device, f);
    host::release_present_backlog(backlog);
    EXPECT_EQ(backlog.device, nullptr);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace

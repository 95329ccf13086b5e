// Texture uploads that skip SDL's per-call staging on its GPU renderer. There
// SDL_UpdateTexture (and the unlock of a streaming texture) makes a new
// transfer buffer for every call, whose fresh memory costs more than the copy
// itself on a software Vulkan device; a buffer kept per texture, cycled while
// the device still reads the last one, sends the same rows for a plain copy.
// Elsewhere (the software, OpenGL and Vulkan renderers) the callers keep
// SDL's own calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_GPUDevice;
struct SDL_GPUTransferBuffer;

namespace host {

class TextureUploads {
public:
    TextureUploads() = default;
    TextureUploads(const TextureUploads&) = delete;
    TextureUploads& operator=(const TextureUploads&) = delete;

    // Follows the renderer (null: none). Buffers of another renderer's
    // device are let go.
    void use(SDL_Renderer* renderer);

    // The upload goes on a command buffer of its own, submitted at once:
    // ahead of everything the renderer has queued since its last present.
    // So it may only be used while nothing queued reads the texture:
    // `composed` marks that the picture was laid into the renderer's queue,
    // `presented` that the queue went to the device.
    void composed() { queued_ = true; }
    void presented() { queued_ = false; }

    // Rows [y, y + rows) of a 4-byte-a-pixel texture as one block of
    // `pitch`-byte rows to fill, or null where SDL's own calls must serve.
    uint8_t* begin(SDL_Texture* texture, int y, int rows, size_t& pitch);
    // Sends the rows begin gave; false when it could not (the texture then
    // holds what it held).
    bool finish();
    // Lets the buffers go (before the renderer goes; what is not let go
    // goes with the renderer's device).
    void release();

private:
    struct Slot {
        SDL_Texture* texture = nullptr;
        SDL_GPUTransferBuffer* buffer = nullptr;
        uint32_t size = 0;
    };
    SDL_Renderer* renderer_ = nullptr;
    SDL_GPUDevice* device_ = nullptr;
    bool queued_ = false;
    std::vector<Slot> slots_;
    Slot* open_ = nullptr;
    int open_y_ = 0, open_rows_ = 0, open_w_ = 0;
};

}  // namespace host

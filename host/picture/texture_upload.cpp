/*
 * Fills textures through transfer buffers of the GPU device itself, one kept for each texture and
 * reused from picture to picture. `use` finds the device, `begin` maps the texture's buffer for
 * the caller to write rows into, and `finish` unmaps it and submits a copy of those rows. Between
 * the two, `open_` and the fields beside it remember which rows are under way. A null from `begin`
 * or a false from `finish` leaves the upload to the caller.
 */
#include "host/picture/texture_upload.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// A handful of textures take uploads (the layers, the 3D picture, the
// panorama); past this many the oldest buffer goes.
constexpr size_t MOST_SLOTS = 8;

}  // namespace

void TextureUploads::use(SDL_Renderer* renderer)
{
    if (renderer == renderer_)
        return;
    // Goes before the new device is stored: the buffers have to be released on the device that
    // made them.
    release();
    renderer_ = renderer;
    const char* name = renderer ? SDL_GetRendererName(renderer) : nullptr;
    // With a renderer of another name the device stays null, and `begin` then turns every call
    // down.
    device_ = name && std::strcmp(name, "gpu") == 0 ? SDL_GetGPURendererDevice(renderer) : nullptr;
}

uint8_t* TextureUploads::begin(SDL_Texture* texture, int y, int rows, size_t& pitch)
{
    // Dropped first, since erasing or adding a slot below may move the element it points to.
    open_ = nullptr;
    if (!device_ || queued_ || !texture || rows <= 0 || SDL_BYTESPERPIXEL(texture->format) != 4 ||
        SDL_ISPIXELFORMAT_FOURCC(texture->format) || y < 0 || y + rows > texture->h)
        return nullptr;
    if (!SDL_GetPointerProperty(SDL_GetTextureProperties(texture), SDL_PROP_TEXTURE_GPU_TEXTURE_POINTER, nullptr))
        return nullptr;
    // The buffer is sized for the whole texture, whatever rows are asked, so later calls with
    // other rows can share it: 1008 x 512 takes 2,064,384 bytes. The 64-bit product cannot wrap
    // before the limit is tested.
    const uint64_t whole = uint64_t(texture->w) * uint64_t(texture->h) * 4;
    if (whole == 0 || whole > 0x7fffffffu)
        return nullptr;
    auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.texture == texture; });
    if (it == slots_.end()) {
        if (slots_.size() >= MOST_SLOTS) {
            SDL_ReleaseGPUTransferBuffer(device_, slots_.front().buffer);
            slots_.erase(slots_.begin());
        }
        slots_.push_back(Slot{texture, nullptr, 0});
        it = slots_.end() - 1;
    }
    // Slots are found by the texture's address alone, so a larger texture may match an old slot. A
    // buffer that is big enough stays.
    if (it->buffer && it->size < whole) {
        SDL_ReleaseGPUTransferBuffer(device_, it->buffer);
        it->buffer = nullptr;
    }
    if (!it->buffer) {
        SDL_GPUTransferBufferCreateInfo info{};
        info.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
        info.size = uint32_t(whole);
        it->buffer = SDL_CreateGPUTransferBuffer(device_, &info);
        it->size = it->buffer ? uint32_t(whole) : 0;
        if (!it->buffer)
            return nullptr;
    }
    // Cycling: while the device still copies from the last picture's
    // buffer, the map hands out another instead of waiting.
    auto* bytes = static_cast<uint8_t*>(SDL_MapGPUTransferBuffer(device_, it->buffer, true));
    if (!bytes)
        return nullptr;
    open_ = &*it;
    open_y_ = y;
    open_rows_ = rows;
    open_w_ = texture->w;
    pitch = size_t(texture->w) * 4;
    return bytes;
}

bool TextureUploads::finish()
{
    Slot* slot = open_;
    open_ = nullptr;
    if (!slot)
        return false;
    SDL_UnmapGPUTransferBuffer(device_, slot->buffer);
    auto* target = static_cast<SDL_GPUTexture*>(
        SDL_GetPointerProperty(SDL_GetTextureProperties(slot->texture), SDL_PROP_TEXTURE_GPU_TEXTURE_POINTER, nullptr));
    SDL_GPUCommandBuffer* commands = target ? SDL_AcquireGPUCommandBuffer(device_) : nullptr;
    if (!commands)
        return false;
    SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(commands);
    if (!pass) {
        SDL_CancelGPUCommandBuffer(commands);
        return false;
    }
    SDL_GPUTextureTransferInfo from{};
    // The rows lie at the start of the buffer whatever `y` was; only the target region carries the
    // offset.
    from.transfer_buffer = slot->buffer;
    from.pixels_per_row = uint32_t(open_w_);
    from.rows_per_layer = uint32_t(open_rows_);
    SDL_GPUTextureRegion to{};
    to.texture = target;
    to.y = uint32_t(open_y_);
    to.w = uint32_t(open_w_);
    to.h = uint32_t(open_rows_);
    to.d = 1;
    // No cycling of the texture here: it could lose the rows outside the region.
    SDL_UploadToGPUTexture(pass, &from, &to, false);
    SDL_EndGPUCopyPass(pass);
    return SDL_SubmitGPUCommandBuffer(commands);
}

void TextureUploads::release()
{
    for (const Slot& s : slots_)
        if (s.buffer && device_)
            SDL_ReleaseGPUTransferBuffer(device_, s.buffer);
    slots_.clear();
    open_ = nullptr;
    queued_ = false;
    renderer_ = nullptr;
    device_ = nullptr;
}

}  // namespace host

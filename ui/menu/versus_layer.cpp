/*
 * Puts the card's triangles on the renderer, either directly or by way of a texture made once and
 * copied afterwards. Draw chooses the way, Keep makes and tests the texture, and Release drops it.
 * The texture is tied to the renderer and size it was made for, and a change of either makes Draw
 * call Keep again. Whenever the copy cannot be used, Draw falls back to the triangles.
 */
#include "ui/menu/versus_layer.h"

#include "ui/menu/geometry.h"

namespace {

void DrawMeshes(SDL_Renderer* r, int width, int height, float fade) {
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    for (const menu_geometry::Mesh& m : menu_geometry::versus(width, height, fade))
        SDL_RenderGeometry(r, nullptr, m.vertices.data(), int(m.vertices.size()), m.indices.data(), int(m.indices.size()));
}

} // namespace

void VersusLayer::Release() {
    if (kept_) SDL_DestroyTexture(kept_);
    kept_ = nullptr;
    renderer_ = nullptr;
    w_ = h_ = 0;
    opaque_ = false;
}

// Draws the layer into a texture cleared to see-through, then reads it back
// once: only a picture with every pixel opaque stands in for the layer over
// whatever lies under it.
bool VersusLayer::Keep(SDL_Renderer* r, int width, int height) {
    Release();
    renderer_ = r;
    w_ = width, h_ = height;
    kept_ = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
    if (!kept_) return false;
    SDL_Texture* before = SDL_GetRenderTarget(r);
    if (!SDL_SetRenderTarget(r, kept_)) return false;
    Uint8 cr = 0, cg = 0, cb = 0, ca = 0;
    SDL_GetRenderDrawColor(r, &cr, &cg, &cb, &ca);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
    SDL_RenderClear(r);
    SDL_SetRenderDrawColor(r, cr, cg, cb, ca);
    DrawMeshes(r, width, height, 1.0f);
    // This reads the current render target, so it must come before the old target is put back.
    // That in turn happens before the check for failure, so a failed read does not leave drawing
    // aimed at the texture.
    SDL_Surface* shot = SDL_RenderReadPixels(r, nullptr);
    SDL_SetRenderTarget(r, before);
    if (!shot) return false;
    SDL_Surface* argb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(shot);
    if (!argb) return false;
    // A read-back of another size would prove nothing about the rest of the picture, so it counts
    // as not opaque.
    bool all = argb->w == width && argb->h == height;
    for (int y = 0; all && y < argb->h; ++y) {
        const Uint32* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) + y * argb->pitch);
        for (int x = 0; x < argb->w; ++x)
            if ((row[x] >> 24) != 0xFF) {
                all = false;
                break;
            }
    }
    SDL_DestroySurface(argb);
    opaque_ = all;
    SDL_SetTextureBlendMode(kept_, SDL_BLENDMODE_NONE);
    return opaque_;
}

void VersusLayer::Draw(SDL_Renderer* r, int width, int height, float fade, bool software) {
    copied_ = false;
    if (software && fade >= 1.0f && width > 0 && height > 0) {
        const bool have = kept_ && renderer_ == r && w_ == width && h_ == height;
        // A texture that exists but failed the test is not made again for the same renderer and
        // size: have is true, opaque_ is false, and the triangles are drawn. If the texture could
        // not be created, the next call tries again.
        if ((have && opaque_) || (!have && Keep(r, width, height))) {
            const SDL_FRect all{0, 0, float(width), float(height)};
            copied_ = SDL_RenderTexture(r, kept_, nullptr, &all);
            if (copied_) return;
        }
    }
    DrawMeshes(r, width, height, fade);
}

/*
 * Carries out the picture composition's drawing steps with SDL's renderer. The textures live in
 * the shared PictureState, not in the painter: some steps only look them up by layer, while the
 * boss, flag, filter and colour steps create theirs on first use and keep them for later pictures.
 * With colours on, the drawing between begin_colours and end_colours goes to an off-screen target,
 * which end_colours then draws to the earlier target. finish comes last and tells the texture
 * uploads that the composition is done.
 */
#include "host/picture/sdl_painter.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstring>

#include "host/picture/flags.h"
#include "host/picture/screen_filter.h"

namespace host {

namespace {

// The target the composition goes to when colours are on: the output's size.
SDL_Texture* colour_target(PictureState& s, int w, int h)
{
    if (s.colour_target && s.colour_target_w == w && s.colour_target_h == h)
        return s.colour_target;
    if (s.colour_target)
        SDL_DestroyTexture(s.colour_target);
    // The size is stored again only after the texture was made, so the state never describes a
    // target that doesn't exist.
    s.colour_target_w = s.colour_target_h = 0;
    s.colour_target = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!s.colour_target)
        return nullptr;
    SDL_SetTextureScaleMode(s.colour_target, SDL_SCALEMODE_NEAREST);
    SDL_SetTextureBlendMode(s.colour_target, SDL_BLENDMODE_NONE);
    s.colour_target_w = w;
    s.colour_target_h = h;
    return s.colour_target;
}

}  // namespace

SdlPainter::SdlPainter(PictureState& state) : s_(state), r_(state.renderer) {}

SDL_Texture* SdlPainter::texture(Layer layer) const
{
    switch (layer) {
    case Layer::back:
        return s_.back_texture;
    case Layer::front:
        return s_.front_texture;
    case Layer::picture:
        return s_.picture_texture;
    case Layer::gpu_picture:
        // The state holds a pointer to the texture pointer, so a texture replaced by its owner is
        // picked up at the next lookup.
        return s_.gpu.output ? *s_.gpu.output : nullptr;
    case Layer::panorama:
        return s_.panorama_texture;
    }
    return nullptr;
}

bool SdlPainter::size(Layer layer, float& w, float& h) const
{
    SDL_Texture* t = texture(layer);
    // Without a texture, w and h stay as the caller set them, so the result must be tested before
    // they are used.
    return t && SDL_GetTextureSize(t, &w, &h);
}

// The GPU renderer's texture coordinates run on across the strips; SDL's
// software renderer steps through each strip's source rows on its own,
// which lands otherwise.
bool SdlPainter::strips_match() const
{
    const char* name = SDL_GetRendererName(r_);
    return name && std::strcmp(name, "gpu") == 0;
}

void SdlPainter::clear()
{
    SDL_SetRenderDrawColor(r_, 0, 0, 0, 255);
    SDL_RenderClear(r_);
}

void SdlPainter::fill(float x, float y, float w, float h, uint32_t argb)
{
    if (w <= 0 || h <= 0)
        return;
    // The top byte of argb is ignored and the colour is drawn with alpha 255; the casts keep the
    // low 8 bits, so 0xFF112233 gives 0x11, 0x22, 0x33.
    SDL_SetRenderDrawColor(r_, Uint8(argb >> 16), Uint8(argb >> 8), Uint8(argb), 255);
    const SDL_FRect rect{x, y, w, h};
    SDL_RenderFillRect(r_, &rect);
}

void SdlPainter::draw(Layer layer, const SDL_FRect& src, const SDL_FRect& dst, bool flip_x, bool flip_y,
                      bool linear, float alpha)
{
    SDL_Texture* t = texture(layer);
    if (!t)
        return;
    // The scale mode stays with the texture, and one layer may be drawn both ways, so it is set at
    // each draw.
    SDL_SetTextureScaleMode(t, linear ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    // Alpha has to lie from 0 to 1 to fit the byte; 0.5 becomes 128. It too stays with the
    // texture, so it goes back to 255 after the draw, or later draws of this layer would be faint.
    if (alpha < 1)
        SDL_SetTextureAlphaMod(t, Uint8(std::lroundf(alpha * 255)));
    // Half a turn about the centre of dst swaps both left with right and top with bottom, which
    // equals the two flips together.
    if (flip_x && flip_y)
        SDL_RenderTextureRotated(r_, t, &src, &dst, 180, nullptr, SDL_FLIP_NONE);
    else if (flip_x || flip_y)
        SDL_RenderTextureRotated(r_, t, &src, &dst, 0, nullptr, flip_x ? SDL_FLIP_HORIZONTAL : SDL_FLIP_VERTICAL);
    else
        SDL_RenderTexture(r_, t, &src, &dst);
    if (alpha < 1)
        SDL_SetTextureAlphaMod(t, 255);
}

void SdlPainter::fade(Layer layer, const SDL_FRect& src, const SDL_FRect& dst, bool linear, float left, float right)
{
    SDL_Texture* t = texture(layer);
    float tw = 0, th = 0;
    if (!t || !SDL_GetTextureSize(t, &tw, &th) || tw <= 0 || th <= 0)
        return;
    SDL_SetTextureScaleMode(t, linear ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    const float x0 = dst.x, x1 = dst.x + dst.w, y0 = dst.y, y1 = dst.y + dst.h;
    // Geometry takes texture coordinates as fractions of the texture, not in pixels: with a width
    // of 496, a source from 124 to 372 becomes 0.25 to 0.75.
    const float u0 = src.x / tw, u1 = (src.x + src.w) / tw, v0 = src.y / th, v1 = (src.y + src.h) / th;
    const SDL_FColor ca{1, 1, 1, left}, cb{1, 1, 1, right};
    // The left corners carry one alpha and the right corners the other, and the renderer blends
    // between them across the quad. The indices split it into two triangles along the diagonal
    // from corner 0 to corner 2.
    const SDL_Vertex quad[4] = {{{x0, y0}, ca, {u0, v0}}, {{x1, y0}, cb, {u1, v0}},
                                {{x1, y1}, cb, {u1, v1}}, {{x0, y1}, ca, {u0, v1}}};
    const int index[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(r_, t, quad, 4, index, 6);
}

void SdlPainter::boss(const uint32_t* cell, const SDL_FRect& src, const SDL_FRect& dst)
{
    if (!s_.boss_texture) {
        s_.boss_texture = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 73, 96);
        if (!s_.boss_texture)
            return;
        SDL_SetTextureBlendMode(s_.boss_texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(s_.boss_texture, SDL_SCALEMODE_NEAREST);
    }
    // The cell is uploaded at each call, as its contents may differ under the same pointer. It
    // must hold 73 x 96 words without gaps between rows.
    SDL_UpdateTexture(s_.boss_texture, nullptr, cell, 73 * 4);
    SDL_RenderTexture(r_, s_.boss_texture, &src, &dst);
}

void SdlPainter::flag(int player, const std::string& code, const SDL_Surface& atlas, int x, int y,
                      const SDL_FRect& dst)
{
    FlagTextures& f = s_.flags;
    // Pixels are uploaded only when the player's code changes; the texture itself is reused. A new
    // atlas picture under an unchanged code would therefore not show.
    if (!f.texture[player] || f.code[player] != code) {
        if (!f.texture[player]) {
            f.texture[player] =
                SDL_CreateTexture(r_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, FLAG_W, FLAG_H);
            if (!f.texture[player])
                return;
            SDL_SetTextureBlendMode(f.texture[player], SDL_BLENDMODE_BLEND);
            SDL_SetTextureScaleMode(f.texture[player], SDL_SCALEMODE_LINEAR);
        }
        // Points at the flag's first pixel inside the atlas; passing the atlas's own pitch then
        // steps over the neighbouring flags from row to row. With a pitch of 4096, x = 10 and y =
        // 2 start at byte 8232. The atlas must have 4 bytes a pixel in the texture's format.
        const auto* at = static_cast<const uint8_t*>(atlas.pixels) + size_t(y) * size_t(atlas.pitch) + size_t(x) * 4;
        SDL_UpdateTexture(f.texture[player], nullptr, at, atlas.pitch);
        f.code[player] = code;
    }
    SDL_RenderTexture(r_, f.texture[player], nullptr, &dst);
}

void SdlPainter::clip(const SDL_Rect* rect) { SDL_SetRenderClipRect(r_, rect); }

bool SdlPainter::clipped() const { return SDL_RenderClipEnabled(r_); }

bool SdlPainter::begin_colours(int w, int h)
{
    if (s_.colours.failed)
        return false;
    // Remembered so that end_colours can go back to it, as the caller may itself be drawing into a
    // texture. On a false result the target is unchanged and end_colours does nothing.
    previous_target_ = SDL_GetRenderTarget(r_);
    target_ = colour_target(s_, w, h);
    if (target_ && !SDL_SetRenderTarget(r_, target_))
        target_ = nullptr;
    return target_ != nullptr;
}

void SdlPainter::end_colours(int w, int h, int preset, int brightness, int gamma)
{
    if (!target_)
        return;
    // The target has to be switched back first: target_ is the source of the next draw and can't
    // be drawn into itself.
    SDL_SetRenderTarget(r_, previous_target_);
    const SDL_FRect whole{0, 0, float(w), float(h)};
    draw_with_colours(s_.colours, r_, target_, &whole, preset, brightness, gamma);
    target_ = nullptr;
}

void SdlPainter::filter(int x, int y, int w, int h, int kind)
{
    // The overlay multiplies what is already there, so the picture has to be drawn before this.
    // When no overlay can be made the picture simply stays unfiltered.
    if (SDL_Texture* overlay =
            filter_overlay(r_, s_.filter_overlay, s_.filter_w, s_.filter_h, s_.filter_kind, w, h, kind)) {
        const SDL_FRect dst{float(x), float(y), float(w), float(h)};
        SDL_RenderTexture(r_, overlay, nullptr, &dst);
    }
}

// From here until the renderer presents, the textures are read by queued drawing.
void SdlPainter::finish() { s_.texture_uploads.composed(); }

}  // namespace host

/*
 * Recognises rectangles in a triangle list and draws them as texture copies at their own size.
 * AsQuads turns vertices and indices into Quads, and Draw then copies each from a cached texture
 * that already has the quad's colour in its texels. The textures come from two caches, both
 * ordered by last use: FillOf keeps solid tiles and TintOf keeps coloured copies of texels stored
 * earlier by Keep. A textured Draw therefore needs a Keep for that texture first, and Forget has
 * to run before the source texture goes away. When a step here returns false, the caller can still
 * draw the same triangles.
 */
#include "ui/rml_sdl/quads_sdl.h"

#include <algorithm>
#include <cmath>

namespace {

// A coordinate on a whole pixel (or texel), within float noise.
bool Whole(float v, int& out) {
    // A value of 12.0004 gives 12, while 12.3 is refused. The 1e7 limit keeps the conversion to
    // int in range, and below it a float can still hold each whole number. `out` is written only
    // on success.
    const float r = std::round(v);
    if (std::fabs(v - r) > 1e-3f || std::fabs(r) > 1e7f) return false;
    out = int(r);
    return true;
}

// Clamping comes first so that a channel outside 0 to 1 can't wrap round in the cast; 0.5 becomes
// 127.5 and rounds to 128.
uint8_t Byte(float c) { return uint8_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }

// Compares exactly, without a tolerance, so a gradient however faint is not taken for one colour.
bool SameColour(const SDL_FColor& a, const SDL_FColor& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Packs the colour as an ARGB8888 pixel value. The same number serves as the texel of a fill and
// as the key of both caches.
uint32_t Argb(SDL_Color c) { return uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

} // namespace

// Adding 127 before dividing rounds to nearest: 128 by 128 is 16511 / 255 = 64. A `by` of 255
// leaves the value unchanged, and two bytes can't give more than 255.
uint8_t SoftwareQuads::Modulate(unsigned value, unsigned by) { return uint8_t((value * by + 127) / 255); }

bool SoftwareQuads::AsQuads(const SDL_Vertex* v, int vertex_count, const int* idx, int index_count, int tex_w, int tex_h,
                            std::vector<Quad>& out) {
    out.clear();
    // An empty list is refused as well, so a true result means at least one quad.
    if (index_count <= 0 || index_count % 6 != 0) return false;
    for (int k = 0; k < index_count; k += 6) {
        int corner[4], n = 0;
        for (int i = 0; i < 6; ++i) {
            const int at = idx[k + i];
            if (at < 0 || at >= vertex_count) return false;
            // Collects the distinct indices of the six. A quad names four vertices and repeats two
            // of them, so a fifth distinct one, or fewer than four in the end, rules it out. Two
            // vertices at the same place but with different indices count as two.
            if (std::find(corner, corner + n, at) == corner + n) {
                if (n == 4) return false;
                corner[n++] = at;
            }
        }
        if (n != 4) return false;
        const SDL_Vertex& first = v[corner[0]];
        float xs[2] = {first.position.x, first.position.x}, ys[2] = {first.position.y, first.position.y};
        for (int c = 1; c < 4; ++c) {
            xs[0] = std::min(xs[0], v[corner[c]].position.x), xs[1] = std::max(xs[1], v[corner[c]].position.x);
            ys[0] = std::min(ys[0], v[corner[c]].position.y), ys[1] = std::max(ys[1], v[corner[c]].position.y);
        }
        // Each vertex on a corner of the box, every corner taken, one colour;
        // a texture's coordinates the same along each side.
        int seen = 0;
        float us[2] = {0, 0}, vs[2] = {0, 0};
        bool u_set[2] = {false, false}, v_set[2] = {false, false};
        for (int c = 0; c < 4; ++c) {
            const SDL_Vertex& p = v[corner[c]];
            // Exact comparison works here because the box edges were taken from these same values.
            // A vertex of a rotated or skewed shape lies on neither edge and gives -1.
            const int cx = p.position.x == xs[0] ? 0 : p.position.x == xs[1] ? 1 : -1;
            const int cy = p.position.y == ys[0] ? 0 : p.position.y == ys[1] ? 1 : -1;
            if (cx < 0 || cy < 0 || !SameColour(p.color, first.color)) return false;
            // One bit for each corner: 1 top left, 2 top right, 4 bottom left, 8 bottom right, 15
            // in all. A box without width or height has cx or cy stuck at 0, so it can't reach 15.
            seen |= 1 << (2 * cy + cx);
            if (tex_w > 0) {
                // Both vertices on a vertical side must agree on u, and both on a horizontal side
                // on v. A texture turned by 90 degrees changes u along a vertical side and fails
                // here.
                if (u_set[cx] && us[cx] != p.tex_coord.x) return false;
                if (v_set[cy] && vs[cy] != p.tex_coord.y) return false;
                us[cx] = p.tex_coord.x, u_set[cx] = true;
                vs[cy] = p.tex_coord.y, v_set[cy] = true;
            }
        }
        if (seen != 15) return false;
        // The two triangles share one diagonal, so between them they cover the box.
        int shared[2], s = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 3; j < 6; ++j)
                if (idx[k + i] == idx[k + j] && s < 2 && std::find(shared, shared + s, idx[k + i]) == shared + s)
                    shared[s++] = idx[k + i];
        if (s != 2) return false;
        const SDL_Vertex &a = v[shared[0]], &b = v[shared[1]];
        // The shared vertices must be opposite corners. Triangles that share a side instead, such
        // as top left, top right, bottom right with top left, top right, bottom left, overlap and
        // leave part of the box bare.
        if (a.position.x == b.position.x || a.position.y == b.position.y) return false;
        Quad q;
        int x0, y0, x1, y1;
        // The positions already include the caller's translation, so the same geometry can pass at
        // one offset and fail at a fractional one.
        if (!Whole(xs[0], x0) || !Whole(ys[0], y0) || !Whole(xs[1], x1) || !Whole(ys[1], y1)) return false;
        q.dst = {x0, y0, x1 - x0, y1 - y0};
        if (tex_w > 0) {
            int u0, v0, u1, v1;
            // Scales the normalised coordinates to texels: 0.25 in a texture 256 wide is texel 64.
            if (!Whole(us[0] * float(tex_w), u0) || !Whole(us[1] * float(tex_w), u1) || !Whole(vs[0] * float(tex_h), v0) ||
                !Whole(vs[1] * float(tex_h), v1))
                return false;
            // Texels at their own size, in order, inside the texture.
            if (u1 - u0 != q.dst.w || v1 - v0 != q.dst.h || u0 < 0 || v0 < 0 || u1 > tex_w || v1 > tex_h) return false;
            q.src = {u0, v0, u1 - u0, v1 - v0};
        }
        q.colour = {Byte(first.color.r), Byte(first.color.g), Byte(first.color.b), Byte(first.color.a)};
        out.push_back(q);
    }
    return true;
}

// Has to run while the renderer still exists, because SDL destroys a renderer's textures together
// with it.
SoftwareQuads::~SoftwareQuads() {
    for (Fill& f : fills_) SDL_DestroyTexture(f.texture);
    for (Tint& t : tints_) SDL_DestroyTexture(t.texture);
}

// Stores the texels without row padding, as ARGB values whatever the byte order of the source.
// Input that is null, empty or has too short a pitch is ignored; Size then reports false for that
// texture.
void SoftwareQuads::Keep(SDL_Texture* texture, const uint8_t* rgba, int w, int h, int pitch, bool bgra) {
    if (!texture || w <= 0 || h <= 0 || pitch < 4 * w) return;
    // Drops tints made from earlier texels under the same pointer, which TintOf would otherwise go
    // on returning.
    Forget(texture);
    Kept& k = kept_[texture];
    k.w = w, k.h = h;
    k.argb.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = rgba + size_t(y) * size_t(pitch) + 4 * size_t(x);
            const uint8_t r = bgra ? p[2] : p[0], b = bgra ? p[0] : p[2];
            k.argb[size_t(y) * size_t(w) + size_t(x)] = uint32_t(p[3]) << 24 | uint32_t(r) << 16 | uint32_t(p[1]) << 8 | b;
        }
}

bool SoftwareQuads::Size(SDL_Texture* texture, int& w, int& h) const {
    auto it = kept_.find(texture);
    if (it == kept_.end()) return false;
    w = it->second.w, h = it->second.h;
    return true;
}

// A texture that isn't kept has no tints, since TintOf makes them only from kept texels, hence the
// early return. The pointer is only compared here. Skipping this call would let a new texture at
// the same address pick up the old one's tints.
void SoftwareQuads::Forget(SDL_Texture* texture) {
    if (!kept_.erase(texture)) return;
    for (size_t i = 0; i < tints_.size();) {
        if (tints_[i].source != texture) {
            ++i;
            continue;
        }
        SDL_DestroyTexture(tints_[i].texture);
        tint_bytes_ -= tints_[i].bytes;
        // The index stays put after an erase, because the next entry has moved into this slot.
        tints_.erase(tints_.begin() + long(i));
    }
}

// Streaming textures: SDL's software renderer blends its static ones through
// a slower path.
SDL_Texture* SoftwareQuads::FillOf(uint32_t argb) {
    for (size_t i = 0; i < fills_.size(); ++i)
        if (fills_[i].argb == argb) {
            // Moves the hit to the end and keeps the others in order: {A, B, C} with a hit on A
            // becomes {B, C, A}. The front is thus the entry unused for longest, the one to evict.
            std::rotate(fills_.begin() + long(i), fills_.begin() + long(i) + 1, fills_.end());  // now the newest
            return fills_.back().texture;
        }
    SDL_Texture* t = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, TILE, TILE);
    if (!t) return nullptr;
    const std::vector<uint32_t> pixels(size_t(TILE) * TILE, argb);
    if (!SDL_UpdateTexture(t, nullptr, pixels.data(), TILE * 4)) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    // Evicts only once the new tile is ready, so a failure above leaves the cache as it was.
    if (fills_.size() == FILLS) {
        SDL_DestroyTexture(fills_.front().texture);
        fills_.erase(fills_.begin());
    }
    fills_.push_back({argb, t});
    return t;
}

SDL_Texture* SoftwareQuads::TintOf(SDL_Texture* texture, SDL_Color colour) {
    auto it = kept_.find(texture);
    if (it == kept_.end()) return nullptr;
    const Kept& k = it->second;
    // Alpha is part of the key, so a texture fading through many alpha values gets a separate copy
    // for each one.
    const uint32_t key = Argb(colour);
    for (size_t i = 0; i < tints_.size(); ++i)
        if (tints_[i].source == texture && tints_[i].argb == key) {
            std::rotate(tints_.begin() + long(i), tints_.begin() + long(i) + 1, tints_.end());
            return tints_.back().texture;
        }
    const size_t bytes = k.argb.size() * 4;
    // Makes room before creating the copy. A 256 x 256 tint takes 262144 bytes, so 128 of them
    // fill the 32 MiB budget. The loop also ends when the list is empty, so a texture larger than
    // the whole budget still gets its tint, as the only entry.
    while (!tints_.empty() && tint_bytes_ + bytes > TINT_BYTES) {
        SDL_DestroyTexture(tints_.front().texture);
        tint_bytes_ -= tints_.front().bytes;
        tints_.erase(tints_.begin());
    }
    SDL_Texture* t = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, k.w, k.h);
    if (!t) return nullptr;
    std::vector<uint32_t> pixels(k.argb.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t p = k.argb[i];
        // Multiplies each channel by its counterpart in the colour, alpha by alpha, so the copy
        // itself needs no colour or alpha modulation.
        pixels[i] = uint32_t(Modulate(p >> 24, colour.a)) << 24 | uint32_t(Modulate(p >> 16 & 0xFF, colour.r)) << 16 |
                    uint32_t(Modulate(p >> 8 & 0xFF, colour.g)) << 8 | Modulate(p & 0xFF, colour.b);
    }
    if (!SDL_UpdateTexture(t, nullptr, pixels.data(), k.w * 4)) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    tints_.push_back({texture, key, t, bytes});
    tint_bytes_ += bytes;
    return t;
}

bool SoftwareQuads::Draw(const Quad& q, SDL_Texture* texture) {
    if (q.dst.w <= 0 || q.dst.h <= 0) return true;  // no area: nothing to draw
    if (texture) {
        SDL_Texture* tint = TintOf(texture, q.colour);
        // Fails when the texture isn't kept or its copy couldn't be made; DrawQuads then falls
        // back to the triangles.
        if (!tint) return false;
        const SDL_FRect src{float(q.src.x), float(q.src.y), float(q.src.w), float(q.src.h)};
        const SDL_FRect dst{float(q.dst.x), float(q.dst.y), float(q.dst.w), float(q.dst.h)};
        return SDL_RenderTexture(renderer_, tint, &src, &dst);
    }
    SDL_Texture* fill = FillOf(Argb(q.colour));
    if (!fill) return false;
    // The part inside the target, tile by tile.
    int out_w = 0, out_h = 0;
    if (!SDL_GetCurrentRenderOutputSize(renderer_, &out_w, &out_h)) return false;
    // Clips first so that no tiles are spent outside the target. With x = -100, width 700 and a
    // target 500 wide, x runs from 0 to 500: one tile of 256 and one of 244. Taking the source
    // from the tile's origin is fine because all its texels are alike.
    const int x0 = std::max(q.dst.x, 0), y0 = std::max(q.dst.y, 0);
    const int x1 = std::min(q.dst.x + q.dst.w, out_w), y1 = std::min(q.dst.y + q.dst.h, out_h);
    for (int y = y0; y < y1; y += TILE)
        for (int x = x0; x < x1; x += TILE) {
            const float w = float(std::min(TILE, x1 - x)), h = float(std::min(TILE, y1 - y));
            const SDL_FRect src{0, 0, w, h}, dst{float(x), float(y), w, h};
            if (!SDL_RenderTexture(renderer_, fill, &src, &dst)) return false;
        }
    return true;
}

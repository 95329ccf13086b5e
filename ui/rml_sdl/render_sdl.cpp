/*
 * Draws the document engine's geometry and textures through an SDL renderer. The constructor
 * decides once between premultiplied and straight alpha, and that choice governs the blend mode,
 * the vertex colours from Convert and the texels of new textures, which all have to agree.
 * RenderGeometry converts vertices into a shared buffer, checks the indices, and then either hands
 * recognised quads to DrawQuads or the whole list to SDL. The vertex, index and quad buffers are
 * scratch space overwritten from call to call, so drawing is not reentrant.
 */
#include "ui/rml_sdl/render_sdl.h"

#include <algorithm>
#include <cstring>

namespace {
// What CompileGeometry hands out: the caller's spans, not copied.
struct Geometry {
    // The arrays behind both spans must stay alive and in place until ReleaseGeometry, as each
    // RenderGeometry reads them again.
    Rml::Span<const Rml::Vertex> vertices;
    Rml::Span<const int> indices;
};
} // namespace

// `quads` is set exactly when `software` is true, so testing either one selects the same path. A
// null renderer keeps the premultiplied defaults.
RenderInterface_SDL::RenderInterface_SDL(SDL_Renderer* r) : renderer(r) {
    const char* name = r ? SDL_GetRendererName(r) : nullptr;
    if (name && std::strcmp(name, SDL_SOFTWARE_RENDERER) == 0) {
        software = true;
        blend_mode = SDL_BLENDMODE_BLEND;
        quads = std::make_unique<SoftwareQuads>(r);
    }
}

// Releases the cached quad textures too, so the renderer must still exist at this point.
RenderInterface_SDL::~RenderInterface_SDL() = default;

// A null viewport means the whole target. What was drawn before stays, so the UI blends over it.
void RenderInterface_SDL::BeginOverlay() {
    SDL_SetRenderViewport(renderer, nullptr);
    SDL_SetRenderDrawBlendMode(renderer, blend_mode);
}

void RenderInterface_SDL::BeginFrame() {
    SDL_SetRenderViewport(renderer, nullptr);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawBlendMode(renderer, blend_mode);
}

void RenderInterface_SDL::EndFrame() {}

// The handle is a pointer to a heap object that ReleaseGeometry must delete exactly once.
Rml::CompiledGeometryHandle RenderInterface_SDL::CompileGeometry(Rml::Span<const Rml::Vertex> v, Rml::Span<const int> i) {
    return Rml::CompiledGeometryHandle(new Geometry{v, i});
}

void RenderInterface_SDL::ReleaseGeometry(Rml::CompiledGeometryHandle g) { delete reinterpret_cast<Geometry*>(g); }

// For straight alpha each colour is divided by alpha: red 64 with alpha 128 becomes 0.5, and alpha
// itself 128 / 255. Alpha 0 gives colour 0 instead of a division by zero.
SDL_Vertex RenderInterface_SDL::Convert(const Rml::Vertex& v, Rml::Vector2f t, bool sw) {
    SDL_Vertex out;
    out.position = {v.position.x + t.x, v.position.y + t.y};
    out.tex_coord = {v.tex_coord.x, v.tex_coord.y};
    const Rml::ColourbPremultiplied& c = v.colour;
    if (sw) {
        float a = float(c.alpha);
        out.color = {c.alpha ? float(c.red) / a : 0.0f, c.alpha ? float(c.green) / a : 0.0f, c.alpha ? float(c.blue) / a : 0.0f, a / 255.0f};
    } else {
        out.color = {float(c.red) / 255.0f, float(c.green) / 255.0f, float(c.blue) / 255.0f, float(c.alpha) / 255.0f};
    }
    return out;
}

// Reads vertices through the indices without checking them, so the caller must have checked their
// range. Triangles stay in their places, which keeps the groups of six that AsQuads looks for.
void RenderInterface_SDL::Rewind(const SDL_Vertex* v, Rml::Span<const int> idx, std::vector<int>& out) {
    out.assign(idx.begin(), idx.end());
    for (size_t k = 0; k + 2 < out.size(); k += 3) {
        const SDL_FPoint& p0 = v[out[k]].position;
        const SDL_FPoint& p1 = v[out[k + 1]].position;
        const SDL_FPoint& p2 = v[out[k + 2]].position;
        // The sign of the cross product tells the winding. For (0,0), (0,10), (10,0) it is -100,
        // so the last two indices are swapped and it becomes 100. Triangles without area give 0
        // and are left alone.
        if ((p2.y - p0.y) * (p1.x - p0.x) - (p2.x - p0.x) * (p1.y - p0.y) < 0) std::swap(out[k + 1], out[k + 2]);
    }
}

void RenderInterface_SDL::RenderGeometry(Rml::CompiledGeometryHandle handle, Rml::Vector2f translation, Rml::TextureHandle texture) {
    const Geometry* g = reinterpret_cast<const Geometry*>(handle);
    if (!g) return;
    size_t n = g->vertices.size();
    // Grows by half as much again, 100 vertices making room for 150, and doesn't shrink. The
    // buffer may thus be longer than this geometry, which is why n is passed on and not its size.
    if (vertices.size() < n) vertices.resize(n + n / 2);
    for (size_t k = 0; k < n; ++k) vertices[k] = Convert(g->vertices[k], translation, software);
    const int* idx = g->indices.data();
    int count = int(g->indices.size());
    // Indices out of range would make SDL read past the vertices.
    for (int k = 0; k < count; ++k)
        if (idx[k] < 0 || size_t(idx[k]) >= n) return;
    if (software && !texture && count > 2) {
        Rewind(vertices.data(), g->indices, indices);
        idx = indices.data();
    }
    SDL_Texture* tex = reinterpret_cast<SDL_Texture*>(texture);
    if (quads) {
        int tw = 0, th = 0;
        // Without a texture tw stays 0, which tells AsQuads to skip the texture coordinates. A
        // texture that was not kept goes straight to SDL.
        if ((!tex || quads->Size(tex, tw, th)) &&
            SoftwareQuads::AsQuads(vertices.data(), int(n), idx, count, tw, th, quad_list)) {
            DrawQuads(tex, int(n), idx);
            return;
        }
    }
    SDL_RenderGeometry(renderer, tex, vertices.data(), int(n), idx, count);
}

// Relies on quad_list[q] matching the six indices from 6 * q, as AsQuads pushes one quad for each
// six. Vertices come from the shared buffer that RenderGeometry has just filled.
void RenderInterface_SDL::DrawQuads(SDL_Texture* texture, int vertex_count, const int* idx) {
    // Quads drawn by their triangles go to SDL in runs, between the copies.
    int run = -1;
    // Sends the pending quads from `run` up to but not including `end`. If quads 0 and 1 are
    // small, 2 is large and 3 is small, reaching 2 sends 12 indices from 0, and the last call
    // sends 6 from 18.
    auto flush = [&](int end) {
        if (run >= 0) SDL_RenderGeometry(renderer, texture, vertices.data(), vertex_count, idx + 6 * run, 6 * (end - run));
        run = -1;
    };
    for (int q = 0; q < int(quad_list.size()); ++q) {
        if (texture || SoftwareQuads::Fills(quad_list[size_t(q)])) {
            // Earlier quads must reach SDL before this copy, or overlapping quads would be painted
            // in the wrong order.
            flush(q);
            // A failed copy falls through and starts a new run, so the quad is drawn by its
            // triangles.
            if (quads->Draw(quad_list[size_t(q)], texture)) continue;
        }
        if (run < 0) run = q;
    }
    flush(int(quad_list.size()));
}

// Applies the last region set, so a region given while the scissor was off takes effect here.
void RenderInterface_SDL::EnableScissorRegion(bool enable) {
    SDL_SetRenderClipRect(renderer, enable ? &scissor : nullptr);
    scissor_on = enable;
}

void RenderInterface_SDL::SetScissorRegion(Rml::Rectanglei r) {
    scissor = {r.Left(), r.Top(), r.Width(), r.Height()};
    if (scissor_on) SDL_SetRenderClipRect(renderer, &scissor);
}

// Needs four bytes a pixel, and steps by pitch because rows may be padded. Colour 200 with alpha
// 128 gives 25600 / 255 = 100.
void RenderInterface_SDL::Premultiply(SDL_Surface* s) {
    // Alpha is the fourth byte in both RGBA32 and BGRA32.
    for (int y = 0; y < s->h; ++y) {
        Uint8* row = static_cast<Uint8*>(s->pixels) + ptrdiff_t(y) * s->pitch;
        for (int x = 0; x < s->w; ++x) {
            Uint8* p = row + x * 4;
            for (int k = 0; k < 3; ++k) p[k] = Uint8(unsigned(p[k]) * p[3] / 255);
        }
    }
}

// Colour 100 with alpha 128 gives 25500 / 128 = 199, so a round trip through Premultiply can lose
// a step. The limit of 255 catches colours larger than their alpha, which would overflow the byte.
void RenderInterface_SDL::Unpremultiply(Rml::byte* rgba, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        Rml::byte* p = rgba + i * 4;
        unsigned a = p[3];
        for (int k = 0; k < 3; ++k) p[k] = a ? Rml::byte(std::min(unsigned(p[k]) * 255 / a, 255u)) : 0;
    }
}

// Returns 0 on failure. The dimensions are written once the image is decoded, even if creating the
// texture then fails.
Rml::TextureHandle RenderInterface_SDL::LoadTexture(Rml::Vector2i& dims, const Rml::String& source) {
    Rml::FileInterface* files = Rml::GetFileInterface();
    Rml::FileHandle f = files->Open(source);
    if (!f) return 0;
    files->Seek(f, 0, SEEK_END);
    size_t size = files->Tell(f);
    files->Seek(f, 0, SEEK_SET);
    std::vector<Rml::byte> bytes(size);
    size_t got = size ? files->Read(bytes.data(), size, f) : 0;
    files->Close(f);
    if (got != size || size == 0) return 0;
    SDL_IOStream* io = SDL_IOFromConstMem(bytes.data(), size);
    // Passing true closes the stream whether or not loading works, so it needs no cleanup here.
    SDL_Surface* surface = io ? SDL_LoadSurface_IO(io, true) : nullptr;
    if (!surface) return 0;
    // The later steps walk the pixels four bytes at a time with alpha last, so any other format is
    // converted first.
    if (surface->format != SDL_PIXELFORMAT_RGBA32 && surface->format != SDL_PIXELFORMAT_BGRA32) {
        SDL_Surface* converted = SDL_ConvertSurface(surface, SDL_PIXELFORMAT_RGBA32);
        SDL_DestroySurface(surface);
        if (!converted) return 0;
        surface = converted;
    }
    dims = {surface->w, surface->h};
    if (!software) Premultiply(surface);
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    // Keep copies the texels, so it must run before the surface is destroyed. `quads` exists only
    // on the software path, where Premultiply was skipped and the texels are still straight.
    if (texture && quads)
        quads->Keep(texture, static_cast<const Uint8*>(surface->pixels), surface->w, surface->h, surface->pitch,
                    surface->format == SDL_PIXELFORMAT_BGRA32);
    SDL_DestroySurface(surface);
    if (texture) SDL_SetTextureBlendMode(texture, blend_mode);
    return Rml::TextureHandle(texture);
}

Rml::TextureHandle RenderInterface_SDL::GenerateTexture(Rml::Span<const Rml::byte> source, Rml::Vector2i dims) {
    // Refuses a span shorter than the image: 64 x 64 needs 16384 bytes. Extra bytes are ignored.
    if (dims.x <= 0 || dims.y <= 0 || source.size() < size_t(dims.x) * size_t(dims.y) * 4) return 0;
    std::vector<Rml::byte> copy;
    const Rml::byte* pixels = source.data();
    // The source is read-only and premultiplied, so straight alpha has to be worked out in a copy.
    if (software) {
        copy.assign(source.begin(), source.begin() + ptrdiff_t(size_t(dims.x) * size_t(dims.y) * 4));
        Unpremultiply(copy.data(), size_t(dims.x) * size_t(dims.y));
        pixels = copy.data();
    }
    // The surface borrows these pixels without owning them, so `copy` must outlive it. The
    // const_cast only satisfies the signature; the surface is just read from.
    SDL_Surface* surface = SDL_CreateSurfaceFrom(dims.x, dims.y, SDL_PIXELFORMAT_RGBA32, const_cast<Rml::byte*>(pixels), dims.x * 4);
    if (!surface) return 0;
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    if (texture) SDL_SetTextureBlendMode(texture, blend_mode);
    if (texture && quads) quads->Keep(texture, pixels, dims.x, dims.y, dims.x * 4);
    SDL_DestroySurface(surface);
    return Rml::TextureHandle(texture);
}

void RenderInterface_SDL::ReleaseTexture(Rml::TextureHandle texture) {
    // Forget comes first, so that no tint stays filed under a pointer SDL may hand out again.
    if (quads) quads->Forget(reinterpret_cast<SDL_Texture*>(texture));
    if (texture) SDL_DestroyTexture(reinterpret_cast<SDL_Texture*>(texture));
}

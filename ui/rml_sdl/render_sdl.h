// The document engine's render interface on SDL3's 2D renderer: compiled
// geometry, textures and a scissor region. The UI is drawn over the frame
// without clearing it; SDL's software renderer gets straight alpha instead
// of premultiplied, and the geometry's quads as copies where that is faster.
#pragma once

#include "rml/interfaces.h"
#include "ui/rml_sdl/quads_sdl.h"

#include <SDL3/SDL.h>

#include <memory>
#include <vector>

class RenderInterface_SDL : public Rml::RenderInterface {
public:
    explicit RenderInterface_SDL(SDL_Renderer* renderer);
    ~RenderInterface_SDL() override;

    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices, Rml::Span<const int> indices) override;
    void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation, Rml::TextureHandle texture) override;
    void ReleaseGeometry(Rml::CompiledGeometryHandle geometry) override;
    Rml::TextureHandle LoadTexture(Rml::Vector2i& texture_dimensions, const Rml::String& source) override;
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte> source, Rml::Vector2i source_dimensions) override;
    void ReleaseTexture(Rml::TextureHandle texture) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(Rml::Rectanglei region) override;

    // Resets the viewport and blend mode, keeping what the frame holds.
    void BeginOverlay();
    // The same after clearing the target to opaque black.
    void BeginFrame();
    void EndFrame();

    bool IsSoftware() const { return software; }
    SDL_BlendMode BlendMode() const { return blend_mode; }

    // One vertex as SDL gets it: translated, colour as floats (straight
    // alpha for the software renderer).
    static SDL_Vertex Convert(const Rml::Vertex& v, Rml::Vector2f translation, bool software);
    // Copies the index list, giving every triangle the same winding.
    static void Rewind(const SDL_Vertex* vertices, Rml::Span<const int> indices, std::vector<int>& out);
    // Multiplies colour bytes by alpha (integer division) in an RGBA32 or BGRA32 surface.
    static void Premultiply(SDL_Surface* surface);
    // Premultiplied to straight alpha, in place: colour x 255 / alpha, at most 255; 0 where alpha is 0.
    static void Unpremultiply(Rml::byte* rgba, size_t pixels);

private:
    SDL_Renderer* renderer;
    SDL_BlendMode blend_mode = SDL_BLENDMODE_BLEND_PREMULTIPLIED;
    std::vector<int> indices;
    bool software = false;
    SDL_Rect scissor{0, 0, 0, 0};
    bool scissor_on = false;
    std::vector<SDL_Vertex> vertices;
    // On the software renderer: quads drawn as copies.
    std::unique_ptr<SoftwareQuads> quads;
    std::vector<SoftwareQuads::Quad> quad_list;

    // Draws a geometry's quads in order: as copies where that pays, the
    // others by their triangles.
    void DrawQuads(SDL_Texture* texture, int vertex_count, const int* indices);
};

// Composing with the renderer's own draws: each layer is a texture of the
// picture state, drawn where compose_picture lays it.
#pragma once
#include "host/picture/painter.h"
#include "host/picture/picture.h"

namespace host {

class SdlPainter : public Painter {
public:
    explicit SdlPainter(PictureState& state);

    bool size(Layer layer, float& w, float& h) const override;
    bool strips_match() const override;
    void clear() override;
    void fill(float x, float y, float w, float h, uint32_t argb) override;
    void draw(Layer layer, const SDL_FRect& src, const SDL_FRect& dst, bool flip_x, bool flip_y, bool linear,
              float alpha = 1) override;
    void fade(Layer layer, const SDL_FRect& src, const SDL_FRect& dst, bool linear, float left,
              float right) override;
    void boss(const uint32_t* cell, const SDL_FRect& src, const SDL_FRect& dst) override;
    void flag(int player, const std::string& code, const SDL_Surface& atlas, int x, int y,
              const SDL_FRect& dst) override;
    void clip(const SDL_Rect* rect) override;
    bool clipped() const override;
    bool begin_colours(int w, int h) override;
    void end_colours(int w, int h, int preset, int brightness, int gamma) override;
    void filter(int x, int y, int w, int h, int kind) override;
    void finish() override;

private:
    SDL_Texture* texture(Layer layer) const;

    PictureState& s_;
    SDL_Renderer* r_;
    SDL_Texture* previous_target_ = nullptr;
    SDL_Texture* target_ = nullptr;  // the colour pass's, while it is in use
};

}  // namespace host

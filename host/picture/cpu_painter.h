// Composing on the CPU: the draws compose_picture makes are gathered and
// then made row by row on the picture's worker pool into one window-sized
// texture, which the renderer draws as it is. On SDL's software renderer,
// whose own scaled and blended draws cost many times more, this is the
// picture's whole cost but the copy to the screen. Each draw reads its layer
// where the centres of the pixels it covers fall, as a GPU does: nearest or
// linear (weights in 256ths), alpha blended or premultiplied.
#pragma once
#include <cstdint>
#include <vector>

#include "host/picture/painter.h"
#include "host/picture/picture.h"

namespace host {

class CpuPainter : public Painter {
public:
    // A picture of ow x oh pixels for the renderer's current target.
    CpuPainter(PictureState& state, int ow, int oh);

    bool size(Layer layer, float& w, float& h) const override;
    bool strips_match() const override { return true; }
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
    bool clipped() const override { return clipped_; }
    bool begin_colours(int, int) override { return true; }
    void end_colours(int w, int h, int preset, int brightness, int gamma) override;
    void filter(int x, int y, int w, int h, int kind) override;
    void finish() override;

    // The picture made into `pixels` (rows of `pitch` bytes, XRGB words)
    // instead of the window's texture.
    void paint(uint32_t* pixels, size_t pitch);
    // How many pixels a draw lays at a time: the same bytes every way.
    enum class Lanes {
        one,   // the reference
        two,   // SSE2
        four,  // AVX2 for linear draws where the CPU has it, else two
    } lanes = Lanes::four;

    // A picture the draws read: words in rows of `stride`, its texels
    // [x0, x1) x [y0, y1) (filters reach no further).
    struct Image {
        const uint32_t* pixels = nullptr;
        int w = 0, h = 0;
        size_t stride = 0;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool abgr = false;           // red in the low byte (else ARGB)
        bool premultiplied = false;  // else straight alpha
    };
    // Where a draw reads its layer: per covered column, the two texels
    // (the same one twice when nearest), the second's weight and the alpha.
    struct Columns {
        int x0 = 0;
        int lo = 0, hi = 0;  // the texels they reach: [lo, hi)
        bool step_one = false;  // nearest, one texel a column
        std::vector<int32_t> first, second;
        std::vector<uint16_t> weight, alpha;
        std::vector<uint64_t> lanes;  // a linear draw's weights, four to a column (one more at the end)
    };
    struct Op {
        enum Kind { fill, draw, colours, filter } kind = fill;
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // the pixels it covers
        uint32_t colour = 0;
        Image image;
        bool linear = false;
        bool flip_y = false;
        float v_top = 0, v_size = 0, dst_y = 0, dst_h = 1;  // rows read: v_top + v_size x (y + 0.5 - dst_y) / dst_h
        int columns = -1;  // its entry in the column tables
        int at_x = 0, at_y = 0;  // where a filter's first overlay pixel stands
    };

private:
    void add_draw(const Image& image, const SDL_FRect& src, const SDL_FRect& dst, bool flip_x, bool flip_y,
                  bool linear, float left, float right);
    bool covered(const SDL_FRect& dst, Op& op) const;
    void row(const Op& op, int y, uint32_t* out) const;
    void colour_row(int x0, int x1, uint32_t* out) const;

    PictureState& s_;
    CpuCanvas& c_;
    int w_, h_;
    SDL_Rect clip_{};
    bool clipped_ = false;
    std::vector<Op> ops_;
    std::vector<Columns> columns_;
    // The key of the last column table: a draw clipped in bands reads its
    // layer the same way in each.
    struct Key {
        const uint32_t* pixels = nullptr;
        float sx = 0, sw = 0, dx = 0, dw = 0, left = 0, right = 0;
        bool flip = false, linear = false;
        bool operator==(const Key&) const = default;
    } last_key_;
};

// A linear draw's row from its mixed texels, four pixels at a time with AVX2
// (only where the CPU has it): pixels [x0, x1) of `out` from the column
// tables that begin at column cx0; gives the first pixel it left to the
// caller (fewer than four remain).
int lay_linear_avx2(const uint32_t* row, uint32_t* out, int x0, int x1, int cx0, const int32_t* first,
                    const int32_t* second, const uint64_t* lanes, bool premultiplied, bool abgr);

// The CRT colours' tables for a preset, brightness and gamma (kept until they change).
void make_colour_tables(CpuCanvas& canvas, int preset, int brightness, int gamma);
// One ARGB word through those tables (its alpha kept).
uint32_t crt_colour(const CpuCanvas& canvas, uint32_t argb);

}  // namespace host

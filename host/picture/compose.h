// Composing the picture: the textures draw_picture made, laid into the
// current render target letterboxed to the picture's shape, with the sides of
// wide windows filled, then the CRT colours and the screen filter.
#pragma once

#include "host/picture/painter.h"
#include "host/picture/picture.h"

namespace host {

// The geometry of one composition, in window pixels: the picture rectangle P
// (the window letterboxed to the aspect), the 4:3 rectangle Q centred in it,
// and window pixels per arcade pixel.
struct PictureRects {
    float x0 = 0, y0 = 0, width = 0, height = 0;  // P
    float qx = 0, w43 = 0;                         // Q: left edge and width (top and height as P)
    float sx = 0, sy = 0;
};
PictureRects picture_rects(float w, float h, float aspect);

// One piece of a source range [lo, hi] read from a texture `size` long,
// mirrored at its edges: the texture's [src0, src1], shown where the
// unmirrored range has `at` (its lower end).
struct MirrorPart {
    float src0 = 0, src1 = 0;
    float at = 0;
    bool flipped = false;
};
// Splits [lo, hi] at 0 and at `size` into at most three parts; returns their count.
int mirror_parts(float lo, float hi, float size, MirrorPart (&out)[3]);

// A rectangle of picture texels.
struct Band {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Band&) const = default;
};
// Rectangles covering each row's drawn span (`open` false) or open span
// (`open` true): the rows go in bands of `rows`, each the union of its
// rows' spans, neighbours of nearly the same columns joined; empty bands
// are left out.
std::vector<Band> span_bands(const std::vector<RowSpan>& spans, bool open, int rows = 32);

// Draws the screen into the current render target. The main loop passes
// `with_filter` true; a screenshot passes false.
void compose_picture(PictureState& state, bool with_filter);
// The same walk for a target of ow x oh pixels, laid with `painter`.
void compose_with(PictureState& state, Painter& painter, int ow, int oh, bool with_filter);

}  // namespace host

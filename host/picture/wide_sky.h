// How a picture is widened past the arcade's 4:3 area, read from the layers:
// which front lines cover the whole width, whether a stage's sky shows so the
// widened back layer may fill the sides, the colours the sides take
// otherwise, and the widened back layer itself with mirrored margins.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "host/picture/picture_size.h"

namespace host {

struct SideRun;

struct LineCoverage {
    std::array<bool, ARCADE_H> full{};  // every pixel of the line is drawn
    int k = 0;        // lines not full
    int covered = 0;  // drawn pixels over those lines
    int edges = 0;    // of those lines, the ones drawn at x 0 or x 495
};

// `front` is 496 x 384 RGBA words; a pixel is drawn when its alpha is not 0.
LineCoverage cover_lines(const uint32_t* front);

// The wide-sky decision, held across pictures so that a few pictures without
// the sky's signs do not make the sides flicker.
struct WideSky {
    int hold = 0;        // pictures the sky stays on without detection
    int detections = 0;  // consecutive pictures detected
    // One picture's decision. Online, a single detected picture is not
    // trusted: a rollback can show one stray frame.
    bool decide(const LineCoverage& lines, bool full_screen, bool select, bool online);
};

// The runs of one side (x 0 or x 495) and its whole-side colour. With the sky
// on, the full lines' edge pixels in runs; else one colour for the side when
// every line's edge agrees (front over back), opaque black when not.
void side_runs(const uint32_t* front, const uint32_t* back, const LineCoverage& lines, bool sky_on, int x,
               uint32_t& colour, std::vector<SideRun>& runs);

// The mean colour of the drawn pixels of one line, opaque; false when none is drawn.
bool line_mean(const uint32_t* line, int width, uint32_t& colour);

// The back layer widened to 1008 x 512: the arcade lines at (256, 64), each
// line's end pixels repeated eight columns outwards, the rest transparent;
// then the 64 margin lines above and below mirror the picture's edge lines.
void widen_back(const uint32_t* back, std::vector<uint32_t>& wide);
void mirror_margins(std::vector<uint32_t>& wide);

}  // namespace host

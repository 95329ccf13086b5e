/*
 * Builds coloured triangle meshes for a turning spinner and for the backdrop of the versus card,
 * and draws nothing itself. Both shapes depend only on their arguments, with time or fade passed
 * in. Soft edges come from thin bands of triangles whose colour or alpha changes across them. The
 * card's meshes overlap, so they must be drawn in the order returned.
 */
#include "ui/menu/geometry.h"

#include <algorithm>
#include <cmath>

namespace menu_geometry {

namespace {

constexpr double kPi = 3.14159265358979323846;

SDL_Vertex vertex(float x, float y, int r, int g, int b, float a) {
    return SDL_Vertex{{x, y}, {r / 255.0f, g / 255.0f, b / 255.0f, a}, {0, 0}};
}

// The corners must run around the outline, because the two triangles share the diagonal from a to
// c.
Mesh quad(SDL_Vertex a, SDL_Vertex b, SDL_Vertex c, SDL_Vertex d) { return Mesh{{a, b, c, d}, {0, 1, 2, 0, 2, 3}}; }

} // namespace

Mesh spinner(float cx, float cy, float R, float r, uint64_t ticks_ms) {
    const float radius[4] = {r - 0.75f, r + 0.75f, R - 0.75f, R + 0.75f};
    const float alpha[4] = {0, 1, 1, 0};
    // One turn a second: 250 ms gives a quarter turn.
    double a0 = double(ticks_ms % 1000) / 1000.0 * 2 * kPi;
    Mesh m;
    m.vertices.reserve(97 * 4);
    for (int i = 0; i <= 96; ++i) {
        double t = i / 96.0;
        double angle = a0 + t * 1.5 * kPi;
        // Fades both ends of the arc over a twentieth of its length: t = 0.025 gives 0.5, and from
        // 0.05 on it is 1.
        float fade = float(std::min(std::min(t, 1 - t) * 20, 1.0));
        for (int k = 0; k < 4; ++k)
            m.vertices.push_back(vertex(cx + radius[k] * float(std::cos(angle)), cy + radius[k] * float(std::sin(angle)), 242, 209, 75,
                                        alpha[k] * fade));
    }
    m.indices.reserve(96 * 3 * 6);
    for (int s = 1; s <= 96; ++s)
        for (int k = 0; k < 3; ++k) {
            // Joins each column of four points to the one before: s = 1, k = 0 gives triangles 0,
            // 4, 5 and 0, 5, 1.
            int pk = (s - 1) * 4 + k, ck = s * 4 + k;
            m.indices.insert(m.indices.end(), {pk, ck, ck + 1, pk, ck + 1, pk + 1});
        }
    return m;
}

std::vector<Mesh> versus(int width, int height, float f) {
    // The smaller scale keeps the 1280 by 720 design inside the window; 1920 by 1080 gives 1.5, so
    // P is 840.
    float s = std::min(width / 1280.0f, height / 720.0f);
    float cx = width * 0.5f, P = 560 * s, E = 60 * s, W = float(width), H = float(height);
    std::vector<Mesh> out;
    out.push_back(quad(vertex(0, 0, 244, 210, 76, f), vertex(cx + E, 0, 242, 178, 62, f), vertex(cx - E, P, 240, 146, 46, f),
                       vertex(0, P, 241, 165, 53, f)));
    // Shares its slanted edge with the left panel, so no gap shows between them.
    out.push_back(quad(vertex(cx + E, 0, 52, 69, 160, f), vertex(W, 0, 59, 79, 176, f), vertex(W, P, 36, 48, 107, f),
                       vertex(cx - E, P, 26, 34, 80, f)));
    out.push_back(quad(vertex(0, P, 11, 16, 38, f), vertex(W, P, 11, 16, 38, f), vertex(W, H, 11, 16, 38, f), vertex(0, H, 11, 16, 38, f)));
    out.push_back(quad(vertex(0, P, 255, 255, 255, f), vertex(W, P, 255, 255, 255, f), vertex(W, P + 3 * s, 255, 255, 255, f),
                       vertex(0, P + 3 * s, 255, 255, 255, f)));

    // The badge: a dark disc of 65 units with a white ring out to 70, its
    // edges soft over 1.5 pixels.
    constexpr int kSteps = 160;
    float bx = cx, by = 280 * s;
    struct Ring {
        float radius;
        bool dark;
        float alpha;
    };
    // Dark turns to white between the first two rings, and white fades out between the last two.
    const Ring rings[4] = {{65 * s - 0.75f, true, f}, {65 * s + 0.75f, false, f}, {70 * s - 0.75f, false, f}, {70 * s + 0.75f, false, 0}};
    Mesh disc;
    disc.vertices.reserve(1 + 4 * kSteps);
    disc.vertices.push_back(vertex(bx, by, 11, 16, 38, f));
    for (const Ring& ring : rings)
        for (int j = 0; j < kSteps; ++j) {
            double a = j * 2 * kPi / kSteps;
            float x = bx + ring.radius * float(std::cos(a)), y = by + ring.radius * float(std::sin(a));
            disc.vertices.push_back(ring.dark ? vertex(x, y, 11, 16, 38, ring.alpha) : vertex(x, y, 255, 255, 255, ring.alpha));
        }
    // The modulo closes the circle: the last step joins point 160 to point 1.
    for (int j = 0; j < kSteps; ++j) disc.indices.insert(disc.indices.end(), {0, 1 + j, 1 + (j + 1) % kSteps});
    for (int ring = 0; ring < 3; ++ring) {
        // Skips the centre at index 0, so ring 1 starts at 161.
        int A = 1 + ring * kSteps, B = A + kSteps;
        for (int j = 0; j < kSteps; ++j) {
            int k = (j + 1) % kSteps;
            disc.indices.insert(disc.indices.end(), {A + j, B + j, B + k, A + j, B + k, A + k});
        }
    }
    out.push_back(std::move(disc));
    return out;
}

} // namespace menu_geometry

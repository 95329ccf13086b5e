// Small value types shared by the document engine and its hosts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Rml {

using String = std::string;
using StringList = std::vector<std::string>;
using byte = unsigned char;
// A span only views its elements: it owns nothing, so the storage behind it must outlive it.
template <class T> using Span = std::span<T>;

struct Vector2f {
    float x = 0, y = 0;
    Vector2f operator+(Vector2f o) const { return {x + o.x, y + o.y}; }
    Vector2f operator-(Vector2f o) const { return {x - o.x, y - o.y}; }
    Vector2f operator*(float s) const { return {x * s, y * s}; }
    // Compares the floats exactly, with no tolerance, so two results that differ by rounding are
    // unequal.
    bool operator==(const Vector2f&) const = default;
};

struct Vector2i {
    int x = 0, y = 0;
    bool operator==(const Vector2i&) const = default;
};

// Straight-alpha colour as written in style sheets.
struct Colourb {
    // The default is opaque black, while a default ColourbPremultiplied is fully transparent.
    byte red = 0, green = 0, blue = 0, alpha = 255;
    bool operator==(const Colourb&) const = default;
};

// Colour with red, green and blue already multiplied by alpha.
struct ColourbPremultiplied {
    byte red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const ColourbPremultiplied&) const = default;
};

struct Vertex {
    Vector2f position;
    ColourbPremultiplied colour;
    Vector2f tex_coord;
};

class Rectanglei {
public:
    Rectanglei() = default;
    static Rectanglei FromCorners(Vector2i p0, Vector2i p1) { return Rectanglei(p0, p1); }
    // The far corner is position plus size: (10, 20) with size (30, 40) gives right 40 and bottom
    // 60.
    static Rectanglei FromPositionSize(Vector2i p, Vector2i s) { return Rectanglei(p, {p.x + s.x, p.y + s.y}); }
    int Left() const { return p0.x; }
    int Top() const { return p0.y; }
    int Right() const { return p1.x; }
    int Bottom() const { return p1.y; }
    // The right edge is exclusive: corners at 10 and 40 are 30 wide. Nothing sorts the corners, so
    // swapped ones give a negative width.
    int Width() const { return p1.x - p0.x; }
    int Height() const { return p1.y - p0.y; }
    Vector2i TopLeft() const { return p0; }
    Vector2i Size() const { return {Width(), Height()}; }
    bool operator==(const Rectanglei&) const = default;

private:
    // Private because two Vector2i could mean two corners or a position and a size; the named
    // factories make callers say which.
    Rectanglei(Vector2i a, Vector2i b) : p0(a), p1(b) {}
    Vector2i p0, p1;
};

using CompiledGeometryHandle = uintptr_t;
using TextureHandle = uintptr_t;
using FileHandle = uintptr_t;

} // namespace Rml

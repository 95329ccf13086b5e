#!/usr/bin/env python3
"""Draws the window's icon.

    python3 assets/icon/make_icon.py

writes icon.png beside this script: 256 x 256 pixels, RGBA, the letters KX3
in the menu's gold on a dark rounded square in the menu's blues, with a gold
rim and a gold rule under the letters. Everything outside the square is
transparent. The build does not run it; the picture is committed.

The shapes are drawn from their distances: each pixel is covered by how far
its centre lies inside a shape (half a pixel of soft edge), so the edges are
smooth without a second pass.
"""
import math
import os
import struct
import zlib

SIZE = 256
GOLD = (0xF2, 0xD1, 0x4B)      # the menu's gold
TOP = (0x1B, 0x24, 0x40)       # the panel's blues, lighter at the top
BOTTOM = (0x0B, 0x12, 0x22)
EDGE = (0x2A, 0x33, 0x50)      # a hairline inside the rim

INSET = 8        # the square's distance from the picture's edges
RADIUS = 48      # its corners
RIM = 5          # the gold rim's width
RULE = 6         # the rule under the letters


def clamp01(x):
    return 0.0 if x < 0 else 1.0 if x > 1 else x


def rounded_square(x, y):
    """Signed distance to the rounded square (negative inside)."""
    c = SIZE / 2
    half = SIZE / 2 - INSET
    qx = abs(x - c) - (half - RADIUS)
    qy = abs(y - c) - (half - RADIUS)
    out = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return out + min(max(qx, qy), 0.0) - RADIUS


def segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def arc(px, py, cx, cy, r, a0, a1):
    """Distance to the arc of centre (cx, cy), radius r, from angle a0 to a1
    (degrees, y down, a0 < a1)."""
    a = math.degrees(math.atan2(py - cy, px - cx))
    while a < a0:
        a += 360
    if a <= a1:
        return abs(math.hypot(px - cx, py - cy) - r)
    ends = [(cx + r * math.cos(math.radians(e)), cy + r * math.sin(math.radians(e))) for e in (a0, a1)]
    return min(math.hypot(px - ex, py - ey) for ex, ey in ends)


# The letters as strokes in their own units: 100 high between their centre
# lines at y = 0 and 100, placed left to right from x = 0; SCALE and the
# shift below put them in the middle of the square, the rule under them.
STROKE_UNITS = 20
MID = 50.0
STROKES = [
    # K: the stem, the upper arm to the stem's middle, the leg from the arm
    ("seg", 0, 0, 0, 100),
    ("seg", 48, 0, 6, MID + 4),
    ("seg", 20, MID - 8, 52, 100),
    # X
    ("seg", 80, 0, 124, 100),
    ("seg", 124, 0, 80, 100),
    # 3: a smaller bowl over a larger one, meeting on the middle line
    ("arc", 170, 23, 23, -160, 90),
    ("arc", 170, MID + 1 + 24, 24, -90, 160),
]
LEFT, RIGHT = -STROKE_UNITS / 2, 170 + 24 + STROKE_UNITS / 2
SCALE = 0.78
GAP = 14         # between the letters and the rule, in pixels
HEIGHT = (100 + STROKE_UNITS) * SCALE + GAP + RULE
SHIFT_X = SIZE / 2 - (LEFT + RIGHT) / 2 * SCALE
SHIFT_Y = SIZE / 2 - HEIGHT / 2 + STROKE_UNITS / 2 * SCALE
RULE_Y = SHIFT_Y + (100 + STROKE_UNITS / 2) * SCALE + GAP + RULE / 2


def letters(x, y):
    x = (x - SHIFT_X) / SCALE
    y = (y - SHIFT_Y) / SCALE
    d = 1e9
    for s in STROKES:
        if s[0] == "seg":
            d = min(d, segment(x, y, *s[1:]))
        else:
            d = min(d, arc(x, y, *s[1:]))
    return (d - STROKE_UNITS / 2) * SCALE


def rule(x, y):
    left = SHIFT_X + (LEFT + 8) * SCALE
    right = SHIFT_X + (RIGHT - 8) * SCALE
    return segment(x, y, left, RULE_Y, right, RULE_Y) - RULE / 2


def over(dst, colour, alpha):
    """Straight-alpha source-over of a colour with coverage alpha."""
    r, g, b, a = dst
    if alpha <= 0:
        return dst
    out_a = alpha + a * (1 - alpha)
    mix = [(colour[i] * alpha + (r, g, b)[i] * a * (1 - alpha)) / out_a for i in range(3)]
    return (mix[0], mix[1], mix[2], out_a)


def pixel(px, py):
    x, y = px + 0.5, py + 0.5
    d = rounded_square(x, y)
    square = clamp01(0.5 - d)
    if square <= 0:
        return (0, 0, 0, 0)
    t = (y - INSET) / (SIZE - 2 * INSET)
    fill = tuple(TOP[i] + (BOTTOM[i] - TOP[i]) * clamp01(t) for i in range(3))
    out = over((0, 0, 0, 0), fill, square)
    # The rim: inside the square, not inside the square made RIM smaller;
    # a hairline of the panel's edge colour just inside it.
    out = over(out, EDGE, clamp01(0.5 - (d + RIM + 2)) * (1 - clamp01(0.5 - (d + RIM + 4))))
    out = over(out, GOLD, square - clamp01(0.5 - (d + RIM)))
    out = over(out, GOLD, clamp01(0.5 - letters(x, y)))
    out = over(out, GOLD, clamp01(0.5 - rule(x, y)))
    return out


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    rows = []
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            r, g, b, a = pixel(px, py)
            row += bytes((round(r), round(g), round(b), round(a * 255)))
        rows.append(bytes(row))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icon.png")
    with open(path, "wb") as f:
        f.write(png(SIZE, SIZE, rows))
    print(path)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the round upgrade button of the newer-version drive window:
UnsupportedVersion_Normal.png and UnsupportedVersion_Hover.png (64 x 64,
with @2x twins),
a blue disk with a white upward arrow; the hover picture is lighter and has
a pale ring. Standard library only; run it from this folder."""
import math
import os

from shpng import save_png

SIZE = 64


def make_pixel(hover, scale=1):
    """The picture at the given scale; x and y below are in 1x pixels."""
    cx = cy = (SIZE - 1) / 2.0
    r = 29.0
    top = (90, 160, 235) if hover else (50, 120, 210)
    bottom = (40, 110, 200) if hover else (20, 70, 160)

    def pixel(px, py):
        x = (px + 0.5) / scale - 0.5
        y = (py + 0.5) / scale - 0.5
        d = math.hypot(x - cx, y - cy)
        cover = max(0.0, min(1.0, (r - d) * scale + 0.5))
        if cover <= 0.0:
            return (0, 0, 0, 0)
        t = y / (SIZE - 1)
        c = tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
        if hover and d > r - 3:
            c = (200, 225, 255)
        # Arrow: a triangle head over a shaft.
        head = 14 <= y <= 30 and abs(x - cx) <= (y - 14) * 0.9
        shaft = 30 < y <= 48 and abs(x - cx) <= 5
        if head or shaft:
            c = (255, 255, 255)
        return c + (int(255 * cover),)

    return pixel


if __name__ == "__main__":
    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    for name, hover in (("UnsupportedVersion_Normal", False), ("UnsupportedVersion_Hover", True)):
        save_png(os.path.join(out_dir, name + ".png"), SIZE, SIZE, make_pixel(hover))
        save_png(os.path.join(out_dir, name + "@2x.png"), 2 * SIZE, 2 * SIZE, make_pixel(hover, 2))

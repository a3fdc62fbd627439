#!/usr/bin/env python3
"""Draws MAC_60-WITH-SHADE-1.png, the 60x60 icon of the application's alerts:
a blue harbour disk with a light wave across it and a soft shade below.
Standard library only; run it from this folder to regenerate the image."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "Images", "src"))
from shpng import save_png  # noqa: E402

SIZE = 60


def pixel(x, y):
    cx, cy, r = 29.0, 27.0, 24.0
    # Soft shade, offset down and to the right.
    sd = math.hypot(x - cx - 2.0, y - cy - 4.0)
    shade = max(0.0, min(1.0, (r + 4.0 - sd) / 6.0)) * 0.45
    d = math.hypot(x - cx, y - cy)
    inside = max(0.0, min(1.0, r + 0.5 - d))
    if inside <= 0.0:
        return (0, 0, 0, int(255 * shade))
    # Vertical gradient from light to deep blue.
    t = (y - (cy - r)) / (2 * r)
    base = (int(70 - 40 * t), int(150 - 70 * t), int(230 - 60 * t))
    # A white wave across the lower half.
    wave = cy + 6 + 3.0 * math.sin((x - cx) / 4.0)
    if abs(y - wave) < 2.0:
        base = (235, 245, 255)
    a = inside + (1 - inside) * shade
    return base + (int(255 * a),)


if __name__ == "__main__":
    save_png("MAC_60-WITH-SHADE-1.png", SIZE, SIZE, pixel)

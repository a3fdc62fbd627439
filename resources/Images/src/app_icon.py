#!/usr/bin/env python3
"""Draws the application's icon in the sizes desktops ask for, into
resources/icons/hicolor/<n>x<n>/apps/stratoharbor.png: the harbour disk of
the alert icon (MAC_60-WITH-SHADE-1.png), a blue disk with a light wave
across it, drawn afresh at each size without the shade. Each pixel is
sampled 4x4 so the edges stay smooth at every size. Standard library only;
run it from any folder."""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from shpng import save_png  # noqa: E402

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICONS = os.path.join(HERE, "..", "..", "icons", "hicolor")


def painter(size):
    # The alert icon's disk, on a 60-unit square, scaled to the size.
    scale = size / 52.0
    cx, cy, r = 26.0, 26.0, 24.0

    def sample(u, v):
        d = math.hypot(u - cx, v - cy)
        if d > r:
            return None
        t = (v - (cy - r)) / (2 * r)
        colour = (70 - 40 * t, 150 - 70 * t, 230 - 60 * t)
        wave = cy + 6 + 3.0 * math.sin((u - cx) / 4.0)
        # Never thinner than about a pixel, so small sizes keep the wave.
        if abs(v - wave) < max(2.0, 0.8 / scale):
            colour = (235, 245, 255)
        return colour

    def pixel(x, y):
        total, rgb = 0, [0.0, 0.0, 0.0]
        for i in range(4):
            for j in range(4):
                c = sample((x + (i + 0.5) / 4) / scale, (y + (j + 0.5) / 4) / scale)
                if c is None:
                    continue
                total += 1
                for k in range(3):
                    rgb[k] += c[k]
        if total == 0:
            return (0, 0, 0, 0)
        return tuple(int(v / total) for v in rgb) + (int(255 * total / 16),)

    return pixel


if __name__ == "__main__":
    for n in SIZES:
        folder = os.path.join(ICONS, "%dx%d" % (n, n), "apps")
        os.makedirs(folder, exist_ok=True)
        save_png(os.path.join(folder, "stratoharbor.png"), n, n, painter(n))

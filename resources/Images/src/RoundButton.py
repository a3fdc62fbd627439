#!/usr/bin/env python3
"""Draws RoundButton.png and RoundButton_Hover.png, the pill-shaped images
behind the first-launch wizard's main buttons (agree, Back, Next, Quit):
a blue pill with a soft top light; the hover form is a lighter blue.
Standard library only; run it from this folder to regenerate both images."""
import math
import os

from shpng import save_png

W, H = 130, 40


def pill(base, light):
    r = (H - 2) / 2.0

    def pixel(x, y):
        px, py = x + 0.5, y + 0.5
        cx = min(max(px, 1 + r), W - 1 - r)
        d = math.hypot(px - cx, py - H / 2.0)
        cover = max(0.0, min(1.0, r + 0.5 - d))
        if cover <= 0.0:
            return (0, 0, 0, 0)
        # Lighter towards the top edge.
        t = max(0.0, 1.0 - py / (H * 0.6))
        c = tuple(int(b + (l - b) * t * 0.6) for b, l in zip(base, light))
        return c + (int(255 * cover),)
    return pixel


here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..")
save_png(os.path.join(out, "RoundButton.png"), W, H, pill((24, 96, 176), (120, 180, 235)))
save_png(os.path.join(out, "RoundButton_Hover.png"), W, H, pill((52, 132, 214), (160, 206, 245)))

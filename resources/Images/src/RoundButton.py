#!/usr/bin/env python3
"""Draws RoundButton.png, RoundButton_Hover.png and RoundButton_Pressed.png,
the 60x60 round OK button of the device password prompt: a blue disk with a
soft rim, lighter when the mouse is over it, darker and lit from below while
pressed (with @2x twins). Standard library only; run it from this folder."""
import math
import os

from shpng import save_png

SIZE = 60
HERE = os.path.dirname(os.path.abspath(__file__))


def disk(top, bottom, scale=1):
    """The button at the given scale; x and y below are in 1x pixels."""
    def pixel(px, py):
        x = (px + 0.5) / scale - 0.5
        y = (py + 0.5) / scale - 0.5
        cx = cy = (SIZE - 1) / 2.0
        r = SIZE / 2.0 - 2.0
        d = math.hypot(x - cx, y - cy)
        cover = max(0.0, min(1.0, (r - d) * scale + 0.5))
        if cover <= 0.0:
            return (0, 0, 0, 0)
        t = (y - (cy - r)) / (2 * r)
        colour = [int(a + (b - a) * t) for a, b in zip(top, bottom)]
        # A darker rim two pixels wide.
        if d > r - 2.0:
            colour = [int(c * 0.8) for c in colour]
        return tuple(colour) + (int(255 * cover),)
    return pixel


for name, colours in (("RoundButton", ((64, 140, 220), (24, 84, 170))),
                      ("RoundButton_Hover", ((110, 180, 245), (50, 120, 210))),
                      ("RoundButton_Pressed", ((18, 70, 150), (40, 110, 196)))):
    save_png(os.path.join(HERE, "..", name + ".png"), SIZE, SIZE, disk(*colours))
    save_png(os.path.join(HERE, "..", name + "@2x.png"), 2 * SIZE, 2 * SIZE, disk(*colours, scale=2))

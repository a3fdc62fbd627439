#!/usr/bin/env python3
"""Draws the 16x16 status item icons into resources/Images, each with its
32x32 @2x twin:
  16.png                         the application's mark (idle, no drive)
  checkmark.png                  last backup succeeded
  exclamation.png                last backup failed
  clock.png                      not yet backed up
  Hourglass.png                  waiting or disabled
  download-animation-1..4.png    the four frames shown while a backup runs
Each icon is a stack of shapes painted in order, each pixel sampled 4x4 so
the edges are smooth. Standard library only; run it from this folder."""
import math
import os

from shpng import save_png

SIZE = 16
SAMPLES = 4
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

BLUE = (38, 112, 204)
DEEP = (22, 70, 150)
WHITE = (255, 255, 255)
GREEN = (46, 160, 67)
RED = (206, 38, 38)
AMBER = (222, 150, 30)
INK = (60, 60, 60)


def disk(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) <= r


def ring(cx, cy, r_in, r_out):
    return lambda x, y: r_in <= math.hypot(x - cx, y - cy) <= r_out


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def segment(ax, ay, bx, by, width):
    """A stroke from a to b with round ends."""
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= width / 2
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def paint(name, layers):
    """Draws the icon as name and, twice as large, as its @2x twin."""
    for scale in (1, 2):
        stem, ext = os.path.splitext(name)
        out = name if scale == 1 else "%s@2x%s" % (stem, ext)
        save_png(os.path.join(OUT, out), SIZE * scale, SIZE * scale, sampler(layers, scale))


def sampler(layers, scale):
    def pixel(px, py):
        r = g = b = a = 0.0
        for sy in range(SAMPLES):
            for sx in range(SAMPLES):
                x = (px + (sx + 0.5) / SAMPLES) / scale
                y = (py + (sy + 0.5) / SAMPLES) / scale
                colour = None
                for shape, c in layers:
                    if shape(x, y):
                        colour = c
                if colour:
                    r += colour[0]
                    g += colour[1]
                    b += colour[2]
                    a += 1
        if a == 0:
            return (0, 0, 0, 0)
        return (int(r / a), int(g / a), int(b / a), int(255 * a / (SAMPLES * SAMPLES)))
    return pixel


C = 8.0  # centre
R = 7.5  # outer radius

wave = lambda x, y: abs(y - (10.0 + 1.3 * math.sin((x - C) / 1.6))) <= 0.9 and math.hypot(x - C, y - C) <= R - 1.2
paint("16.png", [(disk(C, C, R), DEEP), (disk(C, C - 0.6, R - 1.0), BLUE), (wave, WHITE)])

paint("checkmark.png", [(disk(C, C, R), GREEN),
                        (segment(4.3, 8.3, 7.0, 11.0, 2.0), WHITE),
                        (segment(7.0, 11.0, 11.8, 5.0, 2.0), WHITE)])

paint("exclamation.png", [(disk(C, C, R), RED),
                          (segment(C, 3.8, C, 9.0, 2.2), WHITE),
                          (disk(C, 12.0, 1.2), WHITE)])

paint("clock.png", [(disk(C, C, R), INK), (disk(C, C, R - 1.3), WHITE),
                    (segment(C, C, C, 3.8, 1.3), INK), (segment(C, C, 11.0, 9.6, 1.3), INK),
                    (disk(C, C, 1.0), RED)])

glass_top = polygon([(3.5, 2.5), (12.5, 2.5), (8.9, 8.0), (12.5, 13.5), (3.5, 13.5), (7.1, 8.0)])
glass_in = polygon([(4.9, 3.6), (11.1, 3.6), (8.1, 8.0), (11.1, 12.4), (4.9, 12.4), (7.9, 8.0)])
sand_top = lambda x, y: glass_in(x, y) and 5.6 <= y <= 8.0
sand_bottom = lambda x, y: glass_in(x, y) and y >= 10.6
paint("Hourglass.png", [(glass_top, INK), (glass_in, WHITE), (sand_top, AMBER), (sand_bottom, AMBER),
                        (rect(2.5, 1.2, 13.5, 2.7), INK), (rect(2.5, 13.3, 13.5, 14.8), INK)])

# While a backup runs the arrow drops through the disk, a little lower in
# each frame, and the tray below it fills.
for frame in range(1, 5):
    drop = (frame - 1) * 1.2
    shaft = segment(C, 2.8 + drop, C, 6.6 + drop, 2.2)
    head = polygon([(4.6, 6.4 + drop), (11.4, 6.4 + drop), (C, 10.2 + drop)])
    tray = rect(3.6, 12.6, 3.6 + 2.2 * frame, 13.6)
    paint("download-animation-%d.png" % frame,
          [(disk(C, C, R), DEEP), (disk(C, C - 0.6, R - 1.0), BLUE), (shaft, WHITE), (head, WHITE),
           (lambda x, y, t=tray: t(x, y) and math.hypot(x - C, y - C) <= R - 1.0, WHITE)])

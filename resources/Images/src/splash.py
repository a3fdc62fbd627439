#!/usr/bin/env python3
"""Draws the splash pictures G-SPLASH_<culture>.png (397 x 311) and their
@2x twins (794 x 622), one per
interface culture: a harbour at dawn (sky, sun, sea, pier with a lighthouse,
a sailing boat), the product name in block letters, and a stripe along the
bottom in the culture's own colours with its code written on it.
Standard library only; run it from this folder to regenerate the images."""
import math
import os

from shpng import save_png

W, H = 397, 311

# 5 x 7 block letters, enough for the product name and the culture codes.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01111", "10000", "10000", "10011", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    " ": ["00000"] * 7,
}

# Culture -> stripe colours (left to right, equal bands).
CULTURES = {
    "en-US": [(40, 60, 130), (190, 30, 45), (245, 245, 245)],
    "fr-FR": [(0, 85, 164), (245, 245, 245), (239, 65, 53)],
    "es-ES": [(198, 11, 30), (255, 196, 0), (198, 11, 30)],
    "ja-JP": [(245, 245, 245), (188, 0, 45), (245, 245, 245)],
    "zh-CHS": [(222, 41, 16), (255, 222, 0), (222, 41, 16)],
    "it-IT": [(0, 146, 70), (245, 245, 245), (206, 43, 55)],
    "de-DE": [(20, 20, 20), (221, 0, 0), (255, 206, 0)],
}

STRIPE_TOP = 281


def text_mask(text, scale):
    """Set of (x, y) pixels of the text at the given scale, origin top-left."""
    pixels = set()
    for i, ch in enumerate(text):
        rows = FONT[ch]
        for ry, row in enumerate(rows):
            for rx, bit in enumerate(row):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            pixels.add((i * 6 * scale + rx * scale + dx, ry * scale + dy))
    return pixels


def text_width(text, scale):
    return len(text) * 6 * scale - scale


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def make_pixel(culture, scale=1):
    """pixel(X, Y) of the picture drawn at the given scale: shapes are
    evaluated at the pixel's place in points, so the @2x twin has finer
    edges; the block letters and the wave rows keep their point grid."""
    title = "STRATO HARBOR"
    title_scale = 3
    tx0 = (W - text_width(title, title_scale)) // 2
    ty0 = 34
    title_px = text_mask(title, title_scale)
    code = culture.upper()
    code_scale = 2
    cx0 = W - text_width(code, code_scale) - 10
    cy0 = STRIPE_TOP + (H - STRIPE_TOP - 7 * code_scale) // 2
    code_px = text_mask(code, code_scale)
    bands = CULTURES[culture]
    horizon = 190

    def pixel(px, py):
        x, y = px / scale, py / scale
        xi, yi = int(x), int(y)
        # Culture stripe with its code.
        if y >= STRIPE_TOP:
            if (xi - cx0, yi - cy0) in code_px:
                return (255, 255, 255, 255) if sum(bands[-1]) < 600 else (30, 30, 30, 255)
            band = min(len(bands) - 1, int(x * len(bands) // W))
            return bands[band] + (255,)
        # Product name, with a dark outline a pixel down and right.
        if (xi - tx0, yi - ty0) in title_px:
            return (255, 255, 255, 255)
        if (xi - tx0 - 1, yi - ty0 - 1) in title_px:
            return (20, 40, 80, 255)
        # Lighthouse at the end of the pier: lamp, roof, red and white tower.
        if 72 <= x <= 80 and 94 <= y < 102:
            return (255, 240, 120, 255)
        if 66 <= x <= 86 and 102 <= y < 110:
            return (60, 60, 70, 255)
        if 70 <= x <= 82 and 110 <= y < horizon:
            return ((200, 40, 40) if ((yi - 110) // 12) % 2 == 0 else (245, 245, 245)) + (255,)
        # Pier running out to the lighthouse.
        if x <= 90 and horizon <= y < horizon + 8:
            return (110, 90, 70, 255)
        # Sailing boat: mast, sail, hull across the horizon.
        if 210 <= x <= 212 and 150 <= y < 182:
            return (90, 60, 40, 255)
        if 150 <= y < 180 and 213 <= x < 213 + (y - 150) * 0.8:
            return (250, 250, 245, 255)
        if horizon - 8 <= y < horizon + 4:
            inset = (y - horizon + 8) * 0.5
            if 195 + inset <= x <= 235 - inset:
                return (150, 50, 40, 255)
        # Sky: dawn gradient, with the sun low over the sea.
        if y < horizon:
            c = mix((40, 90, 170), (250, 190, 140), y / horizon)
            d = math.hypot(x - 300, y - 170)
            if d < 22:
                return (255, 230, 150, 255)
            if d < 40:
                c = mix((255, 220, 150), c, (d - 22) / 18)
            return c + (255,)
        # Sea: deeper further down, light wave lines, the sun's reflection.
        c = mix((60, 120, 180), (10, 50, 100), (y - horizon) / (STRIPE_TOP - horizon))
        if (yi - horizon) % 9 == 4 and math.sin(x / 9.0 + y * 0.9) > 0.3:
            c = mix(c, (220, 235, 250), 0.6)
        if abs(x - 300) < 30 - (y - horizon) * 0.2 and yi % 4 == 0:
            c = mix(c, (255, 220, 150), 0.7)
        return c + (255,)

    return pixel


if __name__ == "__main__":
    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    for culture in CULTURES:
        save_png(os.path.join(out_dir, "G-SPLASH_%s.png" % culture), W, H, make_pixel(culture))
        save_png(os.path.join(out_dir, "G-SPLASH_%s@2x.png" % culture), 2 * W, 2 * H, make_pixel(culture, 2))

"""Vector drawing for the window images, standard library only.

A picture is a list of layers (shape, paint) in logical points; it is
rendered at any scale (1 for the image, 2 for its @2x twin) with edges
anti-aliased from each shape's signed distance, so both sizes stay sharp.
Shapes answer sd(x, y): negative inside, positive outside, in points.
Paints are a colour (r, g, b) or (r, g, b, a), or a function of (x, y)
giving one. Animated pictures are written as GIF (one frame per list)."""
import math
import os
import struct
import zlib

from shpng import png_bytes


# --- Shapes -------------------------------------------------------------------------------------

class Shape:
    def __init__(self, sd, box):
        self.sd = sd
        self.box = box  # (x0, y0, x1, y1) outside which the shape is empty

    def __or__(self, other):
        a, b = self, other
        return Shape(lambda x, y: min(a.sd(x, y), b.sd(x, y)),
                     (min(a.box[0], b.box[0]), min(a.box[1], b.box[1]),
                      max(a.box[2], b.box[2]), max(a.box[3], b.box[3])))

    def __sub__(self, other):
        a, b = self, other
        return Shape(lambda x, y: max(a.sd(x, y), -b.sd(x, y)), a.box)

    def __and__(self, other):
        a, b = self, other
        return Shape(lambda x, y: max(a.sd(x, y), b.sd(x, y)),
                     (max(a.box[0], b.box[0]), max(a.box[1], b.box[1]),
                      min(a.box[2], b.box[2]), min(a.box[3], b.box[3])))

    def moved(self, dx, dy):
        s = self
        return Shape(lambda x, y: s.sd(x - dx, y - dy),
                     (s.box[0] + dx, s.box[1] + dy, s.box[2] + dx, s.box[3] + dy))

    def grown(self, by):
        s = self
        return Shape(lambda x, y: s.sd(x, y) - by,
                     (s.box[0] - by, s.box[1] - by, s.box[2] + by, s.box[3] + by))

    def outline(self, width):
        """The band of the given width just inside the shape's edge."""
        s = self
        return Shape(lambda x, y: abs(s.sd(x, y) + width / 2.0) - width / 2.0, s.box)


def union(*shapes):
    out = shapes[0]
    for s in shapes[1:]:
        out = out | s
    return out


def circle(cx, cy, r):
    return Shape(lambda x, y: math.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))


def rrect(x0, y0, x1, y1, r=0.0):
    """A rectangle with corners rounded by r."""
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r

    def sd(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r
    return Shape(sd, (x0, y0, x1, y1))


def segment(ax, ay, bx, by, width):
    """A stroke from a to b with round ends."""
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy or 1e-9
    h = width / 2.0

    def sd(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) - h
    return Shape(sd, (min(ax, bx) - h, min(ay, by) - h, max(ax, bx) + h, max(ay, by) + h))


def polyline(points, width):
    return union(*[segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)])


def arc(cx, cy, r, start, end, width):
    """A stroke along a circle from angle start to end (degrees, y down:
    0 right, 90 down, -90 up), in whichever direction end lies from start."""
    a0, a1 = math.radians(min(start, end)), math.radians(max(start, end))
    h = width / 2.0
    ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (a0, a1)]

    def sd(x, y):
        phi = math.atan2(y - cy, x - cx)
        while phi < a0:
            phi += 2 * math.pi
        while phi >= a0 + 2 * math.pi:
            phi -= 2 * math.pi
        if phi <= a1:
            return abs(math.hypot(x - cx, y - cy) - r) - h
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - h
    return Shape(sd, (cx - r - h, cy - r - h, cx + r + h, cy + r + h))


def ring(cx, cy, r, width):
    return arc(cx, cy, r, 0, 360, width)


def polygon(points):
    n = len(points)
    xs, ys = [p[0] for p in points], [p[1] for p in points]

    def sd(x, y):
        best = float("inf")
        inside = False
        j = n - 1
        for i in range(n):
            xi, yi = points[i]
            xj, yj = points[j]
            ex, ey = xj - xi, yj - yi
            t = max(0.0, min(1.0, ((x - xi) * ex + (y - yi) * ey) / ((ex * ex + ey * ey) or 1e-9)))
            best = min(best, math.hypot(x - xi - t * ex, y - yi - t * ey))
            if (yi > y) != (yj > y) and x < ex * (y - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        return -best if inside else best
    return Shape(sd, (min(xs), min(ys), max(xs), max(ys)))


# --- Paints -------------------------------------------------------------------------------------

def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(p + (q - p) * t)) for p, q in zip(a, b))


def vgradient(y0, y1, top, bottom):
    return lambda x, y: mix(top, bottom, (y - y0) / ((y1 - y0) or 1))


def lighter(c, t=0.25):
    return mix(c, (255, 255, 255), t)


def darker(c, t=0.25):
    return mix(c, (0, 0, 0), t)


# --- Letters ------------------------------------------------------------------------------------
# Strokes of a few capitals in a box one unit high; (strokes, width).

def _letter(ch, w):
    """The strokes of one capital, cap height 1, stroke width w."""
    s = lambda *p: polyline(list(p), w)
    a = lambda cx, cy, r, s0, s1: arc(cx, cy, r, s0, s1, w)
    if ch == "A":
        return union(s((0, 1), (0.42, 0), (0.84, 1)), s((0.18, 0.64), (0.66, 0.64))), 0.84
    if ch == "B":
        return union(s((0.55, 0.5), (0, 0.5), (0, 0), (0.52, 0)), a(0.52, 0.25, 0.25, -90, 90),
                     s((0, 0.5), (0, 1), (0.55, 1)), a(0.55, 0.75, 0.25, -90, 90)), 0.8
    if ch == "D":
        return union(s((0.35, 0), (0, 0), (0, 1), (0.35, 1)), a(0.35, 0.5, 0.5, -90, 90)), 0.85
    if ch == "F":
        return union(s((0.7, 0), (0, 0), (0, 1)), s((0, 0.48), (0.58, 0.48))), 0.7
    if ch == "H":
        return union(s((0, 0), (0, 1)), s((0.75, 0), (0.75, 1)), s((0, 0.5), (0.75, 0.5))), 0.75
    if ch == "L":
        return s((0, 0), (0, 1), (0.6, 1)), 0.6
    if ch == "l":
        return s((0, 0), (0, 1)), 0.0
    if ch == "M":
        return s((0, 1), (0, 0), (0.45, 0.62), (0.9, 0), (0.9, 1)), 0.9
    if ch == "O":
        return ring(0.5, 0.5, 0.5, w), 1.0
    if ch == "P":
        return union(s((0, 1), (0, 0), (0.45, 0)), a(0.45, 0.27, 0.27, -90, 90), s((0.45, 0.54), (0, 0.54))), 0.72
    if ch == "R":
        return union(s((0, 1), (0, 0), (0.45, 0)), a(0.45, 0.27, 0.27, -90, 90), s((0.45, 0.54), (0, 0.54)),
                     s((0.4, 0.54), (0.78, 1))), 0.78
    if ch == "S":
        return union(a(0.38, 0.26, 0.26, -270, -25), a(0.38, 0.74, 0.26, -90, 155)), 0.7
    if ch == "T":
        return union(s((0, 0), (0.8, 0)), s((0.4, 0), (0.4, 1))), 0.8
    if ch == "Y":
        return union(s((0, 0), (0.42, 0.52), (0.84, 0)), s((0.42, 0.52), (0.42, 1))), 0.84
    raise ValueError("no strokes for letter %r" % ch)


def text_width(text, height, weight=0.16, spacing=0.32):
    w = weight
    total = 0.0
    for i, ch in enumerate(text):
        total += _letter(ch, w)[1] * height
        if i:
            total += spacing * height
    return total + weight * height


def text(text, x, y, height, weight=0.16, spacing=0.32):
    """The capitals of text, top-left at (x, y), cap height `height`."""
    parts = []
    pen = x + weight * height / 2.0
    for ch in text:
        shape, adv = _letter(ch, weight)
        s = shape
        parts.append(Shape(lambda px, py, s=s, ox=pen: s.sd((px - ox) / height, (py - y) / height) * height,
                           (pen + s.box[0] * height, y + s.box[1] * height,
                            pen + s.box[2] * height, y + s.box[3] * height)))
        pen += (adv + spacing) * height
    return union(*parts)


# --- Rendering ----------------------------------------------------------------------------------

def render(width, height, layers, scale=1):
    """RGBA rows of the picture at the given scale (straight alpha)."""
    pw, ph = int(round(width * scale)), int(round(height * scale))
    px = [[0.0, 0.0, 0.0, 0.0] for _ in range(pw * ph)]  # premultiplied
    for shape, paint in layers:
        x0 = max(0, int(math.floor(shape.box[0] * scale)) - 2)
        y0 = max(0, int(math.floor(shape.box[1] * scale)) - 2)
        x1 = min(pw, int(math.ceil(shape.box[2] * scale)) + 2)
        y1 = min(ph, int(math.ceil(shape.box[3] * scale)) + 2)
        for j in range(y0, y1):
            ly = (j + 0.5) / scale
            for i in range(x0, x1):
                lx = (i + 0.5) / scale
                cover = 0.5 - shape.sd(lx, ly) * scale
                if cover <= 0.0:
                    continue
                cover = min(1.0, cover)
                c = paint(lx, ly) if callable(paint) else paint
                a = cover * (c[3] / 255.0 if len(c) > 3 else 1.0)
                p = px[j * pw + i]
                k = 1.0 - a
                p[0] = c[0] * a + p[0] * k
                p[1] = c[1] * a + p[1] * k
                p[2] = c[2] * a + p[2] * k
                p[3] = a + p[3] * k
    rows = []
    for j in range(ph):
        row = []
        for i in range(pw):
            r, g, b, a = px[j * pw + i]
            if a <= 0.0:
                row.append((0, 0, 0, 0))
            else:
                row.append((min(255, int(round(r / a))), min(255, int(round(g / a))), min(255, int(round(b / a))),
                            min(255, int(round(a * 255)))))
        rows.append(row)
    return pw, ph, rows


def twin_name(path, scale):
    if scale == 1:
        return path
    stem, ext = os.path.splitext(path)
    return "%s@%dx%s" % (stem, scale, ext)


def save_png(path, width, height, layers, scales=(1, 2)):
    """Writes the picture as path and, for each further scale, path@<n>x."""
    for scale in scales:
        pw, ph, rows = render(width, height, layers, scale)
        with open(twin_name(path, scale), "wb") as out:
            out.write(png_bytes(pw, ph, rows))


# --- GIF ------------------------------------------------------------------------------------------

def _palette(frames):
    """Up to 255 colours for the opaque pixels of all frames; index 255 is clear."""
    counts = {}
    for rows in frames:
        for row in rows:
            for r, g, b, a in row:
                if a >= 128:
                    key = (r >> 2, g >> 2, b >> 2)
                    counts[key] = counts.get(key, 0) + 1
    chosen = sorted(counts, key=lambda k: -counts[k])[:255]
    colours = [((k[0] << 2) | 2, (k[1] << 2) | 2, (k[2] << 2) | 2) for k in chosen]
    return colours or [(0, 0, 0)]


def _lzw(indices):
    """LZW codes of 8-bit indices, cleared often enough that every code fits in 9 bits."""
    clear, end = 256, 257
    out, bits, nbits = bytearray(), 0, 0

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += 9
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    for start in range(0, len(indices), 250):
        emit(clear)
        for v in indices[start:start + 250]:
            emit(v)
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif_bytes(width, height, frames, delay_cs=12):
    """An endlessly looping GIF of RGBA frames; pixels under half opaque are clear."""
    colours = _palette(frames)
    lookup = {}

    def index(p):
        if p[3] < 128:
            return 255
        key = (p[0], p[1], p[2])
        if key not in lookup:
            lookup[key] = min(range(len(colours)),
                              key=lambda n: sum((u - v) ** 2 for u, v in zip(colours[n], key)))
        return lookup[key]

    table = colours + [(0, 0, 0)] * (256 - len(colours))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0xF7, 0, 0)
    out += bytes(v for c in table for v in c)
    if len(frames) > 1:
        out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for rows in frames:
        # Each frame replaces the last (disposal 2), colour 255 is clear.
        out += b"\x21\xF9\x04" + struct.pack("<BHB", 0x09, delay_cs, 255) + b"\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        data = _lzw([index(p) for row in rows for p in row])
        out += b"\x08"
        for at in range(0, len(data), 255):
            piece = data[at:at + 255]
            out += bytes([len(piece)]) + piece
        out += b"\x00"
    out += b"\x3B"
    return bytes(out)


def save_gif(path, width, height, frame_layers, scales=(1, 2), delay_cs=12):
    """Writes one GIF frame per layer list, as path and path@<n>x."""
    for scale in scales:
        frames = []
        for layers in frame_layers:
            pw, ph, rows = render(width, height, layers, scale)
            frames.append(rows)
        with open(twin_name(path, scale), "wb") as out:
            out.write(gif_bytes(pw, ph, frames, delay_cs))

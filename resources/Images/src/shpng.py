"""Writes RGBA PNG files with the standard library only; the image scripts of
this folder draw their pictures pixel by pixel and save them through it."""
import struct
import zlib


def png_bytes(width, height, rows):
    """rows: height lists of width (r, g, b, a) tuples, 0..255 each."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def save_png(path, width, height, pixel):
    """Draws pixel(x, y) -> (r, g, b, a) over the whole image and saves it."""
    rows = [[pixel(x, y) for x in range(width)] for y in range(height)]
    with open(path, "wb") as out:
        out.write(png_bytes(width, height, rows))

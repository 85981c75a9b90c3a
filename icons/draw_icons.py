#!/usr/bin/env python3
"""Draws the program's icons: a rounded teal tile with a light play triangle over a strip of
film frames. Writes 32x32.png, 128x128.png, 128x128@2x.png, icon.ico and icon.icns here.
Needs only the standard library; run it again after changing the drawing."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 4  # per axis, for smooth edges


def inside_rounded_square(x, y, radius):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_triangle(x, y):
    # Pointing right, centred a little to the right so it looks centred.
    ax, ay, bx, by, cx, cy = 0.38, 0.28, 0.38, 0.72, 0.74, 0.50
    def side(px, py, qx, qy):
        return (qx - px) * (y - py) - (qy - py) * (x - px)
    d1, d2, d3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
    return (d1 <= 0 and d2 <= 0 and d3 <= 0) or (d1 >= 0 and d2 >= 0 and d3 >= 0)


def inside_film_hole(x, y):
    # Two rows of small holes along the top and bottom edges.
    for row in (0.12, 0.88):
        if abs(y - row) < 0.04:
            cell = (x - 0.1) / 0.16
            if 0 <= cell < 5 and abs(cell - math.floor(cell) - 0.5) < 0.22:
                return True
    return False


def colour_at(x, y):
    if not inside_rounded_square(x, y, 0.2):
        return (0, 0, 0, 0)
    if inside_triangle(x, y):
        return (245, 250, 247, 255)
    if inside_film_hole(x, y):
        return (20, 60, 66, 255)
    # A vertical gradient from light to dark teal.
    t = y
    return (int(40 + 10 * (1 - t)), int(150 - 50 * t), int(150 - 40 * t), 255)


def draw(size):
    pixels = bytearray()
    for row in range(size):
        for col in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((col + (sx + 0.5) / SAMPLES) / size,
                                  (row + (sy + 0.5) / SAMPLES) / size)
                    acc[0] += c[0] * c[3]
                    acc[1] += c[1] * c[3]
                    acc[2] += c[2] * c[3]
                    acc[3] += c[3]
            alpha = acc[3] / (SAMPLES * SAMPLES)
            if acc[3]:
                pixels += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                                 round(acc[2] / acc[3]), round(alpha)))
            else:
                pixels += bytes(4)
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + rgba[r * size * 4:(r + 1) * size * 4] for r in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    # Each entry holds a whole PNG, which every current reader of the format accepts.
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + entries + data


def icns(images):
    kinds = {32: b"ic11", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(kinds[size] + struct.pack(">I", 8 + len(blob)) + blob for size, blob in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    pngs = {size: png(size, draw(size)) for size in (32, 128, 256)}
    files = {"32x32.png": pngs[32], "128x128.png": pngs[128], "128x128@2x.png": pngs[256],
             "icon.ico": ico([(32, pngs[32]), (256, pngs[256])]),
             "icon.icns": icns([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])])}
    for name, blob in files.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(blob)


if __name__ == "__main__":
    main()

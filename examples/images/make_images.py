#!/usr/bin/env python3
"""Writes the small images of the example networks (no dependencies).

    python3 examples/images/make_images.py [output directory]

grid.png      32 x 32 RGBA: a 4 x 4 board of coloured cells framed by dark
              lines, with a half-transparent disc in the middle; fine detail
              that shows how the filtering holds up when the board recedes.
frame_K.png   8 x 8 RGB, K = 0..3: one colour per frame with K + 1 white
              dots along the bottom row, for the image sequence example.
wide.png      32 x 16 RGB: a blue to orange ramp, twice as wide as high, for
              the aspect-ratio shaders.
"""
import os
import struct
import sys
import zlib


def write_png(path, width, height, channels, pixel):
    """pixel(x, y) gives `channels` bytes; y = 0 is the top row."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    colour_type = {3: 2, 4: 6}[channels]
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


CELLS = [(230, 60, 50), (250, 200, 40), (60, 170, 80), (50, 110, 220)]


def grid(x, y):
    if x % 8 == 0 or y % 8 == 0:
        return bytes((20, 20, 30, 255))
    r, g, b = CELLS[(x // 8 + 2 * (y // 8)) % 4]
    dx, dy = x - 15.5, y - 15.5
    alpha = 128 if dx * dx + dy * dy < 36 else 255
    return bytes((r, g, b, alpha))


FRAMES = [(200, 40, 40), (40, 160, 60), (40, 80, 200), (200, 160, 40)]


def frame(k):
    def pixel(x, y):
        if y == 6 and x % 2 == 1 and x // 2 <= k:
            return bytes((255, 255, 255))
        return bytes(FRAMES[k])
    return pixel


def wide(x, y):
    t = x / 31.0
    return bytes((int(40 + 210 * t), int(80 + 80 * t), int(220 - 180 * t)))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write_png(os.path.join(out, "grid.png"), 32, 32, 4, grid)
    for k in range(4):
        write_png(os.path.join(out, "frame_%d.png" % k), 8, 8, 3, frame(k))
    write_png(os.path.join(out, "wide.png"), 32, 16, 3, wide)


if __name__ == "__main__":
    main()

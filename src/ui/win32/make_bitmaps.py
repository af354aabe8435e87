#!/usr/bin/env python3
"""Draws the dialogs' two bitmaps as 8-bit BMP files beside this script.

picture.bmp (172 x 144) is decorative; chart_labels.bmp (85 x 144) holds the
four row labels of the chart, one per 36-pixel row, in a 5 x 7 pixel font.
Run it again after changing a drawing; the .bmp files are committed.
"""
import math
import os
import struct

FONT = {  # 5 x 7 glyphs, one string of five bits per row
    "a": ["00000", "00000", "01110", "00001", "01111", "10001", "01111"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "c": ["00000", "00000", "01110", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "d": ["00001", "00001", "01101", "10011", "10001", "10001", "01111"],
    "e": ["00000", "00000", "01110", "10001", "11111", "10000", "01110"],
    "i": ["00100", "00000", "01100", "00100", "00100", "00100", "01110"],
    "l": ["01100", "00100", "00100", "00100", "00100", "00100", "01110"],
    "m": ["00000", "00000", "11010", "10101", "10101", "10001", "10001"],
    "n": ["00000", "00000", "10110", "11001", "10001", "10001", "10001"],
    "o": ["00000", "00000", "01110", "10001", "10001", "10001", "01110"],
    "p": ["00000", "00000", "11110", "10001", "11110", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "r": ["00000", "00000", "10110", "11001", "10000", "10000", "10000"],
    "s": ["00000", "00000", "01111", "10000", "01110", "00001", "11110"],
    "t": ["01000", "01000", "11100", "01000", "01000", "01001", "00110"],
    "u": ["00000", "00000", "10001", "10001", "10001", "10011", "01101"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "v": ["00000", "00000", "10001", "10001", "10001", "01010", "00100"],
    "y": ["00000", "00000", "10001", "10001", "01111", "00001", "01110"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    " ": ["00000"] * 7,
}


def cube(r, g, b):
    """Index of the nearest colour of the 6 x 6 x 6 palette."""
    return 36 * round(r / 51) + 6 * round(g / 51) + round(b / 51)


PALETTE = [(51 * (i // 36), 51 * (i // 6 % 6), 51 * (i % 6)) for i in range(216)]
PALETTE += [(0, 0, 0)] * (256 - len(PALETTE))


def text(pixels, x, y, s, colour, scale=1):
    for ch in s:
        for row, bits in enumerate(FONT[ch]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            pixels[y + row * scale + dy][x + col * scale + dx] = colour
        x += 6 * scale


def text_width(s, scale=1):
    return 6 * scale * len(s) - scale


def write_bmp(path, pixels):
    h, w = len(pixels), len(pixels[0])
    stride = (w + 3) & ~3
    rows = b"".join(bytes(row) + b"\0" * (stride - w) for row in reversed(pixels))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(rows), 2835, 2835, 256, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette + rows)


def labels():
    w, h = 85, 144
    pixels = [[cube(255, 255, 255)] * w for _ in range(h)]
    ink = cube(0, 0, 51)
    rows = [["Quality"], ["Compression"], ["Compression", "speed"], ["Decompression", "speed"]]
    for i, lines in enumerate(rows):
        top = 36 * i + (36 - (9 * len(lines) - 2)) // 2
        for j, line in enumerate(lines):
            text(pixels, 4, top + 9 * j, line, ink)
    return pixels


def picture():
    w, h = 172, 144
    pixels = [[0] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            wave = 0.5 + 0.5 * math.sin(x / 13.0 + y / 29.0)
            pixels[y][x] = cube(20 + 40 * wave, 60 + 90 * y / h, 140 + 100 * wave)
    for x in range(0, w, 12):  # film-strip holes along both edges
        for y0 in (4, h - 12):
            for y in range(y0, y0 + 8):
                for dx in range(7):
                    if x + dx + 3 < w:
                        pixels[y][x + dx + 3] = cube(255, 255, 255)
    title = "ZRV"
    text(pixels, (w - text_width(title, 8)) // 2 + 2, 34, title, cube(0, 0, 51), 8)
    text(pixels, (w - text_width(title, 8)) // 2, 32, title, cube(255, 255, 204), 8)
    sub = "lossless video"
    text(pixels, (w - text_width(sub, 1)) // 2, 104, sub, cube(255, 255, 255), 1)
    return pixels


here = os.path.dirname(os.path.abspath(__file__))
write_bmp(os.path.join(here, "picture.bmp"), picture())
write_bmp(os.path.join(here, "chart_labels.bmp"), labels())

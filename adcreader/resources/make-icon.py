#!/usr/bin/env python3
"""Draws the application icon MAINICON: a 32 x 32, 16-colour PNG, the same picture as XPM (which
the program compiles in) and as SVG.

The picture is made of axis-aligned rectangles on a 32 x 32 grid, so the PNG and the XPM are
exact renderings of the SVG. Run it from anywhere; it rewrites MAINICON.png, MAINICON.xpm and
adcreader.svg beside itself. The design: a converter's screen showing a smooth input wave (amber) and the stepped
digital reading that follows it (green).
"""
import math
import os
import struct
import zlib

SIZE = 32
# Palette index -> RGBA. Index 0 is transparent.
PALETTE = [
    (0, 0, 0, 0),          # 0 transparent
    (0x1F, 0x3A, 0x5F, 255),  # 1 case, dark blue
    (0x2E, 0x55, 0x86, 255),  # 2 case edge, lighter blue
    (0x0B, 0x16, 0x22, 255),  # 3 screen
    (0x1E, 0x33, 0x45, 255),  # 4 grid
    (0x3D, 0xDC, 0x84, 255),  # 5 reading, green
    (0xF2, 0xA9, 0x3B, 255),  # 6 input wave, amber
]

rects = []  # (x, y, w, h, colour index), painted in order


def rect(x, y, w, h, c):
    rects.append((x, y, w, h, c))


# Case: a rounded square (corners cut by one pixel), with a lighter rim.
rect(1, 0, 30, 32, 2)
rect(0, 1, 32, 30, 2)
rect(2, 1, 28, 30, 1)
rect(1, 2, 30, 28, 1)
# Screen with a grid every 6 pixels.
rect(4, 4, 24, 24, 3)
for g in (10, 16, 22):
    rect(g, 4, 1, 24, 4)
    rect(4, g, 24, 1, 4)
# Stepped reading: the wave sampled every 4 columns, drawn 2 pixels thick.
steps = []
for i in range(6):
    x = 4 + 4 * i
    y = 16 - round(9 * math.sin((x - 4 + 2) / 24 * 2 * math.pi))
    steps.append((x, max(5, min(26, y))))
for i, (x, y) in enumerate(steps):
    rect(x, y - 1, 4, 2, 5)
    if i + 1 < len(steps):
        ny = steps[i + 1][1]
        top, bottom = min(y, ny) - 1, max(y, ny) + 1
        rect(x + 3, top, 2, bottom - top, 5)
# The input wave, drawn over the steps it produced.
# one period of a sine across the screen, one pixel per column.
for x in range(4, 28):
    y = 16 - round(9 * math.sin((x - 4 + 0.5) / 24 * 2 * math.pi))
    rect(x, max(4, min(27, y)), 1, 1, 6)

def raster():
    pixels = [[0] * SIZE for _ in range(SIZE)]
    for x, y, w, h, c in rects:
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                pixels[yy][xx] = c
    return pixels


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, pixels):
    rows = b""
    for row in pixels:
        packed = bytes((row[i] << 4) | row[i + 1] for i in range(0, SIZE, 2))
        rows += b"\x00" + packed
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 4, 3, 0, 0, 0)  # 4 bits, palette colour
    plte = b"".join(bytes(c[:3]) for c in PALETTE)
    trns = bytes(c[3] for c in PALETTE)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(png_chunk(b"IHDR", header))
        f.write(png_chunk(b"PLTE", plte))
        f.write(png_chunk(b"tRNS", trns))
        f.write(png_chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(png_chunk(b"IEND", b""))


# One character per palette index in the XPM picture.
XPM_CHARS = " .+@#$%"


def write_xpm(path, pixels):
    # C source as well as an image file: the program includes it and builds its icon from it
    # without an image decoder.
    lines = [
        "/* XPM */",
        "/* Written by make-icon.py: the same picture as MAINICON.png. */",
        "static const char* const kMainIconXpm[] = {",
        f'    "{SIZE} {SIZE} {len(PALETTE)} 1",',
    ]
    for char, (r, g, b, a) in zip(XPM_CHARS, PALETTE):
        lines.append(f'    "{char} c {"None" if a == 0 else f"#{r:02X}{g:02X}{b:02X}"}",')
    for row in pixels:
        lines.append('    "' + "".join(XPM_CHARS[c] for c in row) + '",')
    lines.append("};")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_svg(path):
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32" '
        'shape-rendering="crispEdges">',
        "  <title>adcreader</title>",
    ]
    for x, y, w, h, c in rects:
        r, g, b, _ = PALETTE[c]
        lines.append(f'  <rect x="{x}" y="{y}" width="{w}" height="{h}" fill="#{r:02X}{g:02X}{b:02X}"/>')
    lines.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


here = os.path.dirname(os.path.abspath(__file__))
write_png(os.path.join(here, "MAINICON.png"), raster())
write_xpm(os.path.join(here, "MAINICON.xpm"), raster())
write_svg(os.path.join(here, "adcreader.svg"))

#!/usr/bin/env python3
"""Draws adcmonitor's icon: a 32 x 32 PNG and the same picture as SVG.

The picture is made of axis-aligned rectangles on a 32 x 32 grid, so the PNG is an exact
rendering of the SVG. Run it from anywhere; it rewrites adcmonitor.png and adcmonitor.svg beside
itself. The design: a plot window with two channels drawn against time (cyan and amber) and a
red dot, the recording.
"""
import os
import struct
import zlib

SIZE = 32
COLOURS = {
    "case": (0x26, 0x32, 0x38),
    "edge": (0x45, 0x5A, 0x64),
    "screen": (0xF5, 0xF7, 0xFA),
    "grid": (0xCF, 0xD8, 0xDC),
    "one": (0x00, 0x83, 0x8F),
    "two": (0xEF, 0x8A, 0x00),
    "dot": (0xD3, 0x2F, 0x2F),
}

rects = []  # (x, y, w, h, colour), painted in order


def rect(x, y, w, h, colour):
    rects.append((x, y, w, h, colour))


def trace(heights, colour, top):
    """A stepped line: one 2-pixel-wide step per height, joined by vertical runs."""
    previous = None
    for i, height in enumerate(heights):
        x = 5 + 2 * i
        y = top + height
        rect(x, y, 2, 2, colour)
        if previous is not None and previous != y:
            low, high = sorted((previous, y))
            rect(x, low, 2, high - low + 2, colour)
        previous = y


rect(1, 3, 30, 26, "edge")
rect(2, 4, 28, 24, "case")
rect(4, 6, 24, 20, "screen")
for gx in (10, 16, 22):
    rect(gx, 6, 1, 20, "grid")
for gy in (11, 16, 21):
    rect(4, gy, 24, 1, "grid")
trace([8, 6, 4, 3, 3, 4, 6, 8, 10, 12, 13, 13], "one", 7)
trace([10, 10, 11, 12, 12, 11, 9, 8, 7, 7, 8, 9], "two", 8)
rect(23, 7, 4, 4, "dot")


def pixels():
    grid = [[None] * SIZE for _ in range(SIZE)]
    for x, y, w, h, colour in rects:
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                grid[yy][xx] = COLOURS[colour]
    return grid


def write_png(path):
    raw = b""
    for row in pixels():
        raw += b"\x00" + b"".join(
            bytes((*c, 255)) if c else b"\x00\x00\x00\x00" for c in row)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_svg(path):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" '
             f'viewBox="0 0 {SIZE} {SIZE}" shape-rendering="crispEdges">']
    for x, y, w, h, colour in rects:
        r, g, b = COLOURS[colour]
        lines.append(f'  <rect x="{x}" y="{y}" width="{w}" height="{h}" '
                     f'fill="#{r:02x}{g:02x}{b:02x}"/>')
    lines.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


here = os.path.dirname(os.path.abspath(__file__))
write_png(os.path.join(here, "adcmonitor.png"))
write_svg(os.path.join(here, "adcmonitor.svg"))

#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
"""Draws the scalable icon from the 32 x 32 design icon MAINICON.png, one square per pixel, and
renders the other sizes of the hicolor theme from it with rsvg-convert. The results are kept in
the repository, so that a build needs no renderer; run this again only when MAINICON.png changes.
    src/ui/resources/icons/render.py"""
import os
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DESIGN = os.path.join(HERE, "..", "MAINICON.png")
# Below the design's size squares blur into each other: smoothing reads better than snapping.
SIZES = (16, 24, 48, 64, 128, 256)


def read_palette_png(path):
    """The pixels of an 8-bit-or-less palette PNG as rows of RGBA tuples (no interlace)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, palette, alpha = 8, b"", [], b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind, body = data[pos + 4 : pos + 8], data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert colour == 3 and interlace == 0 and depth in (1, 2, 4, 8)
        elif kind == b"PLTE":
            palette = [tuple(body[i : i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            alpha = body
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = (width * depth + 7) // 8
    rows, previous = [], bytes(stride)
    for y in range(height):
        filt, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        bpp = max(1, depth // 8)
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            corner = previous[i - bpp] if i >= bpp else 0
            if filt == 1:
                line[i] = (line[i] + left) & 255
            elif filt == 2:
                line[i] = (line[i] + up) & 255
            elif filt == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif filt == 4:
                p = left + up - corner
                best = min((abs(p - left), 0, left), (abs(p - up), 1, up), (abs(p - corner), 2, corner))
                line[i] = (line[i] + best[2]) & 255
        previous = bytes(line)
        indices = []
        for byte in line:
            for shift in range(8 - depth, -1, -depth):
                indices.append((byte >> shift) & ((1 << depth) - 1))
        rows.append(
            [palette[i] + ((alpha[i] if i < len(alpha) else 255),) for i in indices[:width]]
        )
    return rows


def svg_from_pixels(rows):
    """One rectangle per run of equal opaque pixels in a row, on a 32-unit canvas."""
    size = len(rows)
    shapes = []
    for y, row in enumerate(rows):
        x = 0
        while x < len(row):
            end = x
            while end < len(row) and row[end] == row[x]:
                end += 1
            r, g, b, a = row[x]
            if a:
                shapes.append(
                    f'<rect x="{x}" y="{y}" width="{end - x}" height="1" fill="#{r:02x}{g:02x}{b:02x}"/>'
                )
            x = end
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
        f'viewBox="0 0 {size} {size}" shape-rendering="crispEdges">\n'
        + "\n".join(shapes)
        + "\n</svg>\n"
    )


def main():
    svg = svg_from_pixels(read_palette_png(DESIGN))
    scalable = os.path.join(HERE, "vostrel.svg")
    with open(scalable, "w") as out:
        out.write(svg)
    smooth = os.path.join(HERE, "smooth.svg.tmp")
    with open(smooth, "w") as out:
        out.write(svg.replace(' shape-rendering="crispEdges"', ""))
    try:
        for size in SIZES:
            source = smooth if size < 32 else scalable
            subprocess.run(
                ["rsvg-convert", "-w", str(size), "-h", str(size), "-o",
                 os.path.join(HERE, f"vostrel-{size}.png"), source],
                check=True,
            )
    finally:
        os.remove(smooth)


if __name__ == "__main__":
    main()

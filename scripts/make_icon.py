#!/usr/bin/python3
"""Draws the Dorvala program icon and writes it as PNG and as ICO.

Usage: python3 scripts/make_icon.py OUT_DIR
       python3 scripts/make_icon.py --web OUT_DIR

Writes OUT_DIR/dorvala.png (256x256, 8-bit RGBA) and OUT_DIR/dorvala.ico,
an icon file holding that same PNG and the artwork drawn at 48, 32, 24 and
16 pixels (Explorer's lists, the taskbar and the title bar take those,
rather than scaling the large one down to a blur). With --web it writes the
page's icons instead: OUT_DIR/favicon.ico (32x32 and 256x256 images) and
OUT_DIR/icon-32.png, OUT_DIR/icon-192.png, the same artwork drawn at each
size rather than scaled down, so that small sizes keep sharp edges. The artwork is a rounded
gold tile with a dark arrow dropping into a tray, drawn from signed distance
functions so every edge is antialiased without supersampling. Standard
library only, and the output is byte-for-byte the same on every run.
"""

import math
import os
import struct
import sys
import tempfile
import zlib

SIZE = 256
# The program icon's smaller frames, after the 256 one.
SMALL_SIZES = (48, 32, 24, 16)

# Colours as (r, g, b).
GOLD_TOP = (0xF5, 0xB3, 0x24)
GOLD_BOTTOM = (0xD9, 0x8E, 0x04)
INK = (0x2B, 0x1D, 0x0B)

# Geometry in pixels on the 256x256 canvas.
TILE = (8.0, 8.0, 248.0, 248.0)  # left, top, right, bottom
TILE_RADIUS = 52.0
SHAFT = (110.0, 52.0, 146.0, 142.0)
SHAFT_RADIUS = 8.0
HEAD = ((80.0, 128.0), (176.0, 128.0), (128.0, 176.0))
HEAD_ROUNDING = 6.0
TRAY = (
    (60.0, 190.0, 196.0, 208.0),  # bottom bar
    (60.0, 160.0, 78.0, 208.0),   # left post
    (178.0, 160.0, 196.0, 208.0),  # right post
)
TRAY_RADIUS = 9.0


def sd_round_box(px, py, box, r):
    """Signed distance from (px, py) to a rectangle with rounded corners."""
    left, top, right, bottom = box
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - r, (bottom - top) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def sd_polygon(px, py, verts):
    """Signed distance from (px, py) to a simple polygon (negative inside)."""
    d = (px - verts[0][0]) ** 2 + (py - verts[0][1]) ** 2
    sign = 1.0
    j = len(verts) - 1
    for i in range(len(verts)):
        vix, viy = verts[i]
        vjx, vjy = verts[j]
        ex, ey = vjx - vix, vjy - viy
        wx, wy = px - vix, py - viy
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
        bx, by = wx - ex * t, wy - ey * t
        d = min(d, bx * bx + by * by)
        c1 = py >= viy
        c2 = py < vjy
        c3 = ex * wy > ey * wx
        if (c1 and c2 and c3) or not (c1 or c2 or c3):
            sign = -sign
        j = i
    return sign * math.sqrt(d)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def render(size=SIZE):
    """Returns the icon as `size` rows of `size` (r, g, b, a) byte tuples.

    The geometry stays on the 256 canvas: each pixel samples it at its
    centre, and edges are antialiased over one pixel of the output size."""
    scale = SIZE / size
    top, bottom = TILE[1], TILE[3]

    def coverage(distance):
        """Share of a pixel covered by a shape whose edge is `distance` away."""
        return max(0.0, min(1.0, 0.5 - distance / scale))

    rows = []
    for y in range(size):
        py = (y + 0.5) * scale
        t = max(0.0, min(1.0, (py - top) / (bottom - top)))
        base = mix(GOLD_TOP, GOLD_BOTTOM, t)
        row = []
        for x in range(size):
            px = (x + 0.5) * scale
            tile = coverage(sd_round_box(px, py, TILE, TILE_RADIUS))
            if tile == 0.0:
                row.append((0, 0, 0, 0))
                continue
            mark = min(
                sd_round_box(px, py, SHAFT, SHAFT_RADIUS),
                sd_polygon(px, py, HEAD) - HEAD_ROUNDING,
                *(sd_round_box(px, py, part, TRAY_RADIUS) for part in TRAY),
            )
            colour = mix(base, INK, coverage(mark))
            row.append(tuple(int(round(c)) for c in colour) + (int(round(tile * 255)),))
        rows.append(row)
    return rows


def png_chunk(kind, data):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def png_bytes(rows):
    """Encodes RGBA rows as a PNG: 8 bits per channel, colour type 6."""
    height, width = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter type None
        for pixel in row:
            raw.extend(pixel)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + png_chunk(b"IHDR", ihdr)
        + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + png_chunk(b"IEND", b"")
    )


def ico_bytes(png, *more):
    """Wraps PNG images in an icon file (ICONDIR + one ICONDIRENTRY each).

    `png` is 256x256; `more` are (size, png) pairs of smaller images."""
    images = [(SIZE, png)] + list(more)
    header = struct.pack("<HHH", 0, 1, len(images))  # reserved, type icon, count
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        # Width and height bytes 0 stand for 256; no palette; 1 plane; 32 bpp.
        side = size % 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def write_whole(path, data):
    """Writes a temporary file beside `path`, then renames it over `path`."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".tmp-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)  # mkstemp makes it private; this is a build output
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def main(argv):
    web = len(argv) == 3 and argv[1] == "--web"
    if len(argv) != 2 and not web:
        sys.stderr.write("usage: make_icon.py [--web] OUT_DIR\n")
        return 2
    out_dir = argv[-1]
    if web:
        os.makedirs(out_dir, exist_ok=True)
        small = png_bytes(render(32))
        write_whole(os.path.join(out_dir, "favicon.ico"), ico_bytes(png_bytes(render()), (32, small)))
        write_whole(os.path.join(out_dir, "icon-32.png"), small)
        write_whole(os.path.join(out_dir, "icon-192.png"), png_bytes(render(192)))
        return 0
    os.makedirs(out_dir, exist_ok=True)
    png = png_bytes(render())
    write_whole(os.path.join(out_dir, "dorvala.png"), png)
    small = [(side, png_bytes(render(side))) for side in SMALL_SIZES]
    write_whole(os.path.join(out_dir, "dorvala.ico"), ico_bytes(png, *small))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

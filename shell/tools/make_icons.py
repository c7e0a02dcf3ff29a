#!/usr/bin/env python3
"""Draws the application icons from the brand mark.

The mark is four #3b82f6 squares with rounded corners in a two-by-two grid on a
512-unit canvas (squares of 155 with radius 24 at 80 and 277, a gap of 42), on a
transparent background. Edges are anti-aliased from the exact shape's signed
distance, so every size is drawn from the shape itself rather than scaled pixels.

Writes into shell/icons/ (or the folder given as the only argument):
  32x32.png, 128x128.png, 128x128@2x.png  PNG, 8-bit RGBA
  icon.ico   48, 32, 16 and 256 px, in that order, as uncompressed 32-bit bitmaps
  icon.icns  PNG entries ic11 (32), ic12 (64), ic07 (128), ic13 (256), ic08 (256),
             ic14 (512), ic09 (512)

Standard library only; run it again after changing the mark and commit the output.
"""

import math
import os
import struct
import sys
import zlib

CANVAS = 512.0
SQUARE = 155.0
RADIUS = 24.0
ORIGINS = (80.0, 277.0)
COLOUR = (0x3B, 0x82, 0xF6)


def rounded_square_distance(x, y, left, top):
    """Signed distance (canvas units) from (x, y) to one rounded square; negative inside."""
    half = SQUARE / 2.0
    qx = abs(x - (left + half)) - (half - RADIUS)
    qy = abs(y - (top + half)) - (half - RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - RADIUS


def render(size):
    """Top-down rows of RGBA bytes, alpha not premultiplied."""
    scale = size / CANVAS
    rows = []
    for py in range(size):
        row = bytearray()
        y = (py + 0.5) / scale
        for px in range(size):
            x = (px + 0.5) / scale
            distance = min(
                rounded_square_distance(x, y, left, top)
                for top in ORIGINS
                for left in ORIGINS
            )
            # One pixel of ramp across the edge: coverage of the pixel by the shape.
            coverage = min(max(0.5 - distance * scale, 0.0), 1.0)
            alpha = int(round(coverage * 255.0))
            if alpha == 0:
                row += b"\x00\x00\x00\x00"
            else:
                row += bytes((*COLOUR, alpha))
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def ico_bitmap(rows):
    """BITMAPINFOHEADER (doubled height), bottom-up BGRA pixels, then the AND mask."""
    size = len(rows)
    pixels = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):
        mask_row = bytearray(mask_stride)
        for px in range(size):
            r, g, b, a = row[px * 4: px * 4 + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:  # fully transparent pixels are masked out for old renderers
                mask_row[px // 8] |= 0x80 >> (px % 8)
        mask += mask_row
    header = struct.pack(
        "<IiiHHIIiiII",
        40,                        # biSize
        size,                      # biWidth
        size * 2,                  # biHeight: colour bitmap plus mask
        1,                         # biPlanes
        32,                        # biBitCount
        0,                         # biCompression: BI_RGB
        len(pixels) + len(mask),   # biSizeImage
        0, 0, 0, 0,
    )
    return header + bytes(pixels) + bytes(mask)


def ico(images):
    count = len(images)
    directory = struct.pack("<HHH", 0, 1, count)
    offset = 6 + 16 * count
    entries = b""
    blobs = b""
    for size, rows in images:
        blob = ico_bitmap(rows)
        dimension = 0 if size >= 256 else size  # 0 means 256 in the directory
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(blob), offset)
        blobs += blob
        offset += len(blob)
    return directory + entries + blobs


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "icons")
    os.makedirs(out, exist_ok=True)

    rendered = {size: render(size) for size in (16, 32, 48, 64, 128, 256, 512)}
    pngs = {size: png(rows) for size, rows in rendered.items()}

    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.ico": ico([(size, rendered[size]) for size in (48, 32, 16, 256)]),
        "icon.icns": icns([
            (b"ic11", pngs[32]),
            (b"ic12", pngs[64]),
            (b"ic07", pngs[128]),
            (b"ic13", pngs[256]),
            (b"ic08", pngs[256]),
            (b"ic14", pngs[512]),
            (b"ic09", pngs[512]),
        ]),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as handle:
            handle.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()

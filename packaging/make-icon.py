#!/usr/bin/env python3
"""Draws the programs' icon, packaging/sumwalk.ico: a white check mark on a green rounded
square, at 16, 32 and 48 pixels as bitmaps (what every Windows reads) and at 256 as PNG
(what Explorer's large views take). Python's standard library only:
    python3 packaging/make-icon.py packaging/sumwalk.ico"""
import math
import struct
import sys
import zlib

GREEN = (0x1F, 0x7A, 0x3A)
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(inside, x, y, samples=4):
    """The share of pixel (x, y) that inside() covers, sampled on a grid."""
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def draw(size):
    """Rows of (r, g, b, a), top row first."""
    s = size / 256.0
    margin, radius = 16 * s, 44 * s

    def square(x, y):
        cx = min(max(x, margin + radius), size - margin - radius)
        cy = min(max(y, margin + radius), size - margin - radius)
        return margin <= x <= size - margin and margin <= y <= size - margin and math.hypot(x - cx, y - cy) <= radius

    points = [(64 * s, 134 * s), (110 * s, 180 * s), (194 * s, 82 * s)]
    width = max(28 * s, 1.6)

    def check(x, y):
        return any(segment_distance(x, y, *points[i], *points[i + 1]) <= width / 2 for i in range(2))

    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            a = coverage(square, x, y)
            c = coverage(check, x, y) if a else 0.0
            rgb = tuple(round(g * (1 - c) + w * c) for g, w in zip(GREEN, WHITE))
            row.append(rgb + (round(255 * a),))
        rows.append(row)
    return rows


def bitmap(rows):
    """A 32-bit DIB as an icon holds it: the header, the colours bottom row first, the mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = (size + 31) // 32 * 4
    mask = b"".join(
        bytes(sum((1 << (7 - k)) for k in range(8) if i * 8 + k < size and row[i * 8 + k][3] == 0) for i in range(stride))
        for row in reversed(rows))
    return header + pixels + mask


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(path):
    images = [(size, bitmap(draw(size))) for size in (16, 32, 48)] + [(256, png(draw(256)))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""Draws the program's icon, app/resources/app.ico: a database cylinder with an upward arrow, in 16, 24, 32, 48
and 256 pixels (the largest as PNG, the others as bitmaps, as Windows expects). Run it again after a change."""
import struct
import zlib
from pathlib import Path

BLUE = (0x1F, 0x5F, 0xAF)
DARK = (0x12, 0x3E, 0x78)
GREEN = (0x2E, 0xA0, 0x43)
WHITE = (0xFF, 0xFF, 0xFF)


def pixel(x, y):
    """The colour (RGBA) at a point of the unit square, y downwards."""
    # The cylinder: a body between two ellipses.
    cx, rx, ry = 0.42, 0.34, 0.09
    top, bottom = 0.22, 0.84
    inside_x = abs(x - cx) <= rx
    dx = (x - cx) / rx
    ell = ry * (max(0.0, 1 - dx * dx)) ** 0.5
    colour = None
    if inside_x and top <= y <= bottom + ell:
        colour = BLUE
        # Bands between the disks of the cylinder.
        for band in (0.43, 0.64):
            if abs(y - (band + ell)) < 0.025:
                colour = DARK
    if inside_x and abs(y - top) <= ell:
        colour = (0x5C, 0x93, 0xD8)
    # The arrow, lower right: a green disc with a white arrow pointing up.
    ax, ay, ar = 0.72, 0.70, 0.25
    if (x - ax) ** 2 + (y - ay) ** 2 <= ar * ar:
        colour = GREEN
        u, v = (x - ax) / ar, (y - ay) / ar
        head = -0.62 <= v <= -0.05 and abs(u) <= (v + 0.62) * 0.95
        shaft = -0.1 <= v <= 0.6 and abs(u) <= 0.2
        if head or shaft:
            colour = WHITE
    if colour is None:
        return (0, 0, 0, 0)
    return colour + (255,)


def render(size):
    """Rows of RGBA pixels, top row first, 4x4 supersampled."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(4):
                for sx in range(4):
                    r, g, b, a = pixel((px + (sx + 0.5) / 4) / size, (py + (sy + 0.5) / 4) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / 16
            if acc[3]:
                row.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(alpha),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bitmap(rows):
    """A 32-bit DIB as icons hold it: height doubled, rows bottom-up, then a 1-bit AND mask."""
    size = len(rows)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return info + pixels + bytes(mask)


def main():
    images = []
    for size in (16, 24, 32, 48, 256):
        rows = render(size)
        images.append((size, png(rows) if size == 256 else bitmap(rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    target = Path(__file__).resolve().parent.parent / "app" / "resources" / "app.ico"
    target.write_bytes(out)
    print(f"{target}: {len(out)} bytes")


if __name__ == "__main__":
    main()

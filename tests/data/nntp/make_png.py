# SPDX-License-Identifier: MIT
# Writes a small PNG of one kind and the 8-bit RGB pixels a reader should get from it.
# usage: make_png.py KIND WIDTH HEIGHT OUT.png OUT.rgb
import struct
import sys
import zlib

kind, width, height, png_path, rgb_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]


def chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)


def rgb(x, y):
    return (x * 255 // width, y * 255 // height, (x * y) & 0xFF)


palette = [(i * 16, 255 - i * 16, i * 3) for i in range(16)]
expected = bytearray()
for y in range(0 if kind == "huge" else height):
    for x in range(width):
        if kind == "palette":
            expected += bytes(palette[(x + y) % 16])
        elif kind == "gray16":
            g = x * 255 // width
            expected += bytes((g, g, g))
        else:
            expected += bytes(rgb(x, y))


def row_bytes(y, xs):
    out = bytearray()
    if kind == "palette":  # 4-bit indices, two a byte
        idx = [(x + y) % 16 for x in xs] + [0]
        for i in range(0, len(xs), 2):
            out.append(idx[i] << 4 | (idx[i + 1] if i + 1 < len(xs) else 0))
    for x in xs:
        if kind in ("rgb", "interlaced", "huge"):
            out += bytes(rgb(x, y))
        elif kind == "rgba":
            out += bytes(rgb(x, y)) + bytes(((x * 37) & 0xFF,))
        elif kind == "gray16":
            g = x * 255 // width
            out += bytes((g, g))
    return out


color_type, depth, interlace = {"rgb": (2, 8, 0), "huge": (2, 8, 0), "interlaced": (2, 8, 1), "rgba": (6, 8, 0),
                                "gray16": (0, 16, 0), "palette": (3, 4, 0)}[kind]
raw = bytearray()
if interlace:
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)):
        xs = list(range(x0, width, dx))
        if xs:
            for y in range(y0, height, dy):
                raw += b"\0" + row_bytes(y, xs)
elif kind == "huge":  # the header declares far more than the data holds
    raw += b"\0" + row_bytes(0, range(4))
else:
    for y in range(height):
        raw += b"\0" + row_bytes(y, range(width))

png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, interlace))
if kind == "palette":
    png += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    png += chunk(b"tRNS", bytes(i * 16 for i in range(16)))
png += chunk(b"tEXt", b"Comment\0made for a test")
png += chunk(b"IDAT", zlib.compress(bytes(raw)))
png += chunk(b"IEND", b"")
open(png_path, "wb").write(png)
open(rgb_path, "wb").write(expected)

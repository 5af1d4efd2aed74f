#!/usr/bin/python3
"""Writes an X window dump (xwd's output) as a PNG, with nothing but Python's own modules: for a
machine whose ImageMagick is missing or a stand-in that cannot read xwd.
    xwd -silent -root | xwd_to_png.py OUT.png        xwd_to_png.py IN.xwd OUT.png
TrueColor and DirectColor dumps of 16, 24 or 32 bits a pixel, and PseudoColor ones through their
colour map."""
import struct
import sys
import zlib


def rgb_rows(dump):
    fields = struct.unpack(">25I", dump[:100])
    (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, visual_class, red_mask, green_mask, blue_mask, _bits_per_rgb, _entries,
     ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2:
        raise ValueError(f"not a ZPixmap dump of version 7 (version {version}, format {pixmap_format})")
    colours = {}
    at = header_size
    for _ in range(ncolors):
        pixel, red, green, blue = struct.unpack(">IHHH", dump[at:at + 10])
        colours[pixel] = bytes((red >> 8, green >> 8, blue >> 8))
        at += 12
    data = dump[at:at + bytes_per_line * height]
    if len(data) < bytes_per_line * height:
        raise ValueError("the dump ends before its last row")
    order = "little" if byte_order == 0 else "big"
    step = bits_per_pixel // 8
    if bits_per_pixel not in (8, 16, 24, 32):
        raise ValueError(f"{bits_per_pixel} bits a pixel is not read here")

    def shift(mask):
        return (mask & -mask).bit_length() - 1 if mask else 0

    masks = [(m, shift(m), (m >> shift(m)) if m else 1) for m in (red_mask, green_mask, blue_mask)]
    # The usual case, 8 bits a channel in 32-bit little-endian pixels: by slices, not per pixel.
    fast = step == 4 and order == "little" and (red_mask, green_mask, blue_mask) == (0xFF0000, 0xFF00, 0xFF)
    for y in range(height):
        row = data[y * bytes_per_line:y * bytes_per_line + width * step]
        if fast:
            out = bytearray(width * 3)
            out[0::3], out[1::3], out[2::3] = row[2::4], row[1::4], row[0::4]
            yield bytes(out)
            continue
        out = bytearray()
        for x in range(width):
            pixel = int.from_bytes(row[x * step:(x + 1) * step], order)
            if visual_class in (4, 5):  # TrueColor, DirectColor
                out += bytes(((pixel & m) >> s) * 255 // top for m, s, top in masks)
            else:
                out += colours.get(pixel, b"\0\0\0")
        yield bytes(out)
    return width, height


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) == 2:
        dump, target = sys.stdin.buffer.read(), sys.argv[1]
    elif len(sys.argv) == 3:
        with open(sys.argv[1], "rb") as f:
            dump = f.read()
        target = sys.argv[2]
    else:
        sys.exit("usage: xwd_to_png.py [IN.xwd] OUT.png")
    if len(dump) < 100:
        sys.exit("xwd_to_png: no window dump on the input")
    width, height = struct.unpack(">II", dump[16:24])
    write_png(target, width, height, list(rgb_rows(dump)))


if __name__ == "__main__":
    main()

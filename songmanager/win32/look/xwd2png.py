#!/usr/bin/python3
# xwd2png.py IN.xwd OUT.png [X Y W H]: a 24/32-bit ZPixmap screen dump (xwd -root) as PNG, cut
# to a rectangle when one is given; Debian's convert may be absent.
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
h = struct.unpack('>25I', data[:100])
header_size, width, height = h[0], h[4], h[5]
byte_order, bpp, bpl, ncolors = h[7], h[11], h[12], h[19]
rmask, gmask, bmask = h[14], h[15], h[16]
off = header_size + ncolors * 12
x0, y0, w, hh = (int(v) for v in sys.argv[3:7]) if len(sys.argv) >= 7 else (0, 0, width, height)
def shift(m):
    s = 0
    while m and not (m & 1): m >>= 1; s += 1
    return s
rs, gs, bs = shift(rmask), shift(gmask), shift(bmask)
fmt = '<I' if byte_order == 0 else '>I'
step = bpp // 8
rows = []
for y in range(y0, y0 + hh):
    line = bytearray(b'\0')
    base = off + y * bpl
    for x in range(x0, x0 + w):
        p = base + x * step
        v = struct.unpack(fmt, data[p:p+4] if step == 4 else data[p:p+3] + b'\0')[0]
        line += bytes(((v & rmask) >> rs, (v & gmask) >> gs, (v & bmask) >> bs))
    rows.append(bytes(line))
raw = b''.join(rows)
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, hh, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)

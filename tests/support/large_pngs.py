#!/usr/bin/env python3
# Writes the two large PNG pictures of tests/data that pixfit decodes a row at
# a time (too large for stb_image): smooth gradients and bands, so that their
# image data packs to very little (each row Up-filtered from the one before).
#
#     tests/support/large_pngs.py panorama tests/data/background-panorama-large.png
#     tests/support/large_pngs.py alpha tests/data/background-interlaced-alpha-large.png
import zlib, struct, sys
def chunk(t, d):
    c = zlib.crc32(t + d) & 0xffffffff
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", c)
def sub(row, bpp):
    out = bytearray(row)
    for i in range(len(row)-1, bpp-1, -1):
        out[i] = (row[i] - row[i-bpp]) & 255
    return bytes([1]) + bytes(out)
def png(w, h, ctype, bpp, pixel, interlaced):
    passes = [(0,0,8,8),(4,0,8,8),(0,4,4,8),(2,0,4,4),(0,2,2,4),(1,0,2,2),(0,1,1,2)] if interlaced else [(0,0,1,1)]
    z = zlib.compressobj(9)
    data = []
    for x0,y0,dx,dy in passes:
        xs = range(x0, w, dx)
        prev = None
        for y in range(y0, h, dy):
            row = b"".join(pixel(x, y) for x in xs)
            if prev is None:
                data.append(z.compress(sub(row, bpp)))
            else:
                data.append(z.compress(bytes([2]) + bytes((a - b) & 255 for a, b in zip(row, prev))))
            prev = row
    data.append(z.flush())
    idat = b"".join(data)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, ctype, 0, 0, 1 if interlaced else 0))
    for i in range(0, len(idat), 1 << 16):
        out += chunk(b"IDAT", idat[i:i+(1<<16)])
    return out + chunk(b"IEND", b"")
which = sys.argv[1]
if which == "panorama":
    W, H = 12000, 1600
    def p(x, y):
        band = 200 if (x // 1500) % 2 else 40
        return bytes([x * 255 // W, y * 255 // H, band if y < 1200 else 255 - band])
    open(sys.argv[2], "wb").write(png(W, H, 2, 3, p, False))
else:
    W, H = 8400, 1200
    def p(x, y):
        a = 0 if x < 600 else min(255, (x - 600) * 255 // 7000)
        return bytes([255 if (y // 300) % 2 else 30, x * 255 // W, 255 - y * 255 // H, a])
    open(sys.argv[2], "wb").write(png(W, H, 6, 4, p, True))

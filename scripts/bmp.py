"""Writes 16-colour BMP files as the tools read them: a 14-byte file header, an
info header (40 bytes, or longer with zeros after the 40), the palette and the
pixel array, rows bottom-up, two pixels a byte, left pixel in the high nibble.
Shared by the fuzz seeds, the sample pictures and the benchmarks' inputs."""
import struct


def bmp_file(width, height, palette, pixel, info_size=40, bits=4, compression=0, important=16):
    """palette: (red, green, blue) entries, stored blue first; pixel(x, y) -> 0..15,
    y from the top. bits and compression only fill their header fields: the
    pixels are always packed at 4 bits."""
    table = b"".join(bytes([blue, green, red, 0]) for (red, green, blue) in palette)
    rows = [bytes((pixel(x, y) << 4) | pixel(x + 1, y) for x in range(0, width, 2)) for y in reversed(range(height))]
    pixels = b"".join(rows)
    offset = 14 + info_size + len(table)
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bits, compression, len(pixels),
                       2835, 2835, 16, important)
    return head + info + bytes(info_size - 40) + table + pixels


def write_bmp(path, width, height, palette, pixel, **fields):
    with open(path, "wb") as f:
        f.write(bmp_file(width, height, palette, pixel, **fields))

#!/usr/bin/env python3
"""Writes the small seed corpus of each fuzz target into fuzz/corpus/."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
from bmp import bmp_file  # noqa: E402


def bmp(width, height, values, info_size=40, bits=4, compression=0, entries=16, reds=None):
    """A BMP file; values(x, y) gives the 4-bit pixel, y from the top."""
    palette = [(reds[i] if reds else 17 * (i % 16), 255 - 17 * (i % 16), 17 * (i % 16)) for i in range(entries)]
    return bmp_file(width, height, palette, values, info_size=info_size, bits=bits, compression=compression,
                    important=0)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


card = bmp(24, 32, lambda x, y: (x // 3 + y // 4) % 15)
card124 = bmp(24, 32, lambda x, y: (x ^ y) % 7, info_size=124)
sixteen = bmp(24, 32, lambda x, y: (x + y) % 16)
background = bmp(240, 160, lambda x, y: 1 if y < 40 else (x // 16 + y // 16) % 4 + 2)
noisy = bmp(240, 160, lambda x, y: (x * 7 + y * 13) % 16, info_size=108, compression=3)

for target in ("read_bmp16", "cardback"):
    write(target, "card40", card)
    write(target, "card124", card124)
    write(target, "sixteen", sixteen)
    write(target, "eightbit", bmp(24, 32, lambda x, y: 0, bits=8))
    write(target, "cut", card[:80])
for target in ("read_bmp16", "background"):
    write(target, "background40", background)
    write(target, "background108", noisy)
write("background", "dark", bmp(240, 160, lambda x, y: x % 16, reds=[i for i in range(16)]))

write("rle_decode", "abc", bytes([0x03, 0x41, 0x42, 0x43]))
write("rle_decode", "aabb", bytes([0x00, 0x02, 0x41, 0x00, 0x02, 0x42, 0x00]))
write("rle_decode", "a300", bytes([0x00, 0xFF, 0x41, 0x00, 0x2D, 0x41, 0x00]))
write("rle_decode", "a256b", bytes([0x00, 0xFF, 0x41, 0x02, 0x41, 0x42]))
write("rle_decode", "zero-count", bytes([0x00, 0x00, 0x02, 0x41]))
write("rle_decode", "ones", bytes([0x00]) + bytes([0xFF, 0x11, 0x00]) * 75 + bytes([0x4B, 0x11, 0x00]))

write("rle_round_trip", "abc", b"ABC")
write("rle_round_trip", "runs", b"A" * 300 + b"B" + b"CC" + b"D" * 256)
write("rle_round_trip", "counting", bytes(range(256)))
write("rle_round_trip", "pairs", b"".join(bytes([i % 256, i % 256]) for i in range(700)))

# ROM images holding blocks as the tools append them, and near misses.
card_payload = bytes([0xFF, 0xFF, 0x7C, 0x00]) + bytes(28) + bytes([0x11]) * 384
stream = bytes([0x00]) + bytes([0xFF, 0x11, 0x00]) * 75 + bytes([0x4B, 0x11, 0x00])
card_block = b"CARDBACK" + struct.pack("<I", 416) + card_payload
background_block = b"BACKGRND" + struct.pack("<I", 229) + stream + bytes(3)
write("rom_scan", "blocks", bytes(range(37)) + card_block + background_block + b"BACKGRND")
write("rom_scan", "near-misses", b"CARDBACK" + struct.pack("<I", 415) + b"BACKGRND" + struct.pack("<I", 2) + bytes([5, 1]))
# A cut card back with a whole background starting inside it.
write("rom_scan", "cut-then-whole", card_block[:200] + background_block + card_block)

# The scanner against the plain scan, on each image as it is and across where
# the scanner's window is refilled: blocks of ours, blocks another writer made
# (a pixel in slot 0, an unused slot not 00 00, a raw background that
# compresses), and a background whose fill the next block cuts short.
other_card = b"CARDBACK" + struct.pack("<I", 416) + card_payload[:32] + bytes([0x10]) + card_payload[33:]
unused_slot = b"CARDBACK" + struct.pack("<I", 416) + card_payload[:6] + bytes([0x12, 0x34]) + card_payload[8:]
raw_flat = b"BACKGRND" + struct.pack("<I", 19200) + bytes([0x11]) * 19200
write("scan_oracle", "blocks", bytes(range(37)) + card_block + background_block + other_card + unused_slot)
write("scan_oracle", "fill-cut", background_block[:-2] + card_block + background_block[:-3] + background_block)
write("scan_oracle", "raw-and-cut", raw_flat + card_block[:300] + raw_flat[:5000] + card_block)
write("scan_oracle", "blocks-then-tag", bytes(range(37)) + card_block + background_block + b"BACKGRND")
write("scan_oracle", "cut-then-whole", card_block[:200] + background_block + card_block)
write("scan_oracle", "raw-background", b"BACKGRND" + struct.pack("<I", 19200) + bytes([0x23]) * 19200 + bytes(301))

# Streams among other bytes, and bytes whose runs overlap in many ways.
write("stream_index", "flat", stream)
write("stream_index", "flat-in-noise", bytes([1, 2, 3, 0, 5]) + stream + bytes([7, 0, 0]))
write("stream_index", "ones", bytes([1]) * 600)
write("stream_index", "mixed", bytes((i * 7919 >> 3) % 4 * 85 for i in range(900)))

# pixfit: an options byte (bit 0 background, 1 --scale, 2 --dither, 3 --reduce,
# 4 --red, 5 --stretch, 6-7 the fit mode), then a picture file written by a real
# encoder.
DATA = os.path.join(HERE, "..", "tests", "data")
for name, options, picture in [
    ("card-png", 0, "card-source.png"),
    ("card-png-trns", 0, "card-transparent-palette.png"),
    ("card-jpeg-reduced", 8 | 4, "card.jpg"),
    ("card-bmp-1bit", 0, "card-netpbm-1bit.bmp"),
    ("card-bmp-32bit", 0, "card-32bit-alpha.bmp"),
    ("card-bmp-rgb565", 0, "card-rgb565.bmp"),
    ("card-triple-scaled", 2, "card-triple.png"),
    ("background-png", 1, "background-source.png"),
    ("background-png-scaled-to-card", 2 | 8, "background-source.png"),
    ("background-grey-alpha", 1 | 4 | 16 | 32, "background-grey-alpha.png"),
    ("card-gif-transparent", 0, "card-transparent.gif"),
    ("card-gif-animated", 0, "card-animated.gif"),
    ("card-webp-lossless", 0, "card-lossless.webp"),
    ("card-webp-lossy-alpha", 8, "card-transparent.webp"),
    ("card-webp-animated-part", 4, "card-animated-part.webp"),
    ("background-webp-lossy", 1 | 4, "background.webp"),
]:
    with open(os.path.join(DATA, picture), "rb") as f:
        write("pixfit", name, bytes([options]) + f.read())

# Palette files of every format pixfit reads, and a picture.
write("read_palette", "gimp", b"GIMP Palette\nName: seed\nColumns: 4\n#\n255   0   0\tRed\n  0 128 255 Blue\n")
write("read_palette", "jasc", b"JASC-PAL\r\n0100\r\n3\r\n255 0 0\r\n0 255 0\r\n0 0 255\r\n")
write("read_palette", "hex", b"; colours\n#ff0000, 00ff00\n0000ff 123456\n")
write("read_palette", "adobe", bytes([255, 0, 0, 0, 255, 0]) + bytes(762) + bytes([0, 2, 0xFF, 0xFF]))
with open(os.path.join(DATA, "card-netpbm.bmp"), "rb") as f:
    write("read_palette", "card-bmp", f.read())

# A phone photo's way of standing upright: the same JPEG with an Exif
# orientation (6, a quarter turn) in an APP1 segment after its start.
exif = (b"Exif\0\0" + b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1)
        + struct.pack("<HHIH", 0x0112, 3, 1, 6) + b"\0\0" + struct.pack("<I", 0))
with open(os.path.join(DATA, "card.jpg"), "rb") as f:
    jpeg = f.read()
app1 = b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif
write("pixfit", "card-jpeg-exif-turned", bytes([2]) + jpeg[:2] + app1 + jpeg[2:])

# pixfit's reduced-scale JPEG decoder: a scale byte (0-3: 1, 2, 4, 8), then a
# JPEG file written by a real encoder, baseline and progressive.
for name, scale, picture in [
    ("card-full", 0, "card.jpg"),
    ("card-eighth", 3, "card.jpg"),
    ("card-progressive-half", 1, "card-progressive.jpg"),
    ("card-progressive-quarter", 2, "card-progressive.jpg"),
]:
    with open(os.path.join(DATA, picture), "rb") as f:
        write("jpeg_reduced", name, bytes([scale]) + f.read())

# The streamed PNG decoder: every kind of PNG file among the tests' pictures,
# at its own size (0) and made smaller (1 to 3: halves, thirds, quarters).
for name, divisor, picture in [
    ("card-interlaced", 0, "card-interlaced.png"),
    ("card-16bit-halved", 1, "card-16bit.png"),
    ("card-transparent-palette", 0, "card-transparent-palette.png"),
    ("card-rgba-thirds", 2, "card-rgba.png"),
    ("background-grey-alpha-quarters", 3, "background-grey-alpha.png"),
]:
    with open(os.path.join(DATA, picture), "rb") as f:
        write("png_stream", name, bytes([divisor]) + f.read())

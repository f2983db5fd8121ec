#!/usr/bin/env python3
"""Writes the pictures bench/measure runs the tools on, into the folder given:
for each tool a flat picture (one colour), noise (no two neighbouring bytes of
the converted data equal, so the background falls back to raw bytes) and short
runs (runs of 1-4 pixels over 12 colours). 4-bit BMP files with a 40-byte info
header, as the tools read them."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from bmp import write_bmp  # noqa: E402


def write_pixels(path, width, height, palette, pixels):
    """palette: 16 (red, green, blue); pixels[y][x] -> 0..15, y from the top."""
    write_bmp(path, width, height, palette, lambda x, y: pixels[y][x])


def flat(width, height):
    return [[1] * width for _ in range(height)]


def short_runs(width, height, colours, rng):
    """Raster order, runs of 1-4 pixels, each run a colour other than the last."""
    out, value, left = [], 1, 0
    for _ in range(height):
        row = []
        for _ in range(width):
            if left == 0:
                value = 1 + (value + rng.randrange(colours - 1)) % colours
                left = rng.randint(1, 4)
            row.append(value)
            left -= 1
        out.append(row)
    return out


def tile_noise(width, height, rng):
    """Pixel bytes that differ from their neighbour in tile order (8x8 tiles of
    32 bytes, 4 bytes a row), using pixel values 1-15."""
    out = [[0] * width for _ in range(height)]
    previous = None
    tiles_across = width // 8
    for k in range(width * height // 2):
        tile, r, b = k // 32, (k % 32) // 4, k % 4
        y = 8 * (tile // tiles_across) + r
        x = 2 * (4 * (tile % tiles_across) + b)
        while True:
            left, right = rng.randint(1, 15), rng.randint(1, 15)
            if (left, right) != previous:
                break
        previous = (left, right)
        out[y][x], out[y][x + 1] = left, right
    return out


def main(folder):
    rng = random.Random(16)
    grey = [(17 * i, 17 * i, 17 * i) for i in range(16)]
    # Card backs: fifteen distinct colours in 15 bits, palette entry 0 unused.
    card = [(0, 0, 0)] + [(16 * i, 255 - 16 * i, (40 * i) % 256) for i in range(1, 16)]
    for name, (width, height, palette) in {"card": (24, 32, card),
                                           "background": (240, 160, grey)}.items():
        write_pixels(os.path.join(folder, f"{name}-flat.bmp"), width, height, palette, flat(width, height))
        write_pixels(os.path.join(folder, f"{name}-noise.bmp"), width, height, palette,
                  tile_noise(width, height, rng))
        write_pixels(os.path.join(folder, f"{name}-short-runs.bmp"), width, height, palette,
                  short_runs(width, height, 12, rng))


if __name__ == "__main__":
    main(sys.argv[1])

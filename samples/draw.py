#!/usr/bin/env python3
"""Draws the two sample pictures, cardback.bmp and background.bmp, beside this
script: 4-bit BMP files with a 40-byte info header, as the tools read them."""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
from bmp import write_bmp  # noqa: E402


# Card back: a red lattice of diamonds on cream, with a dark border. Eight colours.
card_palette = [(0, 0, 0), (250, 240, 220), (180, 20, 30), (120, 10, 20), (240, 200, 80),
                (40, 40, 90), (255, 255, 255), (200, 120, 60)] + [(0, 0, 0)] * 8


def card_pixel(x, y):
    if x == 0 or y == 0 or x == 23 or y == 31:
        return 5
    if x == 1 or y == 1 or x == 22 or y == 30:
        return 4
    dx, dy = abs((x - 2) % 6 - 2.5), abs((y - 2) % 6 - 2.5)
    d = dx + dy
    if d < 1.2:
        return 4
    if d < 2.2:
        return 2
    if d < 3.0:
        return 3
    return 1


# Background: green felt with a lighter oval table edge and soft noise.
# The background tool takes each colour's index from the upper four bits of its
# red component, so entry i has red 17 * i: colour i becomes index i.
felt_palette = [(17 * i, 60 + 10 * i, 30 + 4 * i) for i in range(16)]


def felt_pixel(x, y):
    ex, ey = (x - 119.5) / 112.0, (y - 79.5) / 72.0
    r = math.hypot(ex, ey)
    if r > 1.0:
        return 2 if (x + y) % 2 else 3  # wooden rim
    if r > 0.93:
        return 12  # the painted line
    shade = 8 - int(4 * r)
    if (x * 7 + y * 13) % 29 == 0:
        shade += 1  # a little texture
    return max(1, min(15, shade))


write_bmp(os.path.join(HERE, "cardback.bmp"), 24, 32, card_palette, card_pixel)
write_bmp(os.path.join(HERE, "background.bmp"), 240, 160, felt_palette, felt_pixel)

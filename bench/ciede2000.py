#!/usr/bin/env python3
"""Scores card backs against the pictures they were made from: the mean
CIEDE2000 colour difference per pixel, and the same after a Gaussian blur
(sigma 1 pixel, in linear light, edges repeated) of both, which is roughly how
a dithered picture looks from a little further away.

    ciede2000.py score PICTURE.rgb RESULT.rgb   -> "per-pixel blurred"
    ciede2000.py table FOLDER "COLUMNS" [--markdown]
    ciede2000.py selftest

The table reads FOLDER/list (lines "name group"), scores FOLDER/name-COLUMN.rgb
against FOLDER/name.rgb for each column and prints each picture's figures and
each group's means, per pixel and blurred.

Files are raw 8-bit RGB, 24x32, rows from the top. The result is taken as the
game shows it: each component's upper five bits, spread over 0-255 again
((c5 << 3) | (c5 >> 2)), so a tool that keeps 8-bit colours gets no credit for
bits the game drops."""
import math
import sys

WIDTH, HEIGHT = 24, 32


def linear(v):
    v /= 255
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def lab_of_linear(r, g, b):
    """CIELAB (D65 white) of linear-light sRGB."""
    x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047
    y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b
    z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883

    def f(t):
        return t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116

    fx, fy, fz = f(x), f(y), f(z)
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def ciede2000(lab1, lab2):
    """CIEDE2000 with kL = kC = kH = 1 (Sharma, Wu and Dalal's formulation)."""
    l1, a1, b1 = lab1
    l2, a2, b2 = lab2
    c1 = math.hypot(a1, b1)
    c2 = math.hypot(a2, b2)
    c_mean7 = ((c1 + c2) / 2) ** 7
    g = 0.5 * (1 - math.sqrt(c_mean7 / (c_mean7 + 25 ** 7)))
    a1p, a2p = (1 + g) * a1, (1 + g) * a2
    c1p, c2p = math.hypot(a1p, b1), math.hypot(a2p, b2)
    h1p = math.degrees(math.atan2(b1, a1p)) % 360 if c1p else 0.0
    h2p = math.degrees(math.atan2(b2, a2p)) % 360 if c2p else 0.0
    dlp = l2 - l1
    dcp = c2p - c1p
    if c1p * c2p == 0:
        dhp = 0.0
    else:
        dhp = h2p - h1p
        if dhp > 180:
            dhp -= 360
        elif dhp < -180:
            dhp += 360
    dhp_big = 2 * math.sqrt(c1p * c2p) * math.sin(math.radians(dhp / 2))
    lp_mean = (l1 + l2) / 2
    cp_mean = (c1p + c2p) / 2
    if c1p * c2p == 0:
        hp_mean = h1p + h2p
    elif abs(h1p - h2p) <= 180:
        hp_mean = (h1p + h2p) / 2
    elif h1p + h2p < 360:
        hp_mean = (h1p + h2p + 360) / 2
    else:
        hp_mean = (h1p + h2p - 360) / 2
    t = (1 - 0.17 * math.cos(math.radians(hp_mean - 30)) + 0.24 * math.cos(math.radians(2 * hp_mean)) +
         0.32 * math.cos(math.radians(3 * hp_mean + 6)) - 0.20 * math.cos(math.radians(4 * hp_mean - 63)))
    d_theta = 30 * math.exp(-(((hp_mean - 275) / 25) ** 2))
    cp_mean7 = cp_mean ** 7
    rc = 2 * math.sqrt(cp_mean7 / (cp_mean7 + 25 ** 7))
    sl = 1 + 0.015 * (lp_mean - 50) ** 2 / math.sqrt(20 + (lp_mean - 50) ** 2)
    sc = 1 + 0.045 * cp_mean
    sh = 1 + 0.015 * cp_mean * t
    rt = -math.sin(math.radians(2 * d_theta)) * rc
    return math.sqrt((dlp / sl) ** 2 + (dcp / sc) ** 2 + (dhp_big / sh) ** 2 + rt * (dcp / sc) * (dhp_big / sh))


def shown(c):
    c >>= 3
    return (c << 3) | (c >> 2)


def read(path, game):
    data = open(path, "rb").read()
    assert len(data) == 3 * WIDTH * HEIGHT, path
    table = [linear(shown(v) if game else v) for v in range(256)]
    return [(table[data[i]], table[data[i + 1]], table[data[i + 2]]) for i in range(0, len(data), 3)]


def blurred(pixels, sigma=1.0):
    radius = 3
    kernel = [math.exp(-(k * k) / (2 * sigma * sigma)) for k in range(-radius, radius + 1)]
    total = sum(kernel)
    kernel = [k / total for k in kernel]

    def at(img, x, y):
        x = min(max(x, 0), WIDTH - 1)
        y = min(max(y, 0), HEIGHT - 1)
        return img[y * WIDTH + x]

    def pass_(img, dx, dy):
        out = []
        for y in range(HEIGHT):
            for x in range(WIDTH):
                acc = [0.0, 0.0, 0.0]
                for i, w in enumerate(kernel):
                    p = at(img, x + dx * (i - radius), y + dy * (i - radius))
                    for c in range(3):
                        acc[c] += w * p[c]
                out.append(tuple(acc))
        return out

    return pass_(pass_(pixels, 1, 0), 0, 1)


def mean_error(a, b):
    return sum(ciede2000(lab_of_linear(*p), lab_of_linear(*q)) for p, q in zip(a, b)) / len(a)


def score(picture_path, result_path):
    a = read(picture_path, False)
    b = read(result_path, True)
    return mean_error(a, b), mean_error(blurred(a), blurred(b))


def selftest():
    # Pairs and differences from Sharma, Wu and Dalal's table of test data.
    cases = [((50.0000, 2.6772, -79.7751), (50.0000, 0.0000, -82.7485), 2.0425),
             ((50.0000, -1.3802, -84.2814), (50.0000, 0.0000, -82.7485), 1.0000),
             ((50.0000, 0.0000, 0.0000), (50.0000, -1.0000, 2.0000), 2.3669),
             ((50.0000, 2.4900, -0.0010), (50.0000, -2.4900, 0.0009), 7.1792),
             ((50.0000, 2.5000, 0.0000), (73.0000, 25.0000, -18.0000), 27.1492),
             ((60.2574, -34.0099, 36.2677), (60.4626, -34.1751, 39.4387), 1.2644),
             ((22.7233, 20.0904, -46.6940), (23.0331, 14.9730, -42.5619), 2.0373),
             ((90.9257, -0.5406, -0.9208), (88.6381, -0.8985, -0.7239), 1.5381),
             ((2.0776, 0.0795, -1.1350), (0.9033, -0.0636, -0.5514), 0.9082)]
    for p, q, want in cases:
        got = ciede2000(p, q)
        assert abs(got - want) < 5e-5, (p, q, got, want)
        assert abs(ciede2000(q, p) - want) < 5e-5
    print(f"ciede2000 selftest: {len(cases)} passed, 0 failed")


LABELS = {"before": "pixfit before", "pixfit": "pixfit", "pngquant": "pngquant --nofs", "im": "IM +dither",
          "pixfit-dither": "pixfit --dither", "pngquant-dither": "pngquant", "im-dither": "IM dither",
          "before-dither": "pixfit before --dither", "best": "best found"}


def table(folder, columns, markdown):
    rows = [line.split() for line in open(f"{folder}/list")]
    results = {}
    for name, _ in rows:
        for c in columns:
            results[name, c] = score(f"{folder}/{name}.rgb", f"{folder}/{name}-{c}.rgb")
    heads = [LABELS.get(c, c) for c in columns]
    groups = []
    for _, group in rows:
        if group not in groups:
            groups.append(group)
    lines = [["picture", "group"] + heads]
    for name, group in rows:
        lines.append([name, group] + [f"{results[name, c][0]:.2f} / {results[name, c][1]:.2f}" for c in columns])
    for group in groups + ["all"]:
        names = [n for n, g in rows if group in (g, "all")]
        means = [tuple(sum(results[n, c][i] for n in names) / len(names) for i in (0, 1)) for c in columns]
        lines.append([f"mean ({len(names)})", group] + [f"{m[0]:.3f} / {m[1]:.3f}" for m in means])
    if markdown:
        print("| " + " | ".join(lines[0]) + " |")
        print("|" + "---|" * len(lines[0]))
        for line in lines[1:]:
            bold = line[0].startswith("mean")
            print("| " + " | ".join(f"**{x}**" if bold else x for x in line) + " |")
    else:
        widths = [max(len(line[i]) for line in lines) for i in range(len(lines[0]))]
        for line in lines:
            print("  ".join(x.ljust(w) for x, w in zip(line, widths)))
    # How far each undithered column stands above the best palette found: the
    # ratio of the means, and the mean of the pictures' ratios.
    if "best" in columns:
        for c in ("before", "pixfit", "pngquant", "im"):
            if c in columns:
                whole = sum(results[n, c][0] for n, _ in rows) / sum(results[n, "best"][0] for n, _ in rows)
                each = sum(results[n, c][0] / results[n, "best"][0] for n, _ in rows) / len(rows)
                print(f"{LABELS[c]} above the best found per pixel: {100 * (whole - 1):.1f}% of the mean, "
                      f"{100 * (each - 1):.1f}% a picture on average")
    # Who is lower, picture by picture, for each pair of pixfit against pngquant.
    for ours, theirs in (("pixfit", "pngquant"), ("pixfit-dither", "pngquant-dither")):
        if ours in columns and theirs in columns:
            for i, what in ((0, "per pixel"), (1, "blurred")):
                wins = sum(results[n, ours][i] < results[n, theirs][i] for n, _ in rows)
                print(f"{LABELS[ours]} below {LABELS[theirs]} {what}: {wins} of {len(rows)} pictures")


if __name__ == "__main__":
    if sys.argv[1:2] == ["table"] and len(sys.argv) in (4, 5):
        table(sys.argv[2], sys.argv[3].split(), sys.argv[4:] == ["--markdown"])
        sys.exit(0)
    if sys.argv[1:2] == ["selftest"]:
        selftest()
    elif sys.argv[1:2] == ["score"] and len(sys.argv) == 4:
        e, eb = score(sys.argv[2], sys.argv[3])
        print(f"{e:.4f} {eb:.4f}")
    else:
        sys.exit(__doc__)

// Draws the page's icons from its favicon: node icons.mjs FAVICON OUTPUT_DIR
//
// Writes icon-192.png and icon-512.png (the card on a rounded tile of the
// page's colour) and icon-maskable-512.png (the tile full bleed, the card
// inside the middle 80 %, where every mask shape keeps it). The favicon is
// drawn as what it is made of: rectangles, rounded or not, filled and
// stroked; each pixel is the average of 8 x 8 samples.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { encodePng } from './png.mjs';

const kTile = [0xf2, 0xf1, 0xee];
const kSamples = 8;

function fail(text) {
  process.stderr.write(`icons: ${text}\n`);
  process.exit(1);
}

function colour(text) {
  const m = /^#([0-9a-f]{6})$/i.exec(text ?? '');
  return m ? [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16)) : null;
}

function readSvg(text) {
  const box = /viewBox="([\d.\s-]+)"/.exec(text) ?? fail('the favicon has no viewBox');
  const [, , width, height] = box[1].trim().split(/\s+/).map(Number);
  const rects = [];
  for (const m of text.matchAll(/<(\w+)\b([^>]*)>/g)) {
    if (m[1] === 'svg') continue;
    if (m[1] !== 'rect') fail(`the favicon holds a <${m[1]}>, which this drawing does not know`);
    const a = Object.fromEntries([...m[2].matchAll(/([\w-]+)="([^"]*)"/g)].map((x) => [x[1], x[2]]));
    const n = (name) => Number(a[name] ?? 0);
    rects.push({ x: n('x'), y: n('y'), w: n('width'), h: n('height'), r: n('rx'), fill: colour(a.fill),
                 stroke: colour(a.stroke), strokeWidth: a.stroke ? Number(a['stroke-width'] ?? 1) : 0 });
  }
  return { width, height, rects };
}

// Whether (px, py) is inside the rectangle grown by d on each side, its corners rounded by r + d.
function inside(rect, px, py, d) {
  const x0 = rect.x - d;
  const y0 = rect.y - d;
  const x1 = rect.x + rect.w + d;
  const y1 = rect.y + rect.h + d;
  if (px < x0 || px > x1 || py < y0 || py > y1) return false;
  const r = Math.max(0, Math.min(rect.r + d, (x1 - x0) / 2, (y1 - y0) / 2));
  const cx = Math.min(Math.max(px, x0 + r), x1 - r);
  const cy = Math.min(Math.max(py, y0 + r), y1 - r);
  return (px - cx) ** 2 + (py - cy) ** 2 <= r * r;
}

// The favicon's colour at (px, py) in its own units, or null where it is see-through.
function svgColour(svg, px, py) {
  let found = null;
  for (const rect of svg.rects) {
    const half = rect.strokeWidth / 2;
    if (rect.stroke && inside(rect, px, py, half) && !inside(rect, px, py, -half)) found = rect.stroke;
    else if (rect.fill && inside(rect, px, py, 0)) found = rect.fill;
  }
  return found;
}

// An icon of size pixels: the tile (rounded unless fullBleed) and the favicon
// centred on it, cardHeight of the size high.
function draw(svg, size, { cardHeight, fullBleed }) {
  const rgba = new Uint8Array(size * size * 4);
  const scale = (cardHeight * size) / svg.height;
  const left = (size - svg.width * scale) / 2;
  const top = (size - svg.height * scale) / 2;
  const tile = { x: 0, y: 0, w: size, h: size, r: fullBleed ? 0 : size * 0.18 };
  for (let y = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x) {
      const sum = [0, 0, 0, 0];
      for (let sy = 0; sy < kSamples; ++sy) {
        for (let sx = 0; sx < kSamples; ++sx) {
          const px = x + (sx + 0.5) / kSamples;
          const py = y + (sy + 0.5) / kSamples;
          if (!inside(tile, px, py, 0)) continue;
          const c = svgColour(svg, (px - left) / scale, (py - top) / scale) ?? kTile;
          for (let i = 0; i < 3; ++i) sum[i] += c[i];
          sum[3] += 1;
        }
      }
      const at = (y * size + x) * 4;
      if (sum[3] > 0) for (let i = 0; i < 3; ++i) rgba[at + i] = Math.round(sum[i] / sum[3]);
      rgba[at + 3] = Math.round((255 * sum[3]) / (kSamples * kSamples));
    }
  }
  return rgba;
}

const png = (size, rgba) => encodePng({ width: size, height: size, channels: 4, pixels: rgba, level: 9 });

const [favicon, outputDir] = process.argv.slice(2);
if (!outputDir) {
  process.stderr.write('usage: node icons.mjs FAVICON OUTPUT_DIR\n');
  process.exit(2);
}
const svg = readSvg(readFileSync(favicon, 'utf8'));
mkdirSync(outputDir, { recursive: true });
// Maskable: the card's diagonal (5/4 of its height) inside the safe circle, 80 % of the size across.
for (const [name, size, options] of [['icon-192.png', 192, { cardHeight: 0.84, fullBleed: false }],
                                     ['icon-512.png', 512, { cardHeight: 0.84, fullBleed: false }],
                                     ['icon-maskable-512.png', 512, { cardHeight: 0.6, fullBleed: true }]]) {
  const path = join(outputDir, name);
  writeFileSync(`${path}.partial`, png(size, draw(svg, size, options)));
  renameSync(`${path}.partial`, path);
}

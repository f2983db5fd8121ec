// The pictures the tests put through the page and through the tools: every
// picture the project holds, and pictures made here, good and broken, for
// every message the tools print about a picture.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bmp, greyPalette, random, randomPalette } from './bmp.mjs';
import { samplesDir, testDataDir } from './paths.mjs';

// Pictures of the project: the samples and the files real editors wrote.
export function projectPictures() {
  const found = [];
  for (const dir of [samplesDir, testDataDir]) {
    for (const name of readdirSync(dir).sort()) {
      if (!/\.(bmp|png|jpe?g)$/i.test(name)) continue;
      found.push({ name, bytes: new Uint8Array(readFileSync(join(dir, name))),
                   kind: /^(card|cardback)[-.]/.test(name) ? 'cardback' : 'background' });
    }
  }
  return found;
}

const card = { width: 24, height: 32 };
const background = { width: 240, height: 160 };

// A card back drawn with colours values 0..colours-1 of palette.
function cardOf(seed, colours, palette) {
  const next = random(seed);
  return bmp({ ...card, palette, pixel: () => Math.floor(next() * colours) });
}

export function generatedPictures() {
  const pictures = [];
  const push = (name, kind, bytes) => pictures.push({ name: `${name}.bmp`, kind, bytes });

  for (const seed of [1, 2, 3]) {
    push(`card-random-${seed}`, 'cardback', cardOf(seed, 15, randomPalette(random(100 + seed))));
  }
  // Sixteen palette entries, but two differ only below the five bits the game keeps.
  const nearTwins = randomPalette(random(7)).map((c, i) => (i === 15 ? [0, 0, 0] : c));
  nearTwins[14] = [8, 16, 200];
  nearTwins[15] = [15, 23, 207];
  push('card-near-twins', 'cardback', bmp({ ...card, palette: nearTwins, pixel: (x, y) => (x + 24 * y) % 16 }));
  push('card-sixteen-colours', 'cardback', bmp({ ...card, palette: randomPalette(random(8)), pixel: (x, y) => (x + 24 * y) % 16 }));
  push('card-header-124', 'cardback', bmp({ ...card, palette: randomPalette(random(9)), infoSize: 124, pixel: (x, y) => (x ^ y) % 15 }));
  push('card-five-entries', 'cardback', bmp({ ...card, palette: randomPalette(random(10), 5), pixel: (x, y) => (x * y) % 5 }));
  push('card-one-colour', 'cardback', bmp({ ...card, palette: [[10, 20, 30]], pixel: () => 0 }));

  const bands = random(11);
  push('background-random', 'background', bmp({ ...background, palette: greyPalette, pixel: () => Math.floor(bands() * 16) }));
  push('background-flat', 'background', bmp({ ...background, palette: greyPalette, pixel: () => 0 }));
  push('background-bands', 'background', bmp({ ...background, palette: randomPalette(random(12)), pixel: (x, y) => ((x >> 4) + (y >> 3)) % 16 }));
  push('background-header-108', 'background', bmp({ ...background, palette: greyPalette, infoSize: 108, pixel: (x, y) => (x * y) % 16 }));

  // Every message about a picture.
  push('card-32x32', 'cardback', bmp({ width: 32, height: 32, palette: greyPalette, pixel: () => 1 }));
  push('background-256x192', 'background', bmp({ width: 256, height: 192, palette: greyPalette, pixel: () => 1 }));
  push('background-top-down', 'background', bmp({ ...background, palette: greyPalette, topDown: true, pixel: () => 1 }));
  push('card-8-bit', 'cardback', bmp({ ...card, bitCount: 8, palette: greyPalette, pixel: () => 1 }));
  push('background-24-bit', 'background', bmp({ ...background, bitCount: 24, palette: [], pixel: () => 0x336699 }));
  push('card-rle4', 'cardback', bmp({ ...card, compression: 2, palette: greyPalette, pixel: () => 1 }));
  push('background-no-palette', 'background', bmp({ ...background, palette: [], pixel: () => 1 }));
  push('card-no-pixels', 'cardback', bmp({ ...card, palette: greyPalette, pixel: () => 1, cutAt: 54 + 64 }));
  push('card-cut-short', 'cardback', bmp({ ...card, palette: greyPalette, pixel: (x) => x % 15, cutAt: 54 + 64 + 100 }));
  pictures.push({ name: 'empty.bmp', kind: 'cardback', bytes: new Uint8Array(0) });
  pictures.push({ name: 'empty.bmp', kind: 'background', bytes: new Uint8Array(0) });
  pictures.push({ name: 'not-a-picture.txt', kind: 'background', bytes: new TextEncoder().encode('Hello, this is not a picture at all.\n') });
  return pictures;
}

// Every picture above with the kind it is meant for; the project's pictures
// also with the other kind, which refuses them for their size.
export function allCases() {
  const other = { cardback: 'background', background: 'cardback' };
  const project = projectPictures();
  return [
    ...project,
    ...project.map((p) => ({ ...p, kind: other[p.kind] })),
    ...generatedPictures(),
  ];
}

export const sampleRom = () => new Uint8Array(readFileSync(join(samplesDir, 'sample-rom.gba')));
export const samplePicture = (name) => ({ name, bytes: new Uint8Array(readFileSync(join(samplesDir, name))) });

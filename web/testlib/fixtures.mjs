// The pictures the tests put through the page and through the tools: every
// picture the project holds, and pictures made here, good and broken, for
// every message the tools print about a picture.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bmp, greyPalette, random, randomPalette } from './bmp.mjs';
import { png } from './png.mjs';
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

// Pictures for pixfit, each with the choices the page is given for it (its
// options, as on pixfit's command line), including every refusal pixfit words.
export function fittedPictures() {
  const pictures = [];
  const push = (name, kind, bytes, options = {}) => pictures.push({ name, kind, bytes, options });
  const next = random(21);
  const many = Array.from({ length: 40 }, () => [0, 0, 0].map(() => Math.floor(next() * 256)));
  const cardColour = (x, y) => [...many[(3 * (x >> 2) + (y >> 3)) % 12], 255];
  push('card.png', 'cardback', png({ ...card, colour: cardColour }));
  push('card-double.png', 'cardback', png({ width: 48, height: 64, colour: (x, y) => cardColour(x >> 1, y >> 1) }), { scale: true });
  push('card-double.png', 'cardback', png({ width: 48, height: 64, colour: (x, y) => cardColour(x >> 1, y >> 1) }));
  push('card-odd-size.png', 'cardback', png({ width: 30, height: 41, colour: (x, y) => [8 * x, 6 * y, 128, 255] }), { scale: true, reduce: true });
  push('card-forty-colours.png', 'cardback', png({ ...card, colour: (x, y) => [...many[(x + 24 * y) % 40], 255] }));
  for (const dither of [false, true]) {
    push('card-forty-colours.png', 'cardback', png({ ...card, colour: (x, y) => [...many[(x + 24 * y) % 40], 255] }), { reduce: true, dither });
  }
  push('card-alpha.png', 'cardback', png({ ...card, withAlpha: true, colour: (x, y) => [200, 40, 40, x < 12 ? 255 : 8 * y] }), { matte: 0x102030 });
  push('card-24-bit.bmp', 'cardback', bmp({ ...card, bitCount: 24, palette: [], pixel: (x, y) => (((x >> 3) * 0x400000) | ((y >> 3) * 0x3000)) & 0xffffff }));
  push('card-8-bit.bmp', 'cardback', bmp({ ...card, bitCount: 8, palette: greyPalette, pixel: (x, y) => (x + y) % 16 }));
  const felt = (x, y) => [40 + (x >> 1), 90 + (y >> 1), 60, 255];
  push('background.png', 'background', png({ ...background, colour: felt }));
  for (const options of [{ red: true }, { stretch: true }, { red: true, stretch: true, dither: true }, { dither: true }]) {
    push('background.png', 'background', png({ ...background, colour: felt }), options);
  }
  push('background-half.png', 'background', png({ width: 120, height: 80, colour: felt }), { scale: true });
  for (const fit of ['cover', 'contain', 'stretch']) {
    push('background-4x3.png', 'background', png({ width: 200, height: 150, colour: felt }), { scale: true, fit, matte: 0x204060 });
    push('card-square.png', 'cardback', png({ width: 48, height: 48, colour: cardColour }), { scale: true, reduce: true, fit });
  }
  push('background-wrong-size.png', 'background', png({ width: 200, height: 150, colour: felt }));
  push('picture.gif', 'cardback', new Uint8Array([...new TextEncoder().encode('GIF89a'), 24, 0, 32, 0, 0, 0, 0, 59]));
  push('cut-short.png', 'cardback', png({ ...card, colour: cardColour }).slice(0, 60));
  push('empty.png', 'background', new Uint8Array(0));
  return pictures;
}

// Every picture above with the kind it is meant for; the project's pictures
// also with the other kind, which refuses them for their size. The name of a
// case says the picture, the kind and any choices for pixfit.
export function caseName({ name, kind, options }) {
  const choices = Object.entries(options ?? {}).filter(([, on]) => on)
    .map(([key, value]) => (key === 'matte' ? `--matte ${value.toString(16).padStart(6, '0')}`
      : key === 'fit' ? `--fit ${value}` : `--${key}`));
  return [name, 'as', kind, ...choices].join(' ');
}

export function allCases() {
  const other = { cardback: 'background', background: 'cardback' };
  const project = projectPictures();
  // Pictures for pixfit also with every choice that can change them.
  const everything = { cardback: { scale: true, reduce: true, dither: true },
                       background: { scale: true, red: true, stretch: true, dither: true } };
  const fourBit = (bytes) => bytes.length >= 30 && bytes[0] === 0x42 && bytes[1] === 0x4d && bytes[28] === 4 && bytes[29] === 0;
  return [
    ...project,
    ...project.filter((p) => !fourBit(p.bytes)).map((p) => ({ ...p, options: everything[p.kind] })),
    ...project.map((p) => ({ ...p, kind: other[p.kind] })),
    ...generatedPictures(),
    ...fittedPictures(),
  ];
}

export const sampleRom = () => new Uint8Array(readFileSync(join(samplesDir, 'sample-rom.gba')));
export const samplePicture = (name) => ({ name, bytes: new Uint8Array(readFileSync(join(samplesDir, name))) });

// The module alone, in Node: a card back converted with the artist's own
// colours gives the BMP file, the message and the saved GIMP palette pixfit
// cardback --palette --save-palette gives, for palettes of every format, a
// block's picture among them; the palettes pixfit refuses are refused in its
// words; and a listed block's picture comes out as the BMP and the PNG files
// tileview writes, enlarged as --zoom enlarges it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fittedPictures, samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { loadBuiltCore } from '../testlib/core.mjs';
import { paletteFiles, pixfitWithPalette, refusedPalettes, tileviewPictures } from '../testlib/colours.mjs';
import { appendWithTools } from '../testlib/tools.mjs';
import { hex8 } from '../testlib/page.mjs';

const { core, HeldImage, Kind, FitOutcome, PictureOutcome, kMaxPaletteFileBytes } = await loadBuiltCore();

// A ROM image with two card backs and a background added, and the pictures tileview writes of it.
const rom = appendWithTools(sampleRom(), [
  { kind: 'cardback', ...samplePicture('cardback.bmp') },
  { kind: 'background', ...samplePicture('background.bmp') },
  { kind: 'cardback', ...fittedPictures().find((p) => p.name === 'card.png'), options: { reduce: true } },
]).rom;
const held = new HeldImage(core);
held.append(rom);
const { blocks } = held.scan();
const blockFiles = tileviewPictures(rom);
const pngFiles = tileviewPictures(rom, { png: true });
const nameOf = (block, ending = '.bmp') => `${block.kind === Kind.cardback ? 'cardback' : 'background'}-${hex8(block.offset)}${ending}`;

// Every palette the page can be given: each format, tileview's BMP and PNG of each card back listed.
function palettes() {
  const cards = blocks.filter((block) => block.kind === Kind.cardback);
  return [
    ...paletteFiles(),
    ...cards.map((block) => ({ name: nameOf(block), bytes: blockFiles.get(nameOf(block)) })),
    ...cards.map((block) => ({ name: nameOf(block, '.png'), bytes: pngFiles.get(nameOf(block, '.png')) })),
  ];
}

const pictures = [
  [fittedPictures().find((p) => p.name === 'card-forty-colours.png' && !p.options.reduce), {}],
  [fittedPictures().find((p) => p.name === 'card-forty-colours.png' && !p.options.reduce), { dither: true }],
  [fittedPictures().find((p) => p.name === 'card-odd-size.png'), { scale: true, fit: 'contain', matte: 0x204060 }],
  [samplePicture('cardback.bmp'), {}],
];

// What the module makes of the picture with the palette, as the page's workers do it.
function withPalette(picture, palette, options) {
  const read = core.readPalette(palette.bytes.subarray(0, kMaxPaletteFileBytes + 1), palette.name);
  if (read.outcome !== FitOutcome.Written) return { read, fitted: null, gpl: null };
  core.useColours(read.colours);
  const fitted = core.fit(Kind.cardback, picture.bytes, options, picture.name);
  const gpl = core.usedPalette('out.bmp');
  core.useColours(null);
  return { read, fitted, gpl };
}

test('a card back in given colours is pixfit --palette\'s, for palettes of every format and a block\'s', () => {
  const all = palettes();
  assert.equal(all.length, 6 + 2 + 2);
  for (const palette of all) {
    for (const [picture, options] of pictures) {
      const what = `${picture.name} with ${palette.name} ${JSON.stringify(options)}`;
      const expected = pixfitWithPalette(picture, palette, options);
      assert.equal(expected.status, 0, `${what}: ${expected.stderr}`);
      const { read, fitted, gpl } = withPalette(picture, palette, options);
      assert.equal(read.outcome, FitOutcome.Written, what);
      assert.deepEqual(fitted.bmp, expected.bmp, what);
      assert.equal(`Wrote out.bmp and out.gpl: ${fitted.summary}\n`, expected.stdout, what);
      assert.match(fitted.summary, /, \d+ of the \d+ given colours/, what);
      assert.deepEqual(gpl, expected.gpl, what);
    }
  }
});

test('without given colours the picture\'s own are used again, and a background takes none', () => {
  const [picture] = pictures[0];
  const background = samplePicture('background.bmp');
  const plain = core.fit(Kind.background, background.bytes, {}, background.name);
  core.useColours(core.readPalette(paletteFiles()[0].bytes, 'mine.gpl').colours);
  const given = core.fit(Kind.background, background.bytes, {}, background.name);
  assert.deepEqual(given.bmp, plain.bmp);
  assert.equal(given.summary, plain.summary);
  assert.equal(core.usedPalette('out.bmp'), null);
  core.useColours(null);
  const own = core.fit(Kind.cardback, picture.bytes, { reduce: true }, picture.name);
  assert.match(own.summary, /reduced from 40/);
});

test('the palettes pixfit refuses are refused in its words', () => {
  const [picture] = pictures[0];
  for (const palette of refusedPalettes()) {
    const expected = pixfitWithPalette(picture, palette);
    assert.equal(expected.status, 1, palette.name);
    assert.deepEqual(expected.files, [palette.name, picture.name].sort(), palette.name);
    const read = core.readPalette(palette.bytes.subarray(0, kMaxPaletteFileBytes + 1), palette.name);
    assert.notEqual(read.outcome, FitOutcome.Written, palette.name);
    assert.equal(read.colours, null);
    assert.equal(read.message.printed, expected.stderr, palette.name);
  }
  // A background's picture, as tileview writes it, gives its grey levels, as it gives them to pixfit.
  const background = blocks.find((block) => block.kind === Kind.background);
  const palette = { name: nameOf(background), bytes: blockFiles.get(nameOf(background)) };
  const expected = pixfitWithPalette(picture, palette);
  const { read, fitted } = withPalette(picture, palette, {});
  assert.equal(expected.status, 0, expected.stderr);
  assert.equal(read.outcome, FitOutcome.Written);
  assert.deepEqual(fitted.bmp, expected.bmp);
});

test('a listed block\'s picture is tileview\'s BMP and PNG file, enlarged as --zoom enlarges it', () => {
  for (const zoom of [1, 2, 5, 16]) {
    const expected = zoom === 1 ? pngFiles : tileviewPictures(rom, { png: true, zoom });
    for (const block of blocks) {
      const ending = zoom === 1 ? '.png' : `-${zoom}x.png`;
      const made = held.blockPicture(block.offset, { png: true, zoom });
      assert.equal(made.outcome, PictureOutcome.Written);
      assert.deepEqual(made.file, expected.get(nameOf(block, ending)), nameOf(block, ending));
    }
  }
  for (const block of blocks) {
    assert.deepEqual(held.blockPicture(block.offset).file, blockFiles.get(nameOf(block)), nameOf(block));
  }
  // No block there, an enlargement out of range: nothing written.
  for (const [offset, options, outcome] of [[blocks[0].offset + 1, {}, PictureOutcome.NoBlock],
                                            [rom.length, {}, PictureOutcome.NoBlock],
                                            [blocks[0].offset, { png: true, zoom: 17 }, PictureOutcome.BadZoom],
                                            [blocks[0].offset, { png: true, zoom: 0 }, PictureOutcome.BadZoom]]) {
    assert.deepEqual(held.blockPicture(offset, options), { outcome, file: null });
  }
});

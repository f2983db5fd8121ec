// The artist's own colours and the block pictures as the tools give them:
// palette files of every format pixfit reads, pixfit cardback --palette (and
// --save-palette) run on them, and tileview's pictures of a ROM image's
// blocks as BMP and as PNG.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tool } from './paths.mjs';
import { png } from './png.mjs';
import { asInModule, pixfitArguments, run, scratchDir } from './tools.mjs';

const text = (s) => new TextEncoder().encode(s);
const hex = ([r, g, b]) => [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');

// Nine colours far apart on the 15-bit grid.
export const kColours = [[16, 32, 48], [200, 40, 40], [40, 200, 40], [40, 40, 200], [240, 240, 240],
                         [120, 80, 0], [0, 128, 128], [250, 160, 200], [88, 88, 88]];

// The same colours in each of the text and binary formats pixfit reads.
export function paletteFiles(colours = kColours) {
  const act = new Uint8Array(768);
  colours.forEach((c, i) => act.set(c, 3 * i));
  const counted = new Uint8Array(772);
  counted.set(act.subarray(0, 768));
  counted.set([0, colours.length, 0xff, 0xff], 768);
  return [
    { name: 'mine.gpl', bytes: text(`GIMP Palette\nName: Mine\nColumns: 3\n#\n${
      colours.map((c, i) => `${c.map((v) => String(v).padStart(3)).join(' ')}\tcolour ${i}`).join('\n')}\n`) },
    { name: 'mine.pal', bytes: text(`JASC-PAL\r\n0100\r\n${colours.length}\r\n${
      colours.map((c) => c.join(' ')).join('\r\n')}\r\n`) },
    // 256 entries: the ones not given are black, a colour of its own.
    { name: 'mine.act', bytes: act },
    { name: 'mine-counted.act', bytes: counted },
    { name: 'mine.txt', bytes: text(`; my card backs\n${colours.map((c, i) => (i % 2 ? hex(c) : `#${hex(c)}`))
      .join(', ')}\n`) },
    { name: 'mine.png', bytes: png({ width: colours.length, height: 2, colour: (x) => [...colours[x], 255] }) },
  ];
}

// Palettes pixfit refuses, one for each reason.
export function refusedPalettes() {
  const sixteen = Array.from({ length: 16 }, (_, i) => [16 * i, 255 - 16 * i, (i * 40) % 256]);
  return [
    { name: 'sixteen.gpl', bytes: text(`GIMP Palette\n${sixteen.map((c) => c.join(' ')).join('\n')}\n`) },
    { name: 'twins.txt', bytes: text('#0a141e\n#0c1619\n#ffffff\n') },
    { name: 'notes.txt', bytes: text('Colours for the next card back: blue and gold.\n') },
    { name: 'empty.gpl', bytes: text('GIMP Palette\nName: Nothing\n#\n') },
    { name: 'photo.png', bytes: png({ width: 40, height: 40, colour: (x, y) => [6 * x, 6 * y, 3 * (x + y), 255] }) },
    { name: 'huge.txt', bytes: text(`${'#102030 '.repeat(9000)}\n`) },
  ];
}

// pixfit cardback --palette on the picture, with the options, in a folder of
// its own (the palette and the picture under their names there), writing
// output (out.bmp unless given) and saving the colours used beside it as .gpl:
// { status, bmp, gpl, stdout, stderr, files } (the files null when not
// written; files, the folder's afterwards), the messages as the module words them.
export function pixfitWithPalette(picture, palette, options = {}, output = 'out.bmp') {
  const saved = output.replace(/\.bmp$/, '.gpl');
  const scratch = scratchDir();
  try {
    writeFileSync(scratch.path(palette.name), palette.bytes);
    writeFileSync(scratch.path(picture.name), picture.bytes);
    const result = spawnSync(tool('pixfit'), ['cardback', ...pixfitArguments(options), '--palette', palette.name,
                                              '--save-palette', saved, picture.name, output],
                             { cwd: scratch.dir, encoding: 'utf8' });
    const read = (name) => {
      try {
        return new Uint8Array(readFileSync(scratch.path(name)));
      } catch {
        return null;
      }
    };
    return { status: result.status, bmp: read(output), gpl: read(saved), stdout: result.stdout,
             stderr: asInModule(result.stderr), files: readdirSync(scratch.dir).sort() };
  } finally {
    scratch.remove();
  }
}

// The pictures tileview writes of the image's blocks (bytes), with --png and
// --zoom when asked, by file name.
export function tileviewPictures(rom, { png: asPng = false, zoom = 1 } = {}) {
  const scratch = scratchDir();
  try {
    writeFileSync(scratch.path('game.gba'), rom);
    mkdirSync(scratch.path('out'));
    const options = asPng ? ['--png', ...(zoom !== 1 ? ['--zoom', String(zoom)] : [])] : [];
    run('tileview', [...options, scratch.path('game.gba'), scratch.path('out')]);
    const dir = scratch.path('out');
    return new Map(readdirSync(dir).map((name) => [name, new Uint8Array(readFileSync(join(dir, name)))]));
  } finally {
    scratch.remove();
  }
}

// The module alone, in Node: every picture gives the block and the message the
// Linux tools give, and a scan lists what tileview lists.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expectedPreview } from '../testlib/bmp.mjs';
import { allCases, caseName, fittedPictures, samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { tool } from '../testlib/paths.mjs';
import { loadBuiltCore } from '../testlib/core.mjs';
import { appendWithTools, isFourBitBmp, pixfitArguments, run, scratchDir, tileview, toolOf } from '../testlib/tools.mjs';

const { core, HeldImage, Kind, Outcome, FitOutcome, abiDifferences, readAbiTable } = await loadBuiltCore();
const hex8 = (n) => n.toString(16).padStart(8, '0');
const rom = sampleRom();

test('every picture gives the block and the message of its tool, through pixfit when it is no 16-colour BMP', async (t) => {
  for (const picture of allCases()) {
    await t.test(caseName(picture), () => {
      const expected = appendWithTools(rom, [picture]);
      const kind = Kind[picture.kind];
      let bitmap = picture.bytes;
      if (!isFourBitBmp(picture.bytes)) {
        const fitted = core.fit(kind, picture.bytes, picture.options ?? {}, picture.name);
        if (fitted.bmp === null) {
          assert.equal(fitted.message.printed, expected.messages[0]);
          assert.equal(fitted.message.shown, expected.messages[0].replace(/\n$/, ''));
          assert.equal(expected.rom.length, rom.length);
          return;
        }
        bitmap = fitted.bmp;
      }
      const made = core.makeBlock(kind, bitmap);
      const outcome = made.outcome === Outcome.Ok ? Outcome.Added : made.outcome;
      const message = core.message(kind, outcome, made.stated);
      assert.equal(message.printed, expected.messages[0]);
      assert.equal(message.shown, expected.messages[0].replace(/\n$/, ''));
      const appended = expected.rom.subarray(rom.length);
      if (made.outcome !== Outcome.Ok) {
        assert.equal(appended.length, 0);
        return;
      }
      assert.deepEqual(made.block, appended);
      // The preview the page draws of the block: tileview's picture of it.
      const [block] = core.scan(made.block).blocks;
      const { pictures } = tileview(expected.rom);
      assert.deepEqual({ width: block.width, height: block.height, rgba: Array.from(block.rgba) },
                       expectedPreview(picture.kind, pictures.get(`${picture.kind}-${hex8(rom.length)}.bmp`)));
    });
  }
});

test('pixfit in the module writes the BMP file and the message the program writes', () => {
  const scratch = scratchDir();
  try {
    for (const picture of fittedPictures()) {
      const dir = scratch.path(String(Math.random()).slice(2));
      mkdirSync(dir);
      writeFileSync(join(dir, picture.name), picture.bytes);
      const result = spawnSync(tool('pixfit'), [picture.kind, ...pixfitArguments(picture.options), picture.name, 'out.bmp'],
                               { cwd: dir, encoding: 'utf8' });
      const fitted = core.fit(Kind[picture.kind], picture.bytes, picture.options, picture.name);
      if (result.status === 0) {
        assert.equal(fitted.outcome, FitOutcome.Written, caseName(picture));
        assert.deepEqual(fitted.bmp, new Uint8Array(readFileSync(join(dir, 'out.bmp'))), caseName(picture));
        assert.equal(fitted.message.printed, result.stdout.replace('Wrote out.bmp: ', 'Wrote : '), caseName(picture));
        // What the page shows of the line: the part after the file's name.
        assert.equal(`Wrote out.bmp: ${fitted.summary}\n`, result.stdout, caseName(picture));
      } else {
        assert.notEqual(fitted.outcome, FitOutcome.Written, caseName(picture));
        assert.equal(fitted.bmp, null, caseName(picture));
        assert.equal(fitted.summary, '', caseName(picture));
        assert.equal(fitted.message.printed, result.stderr, caseName(picture));
      }
    }
  } finally {
    scratch.remove();
  }
});

test('the messages about the files themselves are the tools\' own', () => {
  const scratch = scratchDir();
  try {
    const romPath = scratch.path('game.gba');
    writeFileSync(romPath, rom);
    const picturePath = scratch.path('card.bmp');
    writeFileSync(picturePath, samplePicture('cardback.bmp').bytes);
    for (const kind of ['cardback', 'background']) {
      const tool = toolOf[kind];
      const message = (outcome) => core.message(Kind[kind], outcome).printed;
      assert.equal(message(Outcome.Usage), run(tool, []));
      assert.equal(message(Outcome.BitmapNotFound), run(tool, [scratch.path('missing.bmp'), romPath]));
      assert.equal(message(Outcome.BitmapUnreadable), run(tool, [scratch.dir, romPath]));
      assert.equal(message(Outcome.RomNotFound), run(tool, [picturePath, scratch.path('missing.gba')]));
      assert.equal(message(Outcome.RomNotWritable), run(tool, [picturePath, scratch.dir]));
    }
  } finally {
    scratch.remove();
  }
});

test('a scan lists the blocks tileview lists, in file order', () => {
  const pictures = allCases().filter((p) => core.makeBlock(Kind[p.kind], p.bytes).outcome === Outcome.Ok);
  const { rom: built } = appendWithTools(rom, pictures.slice(0, 8));
  // A damaged block after them: a tag and a length whose payload runs past the end.
  const damaged = new Uint8Array([...new TextEncoder().encode('CARDBACK'), 0xa0, 0x01, 0, 0, 1, 2, 3]);
  const image = new Uint8Array(built.length + damaged.length);
  image.set(built);
  image.set(damaged, built.length);
  const { blocks, failed } = core.scan(image);
  assert.equal(failed, false);
  const form = (b) => (b.damaged ? 'damaged' : b.compressed ? 'compressed' : 'raw');
  const lines = blocks.map((b) => `${b.offset.toString(16).padStart(8, '0')} ${b.tag} ${b.length} ${form(b)}\n`);
  assert.equal(lines.join(''), tileview(image).listing);
  assert.equal(blocks.filter((b) => !b.damaged).length, 8);
});

test('an image held in the module lists the blocks appended to it', () => {
  const held = new HeldImage(core);
  assert.ok(held.append(rom));
  const picture = allCases().find((p) => p.name === 'cardback.bmp' && p.kind === 'cardback');
  const { block } = core.makeBlock(Kind.cardback, picture.bytes);
  for (let i = 0; i < 3; ++i) assert.ok(held.append(block));
  const { blocks } = held.scan();
  assert.deepEqual(blocks.map((b) => b.offset), [0, 1, 2].map((i) => rom.length + i * block.length));
  held.release();
});

test('the module describes the records and enums core.js reads, and one that differs is refused', () => {
  const table = readAbiTable(core.module);
  assert.deepEqual(abiDifferences(table), []);
  assert.equal(table.abi.version, 1);
  assert.equal(table.Outcome.RomWriteFailed, Outcome.RomWriteFailed);
  // A field moved, an outcome renumbered, an outcome the page does not know, one the module lacks.
  const moved = structuredClone(table);
  moved.result.size += 4;
  moved.Outcome.Added = 7;
  moved.FitOutcome.Later = 25;
  delete moved.BlockForm.Damaged;
  assert.deepEqual(abiDifferences(moved), [
    'result.size: the module has 8, the page 4',
    'Outcome.Added: the module has 7, the page 1',
    'FitOutcome.Later: the module has 25, the page undefined',
    'BlockForm.Damaged: the module has undefined, the page 2',
  ]);
});

test('a scan hands out the first blocks with their pictures and counts the rest', () => {
  const card = core.makeBlock(Kind.cardback, samplePicture('cardback.bmp').bytes).block;
  const background = core.makeBlock(Kind.background, samplePicture('background.bmp').bytes).block;
  const image = new Uint8Array(rom.length + 5 * card.length + background.length);
  image.set(rom);
  for (let i = 0; i < 5; ++i) image.set(card, rom.length + i * card.length);
  image.set(background, rom.length + 5 * card.length);
  const all = core.scan(image);
  assert.equal(all.count, 6);
  assert.equal(all.blocks.length, 6);
  const first = core.scan(image, { limit: 2 });
  assert.equal(first.count, 6);
  assert.deepEqual(first.blocks, all.blocks.slice(0, 2));
  // The budget for pictures stops the handing out behind the block that reaches it.
  const budget = core.scan(image, { pictureBytes: 3 * 24 * 32 * 4 });
  assert.equal(budget.count, 6);
  assert.deepEqual(budget.blocks.map((b) => b.offset), [0, 1, 2].map((i) => rom.length + i * card.length));
  assert.equal(all.blocks[5].form, 'compressed');
  assert.equal(all.blocks[5].rgba.length, 240 * 160 * 4);
});

test('pixfit says it had no memory for a picture the page could not put into the module', () => {
  const m = core.module;
  const malloc = m._malloc;
  m._malloc = () => 0;
  try {
    const fitted = core.fit(Kind.cardback, new Uint8Array(100), {}, 'photo.png');
    assert.equal(fitted.outcome, FitOutcome.OutOfMemory);
    assert.equal(fitted.bmp, null);
    assert.equal(fitted.message.shown, 'Not enough memory to convert photo.png');
    const made = core.makeBlock(Kind.cardback, samplePicture('cardback.bmp').bytes);
    assert.equal(made.outcome, Outcome.BitmapUnreadable);
    assert.equal(made.block, null);
    assert.deepEqual(core.scan(rom), { blocks: [], count: 0, failed: true });
    const held = new HeldImage(core);
    assert.equal(held.append(rom), false);
    assert.equal(held.length, 0);
  } finally {
    m._malloc = malloc;
  }
});

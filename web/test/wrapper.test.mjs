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
import { appendWithTools, asInModule, isFourBitBmp, pixfitArguments, run, scratchDir, skinpatchApply,
         pageAccount, skinpatchApplyStack, skinpatchMake, skinpatchShow, tileview, toolOf,
         unskin } from '../testlib/tools.mjs';
import { bpsPatch, crc32 } from '../testlib/bps.mjs';
import { accountCases, cutTag, join8 } from '../testlib/accounts.mjs';
import { hex8 } from '../testlib/page.mjs';

const { core, tellPatch, HeldImage, Kind, Outcome, FitOutcome, MakePatchOutcome, ApplyOutcome, ShowPatchOutcome, abiMismatch,
        kHandheldRomBytes } = await loadBuiltCore();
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
        assert.equal(fitted.message.printed, asInModule(result.stderr), caseName(picture));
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

test('a scan lists blocks of other writers and blocks past 32 MiB as tileview lists them', () => {
  const picture = allCases().find((p) => p.name === 'cardback.bmp' && p.kind === 'cardback');
  const { block } = core.makeBlock(Kind.cardback, picture.bytes);
  // A raw background of one colour, which feltmat would compress: other.
  const header = [...new TextEncoder().encode('BACKGRND'), 0x00, 0x4b, 0, 0];
  const image = new Uint8Array((32 << 20) - 100 + block.length);
  image.set(header);
  image.fill(0x22, header.length, header.length + 19200);
  image.set(block, (32 << 20) - 100);  // ends past what the handheld reads
  const { blocks } = core.scan(image);
  const reach = (b) => (b.pastReach ? '  past 32 MiB: the handheld cannot read it' : '');
  const lines = blocks.map((b) => `${b.offset.toString(16).padStart(8, '0')} ${b.tag} ${b.length} ${b.form}${reach(b)}\n`);
  assert.equal(lines.join(''), tileview(image).listing);
  assert.deepEqual(blocks.map((b) => [b.other, b.pastReach]), [[true, false], [false, true]]);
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

test('a module whose records and enums are not those abi.js was written from is refused', () => {
  assert.equal(abiMismatch(core.module), null);
  const other = { _romskin_abi_hash: () => core.module._romskin_abi_hash() ^ 1 };
  assert.match(abiMismatch(other), /^the module's records and enums \(hash [0-9a-f]+\) are not those abi\.js was written for/);
});

test('a block made is described as a scan lists it, with its picture', () => {
  for (const name of ['cardback.bmp', 'background.bmp']) {
    const { bytes } = samplePicture(name);
    const kind = name.startsWith('card') ? Kind.cardback : Kind.background;
    const made = core.makeBlock(kind, bytes);
    assert.deepEqual(made.listed, core.scan(made.block).blocks[0], name);
  }
  assert.equal(core.makeBlock(Kind.cardback, new Uint8Array(10)).listed, null);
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

// ---- Removing blocks at the end, patches, and the handheld's reach

const cardBlock = () => core.makeBlock(Kind.cardback, samplePicture('cardback.bmp').bytes).block;
const backgroundBlock = () => core.makeBlock(Kind.background, samplePicture('background.bmp').bytes).block;
// A card back with a header as the tools write it and a payload they do not: damaged
// when another block starts inside it.
const oddCard = () => join8(cardBlock().subarray(0, 16), cardBlock());
// A raw background another program wrote, whose payload ends with the bytes of a card back.
const holdingCard = () => {
  const block = new Uint8Array(12 + 19200).map((_, i) => (i * 37) % 0x60);
  block.set([...new TextEncoder().encode('BACKGRND'), 0x00, 0x4b, 0, 0]);
  block.set(cardBlock(), block.length - cardBlock().length);
  return block;
};

test('the blocks of ours at the end of an image are those unskin removes', async (t) => {
  const card = cardBlock();
  const background = backgroundBlock();
  const flat = core.makeBlock(Kind.background, allCases().find((p) => p.name === 'background-flat.bmp').bytes).block;
  assert.equal(flat.length, 12 + 229 + 3);
  const cases = [
    ['two blocks at the end', join8(rom, card, background)],
    ['one block after bytes that are none', join8(rom, cutTag, card)],
    ['a block after a damaged one', join8(rom, oddCard(), background)],
    ['bytes after the blocks', join8(rom, card, cutTag)],
    ['no block at all', rom],
    ['blocks only', join8(card, card, background)],
    // The look-alike is part of the foreign block's payload: nothing of it is removed.
    ['a foreign block whose payload ends with a card back', join8(rom, holdingCard()), ['other']],
    ['a card back behind such a block', join8(rom, holdingCard(), card), ['other', 'raw']],
    ['a background ending inside its fill bytes', join8(rom, flat.subarray(0, flat.length - 1)), ['damaged']],
    ['a background two fill bytes short', join8(rom, flat.subarray(0, flat.length - 2)), ['damaged']],
  ];
  for (const [name, image, forms] of cases) {
    await t.test(name, () => {
      const { tail, blocks: listed } = core.scan(image);
      if (forms) assert.deepEqual(listed.map((b) => b.form), forms);
      assert.equal(listed.map((b) => `${hex8(b.offset)} ${b.tag} ${b.length} ${b.form}\n`).join('') ||
                   'No blocks found\n', tileview(image).listing);
      const last = unskin(image);
      const all = unskin(image, { all: true });
      if (last.status !== 0) {
        assert.deepEqual(tail, { start: image.length, count: 0 });
        assert.equal(all.status, 1);
        return;
      }
      // Cut back to where the tail starts: unskin --all's image; to its last block: unskin's.
      assert.deepEqual(image.subarray(0, tail.start), all.rom);
      assert.equal(all.stdout.trim().split('\n').length, tail.count);
      const { blocks } = core.scan(image);
      assert.deepEqual(image.subarray(0, blocks[blocks.length - 1].offset), last.rom);
      assert.ok(blocks.filter((b) => b.offset >= tail.start).every((b) => b.ours));
    });
  }
});

test('the patch of an image held is the one skinpatch make writes', async (t) => {
  const card = cardBlock();
  const background = backgroundBlock();
  const flat = core.makeBlock(Kind.background, allCases().find((p) => p.name === 'background-flat.bmp').bytes).block;
  const cases = [
    ['one card back', rom, [card]],
    ['blocks of both kinds, one compressed', rom, [card, background, flat, card]],
    ['an original that holds blocks itself', join8(rom, background, cutTag), [card]],
    ['an empty original', new Uint8Array(0), [background, card]],
  ];
  for (const [name, original, added] of cases) {
    await t.test(name, () => {
      const image = new HeldImage(core);
      image.append(original);
      for (const block of added) image.append(block);
      const made = image.makePatch(original.length);
      const expected = skinpatchMake(original, image.bytes().slice());
      assert.equal(expected.status, 0, expected.stderr);
      assert.equal(made.outcome, MakePatchOutcome.Made);
      assert.deepEqual(made.patch, expected.patch);
      assert.equal(made.count, added.length);
      image.release();
    });
  }
});

test('no patch is made of an image that is not the original with blocks of ours added', () => {
  const image = new HeldImage(core);
  image.append(rom);
  assert.equal(image.makePatch(rom.length).outcome, MakePatchOutcome.NothingAdded);
  assert.equal(image.makePatch(rom.length + 1).outcome, MakePatchOutcome.Shorter);
  image.append(cardBlock());
  image.append(cutTag);
  const made = image.makePatch(rom.length);
  assert.equal(made.outcome, MakePatchOutcome.NotBlocks);
  assert.equal(made.patch, null);
  const expected = skinpatchMake(rom, image.bytes().slice());
  assert.equal(expected.status, 1);
  assert.equal(`game-custom.gba: ${made.message}\n`, expected.stderr);
  image.release();
});

// The page's whole account of a patch (core.showPatch, against a ROM image
// held when there is one, worded by patch-account.js), line by line.
function pageLines(patch, { patchName, rom, romName }) {
  let reply;
  if (rom === null) {
    reply = core.showPatch(patch);
  } else {
    const image = new HeldImage(core);
    image.append(rom);
    reply = image.showPatch(patch);
    image.release();
  }
  const told = tellPatch(reply, { patchName, imageName: romName });
  const reach = (b) => (b.pastReach ? '  past 32 MiB: the handheld cannot read it' : '');
  const lines = [...told.about.map((line) => line.text), told.status,
                 ...reply.blocks.map((b) => `${hex8(b.offset)} ${b.tag} ${b.length} ${b.form}${reach(b)}`)];
  return { reply, told, lines };
}

test('a patch is told of as skinpatch show tells it, with and without a ROM image, its blocks with their pictures', async (t) => {
  const card = cardBlock();
  const background = backgroundBlock();
  const original = join8(rom, card);
  const made = skinpatchMake(original, join8(original, background, card)).patch;
  const damaged = made.slice();
  damaged[made.length - 20] ^= 1;
  const own = (label, patch) => ({ label, patchName: 'game-custom.bps', patch, romName: 'game.gba', rom: null });
  const cases = [
    own('a skin patch', made),
    own('a damaged patch', damaged),
    own('a patch cut short', made.subarray(0, 10)),
    own('a file that is no patch', rom),
    own('a patch that removes bytes', bpsPatch(original, rom)),
    own('a patch that adds bytes that are not blocks', bpsPatch(rom, join8(rom, card, cutTag))),
    own('a patch that changes the source', bpsPatch(rom, join8(rom, card), { sourceRead: false })),
    { ...own('a patch that changes the source, and its original', bpsPatch(rom, join8(rom, card), { sourceRead: false })),
      rom },
    ...accountCases(),
  ];
  for (const row of cases) {
    await t.test(row.label, () => {
      const expected = skinpatchShow(row.patch, row.patchName, { rom: row.rom, romName: row.romName });
      const { reply, lines } = pageLines(row.patch, row);
      assert.deepEqual(lines, pageAccount(expected));
      assert.equal(reply.outcome === ShowPatchOutcome.Listed, expected.status === 0);
      for (const block of reply.blocks) {
        const kind = block.kind === Kind.cardback ? 'cardback' : 'background';
        assert.deepEqual({ width: block.width, height: block.height, rgba: Array.from(block.rgba) },
                         expectedPreview(kind, expected.pictures.get(`${kind}-${hex8(block.offset)}.bmp`)));
      }
    });
  }
});

test('a patch\'s metadata crosses as text, cut nowhere, and a note keeps its lines', () => {
  const note = `${'é'.repeat(999)}\n`;
  const patch = skinpatchMake(rom, join8(rom, cardBlock()), { title: 'T'.repeat(100), author: '&'.repeat(100), note }).patch;
  const { account } = core.showPatch(patch);
  assert.deepEqual([account.title, account.author, account.note], ['T'.repeat(100), '&'.repeat(100), note]);
  const expected = skinpatchShow(patch);
  assert.deepEqual(pageLines(patch, { patchName: 'game-custom.bps', rom: null, romName: '' }).lines, pageAccount(expected));
});

test('a block is marked when it ends past 32 MiB, and not when it ends at 32 MiB exactly', () => {
  const card = cardBlock();
  const image = new Uint8Array(kHandheldRomBytes + card.length);
  image.set(card, 0);
  image.set(card, kHandheldRomBytes - card.length);
  image.set(card, kHandheldRomBytes - 1);
  const { blocks } = core.scan(image);
  assert.deepEqual(blocks.map((b) => [b.offset, b.pastReach]),
                   [[0, false], [kHandheldRomBytes - card.length, false], [kHandheldRomBytes - 1, true]]);
});

test('a picture decoded once and fitted in every way gives what a fit from its file gives', () => {
  const choices = [{}, { scale: true }, { scale: true, reduce: true }, { scale: true, reduce: true, dither: true },
                   { scale: true, grey: true, stretch: true, dither: true }, { matte: 0x102030 }];
  const files = new Map(allCases().filter((p) => !isFourBitBmp(p.bytes)).map((p) => [p.name, p]));
  for (const picture of files.values()) {
    const decoded = core.decode(picture.bytes, picture.name);
    const once = core.fit(Kind.cardback, picture.bytes, {}, picture.name);
    if (decoded.outcome !== FitOutcome.Written) {
      // Refused while decoding: the same outcome and message as a whole fit, and nothing kept.
      assert.equal(decoded.outcome, once.outcome, picture.name);
      assert.deepEqual(decoded.message, once.message, picture.name);
      assert.equal(core.fitDecoded(Kind.cardback, {}).outcome, FitOutcome.PictureNotFound, picture.name);
      continue;
    }
    assert.deepEqual(decoded.size, once.size, picture.name);
    for (const kind of [Kind.cardback, Kind.background]) {
      for (const options of choices) {
        const name = `${picture.name} ${kind} ${JSON.stringify(options)}`;
        const fromFile = core.fit(kind, picture.bytes, options, picture.name);
        // fit decodes on its own and leaves the kept picture alone.
        assert.deepEqual(core.fitDecoded(kind, options), fromFile, name);
      }
    }
    core.release();
    assert.equal(core.fitDecoded(Kind.cardback, {}).outcome, FitOutcome.PictureNotFound, picture.name);
  }
});

// The image held after applying patches to a copy of image, or the failure's reply with the image unchanged.
function applyHeld(image, patches) {
  const held = new HeldImage(core);
  held.append(image);
  const reply = held.applyPatches(patches);
  const bytes = held.bytes().slice();
  held.release();
  return { reply, bytes };
}

test('a patch applied to the image held gives the bytes skinpatch apply writes', async (t) => {
  const card = cardBlock();
  const background = backgroundBlock();
  const changed = rom.slice();
  changed[100] ^= 0xff;
  const cases = [
    ['a skin patch of skinpatch make', rom, skinpatchMake(rom, join8(rom, card, background)).patch],
    ['a patch that changes the original, of another patcher', rom, bpsPatch(rom, join8(changed, card), { sourceRead: false })],
    ['a patch to a shorter image', rom, bpsPatch(rom, rom.subarray(0, 4096), { sourceRead: false })],
  ];
  for (const [name, original, patch] of cases) {
    await t.test(name, () => {
      const expected = skinpatchApply(patch, original);
      assert.equal(expected.status, 0, expected.stderr);
      const { reply, bytes } = applyHeld(original, [patch]);
      assert.equal(reply.outcome, ApplyOutcome.Applied);
      assert.deepEqual(bytes, expected.out);
    });
  }
});

test('two patches applied in turn give what two skinpatch applies give', () => {
  const first = skinpatchMake(rom, join8(rom, cardBlock())).patch;
  const once = skinpatchApply(first, rom).out;
  const second = skinpatchMake(once, join8(once, backgroundBlock())).patch;
  const twice = skinpatchApply(second, once);
  assert.equal(twice.status, 0, twice.stderr);
  assert.deepEqual(applyHeld(rom, [first, second]).bytes, twice.out);
  // In the other order the second refuses the image: nothing is applied.
  const { reply, bytes } = applyHeld(rom, [second, first]);
  assert.equal(reply.outcome, ApplyOutcome.WrongSize);
  assert.equal(reply.index, 0);
  assert.deepEqual(bytes, rom);
});

test('a wrong image, a damaged patch and a wrong result are refused with what skinpatch apply names', async (t) => {
  const patch = skinpatchMake(rom, join8(rom, cardBlock())).patch;
  const other = rom.slice(0, rom.length - 1);
  const changed = rom.slice();
  changed[7] ^= 1;
  const damaged = patch.slice();
  damaged[damaged.length - 20] ^= 1;
  // A patch whose stated result CRC-32 is wrong, its own CRC-32 made right again.
  const wrongResult = patch.slice();
  wrongResult[wrongResult.length - 8] ^= 1;
  const ownCrc = crc32(wrongResult.subarray(0, wrongResult.length - 4));
  new DataView(wrongResult.buffer).setUint32(wrongResult.length - 4, ownCrc, true);
  const hex = (n) => hex8(n >>> 0);
  const cases = [
    ['an image of another size', patch, other, ApplyOutcome.WrongSize,
     (a) => `game.gba is not the ROM image this patch is for: it is ${a.imageSize} bytes, ` +
            `the patch expects ${hex(a.sourceCrc)} (${a.sourceSize} bytes)\n`],
    ['an image of the right size with another CRC-32', patch, changed, ApplyOutcome.WrongImage,
     (a) => `game.gba is not the ROM image this patch is for: its CRC32 is ${hex(a.imageCrc)} (${a.imageSize} bytes), ` +
            `the patch expects ${hex(a.sourceCrc)} (${a.sourceSize} bytes)\n`],
    ['a damaged patch', damaged, rom, ApplyOutcome.Damaged, (a, message) => `skin.bps: ${message}\n`],
    ['a wrong result', wrongResult, rom, ApplyOutcome.WrongResult,
     (a) => `skin.bps: the result's CRC32 is ${hex(a.targetCrc)}, the patch expects ${hex(a.expectedTargetCrc)}: ` +
            'nothing written\n'],
  ];
  for (const [name, bytes, image, outcome, words] of cases) {
    await t.test(name, () => {
      const expected = skinpatchApply(bytes, image);
      assert.equal(expected.status, 1);
      assert.equal(expected.out, null);
      const { reply, bytes: held } = applyHeld(image, [bytes]);
      assert.equal(reply.outcome, outcome);
      assert.equal(expected.stderr, words(reply.applied, reply.message));
      assert.deepEqual(held, image);
    });
  }
});

test('a skin patch stacks on its original with blocks added, as skinpatch apply stacks it', async (t) => {
  const card = cardBlock();
  const background = backgroundBlock();
  const skin = skinpatchMake(rom, join8(rom, background, card)).patch;
  const other = skinpatchMake(rom, join8(rom, background)).patch;
  const cases = [
    ['on one block added', join8(rom, card), [skin]],
    ['on blocks of both kinds', join8(rom, background, card, card), [skin]],
    ['two skins of the same original, one after the other', rom, [skin, other]],
    ['three skins', rom, [other, skin, skinpatchMake(rom, join8(rom, card, card)).patch]],
  ];
  for (const [name, image, patches] of cases) {
    await t.test(name, () => {
      const expected = skinpatchApplyStack(patches, image);
      assert.equal(expected.status, 0, expected.stderr);
      const { reply, bytes } = applyHeld(image, patches);
      assert.equal(reply.outcome, ApplyOutcome.Applied);
      assert.deepEqual(bytes, expected.out);
    });
  }
  // An image that already ends with the skin's blocks is refused, as is a non-skin patch on blocks added.
  for (const [image, patch, outcome] of [[join8(rom, background, card), skin, ApplyOutcome.Carries],
                                         [join8(rom, card), bpsPatch(rom, join8(rom, card), { sourceRead: false }),
                                          ApplyOutcome.WrongSize]]) {
    const expected = skinpatchApply(patch, image);
    assert.equal(expected.status, 1);
    const { reply, bytes } = applyHeld(image, [patch]);
    assert.equal(reply.outcome, outcome, expected.stderr);
    assert.deepEqual(bytes, image);
  }
});

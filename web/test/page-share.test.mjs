// The page in headless chromium: blocks at the end removed as unskin removes
// them, the patch downloaded as skinpatch make writes it, a patch's blocks
// shown as skinpatch show lists them, all that show tells of a patch told
// (also by romskin.html opened from the disk), and the 32 MiB the handheld reads.
import assert from 'node:assert/strict';
import { closeSync, openSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { accountCases } from '../testlib/accounts.mjs';
import { expectedPreview } from '../testlib/bmp.mjs';
import { bpsPatch } from '../testlib/bps.mjs';
import {
  add, canvasPixels, choosePicture, chooseRom, download, fileSession, launchBrowser, listedBlocks, openPage, settled,
} from '../testlib/browser.mjs';
import { siteDir } from '../testlib/paths.mjs';
import { allCases, samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { hex8, shown } from '../testlib/page.mjs';
import { appendWithTools, pageAccount, scratchDir, skinpatchMake, skinpatchShow, unskin } from '../testlib/tools.mjs';

const session = fileSession();

const card = { kind: 'cardback', ...samplePicture('cardback.bmp') };
const background = { kind: 'background', ...samplePicture('background.bmp') };
const kMiB32 = 32 * 1024 * 1024;

// The offsets of the blocks the page offers to remove.
const removable = (page) => page.$$eval('#blocks button.remove', (buttons) => buttons.map((b) => Number(b.dataset.offset)));

async function removeAt(page, offset) {
  await page.click(`#blocks button.remove[data-offset="${offset}"]`);
  await settled(page);
}

const downloadPatch = (page) => download(page, '#download-patch');

// All the page says of the patch it shows (the only one chosen), line by line:
// what it tells before the status, the status, the blocks' lines.
const told = (page) => page.$eval('#patches > li', (item) =>
  [...item.querySelectorAll('.about p, .status, .blocks code')].map((line) => line.textContent));

const patchFile = (name, bytes) => ({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });

// For each case, the page (served, or romskin.html from the disk) tells all
// that skinpatch show tells of the patch and the ROM image chosen with it,
// as text: the metadata's markup is never markup. The ROM image is chosen
// first, or (then) after the patch, when the account is told again.
async function checkAccounts(page, cases) {
  for (const [i, row] of cases.entries()) {
    const expected = pageAccount(skinpatchShow(row.patch, row.patchName, { rom: row.rom, romName: row.romName }));
    const afterPatch = i % 2 === 1;
    if (!afterPatch || row.rom === null) {
      await page.setInputFiles('#rom', row.rom === null ? [] : [patchFile(row.romName, row.rom)]);
      await settled(page);
    } else {
      await page.setInputFiles('#rom', []);
      await settled(page);
    }
    await page.setInputFiles('#patch', patchFile(row.patchName, row.patch));
    await settled(page);
    if (afterPatch && row.rom !== null) {
      await page.setInputFiles('#rom', patchFile(row.romName, row.rom));
      await settled(page);
    }
    assert.deepEqual(await told(page), expected, row.label);
    assert.equal(await page.locator('#patches b, #patches script, #patches i').count(), 0, row.label);
  }
}

test('all that skinpatch show tells of a patch and of the ROM image chosen, the page tells in its words', async () => {
  const { page, problems, close } = await openPage(session);
  await checkAccounts(page, accountCases());
  assert.deepEqual(problems, []);
  await close();
});

test('romskin.html opened from the disk tells of patches as the served page does', async () => {
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext();
    await context.setOffline(true);
    const page = await context.newPage();
    await page.goto(pathToFileURL(join(siteDir, 'romskin.html')).href);
    await page.waitForSelector('html[data-state=ready]');
    await checkAccounts(page, accountCases());
    await context.close();
  } finally {
    await browser.close();
  }
});

// Bytes after the blocks that only look like the start of one.
const cutTag = new Uint8Array([...new TextEncoder().encode('CARDBACK'), 0xa0, 0x01, 0, 0, 0xff, 0xff, 1, 2]);

test('the blocks of ours at the end can be removed, giving the bytes unskin gives', async () => {
  const { page, problems, close } = await openPage(session);
  // An original that ends with a block of its own; two more added on the page.
  const original = appendWithTools(sampleRom(), [card]).rom;
  const customised = appendWithTools(original, [background, card]).rom;
  await chooseRom(page, { name: 'game.gba', bytes: original });
  assert.deepEqual(await removable(page), [sampleRom().length]);
  for (const picture of [background, card]) {
    await choosePicture(page, picture, picture.kind);
    await add(page);
  }
  const offsets = (await listedBlocks(page)).map((b) => b.offset);
  assert.deepEqual(await removable(page), offsets);
  assert.equal(await page.textContent(`#blocks button.remove[data-offset="${offsets[0]}"]`),
               'Remove, with the 2 blocks after it');
  // The last block: unskin's image, and the list made again with one fewer to remove.
  const once = unskin(customised);
  assert.equal(once.status, 0);
  await removeAt(page, offsets[2]);
  assert.equal(await page.textContent('#message'), `Removed: the card back at offset ${hex8(offsets[2])}. Your ` +
               `customised copy of game.gba is now ${once.rom.length.toLocaleString('en')} bytes long.`);
  assert.deepEqual((await download(page)).bytes, once.rom);
  assert.deepEqual(await removable(page), offsets.slice(0, 2));
  // From the first block of the end: unskin --all's image, shorter than the original.
  const all = unskin(once.rom, { all: true });
  await removeAt(page, offsets[0]);
  assert.equal(await page.textContent('#message'), `Removed: the card back at offset ${hex8(offsets[0])} and the ` +
               `block after it. Your customised copy of game.gba is now ${all.rom.length.toLocaleString('en')} bytes long.`);
  assert.deepEqual((await download(page)).bytes, all.rom);
  assert.deepEqual(await removable(page), []);
  assert.equal(await page.locator('#blocks > *').count(), 0);
  // No patch of it: a patch only adds.
  assert.equal(await page.isDisabled('#download-patch'), true);
  assert.match(await page.textContent('#patch-note'), /^No patch: blocks that game\.gba held were removed/);
  assert.deepEqual(problems, []);
  await close();
});

test('blocks followed by other bytes cannot be removed; a block added behind them can', async () => {
  const { page, close } = await openPage(session);
  const image = new Uint8Array([...appendWithTools(sampleRom(), [card]).rom, ...cutTag]);
  assert.equal(unskin(image).status, 1);
  await chooseRom(page, { name: 'game.gba', bytes: image });
  assert.deepEqual(await removable(page), []);
  await choosePicture(page, background, 'background');
  await add(page);
  assert.deepEqual(await removable(page), [image.length]);
  await removeAt(page, image.length);
  assert.deepEqual(await removable(page), []);
  assert.equal(await page.isDisabled('#download'), true);  // the original again
  await close();
});

test('the patch downloaded is the one skinpatch make writes, offered only for blocks added', async () => {
  const { page, close } = await openPage(session);
  const original = new Uint8Array([...sampleRom(), ...cutTag]);
  await chooseRom(page, { name: 'my.game.gba', bytes: original });
  assert.equal(await page.isDisabled('#download-patch'), true);
  assert.equal(await page.textContent('#patch-note'), 'No patch yet: no blocks have been added to my.game.gba.');
  const photo = allCases().find((p) => p.name === 'background-rgb.png');
  const pictures = [card, background, { ...photo, options: {} }, card];
  for (const picture of pictures) {
    await choosePicture(page, picture, picture.kind, picture.options ?? {});
    await add(page);
  }
  const customised = (await download(page)).bytes;
  assert.deepEqual(customised, appendWithTools(original, pictures).rom);
  const patch = await downloadPatch(page);
  assert.equal(patch.name, 'my.game-custom.bps');
  const expected = skinpatchMake(original, customised);
  assert.equal(expected.status, 0, expected.stderr);
  assert.deepEqual(patch.bytes, expected.patch);
  // After removing one, the patch adds the others.
  const offsets = await removable(page);
  await removeAt(page, offsets[offsets.length - 1]);
  const fewer = await downloadPatch(page);
  assert.deepEqual(fewer.bytes, skinpatchMake(original, unskin(customised).rom).patch);
  await close();
});

test('a patch chosen or dropped is shown as the blocks it adds, as skinpatch show lists them', async () => {
  const { page, close } = await openPage(session);
  const original = sampleRom();
  const made = skinpatchMake(original, appendWithTools(original, [background, card]).rom).patch;
  const expected = skinpatchShow(made, 'share.bps');
  const check = async () => {
    const lines = await page.$$eval('#patches .blocks code', (codes) => codes.map((c) => c.textContent));
    assert.deepEqual(lines, expected.lines);
    for (const [i, line] of lines.entries()) {
      const kind = line.includes('CARDBACK') ? 'cardback' : 'background';
      const bmp = expected.pictures.get(`${kind}-${line.slice(0, 8)}.bmp`);
      assert.deepEqual(await canvasPixels(page, `#patches .blocks > :nth-child(${i + 1}) canvas`), expectedPreview(kind, bmp));
    }
    assert.equal(await page.textContent('#patches .status'), 'share.bps adds 2 blocks.');
    assert.deepEqual(await told(page), pageAccount(expected));
  };
  await page.setInputFiles('#patch', { name: 'share.bps', mimeType: 'application/octet-stream', buffer: Buffer.from(made) });
  await settled(page);
  await check();
  // Chosen as the ROM image: shown as a patch, and no ROM image is held.
  await page.setInputFiles('#patch', []);
  await settled(page);
  await page.setInputFiles('#rom', { name: 'share.bps', mimeType: 'application/octet-stream', buffer: Buffer.from(made) });
  await settled(page);
  await check();
  assert.equal(await page.textContent('#rom-status'), 'No ROM image chosen yet.');
  // Dropped on the ROM image's box.
  await page.setInputFiles('#patch', []);
  await settled(page);
  const dropped = await page.evaluateHandle((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'share.bps'));
    return transfer;
  }, Array.from(made));
  await page.dispatchEvent('#rom-step', 'drop', { dataTransfer: dropped });
  await settled(page);
  await check();
  await close();
});

test('a patch that is damaged, or no skin patch, gets skinpatch show\'s words', async () => {
  const { page, close } = await openPage(session);
  const original = sampleRom();
  const made = skinpatchMake(original, appendWithTools(original, [card]).rom).patch;
  const damaged = made.slice();
  damaged[made.length - 30] ^= 0x40;
  const withTail = new Uint8Array([...appendWithTools(original, [card]).rom, ...cutTag]);
  for (const [name, bytes] of [['damaged.bps', damaged], ['other.bps', bpsPatch(original, withTail)],
                               ['short.bps', made.subarray(0, 8)], ['image.bps', original]]) {
    const expected = skinpatchShow(bytes, name);
    assert.equal(expected.status, 1);
    await page.setInputFiles('#patch', { name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
    await settled(page);
    assert.deepEqual(await told(page), pageAccount(expected));
    assert.equal(await page.locator('#patches .blocks > *').count(), 0);
  }
  await close();
});

test('blocks past 32 MiB are marked, and adding one is warned of first', async () => {
  const scratch = scratchDir();
  const { page, problems, close } = await openPage(session);
  try {
    const block = appendWithTools(new Uint8Array(0), [card]).rom;
    // Zeros, a card back ending at 32 MiB exactly and one 100 bytes before it ends past.
    const path = scratch.path('large.gba');
    const fd = openSync(path, 'w');
    writeSync(fd, block, 0, block.length, kMiB32 - block.length);
    writeSync(fd, block, 0, block.length, kMiB32 - 100);
    closeSync(fd);
    await chooseRom(page, path);
    const listed = await listedBlocks(page);
    assert.deepEqual(listed.map((b) => [b.offset, b.line.endsWith('  past 32 MiB: the handheld cannot read it')]),
                     [[kMiB32 - block.length, false], [kMiB32 - 100, true]]);
    // Adding a background: a warning first, nothing added; pressed again, added as feltmat adds it.
    await choosePicture(page, background, 'background');
    const warning = await add(page);
    assert.match(warning, /past 32 MiB: the handheld cannot read it\. Press Add again/);
    assert.equal((await listedBlocks(page)).length, 2);
    assert.equal(await page.isDisabled('#download'), true);
    const size = kMiB32 - 100 + block.length;
    const expected = appendWithTools(new Uint8Array(size), [background]);
    assert.equal(await add(page), shown(expected.messages[0]));
    const after = await listedBlocks(page);
    assert.equal(after.length, 3);
    assert.ok(after[2].line.endsWith('  past 32 MiB: the handheld cannot read it'));
    const file = await download(page);
    assert.equal(file.bytes.length, expected.rom.length);
    assert.deepEqual(file.bytes.subarray(size), expected.rom.subarray(size));
    assert.deepEqual(problems, []);
  } finally {
    await close();
    scratch.remove();
  }
});

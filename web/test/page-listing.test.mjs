// The page in headless chromium: the blocks of ROM images listed as tileview
// lists them, also after additions, and an image with more blocks than it shows.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { test } from 'node:test';
import { add, choosePicture, chooseRom, download, fileSession, listedBlocks, openPage } from '../testlib/browser.mjs';
import { allCases, samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { assertListedAsTileview, shown } from '../testlib/page.mjs';
import { appendWithTools, run, scratchDir } from '../testlib/tools.mjs';

const session = fileSession();

test('additions in a row are appended one behind the other, and a failure adds nothing', async () => {
  const { page, close } = await openPage(session);
  const rom = sampleRom();
  const card = { kind: 'cardback', ...samplePicture('cardback.bmp') };
  const background = { kind: 'background', ...samplePicture('background.bmp') };
  const wrong = { kind: 'cardback', name: 'notes.txt', bytes: new TextEncoder().encode('not a picture\n') };
  const expected = appendWithTools(rom, [card, background, card]);
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  const messages = [];
  for (const picture of [card, background, wrong, card]) {
    await choosePicture(page, picture, picture.kind);
    messages.push(await add(page));
  }
  const refused = appendWithTools(rom, [wrong], { asPage: true }).messages[0];
  assert.deepEqual(messages, [expected.messages[0], expected.messages[1], refused, expected.messages[2]].map(shown));
  assert.deepEqual((await download(page)).bytes, expected.rom);
  await assertListedAsTileview(page, expected.rom);
  assert.equal(await page.locator('#blocks .added').count(), 3);
  await close();
});

test('a ROM image that already holds blocks is listed as tileview lists it', async () => {
  const { page, close } = await openPage(session);
  const pictures = allCases().filter((p) => /^(cardback|background|card-random-1|background-flat|background-random)\.bmp$/.test(p.name) &&
                                            (p.kind === 'cardback') === /^card/.test(p.name));
  const { rom: built } = appendWithTools(sampleRom(), pictures);
  // A card back written by another tool, whose pixels use slot 0 (transparent).
  const slots = [0xff, 0xff, 0x7c, 0x00, 0x03, 0xe0, ...new Array(26).fill(0)];
  const foreign = [...new TextEncoder().encode('CARDBACK'), 0xa0, 0x01, 0, 0, ...slots,
                   ...Array.from({ length: 384 }, (_, i) => (i % 3) * 0x11 + (i % 2))];
  // Bytes after the blocks that only look like the start of one: a tag whose
  // payload runs past the end.
  const tail = new Uint8Array([...new TextEncoder().encode('BACKGRNDCARDBACK'), 0xa0, 0x01, 0, 0, 7, 7]);
  const image = new Uint8Array([...built, ...foreign, ...tail]);
  await chooseRom(page, { name: 'game.gba', bytes: image });
  const listed = await listedBlocks(page);
  assert.equal(listed.filter((b) => !b.line.endsWith(' damaged')).length, pictures.length + 1);
  await assertListedAsTileview(page, image);
  const status = await page.textContent('#rom-status');
  assert.match(status, new RegExp(`${image.length.toLocaleString('en')} bytes: ${listed.length} blocks`));
  await close();
});

test('an image without blocks says so as tileview does', async () => {
  const { page, close } = await openPage(session);
  await chooseRom(page, { name: 'game.gba', bytes: sampleRom() });
  assert.equal(await page.locator('#blocks > *').count(), 0);
  assert.equal(await page.textContent('#rom-status'),
               `game.gba, ${sampleRom().length.toLocaleString('en')} bytes. ${shown(run('tileview', ['/dev/null']))}.`);
  assert.equal(await page.isVisible('#blocks-none'), true);
  await close();
});

test('an image with more blocks than the page shows is listed in part, with the count of all', async () => {
  const { page, problems, close } = await openPage(session);
  const scratch = scratchDir();
  try {
    // 130,000 card backs one behind the other: 56 MB.
    const card = { kind: 'cardback', ...samplePicture('cardback.bmp') };
    const block = appendWithTools(new Uint8Array(0), [card]).rom;
    const count = 130000;
    const image = new Uint8Array(block.length * count);
    for (let i = 0; i < count; ++i) image.set(block, i * block.length);
    const path = scratch.path('many.gba');
    writeFileSync(path, image);
    await chooseRom(page, path);
    assert.equal(await page.getAttribute('html', 'data-pending'), '0');
    assert.equal(await page.textContent('#rom-status'),
                 `many.gba, ${image.length.toLocaleString('en')} bytes: 130000 blocks; the first 2000 are shown.`);
    const listed = await listedBlocks(page);
    assert.equal(listed.length, 2000);
    assert.deepEqual(listed.map((b) => b.offset), Array.from({ length: 2000 }, (_, i) => i * block.length));
    assert.ok(listed.every((b) => b.line.endsWith(' CARDBACK 416 raw') || b.line.endsWith(' CARDBACK 416 compressed')));
    // An addition to it, past 32 MiB and so added on the second press, is
    // counted too, and the download holds the whole image and the block.
    await choosePicture(page, card);
    assert.match(await add(page), /past 32 MiB: the handheld cannot read it\. Press Add again/);
    assert.equal(await add(page), shown(appendWithTools(new Uint8Array(0), [card]).messages[0]));
    assert.match(await page.textContent('#rom-status'), / bytes: 130001 blocks; the first 2000 are shown\.$/);
    const file = await download(page);
    assert.equal(file.bytes.length, image.length + block.length);
    assert.deepEqual(file.bytes.subarray(image.length), block);
    assert.deepEqual(problems, []);
  } finally {
    await close();
    scratch.remove();
  }
});

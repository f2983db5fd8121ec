// Every button pressed at once, while the page is still reading or
// converting what was chosen just before, gives its result: Add waits for the
// conversion (and adds from the newest picture and choices when they changed
// meanwhile), Download and the patch wait for the blocks being added, and a
// large ROM image is added to once it is held.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { test } from 'node:test';
import { chooseRom, download, fileSession, makePhoto, openPage, setFile, settled } from '../testlib/browser.mjs';
import { samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { assertListedAsTileview, shown } from '../testlib/page.mjs';
import { appendWithTools, scratchDir, skinpatchMake } from '../testlib/tools.mjs';

const session = fileSession();
const card = { kind: 'cardback', ...samplePicture('cardback.bmp') };
// A 12-megapixel photo, taller than wide: a card back, scaled and reduced;
// drawn by the first test's page.
let photo;
const drawPhoto = async (page) => {
  photo ??= await makePhoto(page, { width: 3000, height: 4000 });
};

const message = (page) => page.textContent('#message');

test('Add pressed while a large photo is being converted adds its block once it is converted', async () => {
  const { page, problems, close } = await openPage(session);
  await drawPhoto(page);
  const rom = sampleRom();
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  await setFile(page, '#picture', photo);
  await page.click('#add');
  await settled(page);
  const expected = appendWithTools(rom, [{ kind: 'cardback', ...photo, options: { scale: true, reduce: true } }]);
  assert.equal(await message(page), shown(expected.messages[0]));
  assert.deepEqual((await download(page)).bytes, expected.rom);
  assert.deepEqual(problems, []);
  await close();
});

test('Add pressed during a conversion adds from the newest kind, choices and picture', async () => {
  const { page, close } = await openPage(session);
  await drawPhoto(page);
  const rom = sampleRom();
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  // The kind changed at once: the photo as a background, which the page scales.
  await setFile(page, '#picture', photo);
  await page.selectOption('#kind', 'background');
  await page.click('#add');
  await settled(page);
  const background = { kind: 'background', ...photo, options: { scale: true } };
  assert.equal(await message(page), shown(appendWithTools(rom, [background]).messages[0]));
  // A choice changed at once: dithered.
  await page.selectOption('#kind', 'cardback');
  await settled(page);
  await setFile(page, '#picture', photo);
  await page.check('#fit-dither');
  await page.click('#add');
  await settled(page);
  const dithered = { kind: 'cardback', ...photo, options: { scale: true, reduce: true, dither: true } };
  // Another picture chosen while Add waits: that one is added.
  await setFile(page, '#picture', photo);
  await page.click('#add');
  await setFile(page, '#picture', card);
  await settled(page);
  assert.equal(await message(page), 'Cardback successfully added!');
  assert.equal(await page.getAttribute('#picture-step', 'data-abandoned'), '1');
  assert.deepEqual((await download(page)).bytes, appendWithTools(rom, [background, dithered, card]).rom);
  await close();
});

test('Download and the patch pressed while a block is being added hold it; Remove acts on the list shown', async () => {
  const { page, close } = await openPage(session);
  await drawPhoto(page);
  const rom = sampleRom();
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  await setFile(page, '#picture', card);
  await settled(page);
  await page.click('#add');
  await settled(page);
  await setFile(page, '#picture', photo);
  const fitted = { kind: 'cardback', ...photo, options: { scale: true, reduce: true } };
  await page.click('#add');
  const image = await download(page);
  const patch = await download(page, '#download-patch');
  await settled(page);
  const expected = appendWithTools(rom, [card, fitted]).rom;
  assert.deepEqual(image, { name: 'game-custom.gba', bytes: expected });
  assert.deepEqual(patch, { name: 'game-custom.bps', bytes: skinpatchMake(rom, expected).patch });
  // Remove pressed at once after Add: the two blocks listed go, then the photo's block is added.
  await setFile(page, '#picture', photo);
  await page.click('#add');
  await page.click('#blocks > :first-child button.remove');
  await settled(page);
  assert.equal(await message(page), 'Cardback successfully added!');
  assert.deepEqual((await download(page)).bytes, appendWithTools(rom, [fitted]).rom);
  await close();
});

test('Add pressed while a large ROM image is being read adds to it once it is held', async () => {
  const { page, close } = await openPage(session);
  const scratch = scratchDir();
  try {
    const big = new Uint8Array(48 << 20).map((_, i) => (i * 2654435761) >>> 24);
    writeFileSync(scratch.path('big.gba'), big);
    await setFile(page, '#picture', card);
    await settled(page);
    await setFile(page, '#rom', scratch.path('big.gba'));
    await page.click('#add');
    await settled(page);
    const expected = appendWithTools(big, [card]);
    assert.match(await message(page), /^This block would end .* past 32 MiB: the handheld cannot read it\. Press Add/);
    await page.click('#add');
    await settled(page);
    assert.equal(await message(page), shown(expected.messages[0]));
    assert.deepEqual((await download(page)).bytes, expected.rom);
  } finally {
    scratch.remove();
  }
  await close();
});

test('a ROM image chosen while a large one is read replaces it; Add adds to the newest', async () => {
  const { page, close } = await openPage(session);
  const scratch = scratchDir();
  try {
    writeFileSync(scratch.path('big.gba'), new Uint8Array(48 << 20).map((_, i) => (i * 2654435761) >>> 24));
    const small = appendWithTools(sampleRom(), [card]).rom;
    await setFile(page, '#picture', card);
    await setFile(page, '#rom', scratch.path('big.gba'));
    await page.click('#add');
    await setFile(page, '#rom', { name: 'game.gba', bytes: small });
    await settled(page);
    const expected = appendWithTools(small, [card]).rom;
    assert.equal(await message(page), 'Cardback successfully added!');
    assert.equal(await page.textContent('#rom-status'),
                 `Your customised copy of game.gba, ${expected.length.toLocaleString('en')} bytes: 2 blocks.`);
    await assertListedAsTileview(page, expected);
    assert.deepEqual((await download(page)).bytes, expected);
  } finally {
    scratch.remove();
  }
  await close();
});

test('Add with nothing chosen, or no ROM image, still answers in words', async () => {
  const { page, close } = await openPage(session);
  await page.click('#add');
  await settled(page);
  assert.equal(await message(page), 'Bitmap file could not be found. Choose a picture first.');
  await drawPhoto(page);
  await setFile(page, '#picture', photo);
  await page.click('#add');
  await settled(page);
  assert.equal(await message(page), 'ROM file could not be found. Choose your ROM image first.');
  await close();
});

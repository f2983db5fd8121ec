// Pictures the page's pixfit does not read, decoded by the browser instead, in
// headless chromium: a WebP file (the WebAssembly build has no libwebp) goes to
// the same fit and reduction as pixfit's own decoded pixels, and the page says
// that the browser decoded it. A lossless WebP file gives the block its PNG
// twin gives through the tools; one the browser cannot decode either keeps
// pixfit's refusal, in the page's words.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { add, choosePicture, chooseRom, download, fileSession, openPage } from '../testlib/browser.mjs';
import { sampleRom } from '../testlib/fixtures.mjs';
import { shown } from '../testlib/page.mjs';
import { testDataDir } from '../testlib/paths.mjs';
import { appendWithTools } from '../testlib/tools.mjs';

const session = fileSession();
const data = (name) => new Uint8Array(readFileSync(join(testDataDir, name)));
const decodedByBrowser = /card\.webp was decoded by this browser, as pixfit does not read it here: the result can differ from pixfit's\.$/;

test('a lossless WebP file is decoded by the browser and gives the block of the same picture as PNG', async () => {
  const { page, problems, close } = await openPage(session);
  const rom = sampleRom();
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  const cases = [
    { webp: 'card-lossless.webp', png: 'card-source.png', kind: 'cardback', options: { reduce: true } },
    { webp: 'card-animated.webp', png: 'card-source.png', kind: 'cardback', options: { reduce: true, matte: 0x000000 } },
  ];
  const expected = appendWithTools(rom, cases.map((c) => ({ name: 'card.webp', bytes: data(c.png), kind: c.kind,
                                                            options: c.options })));
  for (const [i, c] of cases.entries()) {
    await choosePicture(page, { name: 'card.webp', bytes: data(c.webp) }, c.kind, c.options);
    assert.match(await page.textContent('#preview-status'), decodedByBrowser);
    assert.match(await page.textContent('#preview-status'), /Converted by pixfit, in its words: 24x32, 5 colours\./);
    assert.equal(await add(page), shown(expected.messages[i]));
  }
  assert.deepEqual((await download(page)).bytes, expected.rom);
  assert.deepEqual(problems, []);
  await close();
});

test('lossy WebP with alpha and a background are made, and said to be decoded by the browser', async () => {
  const { page, problems, close } = await openPage(session);
  await chooseRom(page, { name: 'game.gba', bytes: sampleRom() });
  await choosePicture(page, { name: 'card.webp', bytes: data('card-transparent.webp') }, 'cardback',
                      { reduce: true, matte: 0x000000 });
  const status = await page.textContent('#preview-status');
  assert.match(status, decodedByBrowser);
  assert.match(status, /300 pixels not opaque put on 000000/);
  assert.match(await add(page), /successfully added/);
  // A background, scaled from a 240 x 160 lossy file chosen as a card back.
  await choosePicture(page, { name: 'card.webp', bytes: data('background.webp') }, 'background', { scale: true });
  assert.match(await page.textContent('#preview-status'), decodedByBrowser);
  assert.match(await add(page), /successfully added/);
  assert.deepEqual(problems, []);
  await close();
});

test('a WebP file the browser cannot decode either is refused in words', async () => {
  const { page, problems, close } = await openPage(session);
  await chooseRom(page, { name: 'game.gba', bytes: sampleRom() });
  const cut = data('card-lossless.webp').subarray(0, 40);
  await choosePicture(page, { name: 'cut.webp', bytes: cut }, 'cardback');
  const refusal = 'Error: cut.webp is a WebP file this browser could not decode: it may be damaged. Save it as PNG first.';
  assert.equal(await page.textContent('#preview-status'), refusal);
  assert.equal(await add(page), refusal);
  assert.deepEqual(problems, []);
  await close();
});

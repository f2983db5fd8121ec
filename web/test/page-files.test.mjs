// The page in headless chromium: files that are missing or unreadable, the
// kind preset from the picture, the download's name, nothing asked of other
// origins, and a hint for a ROM image that is plainly a picture.
import assert from 'node:assert/strict';
import { readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { add, choosePicture, chooseRom, download, fileSession, openPage, settled } from '../testlib/browser.mjs';
import { allCases, fittedPictures, samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { testDataDir } from '../testlib/paths.mjs';
import { shown } from '../testlib/page.mjs';
import { run, scratchDir } from '../testlib/tools.mjs';

const session = fileSession();

test('files that are missing or cannot be read get the tools\' messages, in their order', async () => {
  const scratch = scratchDir();
  const { page, close } = await openPage(session);
  try {
    const romPath = scratch.path('game.gba');
    writeFileSync(romPath, sampleRom());
    const picturePath = scratch.path('card.bmp');
    writeFileSync(picturePath, samplePicture('cardback.bmp').bytes);
    // Nothing chosen: the picture is looked for first. The tool's message, and the page's next step.
    const missing = [scratch.path('missing.bmp'), scratch.path('missing.gba')];
    assert.equal(await add(page), `${shown(run('deckskin', missing))}. Choose a picture first.`);
    await page.selectOption('#kind', 'background');
    assert.equal(await add(page), `${shown(run('feltmat', missing))}. Choose a picture first.`);
    // A picture but no ROM image: even a picture that would be refused.
    await choosePicture(page, picturePath, 'background');
    assert.equal(await add(page),
                 `${shown(run('feltmat', [picturePath, scratch.path('missing.gba')]))}. Choose your ROM image first.`);
    // The picture changed on disk after it was chosen: the browser no longer reads it.
    await chooseRom(page, romPath);
    await choosePicture(page, picturePath, 'cardback');
    writeFileSync(picturePath, samplePicture('background.bmp').bytes);
    const later = new Date(Date.now() + 60000);
    utimesSync(picturePath, later, later);
    assert.equal(await add(page), shown(run('deckskin', [scratch.dir, romPath])));
    assert.equal(await page.isDisabled('#download'), true);
  } finally {
    await close();
    scratch.remove();
  }
});

test('the kind is preset from the picture\'s size when the size decides it', async () => {
  const { page, close } = await openPage(session);
  const cases = [
    ['background.bmp', 'cardback', 'background'],
    ['cardback.bmp', 'background', 'cardback'],
    ['card-32x32.bmp', 'background', 'background'],
    ['card-32x32.bmp', 'cardback', 'cardback'],
  ];
  const generated = new Map(allCases().map((p) => [p.name, p]));
  for (const [name, before, expected] of cases) {
    await page.selectOption('#kind', before);
    await choosePicture(page, generated.get(name));
    assert.equal(await page.inputValue('#kind'), expected, `${name} chosen while ${before} was selected`);
  }
  await close();
});

test('the download is named after the original, which stays as it was', async () => {
  const scratch = scratchDir();
  const { page, close } = await openPage(session);
  try {
    const card = samplePicture('cardback.bmp');
    for (const [name, downloaded] of [['game.gba', 'game-custom.gba'], ['my.game.v2.gba', 'my.game.v2-custom.gba'],
                                       ['GAME', 'GAME-custom']]) {
      const path = scratch.path(name);
      writeFileSync(path, sampleRom());
      await chooseRom(page, path);
      await choosePicture(page, card);
      await add(page);
      const file = await download(page);
      assert.equal(file.name, downloaded);
      assert.deepEqual(new Uint8Array(readFileSync(path)), sampleRom());
      assert.equal(file.bytes.length, sampleRom().length + 428);
    }
  } finally {
    await close();
    scratch.remove();
  }
});

test('the page asks for nothing outside its own origin and reports no errors', async () => {
  const { page, requests, problems, close } = await openPage(session);
  await chooseRom(page, { name: 'game.gba', bytes: sampleRom() });
  await choosePicture(page, samplePicture('background.bmp'));
  await add(page);
  await download(page);
  await page.reload();
  await page.waitForSelector('html[data-state=ready]');
  assert.ok(requests.length > 0);
  for (const url of requests) assert.ok(url.startsWith(`${session.server.origin}/`), url);
  const served = new Set(session.server.requested);
  for (const path of ['/', '/favicon.svg', '/romskin.wasm', '/scan-worker.js']) assert.ok(served.has(path), path);
  assert.deepEqual(problems, []);
  await close();
});

test('"It is" follows the picture\'s shape until the user chooses; then the choice stays', async () => {
  const { page, close } = await openPage(session);
  const fitted = (name) => fittedPictures().find((p) => p.name === name);
  const steps = [
    [fitted('background-4x3.png'), 'background'],  // wider than tall
    [fitted('card-odd-size.png'), 'cardback'],     // taller than wide
    [fitted('background-4x3.png'), 'background'],
  ];
  for (const [picture, expected] of steps) {
    await choosePicture(page, picture);
    assert.equal(await page.inputValue('#kind'), expected, picture.name);
  }
  await page.selectOption('#kind', 'cardback');
  await settled(page);
  for (const name of ['background-4x3.png', 'card-odd-size.png', 'background-wrong-size.png']) {
    const picture = fitted(name);
    await choosePicture(page, picture);
    assert.equal(await page.inputValue('#kind'), 'cardback', `${picture.name} once the user chose`);
  }
  // A block's exact size still sets it.
  await choosePicture(page, samplePicture('background.bmp'));
  assert.equal(await page.inputValue('#kind'), 'background');
  await close();
});

test('a ROM image that is plainly a picture gets a hint, listed as the tools take it', async () => {
  const { page, close } = await openPage(session);
  const picture = (name) => `It looks like ${name}, not a ROM image: choose it under 2, Picture, ` +
    'and the game\'s ROM image here.';
  const cases = [
    ['card.jpg', new Uint8Array(readFileSync(join(testDataDir, 'card.jpg'))), picture('a JPEG picture')],
    ['card.png', fittedPictures().find((p) => p.name === 'card.png').bytes, picture('a PNG picture')],
    ['cardback.bmp', samplePicture('cardback.bmp').bytes, picture('a BMP picture')],
    ['game.gba', sampleRom(), ''],
  ];
  for (const [name, bytes, hint] of cases) {
    await chooseRom(page, { name, bytes });
    const status = `${name}, ${bytes.length.toLocaleString('en')} bytes. No blocks found.`;
    assert.equal(await page.textContent('#rom-status'), hint ? `${status} ${hint}` : status, name);
  }
  await close();
});

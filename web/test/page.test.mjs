// The page in headless chromium, driven as a user drives it: whatever it
// downloads must be the bytes the Linux tools append to a copy of the same ROM
// image, and whatever it says must be what they print.
import assert from 'node:assert/strict';
import { readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { rgbaOfBmp } from '../testlib/bmp.mjs';
import { add, canvasPixels, choosePicture, chooseRom, download, listedBlocks, openPage, settled,
         startSession } from '../testlib/browser.mjs';
import { allCases, caseName, fittedPictures, samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { appendWithTools, run, scratchDir, tileview } from '../testlib/tools.mjs';

// The page shows a message without the newline the tool ends it with.
const shown = (printed) => printed.replace(/\n$/, '');
const hex8 = (n) => n.toString(16).padStart(8, '0');

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session.close();
});

// What a block's preview must show: tileview's picture of it, a card back's
// slot 0 transparent (tileview writes it as magenta).
function expectedPreview(kind, bmpBytes) {
  const picture = rgbaOfBmp(bmpBytes);
  const rgba = [];
  for (let y = 0; y < picture.height; ++y) {
    for (let x = 0; x < picture.width; ++x) {
      const at = 4 * (y * picture.width + x);
      if (kind === 'cardback' && picture.value(x, y) === 0) rgba.push(0, 0, 0, 0);
      else rgba.push(...picture.rgba.slice(at, at + 4));
    }
  }
  return { width: picture.width, height: picture.height, rgba };
}

// The page lists exactly what tileview lists for the image, each block with
// the picture tileview writes for it.
async function assertListedAsTileview(page, image) {
  const expected = tileview(image);
  const listed = await listedBlocks(page);
  assert.equal(listed.map((b) => `${b.line}\n`).join(''), expected.listing === 'No blocks found\n' ? '' : expected.listing);
  for (const [i, block] of listed.entries()) {
    assert.equal(block.line, `${hex8(block.offset)} ${block.tag} ${block.length} ${block.line.split(' ')[3]}`);
    if (block.line.endsWith(' damaged')) {
      assert.equal(await page.locator(`#blocks > :nth-child(${i + 1}) canvas`).count(), 0);
      continue;
    }
    const kind = block.tag === 'CARDBACK' ? 'cardback' : 'background';
    const bmpBytes = expected.pictures.get(`${kind}-${hex8(block.offset)}.bmp`);
    assert.deepEqual(await canvasPixels(page, `#blocks > :nth-child(${i + 1}) canvas`), expectedPreview(kind, bmpBytes));
  }
}

test('every picture gives the bytes and the message of its tool, and a preview of its block', async (t) => {
  const { page, problems, close } = await openPage(session);
  const rom = sampleRom();
  for (const picture of allCases()) {
    await t.test(caseName(picture), async () => {
      const expected = appendWithTools(rom, [picture]);
      await chooseRom(page, { name: 'game.gba', bytes: rom });
      await choosePicture(page, picture, picture.kind, picture.options ?? {});
      assert.equal(await add(page), shown(expected.messages[0]));
      const added = expected.rom.length > rom.length;
      assert.equal(await page.isDisabled('#download'), !added);
      if (!added) {
        assert.equal(await page.textContent('#preview-status'), shown(expected.messages[0]));
        return;
      }
      const file = await download(page);
      assert.equal(file.name, 'game-custom.gba');
      assert.deepEqual(file.bytes, expected.rom);
      const { pictures } = tileview(expected.rom);
      assert.deepEqual(await canvasPixels(page, '#preview'),
                       expectedPreview(picture.kind, pictures.get(`${picture.kind}-${hex8(rom.length)}.bmp`)));
    });
  }
  assert.deepEqual(problems, []);
  await close();
});

test('additions in a row are appended one behind the other, and a failure adds nothing', async () => {
  const { page, close } = await openPage(session);
  const rom = sampleRom();
  const card = { kind: 'cardback', ...samplePicture('cardback.bmp') };
  const background = { kind: 'background', ...samplePicture('background.bmp') };
  const wrong = { kind: 'cardback', ...samplePicture('background.bmp') };
  const expected = appendWithTools(rom, [card, background, card]);
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  const messages = [];
  for (const picture of [card, background, wrong, card]) {
    await choosePicture(page, picture, picture.kind);
    messages.push(await add(page));
  }
  const refused = appendWithTools(rom, [wrong]).messages[0];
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
  assert.ok((await page.textContent('#rom-status')).endsWith(shown(run('tileview', ['/dev/null']))));
  await close();
});

test('files that are missing or cannot be read get the tools\' messages, in their order', async () => {
  const scratch = scratchDir();
  const { page, close } = await openPage(session);
  try {
    const romPath = scratch.path('game.gba');
    writeFileSync(romPath, sampleRom());
    const picturePath = scratch.path('card.bmp');
    writeFileSync(picturePath, samplePicture('cardback.bmp').bytes);
    // Nothing chosen: the picture is looked for first.
    assert.equal(await add(page), shown(run('deckskin', [scratch.path('missing.bmp'), scratch.path('missing.gba')])));
    await page.selectOption('#kind', 'background');
    assert.equal(await add(page), shown(run('feltmat', [scratch.path('missing.bmp'), scratch.path('missing.gba')])));
    // A picture but no ROM image: even a picture that would be refused.
    await choosePicture(page, picturePath, 'background');
    assert.equal(await add(page), shown(run('feltmat', [picturePath, scratch.path('missing.gba')])));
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

test('everything can be done from the keyboard, and every control has a name', async () => {
  const { page, close } = await openPage(session);
  for (const [role, name] of [['button', 'Choose the ROM image'], ['button', 'Choose the picture'],
                              ['combobox', 'It is'], ['button', 'Add to the ROM image'],
                              ['button', 'Download the customised ROM image']]) {
    assert.equal(await page.getByRole(role, { name }).count(), 1, `${role} ${name}`);
  }
  // Files are chosen through the browser's own dialog, opened from the keyboard.
  // Playwright catches the dialog only while a listener for it is there, and
  // turns catching on and off with the listeners; one kept for the whole test,
  // and a round trip to the page after it, make sure catching is on before a
  // key opens the dialog.
  page.on('filechooser', () => {});
  await page.evaluate(() => 0);
  await page.focus('#rom');
  const [romChooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Space')]);
  await romChooser.setFiles({ name: 'game.gba', mimeType: 'application/octet-stream', buffer: Buffer.from(sampleRom()) });
  await settled(page);
  await page.keyboard.press('Tab');
  const [pictureChooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Space')]);
  const card = samplePicture('cardback.bmp');
  await pictureChooser.setFiles({ name: card.name, mimeType: 'image/bmp', buffer: Buffer.from(card.bytes) });
  await settled(page);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'kind');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'add');
  await page.keyboard.press('Enter');
  await settled(page);
  assert.equal(await page.textContent('#message'), shown(appendWithTools(sampleRom(), [{ kind: 'cardback', ...card }]).messages[0]));
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'download');
  const [file] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
  assert.equal(file.suggestedFilename(), 'game-custom.gba');
  // pixfit's choices, for a picture that goes through it, are reached and set from the keyboard too.
  const photo = fittedPictures().find((p) => p.name === 'card-forty-colours.png');
  await choosePicture(page, photo, 'cardback');
  assert.match(await page.textContent('#preview-status'), /give --reduce/);
  await page.focus('#kind');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'fit-scale');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'fit-reduce');
  await page.keyboard.press('Space');
  await settled(page);
  assert.match(await page.textContent('#preview-status'), /15 colours \(reduced from 40\)/);
  await close();
});

test('on a phone-sized screen nothing runs off the side and the preview stays large', async () => {
  const { page, close } = await openPage(session, { viewport: { width: 360, height: 740 } });
  await chooseRom(page, { name: 'a-rather-long-file-name-for-a-rom-image-of-the-game.gba', bytes: sampleRom() });
  for (const [name, width] of [['cardback.bmp', 192], ['background.bmp', 240]]) {
    await choosePicture(page, samplePicture(name));
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    const box = await page.locator('#preview').boundingBox();
    assert.ok(box.width >= width, `${name}: preview ${box.width} px wide`);
  }
  await close();
});

test('a ROM image and a picture dropped on their boxes are taken as if chosen', async () => {
  const { page, close } = await openPage(session);
  const drop = (box, file) => page.evaluate(([selector, name, bytes]) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], name));
    const target = document.querySelector(selector);
    target.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, [box, file.name, Array.from(file.bytes)]);
  const card = { kind: 'cardback', ...samplePicture('cardback.bmp') };
  const expected = appendWithTools(sampleRom(), [card]);
  await drop('#rom-step', { name: 'dropped.gba', bytes: sampleRom() });
  await settled(page);
  await drop('#picture-step h2', card);
  await settled(page);
  assert.equal(await page.inputValue('#rom'), 'C:\\fakepath\\dropped.gba');
  assert.equal(await add(page), shown(expected.messages[0]));
  const file = await download(page);
  assert.equal(file.name, 'dropped-custom.gba');
  assert.deepEqual(file.bytes, expected.rom);
  await close();
});

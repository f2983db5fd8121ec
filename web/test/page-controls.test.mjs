// The page in headless chromium: the keyboard, a phone-sized screen, and files dropped on it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { add, choosePicture, chooseRom, download, fileSession, openPage, settled } from '../testlib/browser.mjs';
import { fittedPictures, samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { shown } from '../testlib/page.mjs';
import { appendWithTools } from '../testlib/tools.mjs';

const session = fileSession();

test('everything can be done from the keyboard, and every control has a name', async () => {
  const { page, close } = await openPage(session);
  for (const [role, name] of [['button', 'Choose the ROM image'], ['button', 'Choose the picture'],
                              ['combobox', 'It is'], ['combobox', 'As on the handheld\'s screen, by'],
                              ['combobox', 'a card back listed under 1'], ['combobox', 'enlarged'],
                              ['button', 'Use the picture\'s own colours'], ['button', 'Save the colours used (.gpl)'],
                              ['button', 'Add to the ROM image'],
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
  // The list's controls come first: the enlargement of PNG pictures, then each block's buttons.
  const listControls = await page.$$eval('#picture-zoom, #blocks button', (all) => all.map((e) => e.id || e.textContent));
  assert.equal(listControls[0], 'picture-zoom');
  for (const control of listControls) {
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id || document.activeElement.textContent), control);
  }
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'picture');
  const [pictureChooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Space')]);
  const card = samplePicture('cardback.bmp');
  await pictureChooser.setFiles({ name: card.name, mimeType: 'image/bmp', buffer: Buffer.from(card.bytes) });
  await settled(page);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'kind');
  // "Use the colours of…": a card back of the list, or a palette file (the buttons are off with none chosen).
  for (const id of ['colours-block', 'colours-file', 'screen-colours']) {
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), id);
  }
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
  assert.match(await page.textContent('#preview-status'), /has 40 colours, so they are reduced/);
  await page.focus('#kind');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'fit-scale');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'fit-mode');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'fit-reduce');
  assert.equal(await page.isChecked('#fit-reduce'), true);
  await page.keyboard.press('Space');
  await settled(page);
  assert.match(await page.textContent('#preview-status'), /^Error: the picture has 40 colours/);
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

test('a message goes once what it spoke of changes: a new ROM image, picture, kind or choice', async () => {
  const { page, close } = await openPage(session);
  const message = () => page.$eval('#message', (e) => ({ text: e.textContent, tone: e.dataset.tone ?? null,
                                                        role: e.getAttribute('role') }));
  const cleared = { text: '', tone: null, role: 'status' };
  const card = samplePicture('cardback.bmp');
  assert.equal(await add(page), 'Bitmap file could not be found. Choose a picture first.');
  await chooseRom(page, { name: 'game.gba', bytes: sampleRom() });
  assert.deepEqual(await message(), cleared, 'a ROM image chosen');
  await choosePicture(page, { name: 'notes.txt', bytes: new TextEncoder().encode('hello\n') });
  assert.match(await add(page), /^Error: notes\.txt is not a picture/);
  await choosePicture(page, card);
  assert.deepEqual(await message(), cleared, 'a picture chosen');
  assert.equal(await add(page), 'Cardback successfully added!');
  await page.selectOption('#kind', 'background');
  await settled(page);
  assert.deepEqual(await message(), cleared, 'the kind changed');
  const photo = fittedPictures().find((p) => p.name === 'card-forty-colours.png');
  await choosePicture(page, photo, 'cardback');
  assert.equal(await add(page), 'Cardback successfully added!');
  await page.check('#fit-dither');
  await settled(page);
  assert.deepEqual(await message(), cleared, 'a choice changed');
  // A removal replaces it with its own.
  assert.equal(await add(page), 'Cardback successfully added!');
  await page.click('#blocks > :last-child button.remove');
  await settled(page);
  assert.match((await message()).text,
               /^Removed: the card back at offset [0-9a-f]{8}\. Your customised copy of game\.gba is now /);
  await close();
});

test('once blocks are added the status speaks of the customised copy, the chosen file being unchanged', async () => {
  const { page, close } = await openPage(session);
  const rom = sampleRom();
  const bytes = (n) => `${n.toLocaleString('en')} bytes`;
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  assert.equal(await page.textContent('#rom-status'), `game.gba, ${bytes(rom.length)}. No blocks found.`);
  assert.equal(await page.isVisible('#blocks-none'), true);
  const card = { kind: 'cardback', ...samplePicture('cardback.bmp') };
  const added = appendWithTools(rom, [card, card]).rom;
  await choosePicture(page, card);
  await add(page);
  const one = added.length - (added.length - rom.length) / 2;
  assert.equal(await page.textContent('#rom-status'), `Your customised copy of game.gba, ${bytes(one)}: 1 block.`);
  assert.equal(await page.isVisible('#blocks-none'), false);
  await add(page);
  assert.equal(await page.textContent('#rom-status'),
               `Your customised copy of game.gba, ${bytes(added.length)}: 2 blocks.`);
  // Both removed: the image is the chosen file again.
  await page.click('#blocks > :first-child button.remove');
  await settled(page);
  assert.equal(await page.textContent('#rom-status'), `game.gba, ${bytes(rom.length)}. No blocks found.`);
  await close();
});

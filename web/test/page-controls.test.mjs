// The page in headless chromium: the keyboard, a phone-sized screen, and files dropped on it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { add, choosePicture, chooseRom, download, openPage, settled, startSession } from '../testlib/browser.mjs';
import { fittedPictures, samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { shown } from '../testlib/page.mjs';
import { appendWithTools } from '../testlib/tools.mjs';

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session.close();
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

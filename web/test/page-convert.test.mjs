// The page's picture side in headless chromium: a picture is decoded once and
// refitted for every change, a new picture abandons a conversion under way, a
// 16-colour BMP file the tools refuse goes through pixfit, errors look and are
// announced as errors, and the block is shown twice: exactly, and as the
// handheld's screen shows it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  add, canvasPixels, choosePicture, chooseRom, download, fileSession, makePhoto, openPage, setFile, settled,
} from '../testlib/browser.mjs';
import { fittedPictures, generatedPictures, sampleRom, samplePicture } from '../testlib/fixtures.mjs';
import { shown } from '../testlib/page.mjs';
import { appendWithTools } from '../testlib/tools.mjs';

const session = fileSession();

async function setChoices(page, choices) {
  await page.evaluate((on) => {
    for (const name of ['scale', 'reduce', 'dither', 'red', 'stretch']) {
      document.getElementById(`fit-${name}`).checked = Boolean(on[name]);
    }
    document.getElementById('fit-matte').value = `#${(on.matte ?? 0xffffff).toString(16).padStart(6, '0')}`;
    document.getElementById('fit').dispatchEvent(new Event('change'));
  }, choices);
  await settled(page);
}

const decodes = (page) => page.getAttribute('#picture-step', 'data-decodes');
const fitted = (name) => fittedPictures().find((p) => p.name === name);
const generated = (name) => generatedPictures().find((p) => p.name === name);

test('changing the kind or a choice refits the picture without decoding it again', async () => {
  const { page, problems, close } = await openPage(session);
  const rom = sampleRom();
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  const picture = fitted('card-odd-size.png');
  await choosePicture(page, picture);
  assert.equal(await decodes(page), '1');
  // The page chose to scale it (30 x 41) and to reduce its colours, and says so.
  assert.equal(await page.isChecked('#fit-scale'), true);
  assert.equal(await page.isChecked('#fit-reduce'), true);
  assert.match(await page.textContent('#preview-status'), /The picture is 30 × 41, so it is scaled to 24 × 32; it has \d+ colours, so they are reduced/);
  const steps = [
    ['cardback', { scale: true, reduce: true }],
    ['cardback', { scale: true, reduce: true, dither: true }],
    ['background', { scale: true, grey: true }],
    ['background', { scale: true, stretch: true, dither: true, matte: 0x204060 }],
    ['cardback', { scale: true, reduce: true }],
  ];
  const expected = appendWithTools(rom, steps.map(([kind, options]) => ({ ...picture, kind, options })));
  for (const [i, [kind, options]] of steps.entries()) {
    // The kind and the choices changed, the picture kept: the same worker and its one decode.
    await page.selectOption('#kind', kind);
    await settled(page);
    await setChoices(page, options);
    assert.equal(await add(page), shown(expected.messages[i]));
    assert.equal(await decodes(page), '1');
  }
  assert.deepEqual((await download(page)).bytes, expected.rom);
  assert.deepEqual(problems, []);
  await close();
});

test('a new picture abandons the conversion of the one before', async () => {
  const { page, problems, close } = await openPage(session);
  const rom = sampleRom();
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  const card = samplePicture('cardback.bmp');
  // The page's picture workers, and which of them have ended.
  const workers = [];
  page.on('worker', (worker) => {
    if (!worker.url().endsWith('/picture-worker.js')) return;
    const entry = { ended: false };
    worker.on('close', () => { entry.ended = true; });
    workers.push(entry);
  });
  // A 4000 x 3000 JPEG made in the page, chosen, and another picture chosen straight after.
  const photo = await makePhoto(page, { width: 4000, height: 3000 });
  await setFile(page, '#picture', photo);
  await setFile(page, '#picture', card);
  await settled(page);
  assert.equal(await page.getAttribute('#picture-step', 'data-abandoned'), '1');
  // The photo's worker was ended (its memory given back); the card back's is the one left.
  await page.waitForFunction(() => true);
  for (let wait = 0; wait < 50 && workers.filter((w) => !w.ended).length > 1; ++wait) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.deepEqual(workers.map((w) => w.ended), [true, false]);
  assert.equal(await page.inputValue('#kind'), 'cardback');
  const expected = appendWithTools(rom, [{ kind: 'cardback', ...card }]);
  assert.equal(await add(page), shown(expected.messages[0]));
  assert.deepEqual((await download(page)).bytes, expected.rom);
  assert.deepEqual(problems, []);
  await close();
});

test('a 16-colour BMP file the tools refuse for its size or colours goes through pixfit', async () => {
  const { page, close } = await openPage(session);
  const rom = sampleRom();
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  const cases = [
    [{ ...generated('card-sixteen-colours.bmp') }, 'cardback', { reduce: true }, /has 16 colours, so they are reduced/],
    [{ ...generated('card-32x32.bmp') }, 'cardback', { scale: true }, /is 32 × 32, so it is scaled to 24 × 32/],
    [samplePicture('cardback.bmp'), 'background', { scale: true }, /is 24 × 32, so it is scaled to 240 × 160/],
  ];
  const pictures = cases.map(([picture, kind, options]) => ({ ...picture, kind, options }));
  const expected = appendWithTools(rom, pictures, { asPage: true });
  assert.equal(expected.rom.length > rom.length, true);
  for (const [i, [picture, kind, , said]] of cases.entries()) {
    await choosePicture(page, picture, kind);  // the page's own choices
    assert.match(await page.textContent('#preview-status'), said);
    assert.equal(await page.$eval('#fit', (f) => f.disabled), false);
    assert.equal(await add(page), shown(expected.messages[i]));
  }
  assert.deepEqual((await download(page)).bytes, expected.rom);
  // A 16-colour BMP file the tools take keeps their message and goes in as it is.
  await choosePicture(page, samplePicture('cardback.bmp'));
  assert.equal(await page.$eval('#fit', (f) => f.disabled), true);
  assert.equal(await add(page), 'Cardback successfully added!');
  await close();
});

test('errors look like errors and are announced at once; other news politely', async () => {
  const { page, close } = await openPage(session);
  const tone = (selector) => page.$eval(selector, (e) => ({ tone: e.dataset.tone, role: e.getAttribute('role'),
                                                            live: e.getAttribute('aria-live'),
                                                            mark: getComputedStyle(e, '::before').content,
                                                            colour: getComputedStyle(e).color }));
  assert.equal(await add(page), 'Bitmap file could not be found. Choose a picture first.');
  const error = await tone('#message');
  assert.deepEqual([error.tone, error.role, error.live], ['error', 'alert', 'assertive']);
  assert.notEqual(error.mark, 'none');
  await chooseRom(page, { name: 'game.gba', bytes: sampleRom() });
  const refused = [
    [fitted('background-wrong-size.png'), 'background', {}],
    [fitted('card-forty-colours.png'), 'cardback', {}],
    [fitted('picture.gif'), 'cardback', {}],
    [fitted('cut-short.png'), 'cardback', {}],
    [{ name: 'notes.txt', bytes: new TextEncoder().encode('hello\n') }, 'cardback', {}],
  ];
  for (const [picture, kind, options] of refused) {
    await choosePicture(page, picture, kind, options);
    const status = await page.textContent('#preview-status');
    assert.match(status, /^Error: /, picture.name);
    assert.doesNotMatch(status, /--|pixfit/, picture.name);
    assert.deepEqual(await tone('#preview-status'), error, picture.name);
    assert.equal(await add(page), status);
    assert.deepEqual(await tone('#message'), error, picture.name);
  }
  await choosePicture(page, samplePicture('cardback.bmp'));
  assert.equal(await add(page), 'Cardback successfully added!');
  const ok = await tone('#message');
  assert.deepEqual([ok.tone, ok.role, ok.live], ['ok', 'status', 'polite']);
  assert.notEqual(ok.colour, error.colour);
  const status = await tone('#preview-status');
  assert.deepEqual([status.tone, status.role, status.live], ['ok', 'status', 'polite']);
  await close();
});

// The LCD colour model, written out plainly: 5-bit components to light with
// gamma 4.0, the 3 x 3 mix, back with gamma 2.2, scaled by 255/280.
function lcd(red, green, blue) {
  const [r, g, b] = [red, green, blue].map((v) => Math.pow(Math.floor(v / 8) / 31, 4));
  const out = (x) => Math.min(255, Math.round(Math.pow(x / 255, 1 / 2.2) * 255 * (255 / 280)));
  return [out(255 * r + 50 * g), out(10 * r + 230 * g + 30 * b), out(50 * r + 10 * g + 220 * b)];
}

test('the block is shown exactly and as on the handheld\'s screen, both labelled', async () => {
  const { page, close } = await openPage(session);
  await page.selectOption('#screen-colours', 'published');
  for (const [picture, kind] of [[samplePicture('cardback.bmp'), 'cardback'], [samplePicture('background.bmp'), 'background'],
                                 [fitted('card.png'), 'cardback']]) {
    await choosePicture(page, picture, kind);
    const exact = await canvasPixels(page, '#preview');
    const screen = await canvasPixels(page, '#preview-lcd');
    assert.equal(screen.width, exact.width);
    assert.equal(screen.height, exact.height);
    const expected = [];
    for (let at = 0; at < exact.rgba.length; at += 4) {
      expected.push(...lcd(exact.rgba[at], exact.rgba[at + 1], exact.rgba[at + 2]), exact.rgba[at + 3]);
    }
    // A transparent pixel's colour is not drawn: compare the pixels that are.
    const seen = screen.rgba.map((v, i) => (exact.rgba[i - (i % 4) + 3] === 0 ? 0 : v));
    assert.deepEqual(seen, expected.map((v, i) => (exact.rgba[i - (i % 4) + 3] === 0 ? 0 : v)), picture.name);
    assert.notDeepEqual(screen.rgba, exact.rgba);
    for (const id of ['#preview', '#preview-lcd']) {
      assert.match(await page.getAttribute(id, 'aria-label'), new RegExp(picture.name.replace('.', '\\.')));
    }
    const captions = await page.$$eval('.preview figcaption', (all) => all.map((c) => c.textContent));
    assert.match(captions[0], /^Exact/);
    assert.match(captions[1], /^As on the handheld's screen/);
  }
  await close();
});

// The choice of the handheld's screen model beside the preview, in headless
// chromium: each choice draws the preview again by its model (the models
// themselves are checked against hand-worked values in screen-colours.test.mjs),
// the default keeps a background's greys grey, the choice survives a reload,
// also in romskin.html opened from the disk, and without the browser's
// storage the choice still works for the page's life.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { canvasPixels, choosePicture, fileSession, openPage, settled } from '../testlib/browser.mjs';
import { bmp, greyPalette } from '../testlib/bmp.mjs';
import { samplePicture } from '../testlib/fixtures.mjs';
import { siteDir } from '../testlib/paths.mjs';
import { screenModels, screenPicture } from '../site/screen-colours.js';

const session = fileSession();

// A background of 16 bands, one of each grey level from black to white.
const levels = { name: 'levels.bmp', bytes: bmp({ width: 240, height: 160, palette: greyPalette, pixel: (x) => Math.floor(x / 15) }) };

// What the screen preview must show for the exact preview's pixels by a model
// (a transparent pixel's colour is not drawn: it is left out of both).
function drawnAs(exact, model) {
  return Array.from(screenPicture(new Uint8ClampedArray(exact.rgba), model))
    .map((v, i) => (exact.rgba[i - (i % 4) + 3] === 0 ? 0 : v));
}
const drawn = (screen, exact) => screen.rgba.map((v, i) => (exact.rgba[i - (i % 4) + 3] === 0 ? 0 : v));

async function choose(page, model) {
  await page.selectOption('#screen-colours', model);
  await settled(page);
}

test('each screen model redraws the preview by its colours; the default keeps greys grey', async () => {
  const { page, problems, close } = await openPage(session);
  assert.equal(await page.inputValue('#screen-colours'), 'neutral');
  const options = await page.$$eval('#screen-colours option', (all) => all.map((o) => o.value));
  assert.deepEqual(options.sort(), Object.keys(screenModels).sort());
  for (const [name, kind] of [['cardback.bmp', 'cardback'], ['background.bmp', 'background']]) {
    await choosePicture(page, samplePicture(name), kind);
    const exact = await canvasPixels(page, '#preview');
    for (const model of ['published', 'gamma22', 'stored', 'neutral']) {
      await choose(page, model);
      assert.equal(await page.getAttribute('#preview-lcd', 'data-model'), model);
      assert.deepEqual(drawn(await canvasPixels(page, '#preview-lcd'), exact), drawnAs(exact, model), `${name}, ${model}`);
    }
  }
  // Every grey level of a background stays grey by the default, white white;
  // the published model as it stands tints them, the gamma 2.2 model dims them.
  await choosePicture(page, levels, 'background');
  const exact = await canvasPixels(page, '#preview');
  const at = (level) => 4 * (15 * level + 7);  // a pixel of the level's band, on the first row
  assert.deepEqual(exact.rgba.slice(at(15), at(15) + 4), [255, 255, 255, 255]);
  assert.deepEqual(exact.rgba.slice(at(8), at(8) + 4), [136, 136, 136, 255]);
  const shown = async (level) => (await canvasPixels(page, '#preview-lcd')).rgba.slice(at(level), at(level) + 4);
  const screen = await canvasPixels(page, '#preview-lcd');
  for (let pixel = 0; pixel < screen.rgba.length; pixel += 4) {
    assert.ok(screen.rgba[pixel] === screen.rgba[pixel + 1] && screen.rgba[pixel + 1] === screen.rgba[pixel + 2],
              `grey at ${pixel / 4}`);
  }
  assert.deepEqual(await shown(15), [255, 255, 255, 255]);
  assert.deepEqual(await shown(8), [86, 86, 86, 255]);
  await choose(page, 'published');
  assert.deepEqual(await shown(15), [252, 238, 242, 255]);
  assert.deepEqual(await shown(8), [85, 80, 81, 255]);
  await choose(page, 'gamma22');
  assert.deepEqual(await shown(15), [244, 244, 244, 255]);
  assert.deepEqual(await shown(8), [134, 134, 134, 255]);
  assert.deepEqual(problems, []);
  await close();
});

test('the chosen model survives a reload and draws the next picture', async () => {
  const { page, problems, close } = await openPage(session);
  await choose(page, 'gamma22');
  await page.reload();
  await page.waitForSelector('html[data-state=ready]');
  assert.equal(await page.inputValue('#screen-colours'), 'gamma22');
  await choosePicture(page, samplePicture('cardback.bmp'), 'cardback');
  const exact = await canvasPixels(page, '#preview');
  assert.deepEqual(drawn(await canvasPixels(page, '#preview-lcd'), exact), drawnAs(exact, 'gamma22'));
  assert.deepEqual(problems, []);
  await close();
});

test('without the browser\'s storage the choice still redraws the preview', async () => {
  const context = await session.browser.newContext();
  await context.addInitScript(() => {
    Object.defineProperty(window, 'localStorage', {
      get() { throw new DOMException('The storage is turned off', 'SecurityError'); },
    });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${session.server.origin}/`);
  await page.waitForSelector('html[data-state=ready]');
  assert.equal(await page.inputValue('#screen-colours'), 'neutral');
  await choosePicture(page, samplePicture('cardback.bmp'), 'cardback');
  await choose(page, 'stored');
  const exact = await canvasPixels(page, '#preview');
  assert.deepEqual(drawn(await canvasPixels(page, '#preview-lcd'), exact), drawnAs(exact, 'stored'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('romskin.html opened from the disk offers the choice, redraws by it and keeps it over a reload', async () => {
  const context = await session.browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(pathToFileURL(join(siteDir, 'romskin.html')).href);
  await page.waitForSelector('html[data-state=ready]');
  await choosePicture(page, samplePicture('cardback.bmp'), 'cardback');
  await choose(page, 'published');
  const exact = await canvasPixels(page, '#preview');
  assert.deepEqual(drawn(await canvasPixels(page, '#preview-lcd'), exact), drawnAs(exact, 'published'));
  await page.reload();
  await page.waitForSelector('html[data-state=ready]');
  assert.equal(await page.inputValue('#screen-colours'), 'published');
  assert.deepEqual(errors, []);
  await context.close();
});

// Measures the page's budgets on this machine: the size of its own files
// gzipped, the time from opening it to ready, a conversion and append, and the
// choice of a 12-megapixel photo (a 3000 x 4000 JPEG, drawn in the page as the
// tests draw theirs) until its card back is added, the listing of a 32 MiB ROM
// image and of one of 130,000 card backs (56 MB), with the main thread's
// longest task meanwhile, and a patch applied to the 32 MiB image, beside the
// time the page takes to read the same image. The docs' figures for the page are this script's.
// Usage: node bench/measure.mjs [--screenshot FILE]   (after cmake --workflow --preset web)
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { add, choosePicture, chooseRom, makePhoto, openPage, setFile, settled, startSession } from '../testlib/browser.mjs';
import { random } from '../testlib/bmp.mjs';
import { caseName, fittedPictures, samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { siteDir, testDataDir } from '../testlib/paths.mjs';
import { appendWithTools, scratchDir, skinpatchMake } from '../testlib/tools.mjs';

const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => sorted(values)[Math.floor(values.length / 2)];
const p90 = (values) => sorted(values)[Math.floor(values.length * 0.9)];
const ms = (value) => `${value.toFixed(2)} ms`;
const spread = (values) => `median ${ms(median(values))}, slowest ${ms(Math.max(...values))}`;
const screenshot = process.argv.includes('--screenshot') ? process.argv[process.argv.indexOf('--screenshot') + 1] : null;

// Records the page's long tasks (over 50 ms) from now on.
const watchLongTasks = (page) => page.evaluate(() => {
  window.longTasks = [];
  new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration)))
    .observe({ type: 'longtask' });
});
const longestTask = (page) => page.evaluate(() => Math.max(0, ...window.longTasks));
const longest = (values) => `longest main-thread task meanwhile ${ms(Math.max(...values))} (0 = none over 50 ms)`;

// Five fresh pages, each running step(page) with its long tasks watched:
// step's times and each page's longest task.
async function fivePages(session, step) {
  const times = [];
  const tasks = [];
  for (let i = 0; i < 5; ++i) {
    const opened = await openPage(session);
    await watchLongTasks(opened.page);
    times.push(await step(opened.page));
    tasks.push(await longestTask(opened.page));
    await opened.close();
  }
  return { times, tasks };
}

// A ROM image file chosen from the disk, as a user chooses it: the time the
// page took to list it, which must show blocks blocks.
const listingOf = (path, blocks) => async (page) => {
  await chooseRom(page, path);
  const result = await page.evaluate(() => ({
    listed: performance.getEntriesByName('romskin-list')[0].duration,
    blocks: document.querySelectorAll('#blocks > *').length,
  }));
  if (result.blocks !== blocks) throw new Error(`${path} lists ${result.blocks} blocks, not ${blocks}`);
  return result.listed;
};

// The hosted page's files (romskin.html, the page in one file, holds them all again).
let total = 0;
let module = 0;
console.log('file                    bytes   gzipped');
for (const name of readdirSync(siteDir).sort()) {
  const bytes = readFileSync(join(siteDir, name));
  const gzipped = gzipSync(bytes, { level: 9 }).length;
  if (name !== 'romskin.html') total += gzipped;
  if (name === 'romskin.js' || name === 'romskin.wasm') module += gzipped;
  console.log(`${name.padEnd(21)} ${String(bytes.length).padStart(7)} ${String(gzipped).padStart(9)}`);
}
const kb = (bytes) => `${(bytes / 1000).toFixed(1)} KB`;
console.log(`the hosted page's files, gzipped: ${kb(total)}; the module (romskin.js and romskin.wasm) ${kb(module)} of it\n`);

const session = await startSession();
try {
  // Opening: navigation start to the page's ready mark, each time in a fresh context.
  const ready = [];
  for (let i = 0; i < 15; ++i) {
    const opened = await openPage(session);
    ready.push(await opened.page.evaluate(() => performance.getEntriesByName('romskin-ready')[0].startTime));
    await opened.close();
  }
  console.log(`open to ready: ${spread(ready)} (${ready.length} loads)`);

  // Conversion and append, as the page times them around its own work.
  const { page, close } = await openPage(session, { viewport: { width: 1000, height: 900 } });
  await chooseRom(page, { name: 'game.gba', bytes: sampleRom() });
  const fitted = (name, options) => ({ ...fittedPictures().find((p) => p.name === name), options });
  const pictures = [
    { ...samplePicture('cardback.bmp'), kind: 'cardback' },
    { ...samplePicture('background.bmp'), kind: 'background' },
    fitted('card.png', {}),
    fitted('card-forty-colours.png', { reduce: true, dither: true }),
    fitted('background.png', { grey: true, stretch: true, dither: true }),
    fitted('background-half.png', { scale: true, grey: true }),
  ];
  for (const picture of pictures) {
    await choosePicture(page, picture, picture.kind, picture.options ?? {});
    await page.evaluate(() => performance.clearMeasures('romskin-add'));
    for (let i = 0; i < 50; ++i) await add(page);
    const times = await page.evaluate(() => performance.getEntriesByName('romskin-add').map((e) => e.duration));
    console.log(`conversion and append, ${caseName(picture)}: median ${ms(median(times))}, ` +
                `90th percentile ${ms(p90(times))}, slowest ${ms(Math.max(...times))} (${times.length} additions)`);
  }
  await close();

  // A 12-megapixel photo, chosen and added as a card back with the page's own
  // choices (scale, reduce): from the choice to the block added.
  // Chosen from a file on disk, as a user chooses it.
  const scratch = scratchDir();
  const drawn = await openPage(session);
  writeFileSync(scratch.path('photo.jpg'), (await makePhoto(drawn.page, { width: 3000, height: 4000 })).bytes);
  await drawn.close();
  const photoRuns = await fivePages(session, async (page) => {
    await chooseRom(page, { name: 'game.gba', bytes: sampleRom() });
    const started = Date.now();
    await setFile(page, '#picture', scratch.path('photo.jpg'));
    await settled(page);
    const message = await add(page);
    if (message !== 'Cardback successfully added!') throw new Error(`the photo: ${message}`);
    return Date.now() - started;
  });
  console.log(`12-megapixel JPEG chosen to card back added: ${spread(photoRuns.times)}; ${longest(photoRuns.tasks)}`);

  // A 32 MiB image of noise with blocks behind it.
  const next = random(32);
  const noise = new Uint8Array(32 << 20).map(() => Math.floor(next() * 256));
  const big = appendWithTools(noise, [{ kind: 'cardback', ...samplePicture('cardback.bmp') },
                                      { kind: 'background', ...samplePicture('background.bmp') }]).rom;
  writeFileSync(scratch.path('big.gba'), big);
  const bigRuns = await fivePages(session, listingOf(scratch.path('big.gba'), 2));
  console.log(`32 MiB image listed: ${spread(bigRuns.times)}; ${longest(bigRuns.tasks)}`);

  // A skin patch applied to it: from the request to the patched image held,
  // beside the time the page takes to read the image in (its limit: the
  // applier reads the image and writes the result once each).
  const skin = skinpatchMake(big, appendWithTools(big, [{ kind: 'cardback', ...samplePicture('cardback.bmp') }]).rom).patch;
  writeFileSync(scratch.path('skin.bps'), skin);
  const applyRuns = await fivePages(session, async (page) => {
    const started = Date.now();
    await chooseRom(page, scratch.path('big.gba'));
    await setFile(page, '#patch', scratch.path('skin.bps'));
    await settled(page);
    await page.click('#apply');
    await settled(page);
    const { applied, message } = await page.evaluate(() => ({
      applied: performance.getEntriesByName('romskin-apply')[0]?.duration,
      message: document.getElementById('apply-message').textContent,
    }));
    if (applied === undefined) throw new Error(`the patch: ${message} (${Date.now() - started} ms)`);
    return applied;
  });
  console.log(`a patch applied to the 32 MiB image: ${spread(applyRuns.times)}, against its reading and listing ` +
              `above; ${longest(applyRuns.tasks)}`);

  // 130,000 card backs one behind the other: the page shows the first 2000 and the count.
  const card = appendWithTools(new Uint8Array(0), [{ kind: 'cardback', ...samplePicture('cardback.bmp') }]).rom;
  const many = new Uint8Array(card.length * 130000);
  for (let i = 0; i < 130000; ++i) many.set(card, i * card.length);
  writeFileSync(scratch.path('many.gba'), many);
  const manyRuns = await fivePages(session, listingOf(scratch.path('many.gba'), 2000));
  scratch.remove();
  console.log(`130,000 blocks (56 MB) listed, the first 2000 shown: ${spread(manyRuns.times)}; ${longest(manyRuns.tasks)}`);

  if (screenshot) {
    const shot = await openPage(session, { viewport: { width: 1000, height: 900 } });
    const rom = appendWithTools(sampleRom(), [{ kind: 'background', ...samplePicture('background.bmp') }]).rom;
    await chooseRom(shot.page, { name: 'game.gba', bytes: rom });
    await choosePicture(shot.page, samplePicture('cardback.bmp'));
    await add(shot.page);
    // A photograph for a card back, through pixfit's choices, in the colours of the card back just added.
    await shot.page.focus('#colours-block');
    await shot.page.selectOption('#colours-block', String(rom.length));
    await settled(shot.page);
    const photo = { name: 'card.jpg', bytes: new Uint8Array(readFileSync(join(testDataDir, 'card.jpg'))) };
    await choosePicture(shot.page, photo, 'cardback', { reduce: true, dither: true });
    await shot.page.evaluate(() => window.scrollTo(0, 0));
    await shot.page.screenshot({ path: screenshot, fullPage: true });
    await shot.close();
    console.log(`screenshot: ${screenshot}`);
  }
} finally {
  await session.close();
}

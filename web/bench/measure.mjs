// Measures the page's budgets on this machine: the size of its own files
// gzipped, the time from opening it to ready, a conversion and append, and the
// choice of a 12-megapixel photo (4000 x 3000 JPEG, made with ImageMagick) until its card back is added, the
// listing of a 32 MiB ROM image and of one of 130,000 card backs (56 MB), with
// the main thread's longest task meanwhile.
// Usage: node bench/measure.mjs [--screenshot FILE]   (after cmake --workflow --preset web)
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { add, choosePicture, chooseRom, openPage, settled, startSession } from '../testlib/browser.mjs';
import { random } from '../testlib/bmp.mjs';
import { caseName, fittedPictures, samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { siteDir, testDataDir } from '../testlib/paths.mjs';
import { appendWithTools, scratchDir } from '../testlib/tools.mjs';

const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => sorted(values)[Math.floor(values.length / 2)];
const p90 = (values) => sorted(values)[Math.floor(values.length * 0.9)];
const ms = (value) => `${value.toFixed(2)} ms`;
const screenshot = process.argv.includes('--screenshot') ? process.argv[process.argv.indexOf('--screenshot') + 1] : null;

let total = 0;
console.log('file                 bytes   gzipped');
for (const name of readdirSync(siteDir).sort()) {
  const bytes = readFileSync(join(siteDir, name));
  const gzipped = gzipSync(bytes, { level: 9 }).length;
  total += gzipped;
  console.log(`${name.padEnd(18)} ${String(bytes.length).padStart(7)} ${String(gzipped).padStart(9)}`);
}
console.log(`all of them, gzipped: ${total} bytes (${(total / 1000).toFixed(1)} KB)\n`);

const session = await startSession();
try {
  // Opening: navigation start to the page's ready mark, each time in a fresh context.
  const ready = [];
  for (let i = 0; i < 15; ++i) {
    const opened = await openPage(session);
    ready.push(await opened.page.evaluate(() => performance.getEntriesByName('romskin-ready')[0].startTime));
    await opened.close();
  }
  console.log(`open to ready: median ${ms(median(ready))}, slowest ${ms(Math.max(...ready))} (${ready.length} loads)`);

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

  // A 12-megapixel photo (a 4000 x 3000 JPEG from ImageMagick's plasma), chosen
  // and added as a card back with the page's own choices (scale, reduce): from
  // the choice to the block added, and the longest main-thread task meanwhile.
  const photoDir = scratchDir();
  const photoPath = photoDir.path('photo.jpg');
  execFileSync('convert', ['-size', '4000x3000', '-seed', '7', 'plasma:fractal', '-quality', '90', photoPath]);
  const photoTimes = [];
  const photoLongest = [];
  for (let i = 0; i < 5; ++i) {
    const opened = await openPage(session);
    await chooseRom(opened.page, { name: 'game.gba', bytes: sampleRom() });
    await opened.page.evaluate(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration)))
        .observe({ type: 'longtask' });
    });
    const started = Date.now();
    await opened.page.setInputFiles('#picture', photoPath);
    await settled(opened.page);
    const message = await add(opened.page);
    photoTimes.push(Date.now() - started);
    if (message !== 'Cardback successfully added!') throw new Error(`the photo: ${message}`);
    photoLongest.push(await opened.page.evaluate(() => Math.max(0, ...window.longTasks)));
    await opened.close();
  }
  photoDir.remove();
  console.log(`12-megapixel JPEG chosen to card back added: median ${ms(median(photoTimes))}, ` +
              `slowest ${ms(Math.max(...photoTimes))}; longest main-thread task meanwhile ` +
              `${ms(Math.max(...photoLongest))} (0 = none over 50 ms)`);

  // A 32 MiB image of noise with blocks behind it.
  const next = random(32);
  const noise = new Uint8Array(32 << 20).map(() => Math.floor(next() * 256));
  const big = appendWithTools(noise, [{ kind: 'cardback', ...samplePicture('cardback.bmp') },
                                      { kind: 'background', ...samplePicture('background.bmp') }]).rom;
  // Chosen from a file on disk, as a user chooses it.
  const scratch = scratchDir();
  const bigPath = scratch.path('big.gba');
  writeFileSync(bigPath, big);
  const listing = [];
  const longest = [];
  for (let i = 0; i < 5; ++i) {
    const opened = await openPage(session);
    await opened.page.evaluate(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration)))
        .observe({ type: 'longtask' });
    });
    await chooseRom(opened.page, bigPath);
    const result = await opened.page.evaluate(() => ({
      listed: performance.getEntriesByName('romskin-list')[0].duration,
      longest: Math.max(0, ...window.longTasks),
      blocks: document.querySelectorAll('#blocks > *').length,
    }));
    if (result.blocks !== 2) throw new Error(`the 32 MiB image lists ${result.blocks} blocks`);
    listing.push(result.listed);
    longest.push(result.longest);
    await opened.close();
  }
  console.log(`32 MiB image listed: median ${ms(median(listing))}, slowest ${ms(Math.max(...listing))}; ` +
              `longest main-thread task meanwhile ${ms(Math.max(...longest))} (0 = none over 50 ms)`);

  // 130,000 card backs one behind the other: the page shows the first 2000 and the count.
  const card = appendWithTools(new Uint8Array(0), [{ kind: 'cardback', ...samplePicture('cardback.bmp') }]).rom;
  const many = new Uint8Array(card.length * 130000);
  for (let i = 0; i < 130000; ++i) many.set(card, i * card.length);
  const manyPath = scratch.path('many.gba');
  writeFileSync(manyPath, many);
  const manyListing = [];
  const manyLongest = [];
  for (let i = 0; i < 5; ++i) {
    const opened = await openPage(session);
    await opened.page.evaluate(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration)))
        .observe({ type: 'longtask' });
    });
    await chooseRom(opened.page, manyPath);
    const result = await opened.page.evaluate(() => ({
      listed: performance.getEntriesByName('romskin-list')[0].duration,
      longest: Math.max(0, ...window.longTasks),
      blocks: document.querySelectorAll('#blocks > *').length,
    }));
    if (result.blocks !== 2000) throw new Error(`the image of 130,000 blocks lists ${result.blocks} blocks`);
    manyListing.push(result.listed);
    manyLongest.push(result.longest);
    await opened.close();
  }
  scratch.remove();
  console.log(`130,000 blocks (56 MB) listed, the first 2000 shown: median ${ms(median(manyListing))}, ` +
              `slowest ${ms(Math.max(...manyListing))}; longest main-thread task meanwhile ` +
              `${ms(Math.max(...manyLongest))} (0 = none over 50 ms)`);

  if (screenshot) {
    const shot = await openPage(session, { viewport: { width: 1000, height: 900 } });
    const rom = appendWithTools(sampleRom(), [{ kind: 'background', ...samplePicture('background.bmp') }]).rom;
    await chooseRom(shot.page, { name: 'game.gba', bytes: rom });
    await choosePicture(shot.page, samplePicture('cardback.bmp'));
    await add(shot.page);
    // A photograph for a card back, through pixfit's choices.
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

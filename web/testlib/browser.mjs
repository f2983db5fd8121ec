// Debian's chromium, driven headless through playwright-core, and the steps a
// user takes on the page.
import { readFile } from 'node:fs/promises';
import { after, before } from 'node:test';
import { chromiumPath, siteDir } from './paths.mjs';
import { serve } from './server.mjs';

// playwright-core from npm, installed by `npm ci` in web/.
async function playwright() {
  try {
    return await import('playwright-core');
  } catch {
    throw new Error('playwright-core is missing: run npm ci in web/ (it downloads no browser)');
  }
}

// Debian's chromium, headless. Playwright runs it with a fresh profile of its
// own and adds --no-sandbox itself; these keep the browser from calling home.
const launchOptions = () => ({
  executablePath: chromiumPath(),
  headless: true,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});

export async function launchBrowser() {
  const { chromium } = await playwright();
  return chromium.launch(launchOptions());
}

// The same with a profile of its own in folder dir, kept as a user's is
// (a browser's fresh contexts are private, like an incognito window).
export async function launchWithProfile(dir) {
  const { chromium } = await playwright();
  return chromium.launchPersistentContext(dir, launchOptions());
}

// The browser and a server of the built page, for one test file.
export async function startSession() {
  const server = await serve(siteDir);
  const browser = await launchBrowser();
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// The session of a test file: started before its first test, closed after its last.
export function fileSession() {
  const session = {};
  before(async () => {
    Object.assign(session, await startSession());
  });
  after(() => session.close());
  return session;
}

// Records every request and every console error of a new page (and of its workers).
export function watchPage(page) {
  const requests = [];
  const problems = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('worker', (worker) => {
    worker.on('console', (message) => {
      if (message.type() === 'error') problems.push(message.text());
    });
  });
  return { requests, problems };
}

// Opens the page in a new context and waits until it is ready. Every request
// and every console error of the page (and of its worker) is recorded.
export async function openPage(session, { viewport } = {}) {
  const context = await session.browser.newContext({ acceptDownloads: true, viewport });
  const page = await context.newPage();
  const { requests, problems } = watchPage(page);
  await page.goto(`${session.server.origin}/`);
  await page.waitForSelector('html[data-state=ready]');
  return { page, context, requests, problems, close: () => context.close() };
}

// Waits until every handler the page started has finished.
export async function settled(page) {
  await page.waitForSelector('html[data-pending="0"]', { state: 'attached' });
}

// A file for an input: a path, or { name, bytes }.
function asInput(file) {
  if (typeof file === 'string') return file;
  return { name: file.name, mimeType: 'application/octet-stream', buffer: Buffer.from(file.bytes) };
}

export async function chooseRom(page, file) {
  await page.setInputFiles('#rom', asInput(file));
  await settled(page);
}

// Chooses the picture, then the kind and pixfit's choices (options as on
// pixfit's command line; those not given are off) when they are given.
export async function choosePicture(page, file, kind, options) {
  await page.setInputFiles('#picture', asInput(file));
  await settled(page);
  if (kind !== undefined) {
    await page.selectOption('#kind', kind);
    await settled(page);
  }
  if (options !== undefined) {
    await page.evaluate((choices) => {
      for (const name of ['scale', 'reduce', 'dither', 'red', 'stretch']) {
        document.getElementById(`fit-${name}`).checked = Boolean(choices[name]);
      }
      document.getElementById('fit-mode').value = choices.fit ?? 'cover';
      document.getElementById('fit-matte').value = `#${(choices.matte ?? 0xffffff).toString(16).padStart(6, '0')}`;
      document.getElementById('fit').dispatchEvent(new Event('change'));
    }, options);
    await settled(page);
  }
}


// A photo of width x height drawn in the page (gradients and circles of many
// colours, encoded as a JPEG by the browser): { name, bytes }.
export async function makePhoto(page, { width, height, name = 'photo.jpg' }) {
  const base64 = await page.evaluate(async ([w, h]) => {
    const canvas = new OffscreenCanvas(w, h);
    const context = canvas.getContext('2d');
    const gradient = context.createLinearGradient(0, 0, w, h);
    gradient.addColorStop(0, '#204080');
    gradient.addColorStop(1, '#e0a030');
    context.fillStyle = gradient;
    context.fillRect(0, 0, w, h);
    let seed = 7;
    const next = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    for (let i = 0; i < 300; ++i) {
      context.fillStyle = `rgb(${Math.floor(next() * 256)} ${Math.floor(next() * 256)} ${Math.floor(next() * 256)})`;
      context.beginPath();
      context.arc(next() * w, next() * h, next() * w / 8, 0, 2 * Math.PI);
      context.fill();
    }
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 })).arrayBuffer());
    let text = '';
    for (let at = 0; at < bytes.length; at += 32768) text += String.fromCharCode(...bytes.subarray(at, at + 32768));
    return btoa(text);
  }, [width, height]);
  return { name, bytes: new Uint8Array(Buffer.from(base64, 'base64')) };
}

// Chooses a file for an input (#rom, #picture, #patch) without waiting for the page to take it.
export function setFile(page, selector, file) {
  return page.setInputFiles(selector, asInput(file));
}

// Presses Add and returns the message shown.
export async function add(page) {
  await page.click('#add');
  await settled(page);
  return page.textContent('#message');
}

// Presses Download (or the button of selector) and returns the file's name and bytes.
export async function download(page, selector = '#download') {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  const path = await file.path();
  return { name: file.suggestedFilename(), bytes: new Uint8Array(await readFile(path)) };
}

// The blocks the page lists: offset, tag and length from their data attributes,
// and the line shown with each.
export function listedBlocks(page) {
  return page.$$eval('#blocks > *', (items) => items.map((item) => ({
    offset: Number(item.dataset.offset),
    tag: item.dataset.tag,
    length: Number(item.dataset.length),
    line: item.querySelector('code').textContent,
  })));
}

// The RGBA pixels of a canvas, rows from the top.
export function canvasPixels(page, selector) {
  return page.$eval(selector, (canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    return { width: canvas.width, height: canvas.height, rgba: Array.from(data) };
  });
}

// The page is never silent: each way it cannot start is said on the page in
// words, with what to do, and the page is marked data-state="failed".
import assert from 'node:assert/strict';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { fileSession, watchPage } from '../testlib/browser.mjs';
import { siteDir } from '../testlib/paths.mjs';

const session = fileSession();

// Opens url in a new context set up by prepare(context) and returns the text
// of the box that says why the page cannot start, once it is shown.
async function startupText(url, prepare = async () => {}) {
  const context = await session.browser.newContext();
  await prepare(context);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('html[data-state=failed]', { state: 'attached' });
  await page.waitForSelector('#startup', { state: 'visible' });
  const text = await page.textContent('#startup');
  assert.equal(await page.evaluate(() => document.querySelector('main').inert), true);
  await context.close();
  return text;
}

test('index.html opened from the disk says to open romskin.html or to serve the folder', async () => {
  const text = await startupText(pathToFileURL(join(siteDir, 'index.html')).href);
  assert.match(text, /from a file on the disk/);
  assert.match(text, /Open romskin\.html instead/);
  // The folder the page is in, wherever it is (build/web, or the web zip's folder as unpacked).
  assert.ok(text.includes(`python3 -m http.server --bind 127.0.0.1 -d "${resolve(siteDir)}" and then`), text);
  assert.doesNotMatch(text, /-d build\/web/);
});

test('with JavaScript off, the page says that it needs it', async () => {
  const context = await session.browser.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  await page.goto(`${session.server.origin}/`);
  const notice = page.locator('noscript .startup');
  assert.equal(await notice.isVisible(), true);
  assert.match(await notice.textContent(), /needs JavaScript, which is turned off[\s\S]*Turn JavaScript on/);
  await context.close();
});

test('each other reason is said in words, with what to do', async (t) => {
  const cases = [
    ['without WebAssembly', /needs WebAssembly[\s\S]*Turn WebAssembly on/,
     (context) => context.addInitScript(() => { delete globalThis.WebAssembly; })],
    ['when the module scripts do not load', /did not run its scripts[\s\S]*open romskin\.html/,
     (context) => context.route('**/app.js', (route) => route.abort())],
    ['when the worker is refused', /refused to start its worker[\s\S]*allow them for this page/,
     (context) => context.route('**/scan-worker.js', (route) => route.abort())],
    ['when the WebAssembly module does not load', /WebAssembly module did not load[\s\S]*Reload the page/,
     (context) => context.route('**/romskin.wasm', (route) => route.abort())],
  ];
  for (const [name, expected, prepare] of cases) {
    await t.test(name, async () => {
      assert.match(await startupText(`${session.server.origin}/`, prepare), expected);
    });
  }
});

test('a page that starts shows no such box', async () => {
  const context = await session.browser.newContext();
  const page = await context.newPage();
  const { problems } = watchPage(page);
  await page.goto(`${session.server.origin}/`);
  await page.waitForSelector('html[data-state=ready]');
  assert.equal(await page.isHidden('#startup'), true);
  assert.deepEqual(problems, []);
  await context.close();
});

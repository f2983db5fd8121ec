// romskin.html, the page in one file, opened straight from the disk in
// chromium with the network off and every request but the file's own refused:
// it must do the whole job with the tools' bytes, ask for nothing, break no
// rule of its CSP, and have the hosted page's element ids.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { launchBrowser, watchPage } from '../testlib/browser.mjs';
import { doWholeJob } from '../testlib/job.mjs';
import { siteDir } from '../testlib/paths.mjs';

const singleFile = join(siteDir, 'romskin.html');
const fileUrl = pathToFileURL(singleFile).href;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

test('opened from the disk with no network, it does the whole job and asks for nothing', async () => {
  const context = await browser.newContext({ acceptDownloads: true });
  await context.setOffline(true);
  const refused = [];
  await context.route('**/*', (route) => {
    if (route.request().url() === fileUrl) return route.continue();
    refused.push(route.request().url());
    return route.abort();
  });
  const asked = [];
  context.on('request', (request) => asked.push(request.url()));
  const page = await context.newPage();
  const { requests, problems } = watchPage(page);
  const workers = [];
  page.on('worker', (worker) => workers.push(worker.url()));
  await page.goto(fileUrl);
  await page.waitForSelector('html[data-state=ready]');
  await doWholeJob(page);
  assert.deepEqual(refused, []);
  // The file itself, and the worker started from a Blob URL made in the page.
  for (const url of [...asked, ...requests]) assert.ok(url === fileUrl || url.startsWith('blob:'), url);
  assert.ok(workers.length > 0);
  for (const url of workers) assert.match(url, /^blob:/);
  assert.equal(await page.isHidden('#startup'), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test('it holds everything itself, under 450 KB, with the hosted page\'s element ids', () => {
  const html = readFileSync(singleFile, 'utf8');
  assert.ok(statSync(singleFile).size < 450 * 1024, `romskin.html is ${statSync(singleFile).size} bytes`);
  const markup = html.replace(/(<script[^>]*>)[\s\S]*?<\/script>/g, '$1</script>')
    .replace(/(<style[^>]*>)[\s\S]*?<\/style>/g, '$1</style>');
  // No module script, no file named: only data: URLs.
  assert.doesNotMatch(markup, /type="module"/);
  for (const [, , value] of markup.matchAll(/\s(src|href)="([^"]*)"/g)) assert.match(value, /^data:/);
  const csp = /http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(markup)[1];
  assert.match(csp, /default-src 'none'/);
  assert.match(csp, /connect-src 'none'/);
  assert.doesNotMatch(csp, /https?:|'unsafe-inline'|'unsafe-eval'|\*/);
  const ids = (text) => [...text.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]).sort();
  assert.deepEqual(ids(markup), ids(readFileSync(join(siteDir, 'index.html'), 'utf8')));
});

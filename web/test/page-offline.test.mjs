// The hosted page offline: after a first visit its service worker holds every
// file of the page, so that a reload with the network off does the whole job
// with the tools' bytes; and the page is one the browser offers to install.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileSession, launchWithProfile, openPage } from '../testlib/browser.mjs';
import { doWholeJob } from '../testlib/job.mjs';
import { sourceDir } from '../testlib/paths.mjs';
import { scratchDir } from '../testlib/tools.mjs';

const version = /project\(romskin VERSION ([\d.]+)/.exec(readFileSync(join(sourceDir, 'CMakeLists.txt'), 'utf8'))[1];

const session = fileSession();

test('after a first visit, a reload with the network off does the whole job', async () => {
  const { page, context, problems, close } = await openPage(session);
  const caches = await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    return caches.keys();
  });
  assert.equal(caches.length, 1);
  assert.match(caches[0], new RegExp(`^romskin-${version.replaceAll('.', '\\.')}-[0-9a-f]{16}$`));
  // The first visit's requests still under way (a worker's module, say) are
  // let finish before the count, so that none of them is taken for the reload's.
  await page.waitForLoadState('networkidle');
  const served = session.server.requested.length;
  await context.setOffline(true);
  await page.reload();
  await page.waitForSelector('html[data-state=ready]');
  assert.equal(await page.evaluate(() => navigator.serviceWorker.controller !== null), true);
  await doWholeJob(page);
  assert.deepEqual(session.server.requested.slice(served), [], "nothing reached the server");
  assert.deepEqual(problems, []);
  await close();
});

test('the browser finds nothing that keeps it from offering to install the page', async () => {
  // With a profile of its own: the browser offers no installing in a private window.
  const profile = scratchDir();
  const context = await launchWithProfile(profile.dir);
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(`${session.server.origin}/`);
  await page.waitForSelector('html[data-state=ready]');
  await page.evaluate(() => navigator.serviceWorker.ready);
  const cdp = await context.newCDPSession(page);
  const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
  const { url, errors } = await cdp.send('Page.getAppManifest');
  assert.equal(url, `${session.server.origin}/manifest.webmanifest`);
  assert.deepEqual(errors, []);
  assert.deepEqual(installabilityErrors, []);
  await context.close();
  profile.remove();
});

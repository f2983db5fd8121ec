// The page in headless chromium, as on a phone: "Share the patch" through the
// system's share sheet where files can be shared, and as a download where
// they cannot; and files shared to the installed page from the share sheet
// (the manifest's share target, answered by the service worker).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  add, choosePicture, chooseRom, download, fileSession, openPage, settled, watchPage,
} from '../testlib/browser.mjs';
import { samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { appendWithTools, skinpatchMake } from '../testlib/tools.mjs';

const session = fileSession();

const card = { kind: 'cardback', ...samplePicture('cardback.bmp') };

// The page with a script run before its own, and ready.
async function openWith(script, argument) {
  const context = await session.browser.newContext({ acceptDownloads: true });
  await context.addInitScript(script, argument);
  const page = await context.newPage();
  const { problems } = watchPage(page);
  await page.goto(`${session.server.origin}/`);
  await page.waitForSelector('html[data-state=ready]');
  return { page, problems, close: () => context.close() };
}

async function customise(page) {
  await chooseRom(page, { name: 'game.gba', bytes: sampleRom() });
  await choosePicture(page, card, 'cardback');
  await add(page);
}

const expectedPatch = () => skinpatchMake(sampleRom(), appendWithTools(sampleRom(), [card]).rom).patch;

test('without file sharing, "Share the patch" says it downloads, and downloads skinpatch make\'s patch', async () => {
  const { page, problems, close } = await openWith(() => {
    delete Navigator.prototype.share;
    delete Navigator.prototype.canShare;
  });
  assert.equal(await page.isDisabled('#share-patch'), true);
  assert.equal(await page.textContent('#share-patch'), 'Share the patch as a download');
  await customise(page);
  assert.equal(await page.textContent('#share-patch'), 'Share the patch as a download: game-custom.bps');
  const file = await download(page, '#share-patch');
  await settled(page);
  assert.equal(file.name, 'game-custom.bps');
  assert.deepEqual(file.bytes, expectedPatch());
  assert.equal(await page.textContent('#message'),
               'This browser cannot share files, so game-custom.bps was downloaded: send that file to share it.');
  assert.deepEqual(problems, []);
  await close();
});

test('with file sharing, the patch goes to the share sheet; cancelled or refused, the page says so', async () => {
  // A share sheet of the test's own: it keeps what it was given, then answers as told.
  const { page, problems, close } = await openWith(() => {
    window.shared = [];
    window.shareAnswer = 'ok';
    Navigator.prototype.canShare = (data) => Array.isArray(data?.files) && data.files.every((f) => f instanceof File);
    Navigator.prototype.share = async (data) => {
      const file = data.files[0];
      window.shared.push({ name: file.name, bytes: [...new Uint8Array(await file.arrayBuffer())] });
      if (window.shareAnswer !== 'ok') throw new DOMException('no', window.shareAnswer);
    };
  });
  await customise(page);
  assert.equal(await page.textContent('#share-patch'), 'Share the patch: game-custom.bps');
  const cases = [
    ['ok', 'game-custom.bps was handed to the share sheet.'],
    ['AbortError', 'Sharing game-custom.bps was cancelled: nothing was sent.'],
  ];
  for (const [answer, words] of cases) {
    await page.evaluate((value) => { window.shareAnswer = value; }, answer);
    await page.click('#share-patch');
    await settled(page);
    assert.equal(await page.textContent('#message'), words, answer);
  }
  // Refused (not allowed, say): downloaded instead.
  await page.evaluate(() => { window.shareAnswer = 'NotAllowedError'; });
  const file = await download(page, '#share-patch');
  await settled(page);
  assert.deepEqual(file.bytes, expectedPatch());
  assert.equal(await page.textContent('#message'),
               'The share sheet refused game-custom.bps, so it was downloaded instead: send that file.');
  const shared = await page.evaluate(() => window.shared);
  assert.equal(shared.length, 3);
  for (const one of shared) {
    assert.equal(one.name, 'game-custom.bps');
    assert.deepEqual(new Uint8Array(one.bytes), expectedPatch());
  }
  assert.deepEqual(problems, []);
  await close();
});

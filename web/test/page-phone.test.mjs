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

// What choosing the files in the page shows, to compare a share with.
async function shownAfterChoosing(patch, picture) {
  const { page, close } = await openPage(session);
  await page.setInputFiles('#patch', { name: patch.name, mimeType: 'application/octet-stream', buffer: Buffer.from(patch.bytes) });
  await settled(page);
  await choosePicture(page, picture);
  const shown = await page.evaluate(() => ({
    patch: document.querySelector('#patches .status').textContent,
    patchBlocks: document.querySelectorAll('#patches .blocks > li').length,
    preview: document.querySelector('#preview-status').textContent,
    kind: document.querySelector('#kind').value,
  }));
  await close();
  return shown;
}

test('a picture and a patch shared to the installed page are taken as if chosen in it', async () => {
  const { page, context, problems, close } = await openPage(session);
  await page.evaluate(() => navigator.serviceWorker.ready);
  const patch = { name: 'friend.bps', bytes: expectedPatch() };
  const picture = samplePicture('background.bmp');
  const expected = await shownAfterChoosing(patch, picture);
  // The share sheet's POST, as the system sends it: a multipart form to the
  // manifest's share target, sent here by a form of another page.
  const manifest = await (await context.request.get(`${session.server.origin}/manifest.webmanifest`)).json();
  const target = manifest.share_target;
  assert.equal(target.method, 'POST');
  assert.equal(target.enctype, 'multipart/form-data');
  const field = target.params.files[0].name;
  const action = new URL(target.action, `${session.server.origin}/manifest.webmanifest`).href;
  const sender = await context.newPage();
  watchPage(sender);
  await sender.setContent(`<form method="post" enctype="multipart/form-data" action="${action}">` +
                          `<input type="file" name="${field}" multiple></form>`);
  await sender.setInputFiles('input', [
    { name: patch.name, mimeType: 'application/octet-stream', buffer: Buffer.from(patch.bytes) },
    { name: picture.name, mimeType: 'image/bmp', buffer: Buffer.from(picture.bytes) },
  ]);
  await Promise.all([sender.waitForURL(`${session.server.origin}/?shared=2`, { waitUntil: 'commit' }),
                     sender.evaluate(() => document.forms[0].submit())]);
  await sender.waitForSelector('html[data-state=ready]');
  await settled(sender);
  const shown = await sender.evaluate(() => ({
    patch: document.querySelector('#patches .status').textContent,
    patchBlocks: document.querySelectorAll('#patches .blocks > li').length,
    preview: document.querySelector('#preview-status').textContent,
    kind: document.querySelector('#kind').value,
  }));
  assert.deepEqual(shown, expected);
  assert.equal(shown.patch, 'friend.bps adds 1 block.');
  // Taken once: the address no longer asks for them, and the cache is empty.
  assert.equal(sender.url(), `${session.server.origin}/`);
  assert.deepEqual(await sender.evaluate(async () => (await (await caches.open('shared-with-romskin')).keys()).length), 0);
  // A share with nothing the page can take is said in words (sent from a blank page again).
  await sender.goto('about:blank');
  await sender.setContent(`<form method="post" enctype="multipart/form-data" action="${action}">` +
                          '<input type="text" name="title" value="hello"></form>');
  await Promise.all([sender.waitForURL(`${session.server.origin}/?shared=0`, { waitUntil: 'commit' }),
                     sender.evaluate(() => document.forms[0].submit())]);
  await sender.waitForSelector('html[data-state=ready]');
  await settled(sender);
  assert.equal(await sender.textContent('#message'),
               'Nothing was received from the share sheet: share the picture or the patch again.');
  assert.deepEqual(problems, []);
  await close();
});

test('the manifest offers the page for .bps files where file handlers are supported', async () => {
  const { context, close } = await openPage(session);
  const manifest = await (await context.request.get(`${session.server.origin}/manifest.webmanifest`)).json();
  assert.deepEqual(manifest.file_handlers.flatMap((h) => Object.values(h.accept).flat()), ['.bps']);
  await close();
});

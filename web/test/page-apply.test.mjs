// The page in headless chromium applies patches: the patched image is the one
// skinpatch apply writes, a wrong image is refused in its words with nothing
// changed, patches apply in the order shown, and work not downloaded is never
// dropped unasked. Also romskin.html opened from the disk.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import {
  add, choosePicture, chooseRom, download, fileSession, launchBrowser, listedBlocks, openPage, settled,
} from '../testlib/browser.mjs';
import { samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { siteDir } from '../testlib/paths.mjs';
import {
  appendWithTools, pageAccount, skinpatchApply, skinpatchApplyStack, skinpatchMake, skinpatchShow,
} from '../testlib/tools.mjs';

const session = fileSession();

const card = { kind: 'cardback', ...samplePicture('cardback.bmp') };
const background = { kind: 'background', ...samplePicture('background.bmp') };
const rom = sampleRom();
// A skin patch of skinpatch make, and one made on the image it gives.
const skin = skinpatchMake(rom, appendWithTools(rom, [background, card]).rom).patch;
const skinned = skinpatchApply(skin, rom, { patchName: 'skin.bps' }).out;
const more = skinpatchMake(skinned, appendWithTools(skinned, [card]).rom).patch;

const file = (name, bytes) => ({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });

async function pressApply(page) {
  await page.click('#apply');
  await settled(page);
  return page.textContent('#apply-message');
}

// Applies patches on the page of page (served or from the disk) and checks the result against skinpatch apply.
async function applyAndCheck(page) {
  // Chosen together in the ROM image's box, the patch named as any file: it is taken by its content.
  await page.setInputFiles('#rom', [file('game.gba', rom), file('skin.data', skin)]);
  await settled(page);
  assert.equal(await page.textContent('#patches .status'), 'skin.data adds 2 blocks.');
  assert.match(await page.textContent('#rom-status'), /^game\.gba, /);
  const expected = skinpatchApply(skin, rom);
  assert.equal(expected.status, 0, expected.stderr);
  assert.match(await pressApply(page), /^Applied: game-skin\.gba, [\d,]+ bytes, is now the page's image/);
  assert.deepEqual(await download(page), { name: 'game-skin.gba', bytes: expected.out });
  assert.equal((await listedBlocks(page)).length, 2);
  // A second press on what the patch just made adds nothing and says why.
  assert.equal(await pressApply(page), 'game-skin.gba is what this patch just made: applying it again would add ' +
               'the same blocks a second time. Nothing applied. To do that all the same, choose the patches again.');
  assert.deepEqual(await download(page), { name: 'game-skin.gba', bytes: expected.out });
  assert.equal((await listedBlocks(page)).length, 2);
  // More blocks on the patched image.
  await choosePicture(page, card, 'cardback');
  await add(page);
  assert.deepEqual(await download(page), { name: 'game-skin-custom.gba', bytes: appendWithTools(expected.out, [card]).rom });
}

test('Apply makes the image skinpatch apply makes, and more blocks can be added to it', async () => {
  const { page, problems, close } = await openPage(session);
  // Every press answers, also before anything is chosen.
  assert.equal(await pressApply(page), 'Choose a patch first.');
  await page.setInputFiles('#patch', file('skin.bps', skin));
  await settled(page);
  assert.equal(await pressApply(page), 'Choose your ROM image first: the patches are applied to it.');
  await applyAndCheck(page);
  assert.deepEqual(problems, []);
  await close();
});

test('a wrong image is refused with its CRC32 and size and those the patch expects, and nothing changes', async () => {
  const { page, problems, close } = await openPage(session);
  const other = rom.slice();
  other[200] ^= 1;
  await chooseRom(page, { name: 'other.gba', bytes: other });
  const listed = await listedBlocks(page);
  await page.setInputFiles('#patch', file('skin.bps', skin));
  await settled(page);
  const cli = skinpatchApply(skin, other, { romName: 'other.gba' });
  assert.equal(cli.status, 1);
  const [, words] = /^(other\.gba is not the ROM image this patch is for: .*)\n$/.exec(cli.stderr);
  assert.equal(await pressApply(page), `${words.replace('this patch', 'skin.bps')}. Nothing was changed. ` +
               'Choose the ROM image the patch was made from.');
  assert.deepEqual(await listedBlocks(page), listed);
  assert.equal(await page.isDisabled('#download'), true);
  assert.match(await page.textContent('#rom-status'), /^other\.gba, /);
  assert.deepEqual(problems, []);
  await close();
});

test('patches apply in the order shown, each to the image the one before made, as two skinpatch applies', async () => {
  const { page, problems, close } = await openPage(session);
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  await page.setInputFiles('#patch', [file('more.bps', more), file('skin.bps', skin)]);
  await settled(page);
  const names = () => page.$$eval('#patches > li', (items) => items.map((item) => item.dataset.name));
  assert.deepEqual(await names(), ['more.bps', 'skin.bps']);
  // In this order the first refuses the image: nothing is applied.
  const refused = await pressApply(page);
  assert.match(refused, /^game\.gba is not the ROM image more\.bps is for: it is 4096 bytes, the patch expects [0-9a-f]{8} /);
  assert.match(refused, /Nothing was changed: none of the patches is applied\./);
  assert.equal(await page.isDisabled('#download'), true);
  await page.click('#patches > li[data-name="skin.bps"] button[data-move="up"]');
  assert.equal(await page.textContent('#apply-message'), 'skin.bps moved up: it is applied first.');
  assert.deepEqual(await names(), ['skin.bps', 'more.bps']);
  const expected = skinpatchApply(more, skinned);
  assert.equal(expected.status, 0, expected.stderr);
  assert.match(await pressApply(page), /^Applied: game-skin-more\.gba/);
  assert.deepEqual(await download(page), { name: 'game-skin-more.gba', bytes: expected.out });
  assert.deepEqual(problems, []);
  await close();
});

test('a skin patch stacks on blocks added to its original, and three patches give the CLI\'s stack', async () => {
  const { page, problems, close } = await openPage(session);
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  await choosePicture(page, card, 'cardback');
  await add(page);
  await page.setInputFiles('#patch', file('skin.bps', skin));
  await settled(page);
  const withCard = appendWithTools(rom, [card]).rom;
  // Before applying, the patch says that it stacks on the image as it is now, as skinpatch show does.
  const about = () => page.$$eval('#patches .about p', (lines) => lines.map((line) => line.textContent));
  const shownAbout = (image, romName) => pageAccount(skinpatchShow(skin, 'skin.bps', { rom: image, romName }))
    .filter((line) => !/^[0-9a-f]{8} /.test(line) && !line.startsWith('skin.bps adds'));
  assert.deepEqual(await about(), shownAbout(withCard, 'game-custom.gba'));
  const expected = skinpatchApply(skin, withCard);
  assert.equal(expected.status, 0, expected.stderr);
  const said = await pressApply(page);
  const stacked = expected.stdout.split('\n')[0].replace('game.gba', 'game-custom.gba');
  assert.equal(stacked, 'skin.bps: its blocks go after the 428 bytes of blocks game-custom.gba has after the original');
  assert.ok(said.endsWith(` ${stacked}.`), said);
  assert.deepEqual(await download(page), { name: 'game-custom-skin.gba', bytes: expected.out });
  // And now the image carries it.
  assert.deepEqual(await about(), shownAbout(expected.out, 'game-custom-skin.gba'));
  assert.match((await about()).at(-1), /^game-custom-skin\.gba already carries this patch's blocks\.$/);
  // Three patches in one go, in the order shown, on the image chosen.
  const felt = skinpatchMake(rom, appendWithTools(rom, [background]).rom).patch;
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  await page.setInputFiles('#patch', [file('skin.bps', skin), file('more.bps', more), file('felt.bps', felt)]);
  await settled(page);
  const stack = skinpatchApplyStack([skin, more, felt], rom);
  assert.equal(stack.status, 0, stack.stderr);
  assert.match(await pressApply(page), /^Applied: game-skin-more-felt\.gba/);
  assert.deepEqual(await download(page), { name: 'game-skin-more-felt.gba', bytes: stack.out });
  // Pressed again, the three would go on top of their own blocks (the image does not end with the
  // first one's): the page refuses what would only be a second press on the same stack.
  assert.equal(await pressApply(page), 'game-skin-more-felt.gba is what these patches just made: applying them ' +
               'again would add the same blocks a second time. Nothing applied. To do that all the same, choose ' +
               'the patches again.');
  assert.deepEqual(await download(page), { name: 'game-skin-more-felt.gba', bytes: stack.out });
  assert.deepEqual(problems, []);
  await close();
});

test('blocks not downloaded are kept when a patch is chosen, and asked about before another image', async () => {
  const { page, problems, close } = await openPage(session);
  const dialogs = [];
  let answer = false;
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    return answer ? dialog.accept() : dialog.dismiss();
  });
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  await choosePicture(page, card, 'cardback');
  await add(page);
  const listed = await listedBlocks(page);
  // A patch chosen in the ROM image's box goes to the patches; the image and its block stay.
  await page.setInputFiles('#rom', file('skin.bps', skin));
  await settled(page);
  assert.deepEqual(dialogs, []);
  assert.equal(await page.textContent('#patches .status'), 'skin.bps adds 2 blocks.');
  assert.deepEqual(await listedBlocks(page), listed);
  assert.equal(await page.textContent('#download'), 'Download game-custom.gba');
  // Another patch: the same.
  await page.setInputFiles('#patch', file('more.bps', more));
  await settled(page);
  assert.deepEqual(await listedBlocks(page), listed);
  // Another ROM image: asked first; refused, the work stays.
  await chooseRom(page, { name: 'second.gba', bytes: rom });
  assert.deepEqual(dialogs, ['Your game.gba has changes you have not downloaded. Open second.gba instead, and drop them?']);
  assert.equal(await page.textContent('#message'), 'Kept your game.gba with its changes; second.gba was not opened. ' +
               'Download it first, then choose the other image.');
  assert.deepEqual(await listedBlocks(page), listed);
  assert.deepEqual((await download(page)).bytes, appendWithTools(rom, [card]).rom);
  // Downloaded: nothing to ask about.
  await chooseRom(page, { name: 'second.gba', bytes: rom });
  assert.equal(dialogs.length, 1);
  assert.match(await page.textContent('#rom-status'), /^second\.gba, /);
  // Changed again and accepted: the other image is opened.
  await add(page);
  answer = true;
  await chooseRom(page, { name: 'third.gba', bytes: rom });
  assert.equal(dialogs.length, 2);
  assert.match(await page.textContent('#rom-status'), /^third\.gba, /);
  assert.deepEqual(problems, []);
  await close();
});

test('romskin.html opened from the disk applies patches as the served page does', async () => {
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ acceptDownloads: true });
    await context.setOffline(true);
    const page = await context.newPage();
    await page.goto(pathToFileURL(join(siteDir, 'romskin.html')).href);
    await page.waitForSelector('html[data-state=ready]');
    await applyAndCheck(page);
    await context.close();
  } finally {
    await browser.close();
  }
});

// The page in headless chromium: a ROM image inside a zip archive, stored or
// deflated, read as the plain image is; several to choose from; archives that
// would fill memory, and damaged ones, refused in words with nothing held.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  add, choosePicture, chooseRom, download, fileSession, listedBlocks, openPage, settled,
} from '../testlib/browser.mjs';
import { samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { appendWithTools } from '../testlib/tools.mjs';
import { zip } from '../testlib/zip.mjs';

const session = fileSession();

const card = { kind: 'cardback', ...samplePicture('cardback.bmp') };
const background = { kind: 'background', ...samplePicture('background.bmp') };
// An image that holds a block already, so that its listing says something.
const original = appendWithTools(sampleRom(), [background]).rom;
const readme = { name: 'readme.txt', bytes: new TextEncoder().encode('Keep this image safe.\n') };

// The list, the status's first part and the customised image downloaded.
async function job(page, rom) {
  if (rom) await chooseRom(page, rom);
  const listed = await listedBlocks(page);
  const status = await page.textContent('#rom-status');
  await choosePicture(page, card, 'cardback');
  await add(page);
  const file = await download(page);
  return { listed, status, file };
}

test('a zipped ROM image, stored or deflated, is listed and customised as the plain image is', async () => {
  const { page, problems, close } = await openPage(session);
  const plain = await job(page, { name: 'game.gba', bytes: original });
  assert.equal(plain.file.name, 'game-custom.gba');
  const cases = [
    ['stored', zip([{ name: 'game.gba', bytes: original, method: 0 }])],
    ['deflated', zip([{ name: 'game.gba', bytes: original, method: 8 }])],
    ['deflated, in a folder, beside a text file', zip([readme, { name: 'Game (v1)/game.gba', bytes: original }])],
  ];
  for (const [what, bytes] of cases) {
    const zipped = await job(page, { name: 'archive.zip', bytes });
    assert.deepEqual(zipped.listed, plain.listed, what);
    const entry = what.includes('folder') ? 'Game (v1)/game.gba' : 'game.gba';
    assert.equal(zipped.status, `${plain.status} Taken from archive.zip, the one ROM image in it: ${entry}.`, what);
    assert.equal(zipped.file.name, 'game-custom.gba', what);
    assert.deepEqual(zipped.file.bytes, plain.file.bytes, what);
  }
  assert.deepEqual(problems, []);
  await close();
});

test('a zip with several ROM images offers them to choose from', async () => {
  const { page, close } = await openPage(session);
  const other = appendWithTools(sampleRom(), [card, card]).rom;
  const bytes = zip([readme, { name: 'one.gba', bytes: original }, { name: 'two.agb', bytes: other, method: 0 }]);
  await chooseRom(page, { name: 'both.zip', bytes });
  assert.equal(await page.textContent('#rom-status'),
               'both.zip holds 2 files that may be the ROM image: choose which one below.');
  assert.equal(await page.isVisible('#rom-entry'), true);
  assert.deepEqual(await page.$$eval('#rom-entry option', (options) => options.map((o) => o.textContent)),
                   ['Choose one…', `one.gba (${original.length.toLocaleString('en')} bytes)`,
                    `two.agb (${other.length.toLocaleString('en')} bytes)`]);
  assert.equal(await page.isDisabled('#download'), true);
  const plain = [];
  for (const rom of [{ name: 'one.gba', bytes: original }, { name: 'two.agb', bytes: other }]) {
    const fresh = await openPage(session);
    plain.push(await job(fresh.page, rom));
    await fresh.close();
  }
  for (const [value, expected] of [['1', plain[1]], ['0', plain[0]]]) {
    await page.selectOption('#rom-entry', value);
    await settled(page);
    const chosen = await job(page, null);
    assert.deepEqual(chosen.listed, expected.listed);
    assert.equal(chosen.status, `${expected.status} Taken from both.zip: ${value === '0' ? 'one.gba' : 'two.agb'}.`);
    assert.equal(chosen.file.name, expected.file.name);
    assert.deepEqual(chosen.file.bytes, expected.file.bytes);
  }
  // A plain image chosen after it: the choice goes.
  await chooseRom(page, { name: 'game.gba', bytes: original });
  assert.equal(await page.isVisible('#rom-entry'), false);
  await close();
});

test('zips that would fill memory, and damaged ones, are refused in words, with nothing held', async () => {
  const { page, close } = await openPage(session);
  const zeros = new Uint8Array(200 << 20);
  const good = zip([{ name: 'game.gba', bytes: original, method: 0 }]);
  const cut = good.slice(0, 100);
  const flipped = good.slice();
  flipped[40] ^= 1;  // a byte of the image, which its CRC-32 then does not match
  const cases = [
    ['declares 1 GiB', zip([{ name: 'big.gba', bytes: new Uint8Array(1000), size: 1 << 30 }]),
     'big.gba in bomb.zip would unpack to 1,073,741,824 bytes, more than the 64 MiB this page unpacks: it is not ' +
     'a ROM image of the handheld. Nothing was read from it.'],
    ['200 MiB of zeros declared as 1000 bytes', zip([{ name: 'big.gba', bytes: zeros, size: 1000, crc: 0 }]),
     'big.gba in bomb.zip unpacks to more than the 1,000 bytes its zip declares: the zip is damaged or made to ' +
     'fill memory. Nothing was read from it.'],
    ['CRC-32 wrong', flipped, 'bomb.zip is a damaged zip archive (game.gba\'s CRC-32 does not match its bytes): ' +
     'nothing was read from it.'],
    ['cut short', cut, 'bomb.zip is a damaged zip archive (its table of contents is missing; it may be cut short): ' +
     'nothing was read from it.'],
    ['only a local header', new Uint8Array([0x50, 0x4b, 3, 4, ...new Uint8Array(60)]),
     'bomb.zip is a damaged zip archive (its table of contents is missing; it may be cut short): nothing was ' +
     'read from it.'],
    ['packed bytes damaged', zip([{ name: 'game.gba', bytes: original, packed: new Uint8Array([0xff, 0xff, 0xff, 0xff]) }]),
     'bomb.zip is a damaged zip archive (game.gba\'s packed bytes are damaged): nothing was read from it.'],
    ['no files', zip([]), 'bomb.zip holds no files: there is no ROM image in it.'],
  ];
  await choosePicture(page, card, 'cardback');
  for (const [what, bytes, words] of cases) {
    // A plain image first, so that one refused is seen to replace it.
    await chooseRom(page, { name: 'game.gba', bytes: original });
    await chooseRom(page, { name: 'bomb.zip', bytes });
    assert.equal(await page.textContent('#rom-status'), words, what);
    assert.deepEqual(await listedBlocks(page), [], what);
    assert.equal(await page.isDisabled('#download'), true, what);
    assert.match(await add(page), /Choose your ROM image first\.$/, what);
  }
  await close();
});

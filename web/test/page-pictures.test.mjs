// The page in headless chromium, driven as a user drives it: for one picture
// of each branch the page takes (each kind, way in and message), what it
// downloads must be the bytes the Linux tools append to a copy of the same ROM
// image, and what it says must be what they print. The module is put through
// every picture of the table in Node (wrapper.test.mjs). Beyond the tools, a
// 16-colour BMP file they refuse for its size or colours goes through pixfit,
// and pixfit's refusals are said in the page's words (testlib/tools.mjs).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { expectedPreview } from '../testlib/bmp.mjs';
import { add, canvasPixels, choosePicture, chooseRom, download, fileSession, openPage } from '../testlib/browser.mjs';
import { allCases, caseName, sampleRom } from '../testlib/fixtures.mjs';
import { hex8, shown } from '../testlib/page.mjs';
import { branchCases, tileview } from '../testlib/tools.mjs';

const session = fileSession();

test('a picture of every branch gives the bytes and the message of its tool, and a preview of its block', async (t) => {
  const { page, problems, close } = await openPage(session);
  const rom = sampleRom();
  for (const { picture, expected } of branchCases(rom, allCases(), { asPage: true })) {
    await t.test(caseName(picture), async () => {
      await chooseRom(page, { name: 'game.gba', bytes: rom });
      await choosePicture(page, picture, picture.kind, picture.options ?? {});
      assert.equal(await add(page), shown(expected.messages[0]));
      const added = expected.rom.length > rom.length;
      assert.equal(await page.getAttribute('#message', 'data-tone'), added ? 'ok' : 'error');
      assert.equal(await page.isDisabled('#download'), !added);
      if (!added) {
        assert.equal(await page.textContent('#preview-status'), shown(expected.messages[0]));
        return;
      }
      const file = await download(page);
      assert.equal(file.name, 'game-custom.gba');
      assert.deepEqual(file.bytes, expected.rom);
      const { pictures } = tileview(expected.rom);
      assert.deepEqual(await canvasPixels(page, '#preview'),
                       expectedPreview(picture.kind, pictures.get(`${picture.kind}-${hex8(rom.length)}.bmp`)));
    });
  }
  assert.deepEqual(problems, []);
  await close();
});

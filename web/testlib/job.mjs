// The whole job on a page as a user does it: a ROM image, a card back fitted
// by pixfit from a PNG picture, a card back and a background as 16-colour BMP
// files, then the download; what the page says and downloads must be what
// pixfit, deckskin and feltmat print and write for the same files.
import assert from 'node:assert/strict';
import { add, choosePicture, chooseRom, download } from './browser.mjs';
import { fittedPictures, samplePicture, sampleRom } from './fixtures.mjs';
import { shown } from './page.mjs';
import { appendWithTools } from './tools.mjs';

export async function doWholeJob(page) {
  const rom = sampleRom();
  const pictures = [
    fittedPictures().find((p) => p.name === 'card.png'),
    { ...samplePicture('cardback.bmp'), kind: 'cardback' },
    { ...samplePicture('background.bmp'), kind: 'background' },
  ];
  const expected = appendWithTools(rom, pictures);
  assert.ok(expected.rom.length > rom.length);
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  for (const [i, picture] of pictures.entries()) {
    await choosePicture(page, picture, picture.kind, picture.options ?? {});
    assert.equal(await add(page), shown(expected.messages[i]), picture.name);
  }
  const file = await download(page);
  assert.equal(file.name, 'game-custom.gba');
  assert.deepEqual(file.bytes, expected.rom);
  assert.equal((await page.$$('#blocks > li')).length, pictures.length);
}

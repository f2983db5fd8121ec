// The artist's own colours and the block pictures in headless chromium: a
// card back converted with the colours of a palette file of each format, or
// of a card back in the list, adds the block pixfit cardback --palette's BMP
// file makes, says what pixfit says of it, and saves the GIMP palette
// --save-palette writes; a palette pixfit refuses is refused in words, and
// nothing is added; a background takes no colours; and each listed block's
// picture downloads as tileview's BMP file and as tileview --png's PNG file,
// enlarged as --zoom enlarges it. Also in romskin.html, opened from the disk.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';
import {
  add, choosePicture, chooseRom, download, fileSession, listedBlocks, openPage, setFile, settled,
} from '../testlib/browser.mjs';
import { fittedPictures, samplePicture, sampleRom } from '../testlib/fixtures.mjs';
import { paletteFiles, pixfitWithPalette, refusedPalettes, tileviewPictures } from '../testlib/colours.mjs';
import { appendWithTools } from '../testlib/tools.mjs';
import { hex8 } from '../testlib/page.mjs';
import { siteDir } from '../testlib/paths.mjs';

const session = fileSession();

const forty = fittedPictures().find((p) => p.name === 'card-forty-colours.png' && !p.options.reduce);
const odd = fittedPictures().find((p) => p.name === 'card-odd-size.png');
// A ROM image with two card backs and a background added.
const rom = appendWithTools(sampleRom(), [
  { kind: 'cardback', ...samplePicture('cardback.bmp') },
  { kind: 'background', ...samplePicture('background.bmp') },
  { kind: 'cardback', ...forty, options: { reduce: true } },
]).rom;

const chooseColours = async (page, file) => {
  await setFile(page, '#colours-file', file);
  await settled(page);
};
const status = (page) => page.textContent('#colours-status');

// The block deckskin makes of each BMP file, added to the image in turn: the image afterwards.
const withBlocks = (image, bmps) => appendWithTools(image, bmps.map((bytes, i) => ({ kind: 'cardback',
                                                                                    name: `${i}.bmp`, bytes }))).rom;

test('a card back in the colours of a palette file of each format is pixfit --palette\'s, its colours saved as --save-palette saves them', async () => {
  const { page, problems, close } = await openPage(session);
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  // tileview's pictures of a card back listed, as an indexed PNG and as a 16-colour BMP file.
  const [pngName, png] = [...tileviewPictures(rom, { png: true })].find(([name]) => name.startsWith('cardback'));
  const [bmpName, bmp] = [...tileviewPictures(rom)].find(([name]) => name.startsWith('cardback'));
  const cases = [...paletteFiles().map((palette) => [palette, {}]), [paletteFiles()[0], { dither: true }],
                 [{ name: pngName, bytes: png }, {}], [{ name: bmpName, bytes: bmp }, {}],
                 [paletteFiles()[1], { scale: true, fit: 'contain', matte: 0x204060 }]];
  const bmps = [];
  for (const [palette, options] of cases) {
    const picture = options.scale ? odd : forty;
    const what = `${palette.name} ${JSON.stringify(options)}`;
    const expected = pixfitWithPalette(picture, palette, options, picture.name.replace(/\.png$/, '.bmp'));
    assert.equal(expected.status, 0, expected.stderr);
    await chooseColours(page, palette);
    assert.match(await status(page), new RegExp(`^The card back takes the colours of the palette file ${palette.name}: \\d+ colours`), what);
    await choosePicture(page, picture, 'cardback', options);
    const summary = expected.stdout.replace(/^Wrote .*?: /, '').replace(/\n$/, '');
    assert.match(summary, / of the \d+ given colours$/);
    assert.ok((await page.textContent('#preview-status')).includes(`Converted by pixfit, in its words: ${summary}.`), what);
    assert.equal(await add(page), 'Cardback successfully added!', what);
    bmps.push(expected.bmp);
    // The colours the card back uses, byte for byte as --save-palette writes them, named after the picture.
    const saved = await download(page, '#colours-save');
    assert.equal(saved.name, picture.name.replace(/\.png$/, '.gpl'));
    assert.deepEqual(saved.bytes, expected.gpl, what);
    assert.match(await status(page), /^Saved card-[a-z-]+\.gpl: the \d+ colours this card back uses, as a GIMP palette/);
  }
  assert.deepEqual((await download(page)).bytes, withBlocks(rom, bmps));
  assert.deepEqual(problems, []);
  await close();
});

test('a card back in the colours of a card back in the list, chosen, shown and cleared', async () => {
  const { page, problems, close } = await openPage(session);
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  const pictures = tileviewPictures(rom);
  const cards = (await listedBlocks(page)).filter((block) => block.tag === 'CARDBACK');
  assert.equal(cards.length, 2);
  // The select holds the card backs once it is about to be used.
  await page.focus('#colours-block');
  const options = await page.$$eval('#colours-block option', (all) => all.map((o) => o.value));
  assert.deepEqual(options, ['', ...cards.map((block) => String(block.offset))]);
  const bmps = [];
  await choosePicture(page, forty, 'cardback');
  for (const card of cards) {
    const name = `cardback-${hex8(card.offset)}.bmp`;
    await page.focus('#colours-block');
    await page.selectOption('#colours-block', String(card.offset));
    await settled(page);
    assert.match(await status(page), new RegExp(`^The card back takes the colours of the card back at offset ${hex8(card.offset)} of the ROM image \\(${name}, as tileview writes it\\)`));
    assert.equal(await page.isDisabled('#colours-clear'), false);
    const expected = pixfitWithPalette(forty, { name, bytes: pictures.get(name) });
    assert.equal(expected.status, 0, expected.stderr);
    const summary = expected.stdout.replace(/^Wrote .*?: /, '').replace(/\n$/, '');
    assert.ok((await page.textContent('#preview-status')).includes(summary));
    assert.equal(await add(page), 'Cardback successfully added!');
    bmps.push(expected.bmp);
    // Listed again with the block added: the choice stays.
    assert.equal(await page.inputValue('#colours-block'), String(card.offset));
  }
  // Cleared: the picture's own colours again, reduced as the page chooses.
  await page.click('#colours-clear');
  await settled(page);
  assert.equal(await page.inputValue('#colours-block'), '');
  assert.equal(await page.isDisabled('#colours-clear'), true);
  assert.match(await status(page), /^The picture's own colours are used/);
  assert.match(await page.textContent('#preview-status'), /15 colours \(reduced from 40\)/);
  assert.equal(await add(page), 'Cardback successfully added!');
  const plain = appendWithTools(withBlocks(rom, bmps), [{ kind: 'cardback', ...forty, options: { reduce: true } }]).rom;
  assert.deepEqual((await download(page)).bytes, plain);
  assert.deepEqual(problems, []);
  await close();
});

test('a palette pixfit refuses is refused in words, and nothing is added', async () => {
  const { page, problems, close } = await openPage(session);
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  await choosePicture(page, forty, 'cardback');
  for (const palette of refusedPalettes()) {
    const expected = pixfitWithPalette(forty, palette);
    assert.equal(expected.status, 1, palette.name);
    assert.deepEqual(expected.files, [forty.name, palette.name].sort(), palette.name);
    const line = expected.stderr.replace(/\n$/, '');
    await chooseColours(page, palette);
    assert.equal(await status(page), `Error: ${line}. Choose other colours, or press "Use the picture's own colours".`);
    assert.equal(await page.getAttribute('#colours-status', 'data-tone'), 'error');
    assert.equal(await page.textContent('#preview-status'), `Error: ${line}`);
    assert.equal(await add(page), `Error: ${line}`);
    assert.doesNotMatch(line, /--/);
  }
  // The reasons, in words: too many colours, two that are one on the 15-bit grid, and so on.
  const lines = refusedPalettes().map((palette) => pixfitWithPalette(forty, palette).stderr);
  assert.match(lines[0], /^Palette sixteen\.gpl has 16 colours; a card back can have at most 15\n$/);
  assert.match(lines[1], /^Palette twins\.txt has 0a141e and 0c1619, which a card back stores as one colour/);
  assert.equal(await page.isDisabled('#download'), true);  // nothing added
  await page.click('#colours-clear');
  await settled(page);
  assert.equal(await add(page), 'Cardback successfully added!');
  assert.deepEqual((await download(page)).bytes,
                   appendWithTools(rom, [{ kind: 'cardback', ...forty, options: { reduce: true } }]).rom);
  assert.deepEqual(problems, []);
  await close();
});

test('a background keeps the game\'s 16 levels whatever colours are chosen', async () => {
  const { page, close } = await openPage(session);
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  await chooseColours(page, paletteFiles()[0]);
  const background = samplePicture('background.bmp');
  await choosePicture(page, background, 'background');
  assert.equal(await page.getAttribute('#colours', 'data-kind'), 'background');
  assert.equal(await page.isVisible('#colours-file'), false);
  assert.match(await page.textContent('#colours'), /A background keeps the game's 16 grey levels/);
  assert.equal(await add(page), 'Background successfully added!');
  assert.deepEqual((await download(page)).bytes, appendWithTools(rom, [{ kind: 'background', ...background }]).rom);
  await close();
});

// Saves each listed block's picture as BMP and as PNG, enlarged zoom times:
// the files by name, and the message said for each.
async function savePictures(page, zoom) {
  await page.selectOption('#picture-zoom', String(zoom));
  const saved = new Map();
  const said = [];
  const count = await page.$$eval('#blocks button[data-save=bmp]', (all) => all.length);
  for (let i = 0; i < count; ++i) {
    for (const format of ['bmp', 'png']) {
      const file = await download(page, `#blocks >> nth=0 >> button[data-save=${format}] >> nth=${i}`);
      await settled(page);
      saved.set(file.name, file.bytes);
      said.push(await page.textContent('#pictures-message'));
    }
  }
  return { saved, said };
}

test('each listed block\'s picture downloads as tileview\'s BMP and PNG files, with and without --zoom', async () => {
  const bmp = tileviewPictures(rom);
  for (const zoom of [1, 3]) {
    // A page for each enlargement: chromium drops a page's downloads past ten in quick succession.
    const { page, problems, close } = await openPage(session);
    await chooseRom(page, { name: 'game.gba', bytes: rom });
    const { saved, said } = await savePictures(page, zoom);
    const expected = new Map([...bmp, ...tileviewPictures(rom, { png: true, zoom })]);
    assert.deepEqual([...saved.keys()].sort(), [...expected.keys()].sort());
    assert.equal(saved.size, 2 * (await listedBlocks(page)).filter((b) => !b.line.endsWith(' damaged')).length);
    for (const [name, bytes] of expected) assert.deepEqual(saved.get(name), bytes, name);
    assert.match(said[0], /^Saved cardback-[0-9a-f]{8}\.bmp \([\d,]+ bytes\): the card back at offset [0-9a-f]{8} as the 16-colour BMP file tileview writes; adding it again gives the same block\.$/);
    assert.match(said[1], zoom === 1 ? /^Saved cardback-[0-9a-f]{8}\.png \([\d,]+ bytes\): the card back at offset [0-9a-f]{8} as a 4-bit indexed PNG, 24 × 32, its slot 0 transparent, to share or edit\.$/
      : /^Saved cardback-[0-9a-f]{8}-3x\.png \([\d,]+ bytes\): .* as a 4-bit indexed PNG, 72 × 96, each pixel 3 × 3, its slot 0 transparent/);
    assert.ok(said.some((text) => text.includes('in the 16 grey levels')));
    // What was saved is not said any more once another ROM image is chosen.
    await chooseRom(page, { name: 'other.gba', bytes: rom });
    assert.equal(await page.textContent('#pictures-message'), '');
    assert.deepEqual(problems, []);
    await close();
  }
});

test('romskin.html from the disk takes a palette file\'s colours and saves a block\'s PNG as the tools do', async () => {
  const context = await session.browser.newContext({ acceptDownloads: true });
  await context.setOffline(true);
  const page = await context.newPage();
  await page.goto(pathToFileURL(join(siteDir, 'romskin.html')).href);
  await page.waitForSelector('html[data-state=ready]');
  await chooseRom(page, { name: 'game.gba', bytes: rom });
  const [palette] = paletteFiles();
  await chooseColours(page, palette);
  await choosePicture(page, forty, 'cardback');
  const expected = pixfitWithPalette(forty, palette, {}, 'card-forty-colours.bmp');
  assert.equal(await add(page), 'Cardback successfully added!');
  assert.deepEqual((await download(page, '#colours-save')).bytes, expected.gpl);
  assert.deepEqual((await download(page)).bytes, withBlocks(rom, [expected.bmp]));
  await page.selectOption('#picture-zoom', '4');
  const png = await download(page, '#blocks > li:last-child button[data-save=png]');
  assert.match(png.name, /^cardback-[0-9a-f]{8}-4x\.png$/);
  const after = withBlocks(rom, [expected.bmp]);
  assert.deepEqual(png.bytes, tileviewPictures(after, { png: true, zoom: 4 }).get(png.name));
  await context.close();
});

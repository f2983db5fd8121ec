// What the page tests compare the page with.
import assert from 'node:assert/strict';
import { expectedPreview } from './bmp.mjs';
import { canvasPixels, listedBlocks } from './browser.mjs';
import { tileview } from './tools.mjs';

// The page shows a message without the newline the tool ends it with.
export const shown = (printed) => printed.replace(/\n$/, '');
export const hex8 = (n) => n.toString(16).padStart(8, '0');

// The page lists exactly what tileview lists for the image, each block with
// the picture tileview writes for it.
export async function assertListedAsTileview(page, image) {
  const expected = tileview(image);
  const listed = await listedBlocks(page);
  assert.equal(listed.map((b) => `${b.line}\n`).join(''), expected.listing === 'No blocks found\n' ? '' : expected.listing);
  for (const [i, block] of listed.entries()) {
    assert.equal(block.line, `${hex8(block.offset)} ${block.tag} ${block.length} ${block.line.split(' ')[3]}`);
    if (block.line.endsWith(' damaged')) {
      assert.equal(await page.locator(`#blocks > :nth-child(${i + 1}) canvas`).count(), 0);
      continue;
    }
    const kind = block.tag === 'CARDBACK' ? 'cardback' : 'background';
    const bmpBytes = expected.pictures.get(`${kind}-${hex8(block.offset)}.bmp`);
    assert.deepEqual(await canvasPixels(page, `#blocks > :nth-child(${i + 1}) canvas`), expectedPreview(kind, bmpBytes));
  }
}

// Patches, each with or without a ROM image, for which the page must say all
// that skinpatch show says: one row for each of show's verdicts on a patch
// and on a ROM image given with it.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bpsPatch, copyingPatch } from './bps.mjs';
import { samplePicture, sampleRom } from './fixtures.mjs';
import { testDataDir } from './paths.mjs';
import { appendWithTools, skinpatchApply, skinpatchMake } from './tools.mjs';

// The bytes of parts one after another.
export const join8 = (...parts) => {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
};

// Bytes that start as a card back's tag and are no whole block: a tag whose payload runs past the end.
export const cutTag = new Uint8Array([...new TextEncoder().encode('CARDBACK'), 0xa0, 0x01, 0, 0, 0xff, 0xff, 1, 2]);

// { label, patchName, patch, romName, rom (null for none) } for each case.
export function accountCases() {
  const rom = sampleRom();
  const card = { kind: 'cardback', ...samplePicture('cardback.bmp') };
  const background = { kind: 'background', ...samplePicture('background.bmp') };
  const withCard = appendWithTools(rom, [card]).rom;
  const both = appendWithTools(rom, [background, card]).rom;
  const other = rom.slice();
  other[100] ^= 0x55;
  // Fields with markup and a note of two lines and a tab, as skinpatch make writes them.
  const fields = { title: 'Felt & <b>gold</b>', author: 'Ann "A" <ann@example.org>',
                   note: 'For long evenings.\nTwo lines, <script>x</script>\tand a tab.' };
  const skin = skinpatchMake(rom, both, fields).patch;
  const carrying = skinpatchApply(skin, rom).out;
  // Control characters in metadata that no skinpatch make writes: shown as \xNN.
  const controls = bpsPatch(rom, withCard, {
    metadata: '<?xml version="1.0" encoding="UTF-8"?>\n<skinpatch>\n<title>Red\x1b[31m alert\x07</title>\n' +
              '<note>one\x08 line\r\nand &lt;i&gt;more&lt;/i&gt;</note>\n</skinpatch>\n' });
  // A patch of skinpatch make 1.0.0, the blocks' lines alone, and its original.
  const old = new Uint8Array(readFileSync(join(testDataDir, 'skin-1.0.0.bps')));
  const oldOriginal = Uint8Array.from({ length: 4096 }, (_, i) => (i * 31 + 7) & 0xff);
  // Another patcher's, which copies from the original.
  const copying = copyingPatch(rom, both);
  const changed = rom.slice();
  changed[300] ^= 1;
  const damaged = skin.slice();
  damaged[damaged.length - 30] ^= 0x40;
  const row = (label, patchName, patch, romName = 'game.gba', image = null) => ({ label, patchName, patch, romName, rom: image });
  return [
    row('a patch with a title, author and note', 'gold.bps', skin),
    row('a patch with metadata, and its original', 'gold.bps', skin, 'game.gba', rom),
    row('a skin patch and its original with blocks added: it stacks', 'gold.bps', skin, 'mine.gba', withCard),
    row('a skin patch and an image that carries it', 'gold.bps', skin, 'game-gold.gba', carrying),
    row('a skin patch and an image that is not its original', 'gold.bps', skin, 'other.gba', other),
    row('metadata with control characters', 'controls.bps', controls),
    row('a 1.0.0 patch', 'skin-1.0.0.bps', old),
    row('a 1.0.0 patch and its original', 'skin-1.0.0.bps', old, 'original.gba', oldOriginal),
    row('another patcher\'s patch that reads the whole original once, then copies runs: a skin patch', 'runs.bps',
        copyingPatch(rom, both, { wholeRead: true }), 'mine.gba', withCard),
    row('another patcher\'s patch without its original', 'copying.bps', copying),
    row('another patcher\'s patch and its original', 'copying.bps', copying, 'game.gba', rom),
    row('another patcher\'s patch and an image that is not its original', 'copying.bps', copying, 'other.gba', other),
    row('another patcher\'s patch and its original with blocks added', 'copying.bps', copying, 'mine.gba', withCard),
    row('another patcher\'s patch that changes the original', 'changes.bps', copyingPatch(rom, join8(changed, withCard.subarray(rom.length))), 'game.gba', rom),
    row('another patcher\'s patch that adds nothing', 'same.bps', copyingPatch(rom, rom), 'game.gba', rom),
    row('another patcher\'s patch that adds bytes that are not blocks', 'tail.bps', copyingPatch(rom, join8(withCard, cutTag)), 'game.gba', rom),
    row('a skin patch that adds bytes that are not blocks', 'tail.bps', bpsPatch(rom, join8(withCard, cutTag))),
    row('a damaged patch', 'damaged.bps', damaged, 'game.gba', rom),
    row('a file that is no patch', 'image.bps', rom),
  ];
}

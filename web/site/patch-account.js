// What the page says of a patch before it is applied: the facts and verdicts
// skinpatch show gives, found by the same core function (core.js accountOf),
// in the page's words. Lines of text only, which the page puts in as text,
// never as markup: the metadata is whatever the patch holds.
import { ImageMatch, kShownAddedBytes, PatchVerdict, ShowPatchOutcome } from './core.js';

const hex8 = (n) => (n >>> 0).toString(16).padStart(8, '0');

// From the scan worker's reply to showPatch (core.js showPatch), the patch's
// file name and the ROM image's as the page names it now: { about, status }.
// about is the lines before the status, each { part, text }: part is 'title',
// 'author', 'note' (its line breaks kept), 'original', 'result' (another
// tool's patch without its original), 'image' (what the image is to it) or
// 'listed' (another tool's patch whose blocks are listed). status counts the
// blocks listed, or says why there are none. A reply without an account (no
// memory) is the caller's to word.
export function tellPatch(reply, { patchName, imageName }) {
  const { account } = reply;
  const about = [];
  if (account.checked) {
    for (const [part, words] of [['title', 'Title'], ['author', 'Author'], ['note', 'Note']]) {
      if (account[part] !== '') about.push({ part, text: `${words}: ${account[part]}` });
    }
    about.push({ part: 'original',
                 text: `For the original ROM image of ${account.sourceSize} bytes, CRC32 ${hex8(account.sourceCrc)}.` });
    if (account.verdict === PatchVerdict.NeedsOriginal) {
      about.push({ part: 'result',
                   text: `It makes a patched image of ${account.targetSize} bytes, CRC32 ${hex8(account.targetCrc)}.` });
    }
  }
  if (account.matched) about.push({ part: 'image', text: `${imageName} ${imageWords(account)}.` });
  if (reply.outcome !== ShowPatchOutcome.Listed) {
    return { about, status: `${patchName}${verdictWords(account, imageName, reply.message)}.` };
  }
  if (account.verdict === PatchVerdict.OtherAdds) {
    about.push({ part: 'listed', text: `Made by another tool: applied to ${imageName}, it adds these whole blocks.` });
  }
  const { count } = reply;
  const what = `${count} ${count === 1 ? 'block' : 'blocks'}`;
  const shown = reply.blocks.length;
  return { about, status: `${patchName} adds ${what}${count > shown ? `; the first ${shown} are shown` : ''}.` };
}

// What the image is to the patch.
function imageWords({ match, blocksSize, skin, imageCrc, imageSize }) {
  switch (match) {
    case ImageMatch.Original: return 'is the original this patch is for';
    case ImageMatch.WithBlocks:
      return `is the original with ${blocksSize} bytes of blocks added` +
        (skin ? ': the patch stacks on it' : '; this patch needs the original alone');
    case ImageMatch.CarriesPatch: return 'already carries this patch\'s blocks';
    default: return `is not the original: its CRC32 is ${hex8(imageCrc)} (${imageSize} bytes)`;
  }
}

// Why the patch's blocks are not listed, after its name, and what to do
// where there is something to do; message is a fault's words.
function verdictWords({ verdict, stop }, imageName, message) {
  const notOurs = ': not a skin patch as skinpatch make writes them';
  switch (verdict) {
    case PatchVerdict.NotBlocks: return ': not a skin patch';
    case PatchVerdict.NeedsOriginal:
      return `${notOurs}: it copies from the original. Choose the original ROM image under 1 to see what it adds`;
    case PatchVerdict.NotItsOriginal: return `${notOurs}, and ${imageName} is not its original: nothing more to tell`;
    case PatchVerdict.ChangesOriginal: return ': changes the original; not a skin patch';
    case PatchVerdict.AddsTooMuch: return `: adds more than the ${kShownAddedBytes} bytes the page looks at: not a skin patch`;
    case PatchVerdict.AddsNothing: return ': adds nothing to the original; not a skin patch';
    case PatchVerdict.AddsOther: return `: adds bytes that are not whole blocks at offset 0x${stop.toString(16)}; not a skin patch`;
    case PatchVerdict.Damaged: return `: ${message}`;
    default: return ` or ${imageName} could not be read`;  // in memory, never
  }
}

// What the page says of a patch before it is applied: the same facts and
// verdicts as skinpatch show, found by the same core function (core.js
// accountOf), in the page's words. Pure: lines of text, which the page puts
// in as text, never as markup (the metadata is whatever the patch holds).
import { ImageMatch, kShownAddedBytes, PatchVerdict, ShowPatchOutcome } from './core.js';

const hex8 = (n) => (n >>> 0).toString(16).padStart(8, '0');

// What the page says of a patch, from the scan worker's reply to showPatch
// (core.js showPatch: { outcome, blocks, count, message, account }), the
// patch's file name and the ROM image's as the page names it now: { about,
// status }. about is the lines before the status ({ part, text }, see
// aboutLines, and part 'listed' for another tool's patch whose blocks are
// listed); status says how many blocks it adds or why they are not listed.
// The blocks' own lines follow, as show lists them. A reply without an
// account (the memory could not be had) is the caller's to word.
export function tellPatch(reply, { patchName, imageName }) {
  const names = { patchName, imageName };
  const about = aboutLines(reply.account, names);
  if (reply.outcome !== ShowPatchOutcome.Listed) {
    return { about, status: verdictLine(reply.account, { ...names, message: reply.message, shownBytes: kShownAddedBytes }) };
  }
  const listed = listedLine(reply.account, names);
  if (listed !== null) about.push({ part: 'listed', text: listed });
  return { about, status: countLine({ patchName, count: reply.count, shown: reply.blocks.length }) };
}

// The lines about the patch before its verdict: its metadata's fields, the
// original it expects and, when an image was looked at, what it is to the
// patch. Each is { part, text }: part is 'title', 'author', 'note' (a note
// keeps its line breaks), 'original', 'result' (another tool's patch without
// its original) or 'image'.
function aboutLines(account, { imageName }) {
  if (!account?.checked) return [];
  const lines = [];
  for (const [part, words] of [['title', 'Title'], ['author', 'Author'], ['note', 'Note']]) {
    if (account[part] !== '') lines.push({ part, text: `${words}: ${account[part]}` });
  }
  lines.push({ part: 'original',
               text: `For the original ROM image of ${account.sourceSize} bytes, CRC32 ${hex8(account.sourceCrc)}.` });
  // Another tool's patch, with nothing more to tell without its original: what it makes of it.
  if (account.verdict === PatchVerdict.NeedsOriginal) {
    lines.push({ part: 'result',
                 text: `It makes a patched image of ${account.targetSize} bytes, CRC32 ${hex8(account.targetCrc)}.` });
  }
  if (account.matched) lines.push({ part: 'image', text: imageLine(account, imageName) });
  return lines;
}

function imageLine(account, imageName) {
  switch (account.match) {
    case ImageMatch.Original:
      return `${imageName} is the original this patch is for.`;
    case ImageMatch.WithBlocks:
      return `${imageName} is the original with ${account.blocksSize} bytes of blocks added` +
        (account.skin ? ': the patch stacks on it.' : '; this patch needs the original alone.');
    case ImageMatch.CarriesPatch:
      return `${imageName} already carries this patch's blocks.`;
    default:
      return `${imageName} is not the original: its CRC32 is ${hex8(account.imageCrc)} (${account.imageSize} bytes).`;
  }
}

// The verdict on a patch whose blocks are listed, before them; null for a
// skin patch, which needs none.
function listedLine(account, { imageName }) {
  return account.verdict === PatchVerdict.OtherAdds
    ? `Made by another tool: applied to ${imageName}, it adds these whole blocks.` : null;
}

// The count of the blocks listed, with how many are shown.
function countLine({ patchName, count, shown }) {
  const what = `${count} ${count === 1 ? 'block' : 'blocks'}`;
  return count > shown ? `${patchName} adds ${what}; the first ${shown} are shown.` : `${patchName} adds ${what}.`;
}

// Why the blocks of a patch are not listed, and what to do where there is
// something to do; message is the fault's words for Damaged.
function verdictLine(account, { patchName, imageName, message, shownBytes }) {
  switch (account.verdict) {
    case PatchVerdict.NotBlocks:
      return `${patchName}: not a skin patch.`;
    case PatchVerdict.NeedsOriginal:
      return `${patchName}: not a skin patch as skinpatch make writes them: it copies from the original. Choose the ` +
        'original ROM image under 1 to see what it adds.';
    case PatchVerdict.NotItsOriginal:
      return `${patchName}: not a skin patch as skinpatch make writes them, and ${imageName} is not its original: ` +
        'nothing more to tell.';
    case PatchVerdict.ChangesOriginal:
      return `${patchName}: changes the original; not a skin patch.`;
    case PatchVerdict.AddsTooMuch:
      return `${patchName}: adds more than the ${shownBytes} bytes the page looks at: not a skin patch.`;
    case PatchVerdict.AddsNothing:
      return `${patchName}: adds nothing to the original; not a skin patch.`;
    case PatchVerdict.AddsOther:
      return `${patchName}: adds bytes that are not whole blocks at offset 0x${account.stop.toString(16)}; not a ` +
        'skin patch.';
    case PatchVerdict.ImageUnreadable:
      return `${imageName} could not be read.`;
    case PatchVerdict.PatchUnreadable:
      return `${patchName} could not be read.`;
    case PatchVerdict.EitherUnreadable:
      return `${patchName} or ${imageName} could not be read.`;
    default:
      return `${patchName}: ${message}.`;
  }
}

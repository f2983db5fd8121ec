// Holds the page's ROM image and lists its blocks away from the page, so that
// a large image never holds it up. The image's one copy is here, in the
// module's memory: the page sends the blocks it adds, which are appended to
// it, removes blocks at its end, and asks for the list, for the customised
// image to download and for the patch that takes the original to it. It also
// reads the patches the page shows and words the tools' messages the page
// says itself, so that the page holds no module.
//
// Requests ({ id, type, ... }) are answered in the order they came, each with
// { id, ok, failure } and what it asked for (requests.js):
//   start { outcomes }             { messages }: the module is loaded (failure
//                                  'module' if not); messages[kind][outcome],
//                                  the tools' message for each outcome and kind
//   hold { file }                  the image is read from file: { length }
//   append { block }               the block is appended: { length }
//   list { limit, pictureBytes }   { blocks, count, tail, length, original }:
//                                  the first blocks with their pictures and
//                                  the blocks of ours at the end (core.js
//                                  scanAt), count of all
//   remove { offset, length }      the image is cut back to offset, where a
//                                  block of ours at its end starts in the image
//                                  of that length last listed: { length, original }
//   download                       { blob }: the image as it is now
//   patch                          { patch, outcome, message, count }: the
//                                  patch from the original to the image as it
//                                  is now (core.js makePatchAt), outcome null
//                                  when the original is no longer whole in it
//   apply { files }                the patches in files applied in turn, each
//                                  to the image the one before made (core.js
//                                  HeldImage.applyPatches): { outcome, index,
//                                  applied, message, stacked, length,
//                                  original }; the
//                                  patched image is held only once all are
//                                  applied, and it is then the original;
//                                  failure 'unreadable' if a file could not be
//                                  read (index says which)
//   showPatch { file, withImage, limit, pictureBytes }
//                                  { outcome, blocks, count, message, account,
//                                  withImage }: all skinpatch show tells of
//                                  the patch in file (core.js showPatch) and,
//                                  with withImage, of the image held, if it is
//                                  (withImage in the reply says whether it
//                                  was); failure 'unreadable' if the file
//                                  could not be read
//   picture, colours               a listed block's picture file, and the
//                                  colours of a palette file or a card back
//                                  (block-files.js)
// original is { length, whole }: the length of the image as it was read, and
// whether it is still whole at the start of the image (no block of it removed).
// failure is 'unreadable' (the file could not be read), 'stale' (a removal
// asked of an image that has changed since) or one of requests.js, null when ok.
import { loadCore, ApplyOutcome, Areas, HeldImage, Kind } from './core.js';
import { serve } from './requests.js';
import { coloursReply, pictureReply } from './block-files.js';

// Reads the file straight into the module's memory, a slice at a time.
async function hold(image, file) {
  image.release();
  if (!image.reserve(file.size)) return 'memory';
  const slice = 4 << 20;
  try {
    for (let at = 0; at < file.size; at += slice) {
      if (!image.append(new Uint8Array(await file.slice(at, at + slice).arrayBuffer()))) {
        image.release();
        return 'memory';
      }
    }
  } catch {
    image.release();
    return 'unreadable';
  }
  return null;
}

// Why the image is not held (null while it is): blocks are appended to a held image only.
let missing = 'unreadable';
// The image as it was read.
const original = { length: 0, whole: true };
// Where the blocks of ours at the end of the image start, in the image of this length last listed.
let removable = { length: -1, offsets: new Set() };

// The reply to a request about the image: hold and append change it; the others need it held.
async function imageReply(image, data) {
  if (data.type === 'hold') {
    missing = await hold(image, data.file);
    original.length = image.length;
    original.whole = true;
    removable = { length: -1, offsets: new Set() };
  } else if (data.type === 'append' && missing === null && !image.append(data.block)) {
    missing = 'memory';
  }
  if (missing !== null) return { ok: false, failure: missing };
  switch (data.type) {
    case 'hold':
    case 'append':
      return { length: image.length };
    case 'list': {
      const { blocks, count, failed, tail } = image.scan({ limit: data.limit, pictureBytes: data.pictureBytes });
      const offsets = tail.count === 0 ? [] : blocks.filter((block) => block.offset >= tail.start)
        .map((block) => block.offset);
      removable = { length: image.length, offsets: new Set(offsets) };
      return { ok: !failed, failure: failed ? 'unreadable' : null, blocks, count, tail, length: image.length, original,
               transfer: blocks.filter((block) => block.rgba).map((block) => block.rgba.buffer) };
    }
    case 'remove':
      if (data.length !== image.length || removable.length !== image.length || !removable.offsets.has(data.offset)) {
        return { ok: false, failure: 'stale' };
      }
      image.cut(data.offset);
      if (data.offset < original.length) original.whole = false;
      removable = { length: -1, offsets: new Set() };
      return { length: image.length, original };
    case 'patch': {
      if (!original.whole) return { patch: null, outcome: null, message: '', count: 0 };
      const { outcome, patch, message, count } = image.makePatch(original.length);
      return { patch, outcome, message, count, transfer: patch ? [patch.buffer] : [] };
    }
    case 'apply': {
      const patches = [];
      for (const [index, file] of data.files.entries()) {
        try {
          patches.push(new Uint8Array(await file.arrayBuffer()));
        } catch {
          return { ok: false, failure: 'unreadable', index };
        }
      }
      const { outcome, index, applied, message, stacked } = image.applyPatches(patches);
      if (outcome === ApplyOutcome.Applied) {
        original.length = image.length;
        original.whole = true;
        removable = { length: -1, offsets: new Set() };
      }
      return { outcome, index, applied, message, stacked, length: image.length, original };
    }
    case 'picture':
      return pictureReply(image, data);
    case 'colours':
      return coloursReply(image.core, image, data);
    case 'download':
      return { blob: new Blob([image.bytes()], { type: 'application/octet-stream' }) };
    default:
      return { ok: false, failure: 'unknown' };
  }
}

// A patch's account, read from its file here, against the image held if
// asked: the page holds no module of its own.
async function patchReply(core, { file, withImage, limit, pictureBytes }) {
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    return { ok: false, failure: 'unreadable' };
  }
  const against = withImage && missing === null;
  const { outcome, blocks, count, message, account } = against ? image.showPatch(bytes, { limit, pictureBytes })
    : core.showPatch(bytes, { limit, pictureBytes });
  return { outcome, blocks, count, message, account, withImage: against,
           transfer: blocks.filter((block) => block.rgba).map((b) => b.rgba.buffer) };
}

let image;
serve(async () => {
  const core = await loadCore({ areas: Areas.scan });
  image = new HeldImage(core);
  return core;
}, async (core, data) => {
  if (data.type === 'start') {
    const words = (kind) => Object.fromEntries(data.outcomes.map((outcome) => [outcome, core.message(kind, outcome)]));
    return { messages: [Kind.cardback, Kind.background].map(words) };
  }
  if (data.type === 'showPatch') return patchReply(core, data);
  if (data.type === 'colours' && data.file) return coloursReply(core, image, data);
  try {
    return await imageReply(image, data);
  } catch {
    // The module could not have the memory it asked for: the image is not held.
    missing = 'memory';
    return { ok: false, failure: missing };
  }
});

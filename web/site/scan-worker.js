// Holds the page's ROM image and lists its blocks away from the page, so that
// a large image never holds it up. The image's one copy is here, in the
// module's memory: the page sends the blocks it adds, which are appended to
// it, removes blocks at its end, and asks for the list, for the customised
// image to download and for the patch that takes the original to it.
//
// Requests ({ id, type, ... }) are answered in the order they came, each with
// { id, ok, failure } and what it asked for:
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
// original is { length, whole }: the length of the image as it was read, and
// whether it is still whole at the start of the image (no block of it removed).
// failure is 'unreadable' (the file could not be read), 'memory' (the
// module could not have the memory) or 'stale' (a removal asked of an image
// that has changed since), null when ok.
import { loadCore, HeldImage } from './core.js';

const loaded = loadCore().then((core) => new HeldImage(core));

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

async function handle(image, data) {
  const reply = (fields = {}, transfer = []) => self.postMessage({ id: data.id, ok: true, failure: null, ...fields },
                                                                 transfer);
  if (data.type === 'hold') {
    missing = await hold(image, data.file);
    original.length = image.length;
    original.whole = true;
    removable = { length: -1, offsets: new Set() };
  } else if (data.type === 'append' && missing === null && !image.append(data.block)) {
    missing = 'memory';
  }
  if (missing !== null) {
    self.postMessage({ id: data.id, ok: false, failure: missing });
    return;
  }
  switch (data.type) {
    case 'hold':
    case 'append':
      reply({ length: image.length });
      break;
    case 'list': {
      const { blocks, count, failed, tail } = image.scan({ limit: data.limit, pictureBytes: data.pictureBytes });
      const offsets = tail.count === 0 ? [] : blocks.filter((block) => block.offset >= tail.start)
        .map((block) => block.offset);
      removable = { length: image.length, offsets: new Set(offsets) };
      const pictures = blocks.filter((block) => block.rgba).map((block) => block.rgba.buffer);
      self.postMessage({ id: data.id, ok: !failed, failure: failed ? 'unreadable' : null, blocks, count, tail,
                         length: image.length, original }, pictures);
      break;
    }
    case 'remove':
      if (data.length !== image.length || removable.length !== image.length || !removable.offsets.has(data.offset)) {
        self.postMessage({ id: data.id, ok: false, failure: 'stale' });
        break;
      }
      image.cut(data.offset);
      if (data.offset < original.length) original.whole = false;
      removable = { length: -1, offsets: new Set() };
      reply({ length: image.length, original });
      break;
    case 'patch': {
      if (!original.whole) {
        reply({ patch: null, outcome: null, message: '', count: 0 });
        break;
      }
      const { outcome, patch, message, count } = image.makePatch(original.length);
      reply({ patch, outcome, message, count }, patch ? [patch.buffer] : []);
      break;
    }
    case 'download':
      reply({ blob: new Blob([image.bytes()], { type: 'application/octet-stream' }) });
      break;
    default:
      self.postMessage({ id: data.id, ok: false, failure: 'unknown' });
  }
}

// Requests are handled one after the other, in the order they came.
let queue = loaded;
self.onmessage = ({ data }) => {
  queue = queue.then(async (image) => {
    try {
      await handle(image, data);
    } catch {
      // The module could not have the memory it asked for.
      missing = 'memory';
      self.postMessage({ id: data.id, ok: false, failure: missing });
    }
    return image;
  });
};

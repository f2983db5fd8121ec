// Holds the page's ROM image and lists its blocks away from the page, so that
// a large image never holds it up. The image's one copy is here, in the
// module's memory: the page sends the blocks it adds, which are appended to
// it, and asks for the list and for the customised image to download.
//
// Requests ({ id, type, ... }) are answered in the order they came, each with
// { id, ok, failure } and what it asked for:
//   hold { file }                  the image is read from file: { length }
//   append { block }               the block is appended: { length }
//   list { limit, pictureBytes }   { blocks, count, length }: the first blocks
//                                  with their pictures (core.js scanAt), count of all
//   download                       { blob }: the image as it is now
// failure is 'unreadable' (the file could not be read) or 'memory' (the
// module could not have the memory), null when ok.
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

async function handle(image, data) {
  const reply = (fields = {}, transfer = []) => self.postMessage({ id: data.id, ok: true, failure: null, ...fields },
                                                                 transfer);
  if (data.type === 'hold') {
    missing = await hold(image, data.file);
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
      const { blocks, count, failed } = image.scan({ limit: data.limit, pictureBytes: data.pictureBytes });
      const pictures = blocks.filter((block) => block.rgba).map((block) => block.rgba.buffer);
      self.postMessage({ id: data.id, ok: !failed, failure: failed ? 'unreadable' : null, blocks, count,
                         length: image.length }, pictures);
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

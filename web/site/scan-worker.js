// Lists the blocks of the page's ROM image away from the page, so that a large
// image never holds it up. It keeps its own copy of the image in the module's
// memory and appends to it the blocks the page adds, then lists it again.
import { loadCore, HeldImage } from './core.js';

const loaded = loadCore().then((core) => new HeldImage(core));

// Reads the file straight into the module's memory, a slice at a time.
async function hold(image, file) {
  image.release();
  if (!image.reserve(file.size)) return 'memory';
  const slice = 4 << 20;
  try {
    for (let at = 0; at < file.size; at += slice) {
      image.append(new Uint8Array(await file.slice(at, at + slice).arrayBuffer()));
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
  if (data.type === 'hold') missing = await hold(image, data.file);
  else if (missing === null && !image.append(data.block)) missing = 'memory';
  const failure = missing;
  if (failure !== null) {
    self.postMessage({ id: data.id, ok: false, failure });
    return;
  }
  const { blocks, failed } = image.scan();
  self.postMessage({ id: data.id, ok: !failed, failure: failed ? 'unreadable' : null, blocks,
                     length: image.length }, blocks.filter((block) => block.rgba).map((block) => block.rgba.buffer));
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

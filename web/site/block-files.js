// The scan worker's requests (scan-worker.js) for a listed block's picture
// file and for the colours of a palette file or a listed card back:
//   picture { offset, length, png, zoom }: { outcome, file } (core.js
//     blockPictureAt) of the block at offset in the image of that length
//     last listed; failure 'stale' if the image changed since
//   colours { file } or { offset, length, name }: { outcome, colours,
//     message } (core.js readPalette) of the file, or of the picture tileview
//     writes of the block, named name; failure 'unreadable' or 'stale'
import { kMaxPaletteFileBytes, PictureOutcome } from './core.js';

// The picture file of the block, while the image is the one listed.
export function pictureReply(image, { offset, length, png, zoom }) {
  if (length !== image.length) return { ok: false, failure: 'stale' };
  const { outcome, file } = image.blockPicture(offset, { png, zoom });
  return { outcome, file, transfer: file ? [file.buffer] : [] };
}

// The colours of a palette file, or of a listed card back's picture.
export async function coloursReply(core, image, data) {
  let bytes;
  if (data.file) {
    // pixfit reads a byte more than it takes, to tell a file that is too large.
    try {
      bytes = new Uint8Array(await data.file.slice(0, kMaxPaletteFileBytes + 1).arrayBuffer());
    } catch {
      return { ok: false, failure: 'unreadable' };
    }
  } else {
    if (data.length !== image.length) return { ok: false, failure: 'stale' };
    const picture = image.blockPicture(data.offset);
    if (picture.outcome !== PictureOutcome.Written) return { ok: false, failure: 'stale' };
    bytes = picture.file;
  }
  const { outcome, colours, message } = core.readPalette(bytes, data.file ? data.file.name : data.name);
  return { outcome, colours, message };
}

// The files the page makes of a listed block and of a palette file, in the
// scan worker, which holds the ROM image and its module: a block's picture
// as tileview writes it (the 16-colour BMP file, or the 4-bit indexed PNG file
// of tileview --png, enlarged as --zoom enlarges it), and the colours of a
// palette file or of a card back's picture, read as pixfit cardback --palette
// reads the file.
//
// Requests (scan-worker.js):
//   picture { offset, length, png, zoom }   { outcome, file }: the picture file of
//                                           the block at offset in the image of
//                                           that length last listed (PictureOutcome);
//                                           failure 'stale' if the image has changed
//   colours { file }                        { outcome, colours, message }: the
//   colours { offset, length, name }        colours of the palette file, or of the
//                                           picture tileview writes of the block
//                                           at offset, named name in pixfit's
//                                           messages (core.js readPalette);
//                                           failure 'unreadable' if the file
//                                           could not be read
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

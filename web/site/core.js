// The core, compiled to WebAssembly, seen from JavaScript: pictures become
// blocks, outcomes become the tools' messages, ROM images become block lists.
// Used by the page, by its scanning worker and by the tests in Node.
import createRomskin from './romskin.js';

export const Kind = Object.freeze({ cardback: 0, background: 1 });

// The core's outcomes, in the order of its enum.
export const Outcome = Object.freeze({
  Ok: 0,
  Added: 1,
  Usage: 2,
  BitmapNotFound: 3,
  BitmapUnreadable: 4,
  RomNotFound: 5,
  RomNotWritable: 6,
  SizeMismatch: 7,
  NotFourBit: 8,
  Compressed: 9,
  PaletteMissing: 10,
  PixelsMissing: 11,
  TooManyColors: 12,
  RomWriteFailed: 13,
});

export const pictureSize = Object.freeze({
  [Kind.cardback]: { width: 24, height: 32 },
  [Kind.background]: { width: 240, height: 160 },
});

const kTags = ['CARDBACK', 'BACKGRND'];
const kRgbaBytes = 240 * 160 * 4;
const kMessageBytes = 1024;  // pixfit's messages hold the file's name

// Loads the module. options go to the module as they are; Node passes
// { wasmBinary } read from the file, since it cannot fetch a file path.
export async function loadCore(options = {}) {
  return new Core(await createRomskin(options));
}

class Core {
  constructor(module) {
    this.module = module;
    this.maxBlockBytes = module._romskin_max_block_bytes();
    // The buffers that cross between JavaScript and the module, allocated once.
    this.blockPtr = module._malloc(this.maxBlockBytes);
    this.numbersPtr = module._malloc(16);  // the sizes a call hands back
    this.rgbaPtr = module._malloc(kRgbaBytes);
    this.messagePtr = module._malloc(kMessageBytes);
    this.found = null;
    module.onBlock = (kind, offset, length, compressed, damaged, rgba, other, pastReach) => {
      const { width, height } = pictureSize[kind];
      this.found.push({
        kind,
        tag: kTags[kind],
        offset,
        length,
        compressed: compressed !== 0,
        damaged: damaged !== 0,
        other: other !== 0,  // whole, but not as the tools write it
        pastReach: pastReach !== 0,  // ends past the 32 MiB the handheld reads
        width,
        height,
        // A damaged block has no picture.
        rgba: damaged !== 0 ? null
          : new Uint8ClampedArray(this.module.HEAPU8.slice(rgba, rgba + width * height * 4).buffer),
      });
    };
  }

  // Copies bytes into a fresh buffer in the module's memory; the caller frees it.
  copyIn(bytes) {
    const ptr = this.module._malloc(Math.max(bytes.length, 1));
    if (ptr === 0) return 0;
    this.module.HEAPU8.set(bytes, ptr);
    return ptr;
  }

  // A picture file's bytes to a whole block: { outcome, block, stated }. block
  // is set only when the outcome is Ok; adding it then gives the Added message.
  makeBlock(kind, bytes) {
    const m = this.module;
    const ptr = this.copyIn(bytes);
    if (ptr === 0) return { outcome: Outcome.BitmapUnreadable, block: null, stated: { width: 0, height: 0 } };
    const outcome = m._romskin_make_block(kind, ptr, bytes.length, this.blockPtr, this.numbersPtr,
                                          this.numbersPtr + 4);
    m._free(ptr);
    const numbers = new Int32Array(m.HEAPU8.buffer, this.numbersPtr, 3);
    const size = numbers[0];
    const stated = { width: numbers[1], height: numbers[2] };
    const block = outcome === Outcome.Ok ? m.HEAPU8.slice(this.blockPtr, this.blockPtr + size) : null;
    return { outcome, block, stated };
  }

  // pixfit's conversion of any picture it reads into the 16-colour BMP file it
  // writes: { bmp, message, size }. bmp is null when pixfit refuses the
  // picture, and message is then pixfit's message (final newline included);
  // size is the picture's own size, zero if it did not decode. options has
  // scale, reduce, dither, grey, stretch (booleans) and matte (0xRRGGBB).
  fit(kind, bytes, options, name) {
    const m = this.module;
    if (this.bmpPtr === undefined) this.bmpPtr = m._malloc(m._romskin_max_bmp_bytes());
    const namePtr = this.copyIn(new TextEncoder().encode(`${name}\0`));
    const ptr = this.copyIn(bytes);
    const bits = (options.scale ? 1 : 0) | (options.reduce ? 2 : 0) | (options.dither ? 4 : 0) |
                 (options.grey ? 8 : 0) | (options.stretch ? 16 : 0);
    const failed = m._romskin_fit(kind, ptr, bytes.length, bits, options.matte ?? 0xffffff, namePtr,
                                  this.bmpPtr, this.messagePtr, kMessageBytes, this.numbersPtr);
    m._free(ptr);
    m._free(namePtr);
    const [bmpSize, width, height, length] = new Uint32Array(m.HEAPU8.buffer, this.numbersPtr, 4);
    const message = new TextDecoder().decode(m.HEAPU8.subarray(this.messagePtr, this.messagePtr + length));
    const bmp = failed ? null : m.HEAPU8.slice(this.bmpPtr, this.bmpPtr + bmpSize);
    return { bmp, message, size: { width, height } };
  }

  // The outcome's message exactly as the tool prints it, final newline included.
  message(kind, outcome, stated = { width: 0, height: 0 }) {
    const m = this.module;
    const length = m._romskin_message(kind, outcome, stated.width, stated.height, this.messagePtr,
                                      kMessageBytes);
    return new TextDecoder().decode(m.HEAPU8.subarray(this.messagePtr, this.messagePtr + length));
  }

  // The blocks of an image held in the module's memory at ptr, in file order,
  // each with its picture as RGBA pixels (none if it is damaged).
  scanAt(ptr, length) {
    this.found = [];
    const failed = this.module._romskin_scan(ptr, length, this.rgbaPtr) !== 0;
    const blocks = this.found;
    this.found = null;
    return { blocks, failed };
  }

  // The same for bytes held in JavaScript.
  scan(bytes) {
    const ptr = this.copyIn(bytes);
    if (ptr === 0) return { blocks: [], failed: true };
    const result = this.scanAt(ptr, bytes.length);
    this.module._free(ptr);
    return result;
  }
}

// A ROM image kept in the module's memory, with room to grow as blocks are
// appended, so that it can be listed again without copying it in each time.
export class HeldImage {
  constructor(core) {
    this.core = core;
    this.ptr = 0;
    this.length = 0;
    this.capacity = 0;
  }

  // Makes room for extra more bytes; false if the memory could not be had.
  reserve(extra) {
    const m = this.core.module;
    if (this.length + extra <= this.capacity) return true;
    const capacity = this.length + extra + 65536;  // and for a few blocks more
    const ptr = m._malloc(capacity);
    if (ptr === 0) return false;
    if (this.ptr !== 0) {
      m.HEAPU8.copyWithin(ptr, this.ptr, this.ptr + this.length);
      m._free(this.ptr);
    }
    this.ptr = ptr;
    this.capacity = capacity;
    return true;
  }

  append(bytes) {
    if (!this.reserve(bytes.length)) return false;
    this.core.module.HEAPU8.set(bytes, this.ptr + this.length);
    this.length += bytes.length;
    return true;
  }

  scan() {
    return this.core.scanAt(this.ptr, this.length);
  }

  release() {
    if (this.ptr !== 0) this.core.module._free(this.ptr);
    this.ptr = 0;
    this.length = 0;
    this.capacity = 0;
  }
}

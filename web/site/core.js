// The core, compiled to WebAssembly, seen from JavaScript: pictures become
// blocks, outcomes become the tools' messages, ROM images become block lists.
// Used by the page's two workers and by the tests in Node.
//
// Results cross as records in the module's memory, read here at the offsets
// abi.js gives (Result, BlockRecord, Tail, View, FitDetail), as do the enums'
// values. The build writes abi.js from the module's own table; a module whose
// table's hash is not the one abi.js was written from is refused when it is
// loaded, rather than misread later. The module's script is imported only when
// it is loaded, so that the page can take the numbers here without it.
import {
  kAbiHash, Account, Applied, ApplyOutcome, Areas, BlockForm, BlockRecord, FitChoice, FitDetail, FitOutcome, Kind, Limits, MakePatchOutcome, Outcome,
  Result, ScanOutcome, ShowPatchOutcome, Tail, View,
} from './abi.js';
import { PictureOutcome as PictureOutcomes } from './abi.js';

export {
  ApplyOutcome, Areas, BlockForm, FitOutcome, Format, ImageMatch, Kind, MakePatchOutcome, Outcome, PatchVerdict,
  ScanOutcome, ShowPatchOutcome,
} from './abi.js';

export { PictureOutcome } from './abi.js';

// The most bytes of a palette file read, and the largest enlargement of a picture as PNG.
export const kMaxPaletteFileBytes = Limits.paletteFileBytes;
export const kMaxPictureZoom = Limits.pictureMaxZoom;

// The handheld reads this much of a cartridge.
export const kHandheldRomBytes = Limits.handheldRomBytes;
// The most bytes a patch may add for its blocks to be shown.
export const kShownAddedBytes = Limits.shownAddedBytes;
// The most pixels a side of a picture pixfit converts.
export const kMaxPictureSide = Limits.pictureMaxSide;

export const pictureSize = Object.freeze({
  [Kind.cardback]: { width: Limits.cardbackWidth, height: Limits.cardbackHeight },
  [Kind.background]: { width: Limits.backgroundWidth, height: Limits.backgroundHeight },
});

const kTags = ['CARDBACK', 'BACKGRND'];
const kFormNames = ['raw', 'compressed', 'damaged', 'other'];

// The fit mode is cover unless fitContain or fitStretch is set.
const kFitModeChoice = Object.freeze({ cover: 0, contain: FitChoice.fitContain, stretch: FitChoice.fitStretch });

// pixfit's choices ({ scale, reduce, ... }) as the bits the module takes.
function fitBits(options) {
  let bits = 0;
  for (const choice of ['scale', 'reduce', 'dither', 'red', 'stretch']) if (options[choice]) bits |= FitChoice[choice];
  return bits | (kFitModeChoice[options.fit] ?? 0);
}

// Why the module cannot be used with this abi.js; null when it can.
export function abiMismatch(module) {
  const hash = module._romskin_abi_hash() >>> 0;
  return hash === kAbiHash ? null
    : `the module's records and enums (hash ${hash.toString(16)}) are not those abi.js was written for ` +
      `(${kAbiHash.toString(16)})`;
}

// Loads the module, with the work areas given (Areas bits; all of them
// unless said). The other options go to the module as they are; Node passes
// { wasmBinary } read from the file, since it cannot fetch a file path.
export async function loadCore({ areas = Areas.scan | Areas.fit, ...options } = {}) {
  const { default: createRomskin } = await import('./romskin.js');
  return new Core(await createRomskin(options), areas);
}

class Core {
  constructor(module, areas) {
    const mismatch = abiMismatch(module);
    if (mismatch !== null) throw new Error(mismatch);
    this.module = module;
    // The context holds every buffer a call writes into and the work areas asked for.
    this.context = module._romskin_context_create(areas);
    if (this.context === 0) throw new Error('the module could not have the memory for its work areas');
    this.viewPtr = module._romskin_context_view(this.context);
    const u32 = (field) => this.data().getUint32(this.viewPtr + field, true);
    this.resultPtr = this.viewPtr + View.result;
    this.blockPtr = u32(View.block);
    this.bmpPtr = u32(View.bmp);
    this.messagePtr = u32(View.message);
    this.summaryPtr = u32(View.summary);
    this.namePtr = u32(View.name);
    this.textBytes = u32(View.textBytes);
    this.onFound = null;
    module.onBlock = (record) => this.onFound(record);
  }

  // A view of the module's memory as it is now (it may have grown since the last call).
  data() {
    return new DataView(this.module.HEAPU8.buffer);
  }

  // The result of the last call, every field of it (each a 32-bit number, none past 2^31).
  result() {
    const data = this.data();
    const field = ([name, at]) => [name, data.getInt32(this.resultPtr + at, true)];
    return Object.fromEntries(Object.entries(Result).map(field));
  }

  text(ptr, length) {
    return new TextDecoder().decode(this.module.HEAPU8.subarray(ptr, ptr + length));
  }

  // The last message: as the tool prints it, and as the page shows it (without the final newline).
  lastMessage(result) {
    return { printed: this.text(this.messagePtr, result.messageLength),
             shown: this.text(this.messagePtr, result.lineLength) };
  }

  // Copies bytes into a fresh buffer in the module's memory, which the caller
  // frees; 0 when the memory could not be had (nothing is written then).
  copyIn(bytes) {
    const ptr = this.module._malloc(Math.max(bytes.length, 1));
    if (ptr === 0) return 0;
    this.module.HEAPU8.set(bytes, ptr);
    return ptr;
  }

  // A picture file's bytes to a whole block: { outcome, block, listed, stated }.
  // block is set only when the outcome is Ok (adding it then gives the Added
  // message), and listed with it: the block as a scan lists it at offset 0.
  // Bytes the module has no memory for are reported as a picture that could not be read.
  makeBlock(kind, bytes) {
    const m = this.module;
    const ptr = this.copyIn(bytes);
    if (ptr === 0) {
      return { outcome: Outcome.BitmapUnreadable, block: null, listed: null, stated: { width: 0, height: 0 } };
    }
    m._romskin_make_block(this.context, kind, ptr, bytes.length);
    m._free(ptr);
    const { outcome, size, width, height } = this.result();
    const made = outcome === Outcome.Ok;
    return { outcome, block: made ? m.HEAPU8.slice(this.blockPtr, this.blockPtr + size) : null,
             listed: made ? this.blockAt(this.viewPtr + View.found) : null, stated: { width, height } };
  }

  // Puts the picture's file name where pixfit's messages take it from.
  setName(name) {
    const m = this.module;
    const encoded = new TextEncoder().encode(name);
    const nameBytes = encoded.subarray(0, Math.min(encoded.length, this.textBytes - 1));
    m.HEAPU8.set(nameBytes, this.namePtr);
    m.HEAPU8[this.namePtr + nameBytes.length] = 0;
  }

  // What the last fit made: { outcome, bmp, message, summary, size, format, colours }.
  fitResult() {
    const m = this.module;
    const result = this.result();
    const written = result.outcome === FitOutcome.Written;
    const fitAt = this.viewPtr + View.fit;
    return {
      outcome: result.outcome,
      bmp: written ? m.HEAPU8.slice(this.bmpPtr, this.bmpPtr + result.size) : null,
      message: this.lastMessage(result),
      summary: this.text(this.summaryPtr, result.summaryLength),
      size: { width: result.width, height: result.height },
      format: this.data().getInt32(fitAt + FitDetail.format, true),
      colours: this.data().getUint32(fitAt + FitDetail.colours, true),
    };
  }

  // pixfit's conversion of any picture it reads into the 16-colour BMP file it
  // writes: fitResult(). bmp is null when pixfit refuses the picture; message
  // is pixfit's message ({ printed, shown }), summary its account of the file
  // written (empty when refused); size is the picture's own size, zero if it
  // did not decode. options has scale, reduce, dither, red, stretch
  // (booleans), fit ('cover', the default, 'contain' or 'stretch') and matte
  // (0xRRGGBB).
  fit(kind, bytes, options, name) {
    const m = this.module;
    this.setName(name);
    // A picture the module has no room for is pixfit's OutOfMemory, said by the module.
    const ptr = this.copyIn(bytes);
    m._romskin_fit(this.context, kind, ptr, bytes.length, fitBits(options), options.matte ?? 0xffffff);
    if (ptr !== 0) m._free(ptr);
    return this.fitResult();
  }

  // Decodes the picture once and keeps its pixels in the module, for fitDecoded:
  // { outcome, size, format, message } (the message when it did not decode).
  decode(bytes, name) {
    const m = this.module;
    this.setName(name);
    const ptr = this.copyIn(bytes);
    m._romskin_decode(this.context, ptr, bytes.length);
    if (ptr !== 0) m._free(ptr);
    const result = this.result();
    return {
      outcome: result.outcome,
      size: { width: result.width, height: result.height },
      format: this.data().getInt32(this.viewPtr + View.fit + FitDetail.format, true),
      message: this.lastMessage(result),
    };
  }

  // For a picture decode refused that the browser decoded ({ width, height,
  // rgba }, rgba 4 bytes a pixel, not premultiplied) from a file of fileSize
  // bytes: keeps its pixels as decode keeps a picture's, for fitDecoded, within
  // pixfit's limits (its sides, pixels and file size). The same answer as decode.
  takePixels(pixels, fileSize) {
    const m = this.module;
    const ptr = m._romskin_decoded_room(this.context, fileSize, pixels.width, pixels.height);
    if (ptr !== 0) m.HEAPU8.set(pixels.rgba, ptr);
    const result = this.result();
    return {
      outcome: result.outcome,
      size: { width: result.width, height: result.height },
      format: this.data().getInt32(this.viewPtr + View.fit + FitDetail.format, true),
      message: this.lastMessage(result),
    };
  }

  // The picture decode kept, fitted as fit would fit it; the same answer as fit.
  fitDecoded(kind, options) {
    this.module._romskin_fit_decoded(this.context, kind, fitBits(options), options.matte ?? 0xffffff);
    return this.fitResult();
  }

  // Gives back the pixels decode kept.
  release() {
    this.module._romskin_release(this.context);
  }

  // A palette file's colours as pixfit cardback --palette reads them, named
  // name in its messages: { outcome, colours (3 bytes each, when Written), message }.
  readPalette(bytes, name) {
    const m = this.module;
    this.setName(name);
    const ptr = this.copyIn(bytes);
    const at = m._romskin_read_palette(this.context, ptr, bytes.length);
    if (ptr !== 0) m._free(ptr);
    const result = this.result();
    const read = result.outcome === FitOutcome.Written;
    return { outcome: result.outcome, colours: read ? m.HEAPU8.slice(at, at + 3 * result.count) : null,
             message: this.lastMessage(result) };
  }

  // The colours (readPalette's, or null) of every card back fitted from now on.
  useColours(colours) {
    const m = this.module;
    const ptr = colours === null ? 0 : this.copyIn(colours);
    m._romskin_use_colours(this.context, ptr, colours === null ? 0 : colours.length / 3);
    if (ptr !== 0) m._free(ptr);
  }

  // The GIMP palette --save-palette writes of the card back last fitted, its
  // BMP file named outputName: its bytes, null when none was fitted.
  usedPalette(outputName) {
    const m = this.module;
    const name = this.copyIn(new TextEncoder().encode(`${outputName}\0`));
    if (name === 0) return null;
    const at = m._romskin_used_palette(this.context, name);
    m._free(name);
    const { size } = this.result();
    return at === 0 || size === 0 ? null : m.HEAPU8.slice(at, at + size);
  }

  // tileview's picture file of the block at offset in the image at ptr, BMP
  // or PNG zoom times enlarged: { outcome (PictureOutcome), file }.
  blockPictureAt(ptr, length, offset, { png = false, zoom = 1 } = {}) {
    const m = this.module;
    const capacity = Limits.pictureFileBytes;
    const out = m._malloc(capacity);
    if (out === 0) return { outcome: PictureOutcomes.NoRoom, file: null };
    const outcome = m._romskin_block_picture(this.context, ptr, length, offset, png ? 1 : 0, zoom, out, capacity);
    const { size } = this.result();
    const file = outcome === PictureOutcomes.Written ? m.HEAPU8.slice(out, out + size) : null;
    m._free(out);
    return { outcome, file };
  }

  // The outcome's message exactly as the tool prints it (printed, final
  // newline included) and as the page shows it (shown).
  message(kind, outcome, stated = { width: 0, height: 0 }) {
    this.module._romskin_message(this.context, kind, outcome, stated.width, stated.height);
    return this.lastMessage(this.result());
  }

  // The block a scan hands out, as the page lists it.
  blockAt(record) {
    const data = this.data();
    const kind = data.getUint8(record + BlockRecord.kind);
    const form = data.getUint8(record + BlockRecord.form);
    const rgba = data.getUint32(record + BlockRecord.rgba, true);
    const { width, height } = pictureSize[kind];
    return {
      kind,
      tag: kTags[kind],
      offset: data.getFloat64(record + BlockRecord.offset, true),
      length: data.getUint32(record + BlockRecord.length, true),
      form: kFormNames[form],
      compressed: form === BlockForm.Compressed,
      damaged: form === BlockForm.Damaged,
      other: form === BlockForm.Other,
      // It ends past the 32 MiB of the image the handheld reads.
      pastReach: data.getUint8(record + BlockRecord.pastReach) !== 0,
      // It is whole and as the tools write it.
      ours: data.getUint8(record + BlockRecord.ours) !== 0,
      width,
      height,
      // A damaged block has no picture.
      rgba: rgba === 0 ? null : new Uint8ClampedArray(this.module.HEAPU8.slice(rgba, rgba + width * height * 4).buffer),
    };
  }

  // Gathers the blocks a call hands out while limit and pictureBytes allow.
  gather(call, { limit = Infinity, pictureBytes = Infinity } = {}) {
    const blocks = [];
    let bytes = 0;
    this.onFound = (record) => {
      const block = this.blockAt(record);
      blocks.push(block);
      if (block.rgba) bytes += block.rgba.length;
      return blocks.length < limit && bytes < pictureBytes;
    };
    const outcome = call();
    this.onFound = null;
    return { outcome, blocks };
  }

  // The blocks of an image held in the module's memory at ptr, in file order,
  // each with its picture as RGBA pixels (none if it is damaged): { blocks,
  // count, failed, tail }. Only the first blocks are handed out, as many as
  // limit allows and until their pictures take pictureBytes; count counts them
  // all. tail is the blocks of ours at the image's end, one after another up
  // to its last byte, as unskin sees them: { start, count } (count 0 if the
  // image does not end with one; start is then its length).
  scanAt(ptr, length, limits) {
    const { outcome, blocks } = this.gather(() => this.module._romskin_scan(this.context, ptr, length), limits);
    const data = this.data();
    const tailPtr = this.viewPtr + View.tail;
    const tail = { start: data.getFloat64(tailPtr + Tail.start, true), count: data.getUint32(tailPtr + Tail.count, true) };
    return { blocks, count: this.result().count, failed: outcome !== ScanOutcome.Listed, tail };
  }

  // The patch skinpatch make writes from the original (the first originalLength
  // bytes of the image at ptr) to the image: { outcome, patch, count, message }.
  // patch (bytes) is set when the outcome is Made, count is the blocks it adds;
  // message is the core's words for NotBlocks and TooManyBlocks.
  makePatchAt(ptr, length, originalLength) {
    const m = this.module;
    const added = Math.max(length - originalLength, 0);
    // The blocks' bytes, with room for the actions, the listing of the blocks, the sizes and the CRC-32s.
    const capacity = added + Math.ceil(added / 64) + 65536 + 4096;
    const out = m._malloc(capacity);
    if (out === 0) return { outcome: MakePatchOutcome.NoRoom, patch: null, count: 0, message: '' };
    const outcome = m._romskin_make_patch(this.context, ptr, length, originalLength, out, capacity);
    const result = this.result();
    const patch = outcome === MakePatchOutcome.Made ? m.HEAPU8.slice(out, out + result.size) : null;
    m._free(out);
    return { outcome, patch, count: result.count, message: this.lastMessage(result).shown };
  }

  // All that skinpatch show tells of a patch (bytes) and, given image ({ ptr,
  // length } of an image in the module's memory), of that image: { outcome,
  // blocks, count, message, account }. blocks are those it adds, as show
  // lists them, offsets in the patched image, each with its picture (a skin
  // patch's, or another tool's applied to the image, its original); message
  // is the fault's words when the outcome is Damaged; account is what show
  // found (accountOf).
  showPatch(bytes, limits, image = null) {
    const ptr = this.copyIn(bytes);
    if (ptr === 0) return { outcome: ShowPatchOutcome.Memory, blocks: [], count: 0, message: '', account: null };
    const { outcome, blocks } = this.gather(() => this.module._romskin_show_patch(
      this.context, ptr, bytes.length, image ? 1 : 0, image?.ptr ?? 0, image?.length ?? 0), limits);
    this.module._free(ptr);
    const result = this.result();
    return { outcome, blocks, count: result.count, message: this.lastMessage(result).shown,
             account: outcome === ShowPatchOutcome.Memory ? null : this.accountOf() };
  }

  // What the last showPatch found (view.account): { verdict (PatchVerdict),
  // error, checked, sourceSize, sourceCrc, targetSize, targetCrc, skin,
  // matched, match (ImageMatch), imageSize, imageCrc, blocksSize, stop, title,
  // author, note }. The sizes and the fields hold when checked, match and
  // what goes with it when matched; a field missing is ''.
  accountOf() {
    const data = this.data();
    const at = this.viewPtr + View.account;
    const flags = ['verdict', 'error', 'checked', 'matched', 'match', 'skin'];
    const read = (field) => (field.endsWith('Size') || field === 'stop' ? data.getFloat64(at + Account[field], true)
      : flags.includes(field) ? data.getUint8(at + Account[field]) : data.getUint32(at + Account[field], true));
    const account = Object.fromEntries(Object.keys(Account).map((field) => [field, read(field)]));
    for (const field of ['title', 'author', 'note']) {
      const length = account[`${field}Length`];
      account[field] = length === 0 ? '' : this.text(account[field], length);
    }
    return { ...account, checked: account.checked !== 0, matched: account.matched !== 0, skin: account.skin !== 0 };
  }

  // Applies a patch (bytes) to the image at ptr, as skinpatch apply does (a
  // skin patch stacked on its original with blocks added: Stacked):
  // { outcome, result, applied, message }. result is the patched image in a
  // fresh buffer of the module's ({ ptr, length, capacity }, with room for a
  // few blocks more; the caller frees it), set only when the outcome is
  // Applied or Stacked; applied holds the sizes and CRC-32s found (imageSize,
  // imageCrc, sourceSize, sourceCrc, targetSize, targetCrc, expectedTargetCrc,
  // blocksSize); message
  // is the fault's words for Damaged. A result the module has no memory for
  // is NoRoom.
  applyPatchAt(bytes, ptr, length) {
    const m = this.module;
    const none = (outcome) => ({ outcome, result: null, applied: this.applied(), message: this.lastMessage(this.result()).shown });
    const patchPtr = this.copyIn(bytes);
    if (patchPtr === 0) return { outcome: ApplyOutcome.NoRoom, result: null, applied: null, message: '' };
    // First without room, to learn the most the result can take from the patch.
    let outcome = m._romskin_apply_patch(this.context, patchPtr, bytes.length, ptr, length, 0, 0);
    if (outcome !== ApplyOutcome.NoRoom) {
      m._free(patchPtr);
      return none(outcome);
    }
    const { targetSize } = this.applied();
    const capacity = targetSize + 65536;
    const out = capacity <= 0x7fff0000 ? m._malloc(capacity) : 0;
    if (out === 0) {
      m._free(patchPtr);
      return none(ApplyOutcome.NoRoom);
    }
    outcome = m._romskin_apply_patch(this.context, patchPtr, bytes.length, ptr, length, out, capacity);
    m._free(patchPtr);
    if (outcome !== ApplyOutcome.Applied && outcome !== ApplyOutcome.Stacked) {
      m._free(out);
      return none(outcome);
    }
    return { outcome, result: { ptr: out, length: this.result().size, capacity }, applied: this.applied(), message: '' };
  }

  // What the last applyPatchAt found: the sizes and CRC-32s of view.applied.
  applied() {
    const data = this.data();
    const at = this.viewPtr + View.applied;
    const read = (field) => (field.endsWith('Size') ? data.getFloat64(at + Applied[field], true)
      : data.getUint32(at + Applied[field], true));
    return Object.fromEntries(Object.keys(Applied).map((field) => [field, read(field)]));
  }

  // The same for bytes held in JavaScript.
  scan(bytes, limits) {
    const ptr = this.copyIn(bytes);
    if (ptr === 0) return { blocks: [], count: 0, failed: true };
    const result = this.scanAt(ptr, bytes.length, limits);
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

  // Appends bytes; false (and nothing changed) if the memory could not be had.
  append(bytes) {
    if (!this.reserve(bytes.length)) return false;
    this.core.module.HEAPU8.set(bytes, this.ptr + this.length);
    this.length += bytes.length;
    return true;
  }

  // Cuts the image back to its first length bytes.
  cut(length) {
    this.length = Math.min(this.length, length);
  }

  // All show tells of a patch (bytes) and of the image held (core.showPatch).
  showPatch(bytes, limits) {
    return this.core.showPatch(bytes, limits, { ptr: this.ptr, length: this.length });
  }

  // The patch from the image's first originalLength bytes to the image (core.makePatchAt).
  makePatch(originalLength) {
    return this.core.makePatchAt(this.ptr, this.length, originalLength);
  }

  // Applies patches (each bytes) in turn, each to the result of the one
  // before (core.applyPatchAt): the reply of the first that fails, with its
  // index, and the image held unchanged; or, once all are applied, outcome
  // Applied with the blocksSize of each patch stacked (stacked[i], null for
  // those applied as they are), and the patched image is then the one held.
  applyPatches(patches) {
    const m = this.core.module;
    let current = null;
    const stacked = [];
    for (let index = 0; index < patches.length; ++index) {
      const reply = current ? this.core.applyPatchAt(patches[index], current.ptr, current.length)
        : this.core.applyPatchAt(patches[index], this.ptr, this.length);
      if (current) m._free(current.ptr);
      if (!reply.result) return { ...reply, index };
      stacked.push(reply.outcome === ApplyOutcome.Stacked ? reply.applied.blocksSize : null);
      current = reply.result;
    }
    if (current) {
      this.release();
      ({ ptr: this.ptr, length: this.length, capacity: this.capacity } = current);
    }
    return { outcome: ApplyOutcome.Applied, index: patches.length, applied: this.core.applied(), message: '', stacked };
  }

  // The bytes held, as a view of the module's memory (valid until it next changes).
  bytes() {
    return this.core.module.HEAPU8.subarray(this.ptr, this.ptr + this.length);
  }

  scan(limits) {
    return this.core.scanAt(this.ptr, this.length, limits);
  }

  // The picture file of the block at offset (core.blockPictureAt).
  blockPicture(offset, options) {
    return this.core.blockPictureAt(this.ptr, this.length, offset, options);
  }

  release() {
    if (this.ptr !== 0) this.core.module._free(this.ptr);
    this.ptr = 0;
    this.length = 0;
    this.capacity = 0;
  }
}

// Reads a ROM image out of a .zip archive, the way such images are usually
// kept: the archive's central directory lists its entries, and the one taken
// is unpacked, stored or deflated, by the browser's own DecompressionStream.
// Everything unpacked stays within a budget, checked twice: the sizes the
// central directory declares, and the bytes actually coming out of the
// decompression, which stops as soon as they pass what was declared. The
// entry's CRC-32 is checked. Every refusal is a sentence saying what is wrong.

// The most one entry may unpack to: twice the 32 MiB the handheld reads, room
// for a customised image. A zip that claims more, or unpacks to more than it
// claims, is refused before that much is ever held.
export const kZipEntryBudget = 64 << 20;
const kBudgetWords = '64 MiB';

// The names of the files in a zip that are taken for ROM images.
const kRomLike = /\.(gba|agb|bin|rom)$/i;

const kEndSignature = 0x06054b50;
const kCentralSignature = 0x02014b50;
const kLocalSignature = 0x04034b50;
// The end record is 22 bytes, followed by a comment of at most 65535.
const kEndSearch = 22 + 0xffff;

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

// Carries a CRC-32 (as zip writes it: reflected, inverted) over bytes.
function crcUpdate(crc, bytes) {
  let c = crc;
  for (let i = 0; i < bytes.length; ++i) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return c >>> 0;
}

const damaged = (name, what) => ({ ok: false, reason: `${name} is a damaged zip archive (${what}): nothing was read from it.` });

async function bytesOf(file, start, end) {
  return new Uint8Array(await file.slice(start, end).arrayBuffer());
}

// The entries of the zip in file, from its central directory:
// { ok: true, entries: [{ name, method, flags, crc, packed, size, offset }] },
// or { ok: false, reason }.
export async function readZip(file) {
  const { name, size } = file;
  let tail;
  try {
    tail = await bytesOf(file, Math.max(0, size - kEndSearch), size);
  } catch {
    return { ok: false, reason: `${name} could not be read.` };
  }
  const view = new DataView(tail.buffer);
  let end = -1;
  for (let at = tail.length - 22; at >= 0; --at) {
    if (view.getUint32(at, true) === kEndSignature) {
      end = at;
      break;
    }
  }
  if (end < 0) return damaged(name, 'its table of contents is missing; it may be cut short');
  const count = view.getUint16(end + 10, true);
  const directorySize = view.getUint32(end + 12, true);
  const directoryOffset = view.getUint32(end + 16, true);
  if (count === 0xffff || directorySize === 0xffffffff || directoryOffset === 0xffffffff) {
    return { ok: false, reason: `${name} is a zip64 archive, made for files larger than this page unpacks: ` +
                                'take the ROM image out of it with an unzip program and choose that.' };
  }
  const directoryEnd = size - tail.length + end;
  if (directoryOffset + directorySize > directoryEnd) return damaged(name, 'its table of contents points past its end');
  let directory;
  try {
    directory = await bytesOf(file, directoryOffset, directoryOffset + directorySize);
  } catch {
    return { ok: false, reason: `${name} could not be read.` };
  }
  const dir = new DataView(directory.buffer);
  const decoder = new TextDecoder();
  const entries = [];
  let at = 0;
  for (let i = 0; i < count; ++i) {
    if (at + 46 > directory.length || dir.getUint32(at, true) !== kCentralSignature) {
      return damaged(name, 'its table of contents is cut short or overwritten');
    }
    const nameLength = dir.getUint16(at + 28, true);
    const extraLength = dir.getUint16(at + 30, true);
    const commentLength = dir.getUint16(at + 32, true);
    if (at + 46 + nameLength > directory.length) return damaged(name, 'its table of contents is cut short');
    const entry = {
      name: decoder.decode(directory.subarray(at + 46, at + 46 + nameLength)),
      flags: dir.getUint16(at + 8, true),
      method: dir.getUint16(at + 10, true),
      crc: dir.getUint32(at + 16, true),
      packed: dir.getUint32(at + 20, true),
      size: dir.getUint32(at + 24, true),
      offset: dir.getUint32(at + 42, true),
    };
    if (entry.offset + 30 + entry.packed > directoryOffset) return damaged(name, `${entry.name} points past its data`);
    if (!entry.name.endsWith('/')) entries.push(entry);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return { ok: true, entries };
}

// The base name of an entry, without the folders it is in.
export const baseName = (entry) => entry.name.slice(entry.name.lastIndexOf('/') + 1);

// The entries that may be the ROM image: those named as ROM images are, or,
// when none is, every file in the zip.
export function romCandidates(entries) {
  const named = entries.filter((entry) => kRomLike.test(entry.name));
  return named.length > 0 ? named : entries;
}

// Unpacks an entry of the zip in file, within the budget, and checks its
// CRC-32: { ok: true, file } (a File named after the entry), or { ok: false, reason }.
export async function unpack(file, entry) {
  const { name } = file;
  const what = `${baseName(entry)} in ${name}`;
  if (entry.flags & 1) {
    return { ok: false, reason: `${what} is encrypted: unpack it with its password in an unzip program and choose that.` };
  }
  if (entry.method !== 0 && entry.method !== 8) {
    return { ok: false, reason: `${what} is packed in a way this page does not unpack (method ${entry.method}): ` +
                                'unpack it with an unzip program and choose that.' };
  }
  if (entry.size > kZipEntryBudget) {
    return { ok: false, reason: `${what} would unpack to ${entry.size.toLocaleString('en')} bytes, more than the ` +
                                `${kBudgetWords} this page unpacks: it is not a ROM image of the handheld. Nothing was read from it.` };
  }
  try {
    const local = await bytesOf(file, entry.offset, entry.offset + 30);
    const view = new DataView(local.buffer);
    if (local.length < 30 || view.getUint32(0, true) !== kLocalSignature) return damaged(name, `${baseName(entry)} is not where its table of contents says`);
    const start = entry.offset + 30 + view.getUint16(26, true) + view.getUint16(28, true);
    const packed = file.slice(start, start + entry.packed);
    if (packed.size !== entry.packed) return damaged(name, `${baseName(entry)} is cut short`);
    const parts = [];
    let length = 0;
    let crc = 0xffffffff;
    if (entry.method === 0) {
      if (entry.packed !== entry.size) return damaged(name, `${baseName(entry)}'s sizes disagree`);
      const bytes = new Uint8Array(await packed.arrayBuffer());
      parts.push(bytes);
      length = bytes.length;
      crc = crcUpdate(crc, bytes);
    } else {
      const reader = packed.stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
      for (;;) {
        let chunk;
        try {
          chunk = await reader.read();
        } catch {
          return damaged(name, `${baseName(entry)}'s packed bytes are damaged`);
        }
        if (chunk.done) break;
        length += chunk.value.length;
        // More than it declared: stopped here, whatever more it would make.
        if (length > entry.size) {
          reader.cancel().catch(() => {});
          return { ok: false, reason: `${what} unpacks to more than the ${entry.size.toLocaleString('en')} bytes its ` +
                                      'zip declares: the zip is damaged or made to fill memory. Nothing was read from it.' };
        }
        parts.push(chunk.value);
        crc = crcUpdate(crc, chunk.value);
      }
    }
    if (length !== entry.size) return damaged(name, `${baseName(entry)} unpacks to fewer bytes than it declares`);
    if ((crc ^ 0xffffffff) >>> 0 !== entry.crc) return damaged(name, `${baseName(entry)}'s CRC-32 does not match its bytes`);
    return { ok: true, file: new File(parts, baseName(entry), { type: 'application/octet-stream' }) };
  } catch {
    return { ok: false, reason: `${name} could not be read.` };
  }
}

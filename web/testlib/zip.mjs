// Zip archives written by the tests: entries stored or deflated (by Node's
// zlib), with their sizes and CRC-32 as given, so that damaged archives and
// ones that lie about their sizes can be had.
import { deflateRawSync } from 'node:zlib';
import { crc32 } from './bps.mjs';

// entries: [{ name, bytes, method (0 stored, 8 deflated), size, crc, packed }];
// size and crc override what the archive declares, packed the bytes it holds.
export function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const entry of entries) {
    const name = new TextEncoder().encode(entry.name);
    const method = entry.method ?? 8;
    const packed = entry.packed ?? (method === 8 ? new Uint8Array(deflateRawSync(entry.bytes)) : entry.bytes);
    const crc = entry.crc ?? crc32(entry.bytes);
    const size = entry.size ?? entry.bytes.length;
    const header = (signature, central) => {
      const bytes = new Uint8Array((central ? 46 : 30) + name.length);
      const view = new DataView(bytes.buffer);
      view.setUint32(0, signature, true);
      let at = 4;
      if (central) { view.setUint16(at, 20, true); at += 2; }
      view.setUint16(at, 20, true);
      view.setUint16(at + 2, 0x800, true);
      view.setUint16(at + 4, method, true);
      view.setUint16(at + 8, 0x21, true);
      view.setUint32(at + 10, crc, true);
      view.setUint32(at + 14, packed.length, true);
      view.setUint32(at + 18, size, true);
      view.setUint16(at + 22, name.length, true);
      if (central) view.setUint32(42, offset, true);
      bytes.set(name, central ? 46 : 30);
      return bytes;
    };
    const local = header(0x04034b50, false);
    centrals.push(header(0x02014b50, true));
    locals.push(local, packed);
    offset += local.length + packed.length;
  }
  const directorySize = centrals.reduce((sum, part) => sum + part.length, 0);
  const end = new Uint8Array(22);
  const view = new DataView(end.buffer);
  view.setUint32(0, 0x06054b50, true);
  view.setUint16(8, entries.length, true);
  view.setUint16(10, entries.length, true);
  view.setUint32(12, directorySize, true);
  view.setUint32(16, offset, true);
  return new Uint8Array(Buffer.concat([...locals, ...centrals, end]));
}

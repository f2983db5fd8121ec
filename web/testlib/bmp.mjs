// Pictures made in the tests: BMP files written byte by byte (also broken
// ones), and the reading back of the 16-colour BMP files tileview writes.

// A small deterministic random source, so that a failing case can be made again.
export function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A BMP file. pixel(x, y) gives the value of each pixel, y from the top;
// palette is a list of [red, green, blue]. The other fields make the files
// editors write (larger info headers, fewer palette entries, top-down rows)
// and broken ones (compression, a cut-off end).
export function bmp({ width, height, pixel, palette, bitCount = 4, compression = 0, infoSize = 40,
                      paletteEntries = palette.length, topDown = false, cutAt = null }) {
  const rowBytes = Math.ceil((width * bitCount) / 32) * 4;
  const rows = Math.abs(height);
  const paletteStart = 14 + infoSize;
  const pixelStart = paletteStart + 4 * paletteEntries;
  const size = pixelStart + rowBytes * rows;
  const bytes = new Uint8Array(size);
  const view = new DataView(bytes.buffer);
  bytes[0] = 0x42;
  bytes[1] = 0x4d;
  view.setUint32(2, size, true);
  view.setUint32(10, pixelStart, true);
  view.setUint32(14, infoSize, true);
  view.setInt32(18, width, true);
  view.setInt32(22, topDown ? -rows : height, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, bitCount, true);
  view.setUint32(30, compression, true);
  view.setUint32(34, rowBytes * rows, true);
  view.setUint32(46, paletteEntries, true);
  for (let i = 0; i < paletteEntries; ++i) {
    const [red, green, blue] = palette[i] ?? [0, 0, 0];
    bytes.set([blue, green, red, 0], paletteStart + 4 * i);
  }
  for (let y = 0; y < rows; ++y) {
    const row = pixelStart + rowBytes * (topDown ? y : rows - 1 - y);
    for (let x = 0; x < width; ++x) {
      const value = pixel(x, y);
      if (bitCount === 4) bytes[row + (x >> 1)] |= x % 2 === 0 ? value << 4 : value;
      else if (bitCount === 8) bytes[row + x] = value;
      else if (bitCount === 24) bytes.set([value & 255, (value >> 8) & 255, value >> 16], row + 3 * x);
    }
  }
  return cutAt === null ? bytes : bytes.slice(0, cutAt);
}

export const greyPalette = Array.from({ length: 16 }, (_, i) => [17 * i, 17 * i, 17 * i]);

export function randomPalette(next, entries = 16) {
  return Array.from({ length: entries }, () => [0, 0, 0].map(() => Math.floor(next() * 256)));
}

// A 16-colour BMP file as tileview writes it (40-byte header, 16 entries,
// bottom-up rows) as RGBA pixels from the top, the way a canvas holds them.
export function rgbaOfBmp(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const pixelStart = view.getUint32(10, true);
  const width = view.getInt32(18, true);
  const height = view.getInt32(22, true);
  const rowBytes = width / 2;
  const rgba = [];
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const byte = bytes[pixelStart + (height - 1 - y) * rowBytes + (x >> 1)];
      const value = x % 2 === 0 ? byte >> 4 : byte & 15;
      const entry = 54 + 4 * value;
      rgba.push(bytes[entry + 2], bytes[entry + 1], bytes[entry], 255);
    }
  }
  return { width, height, rgba, value: (x, y) => {
    const byte = bytes[pixelStart + (height - 1 - y) * rowBytes + (x >> 1)];
    return x % 2 === 0 ? byte >> 4 : byte & 15;
  } };
}

// What the page shows of a block whose picture tileview wrote as bmpBytes:
// tileview's picture as RGBA pixels, a card back's slot 0 transparent
// (tileview writes it as magenta).
export function expectedPreview(kind, bmpBytes) {
  const picture = rgbaOfBmp(bmpBytes);
  const rgba = [];
  for (let y = 0; y < picture.height; ++y) {
    for (let x = 0; x < picture.width; ++x) {
      const at = 4 * (y * picture.width + x);
      if (kind === 'cardback' && picture.value(x, y) === 0) rgba.push(0, 0, 0, 0);
      else rgba.push(...picture.rgba.slice(at, at + 4));
    }
  }
  return { width: picture.width, height: picture.height, rgba };
}

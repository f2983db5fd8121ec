// BPS patches made by hand for the tests: a source, then the actions given,
// with the three CRC-32s, so that patches the tools never write can be had.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) crc = crcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function number(value) {
  const out = [];
  for (;;) {
    const low = value % 128;
    value = Math.floor(value / 128);
    if (value === 0) {
      out.push(0x80 | low);
      return out;
    }
    out.push(low);
    value -= 1;
  }
}

const le32 = (n) => [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, n >>> 24];

// A patch from source to target whose actions are: the whole source read as
// it is (when sourceRead), then the target's remaining bytes as one TargetRead;
// metadata (text) as given.
export function bpsPatch(source, target, { sourceRead = true, metadata = '' } = {}) {
  const meta = new TextEncoder().encode(metadata);
  const bytes = [...new TextEncoder().encode('BPS1'), ...number(source.length), ...number(target.length),
                 ...number(meta.length), ...meta];
  let at = 0;
  if (sourceRead && source.length > 0) {
    bytes.push(...number((source.length - 1) * 4));
    at = source.length;
  }
  if (target.length > at) {
    bytes.push(...number((target.length - at - 1) * 4 + 1), ...target.subarray(at));
  }
  bytes.push(...le32(crc32(source)), ...le32(crc32(target)));
  bytes.push(...le32(crc32(bytes)));
  return new Uint8Array(bytes);
}

// A signed offset as BPS writes it after a copy: its size, then its sign.
const offset = (delta) => number(Math.abs(delta) * 2 + (delta < 0 ? 1 : 0));

// A patch from source to target as other patchers write them, with the
// actions skinpatch make never writes: the bytes the target keeps of the
// source read in runs, the first as a SourceRead and those after it as
// SourceCopy (so that it is no read of the whole source at once), the bytes
// that differ from it as TargetRead, and past the source's end runs of one
// byte repeated (8 or more) as one byte read and a TargetCopy of it. With
// wholeRead, a source kept whole is one SourceRead instead, as a skin patch
// has it.
export function copyingPatch(source, target, { wholeRead = false } = {}) {
  const bytes = [...new TextEncoder().encode('BPS1'), ...number(source.length), ...number(target.length), ...number(0)];
  const action = (kind, length) => bytes.push(...number((length - 1) * 4 + kind));
  let sourceAt = 0;
  let targetAt = 0;
  let read = false;
  let at = 0;
  while (at < target.length) {
    let end = at + 1;
    if (at < source.length && target[at] === source[at]) {
      while (end < Math.min(source.length, target.length) && target[end] === source[end]) ++end;
      if (!read && at === 0) {
        if (!wholeRead && end > 1) end = Math.ceil(end / 2);
        action(0, end - at);
        read = true;
      } else {
        action(2, end - at);
        bytes.push(...offset(at - sourceAt));
        sourceAt = end;
      }
    } else if (at < source.length) {
      while (end < Math.min(source.length, target.length) && target[end] !== source[end]) ++end;
      action(1, end - at);
      bytes.push(...target.subarray(at, end));
    } else {
      while (end < target.length && target[end] === target[at]) ++end;
      if (end - at >= 8) {
        action(1, 1);
        bytes.push(target[at]);
        action(3, end - at - 1);
        bytes.push(...offset(at - targetAt));
        targetAt = end - 1;
      } else {
        while (end < target.length && !(end + 8 <= target.length && target.subarray(end, end + 8).every((b) => b === target[end]))) ++end;
        action(1, end - at);
        bytes.push(...target.subarray(at, end));
      }
    }
    at = end;
  }
  bytes.push(...le32(crc32(source)), ...le32(crc32(target)));
  bytes.push(...le32(crc32(bytes)));
  return new Uint8Array(bytes);
}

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
// it is (when sourceRead), then the target's remaining bytes as one TargetRead.
export function bpsPatch(source, target, { sourceRead = true } = {}) {
  const bytes = [...new TextEncoder().encode('BPS1'), ...number(source.length), ...number(target.length), ...number(0)];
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

// Writes abi.js, the numbers JavaScript reads the module by: node abi.mjs SITE_DIR OUTPUT
//
// The built module (romskin.js and romskin.wasm in SITE_DIR) is loaded in Node
// and its table (romskin_abi_table, web/wrapper.cpp) read: every group of
// names and numbers becomes a frozen object, exported under the group's name,
// and kAbiHash is the table's hash, which core.js checks against the module it
// loads.
import { copyFileSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [siteDir, output] = process.argv.slice(2);
if (!output) {
  process.stderr.write('usage: node abi.mjs SITE_DIR OUTPUT\n');
  process.exit(2);
}

// The module's script, loaded from a copy marked as a JavaScript module (Node
// takes a bare .js file for CommonJS) and given the wasm file's bytes.
const copy = mkdtempSync(join(tmpdir(), 'romskin-abi-'));
let module;
try {
  copyFileSync(join(siteDir, 'romskin.js'), join(copy, 'romskin.mjs'));
  const { default: createRomskin } = await import(pathToFileURL(join(copy, 'romskin.mjs')).href);
  module = await createRomskin({ wasmBinary: readFileSync(join(siteDir, 'romskin.wasm')) });
} finally {
  rmSync(copy, { recursive: true, force: true });
}

// A zero-terminated string in the module's memory.
function cString(heap, ptr) {
  let end = ptr;
  while (heap[end] !== 0) ++end;
  return new TextDecoder().decode(heap.subarray(ptr, end));
}

// The table: entries of two string pointers and a number, up to a null group.
const groups = new Map();
const view = new DataView(module.HEAPU8.buffer);
for (let at = module._romskin_abi_table(); view.getUint32(at, true) !== 0; at += 12) {
  const group = cString(module.HEAPU8, view.getUint32(at, true));
  if (!groups.has(group)) groups.set(group, []);
  groups.get(group).push([cString(module.HEAPU8, view.getUint32(at + 4, true)), view.getInt32(at + 8, true)]);
}

const hash = module._romskin_abi_hash() >>> 0;
let text = '// Written by tools/abi.mjs from the module\'s table in web/wrapper.cpp when the page is built: ' +
           'not to be edited.\n';
text += `export const kAbiHash = 0x${hash.toString(16).padStart(8, '0')};\n`;
for (const [group, entries] of groups) {
  text += `export const ${group} = Object.freeze({ ${entries.map(([name, value]) => `${name}: ${value}`).join(', ')} });\n`;
}
writeFileSync(`${output}.part`, text);
renameSync(`${output}.part`, output);

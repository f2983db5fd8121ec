// Writes abi.js, the numbers JavaScript reads the module by: node abi.mjs SITE_DIR OUTPUT
//
// The built module (romskin.js and romskin.wasm in SITE_DIR) is run in Node
// and its table (romskin_abi_table, web/wrapper.cpp) read: each group of
// names and numbers becomes a frozen object exported under the group's name,
// and kAbiHash is the table's hash, which core.js checks the module it loads by.
import { copyFileSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [siteDir, output] = process.argv.slice(2);
if (!output) {
  process.stderr.write('usage: node abi.mjs SITE_DIR OUTPUT\n');
  process.exit(2);
}
// The module's script from a copy named as a JavaScript module (Node takes a bare .js file for CommonJS).
const copy = mkdtempSync(join(tmpdir(), 'romskin-abi-'));
copyFileSync(join(siteDir, 'romskin.js'), join(copy, 'romskin.mjs'));
const { default: createRomskin } = await import(pathToFileURL(join(copy, 'romskin.mjs')).href);
rmSync(copy, { recursive: true, force: true });
const module = await createRomskin({ wasmBinary: readFileSync(join(siteDir, 'romskin.wasm')) });

// The table: entries of two pointers to zero-terminated names and a number, up to a null group.
const heap = module.HEAPU8;
const view = new DataView(heap.buffer);
const text = (ptr) => new TextDecoder().decode(heap.subarray(ptr, heap.indexOf(0, ptr)));
const groups = new Map();
for (let at = module._romskin_abi_table(); view.getUint32(at, true) !== 0; at += 12) {
  const group = text(view.getUint32(at, true));
  groups.set(group, [...(groups.get(group) ?? []), `${text(view.getUint32(at + 4, true))}: ${view.getInt32(at + 8, true)}`]);
}
let js = '// Written by web/tools/abi.mjs from the module\'s table in web/wrapper.cpp: not to be edited.\n' +
         `export const kAbiHash = 0x${(module._romskin_abi_hash() >>> 0).toString(16).padStart(8, '0')};\n`;
for (const [group, entries] of groups) js += `export const ${group} = Object.freeze({ ${entries.join(', ')} });\n`;
writeFileSync(`${output}.part`, js);
renameSync(`${output}.part`, output);

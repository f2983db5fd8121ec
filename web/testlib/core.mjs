// The built module loaded in Node. It is given the wasm file's bytes, since
// Node cannot fetch a file path; and its scripts are loaded from a copy marked
// as JavaScript modules, since Node before 20 takes a bare .js file for CommonJS.
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { siteDir } from './paths.mjs';

export async function loadBuiltCore() {
  const copy = mkdtempSync(join(tmpdir(), 'romskin-module-'));
  for (const file of ['core.js', 'abi.js', 'romskin.js', 'patch-account.js']) copyFileSync(join(siteDir, file), join(copy, file));
  writeFileSync(join(copy, 'package.json'), '{ "type": "module" }\n');
  try {
    const exports = await import(pathToFileURL(join(copy, 'core.js')).href);
    const core = await exports.loadCore({ wasmBinary: readFileSync(join(siteDir, 'romskin.wasm')) });
    // The page's words for what show tells of a patch.
    const { tellPatch } = await import(pathToFileURL(join(copy, 'patch-account.js')).href);
    return { core, tellPatch, ...exports };
  } finally {
    rmSync(copy, { recursive: true, force: true });
  }
}

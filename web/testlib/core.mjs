// The built module loaded in Node: it is given the wasm file's bytes, since
// Node cannot fetch a file path.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { siteDir } from './paths.mjs';

export async function loadBuiltCore() {
  const { loadCore, HeldImage, Kind, Outcome } = await import(pathToFileURL(join(siteDir, 'core.js')).href);
  const core = await loadCore({ wasmBinary: readFileSync(join(siteDir, 'romskin.wasm')) });
  return { core, HeldImage, Kind, Outcome };
}

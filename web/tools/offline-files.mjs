// Writes the page's service worker: node offline-files.mjs SITE_DIR TEMPLATE VERSION OUTPUT
//
// The template's '@FILES@' becomes the list of every file the page needs (the
// files index.html names, the modules and workers its scripts import or
// start, the manifest's icons: site.mjs), and '@CACHE@' the cache's name:
// romskin-<version>-<the first 16 hex digits of a SHA-256 over the files' names and contents>.
import { createHash } from 'node:crypto';
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { basename } from 'node:path';
import { siteFiles } from './site.mjs';

const [root, template, version, output] = process.argv.slice(2);
if (!output) {
  process.stderr.write('usage: node offline-files.mjs SITE_DIR TEMPLATE VERSION OUTPUT\n');
  process.exit(2);
}
const own = basename(output);
let files;
try {
  files = siteFiles(root, 'index.html', { skip: (name) => name === own });
} catch (error) {
  process.stderr.write(`offline-files: ${error.message}\n`);
  process.exit(1);
}
const names = [...files.keys()].sort();
const hash = createHash('sha256');
for (const name of names) hash.update(`${name}\0${files.get(name).length}\0`).update(files.get(name));
const cache = `romskin-${version}-${hash.digest('hex').slice(0, 16)}`;

let text = readFileSync(template, 'utf8');
for (const placeholder of ["'@CACHE@'", "['@FILES@']"]) {
  if (!text.includes(placeholder)) {
    process.stderr.write(`offline-files: ${template} has no ${placeholder}\n`);
    process.exit(1);
  }
}
text = text.replace("'@CACHE@'", () => JSON.stringify(cache).replaceAll('"', "'"))
  .replace("['@FILES@']", () => `[\n${names.map((name) => `  ${JSON.stringify(name)},`).join('\n')}\n]`);
const partial = `${output}.partial`;
writeFileSync(partial, text);
renameSync(partial, output);

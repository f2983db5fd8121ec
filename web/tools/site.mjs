// The built page's files as the browser sees them: which files index.html
// names, which modules its scripts import or start as workers, which files a
// style sheet or the manifest names. Used by the build tools beside it (the
// service worker's list, the single-file page), so that a new script, worker
// or module is found without a change here.
import { readFileSync } from 'node:fs';
import { posix } from 'node:path';

// A reference to one of the site's own files: no scheme, no fragment alone.
export function isLocal(reference) {
  return reference !== '' && !reference.startsWith('#') && !/^[a-z][a-z0-9+.-]*:/i.test(reference);
}

// The file a reference names, relative to the site's root, from a file in folder `from`.
export function resolveReference(from, reference) {
  const path = posix.normalize(posix.join(posix.dirname(from), reference.replace(/[?#].*$/, '')));
  if (path.startsWith('..')) throw new Error(`${from} names ${reference}, outside the page's folder`);
  return path;
}

// The HTML elements of a page with their attributes: { text, name, attributes, start, end }.
export function elements(html) {
  const found = [];
  for (const match of html.matchAll(/<([a-z][a-z0-9-]*)(\s[^>]*)?>/gi)) {
    const attributes = {};
    for (const a of (match[2] ?? '').matchAll(/([a-z-]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))?/gi)) {
      attributes[a[1].toLowerCase()] = a[2] ?? a[3] ?? a[4] ?? '';
    }
    found.push({ text: match[0], name: match[1].toLowerCase(), attributes, start: match.index,
                 end: match.index + match[0].length });
  }
  return found;
}

// The local files an HTML page names in src and href attributes.
export function htmlReferences(html) {
  const names = [];
  for (const element of elements(html)) {
    for (const attribute of ['src', 'href']) {
      const value = element.attributes[attribute];
      if (value !== undefined && isLocal(value)) names.push(value);
    }
  }
  return names;
}

// The local files a style sheet names in url().
export function cssReferences(css) {
  return [...css.matchAll(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g)].map((m) => m[2]).filter(isLocal);
}

// The modules a script imports (static and dynamic, relative specifiers) and
// the files it names with new URL('...', import.meta.url): workers, the
// WebAssembly module.
export function scriptReferences(source) {
  const names = [];
  for (const m of source.matchAll(/^\s*(?:import|export)\b[^'"]*?\bfrom\s*(['"])([^'"]+)\1/gm)) names.push(m[2]);
  for (const m of source.matchAll(/^\s*import\s*(['"])([^'"]+)\1/gm)) names.push(m[2]);
  for (const m of source.matchAll(/(?<![\w$.])import\s*\(\s*(['"])([^'"]+)\1\s*\)/g)) names.push(m[2]);
  for (const m of source.matchAll(/new\s+URL\(\s*(['"])([^'"]+)\1\s*,\s*import\.meta\.url\s*\)/g)) names.push(m[2]);
  for (const m of source.matchAll(/serviceWorker\.register\(\s*(['"])([^'"]+)\1/g)) names.push(m[2]);
  return names.filter(isLocal);
}

// The files a web app manifest names (its icons).
export function manifestReferences(text) {
  const manifest = JSON.parse(text);
  return (manifest.icons ?? []).map((icon) => icon.src).filter(isLocal);
}

export function referencesOf(name, bytes) {
  const text = () => bytes.toString('utf8');
  if (name.endsWith('.html')) return htmlReferences(text());
  if (name.endsWith('.css')) return cssReferences(text());
  if (name.endsWith('.js') || name.endsWith('.mjs')) return scriptReferences(text());
  if (name.endsWith('.webmanifest')) return manifestReferences(text());
  return [];
}

// Every file of the site in folder root that the page at `start` needs, in
// the order they are found, each with its bytes: Map(name -> Buffer). A file
// named but missing stops the build with a message.
export function siteFiles(root, start = 'index.html', { skip = () => false } = {}) {
  const files = new Map();
  const pending = [start];
  while (pending.length > 0) {
    const name = pending.shift();
    if (files.has(name) || skip(name)) continue;
    let bytes;
    try {
      bytes = readFileSync(posix.join(root, name));
    } catch {
      throw new Error(`${name} is named by the page but missing from ${root}`);
    }
    files.set(name, bytes);
    for (const reference of referencesOf(name, bytes)) pending.push(resolveReference(name, reference));
  }
  return files;
}

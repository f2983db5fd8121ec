// Makes the page in one file: node single-file.mjs SITE_DIR OUTPUT
//
// index.html of the built site with everything it needs inside it, to open
// straight from the disk with no server and no network: the style sheet in a
// <style> element, pictures as data: URLs, classic scripts inline, and the
// module scripts linked into one classic script (below). Elements marked
// data-hosted-only (the manifest, the service worker's registration) are left
// out; the root element gets data-single-file. The page's CSP is replaced by
// one that allows exactly the inline script and style (by their hashes), the
// WebAssembly module, pictures from data: and blob: URLs and workers from
// blob: URLs, and no connection at all.
//
// The modules. Each module the entry scripts import, statically or not, and
// each script named by new URL('...', import.meta.url) (a worker) becomes a
// function in one bundle, romskinBundle(entries, base, files): its imports
// become awaited look-ups of the other modules' exports, its exports getters
// (live bindings), import.meta.url its file's URL beside the page. A worker is
// started from a Blob URL holding the bundle's own source with the worker's
// script as entry, as a classic worker. The WebAssembly module is in `files`
// gzipped, as base64, once (the browser's DecompressionStream unpacks it:
// the file is then a third of the size); an emscripten module factory whose
// script names it gets its bytes as wasmBinary, so it is instantiated from
// bytes, never fetched.
// Any other file a script names with new URL() becomes a data: URL.
// Not supported (the build stops with a message): bare module specifiers,
// import cycles that read a binding before it is set, a local reference left
// in the HTML after inlining.
import { createHash } from 'node:crypto';
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { elements, isLocal, resolveReference, scriptReferences } from './site.mjs';

const kTypes = {
  '.svg': 'image/svg+xml', '.png': 'image/png', '.css': 'text/css', '.json': 'application/json',
  '.webmanifest': 'application/manifest+json', '.wasm': 'application/wasm', '.js': 'text/javascript',
};

function fail(text) {
  process.stderr.write(`single-file: ${text}\n`);
  process.exit(1);
}

const dataUrl = (name, bytes) => `data:${kTypes[extname(name)] ?? 'application/octet-stream'};base64,${bytes.toString('base64')}`;

// ---- Modules to functions

// `a, { b, c as d }, * as e` to the pattern of a const declaration.
function importPattern(clause, where) {
  const parts = [];
  let rest = clause.trim();
  let namespace = null;
  const def = rest.match(/^([\w$]+)\s*(,|$)/);
  if (def) {
    parts.push(`default: ${def[1]}`);
    rest = rest.slice(def[0].length).trim();
  }
  const star = rest.match(/^\*\s*as\s+([\w$]+)$/);
  if (star) {
    namespace = star[1];
    rest = '';
  }
  const named = rest.match(/^\{([\s\S]*)\}$/);
  if (named) {
    for (const item of named[1].split(',').map((s) => s.trim()).filter(Boolean)) {
      const [, imported, local] = item.match(/^([\w$]+)(?:\s+as\s+([\w$]+))?$/) ?? fail(`${where}: cannot read import ${item}`);
      parts.push(local ? `${imported}: ${local}` : imported);
    }
    rest = '';
  }
  if (rest !== '') fail(`${where}: cannot read the import clause ${clause}`);
  return { pattern: parts.length > 0 ? `{ ${parts.join(', ')} }` : null, namespace };
}

// A module's source as the body of its function in the bundle; `modules`
// lists the JavaScript files of the site (a new URL() naming one gives its bundle URL).
function moduleBody(name, source, { isModule, siteFile }) {
  const exported = [];   // [exported name, local expression]
  const reexports = [];  // [specifier, names or '*']
  const where = name;
  const specifier = (s) => {
    if (!s.startsWith('./') && !s.startsWith('../')) fail(`${where}: bare module specifier ${s}`);
    return JSON.stringify(resolveReference(name, s));
  };
  let body = source;
  // Files named beside the module.
  body = body.replace(/new\s+URL\(\s*(['"])([^'"]+)\1\s*,\s*import\.meta\.url\s*\)/g, (whole, q, reference) => {
    if (!isLocal(reference)) return whole;
    const file = resolveReference(name, reference);
    if (isModule(file)) return `new URL(__bundleUrl(${JSON.stringify(file)}))`;
    if (file.endsWith('.wasm')) return whole;  // given to the module as its bytes
    return `new URL(${JSON.stringify(dataUrl(file, siteFile(file)))})`;
  });
  body = body.replace(/\bimport\.meta\b/g, '__meta');
  body = body.replace(/(?<![\w$.])import\s*\(\s*(['"])([^'"]+)\1\s*\)/g, (_, q, s) => `__import(${specifier(s)})`);
  // Static imports.
  body = body.replace(/^import\s+(?:([^'";]+?)\s+from\s+)?(['"])([^'"]+)\2\s*;?/gm, (_, clause, q, s) => {
    const module = `(await __require(${specifier(s)}))`;
    if (!clause) return `${module};`;
    const { pattern, namespace } = importPattern(clause, where);
    const lines = [];
    if (namespace) lines.push(`const ${namespace} = ${module};`);
    if (pattern) lines.push(`const ${pattern} = ${namespace ?? module};`);
    return lines.join(' ');
  });
  // Exports.
  body = body.replace(/^export\s+\*\s+from\s+(['"])([^'"]+)\1\s*;?/gm, (_, q, s) => {
    reexports.push([specifier(s), '*']);
    return '';
  });
  body = body.replace(/^export\s*\{([^}]*)\}(?:\s*from\s*(['"])([^'"]+)\2)?\s*;?/gm, (_, list, q, s) => {
    const items = list.split(',').map((item) => item.trim()).filter(Boolean).map((item) => {
      const [, local, as] = item.match(/^([\w$]+)(?:\s+as\s+([\w$]+))?$/) ?? fail(`${where}: cannot read export ${item}`);
      return [as ?? local, local];
    });
    if (s) reexports.push([specifier(s), items]);
    else for (const [as, local] of items) exported.push([as, local]);
    return '';
  });
  body = body.replace(/^export\s+default\s+((?:async\s+)?function\b\s*\*?\s*([\w$]+)|class\s+([\w$]+))/gm,
                      (_, declaration, fn, cls) => {
                        exported.push(['default', fn ?? cls]);
                        return declaration;
                      });
  body = body.replace(/^export\s+default\s+/gm, () => {
    exported.push(['default', '__default']);
    return 'const __default = ';
  });
  body = body.replace(/^export\s+((?:async\s+)?function\b\s*\*?\s*([\w$]+)|class\s+([\w$]+)|(?:const|let|var)\s+([\w$]+))/gm,
                      (_, declaration, fn, cls, variable) => {
                        exported.push([fn ?? cls ?? variable, fn ?? cls ?? variable]);
                        return declaration;
                      });
  if (/^export\b/m.test(body)) fail(`${where}: an export this bundle cannot read: ${body.match(/^export\b.*$/m)[0]}`);
  const getters = exported.map(([as, local]) => `${JSON.stringify(as)}: () => ${local}`).join(', ');
  const head = [`__export({ ${getters} });`];
  for (const [s, names] of reexports) {
    if (names === '*') head.push(`__exportAll(await __require(${s}));`);
    else {
      const from = `__from${head.length}`;
      head.push(`const ${from} = await __require(${s}); __export({ ${names.map(([as, local]) => `${JSON.stringify(as)}: () => ${from}[${JSON.stringify(local)}]`).join(', ')} });`);
    }
  }
  return `${head.join('\n')}\n${body}`;
}

// ---- The bundle's own runtime

// Looks up and runs modules, gives emscripten factories their WebAssembly
// bytes, and starts workers from the bundle's own source. It is written out
// as it is (Function.prototype.toString), with the modules put in at /*MODULES*/.
const runtime = String.raw`function romskinBundle(entries, base, files) {
  'use strict';
  const modules = {/*MODULES*/};
  const factories = {/*FACTORIES*/};
  const loaded = new Map();
  const bytesOf = new Map();
  // A gzipped file's bytes from base64, unpacked once.
  function __bytes(name) {
    if (!bytesOf.has(name)) {
      const packed = new Blob([Uint8Array.from(atob(files[name]), (c) => c.charCodeAt(0))]);
      bytesOf.set(name, new Response(packed.stream().pipeThrough(new DecompressionStream('gzip'))).arrayBuffer()
        .then((bytes) => new Uint8Array(bytes)));
    }
    return bytesOf.get(name);
  }
  // The bundle's source with a module of its own as entry, as a Blob URL, made once per module.
  const bundleUrls = new Map();
  function __bundleUrl(name) {
    if (!bundleUrls.has(name)) {
      const source = '(' + romskinBundle.toString() + ')(' + JSON.stringify([name]) + ', ' + JSON.stringify(base) +
        ', ' + JSON.stringify(files) + ');\n';
      bundleUrls.set(name, URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    }
    return bundleUrls.get(name);
  }
  const ownUrls = () => new Set(bundleUrls.values());
  // The bundle is a classic script: a worker started from it is a classic worker.
  const Worker = class extends globalThis.Worker {
    constructor(url, options = {}) {
      super(url, ownUrls().has(String(url)) ? { ...options, type: 'classic' } : options);
    }
  };
  function __require(name) {
    let module = loaded.get(name);
    if (module === undefined) {
      const exports = Object.create(null);
      module = { exports, done: null };
      loaded.set(name, module);
      const __export = (getters) => {
        for (const [key, get] of Object.entries(getters)) Object.defineProperty(exports, key, { get, enumerable: true, configurable: true });
      };
      const __exportAll = (other) => {
        for (const key of Object.keys(other)) if (key !== 'default') __export({ [key]: () => other[key] });
      };
      const __meta = { url: new URL(name, base).href };
      module.done = modules[name](__require, (n) => Promise.resolve(__require(n)), __export, __exportAll, __meta, __bundleUrl, Worker)
        .then(() => {
          const wasm = factories[name];
          if (wasm && typeof exports.default === 'function') {
            const factory = exports.default;
            Object.defineProperty(exports, 'default', {
              value: async (options = {}) => factory({ wasmBinary: await __bytes(wasm), ...options }), enumerable: true,
            });
          }
          return exports;
        });
    }
    // A module still being set up (a cycle) is handed out as it is.
    return module.done === null ? module.exports : module.done;
  }
  let chain = Promise.resolve();
  for (const entry of entries) chain = chain.then(() => __require(entry));
  return chain;
}`;

// ---- The page

// The modules the entries need, in the order they are found.
function modulesOf(read, entries) {
  const found = [];
  const pending = [...entries];
  while (pending.length > 0) {
    const name = pending.shift();
    if (found.includes(name)) continue;
    found.push(name);
    for (const reference of scriptReferences(read(name).toString('utf8'))) {
      const file = resolveReference(name, reference);
      if (file.endsWith('.js') || file.endsWith('.mjs')) pending.push(file);
    }
  }
  return found;
}

function bundle(read, entries) {
  const names = modulesOf(read, entries);
  const isModule = (name) => names.includes(name);
  const siteFile = read;
  const modules = [];
  const factories = [];
  const binaries = {};
  for (const name of names) {
    const source = read(name).toString('utf8');
    const body = moduleBody(name, source, { isModule, siteFile });
    modules.push(`${JSON.stringify(name)}: async (__require, __import, __export, __exportAll, __meta, __bundleUrl, Worker) => {\n${body}\n}`);
    for (const m of source.matchAll(/(['"])([^'"/]+\.wasm)\1/g)) {
      const wasm = resolveReference(name, m[2]);
      const entry = `${JSON.stringify(name)}: ${JSON.stringify(wasm)}`;
      if (!factories.includes(entry)) factories.push(entry);
      binaries[wasm] = gzipSync(read(wasm), { level: 9 }).toString('base64');
    }
  }
  const code = runtime.replace('/*MODULES*/', () => `\n${modules.join(',\n')}\n`).replace('/*FACTORIES*/', () => factories.join(', '));
  return `(${code})(${JSON.stringify(entries)}, document.baseURI, ${JSON.stringify(binaries)});\n`;
}

// Text put in a <script> element as it is: no end tag or comment opener inside.
function scriptText(code, where) {
  const safe = code.replace(/<\/(script)/gi, '<\\/$1');
  if (/<!--/.test(safe)) fail(`${where} holds <!--, which an inline script cannot`);
  return safe;
}

const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

function singleFile(root) {
  const cache = new Map();
  const read = (name) => {
    if (!cache.has(name)) {
      try {
        cache.set(name, readFileSync(join(root, name)));
      } catch {
        fail(`${name} is named by the page but missing from ${root}`);
      }
    }
    return cache.get(name);
  };
  const file = (reference) => read(resolveReference('index.html', reference));
  const html = read('index.html').toString('utf8');
  const scripts = [];
  const styles = [];
  const entries = [];
  let out = '';
  let at = 0;
  const found = elements(html);
  const endOf = (element) => {
    // A <script> element ends at its end tag.
    if (element.name !== 'script') return element.end;
    const close = html.indexOf('</script>', element.end);
    if (close < 0) fail('a <script> element with no end tag');
    return close + '</script>'.length;
  };
  for (const element of found) {
    if (element.start < at) continue;
    out += html.slice(at, element.start);
    at = endOf(element);
    const a = element.attributes;
    const local = (value) => value !== undefined && isLocal(value);
    let replacement = element.text;
    if ('data-hosted-only' in a) {
      replacement = '';
    } else if (element.name === 'html') {
      replacement = element.text.replace(/>$/, ' data-single-file>');
    } else if (element.name === 'meta' && (a['http-equiv'] ?? '').toLowerCase() === 'content-security-policy') {
      replacement = '<meta http-equiv="Content-Security-Policy" content="@CSP@">';
    } else if (element.name === 'link' && a.rel === 'modulepreload') {
      replacement = '';
    } else if (element.name === 'link' && a.rel === 'stylesheet' && local(a.href)) {
      let css = file(a.href).toString('utf8');
      css = css.replace(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g,
                        (whole, q, ref) => (isLocal(ref) ? `url("${dataUrl(ref, read(resolveReference(resolveReference('index.html', a.href), ref)))}")` : whole));
      if (/<\/style/i.test(css)) fail(`${a.href} holds </style`);
      styles.push(css);
      replacement = `<style>${css}</style>`;
    } else if (element.name === 'script' && local(a.src)) {
      if (a.type === 'module') {
        entries.push(resolveReference('index.html', a.src));
        replacement = '';
      } else {
        const code = scriptText(file(a.src).toString('utf8'), a.src);
        scripts.push(code);
        replacement = `<script>${code}</script>`;
      }
    } else if (element.name === 'script') {
      replacement = html.slice(element.start, at);  // an inline script stays, with its hash
      scripts.push(html.slice(element.end, at - '</script>'.length));
    } else {
      for (const attribute of ['src', 'href']) {
        if (local(a[attribute])) {
          const url = dataUrl(a[attribute], file(a[attribute]));
          replacement = replacement.replace(`${attribute}="${a[attribute]}"`, `${attribute}="${url}"`);
        }
      }
    }
    out += replacement;
  }
  out += html.slice(at);
  // The modules, after the whole document as module scripts would run.
  if (entries.length > 0) {
    const code = scriptText(bundle(read, entries), 'the bundle');
    scripts.push(code);
    if (!out.includes('</body>')) fail('index.html has no </body>');
    out = out.replace('</body>', () => `<script>${code}</script>\n</body>`);
  }
  const csp = ["default-src 'none'", `script-src ${scripts.map(hash).join(' ')} 'wasm-unsafe-eval'`,
               `style-src ${styles.map(hash).join(' ')}`, 'img-src data: blob:', 'worker-src blob:', "connect-src 'none'",
               "object-src 'none'", "base-uri 'none'", "form-action 'none'"].join('; ');
  if (!out.includes('@CSP@')) fail('index.html has no Content-Security-Policy meta element');
  out = out.replace('@CSP@', () => csp);
  // Nothing left to fetch (the scripts' and style's text aside).
  const markup = out.replace(/(<script[^>]*>)[\s\S]*?<\/script>/g, '$1</script>').replace(/(<style[^>]*>)[\s\S]*?<\/style>/g, '$1</style>');
  for (const element of elements(markup)) {
    for (const attribute of ['src', 'href']) {
      if (element.name !== 'a' && element.attributes[attribute] !== undefined && isLocal(element.attributes[attribute])) {
        fail(`${element.text.slice(0, 80)} still names a file`);
      }
    }
  }
  return out;
}

const [root, output] = process.argv.slice(2);
if (!root || !output) fail('usage: node single-file.mjs SITE_DIR OUTPUT');
let page;
try {
  page = singleFile(root);
} catch (error) {
  fail(error.message);
}
// Written whole or not at all.
const partial = `${output}.partial`;
writeFileSync(partial, page);
renameSync(partial, output);

// The Linux build of the tools, run as a user runs them, on copies of ROM images.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { tool } from './paths.mjs';

export const toolOf = { cardback: 'deckskin', background: 'feltmat' };

export function scratchDir() {
  const dir = mkdtempSync(join(tmpdir(), 'romskin-web-'));
  return { dir, path: (name) => join(dir, name), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function run(name, args, options = {}) {
  return execFileSync(tool(name), args, { encoding: 'utf8', ...options });
}

// A 16-colour BMP file, which the tools take as it is; the page sends every
// other picture through pixfit first.
export function isFourBitBmp(bytes) {
  return bytes.length >= 30 && bytes[0] === 0x42 && bytes[1] === 0x4d && (bytes[28] | (bytes[29] << 8)) === 4;
}

// pixfit's command-line options for the page's choices.
export function pixfitArguments(options = {}) {
  const args = [];
  for (const name of ['scale', 'reduce', 'dither', 'red', 'stretch']) if (options[name]) args.push(`--${name}`);
  if (options.fit !== undefined) args.push('--fit', options.fit);
  if (options.matte !== undefined) args.push('--matte', options.matte.toString(16).padStart(6, '0'));
  return args;
}

// pixfit's message as the module's pixfit words it: the module is built
// without libwebp, so where the Linux pixfit lists WebP among the kinds of
// file it reads, the module's does not (the page reads WebP through the
// browser instead).
export function asInModule(message) {
  return message.replace('PNG, BMP, JPEG, GIF and WebP', 'PNG, BMP, JPEG and GIF');
}

// Runs pixfit in folder dir on the picture file name there; returns the BMP
// file it wrote, or null and its message (as the module words it).
function runPixfit(dir, kind, name, options) {
  const result = spawnSync(tool('pixfit'), [kind, ...pixfitArguments(options), name, 'fitted.bmp'],
                           { cwd: dir, encoding: 'utf8' });
  if (result.status !== 0) return { bmp: null, message: asInModule(result.stderr) };
  return { bmp: join(dir, 'fitted.bmp'), message: result.stdout };
}

// The tools' refusals of a 16-colour BMP file that pixfit's conversion can
// still make into a block: its size, and a card back's 16th colour.
const refusedForPixfit = /^(Error: Bitmap must be \d+x\d+ pixels|Sorry, one color must remain unused)/;

// What the page says instead of pixfit's message when pixfit refuses a
// picture: the same facts in the page's words, with no command-line options.
export function pageText(message) {
  const line = message.replace(/\n$/, '');
  const rules = [
    [/^Picture is (\d+)x(\d+); (a card back|a background) is (\d+)x(\d+) \(give --scale to resize it\)$/,
     (_, w, h, kind, tw, th) => `Error: the picture is ${w} × ${h}; ${kind} is ${tw} × ${th}. Tick "Scale it to size" to resize it.`],
    [/^Picture has (\d+) colours; a card back can have at most 15 \(give --reduce\)$/,
     (_, n) => `Error: the picture has ${n} colours; a card back can have at most 15. Tick "Reduce it to 15 colours" to reduce them.`],
    [/^(.*) is not a picture pixfit reads; it reads PNG, BMP, JPEG and GIF$/,
     (_, name) => `Error: ${name} is not a picture this page reads. Choose a PNG, BMP, JPEG, GIF or WebP picture.`],
    [/^(.*) is a (\w+) file; pixfit reads PNG, BMP, JPEG and GIF \(save it as PNG\)$/,
     (_, name, format) => `Error: ${name} is a ${format} file. This page reads PNG, BMP, JPEG, GIF and WebP pictures, and those this browser shows: save it as PNG first.`],
    [/^(.*) is a (\w+) file of a kind pixfit does not read \(.*\); save it as PNG$/,
     (_, name, format) => `Error: ${name} is a kind of ${format} file this page does not read. Save it as PNG first.`],
    [/^(.*) is a damaged or cut-short (\w+) file$/, (_, name, format) => `Error: ${name} is a damaged or cut-short ${format} file.`],
    [/^(.*) is too large: pixfit reads pictures of up to 8192 pixels a side$/,
     (_, name) => `Error: ${name} is too large. Pictures of up to 8192 pixels a side can be used.`],
    [/^Not enough memory to convert (.*)$/, (_, name) => `Error: this browser tab has not enough memory to convert ${name}.`],
  ];
  for (const [pattern, text] of rules) if (pattern.test(line)) return line.replace(pattern, text);
  return `Error: ${line}`;
}

// Does with the tools what the page does with each picture ({ kind, name,
// bytes, options }) in turn, against a copy of rom (bytes): a 16-colour BMP
// file goes to deckskin or feltmat as it is, any other picture through pixfit
// first. Returns the message the page must show for each and the ROM image
// afterwards. With asPage, what the page does beyond the tools: a 16-colour
// BMP file the tools refuse for its size or colours goes through pixfit (with
// the picture's options), and pixfit's refusals are said in the page's words.
export function appendWithTools(rom, pictures, { asPage = false } = {}) {
  const scratch = scratchDir();
  try {
    const romPath = scratch.path('game.gba');
    writeFileSync(romPath, rom);
    const messages = pictures.map(({ kind, name, bytes, options }, i) => {
      const dir = scratch.path(String(i));
      mkdirSync(dir);
      writeFileSync(join(dir, name), bytes);
      let bitmap = join(dir, name);
      if (isFourBitBmp(bytes)) {
        if (!asPage) return run(toolOf[kind], [bitmap, romPath]);
        // Tried on a copy first: a refusal leaves the image as it was anyway.
        const copy = join(dir, 'try.gba');
        writeFileSync(copy, new Uint8Array(0));
        const tried = run(toolOf[kind], [bitmap, copy]);
        if (!refusedForPixfit.test(tried)) return run(toolOf[kind], [bitmap, romPath]);
      }
      const fitted = runPixfit(dir, kind, name, options);
      if (fitted.bmp === null) return asPage ? `${pageText(fitted.message)}\n` : fitted.message;
      bitmap = fitted.bmp;
      return run(toolOf[kind], [bitmap, romPath]);
    });
    return { messages, rom: new Uint8Array(readFileSync(romPath)) };
  } finally {
    scratch.remove();
  }
}

// tileview's listing of a ROM image (bytes), and the pictures it writes for
// its blocks, by file name (cardback-OOOOOOOO.bmp, background-OOOOOOOO.bmp).
export function tileview(rom) {
  const scratch = scratchDir();
  try {
    const romPath = scratch.path('game.gba');
    writeFileSync(romPath, rom);
    const listing = run('tileview', [romPath]);
    const out = scratch.path('pictures');
    mkdirSync(out);
    run('tileview', [romPath, out]);
    const pictures = new Map(readdirSync(out).map((name) => [name, new Uint8Array(readFileSync(join(out, name)))]));
    return { listing, pictures };
  } finally {
    scratch.remove();
  }
}

// The cases of cases (pictures as appendWithTools takes them) that take
// different branches of the page: one for each kind, way in (as it is or
// through pixfit), message (the file's name and the numbers aside) and, for a
// block added, its form. Each comes with what the tools make of it against rom.
export function branchCases(rom, cases, { asPage = false } = {}) {
  const chosen = new Map();
  for (const picture of cases) {
    const expected = appendWithTools(rom, [picture], { asPage });
    const message = expected.messages[0].replaceAll(picture.name, '<name>').replace(/\d+/g, '#');
    const added = expected.rom.length > rom.length;
    const form = added ? run('tileview', [writeScratch(expected.rom)]).trim().split(' ').pop() : '';
    const key = [picture.kind, isFourBitBmp(picture.bytes) ? 'bmp' : 'pixfit', message, form].join('|');
    if (!chosen.has(key)) chosen.set(key, { picture, expected });
  }
  return [...chosen.values()];
}

// rom written to a file of its own, for a tool to read; the file is removed when the process ends.
const scratchFiles = scratchDir();
process.on('exit', () => scratchFiles.remove());
let scratchCount = 0;
function writeScratch(bytes) {
  const path = scratchFiles.path(`${++scratchCount}.gba`);
  writeFileSync(path, bytes);
  return path;
}

// unskin (with --all when all) on a copy of rom (bytes): its exit status,
// what it printed and the image afterwards.
export function unskin(rom, { all = false } = {}) {
  const scratch = scratchDir();
  try {
    const romPath = scratch.path('game.gba');
    writeFileSync(romPath, rom);
    const result = spawnSync(tool('unskin'), [...(all ? ['--all'] : []), romPath], { encoding: 'utf8' });
    return { status: result.status, stdout: result.stdout, stderr: result.stderr,
             rom: new Uint8Array(readFileSync(romPath)) };
  } finally {
    scratch.remove();
  }
}

// skinpatch make on the two images (bytes), as game.gba and game-custom.gba
// in the folder it runs in, with the title, author and note given: its exit
// status, what it printed and the patch (null when it wrote none).
export function skinpatchMake(original, customised, fields = {}) {
  const scratch = scratchDir();
  try {
    writeFileSync(scratch.path('game.gba'), original);
    writeFileSync(scratch.path('game-custom.gba'), customised);
    const options = Object.entries(fields).flatMap(([field, text]) => [`--${field}`, text]);
    const result = spawnSync(tool('skinpatch'), ['make', ...options, 'game.gba', 'game-custom.gba', 'game-custom.bps'],
                             { cwd: scratch.dir, encoding: 'utf8' });
    const patch = result.status === 0 ? new Uint8Array(readFileSync(scratch.path('game-custom.bps'))) : null;
    return { status: result.status, stdout: result.stdout, stderr: result.stderr, patch };
  } finally {
    scratch.remove();
  }
}

// skinpatch show on a patch (bytes) named name, and on a ROM image (bytes)
// named romName if rom is given, in the folder it runs in: its exit status,
// what it printed on standard output and on standard error, the lines of the
// blocks it lists and the pictures it writes for them (a second run, with an
// output folder), by file name.
export function skinpatchShow(patch, name = 'game-custom.bps', { rom = null, romName = 'game.gba' } = {}) {
  const scratch = scratchDir();
  try {
    writeFileSync(scratch.path(name), patch);
    const names = [name];
    if (rom !== null) {
      writeFileSync(scratch.path(romName), rom);
      names.push(romName);
    }
    const result = spawnSync(tool('skinpatch'), ['show', ...names], { cwd: scratch.dir, encoding: 'utf8' });
    const lines = result.stdout.split('\n').filter((line) => /^[0-9a-f]{8} /.test(line));
    mkdirSync(scratch.path('pictures'));
    spawnSync(tool('skinpatch'), ['show', ...names, 'pictures'], { cwd: scratch.dir, encoding: 'utf8' });
    const out = scratch.path('pictures');
    const pictures = new Map(readdirSync(out).map((file) => [file, new Uint8Array(readFileSync(join(out, file)))]));
    return { status: result.status, stdout: result.stdout, stderr: result.stderr, lines, pictures, name, romName };
  } finally {
    scratch.remove();
  }
}

// What the page must say of a patch, line by line, for what skinpatch show
// said of it (skinpatchShow): the same facts and verdicts in the page's words.
// The lines before the blocks' (title, author, note with its lines, the
// original expected, what the ROM image is to it, another tool's), then how
// many blocks it adds or why none are listed, then the blocks' lines.
// shown is how many blocks the page shows, when fewer than it lists.
export function pageAccount(expected, { shown = Infinity } = {}) {
  const said = expected.stdout.split('\n');
  said.pop();  // after the last newline
  const about = [];
  for (const line of said) {
    if (/^[0-9a-f]{8} /.test(line)) continue;
    if (line.startsWith('  ')) {
      about[about.length - 1] += `\n${line.slice(2)}`;  // a note's next line, its indent taken off
      continue;
    }
    const field = /^(title|author|note): (.*)$/s.exec(line);
    const original = /^original: (\d+) bytes, CRC32 ([0-9a-f]{8})$/.exec(line);
    const result = /^result: (\d+) bytes, CRC32 ([0-9a-f]{8})$/.exec(line);
    if (field) about.push(`${field[1][0].toUpperCase()}${field[1].slice(1)}: ${field[2]}`);
    else if (original) about.push(`For the original ROM image of ${original[1]} bytes, CRC32 ${original[2]}.`);
    else if (result) about.push(`It makes a patched image of ${result[1]} bytes, CRC32 ${result[2]}.`);
    else if (line.startsWith('made by another tool: ')) about.push(`Made by another tool: ${line.slice(22)}.`);
    else about.push(`${line}.`);  // what the ROM image is to the patch
  }
  let status;
  if (expected.status === 0) {
    const count = expected.lines.length;
    const what = `${count} ${count === 1 ? 'block' : 'blocks'}`;
    status = count > shown ? `${expected.name} adds ${what}; the first ${shown} are shown.`
      : `${expected.name} adds ${what}.`;
  } else {
    status = `${expected.stderr.replace(/\n$/, '')
      .replace(/: it copies from the original; give the original to see what it adds \(skinpatch show .* ROM\)$/,
               ': it copies from the original. Choose the original ROM image under 1 to see what it adds')
      .replace(/ bytes show looks at: /, ' bytes the page looks at: ')}.`;
  }
  return [...about, status, ...expected.lines.slice(0, shown)];
}

// skinpatch apply of the patches ({ name, bytes }) in one run, in their order,
// to the ROM image romName (bytes): its exit status, what it said and the
// image it wrote (null if none).
function applyInScratch(patches, romName, rom) {
  const scratch = scratchDir();
  try {
    for (const { name, bytes } of patches) writeFileSync(scratch.path(name), bytes);
    writeFileSync(scratch.path(romName), rom);
    const result = spawnSync(tool('skinpatch'), ['apply', ...patches.map(({ name }) => name), romName, 'out.gba'],
                             { cwd: scratch.dir, encoding: 'utf8' });
    let out = null;
    try {
      out = new Uint8Array(readFileSync(scratch.path('out.gba')));
    } catch {
      // none written
    }
    return { status: result.status, stdout: result.stdout, stderr: result.stderr, out };
  } finally {
    scratch.remove();
  }
}

// skinpatch apply of a patch (bytes) to a ROM image (bytes), named as given:
// its exit status, what it said, and the image it wrote (null if none).
export function skinpatchApply(patch, rom, { patchName = 'skin.bps', romName = 'game.gba' } = {}) {
  return applyInScratch([{ name: patchName, bytes: patch }], romName, rom);
}

// skinpatch apply of several patches (bytes) in one run to a ROM image:
// its exit status, what it said and the image it wrote (null if none).
export function skinpatchApplyStack(patches, rom) {
  return applyInScratch(patches.map((bytes, i) => ({ name: `skin${i + 1}.bps`, bytes })), 'game.gba', rom);
}

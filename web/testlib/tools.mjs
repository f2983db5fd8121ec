// The Linux build of the tools, run as a user runs them, on copies of ROM images.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { tool } from './paths.mjs';

export const toolOf = { cardback: 'deckskin', background: 'feltmat' };

export function scratchDir() {
  const dir = mkdtempSync(join(tmpdir(), 'romskin-web-'));
  return { dir, path: (name) => join(dir, name), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function run(name, args) {
  return execFileSync(tool(name), args, { encoding: 'utf8' });
}

// Runs the kind's tool on each picture ({ kind, name, bytes }) in turn against
// a copy of rom (bytes), as a user would; returns the messages printed and the
// ROM image afterwards.
export function appendWithTools(rom, pictures) {
  const scratch = scratchDir();
  try {
    const romPath = scratch.path('game.gba');
    writeFileSync(romPath, rom);
    const messages = pictures.map(({ kind, name, bytes }, i) => {
      const path = scratch.path(`${i}-${name}`);
      writeFileSync(path, bytes);
      return run(toolOf[kind], [path, romPath]);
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

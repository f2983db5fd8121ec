// Where the tests find the built page, the Linux tools they compare it with,
// the project's pictures and the browser.
import { accessSync, constants, existsSync } from 'node:fs';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The folder the web page was built into (cmake --workflow --preset web).
export const siteDir = resolve(process.env.ROMSKIN_WEB_DIR ?? join(sourceDir, 'build', 'web'));

// A build folder of the Linux tools (cmake --workflow --preset test builds build/release).
export const toolsDir = resolve(process.env.ROMSKIN_TOOLS_DIR ?? join(sourceDir, 'build', 'release'));

export function tool(name) {
  const path = join(toolsDir, name, name);
  if (!existsSync(path)) {
    throw new Error(`${path} is missing: build the tools first (cmake --workflow --preset test), ` +
                    'or set ROMSKIN_TOOLS_DIR to their build folder');
  }
  return path;
}

export const samplesDir = join(sourceDir, 'samples');
export const testDataDir = join(sourceDir, 'tests', 'data');

// Chromium from CHROMIUM_PATH, or the first chromium on PATH.
export function chromiumPath() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {
        // not here
      }
    }
  }
  throw new Error('chromium was not found on PATH (Debian: apt-get install chromium), ' +
                  'or set CHROMIUM_PATH');
}

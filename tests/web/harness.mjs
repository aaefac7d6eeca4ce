// What the browser tests share: a static file server for the site, headless
// Chromium driven by playwright-core, and reading the game's screen.
import { spawnSync } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..');
// playwright-core is installed with the page's packages.
const { chromium } = createRequire(path.join(repo, 'web', 'package.json'))('playwright-core');

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
};

// Serves the folder on the loopback address; resolves to { url, close }.
export function serve(root) {
  const server = createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (!file.startsWith(root + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': contentTypes[path.extname(file)] || 'application/octet-stream' });
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

function onPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      if (existsSync(candidate)) return candidate;
    }
  }
  throw new Error(`none of ${names.join(', ')} is on the PATH (apt-get install chromium)`);
}

// Headless Chromium with a fresh profile; resolves to { context, close }.
export async function launch() {
  const profile = mkdtempSync(path.join(tmpdir(), 'tallybot-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: onPath(['chromium', 'chromium-browser']),
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The screen as window.tallybot gives it: 25 lines, or null before the
// program runs.
export async function screenLines(page) {
  const text = await page.evaluate(() => (window.tallybot ? window.tallybot.screen() : null));
  return text === null ? null : text.split('\n').slice(0, 25);
}

// Waits until the screen satisfies check(lines); returns the lines.
export async function waitForScreen(page, check, what, timeout = 20000) {
  const end = Date.now() + timeout;
  let lines = null;
  let failure = '';
  for (;;) {
    try {
      lines = await screenLines(page);
      failure = '';
    } catch (error) {
      // A page being loaded again has no context to evaluate in for a moment.
      lines = null;
      failure = error.message;
    }
    if (lines && check(lines)) return lines;
    if (Date.now() > end) {
      const shown = lines ? lines.join('\n') : `(nothing yet) ${failure}`;
      throw new Error(`timed out waiting for ${what}; the screen shows:\n${shown}`);
    }
    await page.waitForTimeout(50);
  }
}

// Runs the native program headless and returns the body of each dump
// (without its header line), in order.
export function headlessDumps(binary, script, extraArgs = []) {
  const run = spawnSync(binary, ['--headless', '-', ...extraArgs], { input: script, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`${binary} failed (${run.status}): ${run.stderr}`);
  const dumps = [];
  for (const part of run.stdout.split(/^@\w+ [^\n]*\n/m).slice(1)) dumps.push(part);
  return dumps;
}

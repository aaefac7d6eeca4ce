// What the browser tests share: a static file server for the site, headless
// Chromium driven by playwright-core, reading the game's screen, and what
// the canvas must show of it.
import { spawn, spawnSync } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..');
// playwright-core is installed with the page's packages; it is loaded by the
// first test that starts a browser, so that tests without one run without it.
let chromium = null;
function browserType() {
  if (!chromium) ({ chromium } = createRequire(path.join(repo, 'web', 'package.json'))('playwright-core'));
  return chromium;
}

const contentTypes = {
  '.hex': 'text/plain; charset=utf-8',
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

// Serves the folder on the loopback address; resolves to { url, close }.
export function serve(root, onRequest = () => {}) {
  const server = createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    onRequest(name);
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
// options go to the browser context (a viewport, touch, a device's pixel
// ratio).
export async function launch(options = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), 'tallybot-chromium-'));
  const context = await browserType().launchPersistentContext(profile, {
    ...options,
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

// The title, and the spreadsheet frame (column letters on row 4, row numbers
// down the side) with the maze and the player on J16 (screen row 20).
export const hasTitle = (lines) => lines.some((line) => line.includes('T A L L Y B O T'));
export const hasBoard = (lines) =>
  /^ {6}A {3}B {3}C/.test(lines[3]) && /^ {2}1 /.test(lines[4]) && /^ 20 /.test(lines[23]) &&
  lines[19].includes('████') && lines[4].includes('10') && lines[5].includes('50');

// The PC's glyph table, from its source (web/font/cp437-8x16.hex, which the
// build turns into the bytes the page loads): 256 glyphs of 16 rows of 8 dots.
export function readGlyphs() {
  const glyphs = [];
  for (const line of readFileSync(path.join(repo, 'web', 'font', 'cp437-8x16.hex'), 'ascii').split('\n')) {
    const m = /^([0-9A-F]{2}) ([0-9A-F]{32})$/.exec(line);
    if (m) glyphs[parseInt(m[1], 16)] = Array.from({ length: 16 }, (_, r) => parseInt(m[2].substr(2 * r, 2), 16));
  }
  return glyphs;
}

// The 24-bit colour of a 6-bit EGA palette value rgbRGB.
export function egaToRgb(v) {
  const level = (high, low) => ((v >> high) & 1) * 0xaa + ((v >> low) & 1) * 0x55;
  return [level(2, 5), level(1, 4), level(0, 3)];
}

// Where each of count equal parts of size pixels begins, and the end.
const edges = (count, size) =>
  Array.from({ length: count + 1 }, (_, k) => Math.floor((2 * k * size + count) / (2 * count)));

// What a cell of the canvas must show, pixel by pixel, as [r, g, b] rows:
// the glyph's 9x16 dots spread over the cell (the 9th column repeating the
// 8th for codes C0-DF, blank for the others; a cell of 8 pixels has no 9th),
// fg where a dot is set.
export function expectedCell(glyphs, code, fg, bg, cellWidth, cellHeight) {
  const xs = edges(cellWidth < 9 ? 8 : 9, cellWidth);
  const ys = edges(16, cellHeight);
  const dot = (spans, p) => spans.findIndex((start, d) => start <= p && p < spans[d + 1]);
  const rows = [];
  for (let y = 0; y < cellHeight; ++y) {
    const bits = glyphs[code][dot(ys, y)];
    const row = [];
    for (let x = 0; x < cellWidth; ++x) {
      const d = dot(xs, x);
      const set = d < 8 ? (bits >> (7 - d)) & 1 : code >= 0xc0 && code <= 0xdf ? bits & 1 : 0;
      row.push(set ? fg : bg);
    }
    rows.push(row);
  }
  return rows;
}

// The pixels of the canvas in the cell at row, column (from 1), as [r, g, b] rows.
export async function cellPixels(page, row, column) {
  return page.evaluate(([r, c]) => {
    const canvas = document.getElementById('screen');
    const { cellWidth: w, cellHeight: h } = window.tallybot.layout();
    const data = canvas.getContext('2d').getImageData((c - 1) * w, (r - 1) * h, w, h).data;
    const rows = [];
    for (let y = 0; y < h; ++y) {
      const line = [];
      for (let x = 0; x < w; ++x) line.push([data[4 * (y * w + x)], data[4 * (y * w + x) + 1], data[4 * (y * w + x) + 2]]);
      rows.push(line);
    }
    return rows;
  }, [row, column]);
}

// The attribute byte of the cell at row, column (from 1) in an attrs dump.
export const attrAt = (attrs, row, column) => parseInt(attrs.split('\n')[row - 1].substr(2 * (column - 1), 2), 16);

// From the title of a game at ?speed=25: a key to start, one dot eaten (so
// that the score makes the tables), then standing still until the name is
// asked for.  press(key) presses a key the way the test plays.
export async function playToNameEntry(page, press) {
  await waitForScreen(page, hasTitle, 'the title');
  await press('Space');
  await waitForScreen(page, hasBoard, 'the board');
  await press('ArrowLeft');
  await waitForScreen(page, (lines) => /Score: +10 /.test(lines[2]), 'the first dot eaten');
  await waitForScreen(page, (lines) => lines[1].includes('Your score is in the top ten!'), 'the name entry', 30000);
}

// tallybot-server on the loopback address with a table of its own in
// scratch, serving site; resolves to { url, process }.
export function startServer(binary, site, scratch, extraArgs = []) {
  const server = spawn(binary, ['--listen', '127.0.0.1:0', '--db', path.join(scratch, 'table.sqlite'), '--site', site,
    ...extraArgs], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (m) resolve({ url: m[1], process: server });
    });
    server.on('exit', (code) => reject(new Error(`tallybot-server ended with ${code}`)));
  });
}

// From the name entry: types name, and waits for the game-over line.
export async function enterName(page, name) {
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
  await waitForScreen(page, (lines) => lines[1].includes('Game over.'), 'the game-over line');
}

// Figures for the browser build, printed as a table: the size of what the
// page loads, the time from navigation to the title, and the CPU that the
// whole browser (every process of it) uses at the title, during play
// standing still and moving, each in turn with the same game with nothing
// painted (?paint=off), whose difference is the display's share; then the
// same with sound beside sound off (?sound=off), at the title, at the
// game-over menu and in play, whose difference is sound's share.  Not a
// test: nothing here passes or fails.
//
//   node tests/web/figures.mjs [SITE] [--sound]      (SITE: build/web/site;
//                                                     --sound: sound's rows only)
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';

import { hasBoard, hasTitle, launch, repo, serve, waitForScreen } from './harness.mjs';

const soundOnly = process.argv.includes('--sound');
const site = path.resolve(process.argv.slice(2).find((arg) => !arg.startsWith('--')) || path.join(repo, 'build', 'web', 'site'));
const Loads = 5;
const Seconds = 20;
const Samples = 3;

const size = (name) => statSync(path.join(site, name)).size;
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
const has = (name) => { try { return statSync(path.join(site, name)).isFile(); } catch { return false; } };

const rows = [];
const modules = readdirSync(path.join(site, 'page')).filter((name) => name.endsWith('.js')).map((name) => `page/${name}`);
const page = ['index.html', 'page.js', ...modules, 'page.css', 'sound.js'].filter(has);
const program = ['tallybot.js', 'tallybot.wasm'];
const font = ['font/cp437-8x16.bin'].filter(has);
const sum = (names) => names.reduce((total, name) => total + size(name), 0);
const sumGz = (names) => names.reduce((total, name) => total + (has(name + '.gz') ? size(name + '.gz') : 0), 0);
rows.push(['the page (' + page.filter((name) => !modules.includes(name)).join(', ') + ', page/*.js)', kib(sum(page))]);
rows.push(['the program (tallybot.js, tallybot.wasm)', kib(sum(program))]);
if (font.length) rows.push(['the glyph table', kib(sum(font))]);
// The manifest's screenshots, which an install dialog shows and the page
// never loads, on a row of their own.
const files = readdirSync(site).filter((name) => statSync(path.join(site, name)).isFile() && !name.endsWith('.gz') &&
  ![...page, ...program].includes(name));
const screenshots = files.filter((name) => name.startsWith('screenshot-'));
const other = files.filter((name) => !screenshots.includes(name));
if (other.length) rows.push([`other files (${other.join(', ')})`, kib(sum(other))]);
rows.push(['all of it, uncompressed', kib(sum([...page, ...program, ...font, ...other]))]);
if (screenshots.length) {
  rows.push([`the manifest's screenshots (${screenshots.join(', ')})`, kib(sum(screenshots))]);
  rows.push(['the whole site with them', kib(sum([...page, ...program, ...font, ...other, ...screenshots]))]);
}
if (sumGz([...page, ...program, ...font])) rows.push(['all of it, the .gz copies', kib(sumGz([...page, ...program, ...font]))]);

// The CPU seconds used so far by every process below this one (the browser
// and all its helpers), from /proc.
const ticksPerSecond = 100;
function treeCpu() {
  const parents = new Map();
  const cpu = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(name), Number(fields[1]));
      cpu.set(Number(name), (Number(fields[11]) + Number(fields[12])) / ticksPerSecond);
    } catch {
      // gone meanwhile
    }
  }
  const inTree = (pid) => {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) if (p === process.pid) return true;
    return false;
  };
  const out = new Map();
  for (const [pid, seconds] of cpu) if (inTree(pid)) out.set(pid, seconds);
  return out;
}
function cpuSince(before) {
  let total = 0;
  for (const [pid, seconds] of treeCpu()) total += seconds - (before.get(pid) || 0);
  return total;
}

const server = await serve(site);
const browser = await launch();
try {
  const percent = (share) => `${(share * 100).toFixed(1)} % of a core`;
  // A run's figures vary by about a point on a shared machine: two forms of
  // the page are measured in turn, Samples times, and each figure is the
  // median with the lowest and highest.
  const spread = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const fixed = (v) => (v * 100).toFixed(1);
    return `${fixed(sorted[Math.floor(sorted.length / 2)])} (${fixed(sorted[0])}-${fixed(sorted[sorted.length - 1])})`;
  };
  if (!soundOnly) {
    // From the start of navigation to the title on the screen, by the page's clock.
    const times = [];
    for (let i = 0; i < Loads; ++i) {
      const tab = await browser.context.newPage();
      await tab.goto(server.url, { waitUntil: 'commit' });
      await tab.waitForFunction(
        () => window.tallybot && (window.tallybot.screen() || '').includes('T A L L Y B O T'),
        null, { polling: 'raf', timeout: 20000 });
      times.push(await tab.evaluate(() => performance.now()));
      await tab.close();
    }
    times.sort((a, b) => a - b);
    rows.push([`load to title, fastest / median / slowest of ${Loads}`,
      `${Math.round(times[0])} / ${Math.round(times[Math.floor(Loads / 2)])} / ${Math.round(times[Loads - 1])} ms`]);
  }

  // The whole browser's CPU over Seconds: at the title, then playing
  // standing still, then moving a cell every tick (left and right in turn,
  // by key events inside the page, as a person's keys come).
  // menu: standing still at ?speed=25 to the game-over menu; click: a click
  // on the page first, which opens the audio as a player's first click or
  // tap does.
  async function measure(label, query, { play = false, move = false, menu = false, click = false, seconds = Seconds } = {}) {
    // A line as each run begins, on standard error: the table comes at the end.
    process.stderr.write(`figures.mjs: ${label}, ${query} (${seconds} s)\n`);
    const tab = await browser.context.newPage();
    await tab.goto(server.url + query);
    await waitForScreen(tab, hasTitle, 'the title');
    if (click) await tab.mouse.click(2, 2);
    if (menu) {
      await tab.keyboard.press('Space');
      await waitForScreen(tab, (lines) => lines[1].includes('Game over.'), 'the game-over menu', 60000);
      await tab.waitForTimeout(5000);
    } else if (play) {
      await tab.keyboard.press('Space');
      await waitForScreen(tab, hasBoard, 'the board');
      await tab.waitForTimeout(5000); // the tune before the game
    } else {
      await tab.waitForTimeout(5000); // the same time for the page to settle after its load
    }
    if (move) {
      await tab.evaluate(() => {
        let left = true;
        window.setInterval(() => {
          const [key, keyCode] = left ? ['ArrowLeft', 37] : ['ArrowRight', 39];
          left = !left;
          const target = document.activeElement || document.body;
          target.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, keyCode, bubbles: true }));
        }, 165);
      });
    }
    await tab.waitForTimeout(1000);
    const before = treeCpu();
    const t0 = Date.now();
    await tab.waitForTimeout(seconds * 1000);
    const share = cpuSince(before) / ((Date.now() - t0) / 1000);
    await tab.close();
    return share;
  }
  if (!soundOnly) {
    const title = await measure('title', '?sound=off');
    rows.push([`the whole browser at the title (${Seconds} s)`, percent(title)]);
    for (const [label, options] of [['standing still', { play: true }], ['moving every tick', { play: true, move: true }]]) {
      const painted = [];
      const bare = [];
      for (let i = 0; i < Samples; ++i) {
        painted.push(await measure(label, '?seed=1&sound=off', options));
        bare.push(await measure(label, '?seed=1&sound=off&paint=off', options));
      }
      rows.push([`the whole browser playing, ${label} (${Samples} x ${Seconds} s)`, `${spread(painted)} % of a core`]);
      rows.push([`  the same with nothing painted`, `${spread(bare)} % of a core`]);
      rows.push([`  the display's share (each run less the bare one after it)`,
        `${spread(painted.map((p, i) => p - bare[i]))} points`]);
    }
  }
  // Sound beside sound off, in turn; the audio opened by the first click or
  // key, as a player opens it.  The page sounds only at ?speed=1, so the
  // menu (reached at ?speed=25) has the audio open and silent, as a menu's
  // is between its beeps.
  for (const [label, query, options] of [
    ['at the title, 5 s after a click', '?seed=1', { click: true }],
    ['at the game-over menu', '?seed=1&speed=25', { click: true, menu: true }],
    ['playing, moving every tick', '?seed=1', { play: true, move: true }],
  ]) {
    const on = [];
    const off = [];
    for (let i = 0; i < Samples; ++i) {
      on.push(await measure(label, query, options));
      off.push(await measure(label, query + '&sound=off', options));
    }
    rows.push([`the whole browser ${label}, with sound (${Samples} x ${Seconds} s)`, `${spread(on)} % of a core`]);
    rows.push([`  the same with sound off`, `${spread(off)} % of a core`]);
    rows.push([`  sound's share (each run less the one without sound after it)`, `${spread(on.map((v, i) => v - off[i]))} points`]);
  }
} finally {
  await browser.close();
  await server.close();
}

const width = Math.max(...rows.map((r) => r[0].length));
for (const [what, figure] of rows) console.log(`${what.padEnd(width)}  ${figure}`);

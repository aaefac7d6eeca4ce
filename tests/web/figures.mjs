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
//   node tests/web/figures.mjs [SITE] --title|--eating [--against OTHER-SITE]
//     --title: the whole browser at the title alone (no click, no key);
//     --eating: sound's share in play that eats dots, a player that wanders
//     the board (a run of ticks each way in turn) so that the eating tones
//     keep coming; with --against, the same figures of another build of the
//     page (the one before a change, say), measured in turn with this one.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';

import { hasBoard, hasTitle, launch, repo, serve, waitForScreen } from './harness.mjs';

const soundOnly = process.argv.includes('--sound');
const titleOnly = process.argv.includes('--title');
const eatingOnly = process.argv.includes('--eating');
const againstAt = process.argv.indexOf('--against');
const against = againstAt > 0 && process.argv[againstAt + 1] ? path.resolve(process.argv[againstAt + 1]) : null;
const site = path.resolve(process.argv.slice(2).find((arg, i, all) => !arg.startsWith('--') && all[i - 1] !== '--against') ||
  path.join(repo, 'build', 'web', 'site'));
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
// The same by the kind of process: the browser, its renderers, the GPU
// process, the audio service and the other utilities (by --type= and
// --utility-sub-type= on their command lines).
function kindOf(pid) {
  try {
    // Chromium's children rewrite their command line as one string.
    const line = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
    const type = (line.find((a) => a.startsWith('--type=')) || '--type=browser').slice(7);
    const sub = line.find((a) => a.startsWith('--utility-sub-type='));
    return sub ? `${type} ${sub.slice(19)}` : type;
  } catch {
    return 'gone';
  }
}
function cpuByKind(before) {
  const out = new Map();
  for (const [pid, seconds] of treeCpu()) {
    const kind = kindOf(pid);
    out.set(kind, (out.get(kind) || 0) + seconds - (before.get(pid) || 0));
  }
  return out;
}
// The CPU seconds of the renderers' threads so far, by the threads' names
// (the page's main thread, its audio worklet, the audio device's thread...),
// to the nanosecond (/proc/PID/task/TID/schedstat).
function rendererThreads() {
  const out = new Map();
  for (const pid of treeCpu().keys()) {
    if (kindOf(pid) !== 'renderer') continue;
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
        out.set(`${pid}/${tid} ${name}`, ns / 1e9);
      } catch {
        // gone meanwhile
      }
    }
  }
  return out;
}
function threadsSince(before) {
  const out = new Map();
  for (const [key, seconds] of rendererThreads()) {
    const name = key.slice(key.indexOf(' ') + 1);
    out.set(name, (out.get(name) || 0) + seconds - (before.get(key) || 0));
  }
  return out;
}

const server = await serve(site);
const otherServer = against ? await serve(against) : null;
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
  if (!soundOnly && !titleOnly && !eatingOnly) {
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
  async function measure(label, query, { play = false, move = false, wander = false, menu = false, click = false,
    seconds = Seconds, url = server.url } = {}) {
    // A line as each run begins, on standard error: the table comes at the end.
    process.stderr.write(`figures.mjs: ${label}, ${url}${query} (${seconds} s)\n`);
    const tab = await browser.context.newPage();
    await tab.goto(url + query);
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
    if (wander) {
      // Six ticks right, two down, six left, two up, and so on with the
      // turns shifted each round: the player keeps reaching dots it has not
      // eaten, and the eating tones keep the audio awake as in real play.
      await tab.evaluate(() => {
        const keys = [['ArrowRight', 39], ['ArrowDown', 40], ['ArrowLeft', 37], ['ArrowUp', 38]];
        const runs = [6, 2, 6, 2, 9, 3, 9, 3];
        let step = 0;
        let run = 0;
        let left = runs[0];
        window.setInterval(() => {
          const [key, keyCode] = keys[run % 4];
          const target = document.activeElement || document.body;
          target.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, keyCode, bubbles: true }));
          if (--left === 0) {
            run += 1;
            left = runs[(run + step) % runs.length];
            if (run % 4 === 0) step += 1;
          }
        }, 165);
      });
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
    const threadsBefore = rendererThreads();
    const before = treeCpu();
    const t0 = Date.now();
    // How much of the time the audio ran (not asleep for silence), looked
    // at every half second: the eating play's tones keep it awake.
    let awake = 0;
    let looks = 0;
    const watch = setInterval(async () => {
      try {
        const sound = await tab.evaluate(() => window.tallybot.sound());
        looks += 1;
        if (sound.running && !sound.asleep) awake += 1;
      } catch {
        // the tab is closing
      }
    }, 500);
    await tab.waitForTimeout(seconds * 1000);
    clearInterval(watch);
    const elapsed = (Date.now() - t0) / 1000;
    lastKinds = new Map([...cpuByKind(before)].map(([kind, seconds]) => [kind, seconds / elapsed]));
    for (const [name, seconds] of threadsSince(threadsBefore)) lastKinds.set(`renderer thread ${name}`, seconds / elapsed);
    const share = cpuSince(before) / elapsed;
    await tab.close();
    lastAwake = looks ? awake / looks : 0;
    return share;
  }
  let lastAwake = 0;
  let lastKinds = new Map();
  const sites = [['', server.url], ...(otherServer ? [[' (--against)', otherServer.url]] : [])];
  if (titleOnly) {
    const shares = sites.map(() => []);
    for (let i = 0; i < Samples; ++i)
      for (const [k, [, url]] of sites.entries()) shares[k].push(await measure('title', '?sound=off', { url }));
    for (const [k, [name]] of sites.entries())
      rows.push([`the whole browser at the title${name} (${Samples} x ${Seconds} s)`, `${spread(shares[k])} % of a core`]);
  }
  if (eatingOnly) {
    const on = sites.map(() => []);
    const off = sites.map(() => []);
    const awake = sites.map(() => []);
    const kinds = sites.map(() => new Map()); // sound's share by kind of process, summed
    for (let i = 0; i < Samples; ++i) {
      for (const [k, [, url]] of sites.entries()) {
        on[k].push(await measure('playing, eating', '?seed=1', { play: true, wander: true, url }));
        awake[k].push(lastAwake);
        const withSound = lastKinds;
        off[k].push(await measure('playing, eating', '?seed=1&sound=off', { play: true, wander: true, url }));
        for (const kind of new Set([...withSound.keys(), ...lastKinds.keys()]))
          kinds[k].set(kind, (kinds[k].get(kind) || 0) + ((withSound.get(kind) || 0) - (lastKinds.get(kind) || 0)) / Samples);
      }
    }
    for (const [k, [name]] of sites.entries()) {
      rows.push([`the whole browser playing, eating, with sound${name} (${Samples} x ${Seconds} s)`, `${spread(on[k])} % of a core`]);
      rows.push([`  the same with sound off`, `${spread(off[k])} % of a core`]);
      rows.push([`  sound's share (each run less the one without sound after it)`, `${spread(on[k].map((v, j) => v - off[k][j]))} points`]);
      rows.push([`  the share of the time the audio ran`, `${spread(awake[k])} %`]);
      for (const [kind, share] of [...kinds[k]].sort((a, b) => b[1] - a[1]))
        if (Math.abs(share) >= 0.0005)
          rows.push([`  sound's share in the ${kind}${kind.includes(' thread ') ? '' : ' process(es)'}, the mean`,
            `${(share * 100).toFixed(1)} points`]);
    }
  }
  if (!soundOnly && !titleOnly && !eatingOnly) {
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
  for (const [label, query, options] of titleOnly || eatingOnly ? [] : [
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
  if (otherServer) await otherServer.close();
}

const width = Math.max(...rows.map((r) => r[0].length));
for (const [what, figure] of rows) console.log(`${what.padEnd(width)}  ${figure}`);

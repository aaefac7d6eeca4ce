// Every finished game reaches the server's table: the page served by
// tallybot-server, installed (under its service worker), keeps each run's
// replay until the server has entered it, so that a reload, another page,
// a tab closed in the middle of the next game, no network, a busy server
// or one that asks to wait loses no game and enters none twice; a replay
// the server refuses is said and dropped.  The worker keeps every file
// the server's page loads, the panel shows the last table it read when the
// server is gone, and a server that takes connections and answers nothing
// still lets the installed page load.
//
//   node --test tests/web/    (or make web-test)
// TALLYBOT_SITE: the built site; TALLYBOT_NATIVE: the native program, with
// tallybot-server beside it.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { enterName, hasBoard, hasTitle, launch, playToNameEntry, repo, startServer, waitForScreen } from './harness.mjs';

const site = path.resolve(process.env.TALLYBOT_SITE || path.join(repo, 'build', 'web', 'site'));
const native = path.resolve(process.env.TALLYBOT_NATIVE || path.join(repo, 'build', 'release', 'tallybot'));
const serverBinary = path.join(path.dirname(native), 'tallybot-server');
const skip = !existsSync(serverBinary) && `no ${serverBinary} (bash tools/deps.sh server)`;

const servers = [];
let scratch;

before(() => {
  scratch = mkdtempSync(path.join(tmpdir(), 'tallybot-outbox-'));
});

after(() => {
  for (const server of servers) {
    server.kill('SIGCONT');
    server.kill('SIGTERM');
  }
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// A server with a table of its own.
async function newServer() {
  const dir = mkdtempSync(path.join(scratch, 'server-'));
  const server = await startServer(serverBinary, site, dir);
  servers.push(server.process);
  return server;
}

const game = '?seed=1&speed=25&sound=off';
const press = (page) => (key) => page.keyboard.press(key);
// The names on the server's table, as many times as they are entered.
const tableNames = async (url) => (await (await fetch(url + 'api/scores?limit=100')).json()).scores.map((r) => r.name);
const noteOf = (page) => page.locator('#scores .note').textContent();

// A page of the server under its service worker: loaded once to install
// it, then again so that the worker answers.
async function installedPage(context, url) {
  const page = await context.newPage();
  await page.goto(url + game);
  await waitForScreen(page, hasTitle, 'the title');
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload();
  await page.waitForFunction(() => !!navigator.serviceWorker.controller, null, { timeout: 10000 });
  await waitForScreen(page, hasTitle, 'the title under the worker');
  return page;
}

// Waits until the server's table holds name.
async function waitForName(url, name, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const names = await tableNames(url);
    if (names.includes(name)) return names;
    if (Date.now() > end) throw new Error(`${name} never reached the table: ${JSON.stringify(names)}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

test('a game reaches the table once, under the worker, whether the page is reloaded, left for another or closed in the next game',
  { skip }, async () => {
    const { url } = await newServer();
    // How the page is left after a game of the name; and then a page of the
    // table's address is opened again (a new start sends what waits).
    const cases = [
      { name: 'RELOAD', leave: (page) => page.reload() },
      { name: 'AWAY', leave: async (page) => { await page.goto(url + 'api/scores'); } },
      {
        name: 'CLOSED',
        leave: async (page) => {
          // The next game begins and the tab goes with it.
          await page.keyboard.press('p');
          await waitForScreen(page, hasBoard, 'the second game');
          await page.close();
        },
      },
    ];
    for (const { name, leave } of cases) {
      const browser = await launch();
      try {
        const page = await installedPage(browser.context, url);
        await playToNameEntry(page, press(page));
        await enterName(page, name);
        await leave(page);
        const again = await browser.context.newPage();
        await again.goto(url + game);
        await waitForScreen(again, hasTitle, 'the title again');
        const names = await waitForName(url, name);
        assert.equal(names.filter((n) => n === name).length, 1, `${name} entered more than once: ${names}`);
        // And nothing waits any more.
        await again.waitForFunction(() => !localStorage.getItem('tallybot.outbox'), null, { timeout: 10000 });
      } finally {
        await browser.close();
      }
    }
  });

test('a busy server, one that asks to wait, or no network: the run waits, said, is sent when it may be, and a refusal is final',
  { skip }, async () => {
    const { url } = await newServer();
    // What the server's first answers are (then the real server answers),
    // and whether the network goes away as the run ends.
    const cases = [
      { name: 'BUSY', answers: [[503, 1, 'the server is verifying as many replays as it can']], entered: true },
      { name: 'LIMIT', answers: [[429, 1, 'too many submissions'], [503, 1, 'busy']], entered: true },
      { name: 'NOW', answers: [[503, 3600, 'try again later']], sendNow: true, entered: true },
      { name: 'OFFLINE', offline: true, entered: true },
      { name: 'REFUSED', answers: [[422, null, 'the run parts from the replay at line 7']], entered: false },
    ];
    for (const c of cases) {
      // No worker, so that the test's stand-in answers are the page's own.
      const browser = await launch({ serviceWorkers: 'block' });
      try {
        const page = await browser.context.newPage();
        await page.goto(url + game);
        const posts = [];
        const answers = [...(c.answers || [])];
        await page.route('**/api/replays', async (route) => {
          if (route.request().method() !== 'POST') return route.continue();
          posts.push(Date.now());
          const next = answers.shift();
          if (!next) return route.continue();
          const [status, retry, message] = next;
          return route.fulfill({
            status,
            headers: { 'Content-Type': 'application/json', ...(retry !== null ? { 'Retry-After': String(retry) } : {}) },
            body: JSON.stringify({ error: 'x', message }),
          });
        });
        await playToNameEntry(page, press(page));
        await enterName(page, c.name);
        if (c.offline) await browser.context.setOffline(true);
        await page.keyboard.press('q');
        await page.waitForFunction(() => window.tallybot.state === 'ended', null, { timeout: 20000 });
        if (c.entered) {
          await page.locator('#scores .waiting', { hasText: 'Waiting to send 1 game' }).waitFor({ timeout: 10000 });
          if (c.offline) {
            await page.waitForTimeout(500);
            await browser.context.setOffline(false);
          }
          if (c.sendNow) await page.getByRole('button', { name: 'Send now' }).click();
          await page.waitForFunction(() => /Game 1: place \d+/.test(document.querySelector('#scores .note').textContent),
            null, { timeout: 20000 });
          assert.ok((await tableNames(url)).includes(c.name), c.name);
          assert.equal(await page.locator('#scores .waiting').textContent(), '');
          // Each try again came after the wait the server asked for.
          for (let i = 1; i < posts.length && !c.sendNow; ++i) {
            const asked = (c.answers || [])[i - 1];
            if (asked) assert.ok(posts[i] - posts[i - 1] >= asked[1] * 1000 - 50, `${c.name}: tried again too soon`);
          }
        } else {
          await page.waitForFunction(() => /^Not entered: /.test(document.querySelector('#scores .note').textContent),
            null, { timeout: 20000 });
          assert.equal(await noteOf(page), `Not entered: ${c.answers[0][2]}`);
          await page.waitForTimeout(2000);
          assert.equal(posts.length, 1, 'a refused replay is sent again');
          assert.equal(await page.evaluate(() => localStorage.getItem('tallybot.outbox')), null);
        }
      } finally {
        await browser.context.setOffline(false);
        await browser.close();
      }
    }
  });

test('the worker keeps every file the server\'s page loads; offline it shows the panel with the last table, and keeps the run',
  { skip }, async () => {
    const { url } = await newServer();
    const browser = await launch();
    try {
      // A game on the table first, so that the table last seen has a row.
      const first = await browser.context.newPage();
      await first.goto(url + game);
      await playToNameEntry(first, press(first));
      await enterName(first, 'SEEN');
      await first.keyboard.press('q');
      await waitForName(url, 'SEEN');
      await first.close();

      const page = await browser.context.newPage();
      const asked = new Set();
      page.on('request', (request) => {
        const u = new URL(request.url());
        if (u.origin + '/' === url && !u.pathname.startsWith('/api/')) asked.add(u.pathname.slice(1));
      });
      await page.goto(url + game);
      await waitForScreen(page, hasTitle, 'the title');
      await page.keyboard.press('Space'); // the sound's worklet too
      await page.evaluate(() => navigator.serviceWorker.ready);
      await page.locator('#scores tbody td', { hasText: 'SEEN' }).waitFor();
      assert.ok(asked.has('scores.js') && asked.has('scores.css'), [...asked].join(' '));
      // The worker keeps the page under its folder's address, whatever the options.
      const missing = await page.evaluate(async ([names, base]) => {
        const lacking = [];
        for (const name of names) if (name !== 'sw.js' && !(await caches.match(new URL(name, base).href))) lacking.push(name);
        return lacking;
      }, [[...asked], url]);
      assert.deepEqual(missing, [], 'files the page loads that the worker does not keep');

      await browser.context.setOffline(true);
      await page.reload();
      await waitForScreen(page, hasTitle, 'the title offline');
      await page.locator('#scores').waitFor({ timeout: 10000 });
      await page.waitForFunction(() => /as last seen/.test(document.querySelector('#scores .note').textContent));
      assert.match(await page.locator('#scores tbody').textContent(), /SEEN/);
      // A game played offline waits for the network.
      await page.keyboard.press('Space');
      await waitForScreen(page, hasBoard, 'the board offline');
      await page.keyboard.press('ArrowLeft');
      await waitForScreen(page, (lines) => lines[1].includes('Your score is in the top ten!'), 'the name entry', 30000);
      await enterName(page, 'AWAY');
      await page.keyboard.press('q');
      await page.locator('#scores .waiting', { hasText: 'Waiting to send 1 game' }).waitFor({ timeout: 10000 });
      await browser.context.setOffline(false);
      await waitForName(url, 'AWAY');
    } finally {
      await browser.context.setOffline(false);
      await browser.close();
    }
  });

test('the installed page loads from what the worker keeps when the server takes connections and answers nothing',
  { skip }, async () => {
    const { url, process: server } = await newServer();
    const browser = await launch();
    try {
      const page = await installedPage(browser.context, url);
      server.kill('SIGSTOP');
      try {
        await page.reload({ waitUntil: 'commit', timeout: 20000 });
        await waitForScreen(page, hasTitle, 'the title from the kept copy', 40000);
      } finally {
        server.kill('SIGCONT');
      }
    } finally {
      await browser.close();
    }
  });

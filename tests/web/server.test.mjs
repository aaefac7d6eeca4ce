// The page as tallybot-server serves it: a game played on it is posted to
// the server when the run ends, the place it got is shown, and the table
// beside the game shows a name of markup as the text it is.
//
//   node --test tests/web/    (or make web-test)
// TALLYBOT_SITE: the built site; TALLYBOT_NATIVE: the native program, with
// tallybot-server beside it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { hasBoard, hasTitle, launch, playToNameEntry, repo, screenLines, startServer, waitForScreen } from './harness.mjs';

const site = path.resolve(process.env.TALLYBOT_SITE || path.join(repo, 'build', 'web', 'site'));
const native = path.resolve(process.env.TALLYBOT_NATIVE || path.join(repo, 'build', 'release', 'tallybot'));
const serverBinary = path.join(path.dirname(native), 'tallybot-server');

let server;
let url;
let browser;
let scratch;

before(async () => {
  if (!existsSync(serverBinary)) return;
  scratch = mkdtempSync(path.join(tmpdir(), 'tallybot-server-page-'));
  ({ url, process: server } = await startServer(serverBinary, site, scratch));
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill('SIGTERM');
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('a run played on the server\'s page is entered when it ends, and a name of markup shows as text',
  { skip: !existsSync(serverBinary) && `no ${serverBinary} (bash tools/deps.sh server)` }, async () => {
    const page = await browser.context.newPage();
    await page.goto(url + '?seed=1&speed=25&sound=off');
    await page.locator('#scores').waitFor();
    assert.match(await page.locator('#scores tbody').textContent(), /No games yet/);
    await playToNameEntry(page, (key) => page.keyboard.press(key));
    const name = '<b>X</b>&amp;';
    await page.keyboard.type(name);
    await page.keyboard.press('Enter');
    await page.waitForTimeout(300);
    await page.keyboard.press('q');
    await page.waitForFunction(() => /place 1/.test(document.querySelector('#scores .note').textContent),
      null, { timeout: 30000 });
    assert.equal(await page.locator('#scores .note').textContent(), 'Game 1: place 1 of 1');
    await page.waitForFunction(() => document.querySelectorAll('#scores tbody td').length >= 5);
    const cells = await page.locator('#scores tbody tr').first().locator('td').allTextContents();
    assert.equal(cells[0], '1');
    assert.equal(cells[1], name);
    assert.equal(cells[2], '10');
    assert.equal(await page.locator('#scores b').count(), 0, 'the name is not HTML');
    // The server has it, from the page's replay.
    const table = await (await fetch(url + 'api/scores')).json();
    assert.equal(table.scores.length, 1);
    assert.equal(table.scores[0].name, name);
    await page.close();
  });

test('a long name is cut inside its column, whole in its title, at 1280x800 and 360x640; a name of blanks shows as none',
  { skip: !existsSync(serverBinary) && `no ${serverBinary} (bash tools/deps.sh server)` }, async () => {
    const long = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
    const rows = [
      { place: 1, name: long, score: 123450, level: 12, date: '2027-01-04T10:00:00Z', hash: 'a'.repeat(64), game: 1 },
      { place: 2, name: '   ', score: 10, level: 1, date: '2027-01-04T10:00:00Z', hash: 'b'.repeat(64), game: 1 },
    ];
    for (const [width, height] of [[1280, 800], [360, 640]]) {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width, height });
      await page.route('**/api/scores*', (route) => route.fulfill({
        status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ scores: rows }),
      }));
      await page.goto(url + '?seed=1&sound=off');
      await page.locator('#scores td.name', { hasText: 'ABC' }).waitFor();
      const seen = await page.evaluate(() => {
        const panel = document.getElementById('scores').getBoundingClientRect();
        const names = [...document.querySelectorAll('#scores td.name')];
        const cells = [...document.querySelectorAll('#scores tbody tr:first-child td')].map((td) => td.getBoundingClientRect());
        return {
          pageWidth: document.documentElement.scrollWidth,
          panelRight: panel.right,
          cellsInside: cells.every((c) => c.right <= panel.right + 0.5),
          cut: names[0].scrollWidth > names[0].clientWidth,
          title: names[0].title,
          blank: names[1].textContent,
        };
      });
      const where = `${width}x${height}`;
      assert.ok(seen.pageWidth <= width, `${where}: the page is ${seen.pageWidth} px wide`);
      assert.ok(seen.panelRight <= width, `${where}: the panel ends at ${seen.panelRight}`);
      assert.ok(seen.cellsInside, `${where}: a column is pushed out of the panel`);
      assert.ok(seen.cut, `${where}: the long name is not cut`);
      assert.equal(seen.title, long, where);
      assert.equal(seen.blank, '-', where);
      await page.close();
    }
  });

test('Tab at the title moves the focus and starts nothing; Alt+T takes the keys to the panel and back, as the help line says',
  { skip: !existsSync(serverBinary) && `no ${serverBinary} (bash tools/deps.sh server)` }, async () => {
    const page = await browser.context.newPage();
    await page.goto(url + '?seed=1&sound=off');
    await page.locator('#scores').waitFor();
    await waitForScreen(page, hasTitle, 'the title');
    assert.match(await page.locator('#help .keyboard-help').textContent(), /Alt\+T: the shared table/);
    const focused = () => page.evaluate(() => {
      const e = document.activeElement;
      return e === document.body || !e ? 'body' : `${e.tagName}${e.closest('#scores') ? ' in the panel' : ''}`;
    });
    await page.keyboard.press('Tab');
    await page.waitForTimeout(500);
    assert.ok(hasTitle(await screenLines(page)), 'Tab started the game');
    assert.notEqual(await focused(), 'body', 'Tab moved no focus');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Space');
    await waitForScreen(page, hasBoard, 'the board');
    // In play Tab is the game's: the focus stays.
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'body');
    // Alt+T: the panel's first control, and the keys are the panel's.
    await page.keyboard.press('Alt+T');
    assert.equal(await focused(), 'BUTTON in the panel');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'BUTTON in the panel');
    const before = (await screenLines(page))[0];
    await page.keyboard.press('ArrowLeft');
    await page.waitForTimeout(500);
    assert.equal((await screenLines(page))[0], before, 'an arrow key in the panel moved the player');
    // Alt+T again: back to the game, which takes the arrow.
    await page.keyboard.press('Alt+T');
    assert.equal(await focused(), 'body');
    await page.keyboard.press('ArrowLeft');
    await waitForScreen(page, (lines) => lines[0] !== before, 'the move after Alt+T', 5000);
    await page.close();
  });

test('a game entered offers a link to its entry; a row is watched in the page at the speeds offered and leads back; a shared link shows the table at its entry',
  { skip: !existsSync(serverBinary) && `no ${serverBinary} (bash tools/deps.sh server)` }, async () => {
    const page = await browser.context.newPage();
    await page.goto(url + '?seed=1&speed=25&sound=off');
    await page.locator('#scores').waitFor();
    await playToNameEntry(page, (key) => page.keyboard.press(key));
    await page.keyboard.type('WATCHER');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(300);
    await page.keyboard.press('q');
    // The link to the game just entered, to copy or share.
    const link = page.locator('#scores .shared input');
    await link.waitFor({ timeout: 30000 });
    const shared = await link.inputValue();
    const entry = (await (await fetch(url + 'api/scores?limit=100')).json()).scores.find((r) => r.name === 'WATCHER');
    assert.equal(shared, `${url}#entry=${entry.hash}-${entry.game}`);

    // The row's score watches the game in the page.
    const row = page.locator('#scores tbody tr', { hasText: 'WATCHER' });
    await row.waitFor();
    await row.locator('td').nth(2).locator('a').click();
    await page.waitForURL(/\?replay=api\/replays\//);
    assert.equal(await page.evaluate(() => window.tallybot.replaying), true);
    const watching = page.locator('#scores .watching');
    await watching.locator('.whose', { hasText: 'WATCHER' }).waitFor();
    assert.match(await watching.locator('.whose').textContent(), new RegExp(`WATCHER: ${entry.score} points, level ${entry.level}, ${entry.date.slice(0, 10)}`));
    await waitForScreen(page, hasBoard, 'the replay of the game');
    assert.deepEqual(await watching.locator('.speeds a').allTextContents(), ['1x', '2x', '4x', '8x']);
    await watching.locator('.speeds a', { hasText: '4x' }).click();
    await page.waitForURL(/speed=4/);
    await waitForScreen(page, hasBoard, 'the replay at 4x');
    assert.equal(await page.locator('#scores .watching .speeds a[aria-current]').textContent(), '4x');
    // Back to the table, at the entry watched.
    await page.locator('#scores .watching a.back').click();
    await page.waitForURL((u) => u.hash === `#entry=${entry.hash}-${entry.game}` && !u.search.includes('replay'));
    await page.locator('#scores tr.chosen', { hasText: 'WATCHER' }).waitFor();
    await page.close();

    // A shared link opened afresh: the entry marked, whose it is, and the offer to watch it.
    const other = await browser.context.newPage();
    await other.goto(shared);
    await other.locator('#scores tr.chosen', { hasText: 'WATCHER' }).waitFor();
    assert.match(await other.locator('#scores .entry .whose').textContent(), /^WATCHER: /);
    await other.locator('#scores .entry a.watch').click();
    await other.waitForURL(/\?replay=api\/replays\//);
    await waitForScreen(other, hasBoard, 'the replay from the shared link');
    await other.close();
  });

test('on a touch screen every control of the panel is at least 44x44 pixels, at 390x844 and 844x390',
  { skip: !existsSync(serverBinary) && `no ${serverBinary} (bash tools/deps.sh server)` }, async () => {
    const touch = await launch({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    try {
      const rows = [{ place: 1, name: 'TOUCH', score: 10, level: 1, date: '2027-01-04T10:00:00Z', hash: 'c'.repeat(64), game: 1 }];
      for (const [width, height] of [[390, 844], [844, 390]]) {
        const page = await touch.context.newPage();
        await page.setViewportSize({ width, height });
        await page.route('**/api/scores*', (route) => route.fulfill({
          status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ scores: rows }),
        }));
        await page.goto(url + `?seed=1&sound=off#entry=${'c'.repeat(64)}-1`);
        await page.locator('#scores .entry .share button').first().waitFor();
        const small = await page.evaluate(() => [...document.querySelectorAll('#scores button, #scores a, #scores input')]
          .filter((e) => e.offsetParent !== null)
          .map((e) => ({ what: e.outerHTML.slice(0, 60), box: e.getBoundingClientRect() }))
          .filter(({ box }) => box.width < 44 || box.height < 44)
          .map(({ what, box }) => `${what} ${box.width}x${box.height}`));
        const count = await page.locator('#scores button, #scores a, #scores input').count();
        assert.ok(count >= 9, `only ${count} controls`);
        assert.deepEqual(small, [], `${width}x${height}`);
        await page.close();
      }
    } finally {
      await touch.close();
    }
  });

test('a place below the first ten is said under the screen and shown with its neighbours, the player\'s own rows marked, and a shared link finds it',
  { skip: !existsSync(serverBinary) && `no ${serverBinary} (bash tools/deps.sh server)` }, async () => {
    const own = mkdtempSync(path.join(tmpdir(), 'tallybot-server-around-'));
    const { url: at, process: ownServer } = await startServer(serverBinary, site, own);
    try {
      // Eleven games that score before the page's: each eats a dot or more
      // and ends with a name.
      for (let seed = 1; seed <= 11; ++seed) {
        const replay = path.join(own, `bot${seed}.rep`);
        const played = spawnSync(native, ['--headless', '-', '--seed', String(seed), '--score-file',
          path.join(own, `bot${seed}.SCO`), '--record', replay], {
          input: 'key enter\nwait 3.9\nkey left\nwait 300\ntype BOT\nkey enter\nwait 1\nkey Q\nwait 1\n',
        });
        assert.equal(played.status, 0, String(played.stderr));
        const answer = await fetch(at + 'api/replays', { method: 'POST', body: readFileSync(replay) });
        assert.equal(answer.status, 201, await answer.text());
      }
      const page = await browser.context.newPage();
      await page.goto(at + '?seed=1&speed=25&sound=off');
      await page.locator('#scores').waitFor();
      await playToNameEntry(page, (key) => page.keyboard.press(key));
      await page.keyboard.type('ME');
      await page.keyboard.press('Enter');
      await page.waitForTimeout(300);
      await page.keyboard.press('q');
      await page.waitForFunction(() => /^Entered:/.test(document.getElementById('status').textContent),
        null, { timeout: 30000 });
      assert.equal(await page.locator('#status').textContent(), 'Entered: game 1, place 12 of 12 (all time).');
      assert.ok(await page.locator('#status').isVisible());
      // The first ten, then the rows around the player's, the player's marked.
      const mine = page.locator('#scores tbody tr.mine');
      await mine.waitFor();
      assert.deepEqual(await mine.locator('td').allTextContents().then((c) => c.slice(0, 3)), ['12', 'ME', '10']);
      const places = await page.locator('#scores tbody tr[data-entry] td:first-child').allTextContents();
      assert.deepEqual(places, ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12']);
      assert.equal(await page.locator('#scores tbody tr.mine').count(), 1, 'only the player\'s game is marked');
      const entry = (await (await fetch(at + 'api/scores?limit=100')).json()).scores.find((r) => r.name === 'ME');
      await page.close();

      // The entry's link opened afresh: the table at that entry.
      const other = await browser.context.newPage();
      await other.goto(`${at}#entry=${entry.hash}-${entry.game}`);
      await other.locator('#scores tr.chosen', { hasText: 'ME' }).waitFor();
      assert.match(await other.locator('#scores .entry .whose').textContent(), /^ME: 10 points/);
      await other.close();
    } finally {
      ownServer.kill('SIGTERM');
      rmSync(own, { recursive: true, force: true });
    }
  });

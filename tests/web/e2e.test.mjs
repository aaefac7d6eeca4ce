// The browser build played in headless Chromium, as a person would: the
// title, a key to start, the spreadsheet and maze, a move, and the all-time
// table that a finished game leaves in the browser's storage.
//
//   node --test tests/web/    (or make web-test)
// TALLYBOT_SITE: the built site (build/web/site); TALLYBOT_NATIVE: the native
// program (build/release/tallybot), whose headless dumps the page must match.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { headlessDumps, launch, repo, screenLines, serve, waitForScreen } from './harness.mjs';

const site = path.resolve(process.env.TALLYBOT_SITE || path.join(repo, 'build', 'web', 'site'));
const native = path.resolve(process.env.TALLYBOT_NATIVE || path.join(repo, 'build', 'release', 'tallybot'));

const hasTitle = (lines) => lines.some((line) => line.includes('T A L L Y B O T'));
// The spreadsheet frame (column letters on row 4, row numbers down the side)
// with the maze and the player on J16 (screen row 20).
const hasBoard = (lines) =>
  /^ {6}A {3}B {3}C/.test(lines[3]) && /^ {2}1 /.test(lines[4]) && /^ 20 /.test(lines[23]) &&
  lines[19].includes('████') && lines[4].includes('10') && lines[5].includes('50');

let server;
let browser;

before(async () => {
  for (const needed of [path.join(site, 'index.html'), path.join(site, 'tallybot.wasm'), native]) {
    assert.ok(existsSync(needed), `${needed} is missing: build it first (make web build)`);
  }
  server = await serve(site);
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

test('the title, then the frame and maze, and an arrow key moves the player', async () => {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(server.url + '?seed=1');
  const title = await waitForScreen(page, hasTitle, 'the title');
  assert.ok(title.some((line) => line.includes('Press any key to begin.')));

  // The page's dumps are the headless program's, byte for byte.
  const [screen, attrs] = headlessDumps(native, 'wait 0.5\nscreen\nattrs\n');
  assert.equal(await page.evaluate(() => window.tallybot.screen()), screen);
  assert.equal(await page.evaluate(() => window.tallybot.attrs()), attrs);

  await page.keyboard.press('Space');
  const board = await waitForScreen(page, hasBoard, 'the frame and the maze');
  assert.match(board[0], /^J16 /);
  assert.match(board[2], /Score: +0 /);

  await page.keyboard.press('ArrowLeft');
  const moved = await waitForScreen(page, (lines) => !lines[0].startsWith('J16'), 'the move', 5000);
  assert.match(moved[0], /^I16 /);
  assert.match(moved[2], /Score: +10 /); // the dot on I16 eaten
  assert.deepEqual(errors, []);
  await page.close();
});

test('a finished game leaves its score in the all-time table, there after a reload', async () => {
  const page = await browser.context.newPage();
  // A fixed seed, and the game clock run 25 times as fast, so that standing
  // still loses all three lives in a few seconds.
  await page.goto(server.url + '?seed=1&speed=25&sound=off');
  await waitForScreen(page, hasTitle, 'the title');
  await page.keyboard.press('Space');
  await waitForScreen(page, hasBoard, 'the board');
  await page.keyboard.press('ArrowLeft');
  await waitForScreen(page, (lines) => /Score: +10 /.test(lines[2]), 'the first dot eaten');

  await waitForScreen(page, (lines) => lines[1].includes('Your score is in the top ten!'), 'the name entry', 30000);
  await page.keyboard.type('WEB');
  await page.keyboard.press('Enter');
  await waitForScreen(page, (lines) => lines[1].includes('Game over.'), 'the game-over line');

  // The score file, in its own format, in the browser's storage.
  const stored = await page.evaluate(() => window.localStorage.getItem('tallybot/TALLYBOT.SCO'));
  assert.ok(stored !== null, 'nothing stored');
  const lines = stored.split('\r\n');
  assert.equal(lines.length, 31); // 30 lines, each ended by CR LF
  assert.equal(lines[30], '');
  assert.equal(lines[0].trim(), '10');
  assert.equal(lines[1], 'WEB');

  // Quitting shows the farewell and a button to play again.
  await page.keyboard.press('q');
  await page.waitForFunction(() => window.tallybot.state === 'ended', null, { timeout: 20000 });
  const farewell = await screenLines(page);
  assert.ok(farewell.some((line) => line.trim() !== ''), 'the farewell screen is blank');
  const again = page.getByRole('button', { name: 'Play again' });
  assert.ok(await again.isVisible());

  // The reload reads the table back: the best score on the score line, and
  // the entry in the listing after another game.
  await again.click();
  await waitForScreen(page, hasTitle, 'the title after the reload');
  await page.keyboard.press('Space');
  const board = await waitForScreen(page, hasBoard, 'the board after the reload');
  assert.match(board[2], /Hi Score: +10 /);
  await waitForScreen(page, (lines) => lines[1].includes('Game over.'), 'the second game over', 30000);
  await page.keyboard.press('h');
  const listing = await waitForScreen(page, (lines) => lines.some((line) => /\bWEB\b/.test(line)), 'the listing');
  assert.ok(listing.some((line) => /\b10\b.*\bWEB\b/.test(line)), listing.join('\n'));
  await page.close();
});

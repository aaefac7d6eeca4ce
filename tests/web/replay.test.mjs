// Replays on the page: one recorded by the native program, shown with
// ?replay= or dropped on the page, ends on the screen the native program
// shows for it, whatever keys are typed meanwhile; and a game played on the
// page leaves a replay ("Save the replay") that the native program verifies.
//
//   node --test tests/web/    (or make web-test)
// TALLYBOT_SITE: the built site (build/web/site); TALLYBOT_NATIVE: the native
// program (build/release/tallybot).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { hasBoard, headlessDumps, launch, playToNameEntry, repo, screenLines, serve, waitForScreen } from './harness.mjs';

const site = path.resolve(process.env.TALLYBOT_SITE || path.join(repo, 'build', 'web', 'site'));
const native = path.resolve(process.env.TALLYBOT_NATIVE || path.join(repo, 'build', 'release', 'tallybot'));

let server;
let browser;
let scratch;

before(async () => {
  for (const needed of [path.join(site, 'index.html'), path.join(site, 'tallybot.wasm'), native]) {
    assert.ok(existsSync(needed), `${needed} is missing: build it first (make web build)`);
  }
  scratch = mkdtempSync(path.join(tmpdir(), 'tallybot-replay-page-'));
  server = await serve(site);
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// A game recorded natively: the player never moves, the monsters end the
// game, and the game-over menu is left alone until 90 s, when a key it
// refuses is typed; the run ends at the next key wait.
function nativeReplay() {
  const file = path.join(scratch, 'recorded.rep');
  const made = spawnSync(native, ['--headless', '-', '--seed', '21', '--score-file', path.join(scratch, 'none.sco'),
    '--record', file], { input: 'key enter\nwait 90\nkey x\nwait 5\n', encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const verified = spawnSync(native, ['--verify', file], { encoding: 'utf8' });
  assert.equal(verified.status, 0, verified.stderr);
  assert.equal(verified.stdout, 'game 1: score 0, level 1\n');
  // The last screen, as --headless --replay shows it.
  const [screen] = headlessDumps(native, 'wait 89.5\nscreen\n', ['--replay', file]);
  return { file, text: readFileSync(file, 'latin1'), screen };
}

// Waits until the page's run has ended; returns its screen.
async function endOfRun(page, timeout = 30000) {
  await page.waitForFunction(() => window.tallybot && !['loading', 'running'].includes(window.tallybot.state), null, { timeout });
  const [state, status] = await page.evaluate(() => [window.tallybot.state, document.getElementById('status').textContent]);
  assert.equal(state, 'ended', status);
  return page.evaluate(() => window.tallybot.screen());
}

test('?replay= shows a native replay to its last screen, and the keys take no part', async () => {
  const { text, screen } = nativeReplay();
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.route('**/recorded.rep', (route) => route.fulfill({ body: Buffer.from(text, 'latin1'), contentType: 'text/plain' }));
  await page.goto(server.url + '?replay=recorded.rep&speed=50&sound=off&seed=3&display=mono');
  await waitForScreen(page, hasBoard, 'the board of the replay');
  assert.equal(await page.evaluate(() => window.tallybot.replaying), true);
  // The seed and display of the address give way to the replay's; the
  // player's keys would move it, and here they do nothing.
  for (const key of ['ArrowLeft', 'ArrowUp', 'ArrowLeft']) await page.keyboard.press(key);
  assert.equal(await endOfRun(page), screen);
  assert.equal(await page.locator('#saving').isHidden(), true, 'a replay shown offers no replay to save');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a replay file dropped on the page is shown the same way', async () => {
  const { text, screen } = nativeReplay();
  const page = await browser.context.newPage();
  await page.goto(server.url + '?seed=1&speed=50&sound=off');
  await waitForScreen(page, (lines) => lines.some((line) => line.includes('T A L L Y B O T')), 'the title');
  assert.equal(await page.evaluate(() => window.tallybot.replaying), false);
  const dataTransfer = await page.evaluateHandle((content) => {
    const transfer = new DataTransfer();
    const bytes = Uint8Array.from(content, (c) => c.charCodeAt(0));
    transfer.items.add(new File([bytes], 'game.rep', { type: 'application/octet-stream' }));
    return transfer;
  }, text);
  await Promise.all([page.waitForEvent('load'), page.dispatchEvent('#screen', 'drop', { dataTransfer })]);
  await page.waitForFunction(() => window.tallybot && window.tallybot.replaying === true);
  assert.equal(await endOfRun(page), screen);
  await page.close();
});

test('a replay that cannot be fetched is said so, and nothing plays', async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url + '?replay=missing.rep&sound=off');
  await page.waitForFunction(() => window.tallybot && window.tallybot.state === 'failed');
  assert.match(await page.locator('#status').textContent(), /cannot read the replay/);
  await page.close();
});

test('"Save the replay" after a game on the page downloads a replay that verifies natively', async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url + '?seed=1&speed=25&sound=off');
  const saving = page.locator('#saving');
  assert.equal(await saving.isHidden(), true, 'no replay to save before a game has ended');
  await playToNameEntry(page, (key) => page.keyboard.press(key));
  await page.keyboard.type('ANN');
  await page.keyboard.press('Enter');
  await saving.waitFor({ state: 'visible' });
  assert.equal((await page.locator('#save').textContent()).trim(), 'Save the replay');
  const shown = await screenLines(page);
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#save').click()]);
  const file = path.join(scratch, 'saved.rep');
  await download.saveAs(file);
  assert.match(readFileSync(file, 'latin1'), /^tallybot-replay 2\nprogram tallybot /);
  const verified = spawnSync(native, ['--verify', file], { encoding: 'utf8' });
  assert.equal(verified.status, 0, verified.stderr);
  assert.equal(verified.stdout, 'game 1: score 10, level 1, name "ANN"\n');
  // The run goes on: the game's menu is still there after the download.
  assert.deepEqual(await screenLines(page), shown);
  await page.close();
});

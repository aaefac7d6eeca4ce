// The page as tallybot-server serves it: a game played on it is posted to
// the server when the run ends, the place it got is shown, and the table
// beside the game shows a name of markup as the text it is.
//
//   node --test tests/web/    (or make web-test)
// TALLYBOT_SITE: the built site; TALLYBOT_NATIVE: the native program, with
// tallybot-server beside it.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch, playToNameEntry, repo, startServer } from './harness.mjs';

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
    assert.equal(await page.locator('#scores .note').textContent(), 'Game 1: place 1');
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

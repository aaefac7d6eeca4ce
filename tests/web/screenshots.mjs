// The README's pictures of the page: a game a few seconds in, in a 1280x720
// window and in a 390x844 phone window with touch (three device pixels to
// the CSS pixel), as PNG files in docs/, taken as the blink turns lit; and,
// where tallybot-server is built beside the native program, the server's
// page at the end of a run that placed twelfth, with the shared table, at
// 1280x800, 800x600, 360x640 and 844x390 (docs/table-WxH.png).  Not a test.
//
//   node tests/web/screenshots.mjs [SITE]      (SITE: build/web/site)
// TALLYBOT_NATIVE: the native program (build/release/tallybot).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { hasBoard, hasTitle, launch, playToNameEntry, repo, serve, startServer, waitForScreen } from './harness.mjs';

const site = path.resolve(process.argv[2] || path.join(repo, 'build', 'web', 'site'));
const native = path.resolve(process.env.TALLYBOT_NATIVE || path.join(repo, 'build', 'release', 'tallybot'));
const serverBinary = path.join(path.dirname(native), 'tallybot-server');

const server = await serve(site);
try {
  for (const [name, options, press] of [
    ['page-1280x720.png', { viewport: { width: 1280, height: 720 } }, (page) => page.keyboard.press('Space')],
    ['page-390x844.png', { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
      (page) => page.getByRole('button', { name: 'Space', exact: true }).tap()],
  ]) {
    const browser = await launch(options);
    try {
      const page = await browser.context.newPage();
      await page.goto(server.url + '?seed=3');
      await waitForScreen(page, hasTitle, 'the title');
      await press(page);
      await waitForScreen(page, hasBoard, 'the board');
      await page.waitForTimeout(6000);
      // At the start of a lit half of the blink, so that a picture made
      // again shows the blinking cells as the last one did.
      await page.waitForFunction(() => !window.tallybot.blink());
      await page.waitForFunction(() => window.tallybot.blink());
      await page.screenshot({ path: path.join(repo, 'docs', name) });
    } finally {
      await browser.close();
    }
  }
} finally {
  await server.close();
}

if (!existsSync(serverBinary)) {
  console.log(`No ${serverBinary}: no pictures of the shared table.`);
} else {
  for (const [width, height] of [[1280, 800], [800, 600], [360, 640], [844, 390]]) {
    // A table of its own for each picture: eleven games before the
    // player's, each a dot or more and a name.
    const scratch = mkdtempSync(path.join(tmpdir(), 'tallybot-pictures-'));
    const { url, process: scores } = await startServer(serverBinary, site, scratch);
    const browser = await launch({ viewport: { width, height } });
    try {
      for (let seed = 1; seed <= 11; ++seed) {
        const replay = path.join(scratch, `game${seed}.rep`);
        spawnSync(native, ['--headless', '-', '--seed', String(seed), '--score-file', path.join(scratch, `game${seed}.sco`),
          '--record', replay], { input: `key enter\nwait 3.9\nkey left\nwait 300\ntype PLAYER ${seed}\nkey enter\nwait 1\nkey Q\nwait 1\n` });
        await fetch(url + 'api/replays', { method: 'POST', body: readFileSync(replay) });
      }
      const page = await browser.context.newPage();
      await page.goto(url + '?seed=1&speed=25&sound=off');
      await page.locator('#scores').waitFor();
      await playToNameEntry(page, (key) => page.keyboard.press(key));
      await page.keyboard.type('YOU');
      await page.keyboard.press('Enter');
      await page.waitForTimeout(300);
      await page.keyboard.press('q');
      await page.waitForFunction(() => /^Entered/.test(document.getElementById('status').textContent), null,
        { timeout: 30000 });
      await page.locator('#scores tr.mine').waitFor();
      await page.screenshot({ path: path.join(repo, 'docs', `table-${width}x${height}.png`) });
    } finally {
      await browser.close();
      scores.kill('SIGTERM');
      rmSync(scratch, { recursive: true, force: true });
    }
  }
}

// The first load on a slow line: the page shows a bar of the program's bytes
// over the screen as they come, which goes when the game starts; and a
// program that cannot be loaded takes the bar away with it and says why.
//
//   TALLYBOT_SITE=build/web/site node --test tests/web/loading.test.mjs
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch, repo, serve } from './harness.mjs';

const site = path.resolve(process.env.TALLYBOT_SITE || path.join(repo, 'build', 'web', 'site'));
const programBytes = statSync(path.join(site, 'tallybot.wasm')).size + statSync(path.join(site, 'tallybot.js')).size;

let server;
let browser;
before(async () => {
  server = await serve(site);
  browser = await launch();
});
after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

test('on a slow line a bar shows the program\'s bytes as they come and goes when the title shows', async () => {
  const page = await browser.context.newPage();
  const session = await page.context().newCDPSession(page);
  await session.send('Network.enable');
  // 400 ms to each answer and 50 KB a second: the program alone takes some
  // seven seconds to come.
  await session.send('Network.emulateNetworkConditions', {
    offline: false, latency: 400, downloadThroughput: 50 * 1024, uploadThroughput: 50 * 1024,
  });
  await page.goto(server.url + '?seed=1&sound=off', { waitUntil: 'commit' });

  // The bar as the page has it, and whether the title is on the screen, every
  // tenth of a second until the title shows.
  const samples = [];
  let named = null;
  const end = Date.now() + 60000;
  for (;;) {
    const sample = await page.evaluate(() => {
      const bar = document.getElementById('loading');
      const screen = window.tallybot ? window.tallybot.screen() : null;
      return {
        bar: bar && {
          // Before the page's modules have run, the bar shows loading with
          // no figure (no value: indeterminate).
          counting: bar.hasAttribute('value'),
          value: bar.value,
          max: bar.max,
          text: bar.getAttribute('aria-valuetext'),
          shown: bar.getBoundingClientRect().width > 0 && getComputedStyle(bar).visibility === 'visible',
        },
        title: screen !== null && screen.includes('T A L L Y B O T'),
      };
    }).catch(() => null); // the page between documents
    if (sample) samples.push(sample);
    if (sample && sample.title) break;
    // To a screen reader it is a progress bar with its name.
    if (sample && sample.bar && named === null) {
      named = await page.getByRole('progressbar', { name: 'Loading the game' }).count();
    }
    assert.ok(Date.now() < end, 'the title never showed');
    await page.waitForTimeout(100);
  }

  const anyBar = samples.filter((s) => s.bar);
  for (const s of anyBar) assert.ok(s.bar.shown, 'the bar is on the page, not hidden');
  const withBar = anyBar.filter((s) => s.bar.counting);
  assert.ok(withBar.length >= 10, `the bar was seen counting ${withBar.length} times in ${samples.length}`);
  assert.ok(anyBar.indexOf(withBar[0]) + withBar.length === anyBar.length, 'the bar stopped counting');
  for (const s of withBar) {
    assert.equal(s.bar.max, programBytes, 'the bar counts the program\'s own bytes');
    assert.match(s.bar.text, /^\d+ of \d+ KiB$/);
  }
  // It starts short of the end, and it moves forward, never back.
  assert.ok(withBar[0].bar.value < programBytes / 2, `the first bar seen was at ${withBar[0].bar.value}`);
  for (let i = 1; i < withBar.length; ++i) assert.ok(withBar[i].bar.value >= withBar[i - 1].bar.value);
  const steps = new Set(withBar.map((s) => s.bar.value)).size;
  assert.ok(steps >= 5, `the bar took ${steps} values`);
  assert.ok(withBar.some((s) => s.bar.value > programBytes / 2), 'the bar never passed half way');
  // Once gone it stays gone, and it is gone when the title shows.
  const firstGone = samples.findIndex((s, i) => i > samples.indexOf(anyBar[0]) && !s.bar);
  assert.ok(firstGone > 0, 'the bar never went');
  assert.ok(samples.slice(firstGone).every((s) => !s.bar), 'the bar came back');
  assert.equal(samples[samples.length - 1].bar, null);

  assert.equal(named, 1, 'no progress bar named "Loading the game"');
  await session.detach();
  await page.close();
});

test('a program that cannot be loaded takes the bar away and the page says so', async () => {
  // No worker: the one the first test installed would answer from its copies.
  const own = await launch({ serviceWorkers: 'block' });
  const page = await own.context.newPage();
  await page.route('**/tallybot.wasm', (route) => route.fulfill({ status: 404, body: 'not here' }));
  await page.goto(server.url + '?seed=1&sound=off');
  await page.waitForFunction(() => window.tallybot && window.tallybot.state === 'failed', null, { timeout: 20000 });
  assert.equal(await page.evaluate(() => document.getElementById('loading')), null);
  const status = await page.locator('#status').textContent();
  assert.match(status, /tallybot\.wasm/);
  assert.match(status, /404/);
  await own.close();
});

// The page as an installed web app: Chromium's own installability check
// finds nothing missing (a manifest with its icons, a service worker), the
// icons are the size they say, a reload with no network reaches the title
// and plays, and a new version of the site is the one the next load shows,
// and the one kept for offline play after it.
//
//   node --test tests/web/    (or make web-test)
// TALLYBOT_SITE: the built site (build/web/site).
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { hasBoard, hasTitle, launch, repo, serve, waitForScreen } from './harness.mjs';

const site = path.resolve(process.env.TALLYBOT_SITE || path.join(repo, 'build', 'web', 'site'));

let copy;
let server;
let browser;

before(async () => {
  // A copy of the site, which the test changes as a new version would.
  copy = mkdtempSync(path.join(tmpdir(), 'tallybot-site-'));
  cpSync(site, copy, { recursive: true });
  server = await serve(copy);
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (copy) rmSync(copy, { recursive: true, force: true });
});

// The width and height a PNG file says it has.
function pngSize(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString('ascii'), 'PNG', `${file} is not a PNG`);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test('the manifest and its icons, and Chromium finds the page installable', async () => {
  const manifest = JSON.parse(readFileSync(path.join(copy, 'manifest.webmanifest'), 'utf8'));
  assert.equal(manifest.name, 'TALLYBOT');
  assert.equal(manifest.display, 'standalone');
  assert.equal(manifest.background_color, '#202020');
  for (const icon of manifest.icons) {
    const [width, height] = pngSize(path.join(copy, icon.src));
    assert.equal(`${width}x${height}`, icon.sizes, icon.src);
  }

  const page = await browser.context.newPage();
  await page.goto(server.url + '?seed=1&sound=off');
  await waitForScreen(page, hasTitle, 'the title');
  await page.evaluate(() => navigator.serviceWorker.ready);
  const session = await page.context().newCDPSession(page);
  let errors = null;
  // The check looks at the worker once it controls the page.
  for (let attempt = 0; attempt < 20; ++attempt) {
    ({ installabilityErrors: errors } = await session.send('Page.getInstallabilityErrors'));
    if (errors.length === 0) break;
    await page.waitForTimeout(250);
  }
  assert.deepEqual(errors, []);
  await session.detach();
  await page.close();
});

test('with no network a reload reaches the title and plays; a new version shows at the next load and is kept', async () => {
  const context = browser.context;
  const page = await context.newPage();
  await page.goto(server.url + '?seed=1&sound=off');
  await waitForScreen(page, hasTitle, 'the title');
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.waitForFunction(() => !!navigator.serviceWorker.controller, null, { timeout: 10000 });

  await context.setOffline(true);
  try {
    await page.reload();
    await waitForScreen(page, hasTitle, 'the title offline');
    await page.keyboard.press('Space');
    await waitForScreen(page, hasBoard, 'the board offline');
  } finally {
    await context.setOffline(false);
  }

  // A new version of the page: its script says so.
  const script = path.join(copy, 'page.js');
  writeFileSync(script, readFileSync(script, 'utf8') + '\nwindow.siteVersion = 2;\n');
  await page.reload();
  await waitForScreen(page, hasTitle, 'the title of the new version');
  assert.equal(await page.evaluate(() => window.siteVersion), 2, 'the next load shows the old version');
  await context.setOffline(true);
  try {
    await page.reload();
    await waitForScreen(page, hasTitle, 'the title of the new version offline');
    assert.equal(await page.evaluate(() => window.siteVersion), 2, 'offline, the old version is kept');
  } finally {
    await context.setOffline(false);
  }
  await page.close();
});

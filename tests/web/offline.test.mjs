// The page as an installed web app: every file the page loads (its modules
// too) is in the site and kept by the service worker, Chromium's own
// installability check finds nothing missing (a manifest with its icons, a
// service worker), the icons are the size they say, a reload with no
// network reaches the title and plays, and a new version of the site is
// the one the next load shows, and the one kept for offline play after it.
//
//   node --test tests/web/    (or make web-test)
// TALLYBOT_SITE: the built site (build/web/site).
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { hasBoard, hasTitle, launch, repo, serve, waitForScreen } from './harness.mjs';

const site = path.resolve(process.env.TALLYBOT_SITE || path.join(repo, 'build', 'web', 'site'));

let copy;
let server;
// The paths asked of the server, without the leading '/'.
const asked = new Set();
let browser;

before(async () => {
  // A copy of the site, which the test changes as a new version would.
  copy = mkdtempSync(path.join(tmpdir(), 'tallybot-site-'));
  cpSync(site, copy, { recursive: true });
  server = await serve(copy, (name) => asked.add(name.slice(1)));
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

// The files the service worker keeps, as the site's sw.js lists them.
function keptFiles() {
  const m = /^const Kept = (\[.*\]);$/m.exec(readFileSync(path.join(copy, 'sw.js'), 'utf8'));
  assert.ok(m, 'sw.js has no list of the files it keeps');
  return new Function(`return ${m[1]};`)();
}

test('every file the page loads, each of its modules and the sound worklet, is in the site and kept by the worker', async () => {
  // The first load, before any worker: everything comes from the server.
  const page = await browser.context.newPage();
  await page.goto(server.url + '?seed=1');
  await waitForScreen(page, hasTitle, 'the title');
  // The first key opens the audio, which loads the worklet: the tune plays.
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.tallybot.sound().level > 0.05, null, { timeout: 10000 });
  await page.close();
  const loaded = new Set(asked);

  const kept = keptFiles();
  // The worker itself is the browser's to fetch and keep.
  for (const name of [...loaded].filter((name) => name !== 'sw.js')) {
    assert.ok(existsSync(path.join(copy, name || 'index.html')), `the page loads ${name}, which the site lacks`);
    assert.ok(existsSync(path.join(copy, (name || 'index.html') + '.gz')) || name.endsWith('.png'),
      `the site has no gzipped ${name}`);
    assert.ok(kept.includes(name), `the page loads ${name}, which the worker does not keep`);
  }
  // Every module of the site is one the page loads, and so are the files
  // loaded past the modules' imports.
  const modules = readdirSync(path.join(copy, 'page')).filter((name) => name.endsWith('.js')).map((name) => `page/${name}`);
  assert.ok(modules.includes('page/palette.js'), 'the site has no palette module');
  for (const name of [...modules, 'page.js', 'sound.js', 'tallybot.wasm', 'font/cp437-8x16.bin']) {
    assert.ok(loaded.has(name), `the page does not load ${name}`);
  }
});

test('the manifest and its icons, and Chromium finds the page installable', async () => {
  const manifest = JSON.parse(readFileSync(path.join(copy, 'manifest.webmanifest'), 'utf8'));
  assert.equal(manifest.name, 'TALLYBOT');
  // The app's identity, so that a later start_url keeps the installed app.
  assert.equal(manifest.id, './');
  assert.equal(manifest.display, 'standalone');
  assert.equal(manifest.background_color, '#202020');
  // Each icon and screenshot is the size it says, and the page's server
  // serves it as a PNG; one icon is for launchers that crop it, and there
  // is a screenshot for a wide screen and one for a narrow one, each of
  // sizes an install dialog takes (320 to 3840 pixels a side, no side more
  // than 2.3 times the other).
  assert.deepEqual(manifest.icons.filter((icon) => icon.purpose === 'maskable').map((icon) => icon.sizes), ['512x512']);
  assert.deepEqual(manifest.screenshots.map((shot) => shot.form_factor).sort(), ['narrow', 'wide']);
  const request = await browser.context.request;
  for (const image of [...manifest.icons, ...manifest.screenshots]) {
    const [width, height] = pngSize(path.join(copy, image.src));
    assert.equal(`${width}x${height}`, image.sizes, image.src);
    assert.equal(image.type, 'image/png', image.src);
    const response = await request.get(server.url + image.src);
    assert.equal(response.status(), 200, image.src);
    assert.equal(response.headers()['content-type'], 'image/png', image.src);
    assert.equal((await response.body()).length, readFileSync(path.join(copy, image.src)).length, image.src);
  }
  for (const shot of manifest.screenshots) {
    const [width, height] = pngSize(path.join(copy, shot.src));
    assert.ok(Math.min(width, height) >= 320 && Math.max(width, height) <= 3840, shot.src);
    assert.ok(Math.max(width, height) / Math.min(width, height) <= 2.3, shot.src);
    assert.equal(shot.form_factor === 'wide', width > height, shot.src);
    assert.ok(shot.label, shot.src);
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

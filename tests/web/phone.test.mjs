// The page on a phone: Chromium's mobile emulation, a 390x844 portrait
// window at three device pixels to the CSS pixel, with touch.  The whole
// screen fits, the on-screen buttons play a game, and the phone's keyboard
// (text typed into a field, with no key events) enters the name.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { hasBoard, hasTitle, launch, repo, serve, waitForScreen } from './harness.mjs';

const site = path.resolve(process.env.TALLYBOT_SITE || path.join(repo, 'build', 'web', 'site'));

let server;
let browser;

before(async () => {
  server = await serve(site);
  browser = await launch({
    viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

test('on a 390x844 touch screen the screen fits and the on-screen buttons play and name the score', async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url + '?seed=1&speed=25&sound=off');
  await waitForScreen(page, hasTitle, 'the title');

  // Nothing cut off, nothing to scroll sideways, every pixel a device pixel.
  const fit = await page.evaluate(() => {
    const box = document.getElementById('screen').getBoundingClientRect();
    return {
      left: box.left, right: box.right, top: box.top, bottom: box.bottom, width: box.width,
      scrollWidth: document.documentElement.scrollWidth, innerWidth: window.innerWidth, innerHeight: window.innerHeight,
      layout: window.tallybot.layout(),
    };
  });
  assert.equal(fit.innerWidth, 390);
  assert.ok(fit.left >= 0 && fit.right <= 390 && fit.top >= 0 && fit.bottom <= fit.innerHeight, JSON.stringify(fit));
  assert.ok(fit.scrollWidth <= 390, JSON.stringify(fit));
  assert.ok(fit.width > 340, `the screen is only ${fit.width} px wide`);
  assert.ok(Math.abs(fit.width * 3 - fit.layout.width) < 0.5, JSON.stringify(fit));

  // Each control is a button named after its key, on the screen and clear of it.
  const screenBox = await page.locator('#screen').boundingBox();
  for (const name of ['Up', 'Down', 'Left', 'Right', 'Space', 'Enter', 'P', 'Q', 'H']) {
    const button = page.getByRole('button', { name, exact: true });
    assert.ok(await button.isVisible(), `no ${name} button`);
    const box = await button.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 390 && box.y + box.height <= 844, `${name} is cut off`);
    assert.ok(box.y >= screenBox.y + screenBox.height, `${name} covers the screen`);
  }
  const help = await page.locator('#help').boundingBox();
  assert.ok(help.y >= screenBox.y + screenBox.height, 'the help line covers the screen');

  const tap = (name) => page.getByRole('button', { name, exact: true }).tap();
  await tap('Space');
  await waitForScreen(page, hasBoard, 'the board');
  await tap('Left');
  await waitForScreen(page, (lines) => lines[0].startsWith('I16') && /Score: +10 /.test(lines[2]), 'the move');
  // A swipe right on the screen moves right, from I16 back to J16.
  await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const box = canvas.getBoundingClientRect();
    const y = box.top + box.height / 2;
    const at = (type, x) => canvas.dispatchEvent(new PointerEvent(type, {
      pointerId: 7, pointerType: 'touch', clientX: x, clientY: y, bubbles: true, isPrimary: true,
    }));
    at('pointerdown', box.left + box.width * 0.3);
    at('pointerup', box.left + box.width * 0.7);
  });
  await waitForScreen(page, (lines) => lines[0].startsWith('J16'), 'the swipe right');

  await waitForScreen(page, (lines) => lines[1].includes('Your score is in the top ten!'), 'the name entry', 30000);
  const field = page.getByRole('textbox', { name: 'Your name' });
  assert.ok(await field.isVisible(), 'no field for the name at the name entry');
  await field.tap();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'typing');
  // The name comes in one piece, longer than the game's keyboard buffer of 15 keys.
  const name = 'TAPPEDINONEPIECE20';
  await page.keyboard.insertText(name);
  await waitForScreen(page, (lines) => lines.some((line) => line.includes(name)), 'the name echoed');
  await tap('Enter');
  await waitForScreen(page, (lines) => lines[1].includes('Game over.'), 'the game-over line');
  const stored = await page.evaluate(() => window.localStorage.getItem('tallybot/TALLYBOT.SCO'));
  assert.equal(stored.split('\r\n')[1], name);

  await tap('H');
  await waitForScreen(page, (lines) => lines.some((line) => /\b10\b.*\bTAPPEDINONEPIECE20\b/.test(line)), 'the listing');
  await tap('P');
  await waitForScreen(page, hasBoard, 'another game');
  await page.close();
});

test('on a phone an address the page does not take is said whole, within the page', async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url + '?speed=5000&display=vga');
  await page.waitForFunction(() => window.tallybot && window.tallybot.state === 'failed');
  const seen = await page.evaluate(() => {
    const status = document.getElementById('status');
    return { cut: status.scrollWidth > status.clientWidth || status.scrollHeight > status.clientHeight + 1,
      right: status.getBoundingClientRect().right, width: window.innerWidth };
  });
  assert.equal(seen.cut, false, 'the message is cut');
  assert.ok(seen.right <= seen.width, 'the message runs off the page');
  await page.close();
});

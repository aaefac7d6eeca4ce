// The page on every screen: in windows and on phones of the sizes players
// have, held up and on their side, a whole run (the title, play, the name
// entry, the game-over menu with "Save the replay", the end with "Play
// again") fits the window with nothing to scroll and the screen never
// moving; on a touch screen every control is on the screen and at least
// 44x44 CSS pixels.  And the glyphs: at every cell width the page can
// choose, glyphs that differ on the VGA differ on the page.
//
//   node --test tests/web/    (or make web-test)
// TALLYBOT_SITE: the built site (build/web/site).
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { cellPixels, egaToRgb, expectedCell, hasBoard, hasTitle, launch, readGlyphs, repo, serve, waitForScreen } from './harness.mjs';

const site = path.resolve(process.env.TALLYBOT_SITE || path.join(repo, 'build', 'web', 'site'));

let server;
before(async () => {
  server = await serve(site);
});
after(async () => {
  if (server) await server.close();
});

const phone = (width, height, deviceScaleFactor) => ({
  viewport: { width, height }, deviceScaleFactor, isMobile: true, hasTouch: true,
});
const windows = [
  ['1280x800', { viewport: { width: 1280, height: 800 } }],
  ['1366x800', { viewport: { width: 1366, height: 800 } }],
  ['800x600', { viewport: { width: 800, height: 600 } }],
  ['1280x500', { viewport: { width: 1280, height: 500 } }],
  ['320x568 phone', phone(320, 568, 2)],
  ['360x640 phone', phone(360, 640, 2)],
  ['844x390 phone on its side', phone(844, 390, 3)],
];

// Where the screen is, whether anything scrolls, and each control shown.
const measure = (page) => page.evaluate(() => {
  const box = (element) => {
    const r = element.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  };
  const shown = (element) => {
    const style = getComputedStyle(element);
    return style.display !== 'none' && style.visibility !== 'hidden' && element.getClientRects().length > 0;
  };
  return {
    screen: box(document.getElementById('screen')),
    scrollWidth: document.documentElement.scrollWidth,
    scrollHeight: document.documentElement.scrollHeight,
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    controls: Array.from(document.querySelectorAll('button, input')).filter(shown)
      .map((element) => ({ name: element.getAttribute('aria-label') || element.textContent.trim(), ...box(element) })),
    status: document.getElementById('status').textContent,
  };
});

describe('the page fits every window and phone for a whole run', () => {
  for (const [name, options] of windows) {
    test(name, async () => {
      const browser = await launch(options);
      try {
        const page = await browser.context.newPage();
        await page.goto(server.url + '?seed=1&speed=25');
        await waitForScreen(page, hasTitle, 'the title');
        const touch = !!options.hasTouch;
        const press = touch ? (key) => page.getByRole('button', { name: key === 'ArrowLeft' ? 'Left' : key, exact: true }).tap()
          : (key) => page.keyboard.press(key);
        const states = [];
        const look = async (what) => states.push({ what, ...(await measure(page)) });
        await look('the title');
        if (touch) assert.equal((await measure(page)).status, 'Sound starts with your first tap.');
        await press('Space');
        await waitForScreen(page, hasBoard, 'the board');
        await look('play');
        await press('ArrowLeft');
        await waitForScreen(page, (lines) => lines[1].includes('Your score is in the top ten!'), 'the name entry', 30000);
        await look('the name entry');
        if (touch) {
          await page.getByRole('textbox', { name: 'Your name' }).tap();
          await page.keyboard.insertText('FIT');
        } else {
          await page.keyboard.type('FIT');
        }
        await press('Enter');
        await waitForScreen(page, (lines) => lines[1].includes('Game over.'), 'the game-over line');
        await page.locator('#save').waitFor({ state: 'visible' });
        await look('the game-over menu');
        await press('Q');
        await page.waitForFunction(() => window.tallybot.state === 'ended', null, { timeout: 20000 });
        await page.getByRole('button', { name: 'Play again' }).waitFor({ state: 'visible' });
        await look('the end');

        const first = states[0];
        const [width, height] = [first.innerWidth, first.innerHeight];
        for (const state of states) {
          const where = `${name}, ${state.what}`;
          assert.ok(state.scrollHeight <= height && state.scrollWidth <= width,
            `${where}: the page is ${state.scrollWidth}x${state.scrollHeight} in ${width}x${height}`);
          assert.deepEqual(state.screen, first.screen, `${where}: the screen moved`);
          const { x, y, width: w, height: h } = state.screen;
          assert.ok(x >= 0 && y >= 0 && x + w <= width + 0.01 && y + h <= height + 0.01, `${where}: the screen is cut off`);
          for (const control of state.controls) {
            assert.ok(control.x >= 0 && control.y >= 0 && control.x + control.width <= width + 0.01 &&
              control.y + control.height <= height + 0.01, `${where}: ${control.name} is cut off: ${JSON.stringify(control)}`);
            if (touch) {
              assert.ok(control.width >= 44 && control.height >= 44,
                `${where}: ${control.name} is ${control.width}x${control.height}`);
            }
          }
        }
        // Every control of the page shows at the end, and each is named.
        const names = states[states.length - 1].controls.map((control) => control.name);
        for (const wanted of ['Sound on', 'Full screen', 'Save the replay', 'Play again'].concat(touch ? ['Up', 'Left', 'Space', 'Enter', 'H'] : [])) {
          assert.ok(names.includes(wanted), `${name}: no ${wanted} at the end: ${names.join(', ')}`);
        }
      } finally {
        await browser.close();
      }
    });
  }
});

test('at every cell width the page can choose, glyphs that differ on the VGA differ, and 800x600 paints them so', async () => {
  const browser = await launch({ viewport: { width: 800, height: 600 } });
  try {
    const page = await browser.context.newPage();
    await page.goto(server.url + '?seed=1&sound=off');
    const title = await waitForScreen(page, hasTitle, 'the title');
    // The glyphs' pictures at each width, grouped by likeness, against the
    // groups of the 9x16 glyphs of the VGA.
    const groups = await page.evaluate(() => {
      const out = {};
      for (const width of [9, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 24, 27, 30, 36]) {
        out[width] = window.tallybot.glyphGroups(width);
      }
      return out;
    });
    const vga = groups[9];
    for (const [width, grouping] of Object.entries(groups)) {
      assert.deepEqual(grouping, vga, `at ${width} pixels some glyphs look alike that differ on the VGA`);
    }
    assert.notEqual(vga[0x4d], vga[0x4e], 'M and N');
    assert.notEqual(vga[0x31], vga[0x49], '1 and I');

    // 800x600 leaves room for cells of 8 pixels: the canvas shows each of
    // them with the glyph's 8 dot columns.
    const layout = await page.evaluate(() => window.tallybot.layout());
    assert.equal(layout.cellWidth, 8, JSON.stringify(layout));
    const glyphs = readGlyphs();
    const cells = [];
    for (const [r, line] of title.entries()) for (const [c, ch] of Array.from(line).entries()) if ('MNIT'.includes(ch)) cells.push([r + 1, c + 1, ch]);
    assert.ok(cells.length >= 2, 'no letters to look at on the title');
    const attrs = await page.evaluate(() => window.tallybot.attrs());
    const palette = (await page.evaluate(() => window.tallybot.palette())).trim().split(/\s+/).map(Number);
    for (const [r, c, ch] of cells.slice(0, 6)) {
      const attr = parseInt(attrs.split('\n')[r - 1].substr(2 * (c - 1), 2), 16);
      const want = expectedCell(glyphs, ch.charCodeAt(0), egaToRgb(palette[attr & 15]), egaToRgb(palette[(attr >> 4) & 7]), 8, layout.cellHeight);
      assert.deepEqual(await cellPixels(page, r, c), want, `${ch} at ${r},${c}`);
    }
  } finally {
    await browser.close();
  }
});

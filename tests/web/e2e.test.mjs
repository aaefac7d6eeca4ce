// The browser build played in headless Chromium, as a person would: the
// title, a key to start, the spreadsheet and maze painted on the canvas, a
// move, the keys wherever the focus is, the sound and its mute button, the
// game standing still while the page is hidden, and the all-time table that
// a finished game leaves in the browser's storage.
//
//   node --test tests/web/    (or make web-test)
// TALLYBOT_SITE: the built site (build/web/site); TALLYBOT_NATIVE: the native
// program (build/release/tallybot), whose headless dumps the page must match.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  attrAt, cellPixels, egaToRgb, expectedCell, hasBoard, hasTitle, headlessDumps, launch, playToNameEntry,
  readGlyphs, repo, screenLines, serve, waitForScreen,
} from './harness.mjs';

const site = path.resolve(process.env.TALLYBOT_SITE || path.join(repo, 'build', 'web', 'site'));
const native = path.resolve(process.env.TALLYBOT_NATIVE || path.join(repo, 'build', 'release', 'tallybot'));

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

// The colours of a cell by its attribute and the palette dump.
function cellColours(attr, palette) {
  const values = palette.trim().split(/\s+/).map(Number);
  return { fg: egaToRgb(values[attr & 15]), bg: egaToRgb(values[(attr >> 4) & 7]) };
}

// The first cell (row, column from 1) whose character is ch.
function findCell(lines, ch, fromRow = 1) {
  for (let r = fromRow; r <= 25; ++r) {
    const c = Array.from(lines[r - 1]).indexOf(ch);
    if (c >= 0) return [r, c + 1];
  }
  return null;
}

test('the title, then the frame and maze painted with the PC glyphs, and an arrow key moves the player', async () => {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(server.url + '?seed=1&sound=off');
  const title = await waitForScreen(page, hasTitle, 'the title');
  assert.ok(title.some((line) => line.includes('Press any key to begin.')));

  // The page's dumps are the headless program's, byte for byte.
  const [screen, attrs, palette] = headlessDumps(native, 'wait 0.5\nscreen\nattrs\npalette\n');
  assert.equal(await page.evaluate(() => window.tallybot.screen()), screen);
  assert.equal(await page.evaluate(() => window.tallybot.attrs()), attrs);
  assert.equal(await page.evaluate(() => window.tallybot.palette()), palette);

  // The canvas: 80x25 cells of one size, whole device pixels, 4:3.
  const layout = await page.evaluate(() => window.tallybot.layout());
  assert.equal(layout.width, 80 * layout.cellWidth);
  assert.equal(layout.height, 25 * layout.cellHeight);
  assert.ok(Math.abs(layout.width / layout.height - 4 / 3) < 0.03, JSON.stringify(layout));
  assert.equal(layout.cellWidth % 9, 0, 'at 1280x720 every dot column is the same width');

  await page.keyboard.press('Space');
  const board = await waitForScreen(page, hasBoard, 'the frame and the maze');
  assert.match(board[0], /^J16 /);
  assert.match(board[2], /Score: +0 /);

  const glyphs = readGlyphs();
  const boardAttrs = await page.evaluate(() => window.tallybot.attrs());
  const boardPalette = await page.evaluate(() => window.tallybot.palette());
  const check = async (row, column, code, what) => {
    const [nowAttrs, nowPalette] = await page.evaluate(() => [window.tallybot.attrs(), window.tallybot.palette()]);
    const { fg, bg } = cellColours(attrAt(nowAttrs, row, column), nowPalette);
    const want = expectedCell(glyphs, code, fg, bg, layout.cellWidth, layout.cellHeight);
    assert.deepEqual(await cellPixels(page, row, column), want, what);
    return { fg, bg };
  };
  // A wall: the medium shade's checkerboard, dot for dot, in the wall's
  // colours, its 9th column blank.
  const wall = findCell(board, '▒', 5);
  assert.ok(wall, 'no wall on the board');
  const wallColours = await check(wall[0], wall[1], 177, 'the wall cell');
  assert.notDeepEqual(wallColours.fg, wallColours.bg);
  // The player: four full blocks in yellow, nothing else.
  const player = findCell(board, '█', 20);
  assert.deepEqual(player, [20, 41]);
  for (let column = 41; column <= 44; ++column) {
    const { fg } = await check(20, column, 219, 'the player');
    assert.ok(fg[0] === 0xff && fg[1] === 0xff && fg[2] <= 0x55, `the player is yellow, not ${fg}`);
  }
  // A power pellet blinks: its 50 shows in one half of the blink and not in
  // the other.  Each capture is in the middle of a half (the VGA's 16 frames
  // at 70.086 Hz, about 228 ms), the two one half apart; the page shows a
  // change of phase with the game's frame nearest to it, up to 83 ms off,
  // so a capture that a busy machine makes late may still see the half
  // before, and the pair is taken again.
  const pellet = findCell(board, '5', 5);
  assert.ok(attrAt(boardAttrs, pellet[0], pellet[1]) & 0x80, 'the pellet has the blink bit');
  const { fg, bg } = cellColours(attrAt(boardAttrs, pellet[0], pellet[1]), boardPalette);
  const lit = expectedCell(glyphs, 0x35, fg, bg, layout.cellWidth, layout.cellHeight);
  const dark = expectedCell(glyphs, 0x20, fg, bg, layout.cellWidth, layout.cellHeight);
  const rgbRows = (data) => Array.from({ length: layout.cellHeight }, (_, y) =>
    Array.from({ length: layout.cellWidth }, (_, x) => data.slice(4 * (y * layout.cellWidth + x), 4 * (y * layout.cellWidth + x) + 3)));
  let pair = null;
  for (let attempt = 0; attempt < 5 && !pair; ++attempt) {
    const [first, second] = await page.evaluate(async ([r, c]) => {
      const half = (16 / 70.086) * 1000;
      const canvas = document.getElementById('screen');
      const { cellWidth: w, cellHeight: h } = window.tallybot.layout();
      const capture = () => ({
        phase: Math.floor(performance.now() / half) % 2 === 0, // lit by the VGA's clock
        shown: window.tallybot.blink(),
        pixels: Array.from(canvas.getContext('2d').getImageData((c - 1) * w, (r - 1) * h, w, h).data),
      });
      const until = (t) => new Promise((resolve) => setTimeout(resolve, Math.max(0, t - performance.now())));
      const middle = (Math.floor(performance.now() / half) + 1.5) * half;
      await until(middle);
      const a = capture();
      await until(middle + half);
      return [a, capture()];
    }, pellet);
    // Whatever the timing, the cell shows what the page says it shows.
    for (const capture of [first, second]) assert.deepEqual(rgbRows(capture.pixels), capture.shown ? lit : dark);
    if (first.shown === first.phase && second.shown === second.phase && first.shown !== second.shown) pair = [first, second];
  }
  assert.ok(pair, 'the pellet changes between two captures one half of the blink apart');

  await page.keyboard.press('ArrowLeft');
  const moved = await waitForScreen(page, (lines) => !lines[0].startsWith('J16'), 'the move', 5000);
  assert.match(moved[0], /^I16 /);
  assert.match(moved[2], /Score: +10 /); // the dot on I16 eaten
  assert.deepEqual(findCell(moved, '█', 20), [20, 37]);
  await check(20, 37, 219, 'the player on I16');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a window that asks for less motion sees blinking text steady, on the bright background the blink bit gives, as a VGA with its blink off', async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(server.url + '?seed=1');
  await waitForScreen(page, hasTitle, 'the title');
  await page.keyboard.press('Space');
  const board = await waitForScreen(page, hasBoard, 'the frame and the maze');
  const glyphs = readGlyphs();
  const layout = await page.evaluate(() => window.tallybot.layout());
  const pellet = findCell(board, '5', 5);
  const wall = findCell(board, '▒', 5);
  const [attrs, palette] = await page.evaluate(() => [window.tallybot.attrs(), window.tallybot.palette()]);
  const values = palette.trim().split(/\s+/).map(Number);
  const steadyCell = (row, column, code) => {
    const attr = attrAt(attrs, row, column);
    return expectedCell(glyphs, code, egaToRgb(values[attr & 15]), egaToRgb(values[(attr >> 4) & 15]),
      layout.cellWidth, layout.cellHeight);
  };
  assert.ok(attrAt(attrs, pellet[0], pellet[1]) & 0x80, 'the pellet has the blink bit');
  // Over a whole period of the blink, a capture in each half: the 50 shows
  // in both; a cell without the blink bit keeps its exact colours.
  const half = (16 / 70.086) * 1000;
  for (let capture = 0; capture < 3; ++capture) {
    assert.deepEqual(await cellPixels(page, pellet[0], pellet[1]), steadyCell(pellet[0], pellet[1], 0x35),
      `the pellet, capture ${capture}`);
    assert.deepEqual(await cellPixels(page, wall[0], wall[1]), steadyCell(wall[0], wall[1], 177), 'the wall');
    assert.equal(await page.evaluate(() => window.tallybot.blink()), true);
    await page.waitForTimeout(half);
  }
  // Motion allowed again: the pellet blinks again.
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await page.waitForFunction(() => !window.tallybot.blink(), null, { timeout: 2000 });
  await page.close();
});

test('keys reach the game whatever was clicked, and map to the PC keyboard', async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url + '?seed=1');
  await waitForScreen(page, hasTitle, 'the title');

  // The mapping from KeyboardEvent key and code to a character or scan code.
  const map = (key, code, modifiers) => page.evaluate(([k, c, m]) => window.tallybot.pcKey(k, c, m), [key, code, modifiers]);
  const cases = [
    ['ArrowUp', 'ArrowUp', {}, [0, 72]], ['ArrowDown', 'ArrowDown', {}, [0, 80]],
    ['ArrowLeft', 'ArrowLeft', {}, [0, 75]], ['ArrowRight', 'ArrowRight', {}, [0, 77]],
    ['Home', 'Numpad7', {}, [0, 71]], ['PageUp', 'Numpad9', {}, [0, 73]], ['End', 'End', {}, [0, 79]],
    ['PageDown', 'PageDown', {}, [0, 81]], ['Insert', 'Numpad0', {}, [0, 82]], ['Delete', 'NumpadDecimal', {}, [0, 83]],
    ['8', 'Numpad8', {}, [56, 0]], ['Clear', 'Numpad5', {}, [53, 0]], ['5', 'Numpad5', {}, [53, 0]],
    ['+', 'NumpadAdd', {}, [43, 0]], ['Enter', 'NumpadEnter', {}, [13, 0]], ['Enter', 'Enter', {}, [13, 0]],
    ['Backspace', 'Backspace', {}, [8, 0]], ['Escape', 'Escape', {}, [27, 0]], ['Tab', 'Tab', {}, [9, 0]],
    ['Tab', 'Tab', { shift: true }, [0, 15]], ['F1', 'F1', {}, [0, 59]], ['F10', 'F10', {}, [0, 68]],
    ['F11', 'F11', {}, [0, 133]], ['F12', 'F12', {}, [0, 134]], [' ', 'Space', {}, [32, 0]],
    ['q', 'KeyQ', {}, [113, 0]], ['Q', 'KeyQ', { shift: true }, [81, 0]], ['é', 'Digit2', {}, [0xe9, 0]],
    ['@', 'KeyQ', { ctrl: true, alt: true }, [64, 0]],
    ['r', 'KeyR', { ctrl: true }, null], ['ArrowLeft', 'ArrowLeft', { alt: true }, null],
    ['Shift', 'ShiftLeft', { shift: true }, null], ['Unidentified', '', {}, null], ['Dead', 'BracketLeft', {}, null],
  ];
  for (const [key, code, modifiers, want] of cases) assert.deepEqual(await map(key, code, modifiers), want, `${key} ${code}`);

  // A click on the help line, then on the sound button: the keys still go
  // to the game, and Space does not press the button.
  await page.locator('#help').click({ position: { x: 2, y: 2 } });
  await page.keyboard.press('Space');
  await waitForScreen(page, hasBoard, 'the board');
  const sound = page.locator('#sound');
  const label = await sound.textContent();
  await sound.click();
  const toggled = await sound.textContent();
  assert.notEqual(toggled, label);
  await page.keyboard.press('ArrowLeft');
  await waitForScreen(page, (lines) => lines[0].startsWith('I16'), 'the move after a click on the button', 8000);
  const before = (await screenLines(page))[0];
  await page.keyboard.press('Space'); // flips the indicator in the top right corner
  await waitForScreen(page, (lines) => lines[0].slice(-2) !== before.slice(-2), 'the indicator flipped', 5000);
  assert.equal(await sound.textContent(), toggled, 'Space went to the button');
  // The keypad's 8 with Num Lock steers up, from I16 to I15.
  await page.locator('#screen').click();
  await page.keyboard.press('Numpad8');
  await waitForScreen(page, (lines) => lines[0].startsWith('I15'), 'the move with the keypad', 5000);
  await sound.click();
  assert.equal(await sound.textContent(), label);
  await page.close();
});

test('an address option the page does not take is said, with what it takes, and no game starts', async () => {
  const page = await browser.context.newPage();
  for (const [query, said] of [
    ['?seed=abc', '?seed=abc is not an option the page takes: the seed is a whole number from 0 to 4294967295.'],
    ['?seed=4294967296', '?seed=4294967296 is not an option the page takes: the seed is a whole number from 0 to 4294967295.'],
    ['?speed=Infinity', '?speed=Infinity is not an option the page takes: the speed is a number from 0.01 to 1000, such as 2 or 0.5.'],
    ['?speed=1001', '?speed=1001 is not an option the page takes: the speed is a number from 0.01 to 1000, such as 2 or 0.5.'],
    ['?speed=0', '?speed=0 is not an option the page takes: the speed is a number from 0.01 to 1000, such as 2 or 0.5.'],
    ['?speed=1e3', '?speed=1e3 is not an option the page takes: the speed is a number from 0.01 to 1000, such as 2 or 0.5.'],
    ['?speed=0.009', '?speed=0.009 is not an option the page takes: the speed is a number from 0.01 to 1000, such as 2 or 0.5.'],
    ['?seed=1&speeed=2', '?speeed is not an option the page takes: it takes seed, display, sound, speed, paint, keys and replay.'],
    ['?display=vga', '?display=vga is not an option the page takes: the display is mono, color or palette.'],
    ['?keys=arrows&sound=no', '?sound=no is not an option the page takes: sound is off or on. ' +
      '?keys=arrows is not an option the page takes: the keys are pc, vi (h j k l) or wasd (w a s d).'],
  ]) {
    await page.goto(server.url + query);
    await page.waitForFunction(() => window.tallybot && window.tallybot.state === 'failed');
    assert.equal(await page.locator('#status').textContent(), said, query);
    assert.equal(await page.evaluate(() => window.Module.calledRun === undefined && !document.querySelector('script[src="tallybot.js"]')), true,
      `${query}: the program was loaded`);
  }
  // The bounds take their ends: the fastest speed plays.
  await page.goto(server.url + '?seed=1&sound=off&speed=1000');
  await waitForScreen(page, hasTitle, 'the title at ?speed=1000');
  await page.close();
});

test('the page paints a monochrome display in black and white with the same glyphs', async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url + '?seed=1&sound=off&display=mono');
  const title = await waitForScreen(page, hasTitle, 'the title');
  const [screen] = headlessDumps(native, 'wait 0.5\nscreen\n', ['--display=mono']);
  assert.equal(title.join('\n') + '\n', screen);
  const layout = await page.evaluate(() => window.tallybot.layout());
  const glyphs = readGlyphs();
  const [row, column] = findCell(title, 'T');
  const lit = [0xaa, 0xaa, 0xaa];
  const attr = attrAt(await page.evaluate(() => window.tallybot.attrs()), row, column);
  assert.ok((attr & 0x70) === 0 && (attr & 7) > 1, `attribute ${attr}: lit on black, not underlined`);
  const fg = attr & 8 ? [0xff, 0xff, 0xff] : lit;
  assert.deepEqual(await cellPixels(page, row, column), expectedCell(glyphs, 0x54, fg, [0, 0, 0], layout.cellWidth, layout.cellHeight));
  await page.close();
});

test('while the page is hidden the game stands still, and goes on from there when it is shown', async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url + '?seed=1&sound=off');
  await waitForScreen(page, hasTitle, 'the title');
  await page.keyboard.press('Space');
  await waitForScreen(page, hasBoard, 'the board');
  const setHidden = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  const clock = () => page.evaluate(() => window.tallybot.time());

  await page.waitForTimeout(1000);
  await setHidden(true);
  const hiddenAt = await clock();
  const screenThen = await page.evaluate(() => window.tallybot.screen());
  await page.waitForTimeout(1500);
  assert.ok((await clock()) - hiddenAt < 0.05, 'the clock went on while hidden');
  assert.equal(await page.evaluate(() => window.tallybot.screen()), screenThen, 'the screen changed while hidden');

  // Shown again, the clock runs on from where it stood, as fast as real time.
  const shownAt = Date.now();
  await setHidden(false);
  await page.waitForTimeout(1000);
  const ran = (await clock()) - hiddenAt;
  const real = (Date.now() - shownAt) / 1000;
  assert.ok(Math.abs(ran - real) < 0.3, `the clock ran ${ran} s in the ${real} s after the page was shown`);
  await waitForScreen(page, (lines) => lines.join('\n') + '\n' !== screenThen, 'the game going on', 5000);
  await page.close();
});

test('the speaker plays through the worklet, and the mute button silences it and is remembered', async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url + '?seed=1');
  await waitForScreen(page, hasTitle, 'the title');
  const button = page.getByRole('button', { name: /^Sound/ });
  assert.equal(await button.textContent(), 'Sound on');
  // The first key opens the audio; the tune before the game plays.
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.tallybot.sound().running, null, { timeout: 10000 });
  await page.waitForFunction(() => window.tallybot.sound().level > 0.05, null, { timeout: 10000 });

  await button.click();
  assert.equal(await button.textContent(), 'Sound off');
  assert.equal(await page.evaluate(() => window.localStorage.getItem('tallybot-sound')), 'off');
  await page.waitForFunction(() => window.tallybot.sound().level === 0, null, { timeout: 5000 });
  assert.equal((await page.evaluate(() => window.tallybot.sound())).muted, true);

  await page.reload();
  await waitForScreen(page, hasTitle, 'the title after the reload');
  assert.equal(await page.getByRole('button', { name: /^Sound/ }).textContent(), 'Sound off');
  await page.getByRole('button', { name: 'Sound off' }).click();
  assert.equal(await page.evaluate(() => window.localStorage.getItem('tallybot-sound')), 'on');
  await page.close();
});

test('the tune that the first key starts sounds whole, though that key is what opens the audio', async () => {
  // The intro tune as the native program queues it: the seconds its notes sound.
  const log = path.join(mkdtempSync(path.join(tmpdir(), 'tallybot-tune-')), 'sound.log');
  headlessDumps(native, 'wait 0.5\nkey space\nwait 6\n', ['--seed', '1', '--sound-log', log]);
  const sounding = readFileSync(log, 'utf8').trim().split('\n').map((line) => Number(line.split(' ')[2]))
    .reduce((total, on) => total + on, 0);
  rmSync(path.dirname(log), { recursive: true, force: true });
  assert.ok(sounding > 2, `the tune sounds ${sounding} s`);

  const page = await browser.context.newPage();
  await page.goto(server.url + '?seed=1');
  await waitForScreen(page, hasTitle, 'the title');
  // The output's level every few milliseconds from before the first key to
  // well after the tune's end: the time for which something sounds.
  await page.evaluate(() => {
    window.heard = { at: performance.now(), seconds: 0 };
    window.setInterval(() => {
      const now = performance.now();
      if (window.tallybot.sound().level > 0.02) window.heard.seconds += (now - window.heard.at) / 1000;
      window.heard.at = now;
    }, 4);
  });
  await page.keyboard.press('Space');
  await page.waitForTimeout(6500);
  const heard = await page.evaluate(() => window.heard.seconds);
  assert.ok(heard > 0.85 * sounding && heard < 1.15 * sounding, `${heard.toFixed(2)} s of the tune's ${sounding.toFixed(2)} s sounded`);
  await page.close();
});

// A new tab with a game started by its first key, which opens the audio:
// resolves once the audio runs.
async function gameWithSound() {
  const page = await browser.context.newPage();
  await page.goto(server.url + '?seed=1');
  await waitForScreen(page, hasTitle, 'the title');
  await page.keyboard.press('Space');
  await waitForScreen(page, hasBoard, 'the board');
  await page.waitForFunction(() => window.tallybot.sound().running, null, { timeout: 10000 });
  return page;
}

test('the audio stops after a second of silence and starts again for the next sound, which sounds', async () => {
  const page = await gameWithSound();
  // The tune, then silence while the player stands still.
  await page.waitForFunction(() => window.tallybot.sound().asleep, null, { timeout: 10000 });
  const sound = await page.evaluate(() => window.tallybot.sound());
  assert.equal(sound.running, false, 'the audio runs while the speaker is silent');
  // A dot eaten: its tone wakes the audio and is heard.
  await page.evaluate(() => {
    window.heardAt = null;
    const from = performance.now();
    const watch = () => {
      if (window.tallybot.sound().level > 0.02) window.heardAt = performance.now() - from;
      else window.setTimeout(watch, 2);
    };
    watch();
  });
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => window.heardAt !== null, null, { timeout: 3000 });
  // The eating tone plays before the score shows the dot.
  await waitForScreen(page, (lines) => /Score: +10 /.test(lines[2]), 'the dot eaten', 5000);
  // And it stops again after the next second of silence.
  await page.waitForFunction(() => window.tallybot.sound().asleep, null, { timeout: 5000 });
  await page.close();
});

test('a finished game leaves its score in the all-time table, there after a reload', async () => {
  const page = await browser.context.newPage();
  // A fixed seed, and the game clock run 25 times as fast, so that standing
  // still loses all three lives in a few seconds.
  await page.goto(server.url + '?seed=1&speed=25&sound=off');
  await playToNameEntry(page, (key) => page.keyboard.press(key));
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

test('two tabs: a save in one keeps what the other saved, and each shows the merged table', async () => {
  const context = browser.context;
  const first = await context.newPage();
  await first.goto(server.url + '?seed=1&speed=25&sound=off');
  await first.evaluate(() => window.localStorage.clear());
  await first.reload();
  const second = await context.newPage();
  await second.goto(server.url + '?seed=1&speed=25&sound=off');
  // Both tabs have read the empty table; each plays a game and saves.
  await playToNameEntry(first, (key) => first.keyboard.press(key));
  await first.keyboard.type('ONE');
  await first.keyboard.press('Enter');
  await waitForScreen(first, (lines) => lines[1].includes('Game over.'), 'the first tab\'s game over');

  await playToNameEntry(second, (key) => second.keyboard.press(key));
  await second.keyboard.type('TWO');
  await second.keyboard.press('Enter');
  await waitForScreen(second, (lines) => lines[1].includes('Game over.'), 'the second tab\'s game over');

  const stored = await second.evaluate(() => window.localStorage.getItem('tallybot/TALLYBOT.SCO'));
  const names = stored.split('\r\n').filter((_, i) => i % 3 === 1);
  assert.ok(names.includes('ONE') && names.includes('TWO'), stored);
  await second.keyboard.press('h');
  const listing = await waitForScreen(second, (lines) => lines.some((line) => /\bTWO\b/.test(line)), 'the second tab\'s listing');
  assert.ok(listing.some((line) => /\bONE\b/.test(line)), listing.join('\n'));

  // The first tab's next save takes in the second's entry too.
  await first.keyboard.press('p');
  await waitForScreen(first, hasBoard, 'the first tab\'s second game');
  await waitForScreen(first, (lines) => lines[1].includes('Game over.'), 'the first tab\'s second game over', 30000);
  await first.keyboard.press('h');
  const firstListing = await waitForScreen(first, (lines) => lines.some((line) => /\bONE\b/.test(line)), 'the first tab\'s listing');
  assert.ok(firstListing.some((line) => /\bTWO\b/.test(line)), firstListing.join('\n'));
  await first.close();
  await second.close();
});

test('two tabs that press Enter at the same moment both keep their names in the table', async () => {
  const context = browser.context;
  const tabs = [await context.newPage(), await context.newPage()];
  await tabs[0].goto(server.url + '?seed=1&speed=25&sound=off');
  await tabs[0].evaluate(() => window.localStorage.clear());
  for (const tab of tabs) await tab.goto(server.url + '?seed=1&speed=25&sound=off');
  const names = [];
  for (const round of ['A', 'B']) {
    await Promise.all(tabs.map(async (tab) => {
      if (round === 'A') return playToNameEntry(tab, (key) => tab.keyboard.press(key));
      await tab.keyboard.press('p'); // another game, a dot, and the name entry again
      await waitForScreen(tab, hasBoard, 'another game');
      await tab.keyboard.press('ArrowLeft');
      return waitForScreen(tab, (lines) => lines[1].includes('Your score is in the top ten!'), 'the name entry', 30000);
    }));
    for (const [i, tab] of tabs.entries()) {
      names.push(`${round}${i}`);
      await tab.keyboard.type(`${round}${i}`);
    }
    // Enter in both tabs at one instant of the wall clock.
    const at = Date.now() + 300;
    await Promise.all(tabs.map((tab) => tab.evaluate((when) => new Promise((resolve) => {
      setTimeout(() => {
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true }));
        resolve();
      }, when - Date.now());
    }), at)));
    for (const tab of tabs) await waitForScreen(tab, (lines) => lines[1].includes('Game over.'), 'the game-over line');
    const stored = await tabs[0].evaluate(() => window.localStorage.getItem('tallybot/TALLYBOT.SCO'));
    const kept = stored.split('\r\n').filter((_, i) => i % 3 === 1);
    for (const name of names) assert.ok(kept.includes(name), `${name} is lost from the table:\n${stored}`);
  }
  for (const tab of tabs) await tab.close();
});

test('Pause and the Pause key stop the game\'s clock and its sound as a hidden page does, under a visible "Paused"', async () => {
  const page = await gameWithSound();
  const clock = () => page.evaluate(() => window.tallybot.time());
  const sign = page.getByText('Paused', { exact: true });
  for (const [how, pause, resume] of [
    ['the button', () => page.getByRole('button', { name: 'Pause' }).click(), () => page.getByRole('button', { name: 'Go on' }).click()],
    ['the Pause key', () => page.keyboard.press('Pause'), () => page.keyboard.press('Pause')],
    ['Alt+P', () => page.keyboard.press('Alt+KeyP'), () => page.keyboard.press('Alt+KeyP')],
  ]) {
    await pause();
    assert.ok(await sign.isVisible(), `${how}: no "Paused" on the screen`);
    await page.waitForFunction(() => !window.tallybot.sound().running, null, { timeout: 5000 });
    const at = await clock();
    const screen = await page.evaluate(() => window.tallybot.screen());
    // A paused machine takes no keys: an arrow does not move the player.
    await page.keyboard.press('ArrowLeft');
    await page.waitForTimeout(800);
    assert.ok((await clock()) - at < 0.02, `${how}: the clock went on while paused`);
    assert.equal(await page.evaluate(() => window.tallybot.screen()), screen, `${how}: the screen changed while paused`);
    await resume();
    assert.ok(await sign.isHidden(), `${how}: "Paused" stays after going on`);
    // Going on, the sound is as it was: running, or stopped for silence.
    await page.waitForFunction(() => window.tallybot.sound().running || window.tallybot.sound().asleep, null, { timeout: 5000 });
    const from = Date.now();
    await page.waitForTimeout(500);
    const ran = (await clock()) - at;
    assert.ok(Math.abs(ran - (Date.now() - from) / 1000) < 0.3, `${how}: the clock ran ${ran} s after going on`);
  }
  assert.match((await screenLines(page))[0], /^J16 /, 'a key typed while paused moved the player');
  await page.close();
});

test('the bar\'s buttons have keys that the PC never gets: Alt+S sound, Alt+R the replay, Alt+Enter full screen', async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url + '?seed=1&speed=25');
  await playToNameEntry(page, (key) => page.keyboard.press(key));
  const sound = page.getByRole('button', { name: /^Sound/ });
  const label = await sound.textContent();
  await page.keyboard.press('Alt+KeyS');
  assert.notEqual(await sound.textContent(), label);
  await page.keyboard.press('Alt+KeyS');
  assert.equal(await sound.textContent(), label);
  // No letter of them reaches the name being typed.
  await page.keyboard.type('ALT');
  await page.keyboard.press('Enter');
  await waitForScreen(page, (lines) => lines[1].includes('Game over.'), 'the game-over line');
  const stored = await page.evaluate(() => window.localStorage.getItem('tallybot/TALLYBOT.SCO'));
  assert.ok(stored.split('\r\n').includes('ALT'), stored);
  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Alt+KeyR')]);
  assert.equal(download.suggestedFilename(), 'tallybot.rep');

  // Full screen, and the screen sized again to it.
  await page.keyboard.press('Alt+Enter');
  await page.waitForFunction(() => !!document.fullscreenElement, null, { timeout: 5000 });
  // The button is relabelled, and the screen laid out again, on the
  // fullscreenchange event that follows: waited for, as a player would see it.
  const leave = page.getByRole('button', { name: 'Leave full screen' });
  await leave.waitFor({ state: 'visible', timeout: 5000 });
  const fits = () => page.waitForFunction(() => {
    const box = document.getElementById('screen').getBoundingClientRect();
    return box.right <= window.innerWidth && box.bottom <= window.innerHeight && document.documentElement.scrollHeight <= window.innerHeight;
  }, null, { timeout: 5000 }).then(() => true, () => false);
  assert.ok(await fits(), 'the screen does not fit the full screen');
  await leave.click();
  await page.waitForFunction(() => !document.fullscreenElement, null, { timeout: 5000 });
  assert.ok(await fits(), 'the screen does not fit the window again');
  await page.close();
});

test('?keys=vi and ?keys=wasd make those letters the arrows in play, and leave them letters at the menus', async () => {
  const page = await browser.context.newPage();
  for (const [choice, left, up, down] of [['vi', 'h', 'k', 'j'], ['wasd', 'a', 'w', 's']]) {
    await page.goto(server.url + `?seed=1&speed=25&sound=off&keys=${choice}`);
    await waitForScreen(page, hasTitle, 'the title');
    await page.keyboard.press('Space');
    await waitForScreen(page, hasBoard, 'the board');
    await page.keyboard.press(left);
    await waitForScreen(page, (lines) => lines[0].startsWith('I16'), `${choice}: ${left} moving left`, 5000);
    await page.keyboard.press(up.toUpperCase());
    await waitForScreen(page, (lines) => lines[0].startsWith('I15'), `${choice}: ${up.toUpperCase()} moving up`, 5000);
    await page.keyboard.press(down);
    await waitForScreen(page, (lines) => lines[0].startsWith('I16'), `${choice}: ${down} moving down`, 5000);
    // At the name entry the letters are letters.
    await waitForScreen(page, (lines) => lines[1].includes('Your score is in the top ten!'), 'the name entry', 30000);
    await page.keyboard.type(`${left}${up}`);
    await waitForScreen(page, (lines) => lines[2].includes(`${left}${up}`), `${choice}: the name typed`);
    await page.keyboard.press('Enter');
    await waitForScreen(page, (lines) => lines[1].includes('Game over.'), 'the game-over line');
  }
  // And at the game-over menu h is H, the high scores.
  await page.keyboard.press('h');
  await waitForScreen(page, (lines) => lines.some((line) => /\bak\b|\baw\b|\bhk\b/.test(line)) && !hasBoard(lines), 'the listing at h');
  // Without the choice, a letter in play is a letter the game refuses.
  await page.goto(server.url + '?seed=1&speed=25&sound=off');
  await waitForScreen(page, hasTitle, 'the title');
  await page.keyboard.press('Space');
  await waitForScreen(page, hasBoard, 'the board');
  await page.keyboard.press('h');
  await page.waitForTimeout(500);
  assert.match((await screenLines(page))[0], /^J16 /);
  await page.close();
});

test('a gamepad plays: the pad and the stick are the arrows, the first button Space, Start Enter', async () => {
  const page = await browser.context.newPage();
  // A gamepad of the standard mapping that the test moves.
  await page.addInitScript(() => {
    const pad = {
      id: 'test pad', index: 0, connected: true, mapping: 'standard', timestamp: 0,
      axes: [0, 0, 0, 0], buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
    };
    window.testPad = pad;
    navigator.getGamepads = () => [pad, null, null, null];
  });
  await page.goto(server.url + '?seed=1&speed=25&sound=off');
  await waitForScreen(page, hasTitle, 'the title');
  await page.evaluate(() => window.dispatchEvent(Object.assign(new Event('gamepadconnected'), { gamepad: window.testPad })));
  const hold = (what) => page.evaluate((w) => {
    const pad = window.testPad;
    pad.axes = [w.x || 0, w.y || 0, 0, 0];
    pad.buttons.forEach((button, i) => { button.pressed = (w.buttons || []).includes(i); button.value = button.pressed ? 1 : 0; });
  }, what);
  const tap = async (what) => {
    await hold(what);
    await page.waitForTimeout(100);
    await hold({});
    await page.waitForTimeout(100);
  };
  // Before a first key, touch, click or focus the page does not listen for
  // gamepads (listening makes the browser poll them): the pad's button goes
  // unseen, the title stays.
  await tap({ buttons: [0] });
  await page.waitForTimeout(300);
  assert.ok(hasTitle(await screenLines(page)), 'a gamepad seen before the page had a key or focus');
  // A key that is no key for the game (Shift): from then on the pad already
  // plugged in is seen.
  await page.keyboard.press('Shift');
  await tap({ buttons: [0] }); // the first face button: Space, which starts the game
  await waitForScreen(page, hasBoard, 'the board');
  await tap({ buttons: [14] }); // the pad's left
  await waitForScreen(page, (lines) => lines[0].startsWith('I16'), 'the pad moving left', 5000);
  await tap({ y: -0.9 }); // the stick up
  await waitForScreen(page, (lines) => lines[0].startsWith('I15'), 'the stick moving up', 5000);
  await tap({ buttons: [13] }); // the pad's down
  await waitForScreen(page, (lines) => lines[0].startsWith('I16'), 'the pad moving down', 5000);
  await waitForScreen(page, (lines) => lines[1].includes('Your score is in the top ten!'), 'the name entry', 30000);
  await page.keyboard.type('PAD');
  await tap({ buttons: [9] }); // Start: Enter
  await waitForScreen(page, (lines) => lines[1].includes('Game over.'), 'the game-over line after Start');
  await page.close();
});

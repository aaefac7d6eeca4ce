// The page around the game: the PC's 80x25 text screen painted on a canvas
// with the PC's glyphs, the keys of the keyboard (and of a gamepad, and on a
// touch screen of the buttons under it) put into the PC's keyboard buffer,
// the speaker through an AudioWorklet, the bar of the page's own buttons
// (sound, pause, full screen, the replay, play again), offline play through
// a service worker (sw.js), and the Module object through which the program
// (tallybot.js and tallybot.wasm) talks to the page.  Each part has its
// section below; a part added to the page (a panel) also goes into
// chooseCell's sum, which gives the screen what the other parts leave.
//
// The address may carry options:
//   ?seed=N             one game for one seed, as --seed N
//   ?display=KIND       mono, color or palette, as --display=KIND
//   ?sound=off          no sound, as --no-sound
//   ?keys=vi|wasd       h j k l or w a s d as the four arrows in play, as
//                       --keys=vi|wasd
//   ?speed=R            game seconds per real second (above 0, at most 1000
//                       as --replay-speed; 1 unless given): a replay's speed,
//                       and for tests that play a whole game quickly
//   ?paint=off          nothing painted: the game with no display, for the
//                       benchmark that tells the display's share of the CPU
//   ?replay=URL         shows the replay at URL (beside the page) as --replay
//                       does, at ?speed=R; the keys take no part.  A replay
//                       file dropped on the page is shown the same way.
// A value the page does not take is said in the page's words, with what it
// takes, and the game does not start.
// Every other run is recorded, and after each game "Save the replay"
// downloads the replay of the run so far (a file --verify checks).
// For tests and tools, window.tallybot gives the screen, its attributes and
// the palette as the headless dumps print them, the game's clock, the
// canvas's layout, the sound's state and the key mapping.
(function () {
  'use strict';

  // ---- The address -----------------------------------------------------------
  const params = new URLSearchParams(window.location.search);
  const addressFaults = [];
  // The value of the option name, or null when the address has none or one
  // that check refuses (said with takes, what the page takes).
  function option(name, check, takes) {
    if (!params.has(name)) return null;
    const value = params.get(name);
    if (check(value)) return value;
    addressFaults.push(`?${name}=${value} is not an option the page takes: ${takes}.`);
    return null;
  }
  const oneOf = (...values) => (value) => values.includes(value);
  const seed = option('seed', (v) => /^\d{1,10}$/.test(v) && Number(v) <= 4294967295,
    'the seed is a whole number from 0 to 4294967295');
  const display = option('display', oneOf('mono', 'color', 'palette'), 'the display is mono, color or palette');
  const soundOff = option('sound', oneOf('off', 'on'), 'sound is off or on') === 'off';
  // The speed as --replay-speed takes it: decimal digits with at most one
  // point, above 0 and at most 1000.
  const speed = option('speed', (v) => v.length <= 20 && /^(\d+\.?\d*|\.\d+)$/.test(v) && Number(v) > 0 && Number(v) <= 1000,
    'the speed is a number above 0 and at most 1000, such as 2 or 0.5');
  const paintOff = option('paint', oneOf('off', 'on'), 'painting is off or on') === 'off';
  const keyChoice = option('keys', oneOf('pc', 'vi', 'wasd'), 'the keys are pc, vi (h j k l) or wasd (w a s d)');
  const replayUrl = option('replay', (v) => v !== '', 'the replay is the address of a replay file');

  const args = [];
  if (soundOff) args.push('--no-sound');

  // A replay to show: one dropped on the page (kept for the reload that
  // shows it) before one the address names.
  const ReplayPath = '/replay/shown.rep';
  const DroppedKey = 'tallybot.dropped-replay';
  const DroppedNameKey = 'tallybot.dropped-replay-name';
  let dropped = null;
  let droppedName = '';
  try {
    dropped = window.sessionStorage.getItem(DroppedKey);
    droppedName = window.sessionStorage.getItem(DroppedNameKey) || 'dropped on the page';
    window.sessionStorage.removeItem(DroppedKey);
    window.sessionStorage.removeItem(DroppedNameKey);
  } catch (e) {
    dropped = null;
  }
  const replaying = dropped !== null || !!replayUrl;
  // The replay as the player named it.
  const replayName = dropped !== null ? `'${droppedName}'` : `at ${replayUrl}`;
  // A replay holds its own seed and display.
  if (replaying) args.push('--replay', ReplayPath);
  if (seed !== null && !replaying) args.push('--seed', seed);
  if (display !== null && !replaying) args.push('--display=' + display);
  if (keyChoice !== null && !replaying) args.push('--keys=' + keyChoice);

  const canvas = document.getElementById('screen');
  const pad = document.getElementById('pad');
  const keyButtons = document.getElementById('keys');
  const typing = document.getElementById('typing');
  const help = document.getElementById('help');
  const soundButton = document.getElementById('sound');
  const statusLine = document.getElementById('status');
  const main = document.querySelector('main');
  const stage = document.getElementById('stage');
  const bar = document.getElementById('bar');
  const again = document.getElementById('again');
  const save = document.getElementById('save');
  const pauseButton = document.getElementById('pause');
  const pausedSign = document.getElementById('paused');
  const fullButton = document.getElementById('full');
  // Offers a button of the bar, or takes the offer back; it keeps its place.
  const offer = (button, on) => button.classList.toggle('off', !on);

  let ready = false; // the program is loaded and may be called

  // ---- The screen ---------------------------------------------------------
  // 80x25 cells of 9x16 dots (the VGA's 720x400), shown in the proportions of
  // a 4:3 screen: a dot is 1.35 times as high as it is wide.  A cell is a
  // whole number of device pixels, the same for every cell, and so is each
  // dot: every glyph looks the same wherever it stands, and nothing is
  // blurred at any device pixel ratio.  Where the window has room, every dot
  // column is the same width (the cell a multiple of 9 pixels wide).  A cell
  // of 8 pixels shows the glyph's 8 columns and leaves out the 9th, which is
  // blank or repeats the 8th; a window with less room gets the 8-pixel
  // screen made smaller by the browser, smoothed, so that no dot column
  // goes and no two glyphs look alike.
  const Columns = 80;
  const Rows = 25;
  const Cells = Columns * Rows;
  const DotColumns = 9;
  const DotRows = 16;
  const LeastCellWidth = 8; // device pixels
  // The VGA blinks text 16 frames on and 16 off at 70.086 Hz (pc/Vga.h),
  // the cursor 8 and 8; the cursor is dot rows 13 and 14.
  const BlinkHalfPeriod = (16 / 70.086) * 1000;
  const CursorHalfPeriod = (8 / 70.086) * 1000;
  const CursorRows = [13, 15];
  const UnderlineRows = [14, 15]; // a monochrome display's underline
  const DefaultPalette = [0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63];

  const cells = new Uint8Array(Cells * 2); // character, attribute
  for (let i = 0; i < Cells; ++i) {
    cells[2 * i] = 32;
    cells[2 * i + 1] = 7;
  }
  const paletteValues = Uint8Array.from(DefaultPalette);
  const colours = new Uint32Array(16); // as canvas pixels
  let monochrome = false;
  let cursorRow = 0; // 0: no cursor
  let cursorColumn = 0;
  const blinks = new Uint8Array(Cells); // the cells with the blink bit
  let blinkCount = 0;
  let blinkOn = true;
  let cursorOn = true;
  let blinkTimer = null;
  // The half-periods of the blink and of the cursor since the page's clock
  // began, as painted.  A change of phase is painted with a frame of the
  // game's that comes within BlinkSlack ms of it, so that both take one
  // frame of the browser's, or else on its own that long after it.  The
  // game draws a frame every 165 ms in play, so that with half of that
  // every change of the blink rides on the game's nearest frame (a frame
  // costs the browser far more than its pixels do); a half of the blink
  // still shows for 228 ms on the average, and in its middle always.
  const BlinkSlack = 83;
  let blinkShown = -1;
  let cursorShown = -1;

  let glyphs = null; // 256 glyphs of 16 rows of 8 dots, from the glyph table
  let cellWidth = 0; // device pixels
  let cellHeight = 0;
  let dotTops = null; // where each dot row of a cell begins, and the end
  let masks = null; // per code, cellWidth x cellHeight: 1 where the foreground shows
  let frame = null; // the canvas's picture, painted cell by cell
  let pixels = null;
  let context = null;
  // What was painted and is not yet on the canvas: in each row, the cells
  // from dirtyLeft to dirtyRight (none where dirtyRight < 0).  A frame puts
  // one strip of each changed row on the canvas: the cells between the
  // changes of different rows are left as they are, which costs the page
  // a third less than one rectangle around all of them.
  const dirtyLeft = new Int16Array(Rows).fill(Columns);
  const dirtyRight = new Int16Array(Rows).fill(-1);
  let dirtyRows = 0;

  // A canvas pixel (RGBA in memory) of 0xRRGGBB.
  const pixelOf = (rgb) => (0xff000000 | ((rgb & 0xff) << 16) | (rgb & 0xff00) | ((rgb >> 16) & 0xff)) >>> 0;
  const Black = pixelOf(0x000000);
  const Grey = pixelOf(0xaaaaaa);
  const White = pixelOf(0xffffff);

  // The 24-bit colour of a 6-bit EGA palette value rgbRGB (pc/Vga.h).
  function egaToRgb(v) {
    const r = ((v >> 2) & 1) * 0xaa + ((v >> 5) & 1) * 0x55;
    const g = ((v >> 1) & 1) * 0xaa + ((v >> 4) & 1) * 0x55;
    const b = (v & 1) * 0xaa + ((v >> 3) & 1) * 0x55;
    return (r << 16) | (g << 8) | b;
  }

  function takePalette() {
    for (let i = 0; i < 16; ++i) colours[i] = pixelOf(egaToRgb(paletteValues[i]));
  }
  takePalette();

  // Where each of count equal parts of size pixels begins, to the nearest
  // pixel, and the end (tools/picture.py rounds the same way).
  function edges(count, size) {
    const out = [];
    for (let k = 0; k <= count; ++k) out.push(Math.floor((2 * k * size + count) / (2 * count)));
    return out;
  }

  // 16 dot rows 1.35 times as high as the 9 dot columns are wide.
  const heightOfCell = (width) => Math.floor((width * 24 + 5) / 10);

  function parseGlyphs(text) {
    const table = new Uint8Array(256 * DotRows);
    const seen = new Uint8Array(256);
    for (const line of text.split('\n')) {
      const m = /^([0-9A-Fa-f]{2}) ([0-9A-Fa-f]{32})\s*$/.exec(line);
      if (!m) continue;
      const code = parseInt(m[1], 16);
      seen[code] = 1;
      for (let r = 0; r < DotRows; ++r) table[code * DotRows + r] = parseInt(m[2].substr(2 * r, 2), 16);
    }
    if (seen.some((s) => s === 0)) throw new Error('the glyph table does not have every code');
    return table;
  }

  // The glyphs at a cell size, as 1 where the foreground shows, width x
  // height per code: the 9th dot column repeats the 8th for the
  // line-drawing codes C0 to DF, so that their lines join, and is blank for
  // the others, as on a VGA; a cell of 8 pixels has no 9th column.
  function glyphMasks(width, height) {
    const columns = width < DotColumns ? 8 : DotColumns;
    const xs = edges(columns, width);
    const ys = edges(DotRows, height);
    const dotOfX = new Uint8Array(width);
    const dotOfY = new Uint8Array(height);
    for (let d = 0; d < columns; ++d) dotOfX.fill(d, xs[d], xs[d + 1]);
    for (let d = 0; d < DotRows; ++d) dotOfY.fill(d, ys[d], ys[d + 1]);
    const size = width * height;
    const out = new Uint8Array(256 * size);
    for (let code = 0; code < 256; ++code) {
      const joins = code >= 0xc0 && code <= 0xdf;
      let m = code * size;
      for (let y = 0; y < height; ++y) {
        const row = glyphs[code * DotRows + dotOfY[y]];
        for (let x = 0; x < width; ++x) {
          const d = dotOfX[x];
          out[m++] = d < 8 ? (row >> (7 - d)) & 1 : joins ? row & 1 : 0;
        }
      }
    }
    return out;
  }

  function buildMasks() {
    dotTops = edges(DotRows, cellHeight);
    masks = glyphMasks(cellWidth, cellHeight);
  }

  function fillRows(from, to, x0, colour) {
    const width = frame.width;
    for (let y = from; y < to; ++y) pixels.fill(colour, y * width + x0, y * width + x0 + cellWidth);
  }

  // Paints cell i into the picture as it looks now.
  function paint(i) {
    if (!masks) return;
    const ch = cells[2 * i];
    const attr = cells[2 * i + 1];
    let fg;
    let bg;
    let underline = false;
    if (monochrome) {
      // Dark on lit is reverse video, colour 1 on black underlined, bit 3
      // bright, black on black nothing.
      const f = attr & 7;
      const b = (attr >> 4) & 7;
      const lit = attr & 8 ? White : Grey;
      if (f === 0 && b !== 0) {
        fg = Black;
        bg = Grey;
      } else {
        fg = f === 0 ? Black : lit;
        bg = Black;
        underline = f === 1 && b === 0;
      }
    } else {
      fg = colours[attr & 15];
      bg = colours[(attr >> 4) & 7];
    }
    // Blinking text shows its foreground only in the lit half of the blink.
    if (attr & 0x80 && !blinkOn) fg = bg;

    const row = (i / Columns) | 0;
    const column = i - row * Columns;
    const x0 = column * cellWidth;
    const y0 = row * cellHeight;
    const width = frame.width;
    let p = y0 * width + x0;
    let m = ch * cellWidth * cellHeight;
    for (let y = 0; y < cellHeight; ++y) {
      for (let x = 0; x < cellWidth; ++x) pixels[p + x] = masks[m + x] ? fg : bg;
      p += width;
      m += cellWidth;
    }
    if (underline) fillRows(y0 + dotTops[UnderlineRows[0]], y0 + dotTops[UnderlineRows[1]], x0, fg);
    if (cursorOn && row + 1 === cursorRow && column + 1 === cursorColumn) {
      // The cursor takes the cell's foreground colour, blinking or not.
      const cursorColour = monochrome ? Grey : colours[attr & 15];
      fillRows(y0 + dotTops[CursorRows[0]], y0 + dotTops[CursorRows[1]], x0, cursorColour);
    }
    if (dirtyRight[row] < 0) ++dirtyRows;
    if (column < dirtyLeft[row]) dirtyLeft[row] = column;
    if (column > dirtyRight[row]) dirtyRight[row] = column;
  }

  // Puts what was painted on the canvas.
  function flush() {
    if (dirtyRows === 0) return;
    for (let row = 0; row < Rows; ++row) {
      if (dirtyRight[row] < 0) continue;
      context.putImageData(frame, 0, 0, dirtyLeft[row] * cellWidth, row * cellHeight,
        (dirtyRight[row] - dirtyLeft[row] + 1) * cellWidth, cellHeight);
      dirtyLeft[row] = Columns;
      dirtyRight[row] = -1;
    }
    dirtyRows = 0;
  }

  function paintAll() {
    for (let i = 0; i < Cells; ++i) paint(i);
    flush();
  }

  // Brings the blink and the cursor to their phases by the page's clock and
  // paints what that changes: with a frame of the game's (early: a change
  // due within BlinkSlack ms is taken now), or at the timer.
  function updatePhases(early) {
    const now = performance.now() + (early ? BlinkSlack : 0);
    const blink = Math.floor(now / BlinkHalfPeriod);
    if (blink > blinkShown) {
      blinkShown = blink;
      const lit = blink % 2 === 0;
      if (lit !== blinkOn) {
        blinkOn = lit;
        if (blinkCount > 0) for (let i = 0; i < Cells; ++i) if (blinks[i]) paint(i);
      }
    }
    const cursor = Math.floor(now / CursorHalfPeriod);
    if (cursor > cursorShown) {
      cursorShown = cursor;
      const lit = cursor % 2 === 0;
      if (lit !== cursorOn) {
        cursorOn = lit;
        if (cursorRow > 0) paint((cursorRow - 1) * Columns + cursorColumn - 1);
      }
    }
  }

  // A timer BlinkSlack ms after the next change of phase, while something
  // blinks.
  function scheduleBlink() {
    if (blinkTimer !== null) clearTimeout(blinkTimer);
    blinkTimer = null;
    let next = Infinity;
    if (blinkCount > 0) next = (blinkShown + 1) * BlinkHalfPeriod + BlinkSlack;
    if (cursorRow > 0) next = Math.min(next, (cursorShown + 1) * CursorHalfPeriod + BlinkSlack);
    if (next === Infinity) return;
    blinkTimer = setTimeout(() => {
      blinkTimer = null;
      updatePhases(false);
      flush();
      scheduleBlink();
    }, Math.max(0, next - performance.now()));
  }

  // The touch controls, and where they go: under the screen, or beside it
  // on a screen wider than high.
  let touchShown = false;
  function arrange() {
    const beside = touchShown && window.innerWidth > window.innerHeight;
    stage.classList.toggle('bare', !touchShown);
    stage.classList.toggle('touch-shown', touchShown);
    stage.classList.toggle('beside', beside);
    main.classList.toggle('beside', beside);
    return beside;
  }

  // CSS pixels of a length the style gives, 0 for none.
  const lengthOf = (text) => parseFloat(text) || 0;
  const heightOf = (element) => (getComputedStyle(element).display === 'none' ? 0 : element.getBoundingClientRect().height);

  // The room for the screen: the window less every other part of the page,
  // each with its gap, and the cell size that fills it best.
  function chooseCell() {
    const dpr = window.devicePixelRatio || 1;
    const beside = arrange();
    const outer = getComputedStyle(main);
    const inner = getComputedStyle(stage);
    const rowGap = lengthOf(inner.rowGap);
    const columnGap = lengthOf(inner.columnGap);
    // The page's own width: a page that puts a panel beside it keeps room for it.
    let width = main.clientWidth - lengthOf(outer.paddingLeft) - lengthOf(outer.paddingRight);
    let height = window.innerHeight - lengthOf(outer.paddingTop) - lengthOf(outer.paddingBottom);
    for (const part of [help, statusLine]) if (heightOf(part) > 0) height -= heightOf(part) + lengthOf(outer.rowGap);
    if (beside) {
      width -= Math.max(pad.getBoundingClientRect().width, bar.getBoundingClientRect().width) +
        keyButtons.getBoundingClientRect().width + 2 * columnGap;
    } else {
      height -= heightOf(bar) + rowGap;
      if (touchShown) height -= Math.max(heightOf(pad), heightOf(keyButtons)) + rowGap;
    }
    // Rounding to device pixels moves the parts by up to one.
    width = Math.max(Columns / dpr, width - 1);
    height = Math.max(Rows / dpr, height - 1);
    const room = Math.min(width, (height * 4) / 3) * dpr; // device pixels
    let w = Math.max(LeastCellWidth, Math.floor(room / Columns));
    while (w > LeastCellWidth && heightOfCell(w) * Rows > height * dpr) --w;
    const whole = w - (w % DotColumns);
    if (whole >= DotColumns && whole * 5 >= w * 4) w = whole;
    // Less room than 8-pixel cells take: the screen made smaller to fit.
    const h = heightOfCell(w);
    const scale = Math.min(1, width * dpr / (w * Columns), height * dpr / (h * Rows));
    return { w, h, dpr, scale };
  }

  function layout() {
    const { w, h, dpr, scale } = chooseCell();
    canvas.style.width = (w * Columns * scale) / dpr + 'px';
    canvas.style.height = (h * Rows * scale) / dpr + 'px';
    canvas.classList.toggle('scaled', scale < 1);
    if (w !== cellWidth || h !== cellHeight || !context) {
      cellWidth = w;
      cellHeight = h;
      canvas.width = w * Columns;
      canvas.height = h * Rows;
      context = canvas.getContext('2d', { alpha: false, desynchronized: true });
      frame = context.createImageData(canvas.width, canvas.height);
      pixels = new Uint32Array(frame.data.buffer);
      pixels.fill(Black);
      context.putImageData(frame, 0, 0);
      if (glyphs) {
        buildMasks();
        paintAll();
      }
    }
    // The canvas on whole device pixels, so that none is resampled.
    canvas.style.transform = '';
    const box = canvas.getBoundingClientRect();
    const dx = Math.round(box.left * dpr) / dpr - box.left;
    const dy = Math.round(box.top * dpr) / dpr - box.top;
    if (Math.abs(dx) > 1e-3 || Math.abs(dy) > 1e-3) canvas.style.transform = `translate(${dx}px, ${dy}px)`;
  }

  let resolution = null;
  function watchResolution() {
    if (resolution) resolution.removeEventListener('change', onResolution);
    resolution = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    resolution.addEventListener('change', onResolution);
  }
  function onResolution() {
    layout();
    watchResolution();
  }
  window.addEventListener('resize', layout);
  watchResolution();
  layout();

  fetch('font/cp437-8x16.hex')
    .then((response) => (response.ok ? response.text() : Promise.reject(new Error(response.statusText))))
    .then((text) => {
      glyphs = parseGlyphs(text);
      buildMasks();
      paintAll();
      scheduleBlink();
    })
    .catch((error) => {
      statusLine.textContent = 'The glyph table could not be loaded: ' + error.message;
    });

  // ---- Keys ----------------------------------------------------------------
  // The PC's keys for the page's: a character (Unicode, which the program
  // takes as CP437) or an extended key's scan code (pc/Keys.h).
  const ScanCodes = {
    ArrowUp: 72, ArrowDown: 80, ArrowLeft: 75, ArrowRight: 77,
    Home: 71, End: 79, PageUp: 73, PageDown: 81, Insert: 82, Delete: 83,
    F1: 59, F2: 60, F3: 61, F4: 62, F5: 63, F6: 64, F7: 65, F8: 66, F9: 67, F10: 68,
    F11: 133, F12: 134,
  };
  const Controls = { Enter: 13, Backspace: 8, Tab: 9, Escape: 27 };

  // key and code as a KeyboardEvent has them; returns [character, scanCode]
  // or null for a key the PC does not have or the browser keeps.  The keypad
  // gives its digits with Num Lock and its cursor keys without; its 5
  // without Num Lock ("Clear") is the 5 that steers, as in a terminal.
  function pcKey(key, code, modifiers = {}) {
    const { shift = false, ctrl = false, alt = false, meta = false, altGraph = false } = modifiers;
    const chars = Array.from(key || '');
    if (chars.length === 1) {
      // Ctrl and Alt with a character are the browser's shortcuts, except
      // both together, which is AltGr on some systems.
      if (meta || ((ctrl || alt) && !(ctrl && alt) && !altGraph)) return null;
      const c = chars[0].codePointAt(0);
      return c >= 32 && c !== 127 ? [c, 0] : null;
    }
    if (ctrl || alt || meta) return null;
    if (key === 'Tab' && shift) return [0, 15];
    if (key in Controls) return [Controls[key], 0];
    if (key === 'Clear' && code === 'Numpad5') return [53, 0];
    if (key in ScanCodes) return [0, ScanCodes[key]];
    return null;
  }

  function sendKey(character, scanCode) {
    if (!ready || api.state !== 'running' || replaying || paused) return false;
    const taken = window.Module._tallybot_key(character, scanCode) !== 0;
    if (page.wake && page.wakeOnKey) page.wake();
    return taken;
  }

  // Every key goes to the game, wherever the focus is.
  window.addEventListener('keydown', (event) => {
    startAudio();
    if (event.altKey && !event.ctrlKey && !event.metaKey && event.code in pageKeys) {
      event.preventDefault();
      if (!event.repeat) pageKeys[event.code]();
      return;
    }
    if (event.key === 'Pause') {
      event.preventDefault();
      if (!event.repeat) setPaused(!paused);
      return;
    }
    if (api.state !== 'running') return;
    // A paused machine takes no keys.
    if (paused) {
      event.preventDefault();
      return;
    }
    const key = pcKey(event.key, event.code, {
      shift: event.shiftKey, ctrl: event.ctrlKey, alt: event.altKey, meta: event.metaKey,
      altGraph: event.getModifierState && event.getModifierState('AltGraph'),
    });
    if (!key) return;
    event.preventDefault();
    sendKey(key[0], key[1]);
  }, true);

  // ---- Gamepads --------------------------------------------------------------
  // A gamepad (the Gamepad API's standard mapping): the pad or the left stick
  // as the four arrows, repeating while held as a key does, the first face
  // button as Space, Start as Enter; while the page is in front.
  const PadRepeatDelay = 400;
  const PadRepeat = 150;
  const padButtons = [[0, 32, 0], [9, 13, 0]]; // [button, character, scan code]
  const padHeld = new Map(); // what is held: the time of its next repeat
  let padPolling = false;
  function padDirection(gamepad) {
    const pressed = (i) => !!gamepad.buttons[i] && gamepad.buttons[i].pressed;
    const [x = 0, y = 0] = gamepad.axes;
    if (pressed(12) || y < -0.5) return ScanCodes.ArrowUp;
    if (pressed(13) || y > 0.5) return ScanCodes.ArrowDown;
    if (pressed(14) || x < -0.5) return ScanCodes.ArrowLeft;
    if (pressed(15) || x > 0.5) return ScanCodes.ArrowRight;
    return 0;
  }
  function pollPads() {
    const now = performance.now();
    const pads = Array.from(navigator.getGamepads ? navigator.getGamepads() : []).filter(Boolean);
    if (pads.length === 0) {
      padPolling = false;
      padHeld.clear();
      return;
    }
    const down = new Set();
    if (document.visibilityState === 'visible' && document.hasFocus()) {
      for (const gamepad of pads) {
        const direction = padDirection(gamepad);
        if (direction) down.add(`0,${direction}`);
        for (const [button, character, scanCode] of padButtons) {
          if (gamepad.buttons[button] && gamepad.buttons[button].pressed) down.add(`${character},${scanCode}`);
        }
      }
    }
    for (const key of padHeld.keys()) if (!down.has(key)) padHeld.delete(key);
    for (const key of down) {
      const [character, scanCode] = key.split(',').map(Number);
      const next = padHeld.get(key);
      if (next === undefined) {
        startAudio();
        sendKey(character, scanCode);
        padHeld.set(key, scanCode ? now + PadRepeatDelay : Infinity);
      } else if (now >= next) {
        sendKey(character, scanCode);
        padHeld.set(key, now + PadRepeat);
      }
    }
    window.requestAnimationFrame(pollPads);
  }
  function watchPads() {
    if (padPolling) return;
    padPolling = true;
    window.requestAnimationFrame(pollPads);
  }
  window.addEventListener('gamepadconnected', watchPads);
  if (navigator.getGamepads && Array.from(navigator.getGamepads()).some(Boolean)) watchPads();

  // ---- Touch ---------------------------------------------------------------
  // On a touch screen: a pad for the four directions, Space, Enter, P, Q, H,
  // and a field that brings up the phone's keyboard for the name; a swipe on
  // the screen moves too, and a tap is Space (or, at the name entry, opens
  // the keyboard).
  function showTouch() {
    if (touchShown) return;
    touchShown = true;
    pad.hidden = false;
    keyButtons.hidden = false;
    help.querySelector('.keyboard-help').hidden = true;
    help.querySelector('.touch-help').hidden = false;
    if (statusLine.textContent === 'Sound starts with your first key.') statusLine.textContent = 'Sound starts with your first tap.';
    layout();
  }
  if (window.matchMedia('(pointer: coarse)').matches || navigator.maxTouchPoints > 0) showTouch();
  window.addEventListener('touchstart', showTouch, { passive: true, once: true });

  for (const button of document.querySelectorAll('.key[data-char], .key[data-scan]')) {
    const character = Number(button.dataset.char || 0);
    const scanCode = Number(button.dataset.scan || 0);
    let repeat = null;
    let pressedAt = -Infinity;
    const release = () => {
      clearTimeout(repeat);
      repeat = null;
      button.classList.remove('pressed');
    };
    button.addEventListener('pointerdown', (event) => {
      event.preventDefault(); // no focus, no selection, no zoom
      startAudio();
      pressedAt = performance.now();
      button.classList.add('pressed');
      sendKey(character, scanCode);
      if (scanCode !== 0) {
        // A direction held down repeats, as a key does.
        const again = () => {
          sendKey(character, scanCode);
          repeat = setTimeout(again, 150);
        };
        repeat = setTimeout(again, 400);
      }
      if (button.setPointerCapture) button.setPointerCapture(event.pointerId);
    });
    button.addEventListener('pointerup', () => {
      startAudio();
      release();
    });
    button.addEventListener('pointercancel', release);
    button.addEventListener('lostpointercapture', release);
    // A press that no pointer began: the keyboard or an assistive technology.
    button.addEventListener('click', () => {
      if (performance.now() - pressedAt < 1000) return;
      startAudio();
      sendKey(character, scanCode);
    });
  }

  function askForName() {
    typing.classList.add('asked');
    typing.focus();
  }
  // What the phone's keyboard types without key events of its own.
  typing.addEventListener('beforeinput', (event) => {
    if (event.inputType === 'deleteContentBackward') {
      event.preventDefault();
      sendKey(8, 0);
    } else if (event.inputType === 'insertLineBreak') {
      event.preventDefault();
      sendKey(13, 0);
    }
  });
  typing.addEventListener('input', () => {
    for (const c of typing.value) sendKey(c.codePointAt(0), 0);
    typing.value = '';
  });

  let swipe = null;
  canvas.addEventListener('pointerdown', (event) => {
    if (event.pointerType === 'mouse') return;
    swipe = { id: event.pointerId, x: event.clientX, y: event.clientY };
  });
  canvas.addEventListener('pointercancel', () => {
    swipe = null;
  });
  canvas.addEventListener('pointerup', (event) => {
    if (!swipe || swipe.id !== event.pointerId) return;
    const dx = event.clientX - swipe.x;
    const dy = event.clientY - swipe.y;
    swipe = null;
    startAudio();
    if (Math.max(Math.abs(dx), Math.abs(dy)) < 24) {
      if (cursorRow > 0) askForName();
      else sendKey(32, 0);
    } else if (Math.abs(dx) > Math.abs(dy)) {
      sendKey(0, dx < 0 ? ScanCodes.ArrowLeft : ScanCodes.ArrowRight);
    } else {
      sendKey(0, dy < 0 ? ScanCodes.ArrowUp : ScanCodes.ArrowDown);
    }
  });

  // ---- Sound ---------------------------------------------------------------
  // The program renders the samples (the same square-wave synthesis as in a
  // terminal, following the game's clock the same way) in blocks, and an
  // AudioWorklet plays them: a few blocks are queued, and each one played
  // asks for the next.  Browsers start audio only after a key or a tap, so
  // the first one opens it; until then the game is silent, its timing the
  // same.  The mute button is remembered in the browser's storage.
  const BlockSamples = 1024;
  const QueuedBlocks = 3;
  const MutedKey = 'tallybot-sound';
  let audio = null; // the AudioContext, once opened
  let gain = null;
  let analyser = null;
  let muted = false;
  try {
    muted = window.localStorage.getItem(MutedKey) === 'off';
  } catch (e) {
    muted = false;
  }

  function showSoundButton() {
    if (soundOff) {
      soundButton.textContent = 'Sound off (by the address)';
      soundButton.disabled = true;
      return;
    }
    soundButton.textContent = muted ? 'Sound off' : 'Sound on';
    soundButton.title = muted ? 'Turn the sound on' : 'Turn the sound off';
  }
  showSoundButton();
  soundButton.addEventListener('click', () => {
    muted = !muted;
    try {
      window.localStorage.setItem(MutedKey, muted ? 'off' : 'on');
    } catch (e) {
      // The choice holds for this page only.
    }
    if (gain) gain.gain.value = muted ? 0 : 1;
    showSoundButton();
    soundButton.blur(); // Space and Enter go on to the game
    startAudio();
  });

  // The audio stops while the speaker is silent: an idle AudioContext and its
  // worklet cost the browser several times what the game does.  After a
  // second with nothing to play it is suspended and the program's stream
  // stopped; the next sound the game queues asks for it again (wantAudio),
  // and the stream starts afresh when the context runs, the sounds queued
  // meanwhile on it as on a stream just opened (hosts/web/WebAudio.h).
  const SleepAfter = 1000; // ms of silence
  let speaker = null; // { prime, flush } once the audio is open
  let asleep = false; // suspended for silence
  let streamStopped = true; // the program's stream waits for a start
  let silentSince = null;

  function fill(block) {
    const module = window.Module;
    const at = module._tallybot_audio_fill(block.length) >> 2;
    block.set(module.HEAPF32.subarray(at, at + block.length));
    if (!module._tallybot_audio_idle()) {
      silentSince = null;
    } else if (silentSince === null) {
      silentSince = performance.now();
    } else if (performance.now() - silentSince >= SleepAfter) {
      sleep();
    }
    return block;
  }

  function sleep() {
    if (asleep || !speaker) return;
    asleep = true;
    silentSince = null;
    streamStopped = true;
    window.Module._tallybot_audio_stop();
    speaker.flush();
    audio.suspend().catch(() => {});
  }

  // The program's stream starts (again) once the context runs.
  function startStream() {
    if (!speaker || !streamStopped || audio.state !== 'running') return;
    streamStopped = false;
    window.Module._tallybot_audio_start(audio.sampleRate, BlockSamples);
    speaker.prime();
  }

  function wakeAudio() {
    if (!asleep) return;
    asleep = false;
    if (!isHidden()) audio.resume().catch(() => {});
  }

  async function openAudio(context) {
    gain = context.createGain();
    gain.gain.value = muted ? 0 : 1;
    gain.connect(context.destination);
    if (context.audioWorklet) {
      await context.audioWorklet.addModule('sound.js');
      const node = new AudioWorkletNode(context, 'tallybot-speaker', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
      });
      node.port.onmessage = (event) => {
        if (streamStopped) return; // a block of the stream before it stopped
        const block = fill(event.data);
        node.port.postMessage(block, [block.buffer]);
      };
      node.connect(gain);
      speaker = {
        prime() {
          for (let k = 0; k < QueuedBlocks; ++k) {
            const block = fill(new Float32Array(BlockSamples));
            node.port.postMessage(block, [block.buffer]);
          }
        },
        flush: () => node.port.postMessage('flush'),
      };
    } else {
      // No AudioWorklet (a page served over plain HTTP from another host):
      // the older ScriptProcessorNode, on the page's thread.
      const node = context.createScriptProcessor(BlockSamples, 0, 1);
      node.onaudioprocess = (event) => {
        if (streamStopped) event.outputBuffer.getChannelData(0).fill(0);
        else fill(event.outputBuffer.getChannelData(0));
      };
      node.connect(gain);
      speaker = { prime() {}, flush() {} };
    }
    // The stream's clock starts when the audio really runs.
    context.addEventListener('statechange', startStream);
    startStream();
    if (api.state === 'running') statusLine.textContent = '';
  }

  function startAudio() {
    if (soundOff || !ready) return;
    if (audio) {
      if (audio.state === 'suspended' && !isHidden() && !asleep) audio.resume().catch(() => {});
      return;
    }
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    try {
      audio = new Context({ latencyHint: 'interactive' });
    } catch (e) {
      return;
    }
    if (audio.state === 'suspended') audio.resume().catch(() => {});
    openAudio(audio).catch((error) => console.warn('No sound:', error));
  }
  window.addEventListener('pointerup', startAudio, true);

  // The loudest sample of the last 256 (5 ms or so) that reached the speakers.
  function soundLevel() {
    if (!audio || !gain) return 0;
    if (!analyser) {
      analyser = audio.createAnalyser();
      analyser.fftSize = 256;
      gain.connect(analyser);
    }
    const samples = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(samples);
    return samples.reduce((peak, s) => Math.max(peak, Math.abs(s)), 0);
  }

  // ---- A hidden page pauses, and so does Pause ----------------------------
  // The game's clock stands still while the page is hidden or paused, and
  // the sound with it; both go on where they stopped when it is shown again
  // and not paused.  Nothing of the game changes: the machine stands still.
  let paused = false;
  const isHidden = () => document.visibilityState === 'hidden' || paused;
  function stillOrNot() {
    const hidden = isHidden();
    if (ready) window.Module._tallybot_set_hidden(hidden ? 1 : 0);
    if (audio && !asleep) (hidden ? audio.suspend() : audio.resume()).catch(() => {});
    if (page.wake) page.wake();
  }
  document.addEventListener('visibilitychange', stillOrNot);
  function setPaused(on) {
    if (on === paused || (on && api.state !== 'running')) return;
    paused = on;
    pausedSign.hidden = !on;
    pauseButton.textContent = on ? 'Go on' : 'Pause';
    stillOrNot();
  }
  pauseButton.addEventListener('click', () => {
    setPaused(!paused);
    pauseButton.blur(); // Space and Enter go on to the game
  });

  // ---- Full screen -----------------------------------------------------------
  // The page's own element full screen; the screen is sized again to it.
  const fullScreen = () => !!document.fullscreenElement;
  function toggleFullScreen() {
    if (fullScreen()) document.exitFullscreen().catch(() => {});
    else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen().catch(() => {});
  }
  if (!document.documentElement.requestFullscreen) offer(fullButton, false);
  fullButton.addEventListener('click', () => {
    toggleFullScreen();
    fullButton.blur();
  });
  document.addEventListener('fullscreenchange', () => {
    fullButton.textContent = fullScreen() ? 'Leave full screen' : 'Full screen';
    layout();
  });

  // ---- The program's side --------------------------------------------------
  const page = {
    wake: null, // set while the program waits
    wakeOnKey: false, // and whether a key ends the wait
    clockRate: speed !== null ? Number(speed) : 1,
    isHidden,
    wantAudio: () => wakeAudio(),
    show(cellView, changed, palette, paletteChanged, row, column) {
      if (paintOff) return;
      for (let k = 0; k < changed.length; ++k) {
        const i = changed[k];
        cells[2 * i] = cellView[2 * i];
        const attr = cellView[2 * i + 1];
        cells[2 * i + 1] = attr;
        const blink = attr & 0x80 ? 1 : 0;
        blinkCount += blink - blinks[i];
        blinks[i] = blink;
      }
      // The cells the cursor leaves and comes to, when it moves.
      const cursorMoved = row !== cursorRow || column !== cursorColumn;
      const oldCursor = cursorMoved && cursorRow > 0 ? (cursorRow - 1) * Columns + cursorColumn - 1 : -1;
      cursorRow = row;
      cursorColumn = column;
      typing.classList.toggle('asked', touchShown && row > 0);
      if (row === 0 && document.activeElement === typing) typing.blur();
      if (!masks) return;
      updatePhases(true);
      if (paletteChanged) {
        paletteValues.set(palette);
        takePalette();
        for (let i = 0; i < Cells; ++i) paint(i);
      } else {
        for (let k = 0; k < changed.length; ++k) paint(changed[k]);
        if (oldCursor >= 0) paint(oldCursor);
        if (cursorMoved && row > 0) paint((row - 1) * Columns + column - 1);
      }
      flush();
      scheduleBlink();
    },
    setMonochrome(on) {
      monochrome = on;
      if (masks) paintAll();
    },
    gameOver() {
      if (!replaying) offer(save, true);
      document.dispatchEvent(new CustomEvent('tallybot:game-over'));
    },
    ended(status, handOverTo, note) {
      api.state = 'ended';
      setPaused(false);
      document.dispatchEvent(new CustomEvent('tallybot:ended'));
      if (!replaying) offer(save, true);
      pauseButton.disabled = true;
      statusLine.textContent = note || 'The game has ended. Thank you for playing.';
      offer(again, true);
      again.focus();
    },
    fail(message) {
      api.state = 'failed';
      statusLine.classList.add('long');
      statusLine.textContent = replaying ? replayTrouble || replayFault(message) : 'The game cannot start: ' + message;
    },
  };
  again.addEventListener('click', () => window.location.reload());
  // The page's own keys, which are none of the PC's: Alt with a letter
  // (which the page never passes to the game), Alt+Enter and Pause.
  const pageKeys = {
    KeyS: () => soundButton.click(),
    KeyP: () => setPaused(!paused),
    Enter: toggleFullScreen,
    KeyR: () => { if (!save.classList.contains('off')) save.click(); },
  };

  // ---- Replays ---------------------------------------------------------------
  // Bytes as a string of the characters 0 to 255, and back.
  const textOfBytes = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return text;
  };
  const bytesOfText = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0) & 255);

  // The replay of the run so far, complete, as the program gives it.
  function recordedReplay() {
    if (!ready) return new Uint8Array(0);
    const at = window.Module._tallybot_replay_text();
    return window.Module.HEAPU8.slice(at, at + window.Module._tallybot_replay_size());
  }
  save.addEventListener('click', () => {
    const bytes = recordedReplay();
    if (bytes.length === 0) return;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = 'tallybot.rep';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  });

  // A file dropped on the page is shown as a replay, from the start.
  window.addEventListener('dragover', (event) => {
    if (event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files')) event.preventDefault();
  });
  window.addEventListener('drop', (event) => {
    const file = event.dataTransfer && event.dataTransfer.files[0];
    if (!file) return;
    event.preventDefault();
    file.arrayBuffer().then((buffer) => {
      window.sessionStorage.setItem(DroppedKey, textOfBytes(new Uint8Array(buffer)));
      window.sessionStorage.setItem(DroppedNameKey, file.name);
      window.location.reload();
    }).catch((error) => {
      statusLine.textContent = 'The replay cannot be read: ' + error.message;
    });
  });

  // Why the replay could not be fetched, in the page's words, or ''.
  let replayTrouble = '';
  // The program's refusal of the replay it was given, in the page's words:
  // the replay named as the player gave it, its line where the program
  // names one.
  function replayFault(message) {
    // The program's "tallybot: FILE: LINE: what", the file being the page's copy.
    const text = message.replace(/^tallybot: /, '').replace(`${ReplayPath}: `, '');
    const line = /^(\d+): (.*)$/.exec(text);
    if (line) return `The replay ${replayName} cannot be shown: line ${line[1]}: ${line[2]}.`;
    return `The replay ${replayName} cannot be shown: ${text.split(ReplayPath).join('the file')}`;
  }

  // Puts the replay to show into the program's files before it starts; one
  // that cannot be fetched is left out, and the page says why.
  function loadReplay(module) {
    module.addRunDependency('replay');
    const bytes = dropped !== null ? Promise.resolve(bytesOfText(dropped))
      : fetch(replayUrl).catch(() => {
        throw new Error(`The replay at ${replayUrl} cannot be read: the server cannot be reached.`);
      }).then((response) => {
        if (!response.ok) {
          throw new Error(`The replay at ${replayUrl} cannot be read: the server answered HTTP ${response.status}` +
            `${response.statusText ? ' ' + response.statusText : ''}.`);
        }
        return response.arrayBuffer();
      }).then((buffer) => new Uint8Array(buffer));
    bytes.then((data) => {
      try { module.FS.mkdir('/replay'); } catch (e) { /* there already */ }
      module.FS.writeFile(ReplayPath, data);
    }).catch((error) => {
      replayTrouble = error.message;
    }).finally(() => module.removeRunDependency('replay'));
  }

  const text = (name) => (ready ? window.Module.UTF8ToString(window.Module[name]()) : null);
  const api = {
    state: 'loading',
    // The 25 lines of the screen, CP437 shown as Unicode, each ended by "\n".
    screen: () => text('_tallybot_screen_text'),
    // The 25 lines of attribute bytes in hex, each ended by "\n".
    attrs: () => text('_tallybot_attrs_text'),
    // The 16 palette values, as the headless dump prints them.
    palette: () => text('_tallybot_palette_text'),
    // The game's clock in seconds.
    time: () => (ready ? window.Module._tallybot_game_time() : null),
    // The canvas: its size and a cell's, in device pixels.
    layout: () => ({ width: canvas.width, height: canvas.height, cellWidth, cellHeight }),
    // For each code, the first code whose glyph looks the same at a cell
    // width of that many pixels.
    glyphGroups: (width) => {
      if (!glyphs) return null;
      const size = width * heightOfCell(width);
      const pictures = glyphMasks(width, heightOfCell(width));
      const first = new Map();
      return Array.from({ length: 256 }, (_, code) => {
        const key = pictures.subarray(code * size, (code + 1) * size).join('');
        if (!first.has(key)) first.set(key, code);
        return first.get(key);
      });
    },
    // Whether blinking text shows its foreground on the canvas now.
    blink: () => blinkOn,
    sound: () => ({
      muted, off: soundOff, running: !!audio && audio.state === 'running', asleep, level: soundLevel(),
    }),
    pcKey,
    // Whether the game stands still by the Pause button or key.
    paused: () => paused,
    // Whether the page shows a replay, and the replay of the run so far.
    replaying,
    replay: () => textOfBytes(recordedReplay()),
  };
  window.tallybot = api;

  window.Module = {
    arguments: args,
    page,
    print: (line) => console.log(line),
    printErr: (line) => console.warn(line),
    preRun: [() => { if (replaying) loadReplay(window.Module); }],
    onRuntimeInitialized() {
      ready = true;
      if (api.state === 'loading') api.state = 'running';
      statusLine.textContent = replaying ? 'A replay: your keys take no part.'
        : soundOff || muted ? '' : `Sound starts with your first ${touchShown ? 'tap' : 'key'}.`;
    },
    onAbort(what) {
      api.state = 'failed';
      statusLine.textContent = 'The game stopped: ' + what;
    },
  };

  // Offline play: the service worker keeps the site (sw.js).
  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('sw.js').catch((error) => console.warn('No offline play:', error.message));
  }

  // The program, unless the address asks for what the page does not take.
  if (addressFaults.length > 0) {
    api.state = 'failed';
    statusLine.textContent = addressFaults.join(' ');
  } else {
    const program = document.createElement('script');
    program.src = 'tallybot.js';
    program.addEventListener('error', () => {
      api.state = 'failed';
      statusLine.textContent = 'The game cannot start: its program (tallybot.js) cannot be loaded.';
    });
    document.body.appendChild(program);
  }
})();

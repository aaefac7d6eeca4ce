// The page around the game: the PC's 80x25 text screen painted on a canvas
// with the PC's glyphs, the keys of the keyboard (and, on a touch screen, of
// the buttons under it) put into the PC's keyboard buffer, the speaker
// through an AudioWorklet, and the Module object through which the program
// (tallybot.js and tallybot.wasm) talks to the page.
//
// The address may carry options:
//   ?seed=N             one game for one seed, as --seed N
//   ?display=KIND       mono, color or palette, as --display=KIND
//   ?sound=off          no sound, as --no-sound
//   ?speed=R            game seconds per real second (1 unless given), for
//                       tests that play a whole game quickly
//   ?paint=off          nothing painted: the game with no display, for the
//                       benchmark that tells the display's share of the CPU
//   ?replay=URL         shows the replay at URL (beside the page) as --replay
//                       does, at ?speed=R; the keys take no part.  A replay
//                       file dropped on the page is shown the same way.
// Every other run is recorded, and after each game "Save the replay"
// downloads the replay of the run so far (a file --verify checks).
// For tests and tools, window.tallybot gives the screen, its attributes and
// the palette as the headless dumps print them, the game's clock, the
// canvas's layout, the sound's state and the key mapping.
(function () {
  'use strict';

  const params = new URLSearchParams(window.location.search);
  const args = [];
  const soundOff = params.get('sound') === 'off';
  if (soundOff) args.push('--no-sound');
  const paintOff = params.get('paint') === 'off';

  // A replay to show: one dropped on the page (kept for the reload that
  // shows it) before one the address names.
  const ReplayPath = '/replay/shown.rep';
  const DroppedKey = 'tallybot.dropped-replay';
  let dropped = null;
  try {
    dropped = window.sessionStorage.getItem(DroppedKey);
    window.sessionStorage.removeItem(DroppedKey);
  } catch (e) {
    dropped = null;
  }
  const replayUrl = params.get('replay');
  const replaying = dropped !== null || !!replayUrl;
  // A replay holds its own seed and display.
  if (replaying) args.push('--replay', ReplayPath);
  if (params.has('seed') && !replaying) args.push('--seed', params.get('seed'));
  if (params.has('display') && !replaying) args.push('--display=' + params.get('display'));

  const canvas = document.getElementById('screen');
  const pad = document.getElementById('pad');
  const keyButtons = document.getElementById('keys');
  const typing = document.getElementById('typing');
  const help = document.getElementById('help');
  const soundButton = document.getElementById('sound');
  const statusLine = document.getElementById('status');
  const after = document.getElementById('after');
  const again = document.getElementById('again');
  const saving = document.getElementById('saving');
  const save = document.getElementById('save');

  let ready = false; // the program is loaded and may be called

  // ---- The screen ---------------------------------------------------------
  // 80x25 cells of 9x16 dots (the VGA's 720x400), shown in the proportions of
  // a 4:3 screen: a dot is 1.35 times as high as it is wide.  A cell is a
  // whole number of device pixels, the same for every cell, and so is each
  // dot: every glyph looks the same wherever it stands, and nothing is
  // blurred at any device pixel ratio.  Where the window has room, every dot
  // column is the same width (the cell a multiple of 9 pixels wide).
  const Columns = 80;
  const Rows = 25;
  const Cells = Columns * Rows;
  const DotColumns = 9;
  const DotRows = 16;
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

  // The glyphs at the cell size: the 9th dot column repeats the 8th for the
  // line-drawing codes C0 to DF, so that their lines join, and is blank for
  // the others, as on a VGA.
  function buildMasks() {
    const xs = edges(DotColumns, cellWidth);
    dotTops = edges(DotRows, cellHeight);
    const dotOfX = new Uint8Array(cellWidth);
    const dotOfY = new Uint8Array(cellHeight);
    for (let d = 0; d < DotColumns; ++d) dotOfX.fill(d, xs[d], xs[d + 1]);
    for (let d = 0; d < DotRows; ++d) dotOfY.fill(d, dotTops[d], dotTops[d + 1]);
    const size = cellWidth * cellHeight;
    masks = new Uint8Array(256 * size);
    for (let code = 0; code < 256; ++code) {
      const joins = code >= 0xc0 && code <= 0xdf;
      let m = code * size;
      for (let y = 0; y < cellHeight; ++y) {
        const row = glyphs[code * DotRows + dotOfY[y]];
        for (let x = 0; x < cellWidth; ++x) {
          const d = dotOfX[x];
          masks[m++] = d < 8 ? (row >> (7 - d)) & 1 : joins ? row & 1 : 0;
        }
      }
    }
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

  // The room for the screen, and the cell size that fills it best.
  function chooseCell() {
    const dpr = window.devicePixelRatio || 1;
    const touchShown = !pad.hidden;
    const beside = touchShown && window.innerWidth > window.innerHeight;
    let width = document.documentElement.clientWidth - 8;
    let height = window.innerHeight - 24 - help.offsetHeight - statusLine.offsetHeight - (after.hidden ? 0 : after.offsetHeight + 8);
    if (touchShown) {
      if (beside) width -= pad.offsetWidth + keyButtons.offsetWidth + 32;
      else height -= Math.max(pad.offsetHeight, keyButtons.offsetHeight) + 12;
    }
    const room = Math.max(Columns, Math.min(width, (height * 4) / 3)) * dpr;
    let w = Math.max(1, Math.floor(room / Columns));
    const whole = w - (w % DotColumns);
    if (whole >= DotColumns && whole * 5 >= w * 4) w = whole;
    return { w, h: heightOfCell(w), dpr };
  }

  function layout() {
    const { w, h, dpr } = chooseCell();
    canvas.style.width = (w * Columns) / dpr + 'px';
    canvas.style.height = (h * Rows) / dpr + 'px';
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
    if (!ready || api.state !== 'running' || replaying) return false;
    const taken = window.Module._tallybot_key(character, scanCode) !== 0;
    if (page.wake && page.wakeOnKey) page.wake();
    return taken;
  }

  // Every key goes to the game, wherever the focus is.
  window.addEventListener('keydown', (event) => {
    startAudio();
    if (api.state !== 'running') return;
    const key = pcKey(event.key, event.code, {
      shift: event.shiftKey, ctrl: event.ctrlKey, alt: event.altKey, meta: event.metaKey,
      altGraph: event.getModifierState && event.getModifierState('AltGraph'),
    });
    if (!key) return;
    event.preventDefault();
    sendKey(key[0], key[1]);
  }, true);

  // ---- Touch ---------------------------------------------------------------
  // On a touch screen: a pad for the four directions, Space, Enter, P, Q, H,
  // and a field that brings up the phone's keyboard for the name; a swipe on
  // the screen moves too, and a tap is Space (or, at the name entry, opens
  // the keyboard).
  let touchShown = false;
  function showTouch() {
    if (touchShown) return;
    touchShown = true;
    pad.hidden = false;
    keyButtons.hidden = false;
    help.querySelector('.keyboard-help').hidden = true;
    help.querySelector('.touch-help').hidden = false;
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
  document.getElementById('keyboard').addEventListener('click', askForName);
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

  function fill(block) {
    const at = window.Module._tallybot_audio_fill(block.length) >> 2;
    block.set(window.Module.HEAPF32.subarray(at, at + block.length));
    return block;
  }

  async function openAudio(context) {
    gain = context.createGain();
    gain.gain.value = muted ? 0 : 1;
    gain.connect(context.destination);
    let play;
    if (context.audioWorklet) {
      await context.audioWorklet.addModule('sound.js');
      const node = new AudioWorkletNode(context, 'tallybot-speaker', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
      });
      node.port.onmessage = (event) => {
        const block = fill(event.data);
        node.port.postMessage(block, [block.buffer]);
      };
      node.connect(gain);
      play = () => {
        for (let k = 0; k < QueuedBlocks; ++k) {
          const block = fill(new Float32Array(BlockSamples));
          node.port.postMessage(block, [block.buffer]);
        }
      };
    } else {
      // No AudioWorklet (a page served over plain HTTP from another host):
      // the older ScriptProcessorNode, on the page's thread.
      const node = context.createScriptProcessor(BlockSamples, 0, 1);
      node.onaudioprocess = (event) => fill(event.outputBuffer.getChannelData(0));
      node.connect(gain);
      play = () => {};
    }
    // The stream's clock starts when the audio really runs.
    if (context.state !== 'running') {
      await new Promise((resolve) => {
        const check = () => {
          if (context.state !== 'running') return;
          context.removeEventListener('statechange', check);
          resolve();
        };
        context.addEventListener('statechange', check);
      });
    }
    window.Module._tallybot_audio_start(context.sampleRate, BlockSamples);
    play();
    if (api.state === 'running') statusLine.textContent = '';
  }

  function startAudio() {
    if (soundOff || !ready) return;
    if (audio) {
      if (audio.state === 'suspended' && document.visibilityState !== 'hidden') audio.resume().catch(() => {});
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

  // The loudest sample of the last few thousand that reached the speakers.
  function soundLevel() {
    if (!audio || !gain) return 0;
    if (!analyser) {
      analyser = audio.createAnalyser();
      analyser.fftSize = 2048;
      gain.connect(analyser);
    }
    const samples = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(samples);
    return samples.reduce((peak, s) => Math.max(peak, Math.abs(s)), 0);
  }

  // ---- A hidden page pauses ---------------------------------------------
  // The game's clock stands still while the page is hidden, and the sound
  // with it; both go on where they stopped when it is shown again.
  const isHidden = () => document.visibilityState === 'hidden';
  document.addEventListener('visibilitychange', () => {
    const hidden = isHidden();
    if (ready) window.Module._tallybot_set_hidden(hidden ? 1 : 0);
    if (audio) (hidden ? audio.suspend() : audio.resume()).catch(() => {});
    if (page.wake) page.wake();
  });

  // ---- The program's side --------------------------------------------------
  const page = {
    wake: null, // set while the program waits
    wakeOnKey: false, // and whether a key ends the wait
    clockRate: params.has('speed') ? Number(params.get('speed')) : 1,
    isHidden,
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
      if (!replaying) saving.hidden = false;
      document.dispatchEvent(new CustomEvent('tallybot:game-over'));
    },
    ended(status, handOverTo, note) {
      api.state = 'ended';
      document.dispatchEvent(new CustomEvent('tallybot:ended'));
      if (!replaying) saving.hidden = false;
      statusLine.textContent = note || 'The game has ended. Thank you for playing.';
      after.hidden = false;
      again.focus();
    },
    fail(message) {
      api.state = 'failed';
      statusLine.textContent = 'The game cannot start: ' + message;
    },
  };
  again.addEventListener('click', () => window.location.reload());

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
      window.location.reload();
    }).catch((error) => {
      statusLine.textContent = 'The replay cannot be read: ' + error.message;
    });
  });

  // Puts the replay to show into the program's files before it starts; one
  // that cannot be fetched is left out, and the program says so.
  function loadReplay(module) {
    module.addRunDependency('replay');
    const bytes = dropped !== null ? Promise.resolve(bytesOfText(dropped))
      : fetch(replayUrl).then((response) => {
        if (!response.ok) throw new Error(`${replayUrl}: ${response.status} ${response.statusText}`);
        return response.arrayBuffer();
      }).then((buffer) => new Uint8Array(buffer));
    bytes.then((data) => {
      try { module.FS.mkdir('/replay'); } catch (e) { /* there already */ }
      module.FS.writeFile(ReplayPath, data);
    }).catch((error) => {
      console.warn('The replay cannot be read:', error);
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
    // Whether blinking text shows its foreground on the canvas now.
    blink: () => blinkOn,
    sound: () => ({
      muted, off: soundOff, running: !!audio && audio.state === 'running', level: soundLevel(),
    }),
    pcKey,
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
        : soundOff || muted ? '' : 'Sound starts with your first key.';
    },
    onAbort(what) {
      api.state = 'failed';
      statusLine.textContent = 'The game stopped: ' + what;
    },
  };
})();

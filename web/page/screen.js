// The screen: the program's cells painted on the canvas, its blink and
// cursor, and the layout of the page that gives the screen its size.
import { egaToRgb } from './palette.js';

export const canvas = document.getElementById('screen');
export const statusLine = document.getElementById('status');
export const pad = document.getElementById('pad');
export const keyButtons = document.getElementById('keys');
export const help = document.getElementById('help');
const main = document.querySelector('main');
const stage = document.getElementById('stage');
const bar = document.getElementById('bar');
// Offers a button of the bar, or takes the offer back; it keeps its place.
export function offer(button, on) {
  button.classList.toggle('off', !on);
}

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
export let cursorRow = 0; // 0: no cursor
let cursorColumn = 0;
const blinks = new Uint8Array(Cells); // the cells with the blink bit
let blinkCount = 0;
export let blinkOn = true;
// A window that asks for less motion sees no blink: the VGA with its blink
// turned off, where the blink bit is the background's bright bit (the
// background one of all 16 palette colours) and the text is steady.
const lessMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
export let blinkSteady = lessMotion.matches;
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

function takePalette() {
  for (let i = 0; i < 16; ++i) colours[i] = pixelOf(egaToRgb(paletteValues[i]));
}
takePalette();

// Where each of count equal parts of size pixels begins, to the nearest
// pixel, and the end (the README's picture, hosts/window/ScreenPicture.cpp,
// rounds the same way).
function edges(count, size) {
  const out = [];
  for (let k = 0; k <= count; ++k) out.push(Math.floor((2 * k * size + count) / (2 * count)));
  return out;
}

// 16 dot rows 1.35 times as high as the 9 dot columns are wide.
const heightOfCell = (width) => Math.floor((width * 24 + 5) / 10);

// The glyph table as the site has it (tools/site.mjs glyphs): 16 bytes a
// code, a byte a dot row, the high bit the left dot.
function readGlyphs(buffer) {
  const table = new Uint8Array(buffer);
  if (table.length !== 256 * DotRows) throw new Error(`the glyph table has ${table.length} bytes, not ${256 * DotRows}`);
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
    bg = colours[(attr >> 4) & (blinkSteady ? 15 : 7)];
  }
  // Blinking text shows its foreground only in the lit half of the blink.
  if (attr & 0x80 && !blinkOn && !blinkSteady) fg = bg;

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
lessMotion.addEventListener('change', () => {
  blinkSteady = lessMotion.matches;
  paintAll();
  scheduleBlink();
});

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
      if (blinkCount > 0 && !blinkSteady) for (let i = 0; i < Cells; ++i) if (blinks[i]) paint(i);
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
  if (blinkCount > 0 && !blinkSteady) next = (blinkShown + 1) * BlinkHalfPeriod + BlinkSlack;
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
export let touchShown = false;
export function showTouchControls() {
  touchShown = true;
}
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

export function layout() {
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

fetch('font/cp437-8x16.bin')
  .then((response) => (response.ok ? response.arrayBuffer() : Promise.reject(new Error(response.statusText))))
  .then((buffer) => {
    glyphs = readGlyphs(buffer);
    buildMasks();
    paintAll();
    scheduleBlink();
  })
  .catch((error) => {
    statusLine.textContent = 'The glyph table could not be loaded: ' + error.message;
  });


// The program's screen as it changed: the cells at changed (indexes into
// cellView, two bytes a cell), the palette when paletteChanged, and the
// cursor at row and column (from 1; row 0 when none shows).
export function show(cellView, changed, palette, paletteChanged, row, column) {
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
}

export function setMonochrome(on) {
  monochrome = on;
  if (masks) paintAll();
}

// The canvas: its size and a cell's, in device pixels.
export const canvasLayout = () => ({ width: canvas.width, height: canvas.height, cellWidth, cellHeight });

// For each code, the first code whose glyph looks the same at a cell
// width of that many pixels.
export function glyphGroups(width) {
  if (!glyphs) return null;
  const size = width * heightOfCell(width);
  const pictures = glyphMasks(width, heightOfCell(width));
  const first = new Map();
  return Array.from({ length: 256 }, (_, code) => {
    const key = pictures.subarray(code * size, (code + 1) * size).join('');
    if (!first.has(key)) first.set(key, code);
    return first.get(key);
  });
}

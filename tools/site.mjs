// The files of the page's site that `make web` makes (CMakeLists.txt):
//
//   node tools/site.mjs icon GLYPHS COLOURS SIZE OUT.png
//     The page's icon, SIZE pixels square, drawn with the PC's glyphs (the
//     glyph table GLYPHS, web/font/cp437-8x16.hex) in the VGA's colours
//     (COLOURS, web/ega-colours.hex): a dot of the maze, "10", over the
//     player's four yellow blocks, as the game shows them.
//   node tools/site.mjs palette COLOURS OUT.js
//     The page's module of the VGA's colours (page/palette.js).
//   node tools/site.mjs worker TEMPLATE OUT.js FILE...
//     The service worker: TEMPLATE with its @KEPT@ the FILEs it keeps (by
//     their paths from OUT.js's folder) and its @VERSION@ the hash of
//     them, so that any change of them is a new version.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { deflateSync } from 'node:zlib';

function fail(message) {
  console.error(`site.mjs: ${message}`);
  process.exit(1);
}

// The glyph table: 256 glyphs of 16 rows of 8 dots.
function readGlyphs(file) {
  const glyphs = [];
  for (const line of readFileSync(file, 'ascii').split('\n')) {
    const m = /^([0-9A-Fa-f]{2}) ([0-9A-Fa-f]{32})\s*$/.exec(line);
    if (m) glyphs[parseInt(m[1], 16)] = Array.from({ length: 16 }, (_, r) => parseInt(m[2].substr(2 * r, 2), 16));
  }
  if (glyphs.filter(Boolean).length !== 256) fail(`${file} does not have every code`);
  return glyphs;
}

// The VGA's colours: 0xRRGGBB for each 6-bit EGA palette value, 00 to 3F.
function readColours(file) {
  const colours = [];
  for (const line of readFileSync(file, 'ascii').split('\n')) {
    const m = /^([0-9A-Fa-f]{2}) ([0-9A-Fa-f]{6})\s*$/.exec(line);
    if (!m) continue;
    if (parseInt(m[1], 16) !== colours.length) fail(`${file}: the colours are not in order at ${m[1]}`);
    colours.push(parseInt(m[2], 16));
  }
  if (colours.length !== 64) fail(`${file} has ${colours.length} colours, not 64`);
  return colours;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// An 8-bit RGB PNG of width x height pixels, rgb(x, y) giving [r, g, b].
function png(width, height, rgb) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) raw.set(rgb(x, y), y * (width * 3 + 1) + 1 + 3 * x);
  }
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'ascii');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB, no interlace
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

function icon(glyphFile, colourFile, size, out) {
  const glyphs = readGlyphs(glyphFile);
  const colours = readColours(colourFile);
  const rgb = (ega) => [colours[ega] >> 16, (colours[ega] >> 8) & 0xff, colours[ega] & 0xff];
  // Two rows of one four-character cell, in the VGA's colours: light grey
  // (palette value 07) " 10 " on black over four yellow (3E) full blocks
  // (code 219).
  const rows = [
    { text: ' 10 ', fg: rgb(0x07) },
    { text: '\xdb\xdb\xdb\xdb', fg: rgb(0x3e) },
  ];
  const dotsWide = 4 * 9;
  const dotsHigh = rows.length * 16;
  const background = [0, 0, 0];
  const border = [0x20, 0x20, 0x20];
  // The picture's dots as square pixels, as large as fits with a margin.
  const scale = Math.floor((size * 0.8) / Math.max(dotsWide, dotsHigh));
  if (scale < 1) fail(`an icon of ${size} pixels is too small`);
  const left = Math.floor((size - dotsWide * scale) / 2);
  const top = Math.floor((size - dotsHigh * scale) / 2);
  const margin = Math.floor(size * 0.06);
  writeFileSync(out, png(size, size, (x, y) => {
    if (x < margin || y < margin || x >= size - margin || y >= size - margin) return border;
    const dx = Math.floor((x - left) / scale);
    const dy = Math.floor((y - top) / scale);
    if (x < left || y < top || dx >= dotsWide || dy >= dotsHigh) return background;
    const row = rows[Math.floor(dy / 16)];
    const code = row.text.charCodeAt(Math.floor(dx / 9));
    const column = dx % 9;
    const bits = glyphs[code][dy % 16];
    // The 9th column repeats the 8th for the line-drawing codes, as on a VGA.
    const set = column < 8 ? (bits >> (7 - column)) & 1 : code >= 0xc0 && code <= 0xdf ? bits & 1 : 0;
    return set ? row.fg : background;
  }));
}

function palette(colourFile, out) {
  const colours = readColours(colourFile).map((c) => '0x' + c.toString(16).padStart(6, '0'));
  const rows = [];
  for (let i = 0; i < colours.length; i += 8) rows.push('  ' + colours.slice(i, i + 8).join(', ') + ',\n');
  writeFileSync(out, `// The VGA's colours, made by tools/site.mjs from ${path.basename(colourFile)}.\n` +
    `const Colours = [\n${rows.join('')}];\n` +
    '// The 24-bit colour (0xRRGGBB) of a 6-bit EGA palette value rgbRGB.\n' +
    'export const egaToRgb = (v) => Colours[v & 63];\n');
}

function worker(template, out, files) {
  const hash = createHash('sha256');
  for (const file of files) hash.update(readFileSync(file));
  const kept = files.map((file) => `'${path.relative(path.dirname(out), file).split(path.sep).join('/')}'`);
  let text = readFileSync(template, 'utf8');
  for (const name of ['@VERSION@', '@KEPT@']) if (!text.includes(name)) fail(`${template} has no ${name}`);
  text = text.replace('@KEPT@', kept.join(', ')).replace('@VERSION@', hash.digest('hex').slice(0, 16));
  writeFileSync(out, text);
}

const [command, ...rest] = process.argv.slice(2);
if (command === 'icon' && rest.length === 4) icon(rest[0], rest[1], Number(rest[2]), rest[3]);
else if (command === 'palette' && rest.length === 2) palette(rest[0], rest[1]);
else if (command === 'worker' && rest.length >= 2) worker(rest[0], rest[1], rest.slice(2));
else fail('usage: site.mjs icon GLYPHS COLOURS SIZE OUT.png | site.mjs palette COLOURS OUT.js | ' +
  'site.mjs worker TEMPLATE OUT.js FILE...');

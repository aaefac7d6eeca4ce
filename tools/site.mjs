// The files of the page's site that `make web` makes (CMakeLists.txt):
//
//   node tools/site.mjs icon GLYPHS COLOURS SIZE OUT.png
//     The page's icon, SIZE pixels square, drawn with the PC's glyphs (the
//     glyph table GLYPHS, web/font/cp437-8x16.hex) in the VGA's colours
//     (COLOURS, web/ega-colours.hex): a dot of the maze, "10", over the
//     player's four yellow blocks, as the game shows them.
//   node tools/site.mjs icon GLYPHS COLOURS SIZE OUT.png --maskable
//     The same picture for a launcher that crops icons to its own shape: no
//     border, and the picture inside the circle of 80% of the icon's width
//     that every such shape keeps whole.
//   node tools/site.mjs screenshot IN.png OUT.png [SHRINK]
//     A picture of the page (docs/page-*.png) for the manifest's screenshots:
//     SHRINK times smaller each way (each pixel the mean of a SHRINK x SHRINK
//     square; 1 unless given), in a palette of the colours it uses most (at
//     most 256, each pixel the nearest of them), a fraction of the RGB
//     file's bytes.
//   node tools/site.mjs minify IN OUT module|script|program|css|html [USER.js...]
//     IN as the browser needs it, without its comments and spaces.  A script
//     also loses its long local names (Terser, Debian's node-terser): a
//     module (the page's, whose exports and imports keep their names), a
//     classic script (whose top-level names are the page's globals and keep
//     theirs), or the program's JavaScript from Emscripten, one script whose
//     top-level names are its own but for Module, through which the page
//     talks to it.  The program's also loses the methods of Emscripten's
//     runtime objects (its file system FS, MEMFS, SYSCALLS, PATH, PATH_FS,
//     TTY) that nothing names: neither the program's JavaScript nor the
//     USER.js files (the page's, which reach the file system as Module.FS).
//     A style sheet keeps one space where it had several and none around
//     its braces, semicolons and commas; a page keeps every line and word,
//     its lines without their indentation and comments.
//   node tools/site.mjs glyphs GLYPHS OUT.bin
//     The glyph table as the page loads it: 16 bytes a glyph, a byte a row
//     of 8 dots (the high bit the left one), codes 0 to 255 in order; 4 KiB
//     where the table's text is 9.
//   node tools/site.mjs sizes OUT.js FILE...
//     The page's module of the FILEs' sizes in bytes, by their names
//     (page/sizes.js, for the bar of the program's load).
//   node tools/site.mjs palette COLOURS OUT.js
//     The page's module of the VGA's colours (page/palette.js).
//   node tools/site.mjs worker TEMPLATE OUT.js FILE...
//     The service worker: TEMPLATE with its @KEPT@ the FILEs it keeps (by
//     their paths from OUT.js's folder) and its @VERSION@ the hash of
//     them, so that any change of them is a new version; its lines of
//     comments and blank lines left out.
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { deflateSync, inflateSync } from 'node:zlib';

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

function pngChunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
const PngSignature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
function pngFile(width, height, colourType, chunks, raw) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, colourType, 0, 0, 0], 8); // 8 bits, no interlace
  return Buffer.concat([PngSignature, pngChunk('IHDR', header), ...chunks,
    pngChunk('IDAT', deflateSync(raw, { level: 9 })), pngChunk('IEND', Buffer.alloc(0))]);
}

// An 8-bit RGB PNG of width x height pixels, rgb(x, y) giving [r, g, b].
function png(width, height, rgb) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) raw.set(rgb(x, y), y * (width * 3 + 1) + 1 + 3 * x);
  }
  return pngFile(width, height, 2, [], raw);
}

// The pixels of an 8-bit RGB or RGBA PNG without interlace (as Chromium's
// screenshots are): { width, height, rgb: Buffer of 3 bytes a pixel }.
function readPng(file) {
  const bytes = readFileSync(file);
  if (!bytes.subarray(0, 8).equals(PngSignature)) fail(`${file} is not a PNG`);
  let width = 0, height = 0, channels = 0;
  const data = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('ascii', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colourType, , , interlace] = body.subarray(8, 13);
      channels = { 2: 3, 6: 4 }[colourType];
      if (depth !== 8 || !channels || interlace !== 0) fail(`${file}: only 8-bit RGB or RGBA without interlace is read`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = up[i];
      const c = i >= channels ? up[i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) fail(`${file}: unknown filter ${filter}`);
      out[i] = v & 255;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; ++i) rgb.set(rows.subarray(i * channels, i * channels + 3), i * 3);
  return { width, height, rgb };
}

// The picture in a palette of its 256 commonest colours, each pixel the
// nearest of them (in RGB distance): a page of text and flat colours keeps
// nearly every pixel as it was.
function screenshot(input, out, shrink) {
  if (!Number.isInteger(shrink) || shrink < 1) fail(`cannot shrink a picture ${shrink} times`);
  const full = readPng(input);
  const width = Math.floor(full.width / shrink);
  const height = Math.floor(full.height / shrink);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      for (let k = 0; k < 3; ++k) {
        let sum = 0;
        for (let dy = 0; dy < shrink; ++dy) {
          for (let dx = 0; dx < shrink; ++dx) sum += full.rgb[((y * shrink + dy) * full.width + x * shrink + dx) * 3 + k];
        }
        rgb[(y * width + x) * 3 + k] = Math.round(sum / (shrink * shrink));
      }
    }
  }
  const counts = new Map();
  for (let i = 0; i < rgb.length; i += 3) {
    const c = (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2];
    counts.set(c, (counts.get(c) || 0) + 1);
  }
  const palette = [...counts.entries()].sort((a, b) => b[1] - a[1] || a[0] - b[0]).slice(0, 256).map(([c]) => c);
  const index = new Map(palette.map((c, i) => [c, i]));
  const nearest = (c) => {
    let best = 0, bestDistance = Infinity;
    palette.forEach((p, i) => {
      const d = ((p >> 16) - (c >> 16)) ** 2 + (((p >> 8) & 255) - ((c >> 8) & 255)) ** 2 + ((p & 255) - (c & 255)) ** 2;
      if (d < bestDistance) { best = i; bestDistance = d; }
    });
    index.set(c, best);
    return best;
  };
  const raw = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const i = (y * width + x) * 3;
      const c = (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2];
      raw[y * (width + 1) + 1 + x] = index.has(c) ? index.get(c) : nearest(c);
    }
  }
  const plte = Buffer.alloc(palette.length * 3);
  palette.forEach((c, i) => plte.set([c >> 16, (c >> 8) & 255, c & 255], 3 * i));
  writeFileSync(out, pngFile(width, height, 3, [pngChunk('PLTE', plte)], raw));
}

function icon(glyphFile, colourFile, size, out, maskable) {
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
  // The picture's dots as square pixels, as large as fits with a margin;
  // for a maskable icon, as large as keeps its corners in the safe circle.
  const scale = Math.floor(maskable ? (size * 0.8) / Math.hypot(dotsWide, dotsHigh)
    : (size * 0.8) / Math.max(dotsWide, dotsHigh));
  if (scale < 1) fail(`an icon of ${size} pixels is too small`);
  const left = Math.floor((size - dotsWide * scale) / 2);
  const top = Math.floor((size - dotsHigh * scale) / 2);
  const margin = maskable ? 0 : Math.floor(size * 0.06);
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

function glyphTable(glyphFile, out) {
  writeFileSync(out, Buffer.from(readGlyphs(glyphFile).flat()));
}

function sizes(out, files) {
  const entries = files.map((file) => `  '${path.basename(file)}': ${statSync(file).size},\n`);
  writeFileSync(out, '// The program\'s files\' sizes in bytes, made by tools/site.mjs.\n' +
    `export const Sizes = {\n${entries.join('')}};\n`);
}

function worker(template, out, files) {
  const hash = createHash('sha256');
  for (const file of files) hash.update(readFileSync(file));
  const kept = files.map((file) => `'${path.relative(path.dirname(out), file).split(path.sep).join('/')}'`);
  let text = readFileSync(template, 'utf8');
  for (const name of ['@VERSION@', '@KEPT@']) if (!text.includes(name)) fail(`${template} has no ${name}`);
  text = text.replace('@KEPT@', kept.join(', ')).replace('@VERSION@', hash.digest('hex').slice(0, 16));
  writeFileSync(out, text.split('\n').filter((line) => line.trim() !== '' && !/^\s*\/\//.test(line)).join('\n') + '\n');
}

// Terser through require, which finds Debian's copy on NODE_PATH (as `make
// web` sets it) or in its place.
function terser() {
  const require = createRequire(import.meta.url);
  try {
    return require('terser');
  } catch {
    return require('/usr/share/nodejs/terser');
  }
}

function minifyCss(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\s+/g, ' ').replace(/\s*([{};,])\s*/g, '$1')
    .replace(/:\s+/g, ':').replace(/;}/g, '}').trim() + '\n';
}

function minifyHtml(text) {
  return text.replace(/<!--[\s\S]*?-->\n?/g, '').replace(/\n[ \t]+/g, '\n');
}

// The runtime objects of Emscripten's JavaScript, known by names they have
// (Terser has renamed the objects themselves).
const RuntimeObjects = [
  ['root', 'mounts', 'devices', 'streams'], // FS
  ['ops_table'], // MEMFS
  ['getStreamFromFD'], // SYSCALLS
  ['splitPath'], // PATH
  ['resolve', 'relative'], // PATH_FS
  ['ttys'], // TTY
];

// The program's JavaScript without the runtime objects' properties that no
// code names as .NAME or 'NAME' (none of the objects is reached by a
// computed name), until there are none left to take: a method taken out
// may have been the only one to name another.
function pruneRuntime(code, users) {
  const require = createRequire(import.meta.url);
  let acorn;
  try {
    acorn = require('acorn');
  } catch {
    acorn = require('/usr/share/nodejs/acorn');
  }
  const keyOf = (p) => (p.key.type === 'Identifier' ? p.key.name : String(p.key.value));
  const named = (text, key) => new RegExp(`\\.${key}\\b|["']${key}["']`).test(text);
  // The objects are known by their names in the first reading: the
  // properties they are known by may go too.
  let runtimeNames = null;
  for (;;) {
    const objects = [];
    const found = [];
    for (const node of acorn.parse(code, { ecmaVersion: 2020 }).body) {
      if (node.type !== 'VariableDeclaration') continue;
      for (const d of node.declarations) {
        if (!d.init || d.init.type !== 'ObjectExpression' || d.id.type !== 'Identifier') continue;
        const keys = d.init.properties.filter((p) => p.type === 'Property').map(keyOf);
        const known = runtimeNames ? runtimeNames.includes(d.id.name)
          : RuntimeObjects.some((names) => names.every((n) => keys.includes(n)));
        if (known) {
          objects.push(d.init);
          found.push(d.id.name);
        }
      }
    }
    if (runtimeNames === null) runtimeNames = found;
    const unnamed = [];
    for (const object of objects) {
      for (const p of object.properties) {
        if (p.type !== 'Property' || p.computed) continue;
        const key = keyOf(p);
        if (!/^[A-Za-z_$][\w$]*$/.test(key)) continue;
        if (!named(code.slice(0, p.start) + code.slice(p.end), key) && !users.some((text) => named(text, key))) {
          unnamed.push(p);
        }
      }
    }
    if (unnamed.length === 0) return code;
    // From the end, each with the comma after it (or before it, the last).
    for (const p of unnamed.sort((a, b) => b.start - a.start)) {
      if (code[p.end] === ',') code = code.slice(0, p.start) + code.slice(p.end + 1);
      else if (code[p.start - 1] === ',') code = code.slice(0, p.start - 1) + code.slice(p.end);
      else code = code.slice(0, p.start) + code.slice(p.end);
    }
  }
}

async function minify(input, out, kind, users) {
  if (kind === 'css' || kind === 'html') {
    writeFileSync(out, (kind === 'css' ? minifyCss : minifyHtml)(readFileSync(input, 'utf8')));
    return;
  }
  const options = {
    module: { options: { module: true } },
    script: { options: {} },
    program: { options: { mangle: { toplevel: true, reserved: ['Module'] }, compress: { passes: 2 } } },
  }[kind];
  if (!options) fail(`minify takes a module, a script, the program, css or html, not ${kind}`);
  const result = await terser().minify(readFileSync(input, 'utf8'), { ...options.options, ecma: 2020 });
  if (!result.code) fail(`${input}: Terser gave nothing`);
  const code = kind === 'program' ? pruneRuntime(result.code, users.map((file) => readFileSync(file, 'utf8'))) : result.code;
  writeFileSync(out, code + '\n');
}

const [command, ...rest] = process.argv.slice(2);
if (command === 'icon' && (rest.length === 4 || (rest.length === 5 && rest[4] === '--maskable'))) {
  icon(rest[0], rest[1], Number(rest[2]), rest[3], rest.length === 5);
} else if (command === 'screenshot' && (rest.length === 2 || rest.length === 3)) {
  screenshot(rest[0], rest[1], rest.length === 3 ? Number(rest[2]) : 1);
}
else if (command === 'minify' && rest.length >= 3) await minify(rest[0], rest[1], rest[2], rest.slice(3));
else if (command === 'glyphs' && rest.length === 2) glyphTable(rest[0], rest[1]);
else if (command === 'sizes' && rest.length >= 2) sizes(rest[0], rest.slice(1));
else if (command === 'palette' && rest.length === 2) palette(rest[0], rest[1]);
else if (command === 'worker' && rest.length >= 2) worker(rest[0], rest[1], rest.slice(2));
else fail('usage: site.mjs icon GLYPHS COLOURS SIZE OUT.png [--maskable] | site.mjs screenshot IN.png OUT.png [SHRINK] | ' +
  'site.mjs minify IN OUT module|script|program|css|html [USER.js...] | site.mjs glyphs GLYPHS OUT.bin | site.mjs sizes OUT.js FILE... | site.mjs palette COLOURS OUT.js | ' +
  'site.mjs worker TEMPLATE OUT.js FILE...');

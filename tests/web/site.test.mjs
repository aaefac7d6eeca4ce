// What tools/site.mjs makes of the site's files: the program's JavaScript
// keeps every method of Emscripten's runtime that the program or the page
// names, and only those; a style sheet and the index keep their meaning.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import vm from 'node:vm';

import { repo } from './harness.mjs';

const scratch = mkdtempSync(path.join(tmpdir(), 'tallybot-site-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

function minify(name, text, kind, users = {}) {
  const input = path.join(scratch, name);
  const out = path.join(scratch, `min-${name}`);
  writeFileSync(input, text);
  const userFiles = Object.entries(users).map(([file, body]) => {
    writeFileSync(path.join(scratch, file), body);
    return path.join(scratch, file);
  });
  const run = spawnSync(process.execPath, [path.join(repo, 'tools', 'site.mjs'), 'minify', input, out, kind, ...userFiles],
    { encoding: 'utf8', env: { ...process.env, NODE_PATH: ['/usr/share/nodejs', process.env.NODE_PATH].filter(Boolean).join(':') } });
  assert.equal(run.status, 0, run.stderr);
  return readFileSync(out, 'utf8');
}

// A program of Emscripten's shape: a file system object, one method that
// only another calls, one the program calls, one only the page names, and
// two nothing names.
const program = `
var Module = typeof Module != "undefined" ? Module : {};
var FS = {
  root: null, mounts: [], devices: {}, streams: [],
  open: function(path) { return FS.lookupPath(path) + 1; },
  lookupPath: function(path) { return path.length; },
  writeFile: function(path, data) { FS.written = [path, data]; },
  createLazyFile: function() { return FS.forceLoadFile(); },
  forceLoadFile: function() { return 'lazy'; },
  written: null,
};
Module.FS = FS;
Module.opened = FS.open('/tallybot/scores');
`;

test('the program keeps the runtime methods that it or the page names and loses the others', () => {
  const out = minify('tallybot.js', program, 'program', { 'replays.js': 'window.Module.FS.writeFile("/replay/run.rep", bytes);\n' });
  const context = { Module: {} };
  vm.runInNewContext(out, context);
  const fs = context.Module.FS;
  assert.equal(context.Module.opened, 17);
  assert.equal(typeof fs.open, 'function');
  assert.equal(typeof fs.lookupPath, 'function', 'a method called by a kept one');
  assert.equal(typeof fs.writeFile, 'function', 'a method the page calls');
  assert.equal(fs.createLazyFile, undefined);
  assert.equal(fs.forceLoadFile, undefined, 'a method called only by one taken out');
  fs.writeFile('a', 'b');
  assert.deepEqual([...fs.written], ['a', 'b']);
  // Without the page's file, its method goes too.
  const alone = minify('tallybot2.js', program, 'program');
  const context2 = { Module: {} };
  vm.runInNewContext(alone, context2);
  assert.equal(context2.Module.FS.writeFile, undefined);
  assert.equal(typeof context2.Module.FS.open, 'function');
});

test('a style sheet and the index lose spaces and comments, not their meaning', () => {
  const css = minify('page.css', `/* the screen */
#stage.bare  {
  grid-template-areas: "screen" "bar";
  margin: 0 auto;
}
a :hover , b > c { color: #aaaaaa; }
@media (max-width: 600px) { #bar { display: none; } }
`, 'css');
  assert.equal(css, '#stage.bare{grid-template-areas:"screen" "bar";margin:0 auto}a :hover,b > c{color:#aaaaaa}' +
    '@media (max-width:600px){#bar{display:none}}\n');
  const html = minify('index.html', `<!DOCTYPE html>
<!-- a comment -->
<div>
    <button>Sound</button>
    <button>Pause</button>
  <p>Two
     words</p>
</div>
`, 'html');
  assert.equal(html, '<!DOCTYPE html>\n<div>\n<button>Sound</button>\n<button>Pause</button>\n<p>Two\nwords</p>\n</div>\n');
});

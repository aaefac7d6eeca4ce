// The WebAssembly build computes the same game as the native one: every
// recorded headless run (tests/regression/*.script) played by both gives
// the same dumps, messages, status, score file, sound log and WAV file, byte
// for byte, and a replay recorded by one is the other's, verifies in both
// with the same lines, and looks the same through --headless --replay.  The
// monsters' speeds are single-precision arithmetic and the random numbers a
// Mersenne twister, both of which a compiler or a library could change.
//
//   node --test tests/web/    (or make web-test)
// TALLYBOT_SITE: the built site (build/web/site), beside which the build for
// node lies (node/tallybot.js; TALLYBOT_NODE_BUILD names another);
// TALLYBOT_NATIVE: the native program (build/release/tallybot).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { repo } from './harness.mjs';

const site = path.resolve(process.env.TALLYBOT_SITE || path.join(repo, 'build', 'web', 'site'));
const nodeBuild = path.resolve(process.env.TALLYBOT_NODE_BUILD || path.join(site, '..', 'node', 'tallybot.js'));
const native = path.resolve(process.env.TALLYBOT_NATIVE || path.join(repo, 'build', 'release', 'tallybot'));
const regression = path.join(repo, 'tests', 'regression');

// The two builds, each as the command that starts it.
const builds = {
  native: (args) => [native, args],
  wasm: (args) => [process.execPath, [nodeBuild, ...args]],
};

let scratch;

before(() => {
  for (const needed of [nodeBuild, native]) {
    assert.ok(existsSync(needed), `${needed} is missing: build it first (make web build)`);
  }
  scratch = mkdtempSync(path.join(tmpdir(), 'tallybot-determinism-'));
});

after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Runs a build in a fresh directory of its own, which is also where its
// files go; what it leaves there comes back with its output, the
// directory's path in any message written as <run>.
function run(build, name, args, { input = '', files = {} } = {}) {
  const dir = path.join(scratch, `${name}-${build}`);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir);
  for (const [file, from] of Object.entries(files)) copyFileSync(from, path.join(dir, file));
  const [command, argv] = builds[build](args.map((arg) => arg.replaceAll('<run>', dir)));
  const result = spawnSync(command, argv, {
    cwd: dir, input, encoding: 'utf8', maxBuffer: 64 << 20, env: { ...process.env, TMPDIR: dir },
  });
  assert.equal(result.error, undefined, `${build} ${name}: ${result.error}`);
  const left = {};
  for (const file of readdirSync(dir).sort()) {
    if (!file.startsWith('tallybot-replay-')) left[file] = readFileSync(path.join(dir, file)).toString('latin1');
  }
  return {
    status: result.status,
    signal: result.signal,
    stdout: result.stdout.replaceAll(dir, '<run>'),
    stderr: result.stderr.replaceAll(dir, '<run>'),
    files: left,
  };
}

// A regression script's header: its arguments and the score file it starts with.
function header(script) {
  const out = { args: [], files: {} };
  for (const line of readFileSync(script, 'utf8').split('\n')) {
    if (!line.startsWith('#')) break;
    const args = /^# args: (.*)$/.exec(line);
    if (args) out.args = args[1].trim().split(/\s+/);
    const score = /^# score-file: (.*)$/.exec(line);
    if (score) out.files['TALLYBOT.SCO'] = path.join(regression, score[1].trim());
  }
  return out;
}

const scripts = readdirSync(regression).filter((file) => file.endsWith('.script')).sort();

describe('every recorded headless run is the same in both builds', () => {
  test('the recorded runs include those that play several levels', () => {
    for (const name of ['level-clear', 'intermission', 'play-again', 'display-mono']) {
      assert.ok(scripts.includes(`${name}.script`), name);
    }
  });
  for (const file of scripts) {
    test(file, () => {
      const script = path.join(regression, file);
      const { args, files } = header(script);
      const name = path.basename(file, '.script');
      const argv = ['--headless', script, ...args, '--score-file', '<run>/TALLYBOT.SCO',
        '--wav', '<run>/out.wav', '--sound-log', '<run>/sounds.log'];
      const want = run('native', name, argv, { files });
      const got = run('wasm', name, argv, { files });
      // The native run is the recorded one, so that the comparison is of the game.
      assert.equal(want.stdout, readFileSync(path.join(regression, 'expected', `${name}.stdout`), 'utf8'));
      assert.equal(got.status, want.status);
      assert.equal(got.signal, want.signal);
      assert.equal(got.stderr, want.stderr);
      assert.ok(got.stdout === want.stdout, `${name}: the dumps differ from line ${firstDifference(got.stdout, want.stdout)}`);
      assert.deepEqual(Object.keys(got.files), Object.keys(want.files));
      for (const made of Object.keys(want.files)) {
        assert.ok(got.files[made] === want.files[made], `${name}: ${made} differs`);
      }
    });
  }
});

// The first line (from 1) where two texts differ.
function firstDifference(a, b) {
  const x = a.split('\n');
  const y = b.split('\n');
  let i = 0;
  while (i < x.length && i < y.length && x[i] === y[i]) ++i;
  return `${i + 1}:\n  wasm:   ${x[i]}\n  native: ${y[i]}`;
}

// Runs over several levels and two games, each left alone at its end for
// long enough that the monsters end the game: recorded headless, the replay
// holds every game's score, level and final screen.
const recorded = ['level-clear', 'intermission', 'play-again', 'display-mono', 'deaths-to-game-over'];

describe('a replay recorded natively plays the same in both builds', () => {
  for (const name of recorded) {
    test(name, () => {
      const script = path.join(regression, `${name}.script`);
      const { args, files } = header(script);
      const input = readFileSync(script, 'utf8') + 'wait 120\n';
      const record = ['--headless', '-', ...args, '--score-file', '<run>/TALLYBOT.SCO', '--record', '<run>/game.rep'];
      const made = run('native', `${name}-record`, record, { input, files });
      assert.equal(made.status, 0, made.stderr);
      const replay = made.files['game.rep'];
      assert.match(replay, /^tallybot-replay 2\n/);
      // The build for node records the same file from the same script.
      const remade = run('wasm', `${name}-record`, record, { input, files });
      assert.equal(remade.status, 0, remade.stderr);
      assert.ok(remade.files['game.rep'] === replay, `${name}: the recordings differ`);

      const replayFile = path.join(scratch, `${name}.rep`);
      writeFileSync(replayFile, replay, 'latin1');
      const verdicts = {};
      for (const build of Object.keys(builds)) verdicts[build] = run(build, `${name}-verify`, ['--verify', replayFile]);
      assert.equal(verdicts.native.status, 0, verdicts.native.stderr);
      assert.match(verdicts.native.stdout, /^(game \d+: score \d+, level \d+(, name "[^\n]*")?\n)+$/);
      assert.deepEqual(verdicts.wasm, verdicts.native);

      // Looked at through a script: the moments of the replay are the same screens.
      const look = 'wait 2\nscreen\nattrs\nwait 3\nscreen\nwait 4\nscreen\nattrs\ncursor\n';
      const shown = {};
      for (const build of Object.keys(builds)) {
        shown[build] = run(build, `${name}-look`, ['--headless', '-', '--replay', replayFile], { input: look });
      }
      assert.equal(shown.native.status, 0, shown.native.stderr);
      assert.equal((shown.native.stdout.match(/^@screen /gm) || []).length, 3);
      assert.deepEqual(shown.wasm, shown.native);
    });
  }

  test('a replay altered by one key parts in both builds at the same line', () => {
    const script = path.join(regression, 'play-again.script');
    const { args } = header(script);
    const made = run('native', 'altered-record', ['--headless', script, ...args, '--record', '<run>/game.rep']);
    assert.equal(made.status, 0, made.stderr);
    const lines = made.files['game.rep'].split('\n');
    const key = lines.findIndex((line) => / left$/.test(line));
    assert.ok(key > 0, 'no left key in the replay');
    lines[key] = lines[key].replace(/ left$/, ' right');
    const altered = path.join(scratch, 'altered.rep');
    writeFileSync(altered, lines.join('\n'), 'latin1');
    const native3 = run('native', 'altered-verify', ['--verify', altered]);
    const wasm3 = run('wasm', 'altered-verify', ['--verify', altered]);
    assert.equal(native3.status, 3, native3.stderr);
    assert.match(native3.stderr, /the run parted from the replay here/);
    assert.deepEqual(wasm3, native3);
  });
});

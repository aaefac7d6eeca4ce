// The browser test's packages run on Debian 12's own nodejs: every package
// pinned in web/package-lock.json that names the node versions it needs
// takes each version of node that Debian 12 ships.  Those versions are
// read from apt (the packages Debian's maintainers publish, not a newer
// node from elsewhere) where apt is there, and are otherwise the ones
// bookworm and its updates have carried.
//
//   node --test tests/web/    (or make web-test)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { repo } from './harness.mjs';

// Debian 12 "bookworm" ships nodejs 18.19.0+dfsg-6~deb12u1 and, in its
// point releases since 12.7, 18.20.4+dfsg-1~deb12u1 and later
// (https://packages.debian.org/bookworm/nodejs).
const BookwormNode = ['18.19.0', '18.20.4'];

// The upstream versions of Debian 12's nodejs packages that apt knows of,
// or an empty list.
function debianNodeVersions() {
  const run = spawnSync('apt-cache', ['show', 'nodejs'], { encoding: 'utf8' });
  if (run.error || run.status !== 0) return [];
  const versions = [];
  for (const stanza of run.stdout.split(/\n\s*\n/)) {
    const field = (name) => (new RegExp(`^${name}: (.*)$`, 'm').exec(stanza) || [])[1] || '';
    const version = /^(?:\d+:)?(\d+\.\d+\.\d+)\+dfsg[^~]*~deb12/.exec(field('Version'));
    if (version && /debian/i.test(field('Maintainer'))) versions.push(version[1]);
  }
  return versions;
}

// Whether version (x.y.z) is in an npm engines range: sets joined by "||",
// each of comparators joined by spaces (>=, >, <=, <, = and bare versions,
// "x", "*" and missing parts as wildcards, ^ and ~), which is what the
// packages' engines fields use.
function inRange(version, range) {
  const [major, minor, patch] = version.split('.').map(Number);
  const cmp = (a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
  const v = [major, minor, patch];
  const parts = (text) => text.split('.').map((p) => (p === 'x' || p === '*' || p === '' ? null : Number(p)));
  const check = (comparator) => {
    const m = /^(>=|<=|>|<|=|\^|~)?v?([\dx*.]*)$/.exec(comparator);
    if (!m) throw new Error(`cannot read the engines range '${range}'`);
    const op = m[1] || '';
    const p = parts(m[2] || '*');
    const known = p.findIndex((x) => x === null);
    const given = known < 0 ? Math.min(p.length, 3) : known;
    const low = [0, 1, 2].map((i) => (i < given ? p[i] : 0));
    // The first version past a partial or caret/tilde version.
    const next = (depth) => low.map((x, i) => (i < depth ? x : 0)).map((x, i) => (i === depth - 1 ? x + 1 : x));
    if (given === 0) return op === '' || op === '>=' || op === '<=' || op === '=';
    switch (op) {
      case '>=': return cmp(v, low) >= 0;
      case '<': return cmp(v, low) < 0;
      case '>': return given === 3 ? cmp(v, low) > 0 : cmp(v, next(given)) >= 0;
      case '<=': return given === 3 ? cmp(v, low) <= 0 : cmp(v, next(given)) < 0;
      case '^': {
        const depth = low[0] > 0 || given === 1 ? 1 : low[1] > 0 || given === 2 ? 2 : 3;
        return cmp(v, low) >= 0 && cmp(v, next(depth)) < 0;
      }
      case '~': return cmp(v, low) >= 0 && cmp(v, next(given === 1 ? 1 : 2)) < 0;
      default: return given === 3 ? cmp(v, low) === 0 : cmp(v, low) >= 0 && cmp(v, next(given)) < 0;
    }
  };
  return range.split('||').some((set) => set.trim().replace(/([<>=^~]+)\s+/g, '$1').split(/\s+/).filter(Boolean).every(check));
}

test('the engines ranges of the kind the packages use are read as npm reads them', () => {
  const cases = [
    ['18.19.0', '>=18', true], ['17.9.1', '>=18', false], ['18.20.4', '>=20', false], ['20.0.0', '>=20', true],
    ['18.19.0', '>=18.20.0', false], ['18.20.4', '^18.12.0 || >=20', true], ['19.1.0', '^18.12.0 || >=20', false],
    ['18.19.0', '>= 14.17.0 < 19', true], ['18.19.0', '>=16 <18', false], ['18.20.4', '18.x', true],
    ['18.20.4', '~18.19', false], ['18.19.9', '~18.19', true], ['18.20.4', '*', true], ['18.20.4', '>18', false],
    ['19.0.0', '>18', true], ['18.20.4', '<=18', true], ['18.20.4', '18.20.4', true],
  ];
  for (const [version, range, want] of cases) assert.equal(inRange(version, range), want, `${version} in '${range}'`);
});

test('every pinned package of the browser test runs on the node that Debian 12 ships', () => {
  const lock = JSON.parse(readFileSync(path.join(repo, 'web', 'package-lock.json'), 'utf8'));
  const fromApt = debianNodeVersions();
  const versions = fromApt.length > 0 ? fromApt : BookwormNode;
  const pinned = Object.entries(lock.packages).filter(([name, p]) => name !== '' && p.engines && p.engines.node);
  assert.ok(pinned.some(([name]) => name === 'node_modules/playwright-core'), 'playwright-core names no node versions');
  for (const [name, p] of pinned) {
    for (const version of versions) {
      assert.ok(inRange(version, p.engines.node),
        `${name.replace(/^node_modules\//, '')} ${p.version} needs node ${p.engines.node}; Debian 12 has ${version}` +
        ` (${fromApt.length > 0 ? 'apt-cache show nodejs' : 'bookworm\'s versions'})`);
    }
  }
});

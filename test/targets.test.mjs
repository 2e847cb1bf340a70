// The target table (targets.js) against everything that names a prebuilt binary: each row's literal
// require, its build script and the CI scripts that test it, and every binary path or target name
// written in the build scripts, CI, the smoke suite and the tests.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const repo = fileURLToPath(new URL('..', import.meta.url));
const targets = createRequire(import.meta.url)('../targets.js');
const read = (file) => readFileSync(path.join(repo, file), 'utf8');

function filesUnder(dir, pattern) {
  return readdirSync(path.join(repo, dir), { recursive: true })
    .map((name) => path.join(dir, name))
    .filter((file) => pattern.test(path.basename(file)) && statSync(path.join(repo, file)).isFile());
}

test('each row names its binary, builds it and is tested in CI', () => {
  const ciRun = read('.ci/run');
  assert.equal(new Set(targets.map((t) => t.target)).size, targets.length, 'target names are unique');
  assert.equal(new Set(targets.map((t) => t.file)).size, targets.length, 'binaries are distinct files');
  for (const t of targets) {
    const tuple = `${t.platform}-${t.arch}`;
    assert.equal(t.target, t.libc ? `${tuple}-${t.libc}` : tuple, `${t.target}: its name`);
    assert.equal(t.libc === null, t.platform !== 'linux', `${t.target}: a C library on Linux only`);
    assert.match(t.file, new RegExp(`^prebuilds/${tuple}/validator-shuffle\\.${t.libc ? `${t.libc}\\.` : ''}node$`));
    // Bundlers follow only a literal path, and it must be the row's own file. (Bun prints a
    // function's source with its strings in double quotes.)
    const literal = /require\((['"])([^'"]+)\1\)/.exec(t.load.toString());
    assert.equal(literal?.[2], `./${t.file}`, `${t.target}: load() requires its file by a literal path`);
    assert.ok(existsSync(path.join(repo, t.build)), `${t.target}: ${t.build} exists`);
    assert.ok(t.tested.length > 0, `${t.target}: tested somewhere`);
    for (const script of t.tested) {
      assert.ok(ciRun.includes(script), `${t.target}: .ci/run runs ${script}`);
      const text = read(script);
      assert.ok(text.includes(t.file) || text.includes(t.target), `${t.target}: ${script} names it`);
    }
  }
});

test('scripts, CI and tests name only binaries and targets of the table', () => {
  const files = new Set(targets.map((t) => t.file));
  const names = new Set(targets.map((t) => t.target));
  const sources = [
    'index.js',
    ...filesUnder('.ci', /\.sh$|^run$/),
    ...filesUnder('scripts', /\.(sh|mjs|js|cjs)$/),
    ...filesUnder('test', /\.(mjs|cjs|js)$/),
  ];
  let seen = 0;
  for (const file of sources) {
    const text = read(file);
    for (const [binary] of text.matchAll(/prebuilds\/[\w.-]+\/[\w.-]+\.node/g)) {
      assert.ok(files.has(binary), `${file} names ${binary}, which is no row of targets.js`);
      seen++;
    }
    for (const [, list] of text.matchAll(/scripts\/prebuilds\.sh((?: [a-z0-9]+-[\w-]+)+)/g)) {
      for (const name of list.trim().split(' ')) assert.ok(names.has(name), `${file} builds ${name}, no row`);
      seen++;
    }
    for (const [, name] of text.matchAll(/^target=([\w-]+)$/gm)) assert.ok(names.has(name), `${file}: target=${name}`);
  }
  assert.ok(seen > 0, 'the scan found the places that name binaries');
});

const withBash = { skip: process.platform === 'win32' ? 'no bash on Windows' : false };

test('scripts/prebuilds.sh takes its targets from the table', withBash, () => {
  const child = spawnSync('bash', [path.join(repo, 'scripts/prebuilds.sh'), 'no-such-target'], {
    cwd: repo,
    encoding: 'utf8',
  });
  assert.notEqual(child.status, 0);
  assert.match(child.stderr, new RegExp(`unknown target no-such-target \\(targets.js has: ${[...targets.map((t) => t.target)].join(' ')}\\)`));
});

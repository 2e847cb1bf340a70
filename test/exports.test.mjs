// The export object: its keys in order, the constants, the ByteCount object and the two classes,
// seen through both the CommonJS and the ESM entry; and every hand-written list of the names (the
// ESM entries, the smoke suite, the type declarations and their tests) against the add-on's keys.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import esmDefault, * as esm from '../index.mjs';
import { addon, assertAddonError } from './helpers/util.mjs';

const valueExports = [
  'SHUFFLE_ROUNDS_MINIMAL',
  'SHUFFLE_ROUNDS_MAINNET',
  'shuffleList',
  'unshuffleList',
  'asyncShuffleList',
  'asyncUnshuffleList',
  'computeProposerIndexElectra',
  'computeProposerIndex',
  'computeSyncCommitteeIndicesElectra',
  'computeSyncCommitteeIndices',
  'ByteCount',
];
const classExports = ['AsyncInnerShuffle', 'ComputeShuffledIndex'];

test('own keys: the eleven value exports in order, then the two classes', () => {
  const keys = Reflect.ownKeys(addon);
  assert.deepEqual(keys.slice(0, 11), valueExports);
  assert.deepEqual([...keys.slice(11)].sort(), classExports);
  assert.equal(keys.length, 13);
});

test('every export is an ordinary writable, enumerable, configurable property', () => {
  for (const key of [...valueExports, ...classExports]) {
    const descriptor = Object.getOwnPropertyDescriptor(addon, key);
    assert.deepEqual(
      { writable: descriptor.writable, enumerable: descriptor.enumerable, configurable: descriptor.configurable },
      { writable: true, enumerable: true, configurable: true },
      key,
    );
  }
});

test('constants and function kinds', () => {
  assert.equal(addon.SHUFFLE_ROUNDS_MINIMAL, 10);
  assert.equal(addon.SHUFFLE_ROUNDS_MAINNET, 90);
  for (const key of valueExports.slice(2, 10)) {
    assert.equal(typeof addon[key], 'function', key);
    assert.equal(addon[key].name, key);
  }
  for (const key of classExports) assert.equal(typeof addon[key], 'function', key);
});

test('ByteCount is exactly { One: 1, Two: 2 }, without a reverse mapping', () => {
  const { ByteCount } = addon;
  assert.equal(Object.getPrototypeOf(ByteCount), Object.prototype);
  assert.deepEqual(Reflect.ownKeys(ByteCount), ['One', 'Two']);
  assert.equal(ByteCount.One, 1);
  assert.equal(ByteCount.Two, 2);
  assert.equal(ByteCount[1], undefined);
  assert.equal(ByteCount[2], undefined);
});

test('ComputeShuffledIndex: a constructor and one prototype method get', () => {
  const { ComputeShuffledIndex } = addon;
  assert.equal(ComputeShuffledIndex.name, 'ComputeShuffledIndex');
  assert.deepEqual(Reflect.ownKeys(ComputeShuffledIndex.prototype).sort(), ['constructor', 'get']);
  const get = Object.getOwnPropertyDescriptor(ComputeShuffledIndex.prototype, 'get');
  assert.equal(typeof get.value, 'function');
  assert.deepEqual(
    { writable: get.writable, enumerable: get.enumerable, configurable: get.configurable },
    { writable: true, enumerable: true, configurable: true },
  );
  const instance = new ComputeShuffledIndex(new Uint8Array(32), 4, 10);
  assert.ok(instance instanceof ComputeShuffledIndex);
  assert.deepEqual(Object.keys(instance), []);
});

test('AsyncInnerShuffle cannot be constructed or called; its error has no code', () => {
  const { AsyncInnerShuffle } = addon;
  const message = 'Class contains no `constructor`, can not new it!';
  assert.throws(
    () => new AsyncInnerShuffle(),
    (error) => assertAddonError(error, undefined, message),
  );
  assert.throws(
    () => AsyncInnerShuffle(),
    (error) => assertAddonError(error, undefined, message),
  );
  assert.deepEqual(Reflect.ownKeys(AsyncInnerShuffle.prototype), ['constructor']);
});

test('the ESM entry exposes the same loaded add-on', () => {
  assert.equal(esmDefault, addon);
  assert.equal(createRequire(import.meta.url)('../index.js'), addon);
  for (const key of [...valueExports, ...classExports]) assert.equal(esm[key], addon[key], key);
  assert.deepEqual(
    Object.keys(esm)
      .filter((key) => key !== 'default')
      .sort(),
    [...valueExports, ...classExports].sort(),
  );
});

// ESM needs its named exports written out, so each entry spells the list; these checks keep every
// copy equal to what the add-on registers, in its order where the copy has one.
const repoFile = (file) => readFileSync(new URL(`../${file}`, import.meta.url), 'utf8');
const namesIn = (block) => block.split(',').map((name) => name.trim()).filter(Boolean);

function destructuredExports(file) {
  const blocks = [...repoFile(file).matchAll(/^export const \{([^}]*)\} = addon;$/gm)];
  assert.equal(blocks.length, 1, `${file}: one \`export const { ... } = addon;\``);
  return namesIn(blocks[0][1]);
}

function importedNames(file) {
  const imports = [...repoFile(file).matchAll(/^import [\w$]+, \{([^}]*)\} from 'validator-shuffle';$/gm)];
  assert.equal(imports.length, 1, `${file}: one default-and-named import of validator-shuffle`);
  return namesIn(imports[0][1]);
}

test('every written list of the exports matches the add-on', () => {
  const keys = Object.keys(addon);
  const sorted = [...keys].sort();
  for (const file of ['index.mjs', 'index.bundler.mjs', 'wasm/browser-entry.mjs']) {
    assert.deepEqual(destructuredExports(file), keys, `${file}: its named exports, in the add-on's order`);
  }

  const smoke = repoFile('scripts/smoke/smoke.mjs');
  const listed = /^const EXPORT_NAMES = \[([^\]]*)\];$/m.exec(smoke);
  assert.ok(listed, 'scripts/smoke/smoke.mjs: const EXPORT_NAMES = [...]');
  assert.deepEqual(namesIn(listed[1].replace(/'/g, '')), keys, 'scripts/smoke/smoke.mjs: EXPORT_NAMES');
  assert.deepEqual(importedNames('scripts/smoke/smoke.mjs').sort(), sorted, 'scripts/smoke/smoke.mjs: its import');
  assert.deepEqual(importedNames('test/types/usage.mts').sort(), sorted, 'test/types/usage.mts: its import');

  const declared = [...repoFile('index.d.ts').matchAll(/^export (?:const|function|class) (\w+)/gm)].map((m) => m[1]);
  assert.deepEqual([...new Set(declared)].sort(), sorted, 'index.d.ts: the declared values');
});

// What was loaded is asked of validator-shuffle/loaded; the export object carries none of it.
test('validator-shuffle/loaded reports the backend and the kernels in use, beside the exports', () => {
  const loaded = createRequire(import.meta.url)('../loaded.js');
  const wasm = process.env.VALIDATOR_SHUFFLE_FORCE_WASM === '1';
  assert.ok(Object.isFrozen(loaded));
  assert.equal(loaded.backend, wasm ? 'wasm' : 'native');
  assert.equal(loaded.fallback, null, 'nothing stood in for anything');
  assert.equal(typeof loaded.file, 'string');
  assert.match(loaded.file, wasm ? /\.wasm$/ : /\.node$/);
  assert.deepEqual(Object.keys(loaded.kernels), ['sha256', 'walk']);
  // Forced kernels (scripts/test-kernel-pairs.mjs runs the suite so) are the ones reported.
  for (const [name, key] of [['VALIDATOR_SHUFFLE_SHA256', 'sha256'], ['VALIDATOR_SHUFFLE_WALK', 'walk']]) {
    if (process.env[name]) assert.equal(loaded.kernels[key], process.env[name], name);
    else assert.equal(typeof loaded.kernels[key], 'string');
  }
  assert.deepEqual(Object.getOwnPropertySymbols(addon), []);
  assert.equal(Object.getOwnPropertyDescriptor(globalThis, Symbol.for('validator-shuffle.kernels')), undefined);

  // The names come from the add-on itself: the portable pair forced in a child is what it reports.
  const child = spawnSync(
    process.execPath,
    ['-e', `console.log(JSON.stringify(require(${JSON.stringify(fileURLToPath(new URL('../loaded.js', import.meta.url)))}).kernels))`],
    { encoding: 'utf8', env: { ...process.env, VALIDATOR_SHUFFLE_SHA256: 'portable', VALIDATOR_SHUFFLE_WALK: 'scalar' } },
  );
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), { sha256: 'portable', walk: 'scalar' });
});

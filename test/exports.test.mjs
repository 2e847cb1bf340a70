// The export object: its keys in order, the constants, the ByteCount object and the two classes,
// seen through both the CommonJS and the ESM entry; the add-on's keys against the export table
// (src/binding/exports.json), and every list written from the table against what it makes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import esmDefault, * as esm from '../index.mjs';
import { lists, namesOf, readConsensusTable, readExportTable, rendered } from '../scripts/export-lists.mjs';
import { addon, assertAddonError, wasmForced } from './helpers/util.mjs';

const table = readExportTable();
const names = table.map((entry) => entry.name);
const ofKind = (kind) => table.filter((entry) => entry.kind === kind).map((entry) => entry.name);

test("own keys: the export table's names, in its order", () => {
  assert.deepEqual(Reflect.ownKeys(addon), names);
});

test("validator-shuffle/consensus's own keys: its table's names, in its order", () => {
  const consensus = createRequire(import.meta.url)('../consensus.js');
  assert.deepEqual(Reflect.ownKeys(consensus), readConsensusTable());
});

test('every list written from the export tables is what they make (node scripts/export-lists.mjs write)', () => {
  for (const list of lists) {
    const { file, blocks, table } = list;
    const result = rendered(file, blocks, namesOf(list), table);
    if (result instanceof Error) throw result;
    assert.equal(result.current, result.wanted, file);
  }
});

test('every export is an ordinary writable, enumerable, configurable property', () => {
  for (const key of names) {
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
  assert.deepEqual(ofKind('constant'), ['SHUFFLE_ROUNDS_MINIMAL', 'SHUFFLE_ROUNDS_MAINNET']);
  for (const key of ofKind('function')) {
    assert.equal(typeof addon[key], 'function', key);
    assert.equal(addon[key].name, key);
  }
  for (const key of ofKind('class')) assert.equal(typeof addon[key], 'function', key);
  for (const key of ofKind('object')) assert.equal(Object.getPrototypeOf(addon[key]), Object.prototype, key);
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
  for (const key of names) assert.equal(esm[key], addon[key], key);
  assert.deepEqual(
    Object.keys(esm)
      .filter((key) => key !== 'default')
      .sort(),
    [...names].sort(),
  );
});

// What was loaded is asked of validator-shuffle/loaded; the export object carries none of it.
test('validator-shuffle/loaded reports the backend and the kernels in use, beside the exports', () => {
  const loaded = createRequire(import.meta.url)('../loaded.js');
  assert.ok(Object.isFrozen(loaded));
  assert.equal(loaded.backend, wasmForced ? 'wasm' : 'native');
  assert.equal(loaded.fallback, null, 'nothing stood in for anything');
  assert.equal(typeof loaded.file, 'string');
  assert.match(loaded.file, wasmForced ? /\.wasm$/ : /\.node$/);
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

// The smoke suite every runtime of the matrix runs against the installed package: every export,
// the official shuffle vectors at both presets, one error of each kind, the async functions and worker
// threads. Run it as `<runtime> smoke.mjs [--fixtures=DIR] [--backend=native|wasm]` from a project
// that has validator-shuffle installed (or from this repository, which resolves its own name);
// --backend is what validator-shuffle/loaded must report, so that a wrong fallback fails.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import process from 'node:process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import * as namespace from 'validator-shuffle';
// Written from src/binding/exports.json by `node scripts/export-lists.mjs write`; edit the table.
import addon, {
  SHUFFLE_ROUNDS_MINIMAL,
  SHUFFLE_ROUNDS_MAINNET,
  shuffleList,
  unshuffleList,
  asyncShuffleList,
  asyncUnshuffleList,
  computeProposerIndexElectra,
  computeProposerIndex,
  computeSyncCommitteeIndicesElectra,
  computeSyncCommitteeIndices,
  ByteCount,
  AsyncInnerShuffle,
  ComputeShuffledIndex,
} from 'validator-shuffle';
// End of the list written from src/binding/exports.json.
import loaded from 'validator-shuffle/loaded';

import { check, finish, options, record, runtimeName, skip } from './harness.mjs';
import { referenceWeightedIndices } from '../reference/reference.mjs';

// Written from src/binding/exports.json by `node scripts/export-lists.mjs write`; edit the table.
const EXPORT_NAMES = [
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
  'AsyncInnerShuffle',
  'ComputeShuffledIndex',
];
// End of the list written from src/binding/exports.json.

const opts = options();
const fixtures = opts.fixtures
  ? `${opts.fixtures.replace(/\/$/, '')}/`
  : fileURLToPath(new URL('../fixtures/', import.meta.url));
const require = createRequire(import.meta.url);

function hexBytes(hex) {
  const digits = hex.replace(/^0x/, '');
  return Uint8Array.from({ length: digits.length / 2 }, (_, i) => parseInt(digits.slice(2 * i, 2 * i + 2), 16));
}

function identity(count) {
  return Uint32Array.from({ length: count }, (_, i) => i);
}

function loadVectors(preset) {
  return JSON.parse(readFileSync(`${fixtures}shuffle_${preset}.json`, 'utf8')).map((v) => ({
    seed: hexBytes(v.seed),
    count: v.count,
    mapping: v.mapping,
  }));
}

const presets = [
  { name: 'minimal', rounds: SHUFFLE_ROUNDS_MINIMAL, vectors: loadVectors('minimal') },
  { name: 'mainnet', rounds: SHUFFLE_ROUNDS_MAINNET, vectors: loadVectors('mainnet') },
];
const largest = presets[1].vectors.reduce((a, b) => (b.count > a.count ? b : a));

// The add-on binaries this process has mapped, or null where the runtime keeps /proc/self/maps
// from scripts (Deno asks for --allow-all).
function mappedBinaries() {
  let maps;
  try {
    maps = readFileSync('/proc/self/maps', 'utf8');
  } catch {
    return null;
  }
  const files = new Set();
  for (const line of maps.split('\n')) {
    const slash = line.indexOf('/');
    if (slash >= 0 && /validator[-_]shuffle[^/]*\.node$/.test(line)) files.add(line.slice(slash));
  }
  return [...files];
}

function describeBinary(file, how) {
  const digest = createHash('sha256').update(readFileSync(file)).digest('hex');
  console.log(`binary: ${file} sha256=${digest} (${how})`);
  record('binary', { path: file, sha256: digest, how });
}

console.log(`runtime: ${runtimeName()}`);

await check('exports: one instance behind import, default import and require', () => {
  const required = require('validator-shuffle');
  assert.equal(addon, required);
  assert.deepEqual(Object.keys(required), EXPORT_NAMES);
  assert.deepEqual(Object.keys(namespace).sort(), [...EXPORT_NAMES, 'default'].sort());
  for (const name of EXPORT_NAMES) assert.equal(namespace[name], required[name], name);
  const mapped = mappedBinaries();
  if (process.env.VALIDATOR_SHUFFLE_FORCE_WASM === '1') {
    if (mapped) assert.deepEqual(mapped, [], 'a native binary is mapped although the WebAssembly build is forced');
    const wasmDir = path.join(path.dirname(require.resolve('validator-shuffle')), 'wasm');
    const { simdSupported } = require(path.join(wasmDir, 'runtime.cjs'));
    const module = simdSupported() ? 'validator_shuffle.simd.wasm' : 'validator_shuffle.wasm';
    describeBinary(path.join(wasmDir, module), 'WebAssembly');
  } else if (mapped) {
    assert.equal(mapped.length, 1, `mapped: ${mapped.join(', ')}`);
    describeBinary(mapped[0], 'mapped');
  } else {
    // The mapping cannot be read here: the loader's own report is what there is.
    describeBinary(loaded.file, 'reported');
  }
});

await check('loaded: what validator-shuffle/loaded reports is what this run loaded', () => {
  record('loaded', { backend: loaded.backend, source: loaded.source, file: loaded.file, libc: loaded.libc, kernels: loaded.kernels });
  console.log(`loaded: ${loaded.backend} from ${loaded.source}, ${loaded.file}, kernels ${JSON.stringify(loaded.kernels)}`);
  if (opts.backend) assert.equal(loaded.backend, opts.backend, 'the backend this run expects');
  assert.equal(loaded.fallback, null, `the WebAssembly build stands in for ${loaded.fallback?.file}: ${loaded.fallback?.cause}`);
  assert.equal(typeof loaded.kernels?.sha256, 'string');
  assert.equal(typeof loaded.kernels?.walk, 'string');
  if (loaded.backend === 'native') {
    const mapped = mappedBinaries();
    if (mapped) assert.deepEqual(mapped, [loaded.file], 'the binary reported is the one mapped');
  } else {
    assert.match(loaded.file, /\.wasm$/);
  }
});

await check('constants', () => {
  assert.equal(SHUFFLE_ROUNDS_MINIMAL, 10);
  assert.equal(SHUFFLE_ROUNDS_MAINNET, 90);
  assert.deepEqual({ ...ByteCount }, { One: 1, Two: 2 });
});

for (const { name, rounds, vectors } of presets) {
  await check(`vectors ${name}: shuffleList, unshuffleList, ComputeShuffledIndex on ${vectors.length} cases`, () => {
    for (const { seed, count, mapping } of vectors) {
      const where = `${name} count ${count}`;
      const input = identity(count);
      const shuffled = shuffleList(input, seed, rounds);
      assert.ok(shuffled instanceof Uint32Array, where);
      const expected = new Uint32Array(count);
      mapping.forEach((to, from) => (expected[to] = from));
      assert.deepEqual(shuffled, expected, `${where}: shuffleList`);
      assert.deepEqual(unshuffleList(input, seed, rounds), Uint32Array.from(mapping), `${where}: unshuffleList`);
      assert.deepEqual(unshuffleList(shuffled, seed, rounds), input, `${where}: round trip`);
      assert.deepEqual(input, identity(count), `${where}: input left alone`);
      const single = new ComputeShuffledIndex(seed, count, rounds);
      for (let i = 0; i < count; i += Math.max(1, Math.floor(count / 97))) {
        assert.equal(single.get(i), mapping[i], `${where}: get(${i})`);
      }
    }
  });
}

await check(`async: asyncShuffleList and asyncUnshuffleList on ${largest.count} indices`, async () => {
  const input = identity(largest.count);
  const pending = [asyncShuffleList(input, largest.seed, 90), asyncUnshuffleList(input, largest.seed, 90)];
  input.fill(7); // the arguments were copied before the calls returned
  const [shuffled, unshuffled] = await Promise.all(pending);
  assert.deepEqual(shuffled, shuffleList(identity(largest.count), largest.seed, 90));
  assert.deepEqual(unshuffled, Uint32Array.from(largest.mapping));
});

// The WebAssembly build runs async calls on worker threads of its own where the runtime has them:
// a worker answered, and the event loop kept turning while four calls ran.
if (process.env.VALIDATOR_SHUFFLE_FORCE_WASM === '1') {
  await check('async: the WebAssembly build ran them on worker threads', async () => {
    const wasmDir = path.join(path.dirname(require.resolve('validator-shuffle')), 'wasm');
    const { controllerOf } = require(path.join(wasmDir, 'addon.cjs'));
    const input = identity(1 << 18);
    let ticks = 0;
    const timer = setInterval(() => ticks++, 1);
    const results = await Promise.all([1, 2, 3, 4].map(() => asyncShuffleList(input, largest.seed, 90)));
    clearInterval(timer);
    const expected = shuffleList(input, largest.seed, 90);
    for (const result of results) assert.deepEqual(result, expected);
    assert.equal(controllerOf(addon).pool?.proven, true, 'no worker answered');
    console.log(`    ${ticks} timer turns while the four calls ran`);
    assert.ok(ticks > 4, `the event loop turned ${ticks} times`);
  });
}

const weightedIndices = (c) => Array.from(referenceWeightedIndices({ ...c, balances: c.increments }));

// Balances in increments of 1 ETH, spread so that the draw both keeps and rejects candidates.
function selectionCase(byteCount, rounds) {
  const seed = presets[0].vectors[7].seed;
  const increments = Uint16Array.from({ length: 200 }, (_, i) => ((i * 37) % 64 === 0 ? 1 : 16 + ((i * 97) % 2033)));
  const activeIndices = Uint32Array.from({ length: 150 }, (_, i) => (i * 7 + 3) % 200);
  const [maxEffectiveBalance, effectiveBalanceIncrement] = byteCount === 1 ? [32e9, 1e9] : [2048e9, 1e9];
  return { seed, increments, activeIndices, byteCount, maxEffectiveBalance, effectiveBalanceIncrement, rounds };
}

for (const byteCount of [ByteCount.One, ByteCount.Two]) {
  await check(
    `selection ${byteCount}-byte: computeProposerIndex and computeSyncCommitteeIndices against a JavaScript reference`,
    () => {
      for (const rounds of [SHUFFLE_ROUNDS_MINIMAL, SHUFFLE_ROUNDS_MAINNET]) {
        const c = selectionCase(byteCount, rounds);
        const head = [c.seed, c.activeIndices, c.increments, byteCount];
        const tail = [c.maxEffectiveBalance, c.effectiveBalanceIncrement, rounds];
        const proposer = computeProposerIndex(...head, ...tail);
        assert.equal(proposer, weightedIndices({ ...c, count: 1 })[0], `proposer, ${rounds} rounds`);
        const committee = computeSyncCommitteeIndices(...head, 32, ...tail);
        assert.ok(committee instanceof Uint32Array);
        assert.deepEqual(Array.from(committee), weightedIndices({ ...c, count: 32 }), `committee, ${rounds} rounds`);
        if (byteCount === ByteCount.Two) {
          const electra = [c.seed, c.activeIndices, c.increments];
          assert.equal(computeProposerIndexElectra(...electra, ...tail), proposer);
          assert.deepEqual(computeSyncCommitteeIndicesElectra(...electra, 32, ...tail), committee);
        }
      }
    },
  );
}

const seed = largest.seed;
const list = identity(16);
const active = Uint32Array.of(0, 1, 2);
const balances = Uint16Array.of(32, 32, 32);
// One failure of each kind a caller can cause, as [what, call, code, message].
const errorCases = [
  [
    'typed array of the wrong kind',
    () => shuffleList(new Uint16Array(4), seed, 10),
    'InvalidArg',
    /^Expected Uint32Array, got Uint16Array$/,
  ],
  ['not a typed array', () => unshuffleList([1, 2, 3], seed, 10), 'InvalidArg', /^Get TypedArray info failed$/],
  [
    'a BigInt for a number',
    () => shuffleList(list, seed, 10n),
    'NumberExpected',
    /^Failed to convert napi value BigInt into a signed 32-bit integer$/,
  ],
  [
    'a string for a 64-bit number',
    () => computeProposerIndexElectra(seed, active, balances, '2048e9', 1e9, 10),
    'NumberExpected',
    /^Failed to convert napi value String into a signed 64-bit integer$/,
  ],
  [
    'seed of the wrong length',
    () => shuffleList(list, seed.subarray(1), 10),
    'GenericFailure',
    /^Shuffling seed must be 32 bytes long$/,
  ],
  ['rounds out of range', () => unshuffleList(list, seed, 256), 'GenericFailure', /^Rounds must be between 0 and 255$/],
  [
    'no active validators',
    () => computeProposerIndexElectra(seed, new Uint32Array(0), balances, 2048e9, 1e9, 10),
    'InvalidArg',
    /^Active indices must not be empty/,
  ],
  [
    'not a ByteCount',
    () => computeSyncCommitteeIndices(seed, active, balances, 3, 4, 32e9, 1e9, 10),
    'InvalidArg',
    /^value `3` does not match any variant of enum `ByteCount`$/,
  ],
  [
    'ComputeShuffledIndex seed',
    () => new ComputeShuffledIndex(seed.subarray(0, 8), 10, 10),
    'InvalidArg',
    /^Shuffling seed must be 32 bytes long, got 8$/,
  ],
  [
    'get on a foreign object',
    () => ComputeShuffledIndex.prototype.get.call({}, 0),
    'InvalidArg',
    /^Failed to unwrap exclusive reference of `ComputeShuffledIndex` type from napi value$/,
  ],
  [
    'AsyncInnerShuffle cannot be constructed',
    () => new AsyncInnerShuffle(),
    undefined,
    /^Class contains no `constructor`, can not new it!$/,
  ],
];

function assertThrowsWith(call, type, code, message, what) {
  assert.throws(
    call,
    (error) => {
      assert.ok(error instanceof type, `${what}: not a ${type.name}: ${error}`);
      assert.equal(error.code, code, `${what}: code`);
      assert.match(error.message, message, `${what}: message`);
      return true;
    },
    what,
  );
}

await check(`errors: ${errorCases.length} kinds, each an Error with its code and message`, () => {
  for (const [what, call, code, message] of errorCases) assertThrowsWith(call, Error, code, message, what);
});

// Strings, undefined, null, booleans and objects where a 32-bit number belongs.
await check('errors: non-numbers for 32-bit numbers are refused, not converted', () => {
  const calls = {
    "shuffleList rounds '10'": () => shuffleList(list, seed, '10'),
    'shuffleList rounds undefined': () => shuffleList(list, seed),
    'unshuffleList rounds null': () => unshuffleList(list, seed, null),
    'asyncShuffleList rounds true': () => asyncShuffleList(list, seed, true),
    "ComputeShuffledIndex count '5'": () => new ComputeShuffledIndex(seed, '5', 10),
    'ComputeShuffledIndex.get({})': () => new ComputeShuffledIndex(seed, 5, 10).get({}),
    "computeProposerIndex byteCount '2'": () => computeProposerIndex(seed, active, balances, '2', 2048e9, 1e9, 10),
  };
  for (const [what, call] of Object.entries(calls)) {
    assertThrowsWith(
      call,
      Error,
      'NumberExpected',
      /Failed to convert napi value (String|Undefined|Null|Boolean|Object) into /,
      what,
    );
  }
});

// Numbers that the host would convert (wrap into 32 bits, cut toward zero, read NaN as 0).
await check('errors: numbers that are not integers in range are refused, not converted', () => {
  const calls = [
    [() => shuffleList(list, seed, NaN), 'Rounds must be an integer from 0 to 255, got NaN'],
    [() => asyncUnshuffleList(list, seed, 2 ** 32 + 90), 'Rounds must be an integer from 0 to 255, got 4294967386'],
    [() => new ComputeShuffledIndex(seed, 10, 10).get(-1), 'Index must be an integer from 0 to 4294967295, got -1'],
    [
      () => computeSyncCommitteeIndices(seed, active, balances, 1.5, 4, 32e9, 1e9, 10),
      'ByteCount must be an integer from 1 to 2, got 1.5',
    ],
    [
      () => computeSyncCommitteeIndices(seed, active, balances, 1, NaN, 32e9, 1e9, 10),
      'CommitteeSize must be an integer from 0 to 16777216, got NaN',
    ],
    [
      () => computeProposerIndexElectra(seed, active, balances, 2 ** 63, 1e9, 10),
      'MaxEffectiveBalance must be an integer from -9223372036854775808 to 9223372036854775807, got 9223372036854776000',
    ],
  ];
  for (const [call, message] of calls) assertThrowsWith(call, Error, 'InvalidArg', new RegExp(`^${message}$`), message);
});

// A plain call must not wrap whatever `this` is (globalThis here).
await check('errors: ComputeShuffledIndex called without new is refused', () => {
  const without = /^Class constructor ComputeShuffledIndex cannot be invoked without 'new'$/;
  assertThrowsWith(() => ComputeShuffledIndex(seed, 10, 10), Error, 'InvalidArg', without, 'plain call');
  assertThrowsWith(
    () => ComputeShuffledIndex.call({}, seed, 10, 10),
    Error,
    'InvalidArg',
    without,
    'call on an object',
  );
});

await check('errors: a rejected async shuffle carries its code', async () => {
  await assert.rejects(asyncShuffleList(list, seed.subarray(1), 10), (error) => {
    assert.ok(error instanceof Error);
    assert.equal(error.code, 'GenericFailure');
    assert.equal(error.message, 'Shuffling seed must be 32 bytes long');
    return true;
  });
  assert.throws(() => asyncUnshuffleList(new Int32Array(4), seed, 10), { code: 'InvalidArg' });
});

let workerThreads = null;
try {
  workerThreads = await import('node:worker_threads');
} catch {
  // Reported as a skip below.
}

// Runs worker.mjs to its end, or until `onMessage` returns true; resolves to [messages, exit code].
function runWorker(workerData, onMessage = () => false) {
  const worker = new workerThreads.Worker(new URL('./worker.mjs', import.meta.url), { workerData });
  return new Promise((resolve, reject) => {
    const messages = [];
    worker.on('message', (m) => {
      messages.push(m);
      if (onMessage(m)) worker.terminate();
    });
    worker.on('error', reject);
    worker.on('exit', (code) => resolve([messages, code]));
  });
}

const workerNames = [
  'worker: the add-on loaded, used and unloaded in a worker thread',
  'worker: terminated while asynchronous shuffles are in flight',
];
if (workerThreads && typeof workerThreads.Worker === 'function') {
  const vector = presets[0].vectors.reduce((a, b) => (b.count > a.count ? b : a));
  const seedArray = Array.from(vector.seed);

  await check(workerNames[0], async () => {
    const [messages, exitCode] = await runWorker({
      seed: seedArray,
      count: vector.count,
      rounds: SHUFFLE_ROUNDS_MINIMAL,
    });
    assert.equal(messages.length, 1, 'one result');
    const [message] = messages;
    assert.equal(message.error, undefined, message.error);
    assert.deepEqual(message.unshuffled, vector.mapping);
    assert.deepEqual(message.asyncUnshuffled, vector.mapping);
    assert.equal(message.rounds, SHUFFLE_ROUNDS_MAINNET);
    assert.equal(exitCode, 0);
  });

  await check(workerNames[1], async () => {
    const [messages, exitCode] = await runWorker({ seed: seedArray, count: 1 << 20, mode: 'busy' }, (m) => m.busy);
    assert.deepEqual(messages, [{ busy: true }]);
    assert.equal(exitCode, 1, 'the exit code of a terminated worker');
    // The add-on still works in this thread after the other environment went away.
    assert.deepEqual(unshuffleList(identity(vector.count), vector.seed, 10), Uint32Array.from(vector.mapping));
  });
} else {
  for (const name of workerNames) skip(name, 'this runtime has no worker_threads');
}

finish();

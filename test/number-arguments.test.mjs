// Every number argument against the numbers a caller passes by mistake: each is taken as the integer
// it is (-0 as 0), or refused with InvalidArg naming the argument, its range and the value; nothing
// is cut toward zero, and nothing is wrapped into 32 bits where it could pass for another accepted
// value. Integers keep the checks, codes and channels they always had: the signed 32-bit readers
// wrap the others modulo 2^32 as the host does, so that they meet the same refusal. Each table runs
// on the add-on loaded for this run and on both WebAssembly modules, which must give the same
// results, codes and messages.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { addon, makeRandom } from './helpers/util.mjs';

const require = createRequire(import.meta.url);
const wasmDir = fileURLToPath(new URL('../wasm/', import.meta.url));
const wasmFiles = ['validator_shuffle.wasm', 'validator_shuffle.simd.wasm'];
// A checkout without the wasm32 toolchain has no modules; CI always builds them.
const wasmMissing = wasmFiles.filter((file) => !existsSync(wasmDir + file));
const wasmSkip = wasmMissing.length && !process.env.CI ? `not built (${wasmMissing.join(', ')})` : false;
// [name, load]: each WebAssembly module is instantiated once, when a test first asks for it.
const builds = [['the loaded add-on', () => addon]];
// Not where the modules cannot run: a big-endian host, which the WebAssembly build refuses, and the
// SIMD module on an engine without SIMD128 (Node.js on ppc64).
if (!wasmSkip && os.endianness() === 'LE') {
  const runtime = require('../wasm/runtime.cjs');
  for (const file of wasmFiles.filter((f) => !f.includes('.simd.') || runtime.simdSupported())) {
    let instance;
    const load = () => (instance ??= runtime.instantiateSync(new WebAssembly.Module(readFileSync(wasmDir + file))));
    builds.push([file, load]);
  }
}

const seed = makeRandom(16).bytes(32);
const active = Uint32Array.from({ length: 40 }, (_, i) => (i * 7) % 40);
const balances = Uint16Array.from({ length: 40 }, (_, i) => 16 + ((i * 13) % 2033));

// Numbers a caller passes by mistake (or that a host would wrap or cut), in every table before its
// own edges.
const mistakes = [NaN, Infinity, -Infinity, -1, -0.5, 0.5, 2 ** 31, 2 ** 32, 2 ** 32 + 90, 2 ** 53, -0];

// Expected outcomes. `refused` is the new refusal, with the value written as JavaScript writes it.
const refused = { refused: true };
const accepted = { accepted: true };
const sameAs = (integer) => ({ sameAs: integer });
const fails = (code, message, { rejects = false } = {}) => ({ code, message, rejects });

const shown = (value) => (Object.is(value, -0) ? '-0' : String(value));
const errorOf = ({ code, message }, plain = true) => ({ code, message, plain });
const caught = (error) => errorOf(error, Object.getPrototypeOf(error) === Error.prototype);

// What a call did: its value, or the error it threw or its promise rejected with.
async function outcome(call) {
  let value;
  try {
    value = call();
  } catch (error) {
    return { thrown: caught(error) };
  }
  if (!(value instanceof Promise)) return { value: ArrayBuffer.isView(value) ? Array.from(value) : value };
  try {
    return { value: Array.from(await value) };
  } catch (error) {
    return { rejected: caught(error) };
  }
}

async function checkRow(m, entry, table, value, expected) {
  const label = `${entry.name}(${shown(value)})`;
  const got = await outcome(() => entry.call(m, value));
  if (expected.refused) {
    const [min, max] = table.range;
    const message = `${table.argument} must be an integer from ${min} to ${max}, got ${String(value)}`;
    assert.deepEqual(got, { thrown: errorOf({ code: 'InvalidArg', message }) }, label);
  } else if (expected.code) {
    const how = expected.rejects && entry.async ? 'rejected' : 'thrown';
    assert.deepEqual(got, { [how]: errorOf(expected) }, label);
  } else if ('sameAs' in expected) {
    assert.deepEqual(got, await outcome(() => entry.call(m, expected.sameAs)), label);
  } else {
    assert.ok('value' in got, `${label}: ${JSON.stringify(got)}`);
    if (entry.check) entry.check(got.value, value, label);
  }
  return got;
}

function numberTable(title, table) {
  test(title, async () => {
    const seen = new Map();
    for (const [buildName, load] of builds) {
      const m = load();
      for (const entry of table.entries) {
        for (const [value, expected] of table.rows) {
          const got = await checkRow(m, entry, table, value, expected);
          const key = `${entry.name}(${shown(value)})`;
          if (seen.has(key)) assert.deepEqual(got, seen.get(key), `${buildName}: ${key} differs from the loaded add-on`);
          else seen.set(key, got);
        }
      }
    }
  });
}

const rowsOf = (outcomes, edges) => [...mistakes.map((value) => [value, outcomes(value)]), ...edges];

const buildNames = builds.map(([name]) => name).join(', ') + (wasmSkip ? `; WebAssembly ${wasmSkip}` : '');
describe(`number arguments on ${buildNames}`, () => {
  const pair = Uint32Array.of(10, 20);
  const listRoundsError = fails('GenericFailure', 'Rounds must be between 0 and 255', { rejects: true });
  numberTable('rounds of the list shuffles', {
    argument: 'Rounds',
    range: [0, 255],
    entries: ['shuffleList', 'unshuffleList', 'asyncShuffleList', 'asyncUnshuffleList'].map((name) => ({
      name,
      async: name.startsWith('async'),
      call: (m, rounds) => m[name](pair, seed, rounds),
    })),
    // Integers reach the shuffle's own check, read modulo 2^32 where they need more bits, except
    // those that would be read so as a round count it accepts (2^32 as 0, 2^32 + 90 as 90).
    rows: rowsOf(
      (v) => ([-1, 2 ** 31].includes(v) ? listRoundsError : Object.is(v, -0) ? sameAs(0) : refused),
      [
        [0, accepted],
        [1, accepted],
        [255, accepted],
        [256, listRoundsError],
        [2 ** 31 - 1, listRoundsError],
        [-(2 ** 31), listRoundsError],
        [-(2 ** 31) - 1, listRoundsError],
        [2 ** 32 + 255, refused],
        [2 ** 32 + 256, listRoundsError],
        [-(2 ** 32) + 1, refused],
        [2 ** 40 + 300, listRoundsError],
        [10.5, refused],
      ],
    ),
  });

  test('a refused round count is refused before the list is looked at; a wrong integer is not', async () => {
    for (const [, load] of builds) {
      const m = load();
      for (const list of [new Uint32Array(0), Uint32Array.of(7)]) {
        for (const name of ['shuffleList', 'asyncUnshuffleList']) {
          for (const rounds of [NaN, 2 ** 32 + 90, 0.5]) {
            const message = `Rounds must be an integer from 0 to 255, got ${rounds}`;
            assert.deepEqual(await outcome(() => m[name](list, new Uint8Array(3), rounds)), {
              thrown: errorOf({ code: 'InvalidArg', message }),
            });
          }
          // The shuffle returns short lists unchanged before it checks the seed or the round count.
          for (const rounds of [-1, 256, 2 ** 31, -(2 ** 31) - 1])
            assert.deepEqual(await outcome(() => m[name](list, new Uint8Array(3), rounds)), { value: Array.from(list) });
        }
      }
    }
  });

  const roundsLimit = (r) => fails('InvalidArg', `Rounds ${r} is above the limit of 65536`);
  numberTable('rounds of ComputeShuffledIndex and of the selections', {
    argument: 'Rounds',
    range: [0, 65536],
    entries: [
      { name: 'new ComputeShuffledIndex', call: (m, r) => new m.ComputeShuffledIndex(seed, 40, r).get(3) },
      { name: 'computeProposerIndex', call: (m, r) => m.computeProposerIndex(seed, active, balances, 1, 2048e9, 1e9, r) },
      { name: 'computeProposerIndexElectra', call: (m, r) => m.computeProposerIndexElectra(seed, active, balances, 2048e9, 1e9, r) },
      { name: 'computeSyncCommitteeIndices', call: (m, r) => m.computeSyncCommitteeIndices(seed, active, balances, 2, 8, 2048e9, 1e9, r) },
      {
        name: 'computeSyncCommitteeIndicesElectra',
        call: (m, r) => m.computeSyncCommitteeIndicesElectra(seed, active, balances, 8, 2048e9, 1e9, r),
      },
    ],
    // An unsigned 32-bit reader: integers up to 2^32 - 1 reach the limit check.
    rows: rowsOf((v) => (v === 2 ** 31 ? roundsLimit(v) : Object.is(v, -0) ? sameAs(0) : refused), [
      [0, accepted],
      [90, accepted],
      [65536, accepted],
      [65537, roundsLimit(65537)],
      [2 ** 32 - 1, roundsLimit(2 ** 32 - 1)],
      [90.000001, refused],
    ]),
  });

  numberTable('indexCount of ComputeShuffledIndex', {
    argument: 'IndexCount',
    range: [0, 2 ** 32 - 1],
    entries: [{ name: 'new ComputeShuffledIndex', call: (m, n) => new m.ComputeShuffledIndex(seed, n, 90).get(1) }],
    rows: rowsOf((v) => (v === 2 ** 31 ? accepted : Object.is(v, -0) ? sameAs(0) : refused), [
      [0, fails('InvalidArg', 'Index count is 0: there is no index to shuffle')],
      [1, accepted],
      [2 ** 32 - 1, accepted],
    ]),
  });

  const indexCount = 1000;
  numberTable('index of ComputeShuffledIndex.prototype.get', {
    argument: 'Index',
    range: [0, 2 ** 32 - 1],
    entries: [
      {
        name: 'get',
        call: (m, i) => new m.ComputeShuffledIndex(seed, indexCount, 90).get(i),
        // At or above the index count: the index itself when no round moves it, else below the count.
        check: (position, index, label) =>
          assert.ok(position < indexCount || position === index, `${label}: ${position} for ${index}`),
      },
    ],
    rows: rowsOf((v) => (v === 2 ** 31 ? accepted : Object.is(v, -0) ? sameAs(0) : refused), [
      [0, accepted],
      [indexCount - 1, accepted],
      [indexCount, accepted],
      [2 ** 32 - 1, accepted],
      [2 ** 32 - 1.5, refused],
    ]),
  });

  const committeeLimit = (n) => fails('InvalidArg', `Committee size ${n} is above the limit of 16777216`);
  numberTable('committeeSize of the sync-committee selections', {
    argument: 'CommitteeSize',
    range: [0, 2 ** 24],
    entries: [
      { name: 'computeSyncCommitteeIndices', call: (m, n) => m.computeSyncCommitteeIndices(seed, active, balances, 1, n, 2048e9, 1e9, 90) },
      {
        name: 'computeSyncCommitteeIndicesElectra',
        call: (m, n) => m.computeSyncCommitteeIndicesElectra(seed, active, balances, n, 2048e9, 1e9, 90),
        check: (committee, n, label) => assert.equal(committee.length, Object.is(n, -0) ? 0 : n, label),
      },
    ],
    rows: rowsOf((v) => (v === 2 ** 31 ? committeeLimit(v) : Object.is(v, -0) ? sameAs(0) : refused), [
      [0, accepted],
      [512, accepted],
      [2 ** 24 + 1, committeeLimit(2 ** 24 + 1)],
      [2 ** 32 - 1, committeeLimit(2 ** 32 - 1)],
    ]),
  });

  const noVariant = (v) => fails('InvalidArg', `value \`${v}\` does not match any variant of enum \`ByteCount\``);
  // The mistakes a signed 32-bit reader takes modulo 2^32 without their passing for One or Two.
  const wrapped = { [2 ** 31]: -(2 ** 31), [2 ** 32]: 0, [2 ** 32 + 90]: 90, [2 ** 53]: 0 };
  numberTable('byteCount of the selections', {
    argument: 'ByteCount',
    range: [1, 2],
    entries: [
      { name: 'computeProposerIndex', call: (m, b) => m.computeProposerIndex(seed, active, balances, b, 2048e9, 1e9, 90) },
      { name: 'computeSyncCommitteeIndices', call: (m, b) => m.computeSyncCommitteeIndices(seed, active, balances, b, 8, 2048e9, 1e9, 90) },
    ],
    // A signed 32-bit reader: its integers other than 1 and 2 keep the enum's refusal, naming the
    // value as the host reads it (modulo 2^32) where it needs more bits.
    rows: rowsOf((v) => (v === -1 ? noVariant(-1) : Object.is(v, -0) ? noVariant(0) : v in wrapped ? noVariant(wrapped[v]) : refused), [
      [1, accepted],
      [2, accepted],
      [0, noVariant(0)],
      [3, noVariant(3)],
      [2 ** 31 - 1, noVariant(2 ** 31 - 1)],
      [-(2 ** 31), noVariant(-(2 ** 31))],
      [-(2 ** 31) - 1, noVariant(2 ** 31 - 1)],
      [2 ** 33 + 3, noVariant(3)],
      // Each would have been read as One or Two.
      [1.5, refused],
      [2.9, refused],
      [2 ** 32 + 1, refused],
      [2 ** 32 + 2, refused],
    ]),
  });

  const selections = (call) => [
    { name: 'computeProposerIndex', call: (m, v) => call(v, (max, inc) => m.computeProposerIndex(seed, active, balances, 2, max, inc, 90)) },
    { name: 'computeProposerIndexElectra', call: (m, v) => call(v, (max, inc) => m.computeProposerIndexElectra(seed, active, balances, max, inc, 90)) },
    {
      name: 'computeSyncCommitteeIndices',
      call: (m, v) => call(v, (max, inc) => m.computeSyncCommitteeIndices(seed, active, balances, 1, 4, max, inc, 90)),
    },
    {
      name: 'computeSyncCommitteeIndicesElectra',
      call: (m, v) => call(v, (max, inc) => m.computeSyncCommitteeIndicesElectra(seed, active, balances, 4, max, inc, 90)),
    },
  ];
  // Any signed 64-bit integer, as the reader's range names it. The balances are at least 16
  // increments, so with a maximum of at most one increment every draw accepts, as it does for a
  // maximum below the increment (0 included) or of the other sign: the same committee each time.
  const int64Range = ['-9223372036854775808', '9223372036854775807'];
  const everyDrawAccepts = (v, ceiling) => (Object.is(v, -0) ? 0 : v) < ceiling;

  numberTable('maxEffectiveBalance of the selections', {
    argument: 'MaxEffectiveBalance',
    range: int64Range,
    entries: selections((max, select) => select(max, 1e9)),
    rows: rowsOf((v) => (!Number.isInteger(v) ? refused : everyDrawAccepts(v, 1e9) ? sameAs(1e9) : accepted), [
      [32e9, accepted],
      [2048e9, accepted],
      [1e9, accepted],
      [1e9 - 1, sameAs(1e9)],
      [0, sameAs(1e9)],
      [-2048e9, sameAs(1e9)],
      [-(2 ** 63), sameAs(1e9)],
      [Number.MAX_SAFE_INTEGER, accepted],
      [Number.MAX_SAFE_INTEGER + 1, accepted],
      // The largest number below 2^63; 2^63 itself is no signed 64-bit integer.
      [2 ** 63 - 1024, accepted],
      [2 ** 63, refused],
      [-(2 ** 63) - 2048, refused],
      [2048e9 + 0.5, refused],
    ]),
  });

  const noIncrement = fails('InvalidArg', 'Effective balance increment must not be 0');
  numberTable('effectiveBalanceIncrement of the selections', {
    argument: 'EffectiveBalanceIncrement',
    range: int64Range,
    entries: selections((inc, select) => select(2048e9, inc)),
    // Every draw accepts once the increment passes the maximum, or has the other sign.
    rows: rowsOf(
      (v) => (!Number.isInteger(v) ? refused : Object.is(v, -0) ? noIncrement : v < 0 || v > 2048e9 ? sameAs(2048e9) : accepted),
      [
        [0, noIncrement],
        [1, accepted],
        [1e9, accepted],
        [2048e9, accepted],
        [2048e9 + 1, sameAs(2048e9)],
        [Number.MAX_SAFE_INTEGER, sameAs(2048e9)],
        [-1e9, sameAs(2048e9)],
        [-(2 ** 63), sameAs(2048e9)],
        [2 ** 63, refused],
      ],
    ),
  });

  test('balances the selection cannot divide or scale in 64 bits are refused', async () => {
    const overflow = 'Max effective balance in increments times the largest random value does not fit in 64 bits';
    const cases = [
      [-(2 ** 63), -1, 'Max effective balance divided by effective balance increment overflows 64 bits'],
      [2 ** 62, 1, overflow],
      [-(2 ** 62), 1, overflow],
    ];
    for (const [buildName, load] of builds) {
      const m = load();
      for (const [max, inc, message] of cases) {
        assert.deepEqual(
          await outcome(() => m.computeProposerIndexElectra(seed, active, balances, max, inc, 90)),
          { thrown: errorOf({ code: 'InvalidArg', message }) },
          `${buildName}: ${max} / ${inc}`,
        );
      }
    }
  });

  test('a refused value is written as JavaScript writes it', () => {
    const values = [
      1e21, 123456789012345680000, 1.5e-7, 1e-7, 0.000001, 0.1 + 0.2, 1 / 3, -2 / 3, 5e-324, -Number.MIN_VALUE,
      Number.MAX_VALUE, -Number.MAX_VALUE, 2 ** 70, -(2 ** 64), 4294967295.5, 2 ** 53 + 2, 1e300, 123.456, -1e-300,
    ];
    for (const [buildName, load] of builds) {
      const m = load();
      const shuffler = new m.ComputeShuffledIndex(seed, 10, 10);
      for (const value of values) {
        assert.throws(
          () => shuffler.get(value),
          (error) => {
            assert.equal(error.message, `Index must be an integer from 0 to 4294967295, got ${String(value)}`, buildName);
            return error.code === 'InvalidArg';
          },
        );
      }
    }
  });
});

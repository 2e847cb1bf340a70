// Every argument of every entry point given values of the wrong kind: the exact code and message,
// missing arguments, and which argument decides when several are wrong.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { addon, assertAddonError, assertThrowsAddon } from './helpers/util.mjs';

const { ComputeShuffledIndex } = addon;

// Node-API refuses references to primitives and typed-array information about non-typed-arrays.
const noReference = 'Failed to create reference from Buffer';
const noTypedArray = 'Get TypedArray info failed';
const heldPrimitives = (message) => [
  ['a number', 5, 'InvalidArg', message],
  ['a string', 'abc', 'InvalidArg', message],
  ['null', null, 'InvalidArg', message],
  ['undefined', undefined, 'InvalidArg', message],
];

const numberRead = (target) => {
  const rows = [
    ['a string', '10', 'String'],
    ['undefined', undefined, 'Undefined'],
    ['null', null, 'Null'],
    ['a boolean', true, 'Boolean'],
    ['a BigInt', 10n, 'BigInt'],
    ['an object', {}, 'Object'],
    ['a symbol', Symbol('x'), 'Symbol'],
    ['a function', () => 1, 'Function'],
  ];
  return rows.map(([label, value, type]) => [
    label,
    value,
    'NumberExpected',
    `Failed to convert napi value ${type} into ${target}`,
  ]);
};

// Each kind: a good value and the refusals of bad ones as [label, value, code, message].
const kinds = {
  heldUint32: {
    good: () => Uint32Array.of(4, 5, 6),
    bad: [
      ['a Float64Array', new Float64Array(3), 'InvalidArg', 'Expected Uint32Array, got Float64Array'],
      ['an Int32Array', new Int32Array(3), 'InvalidArg', 'Expected Uint32Array, got Int32Array'],
      ['a Uint8ClampedArray', new Uint8ClampedArray(12), 'InvalidArg', 'Expected Uint32Array, got Uint8ClampedArray'],
      ['a Uint16Array', new Uint16Array(3), 'InvalidArg', 'Expected Uint32Array, got Uint16Array'],
      ['a BigUint64Array', new BigUint64Array(3), 'InvalidArg', 'Expected Uint32Array, got BigUint64Array'],
      ['a plain array', [4, 5, 6], 'InvalidArg', noTypedArray],
      ['a DataView', new DataView(new ArrayBuffer(12)), 'InvalidArg', noTypedArray],
      ['an ArrayBuffer', new ArrayBuffer(12), 'InvalidArg', noTypedArray],
      ...heldPrimitives(noReference),
    ],
  },
  heldUint8: {
    good: () => new Uint8Array(32).fill(1),
    bad: [
      ['a Uint32Array', new Uint32Array(8), 'InvalidArg', 'Expected Uint8Array, got Uint32Array'],
      ['a Uint8ClampedArray', new Uint8ClampedArray(32), 'InvalidArg', 'Expected Uint8Array, got Uint8ClampedArray'],
      ['an Int8Array', new Int8Array(32), 'InvalidArg', 'Expected Uint8Array, got Int8Array'],
      ['a Float64Array', new Float64Array(4), 'InvalidArg', 'Expected Uint8Array, got Float64Array'],
      ['a plain array', new Array(32).fill(1), 'InvalidArg', noTypedArray],
      ...heldPrimitives(noReference),
    ],
  },
  sliceUint8: {
    good: () => new Uint8Array(32).fill(1),
    bad: [
      ['a Float64Array', new Float64Array(4), 'InvalidArg', 'Expected Uint8Array, got 8'],
      ['an Int32Array', new Int32Array(8), 'InvalidArg', 'Expected Uint8Array, got 5'],
      ['a Uint8ClampedArray', new Uint8ClampedArray(32), 'InvalidArg', 'Expected Uint8Array, got 2'],
      ['a Uint32Array', new Uint32Array(8), 'InvalidArg', 'Expected Uint8Array, got 6'],
      ['an Int8Array', new Int8Array(32), 'InvalidArg', 'Expected Uint8Array, got 0'],
      ['a plain array', new Array(32).fill(1), 'InvalidArg', noTypedArray],
      ...heldPrimitives(noTypedArray),
    ],
  },
  sliceUint32: {
    good: () => Uint32Array.of(0, 1, 2),
    bad: [
      ['a Float64Array', new Float64Array(3), 'InvalidArg', 'Expected Uint32Array, got 8'],
      ['an Int32Array', new Int32Array(3), 'InvalidArg', 'Expected Uint32Array, got 5'],
      ['a Uint8ClampedArray', new Uint8ClampedArray(3), 'InvalidArg', 'Expected Uint32Array, got 2'],
      ['a Uint16Array', new Uint16Array(3), 'InvalidArg', 'Expected Uint32Array, got 4'],
      ['a BigUint64Array', new BigUint64Array(3), 'InvalidArg', 'Expected Uint32Array, got 10'],
      ['a plain array', [0, 1, 2], 'InvalidArg', noTypedArray],
      ...heldPrimitives(noTypedArray),
    ],
  },
  sliceUint16: {
    good: () => new Uint16Array(3).fill(32),
    bad: [
      ['a Uint8Array', new Uint8Array(3).fill(32), 'InvalidArg', 'Expected Uint16Array, got 1'],
      ['an Int16Array', new Int16Array(3), 'InvalidArg', 'Expected Uint16Array, got 3'],
      ['a Uint32Array', new Uint32Array(3), 'InvalidArg', 'Expected Uint16Array, got 6'],
      ['a Float64Array', new Float64Array(3), 'InvalidArg', 'Expected Uint16Array, got 8'],
      ['a Uint8ClampedArray', new Uint8ClampedArray(3), 'InvalidArg', 'Expected Uint16Array, got 2'],
      ['a plain array', [32, 32, 32], 'InvalidArg', noTypedArray],
      ...heldPrimitives(noTypedArray),
    ],
  },
  int32: { good: () => 10, bad: numberRead('a signed 32-bit integer') },
  uint32: { good: () => 2, bad: numberRead('an unsigned 32-bit integer') },
  rounds: { good: () => 10, bad: numberRead('an unsigned 32-bit integer') },
  maxBalance: { good: () => 32e9, bad: numberRead('a signed 64-bit integer') },
  increment: { good: () => 1e9, bad: numberRead('a signed 64-bit integer') },
  byteCount: {
    good: () => 1,
    bad: [
      ['3', 3, 'InvalidArg', 'value `3` does not match any variant of enum `ByteCount`'],
      ['0', 0, 'InvalidArg', 'value `0` does not match any variant of enum `ByteCount`'],
      ['-1', -1, 'InvalidArg', 'value `-1` does not match any variant of enum `ByteCount`'],
      ['2^31 - 1', 2 ** 31 - 1, 'InvalidArg', 'value `2147483647` does not match any variant of enum `ByteCount`'],
      ...numberRead('a signed 32-bit integer').map(([label, value, code, message]) => [
        label,
        value,
        code,
        `Failed to convert napi value into enum \`ByteCount\`. ${code}, ${message}`,
      ]),
    ],
  },
};

const seedArgs = ['sliceUint8', 'sliceUint32', 'sliceUint16'];
const entryPoints = [
  ...['shuffleList', 'unshuffleList', 'asyncShuffleList', 'asyncUnshuffleList'].map((name) => ({
    name,
    kinds: ['heldUint32', 'heldUint8', 'int32'],
    call: (...args) => addon[name](...args),
  })),
  {
    name: 'computeProposerIndexElectra',
    kinds: [...seedArgs, 'maxBalance', 'increment', 'rounds'],
    call: (...args) => addon.computeProposerIndexElectra(...args),
  },
  {
    name: 'computeProposerIndex',
    kinds: [...seedArgs, 'byteCount', 'maxBalance', 'increment', 'rounds'],
    call: (...args) => addon.computeProposerIndex(...args),
  },
  {
    name: 'computeSyncCommitteeIndicesElectra',
    kinds: [...seedArgs, 'uint32', 'maxBalance', 'increment', 'rounds'],
    call: (...args) => addon.computeSyncCommitteeIndicesElectra(...args),
  },
  {
    name: 'computeSyncCommitteeIndices',
    kinds: [...seedArgs, 'byteCount', 'uint32', 'maxBalance', 'increment', 'rounds'],
    call: (...args) => addon.computeSyncCommitteeIndices(...args),
  },
  {
    name: 'new ComputeShuffledIndex',
    kinds: ['sliceUint8', 'uint32', 'rounds'],
    call: (...args) => new ComputeShuffledIndex(...args),
  },
  {
    name: 'ComputeShuffledIndex#get',
    kinds: ['uint32'],
    call: (...args) => new ComputeShuffledIndex(new Uint8Array(32), 10, 10).get(...args),
  },
];

const goodArgs = (entry) => entry.kinds.map((kind) => kinds[kind].good());
const undefinedRow = (kind) => kinds[kind].bad.find(([label]) => label === 'undefined');

for (const entry of entryPoints) {
  describe(entry.name, () => {
    test('accepts the good arguments, and ignores extra ones', async () => {
      const result = await entry.call(...goodArgs(entry));
      assert.deepEqual(await entry.call(...goodArgs(entry), 'extra', {}), result);
    });

    entry.kinds.forEach((kind, position) => {
      test(`argument ${position} (${kind}) of the wrong kind`, () => {
        for (const [label, value, code, message] of kinds[kind].bad) {
          const args = goodArgs(entry);
          args[position] = value;
          // Refusals are synchronous everywhere, the async functions included: no promise is made.
          assert.throws(
            () => entry.call(...args),
            (error) => {
              try {
                return assertAddonError(error, code, message);
              } catch (failure) {
                failure.message = `${label}: ${failure.message}`;
                throw failure;
              }
            },
          );
        }
      });

      test(`argument ${position} (${kind}) missing`, () => {
        const [, , code, message] = undefinedRow(kind);
        assertThrowsAddon(() => entry.call(...goodArgs(entry).slice(0, position)), code, message);
      });
    });

    if (entry.kinds.length > 1) {
      test('the first failing argument decides', () => {
        for (let first = 0; first < entry.kinds.length; first++) {
          for (let later = first + 1; later < entry.kinds.length; later++) {
            const args = goodArgs(entry);
            const [, firstValue, code, message] = kinds[entry.kinds[first]].bad[0];
            args[first] = firstValue;
            args[later] = kinds[entry.kinds[later]].bad[0][1];
            assertThrowsAddon(() => entry.call(...args), code, message);
          }
        }
      });
    }
  });
}

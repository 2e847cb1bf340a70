// Typed-array arguments as the caller may hold them: views into larger buffers, empty and detached
// buffers, and the guarantee that no function writes to what it was given.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  addon,
  assertRejectsAddon,
  assertThrowsAddon,
  detachedView,
  embedInLargerBuffer,
  makeRandom,
} from './helpers/util.mjs';

const { ComputeShuffledIndex } = addon;

const random = makeRandom(4242);
const seed = random.bytes(32);
const indices = random.uint32s(700);
const active = Uint32Array.from(random.shuffle(Array.from({ length: 300 }, (_, i) => i * 2)));
const balances = Uint16Array.from({ length: 600 }, () => random.int(2049));

// Every entry point over (seed, list, balances), normalised to a plain value for comparison.
const entryPoints = [
  ['shuffleList', (s, l) => addon.shuffleList(l, s, 90)],
  ['unshuffleList', (s, l) => addon.unshuffleList(l, s, 90)],
  ['asyncShuffleList', (s, l) => addon.asyncShuffleList(l, s, 90)],
  ['asyncUnshuffleList', (s, l) => addon.asyncUnshuffleList(l, s, 90)],
  ['computeProposerIndex', (s, a, b) => addon.computeProposerIndex(s, a, b, 1, 2048e9, 1e9, 90)],
  ['computeProposerIndexElectra', (s, a, b) => addon.computeProposerIndexElectra(s, a, b, 2048e9, 1e9, 90)],
  ['computeSyncCommitteeIndices', (s, a, b) => addon.computeSyncCommitteeIndices(s, a, b, 1, 64, 2048e9, 1e9, 90)],
  [
    'computeSyncCommitteeIndicesElectra',
    (s, a, b) => addon.computeSyncCommitteeIndicesElectra(s, a, b, 64, 2048e9, 1e9, 90),
  ],
  [
    'ComputeShuffledIndex',
    (s) => {
      const shuffler = new ComputeShuffledIndex(s, 1000, 90);
      return [0, 1, 500, 999].map((i) => shuffler.get(i));
    },
  ],
];
const isList = (name) => /shuffleList/i.test(name);
const listOf = (name) => (isList(name) ? indices : active);

describe('views with a non-zero offset into a larger buffer', () => {
  for (const [name, run] of entryPoints) {
    test(name, async () => {
      const expected = await run(seed, listOf(name), balances);
      const seedView = embedInLargerBuffer(seed, 0xab);
      const listView = embedInLargerBuffer(listOf(name), 0xff);
      const balanceView = embedInLargerBuffer(balances, 0x00);
      for (const view of [seedView, listView, balanceView]) assert.ok(view.byteOffset > 0);
      assert.deepEqual(await run(seedView, listView, balanceView), expected);
    });
  }
});

describe('inputs are left as they were', () => {
  for (const [name, run] of entryPoints) {
    test(name, async () => {
      const inputs = [seed, listOf(name), balances].map((array) => embedInLargerBuffer(array, 0x5c));
      const snapshots = inputs.map((view) => new Uint8Array(view.buffer).slice());
      const result = await run(...inputs);
      inputs.forEach((view, i) => assert.deepEqual(new Uint8Array(view.buffer), snapshots[i], `argument ${i}`));
      // A result never aliases an argument.
      if (ArrayBuffer.isView(result)) for (const view of inputs) assert.notEqual(result.buffer, view.buffer);
    });
  }
});

describe('empty and detached buffers read as empty', () => {
  const empties = [
    ['zero-length', (Type) => new Type(0)],
    ['zero-length view at the end of a buffer', (Type) => new Type(new ArrayBuffer(16), 16)],
    ['detached', (Type) => detachedView(Type)],
  ];

  for (const [label, make] of empties) {
    test(`list functions with a ${label} list give an empty list`, async () => {
      for (const name of ['shuffleList', 'unshuffleList', 'asyncShuffleList', 'asyncUnshuffleList']) {
        const result = await addon[name](make(Uint32Array), seed, 90);
        assert.ok(result instanceof Uint32Array);
        assert.equal(result.length, 0);
      }
    });

    test(`a ${label} seed is a seed of 0 bytes`, async () => {
      const pair = Uint32Array.of(1, 2);
      for (const name of ['shuffleList', 'unshuffleList']) {
        assertThrowsAddon(
          () => addon[name](pair, make(Uint8Array), 10),
          'GenericFailure',
          'Shuffling seed must be 32 bytes long',
        );
        assert.deepEqual(addon[name](pair, make(Uint8Array), 0), pair);
      }
      for (const name of ['asyncShuffleList', 'asyncUnshuffleList']) {
        await assertRejectsAddon(
          addon[name](pair, make(Uint8Array), 10),
          'GenericFailure',
          'Shuffling seed must be 32 bytes long',
        );
      }
      assertThrowsAddon(
        () => addon.computeProposerIndex(make(Uint8Array), active, balances, 1, 32e9, 1e9, 90),
        'InvalidArg',
        'Shuffling seed must be 32 bytes long',
      );
      assertThrowsAddon(
        () => new ComputeShuffledIndex(make(Uint8Array), 10, 10),
        'InvalidArg',
        'Shuffling seed must be 32 bytes long, got 0',
      );
    });

    test(`selections with a ${label} active list or balance list`, () => {
      const emptyActive = make(Uint32Array);
      assertThrowsAddon(
        () => addon.computeSyncCommitteeIndicesElectra(seed, emptyActive, balances, 3, 32e9, 1e9, 90),
        'InvalidArg',
        'Active indices must not be empty to select validators',
      );
      assert.equal(addon.computeSyncCommitteeIndicesElectra(seed, emptyActive, balances, 0, 32e9, 1e9, 90).length, 0);
      const first = addon.computeProposerIndexElectra(seed, active, new Uint16Array(600).fill(65535), 32e9, 1e9, 90);
      assertThrowsAddon(
        () => addon.computeProposerIndexElectra(seed, active, make(Uint16Array), 32e9, 1e9, 90),
        'InvalidArg',
        `Active index ${first} is outside the effective balance increments (0 entries)`,
      );
    });
  }
});

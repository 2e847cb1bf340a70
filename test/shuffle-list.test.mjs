// shuffleList / unshuffleList: official vectors, differential runs against the reference, the
// order in which the core refuses its inputs, and the shape of the results.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { applyBackwards, applyForwards, ReferenceShuffler, referenceMapping } from './reference/reference.mjs';
import {
  addon,
  assertFreshUint32Array,
  assertRejectsAddon,
  assertThrowsAddon,
  loadVectors,
  makeRandom,
} from './helpers/util.mjs';

const { shuffleList, unshuffleList, asyncShuffleList, asyncUnshuffleList } = addon;

// Every list function as (indices, seed, rounds) -> Promise<Uint32Array>, with its direction.
const listFunctions = [
  { name: 'shuffleList', forwards: true, run: async (...args) => shuffleList(...args) },
  { name: 'unshuffleList', forwards: false, run: async (...args) => unshuffleList(...args) },
  { name: 'asyncShuffleList', forwards: true, run: (...args) => asyncShuffleList(...args) },
  { name: 'asyncUnshuffleList', forwards: false, run: (...args) => asyncUnshuffleList(...args) },
];

const expected = (forwards, input, mapping) => (forwards ? applyForwards : applyBackwards)(input, mapping);

describe('official vectors', () => {
  for (const [preset, rounds] of [
    ['minimal', addon.SHUFFLE_ROUNDS_MINIMAL],
    ['mainnet', addon.SHUFFLE_ROUNDS_MAINNET],
  ]) {
    const vectors = loadVectors(preset);

    test(`${preset}: the reference reproduces every mapping`, () => {
      for (const { seed, count, mapping } of vectors) assert.deepEqual(referenceMapping(seed, count, rounds), mapping);
    });

    for (const fn of listFunctions) {
      test(`${preset}: ${fn.name} moves distinct values as the mapping says`, async () => {
        const random = makeRandom(rounds);
        for (const { seed, count, mapping } of vectors) {
          const input = random.uint32s(count);
          assert.deepEqual(await fn.run(input, seed, rounds), expected(fn.forwards, input, mapping), `count ${count}`);
        }
      });
    }
  }
});

describe('differential against the reference', () => {
  // Varied round counts so that 1, 255 and an odd count meet lengths of every residue.
  const roundsFor = (n) => [90, 10, 255, 1, 33][n % 5];

  test('every length from 0 to 600, both directions', () => {
    const random = makeRandom(600);
    for (let n = 0; n <= 600; n++) {
      const seed = random.bytes(32);
      const rounds = roundsFor(n);
      const mapping = referenceMapping(seed, n, rounds);
      const input = random.uint32s(n);
      const forwards = shuffleList(input, seed, rounds);
      assert.deepEqual(forwards, applyForwards(input, mapping), `forwards n=${n} rounds=${rounds}`);
      assert.deepEqual(unshuffleList(input, seed, rounds), applyBackwards(input, mapping), `backwards n=${n}`);
      assert.deepEqual(unshuffleList(forwards, seed, rounds), input, `identity n=${n}`);
    }
  });

  test('lengths around multiples of 256 (block edges and digest batch sizes)', () => {
    const random = makeRandom(256);
    for (let k = 1; k <= 40; k++) {
      // Mainnet rounds on a spread of sizes, fewer rounds on the rest to keep the reference quick.
      const rounds = [1, 2, 3, 4, 7, 8, 16, 33].includes(k) ? 90 : 10;
      for (const n of [256 * k - 1, 256 * k, 256 * k + 1]) {
        const seed = random.bytes(32);
        const mapping = referenceMapping(seed, n, rounds);
        const input = random.uint32s(n);
        assert.deepEqual(shuffleList(input, seed, rounds), applyForwards(input, mapping), `forwards n=${n}`);
        assert.deepEqual(unshuffleList(input, seed, rounds), applyBackwards(input, mapping), `backwards n=${n}`);
      }
    }
  });

  test('large lists: every position checked at 100,000, sampled positions above', () => {
    const random = makeRandom(100_000);
    const seed = random.bytes(32);
    const n = 100_000;
    const mapping = referenceMapping(seed, n, 90);
    const input = random.uint32s(n);
    assert.deepEqual(shuffleList(input, seed, 90), applyForwards(input, mapping));
    assert.deepEqual(unshuffleList(input, seed, 90), applyBackwards(input, mapping));

    // Long enough for the walk to split each half into several batches of digests.
    for (const [length, rounds] of [
      [65_537, 90],
      [2 ** 18 + 3, 90],
      [1_000_003, 10],
    ]) {
      const listSeed = random.bytes(32);
      const identity = Uint32Array.from({ length }, (_, i) => i);
      const forwards = shuffleList(identity, listSeed, rounds);
      const backwards = unshuffleList(identity, listSeed, rounds);
      const reference = new ReferenceShuffler(listSeed, length, rounds);
      const positions = [0, 1, 255, 256, length - 1, length - 2, length >>> 1];
      for (let i = 0; i < 300; i++) positions.push(random.int(length));
      for (const m of positions) {
        const target = reference.get(m);
        assert.equal(forwards[target], m, `forwards n=${length} m=${m}`);
        assert.equal(backwards[m], target, `backwards n=${length} m=${m}`);
      }
      assert.deepEqual(unshuffleList(forwards, listSeed, rounds), identity, `identity n=${length}`);
      assert.deepEqual(shuffleList(backwards, listSeed, rounds), identity, `reverse identity n=${length}`);
    }
  });

  test('duplicates and arbitrary values are only moved', () => {
    const random = makeRandom(7);
    const seed = random.bytes(32);
    const input = Uint32Array.from({ length: 777 }, () => random.pick([0, 7, 2 ** 32 - 1]));
    const mapping = referenceMapping(seed, input.length, 90);
    assert.deepEqual(shuffleList(input, seed, 90), applyForwards(input, mapping));
  });

  test('a Buffer is accepted as the seed', () => {
    const random = makeRandom(8);
    const seed = random.bytes(32);
    const input = random.uint32s(300);
    assert.deepEqual(shuffleList(input, Buffer.from(seed), 90), shuffleList(input, seed, 90));
  });
});

describe('validation order of the core', () => {
  const seed32 = new Uint8Array(32).fill(3);
  const seed31 = new Uint8Array(31);
  const seed33 = new Uint8Array(33);
  const pair = Uint32Array.of(10, 20);
  const seedError = 'Shuffling seed must be 32 bytes long';
  const roundsError = 'Rounds must be between 0 and 255';

  // Round counts that are not integers, or not 32-bit ones, are argument errors (number-arguments.test.mjs).
  const cases = [
    { what: 'rounds 0 returns a copy with a short seed', list: pair, seed: seed31, rounds: 0, result: 'copy' },
    { what: 'rounds 0 with no seed bytes at all', list: pair, seed: new Uint8Array(0), rounds: 0, result: 'copy' },
    { what: 'empty list ignores seed and rounds', list: new Uint32Array(0), seed: seed31, rounds: 300, result: 'copy' },
    { what: 'one element ignores seed and rounds', list: Uint32Array.of(9), seed: seed33, rounds: -1, result: 'copy' },
    { what: 'seed checked before rounds', list: pair, seed: seed31, rounds: 256, error: seedError },
    { what: 'seed of 33 bytes', list: pair, seed: seed33, rounds: 10, error: seedError },
    { what: 'seed of 31 bytes', list: pair, seed: seed31, rounds: 10, error: seedError },
    { what: 'rounds 256', list: pair, seed: seed32, rounds: 256, error: roundsError },
    { what: 'rounds -1', list: pair, seed: seed32, rounds: -1, error: roundsError },
    { what: 'rounds -2^31', list: pair, seed: seed32, rounds: -(2 ** 31), error: roundsError },
    { what: 'rounds 255 runs', list: pair, seed: seed32, rounds: 255, result: 'reference' },
  ];

  for (const fn of listFunctions) {
    test(fn.name, async () => {
      for (const c of cases) {
        if (c.error) {
          // Core failures are thrown by the sync functions and reject the async ones.
          const call = () => addon[fn.name](c.list, c.seed, c.rounds);
          if (fn.name.startsWith('async')) await assertRejectsAddon(call(), 'GenericFailure', c.error);
          else assertThrowsAddon(call, 'GenericFailure', c.error);
          continue;
        }
        const result = await fn.run(c.list, c.seed, c.rounds);
        assertFreshUint32Array(result, c.list.length, c.list);
        const want =
          c.result === 'copy'
            ? c.list
            : expected(fn.forwards, c.list, referenceMapping(c.seed, c.list.length, c.rounds));
        assert.deepEqual(result, want, c.what);
      }
    });
  }
});

describe('results', () => {
  test('are new arrays of the input length with their own exact buffer', async () => {
    const random = makeRandom(11);
    const seed = random.bytes(32);
    for (const length of [0, 1, 2, 300]) {
      const input = random.uint32s(length);
      for (const fn of listFunctions) {
        for (const rounds of [0, 90]) {
          const result = await fn.run(input, seed, rounds);
          assertFreshUint32Array(result, length, input);
        }
      }
    }
  });

  test('two calls never share a result', () => {
    const input = Uint32Array.of(1, 2, 3, 4);
    const seed = new Uint8Array(32);
    const first = shuffleList(input, seed, 0);
    const second = shuffleList(input, seed, 0);
    first[0] = 99;
    assert.equal(second[0], 1);
    assert.equal(input[0], 1);
  });
});

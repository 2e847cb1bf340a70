// ComputeShuffledIndex: agreement with the reference and with the whole-list shuffle, cold and warm
// objects, round counts around 256, indices at or above the count, and the constructor's refusals.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { ReferenceShuffler } from './reference/reference.mjs';
import { addon, assertChildOk, assertThrowsAddon, loadVectors, makeRandom, runInChild } from './helpers/util.mjs';

const { ComputeShuffledIndex, shuffleList } = addon;

describe('agreement', () => {
  test('official vectors', () => {
    for (const [preset, rounds] of [
      ['minimal', 10],
      ['mainnet', 90],
    ]) {
      for (const { seed, count, mapping } of loadVectors(preset)) {
        const shuffler = new ComputeShuffledIndex(seed, count, rounds);
        for (let i = 0; i < count; i++)
          assert.equal(shuffler.get(i), mapping[i], `${preset} count ${count} index ${i}`);
      }
    }
  });

  test('round counts around 256 and above, cold and warm objects alike', () => {
    const random = makeRandom(256);
    for (const rounds of [0, 1, 2, 90, 255, 256, 257, 300, 511, 512, 1000]) {
      for (const n of [1, 2, 3, 257, 1000]) {
        const seed = random.bytes(32);
        const reference = new ReferenceShuffler(seed, n, rounds);
        const warm = new ComputeShuffledIndex(seed, n, rounds);
        // Queries in random order, several of them twice, on one object; a fresh object per query.
        const order = random.shuffle(Array.from({ length: n }, (_, i) => i));
        const answers = new Uint32Array(n);
        for (const i of order) answers[i] = warm.get(i);
        for (const i of order.slice(0, 20))
          assert.equal(warm.get(i), answers[i], `repeat rounds=${rounds} n=${n} i=${i}`);
        for (let i = 0; i < n; i++) assert.equal(answers[i], reference.get(i), `rounds=${rounds} n=${n} i=${i}`);
        for (const i of order.slice(0, 10)) {
          assert.equal(
            new ComputeShuffledIndex(seed, n, rounds).get(i),
            answers[i],
            `cold rounds=${rounds} n=${n} i=${i}`,
          );
        }
        // A permutation of 0..n-1.
        assert.deepEqual(
          [...answers].sort((a, b) => a - b),
          Array.from({ length: n }, (_, i) => i),
        );
      }
    }
  });

  test('rounds r and r + 256 use the same digests', () => {
    // Round bytes repeat after 256 rounds, so 512 rounds apply the 256-round permutation twice.
    const random = makeRandom(512);
    const seed = random.bytes(32);
    const n = 600;
    const once = new ComputeShuffledIndex(seed, n, 256);
    const twice = new ComputeShuffledIndex(seed, n, 512);
    for (let i = 0; i < n; i++) assert.equal(twice.get(i), once.get(once.get(i)));
  });

  test('matches the whole-list shuffle: shuffleList(0..n-1) puts m at get(m)', () => {
    const random = makeRandom(1);
    for (const [n, rounds] of [
      [2, 1],
      [255, 90],
      [256, 255],
      [257, 90],
      [5000, 90],
      [70_001, 10],
    ]) {
      const seed = random.bytes(32);
      const identity = Uint32Array.from({ length: n }, (_, i) => i);
      const shuffled = shuffleList(identity, seed, rounds);
      const shuffler = new ComputeShuffledIndex(seed, n, rounds);
      for (let m = 0; m < n; m++) {
        if (shuffled[shuffler.get(m)] !== m) assert.fail(`n=${n} rounds=${rounds}: element ${m} is not at get(${m})`);
      }
    }
  });

  test('large index counts, including above 2^31', () => {
    const random = makeRandom(31);
    for (const n of [2 ** 31 - 1, 2 ** 31 + 5, 3_000_000_000, 2 ** 32 - 1]) {
      const seed = random.bytes(32);
      const shuffler = new ComputeShuffledIndex(seed, n, 90);
      const reference = new ReferenceShuffler(seed, n, 90);
      for (const i of [0, 1, 255, 256, n - 1, n - 2, random.int(n), random.int(n)]) {
        assert.equal(shuffler.get(i), reference.get(i), `n=${n} i=${i}`);
      }
    }
  });

  // Both make the caches grow large; each runs in a child process so that a crash fails only its test.
  const cacheGrowthScript = `
    const { ComputeShuffledIndex } = require(ADDON);
    const [seedHex, n, rounds, queries] = process.argv.slice(1);
    const shuffler = new ComputeShuffledIndex(Buffer.from(seedHex, 'hex'), +n, +rounds);
    console.log(JSON.stringify(JSON.parse(queries).map((i) => shuffler.get(i))));
  `;
  const scattered = makeRandom(1500);
  const cacheGrowthCases = [
    {
      what: 'the highest round count accepted, 65536',
      n: 1000,
      rounds: 65536,
      queries: [0, 999, 500],
    },
    {
      what: 'thousands of scattered queries on a count near 2^32',
      n: 2 ** 32 - 1,
      rounds: 90,
      queries: Array.from({ length: 1500 }, () => scattered.int(2 ** 32 - 1)),
    },
  ];
  for (const { what, n, rounds, queries } of cacheGrowthCases) {
    test(what, () => {
      const seed = makeRandom(n + rounds).bytes(32);
      const child = runInChild(cacheGrowthScript, {
        args: [Buffer.from(seed).toString('hex'), String(n), String(rounds), JSON.stringify(queries)],
      });
      assertChildOk(child);
      const reference = new ReferenceShuffler(seed, n, rounds);
      assert.deepEqual(
        JSON.parse(child.stdout),
        queries.map((i) => reference.get(i)),
      );
    });
  }
});

describe('edge values', () => {
  test('rounds 0 returns every index unchanged, for every count including 0', () => {
    const seed = new Uint8Array(32).fill(9);
    for (const n of [0, 1, 10, 2 ** 32 - 1]) {
      const shuffler = new ComputeShuffledIndex(seed, n, 0);
      for (const i of [0, 1, 9, 10, 12345, 2 ** 32 - 1]) assert.equal(shuffler.get(i), i, `n=${n} i=${i}`);
    }
  });

  test('index count 1 maps 0 to 0 for any seed and round count', () => {
    const random = makeRandom(1);
    for (const rounds of [1, 90, 255, 300])
      assert.equal(new ComputeShuffledIndex(random.bytes(32), 1, rounds).get(0), 0);
  });

  test('index count 0 is accepted at construction, get then refuses when rounds > 0', () => {
    const shuffler = new ComputeShuffledIndex(new Uint8Array(32), 0, 1);
    for (const i of [0, 1, 2 ** 32 - 1]) {
      assertThrowsAddon(() => shuffler.get(i), 'InvalidArg', 'Index count is 0: there is no index to shuffle');
    }
    // The argument is read before the count is looked at.
    assertThrowsAddon(
      () => shuffler.get('1'),
      'NumberExpected',
      'Failed to convert napi value String into an unsigned 32-bit integer',
    );
  });

  test('an index at or above the count: itself when untouched, else below the count, never an error', () => {
    const random = makeRandom(99);
    let movedSeen = false;
    let keptSeen = false;
    for (const [n, rounds] of [
      [10, 90],
      [10, 1],
      [1000, 10],
      [1, 90],
      [2 ** 31, 90],
      [5, 300],
    ]) {
      const seed = random.bytes(32);
      const shuffler = new ComputeShuffledIndex(seed, n, rounds);
      const reference = new ReferenceShuffler(seed, n, rounds);
      for (const i of [n, n + 1, n + 255, 2 ** 32 - 1, 2 ** 32 - 2, n + random.int(2 ** 32 - n)]) {
        if (i > 2 ** 32 - 1) continue;
        const got = shuffler.get(i);
        assert.equal(got, reference.get(i), `n=${n} rounds=${rounds} i=${i}`);
        assert.ok(got === i || got < n, `n=${n} i=${i} gave ${got}`);
        if (got === i) keptSeen = true;
        else movedSeen = true;
        assert.equal(shuffler.get(i), got);
      }
    }
    assert.ok(movedSeen && keptSeen, 'the cases should cover both outcomes');
  });

  test('answers depend only on the constructor arguments', () => {
    const random = makeRandom(5);
    const seed = random.bytes(32);
    const copy = seed.slice();
    const shuffler = new ComputeShuffledIndex(seed, 500, 90);
    const before = Array.from({ length: 500 }, (_, i) => shuffler.get(i));
    seed.fill(0);
    const fresh = new ComputeShuffledIndex(copy, 500, 90);
    for (let i = 499; i >= 0; i--) {
      assert.equal(shuffler.get(i), before[i]);
      assert.equal(fresh.get(i), before[i]);
    }
  });

  test('get returns a plain number and ignores extra arguments', () => {
    const shuffler = new ComputeShuffledIndex(new Uint8Array(32).fill(1), 2 ** 32 - 1, 90);
    const value = shuffler.get(2 ** 32 - 2, 'extra', {});
    assert.equal(typeof value, 'number');
    assert.equal(value, shuffler.get(2 ** 32 - 2));
    assert.ok(Number.isInteger(value) && value >= 0 && value < 2 ** 32);
  });

  test('a subclass instance works like the class', () => {
    class Sub extends ComputeShuffledIndex {}
    const seed = new Uint8Array(32).fill(4);
    const sub = new Sub(seed, 100, 90);
    assert.ok(sub instanceof ComputeShuffledIndex);
    assert.equal(sub.get(42), new ComputeShuffledIndex(seed, 100, 90).get(42));
  });
});

describe('constructor and receiver refusals', () => {
  const seed = new Uint8Array(32);
  const cases = [
    ['seed of 31 bytes', [new Uint8Array(31), 10, 10], 'InvalidArg', 'Shuffling seed must be 32 bytes long, got 31'],
    ['seed of 33 bytes', [new Uint8Array(33), 10, 10], 'InvalidArg', 'Shuffling seed must be 32 bytes long, got 33'],
    ['empty seed', [new Uint8Array(0), 10, 10], 'InvalidArg', 'Shuffling seed must be 32 bytes long, got 0'],
    ['rounds above the limit', [seed, 10, 65537], 'InvalidArg', 'Rounds 65537 is above the limit of 65536'],
    ['rounds 2^32 - 1', [seed, 10, 2 ** 32 - 1], 'InvalidArg', 'Rounds 4294967295 is above the limit of 65536'],
    [
      'seed length checked before rounds',
      [new Uint8Array(5), 10, 70000],
      'InvalidArg',
      'Shuffling seed must be 32 bytes long, got 5',
    ],
    // All three arguments are read before the seed length is checked.
    [
      'a bad count wins over a short seed',
      [new Uint8Array(5), 'ten', 10],
      'NumberExpected',
      'Failed to convert napi value String into an unsigned 32-bit integer',
    ],
  ];
  for (const [what, args, code, message] of cases) {
    test(what, () => assertThrowsAddon(() => new ComputeShuffledIndex(...args), code, message));
  }

  const unwrapMessage = 'Failed to unwrap exclusive reference of `ComputeShuffledIndex` type from napi value';
  const receivers = [
    ['a plain object', () => ({})],
    ['the prototype', () => ComputeShuffledIndex.prototype],
    ['an object inheriting from an instance', () => Object.create(new ComputeShuffledIndex(seed, 10, 10))],
  ];
  for (const [what, make] of receivers) {
    test(`get with ${what} as this`, () =>
      assertThrowsAddon(() => ComputeShuffledIndex.prototype.get.call(make(), 1), 'InvalidArg', unwrapMessage),
    );
  }

  test('called without new it refuses instead of wrapping the receiver', () => {
    const receiver = {};
    assertThrowsAddon(
      () => ComputeShuffledIndex.call(receiver, seed, 10, 10),
      'InvalidArg',
      "Class constructor ComputeShuffledIndex cannot be invoked without 'new'",
    );
    assertThrowsAddon(() => ComputeShuffledIndex.prototype.get.call(receiver, 1), 'InvalidArg', unwrapMessage);
  });

  test('get with a foreign receiver never answers', () => {
    // Whatever the error, a receiver that is not a ComputeShuffledIndex must not produce a number.
    for (const [, make] of receivers) assert.throws(() => ComputeShuffledIndex.prototype.get.call(make(), 1));
  });
});

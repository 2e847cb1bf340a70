// asyncShuffleList / asyncUnshuffleList: same answers as the synchronous pair, settlement strictly
// after the call returns, copies taken at call time, and many calls in flight at once.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { describe, test } from 'node:test';
import { inspect } from 'node:util';

import {
  addon,
  addonPath,
  assertChildOk,
  assertFreshUint32Array,
  assertRejectsAddon,
  assertThrowsAddon,
  makeRandom,
} from './helpers/util.mjs';

const { asyncShuffleList, asyncUnshuffleList, shuffleList, unshuffleList } = addon;
const pairs = [
  ['asyncShuffleList', asyncShuffleList, shuffleList],
  ['asyncUnshuffleList', asyncUnshuffleList, unshuffleList],
];

describe('results', () => {
  test('equal the synchronous functions over many lengths and round counts', async () => {
    const random = makeRandom(77);
    for (const [name, asyncFn, syncFn] of pairs) {
      for (const length of [0, 1, 2, 3, 255, 256, 257, 1000, 65_537]) {
        for (const rounds of [0, 1, 10, 90, 255]) {
          const input = random.uint32s(length);
          const seed = random.bytes(32);
          const result = await asyncFn(input, seed, rounds);
          assertFreshUint32Array(result, length, input);
          assert.deepEqual(result, syncFn(input, seed, rounds), `${name} length=${length} rounds=${rounds}`);
        }
      }
    }
  });

  test('unshuffling the shuffled list gives it back', async () => {
    const random = makeRandom(78);
    const input = random.uint32s(5000);
    const seed = random.bytes(32);
    assert.deepEqual(await asyncUnshuffleList(await asyncShuffleList(input, seed, 90), seed, 90), input);
    assert.deepEqual(await asyncShuffleList(await asyncUnshuffleList(input, seed, 90), seed, 90), input);
  });

  test('core failures reject with GenericFailure and never throw', async () => {
    const pair = Uint32Array.of(1, 2);
    for (const [, asyncFn] of pairs) {
      await assertRejectsAddon(
        asyncFn(pair, new Uint8Array(31), 10),
        'GenericFailure',
        'Shuffling seed must be 32 bytes long',
      );
      await assertRejectsAddon(
        asyncFn(pair, new Uint8Array(32), 256),
        'GenericFailure',
        'Rounds must be between 0 and 255',
      );
      await assertRejectsAddon(
        asyncFn(pair, new Uint8Array(32), -1),
        'GenericFailure',
        'Rounds must be between 0 and 255',
      );
      // Nothing to do: resolves with a copy whatever the seed.
      assert.deepEqual(await asyncFn(pair, new Uint8Array(31), 0), pair);
      assert.deepEqual(await asyncFn(new Uint32Array(0), new Uint8Array(0), 300), new Uint32Array(0));
    }
  });

  // 16 GiB of untouched zero pages; a copy of them would fill memory, so the child may address
  // little more than the list itself (and, for the WebAssembly build, its memories' reservations),
  // and a copy fails instead of taking the machine's memory. The WebAssembly module's sizes are 32
  // bits wide, so there the length is checked before the module sees the list.
  const prlimit = process.platform === 'linux' && spawnSync('sh', ['-c', 'command -v prlimit']).status === 0;
  const longListBuilds = [
    ['the native add-on', { VALIDATOR_SHUFFLE_FORCE_WASM: undefined }, 20],
    ['the WebAssembly build', { VALIDATOR_SHUFFLE_FORCE_WASM: '1' }, 34],
  ];
  for (const [build, env, addressGiB] of longListBuilds) {
    test(`a list of 2^32 elements is refused as the synchronous call refuses it, before any copy: ${build}`, {
      skip:
        (!prlimit && 'no prlimit here') ||
        (!process.arch.endsWith('64') && 'a 32-bit host') ||
        (process.env.VSHUFFLE_TEST_SANITIZER === 'asan' && "AddressSanitizer's shadow memory alone needs more than the limit"),
    }, () => {
      const script = `
        let list;
        try { list = new Uint32Array(2 ** 32); } catch { console.log(JSON.stringify({ noList: true })); process.exit(0); }
        const addon = require(${JSON.stringify(addonPath)});
        const seed = new Uint8Array(32);
        const outcome = (error) => ({ code: error.code, message: error.message });
        const report = {};
        const calls = {
          sync: () => addon.shuffleList(list, seed, 90),
          wrongSeed: () => addon.unshuffleList(list, new Uint32Array(8), 90),
          wrongRounds: () => addon.asyncShuffleList(list, seed, 2 ** 32 + 90),
        };
        for (const [key, call] of Object.entries(calls)) {
          try { call(); report[key] = 'returned'; } catch (error) { report[key] = outcome(error); }
        }
        const promise = addon.asyncShuffleList(list, seed, 90);
        report.pendingAtReturn = require('node:util').inspect(promise).includes('<pending>');
        promise.then(
          () => { report.async = 'resolved'; },
          (error) => { report.async = outcome(error); },
        ).finally(() => console.log(JSON.stringify(report)));`;
      const childEnv = { ...process.env, ...env };
      for (const [key, value] of Object.entries(env)) if (value === undefined) delete childEnv[key];
      const child = spawnSync('prlimit', [`--as=${addressGiB * 2 ** 30}`, process.execPath, '-e', script], {
        encoding: 'utf8',
        timeout: 60_000,
        env: childEnv,
      });
      assertChildOk(child);
      const report = JSON.parse(child.stdout);
      if (report.noList) return;
      const tooLong = { code: 'GenericFailure', message: 'ActiveIndices must fit in a u32' };
      assert.deepEqual(report, {
        sync: tooLong,
        wrongSeed: { code: 'InvalidArg', message: 'Expected Uint8Array, got Uint32Array' },
        wrongRounds: { code: 'InvalidArg', message: 'Rounds must be an integer from 0 to 255, got 4294967386' },
        pendingAtReturn: true,
        async: tooLong,
      });
    });
  }

  test('argument errors throw from the call itself', () => {
    for (const [, asyncFn] of pairs) {
      assertThrowsAddon(
        () => asyncFn(new Float64Array(2), new Uint8Array(32), 10),
        'InvalidArg',
        'Expected Uint32Array, got Float64Array',
      );
      assertThrowsAddon(
        () => asyncFn(new Uint32Array(2), new Uint8Array(32), '10'),
        'NumberExpected',
        'Failed to convert napi value String into a signed 32-bit integer',
      );
    }
  });
});

describe('timing of settlement', () => {
  const cases = [
    ['an empty list', () => [new Uint32Array(0), new Uint8Array(32), 90]],
    ['rounds 0', () => [Uint32Array.of(1, 2, 3), new Uint8Array(32), 0]],
    ['one element', () => [Uint32Array.of(7), new Uint8Array(5), 10]],
    ['a failing call', () => [Uint32Array.of(1, 2, 3), new Uint8Array(31), 10]],
    ['a real shuffle', () => [Uint32Array.of(1, 2, 3, 4, 5), new Uint8Array(32), 90]],
  ];
  for (const [label, args] of cases) {
    test(`never before the call returns: ${label}`, async () => {
      for (const [, asyncFn] of pairs) {
        const order = [];
        const promise = asyncFn(...args());
        assert.match(inspect(promise), /<pending>/, 'settled inside the call');
        // A reaction attached now runs before the queued microtask only if the promise is already settled.
        promise.then(
          () => order.push('settled'),
          () => order.push('settled'),
        );
        queueMicrotask(() => order.push('microtask'));
        await Promise.resolve();
        assert.match(inspect(promise), /<pending>/, 'settled within one microtask');
        await promise.catch(() => {});
        await new Promise((resolve) => setImmediate(resolve));
        assert.deepEqual(order, ['microtask', 'settled']);
      }
    });
  }
});

describe('inputs', () => {
  test('changing the arguments right after the call changes nothing', async () => {
    const random = makeRandom(79);
    for (const [name, asyncFn, syncFn] of pairs) {
      const input = random.uint32s(10_000);
      const seed = random.bytes(32);
      const expected = syncFn(input, seed, 90);
      const promise = asyncFn(input, seed, 90);
      input.fill(0);
      seed.fill(0);
      assert.deepEqual(await promise, expected, name);
    }
  });

  test('views with an offset are read from the view only', async () => {
    const random = makeRandom(80);
    const values = random.uint32s(600);
    const seedBytes = random.bytes(32);
    const buffer = new ArrayBuffer(4 * 700);
    new Uint8Array(buffer).fill(0xee);
    const view = new Uint32Array(buffer, 4 * 50, 600);
    view.set(values);
    const seedBuffer = new Uint8Array(100).fill(0xcc);
    const seedView = seedBuffer.subarray(17, 49);
    seedView.set(seedBytes);
    for (const [, asyncFn, syncFn] of pairs)
      assert.deepEqual(await asyncFn(view, seedView, 90), syncFn(values, seedBytes, 90));
  });
});

describe('concurrency', () => {
  test('hundreds of calls in flight at once each get their own answer', async () => {
    const random = makeRandom(81);
    const jobs = Array.from({ length: 300 }, (_, i) => {
      const [, asyncFn, syncFn] = pairs[i % 2];
      const input = random.uint32s(random.pick([0, 1, 2, 100, 1000, 20_000]));
      const seed = random.bytes(random.pick([32, 32, 32, 31]));
      const rounds = random.pick([0, 10, 90]);
      let expected;
      try {
        expected = syncFn(input, seed, rounds);
      } catch (error) {
        expected = error;
      }
      return { promise: asyncFn(input, seed, rounds), expected };
    });
    const outcomes = await Promise.allSettled(jobs.map((job) => job.promise));
    outcomes.forEach((outcome, i) => {
      const { expected } = jobs[i];
      if (expected instanceof Error) {
        assert.equal(outcome.status, 'rejected', `job ${i}`);
        assert.equal(outcome.reason.message, expected.message);
        assert.equal(outcome.reason.code, expected.code);
      } else {
        assert.equal(outcome.status, 'fulfilled', `job ${i}`);
        assert.deepEqual(outcome.value, expected, `job ${i}`);
      }
    });
  });
});

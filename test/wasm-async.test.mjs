// The WebAssembly build's async calls on worker threads: the same outcomes as the add-on, copies at
// call time, the event loop left free, a clean exit and termination, and the same-thread fallback.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { Worker } from 'node:worker_threads';

import { addon, assertAddonError, assertChildOk, runInChild } from './helpers/util.mjs';
import { wasmLoader, skip, controllerOf, createAddon, compile, defaultBuild, asyncOutcome, seedOf } from './helpers/wasm.mjs';

const require = createRequire(import.meta.url);

describe('async calls run on worker threads', { skip }, () => {
  const wasm = skip ? null : require(wasmLoader);

  // Each outcome, thrown, rejected or resolved, is the native add-on's (or with the build forced, the
  // same-thread instance's: both read the arguments with the same code).
  test('throw, reject and resolve exactly as the add-on', async () => {
    const seed = seedOf(9);
    const list = Uint32Array.from({ length: 4099 }, (_, i) => i * 5);
    const offset = new Uint32Array(new ArrayBuffer(4 * 300), 40, 200).fill(4);
    const cases = [
      (m) => m.asyncShuffleList(list, seed, 90),
      (m) => m.asyncUnshuffleList(list, seed, 10),
      (m) => m.asyncShuffleList(offset, seed, 90),
      (m) => m.asyncShuffleList(new Uint32Array(0), seed, 90),
      (m) => m.asyncShuffleList(Uint32Array.of(7), seed.subarray(3), 90),
      (m) => m.asyncShuffleList(list, seed.subarray(1), 90),
      (m) => m.asyncUnshuffleList(list, seed, 256),
      (m) => m.asyncUnshuffleList(list, seed, -1),
      (m) => m.asyncShuffleList(list, seed, 0),
      (m) => m.asyncShuffleList(new Float64Array(4), seed, 90),
      (m) => m.asyncShuffleList(list, new Uint32Array(8), 90),
      (m) => m.asyncShuffleList(list, seed, '90'),
      (m) => m.asyncShuffleList(list, seed),
      (m) => m.asyncUnshuffleList([1, 2, 3], seed, 90),
    ];
    for (const [i, call] of cases.entries()) assert.deepEqual(await asyncOutcome(() => call(wasm)), await asyncOutcome(() => call(addon)), `case ${i}`);
  });

  test('take copies at call time, and settle only after the call returned', async () => {
    const seed = seedOf(2);
    const list = Uint32Array.from({ length: 10_000 }, (_, i) => i);
    const expected = addon.shuffleList(list, seed, 90);
    let settled = false;
    const promise = wasm.asyncShuffleList(list, seed, 90).then((result) => {
      settled = true;
      return result;
    });
    list.fill(1);
    seed.fill(0);
    assert.equal(settled, false);
    const result = await promise;
    assert.deepEqual(result, expected);
    assert.equal(result.buffer.byteLength, 4 * 10_000);
    assert.ok(controllerOf(wasm).pool.proven, 'a worker ran the call');
  });

  // Four calls of 2^20 indices take some 50 ms each on this thread; off it, the event loop only waits
  // for the copies. The worst gap between timer turns is taken from the best of three rounds, after a
  // warm-up round that starts the workers, so that a machine busy elsewhere does not decide it. The
  // bound is 20 ms (40 on Windows, whose timers tick every 15.6 ms), or three quarters of one such
  // call made on this thread where that is longer: on a machine whose CPUs the workers and other
  // processes crowd (wine beside the other CI lanes), one time slice given to them is a gap of about
  // half a call, while calls run on this thread would stall it by a whole call each, four at once.
  const emulated = process.env.VSHUFFLE_TEST_EMULATOR ? 'under an emulator the copies on this thread alone take longer than that' : false;
  test('four 2^20 calls in flight stall the event loop by at most 20 ms (40 on Windows), or most of a call on this thread', { skip: emulated }, () => {
    const child = runInChild(
      `
      const m = require(${JSON.stringify(wasmLoader)});
      const seed = new Uint8Array(32).fill(4);
      const list = Uint32Array.from({ length: 1 << 20 }, (_, i) => i);
      async function round() {
        let last = performance.now();
        let worst = 0;
        const timer = setInterval(() => {
          const now = performance.now();
          worst = Math.max(worst, now - last);
          last = now;
        }, 1);
        const started = performance.now();
        const pending = [m.asyncShuffleList(list, seed, 90), m.asyncUnshuffleList(list, seed, 90), m.asyncShuffleList(list, seed, 90), m.asyncUnshuffleList(list, seed, 90)];
        worst = Math.max(worst, performance.now() - started);
        last = performance.now();
        const results = await Promise.all(pending);
        clearInterval(timer);
        return { worst, results };
      }
      (async () => {
        const warm = await round();
        // This thread's instance is made on first use, and its code optimized while it first runs.
        m.shuffleList(list, seed, 90);
        const timed = (call) => {
          const callStart = performance.now();
          const result = call();
          return [result, performance.now() - callStart];
        };
        const [forwards, forwardsTime] = timed(() => m.shuffleList(list, seed, 90));
        const [backwards, backwardsTime] = timed(() => m.unshuffleList(list, seed, 90));
        const expected = [forwards, backwards];
        const oneCall = Math.min(forwardsTime, backwardsTime);
        const same = warm.results.every((r, i) => r.every((v, k) => v === expected[i % 2][k]));
        const rounds = [];
        for (let i = 0; i < 3; i++) rounds.push((await round()).worst);
        console.log(JSON.stringify({ same, cold: warm.worst, rounds, oneCall }));
      })();
      `,
      { timeout: 120_000 },
    );
    assertChildOk(child);
    const { same, cold, rounds, oneCall } = JSON.parse(child.stdout);
    const floor = process.platform === 'win32' ? 40 : 20;
    const bound = Math.max(floor, (oneCall * 3) / 4);
    console.log(`event-loop stall, four 2^20 async calls: ${rounds.map((r) => r.toFixed(1)).join(', ')} ms (first, with the workers starting: ${cold.toFixed(1)} ms); one call on this thread ${oneCall.toFixed(1)} ms`);
    assert.ok(same, 'the async results differ from the sync ones');
    assert.ok(Math.min(...rounds) <= bound, `the event loop stalled for ${Math.min(...rounds).toFixed(1)} ms at best (bound ${bound.toFixed(1)} ms)`);
  });

  test('the process exits by itself once the last call settled', () => {
    const child = runInChild(
      `
      const m = require(${JSON.stringify(wasmLoader)});
      const seed = new Uint8Array(32).fill(4);
      const list = Uint32Array.from({ length: 1 << 16 }, (_, i) => i);
      Promise.all([1, 2, 3, 4, 5, 6].map(() => m.asyncShuffleList(list, seed, 90))).then((r) => console.log('settled', r.length));
      process.on('exit', () => console.log('exit'));
      `,
      { timeout: 30_000 },
    );
    assertChildOk(child);
    assert.match(child.stdout, /settled 6\nexit/);
  });

  test('terminate() ends a worker thread that uses the package with calls in flight', async () => {
    const worker = new Worker(
      `
      const { parentPort } = require('node:worker_threads');
      const m = require(${JSON.stringify(wasmLoader)});
      const seed = new Uint8Array(32).fill(4);
      const list = Uint32Array.from({ length: 1 << 20 }, (_, i) => i);
      for (let i = 0; i < 8; i++) m.asyncShuffleList(list, seed, 90);
      parentPort.postMessage('busy');
      for (;;) m.shuffleList(list.subarray(0, 1 << 16), seed, 90);
      `,
      { eval: true },
    );
    await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    const ended = new Promise((resolve) => worker.once('exit', resolve));
    await worker.terminate();
    const timeout = new Promise((resolve) => setTimeout(() => resolve('still running'), 10_000).unref());
    assert.equal(await Promise.race([ended, timeout]), 1);
  });

  // A bundle that left the worker file behind, a host without workers: the calls still give the same
  // results, later, on this thread.
  test('where no worker starts, run on this thread instead', async () => {
    const seed = seedOf(3);
    const list = Uint32Array.from({ length: 3000 }, (_, i) => i);
    const expected = addon.shuffleList(list, seed, 90);
    const missingFile = () => {
      const worker = new Worker(path.join(tmpdir(), 'no-such-validator-shuffle-worker.cjs'));
      return {
        post: (message, transfer) => worker.postMessage(message, transfer),
        onMessage: (fn) => worker.on('message', fn),
        onError: (fn) => worker.on('error', fn),
        ref: () => worker.ref(),
        unref: () => worker.unref(),
        terminate: () => worker.terminate(),
      };
    };
    const refused = () => {
      throw new Error('workers are not allowed here');
    };
    for (const startWorker of [missingFile, refused]) {
      const m = createAddon({ module: compile(defaultBuild), startWorker, poolSize: 2 });
      let settled = false;
      const pending = [m.asyncShuffleList(list, seed, 90), m.asyncShuffleList(list, seed, 90)].map((p) => p.then((r) => ((settled = true), r)));
      assert.equal(settled, false);
      for (const result of await Promise.all(pending)) assert.deepEqual(result, expected, startWorker.name);
      await assert.rejects(m.asyncShuffleList(list, seed, 300), (error) => assertAddonError(error, 'GenericFailure', 'Rounds must be between 0 and 255'));
      assert.equal(controllerOf(m).pool.usable, false, startWorker.name);
    }
  });
});

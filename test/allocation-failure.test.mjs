// Under an address-space limit (what `ulimit -v` sets), a list that JavaScript could still allocate
// must not take the process down when the add-on cannot allocate its own copy or working set: the
// call fails with a coded Error, and the next call works.
import { test } from 'node:test';

import { assertChildOk, runInChild, wasmForced } from './helpers/util.mjs';

// The WebAssembly build lives in a memory of its own with a maximum, not under the process's limit;
// its own test (wasm-modules.test.mjs) runs it out of that memory instead.
// The limit is set with Linux's prlimit and the process's size read from /proc.
const skip =
  wasmForced
    ? 'the WebAssembly build is forced'
    : process.platform !== 'linux' && 'prlimit and /proc are Linux-only';

test('allocation failures are coded errors, sync and async, and the process goes on', { skip }, () => {
  const child = runInChild(`
    const assert = require('node:assert/strict');
    const { execFileSync } = require('node:child_process');
    const fs = require('node:fs');
    const addon = require(ADDON);

    const seed = new Uint8Array(32).fill(5);
    const small = Uint32Array.from({ length: 1000 }, (_, i) => i);
    const expected = addon.shuffleList(small, seed, 90);
    // 256 MiB, and a balance for every one of its validators.
    const big = new Uint32Array(64 << 20);
    for (let i = 0; i < big.length; i++) big[i] = i;
    const balances = new Uint16Array(big.length);

    (async () => {
      // Starts the worker pool's threads before the limit, as a long-running process would have.
      await Promise.all([1, 2, 3, 4].map(() => addon.asyncShuffleList(small, seed, 90)));
      const vmSize = Number(/VmSize:\\s+(\\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
      // Room for the engine to go on working, far less than another copy of the list.
      const limit = vmSize + 96 * 1024 * 1024;
      execFileSync('prlimit', ['--pid', String(process.pid), '--as=' + limit + ':']);

      const copyFailure = { code: 'GenericFailure', message: 'Could not allocate 268435456 bytes for a copy of the index list' };
      const check = (error, expectedError) => {
        assert.ok(error instanceof Error, String(error));
        assert.equal(error.code, expectedError.code);
        assert.equal(error.message, expectedError.message);
        return true;
      };
      // The synchronous shuffles' results are the engine's memory. Bun's allocator serves it, and the
      // add-on's look for it, from address space that it reserved before the limit: there they may
      // succeed, and then give a whole result.
      const failsOrShuffles = (call) => {
        let result;
        try {
          result = call();
        } catch (error) {
          return check(error, copyFailure);
        }
        assert.ok(process.versions.bun, 'succeeded under the limit');
        assert.ok(result instanceof Uint32Array && result.length === big.length && result !== big);
      };
      failsOrShuffles(() => addon.shuffleList(big, seed, 90));
      failsOrShuffles(() => addon.unshuffleList(big, seed, 10));
      await assert.rejects(addon.asyncShuffleList(big, seed, 90), (e) => check(e, copyFailure));
      await assert.rejects(addon.asyncUnshuffleList(big, seed, 90), (e) => check(e, copyFailure));
      // Balances of 0 make a long selection, which takes a shuffled copy of the whole active list.
      assert.throws(
        () => addon.computeSyncCommitteeIndicesElectra(seed, big, balances, 1 << 20, 32e9, 1e9, 90),
        (e) => check(e, { code: 'GenericFailure', message: 'Could not allocate 268435456 bytes for the shuffled candidates' }),
      );

      assert.deepEqual(addon.shuffleList(small, seed, 90), expected);
      assert.deepEqual(await addon.asyncShuffleList(small, seed, 90), expected);
      assert.equal(big[12345], 12345);
      console.log('ok');
    })().catch((error) => { console.error(error); process.exit(1); });
  `);
  assertChildOk(child);
});

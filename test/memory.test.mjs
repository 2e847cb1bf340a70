// Dropped ComputeShuffledIndex objects and result arrays give their native memory back: after many
// batches, with collections in between, resident memory stays near what one batch needs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { assertChildOk, runInChild } from './helpers/util.mjs';

test('native memory of dropped objects and results is reclaimed', () => {
  const child = runInChild(
    `
    const addon = require(ADDON);
    const seed = new Uint8Array(32).fill(9);
    const list = Uint32Array.from({ length: 1 << 18 }, (_, i) => i);
    const balances = new Uint16Array(5000).fill(32);
    // Finalizers run after the collection, from the event loop.
    async function collect() {
      for (let i = 0; i < 4; i++) {
        globalThis.gc();
        await new Promise((resolve) => setImmediate(resolve));
      }
    }
    function batch() {
      let checksum = 0;
      for (let k = 0; k < 20; k++) {
        // About a megabyte of cached digests each, and a megabyte per result array.
        const shuffler = new addon.ComputeShuffledIndex(seed, 100_000, 90);
        for (let i = 0; i < 2000; i++) checksum += shuffler.get(i * 50);
        checksum += addon.shuffleList(list, seed, 10)[k];
        const active = list.subarray(0, 5000);
        checksum += addon.computeSyncCommitteeIndicesElectra(seed, active, balances, 512, 2048e9, 1e9, 90)[0];
      }
      return checksum;
    }
    (async () => {
      const rss = [];
      for (let b = 0; b < 8; b++) {
        batch();
        await collect();
        rss.push(process.memoryUsage().rss);
      }
      console.log(JSON.stringify(rss));
    })();
    `,
    { nodeOptions: ['--expose-gc'] },
  );
  assertChildOk(child);
  const rss = JSON.parse(child.stdout);
  // A batch holds about 80 MB while it runs; if nothing were freed, the six batches after the second
  // would add some 470 MB.
  const growth = rss[rss.length - 1] - rss[1];
  assert.ok(
    growth < 120 * 2 ** 20,
    `RSS grew by ${(growth / 2 ** 20).toFixed(1)} MiB: ${rss.map((v) => (v / 2 ** 20).toFixed(0)).join(', ')}`,
  );
});

test('typed arrays held during a call can be collected afterwards, on every path', () => {
  const child = runInChild(
    `
    const addon = require(ADDON);
    const seed = () => new Uint8Array(32).fill(4);
    const list = () => Uint32Array.from({ length: 64 }, (_, i) => i);
    // Each path gets arrays of its own, watched through weak references once the call is over.
    const paths = {
      'indices of the wrong type': () => [new Float64Array(64), seed(), 10],
      'seed of the wrong type': () => [list(), new Uint32Array(8), 10],
      'rounds not a number': () => [list(), seed(), 'ten'],
      'core failure': () => [list(), new Uint8Array(31), 10],
      'success': () => [list(), seed(), 90],
    };
    const watched = [];
    const pending = [];
    for (const [path, make] of Object.entries(paths)) {
      for (const name of ['shuffleList', 'unshuffleList', 'asyncShuffleList', 'asyncUnshuffleList']) {
        const args = make();
        args.forEach((arg, i) => {
          if (typeof arg === 'object') watched.push([path + ' / ' + name + ' / argument ' + i, new WeakRef(arg)]);
        });
        try {
          const result = addon[name](...args);
          if (result instanceof Promise) pending.push(result.catch(() => {}));
        } catch {}
      }
    }
    (async () => {
      await Promise.all(pending);
      for (let i = 0; i < 4; i++) {
        globalThis.gc();
        await new Promise((resolve) => setImmediate(resolve));
      }
      console.log(JSON.stringify(watched.filter(([, ref]) => ref.deref() !== undefined).map(([label]) => label)));
    })();
    `,
    { nodeOptions: ['--expose-gc'] },
  );
  assertChildOk(child);
  assert.deepEqual(JSON.parse(child.stdout), []);
});

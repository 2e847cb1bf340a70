// Dropped ComputeShuffledIndex objects and result arrays give their native memory back: after many
// batches, with collections in between, resident memory stays near what one batch needs.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { assertChildOk, runInChild, runInChildAsync } from './helpers/util.mjs';

const referenceUrl = new URL('./reference/reference.mjs', import.meta.url).href;
const wasmLoader = fileURLToPath(new URL('../wasm/index.cjs', import.meta.url));
const wasmBuilt = existsSync(fileURLToPath(new URL('../wasm/validator_shuffle.wasm', import.meta.url)));

// Under AddressSanitizer freed memory sits in a quarantine and every allocation carries redzones, so
// resident memory says little about the add-on's own; the bounds then leave room for that
// (256 MiB is its default quarantine).
// Under an emulator (qemu-user, as CI runs the arm64 suite) the process's resident memory also
// holds the emulator's cache of translated code, which grows as new code runs: the same room.
const sanitized = process.env.VSHUFFLE_TEST_SANITIZER === 'asan' || process.env.VSHUFFLE_TEST_EMULATOR === 'qemu';
const MiB = 2 ** 20;
const allowance = (bytes) => (sanitized ? 2 * bytes + 256 * MiB : bytes);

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
  // would add some 470 MB. Under AddressSanitizer freed blocks first fill its quarantine (256 MiB),
  // which takes about three batches; from then on the level holds the same way.
  const from = process.env.VSHUFFLE_TEST_SANITIZER === 'asan' ? 4 : 1;
  const growth = rss[rss.length - 1] - rss[from];
  assert.ok(
    growth < allowance(120 * MiB),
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

// Each case in a fresh process: the peak resident memory while the queries ran, less the resident
// memory before them. Some answers are checked against the reference afterwards.
describe('single-index caches grow with the queries, not with indexCount x rounds', () => {
  const cases = [
    { name: '5000 random gets, indexCount 2^32-1, 90 rounds', count: 2 ** 32 - 1, rounds: 90, gets: 5000 },
    // The first get of an object keeps no digests; the later ones fill the caches.
    { name: 'three gets, indexCount 2^32-1, 65536 rounds', count: 2 ** 32 - 1, rounds: 65536, gets: 3 },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const child = runInChild(
        `
        const addon = require(ADDON);
        const seed = Uint8Array.from({ length: 32 }, (_, i) => i * 11 + 5);
        const shuffler = new addon.ComputeShuffledIndex(seed, ${c.count}, ${c.rounds});
        let state = 12345;
        const indices = Array.from({ length: ${c.gets} }, () => {
          state = (Math.imul(state, 1103515245) + 12345) >>> 0;
          return Math.floor((state / 2 ** 32) * ${c.count});
        });
        const before = process.memoryUsage().rss;
        const answers = indices.map((i) => shuffler.get(i));
        const peak = process.resourceUsage().maxRSS * 1024;
        import(${JSON.stringify(referenceUrl)}).then(({ ReferenceShuffler }) => {
          const reference = new ReferenceShuffler(seed, ${c.count}, ${c.rounds});
          const step = Math.max(1, Math.floor(indices.length / 40));
          const wrong = [];
          for (let k = 0; k < indices.length; k += step)
            if (answers[k] !== reference.get(indices[k])) wrong.push(indices[k]);
          console.log(JSON.stringify({ growth: peak - before, wrong }));
        });
        `,
        { timeout: 120_000 },
      );
      assertChildOk(child);
      const { growth, wrong } = JSON.parse(child.stdout);
      console.log(`${c.name}: peak RSS growth ${(growth / MiB).toFixed(1)} MiB`);
      assert.deepEqual(wrong, []);
      assert.ok(growth < allowance(64 * MiB), `peak RSS grew by ${(growth / MiB).toFixed(1)} MiB`);
    });
  }
});

// The engine sees only a few bytes of each object; unless it is told of the caches behind them, it
// never collects, and dropped objects pile up. No gc() here: that would hide exactly this. The
// WebAssembly build's objects live in the module's memory, which the engine cannot see into at all.
describe('dropped objects are collected without a forced gc', () => {
  const cases = [
    { objects: 3000, gets: 100, bound: 1.5 * 1024 * MiB },
    // Larger caches (some 5.7 MB each): 1.1 GB in all if none were collected. Under an emulator it
    // takes minutes, and shows nothing the same code does not show natively.
    { objects: 200, gets: 2000, bound: 256 * MiB, skip: process.env.VSHUFFLE_TEST_EMULATOR && 'minutes under an emulator' },
  ];
  for (const c of cases) {
    test(`${c.objects} objects of (1e6, 90) with ${c.gets} gets each`, { skip: c.skip }, () => {
      const child = runInChild(
        `
        const addon = require(ADDON);
        const seed = new Uint8Array(32).fill(3);
        let checksum = 0;
        (async () => {
          for (let k = 0; k < ${c.objects}; k++) {
            const shuffler = new addon.ComputeShuffledIndex(seed, 1e6, 90);
            for (let i = 0; i < ${c.gets}; i++) checksum += shuffler.get((i * 9973 + k) % 1e6);
            await new Promise((resolve) => setImmediate(resolve));
          }
          console.log(JSON.stringify({ peak: process.resourceUsage().maxRSS * 1024, checksum }));
        })();
        `,
        { timeout: 180_000 },
      );
      assertChildOk(child);
      const { peak } = JSON.parse(child.stdout);
      console.log(`${c.objects} objects, ${c.gets} gets each: peak RSS ${(peak / MiB).toFixed(0)} MiB`);
      assert.ok(peak < allowance(c.bound), `peak RSS ${(peak / MiB).toFixed(0)} MiB`);
    });
  }
});

// Results dropped inside a synchronous loop must be reclaimable without an event-loop turn: 2000
// calls of 2^20 indices make 8 GB of results, and nothing but the engine's own collections may free
// them. Results whose memory only a finalizer frees would all be held until the loop ends. Each case
// in a child, no gc(), no turn of the event loop until the peak is read; the native add-on and the
// WebAssembly build (VALIDATOR_SHUFFLE_FORCE_WASM=1) alike. One round: the copies and the result are
// the same for any number of rounds, and the rounds only cost time. The committee's list is long
// enough to be walked whole, backwards, and so to take a shuffled copy.
describe('results of synchronous calls are freed inside a synchronous loop', { concurrency: true }, () => {
  const calls = {
    shuffleList: 'addon.shuffleList(list, seed, 1)',
    unshuffleList: 'addon.unshuffleList(list, seed, 1)',
    'the sync committee': 'addon.computeSyncCommitteeIndicesElectra(seed, list, balances, 512, 2048e9, 1e9, 1)',
  };
  for (const [name, call] of Object.entries(calls)) {
    test(`2000 calls of ${name} on 2^20 validators peak below 512 MiB`, async () => {
      const child = await runInChildAsync(
        `
        const addon = require(ADDON);
        const list = Uint32Array.from({ length: 1 << 20 }, (_, i) => i);
        const balances = new Uint16Array(1 << 20).fill(32);
        const seed = new Uint8Array(32).fill(3);
        let checksum = 0;
        for (let i = 0; i < 2000; i++) checksum += ${call}[i % 512];
        console.log(JSON.stringify({ peak: process.resourceUsage().maxRSS * 1024, checksum }));
        `,
        { timeout: 300_000 },
      );
      assertChildOk(child);
      const { peak } = JSON.parse(child.stdout);
      console.log(`2000 calls of ${name}: peak RSS ${(peak / MiB).toFixed(0)} MiB`);
      assert.ok(peak < allowance(512 * MiB), `peak RSS ${(peak / MiB).toFixed(0)} MiB`);
    });
  }
});

// The WebAssembly module's memory only grows: after one large call, the instance that grew is
// replaced once it has been idle, sync (this thread's instance) and async (a worker's) alike.
const givenBackSkip =
  (!wasmBuilt && 'the WebAssembly build is not built') ||
  (process.env.VSHUFFLE_TEST_EMULATOR && "an emulator's resident memory does not follow the guest's");
describe('memory taken by one large call is given back', { skip: givenBackSkip }, () => {
  for (const mode of ['shuffleList', 'asyncShuffleList']) {
    // Under Bun (1.5, the musl test host) the worker's replaced instance still held its 512 MiB 3 s
    // later: not known to be given back there, so not claimed.
    const bunWorkers = mode === 'asyncShuffleList' && process.versions.bun && "Bun keeps a replaced worker's memory past the wait";
    test(`${mode} of 2^25 indices on the WebAssembly build`, { skip: bunWorkers }, () => {
      const child = runInChild(
        `
        const addon = require(${JSON.stringify(wasmLoader)});
        const rss = () => process.memoryUsage().rss;
        const seed = new Uint8Array(32).fill(3);
        (async () => {
          const list = Uint32Array.from({ length: 1 << 25 }, (_, i) => i);
          const before = rss();
          const result = await addon.${mode}(list, seed, 10);
          const after = rss();
          if (result[5] === result[6]) throw new Error('not shuffled');
          await new Promise((resolve) => setTimeout(resolve, 3000));
          console.log(JSON.stringify({ before, after, later: rss() }));
        })();
        `,
        { timeout: 120_000 },
      );
      assertChildOk(child);
      const { before, after, later } = JSON.parse(child.stdout);
      const grown = (x) => ((x - before) / MiB).toFixed(0);
      console.log(`${mode} 2^25: RSS +${grown(after)} MiB after the call, +${grown(later)} MiB 3 s later`);
      // The module held the list's copy and the result's, 128 MiB each; the caller still holds its
      // result (128 MiB).
      assert.ok(after - before > 256 * MiB, `RSS grew by ${grown(after)} MiB only`);
      assert.ok(later - before < allowance(200 * MiB), `RSS stays ${grown(later)} MiB above where it was`);
    });
  }
});

// The add-on in worker threads: every environment gets a complete export object of its own, and
// tearing a worker down in the middle of its asynchronous shuffles harms nobody else.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Worker } from 'node:worker_threads';

import { addon, addonPath, assertChildOk, runInChild } from './helpers/util.mjs';

// Runs in each environment and reports what its own export object computes.
const probeSource = `
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData.addonPath);
  const { seed, list, active, balances } = workerData;
  const shuffler = new addon.ComputeShuffledIndex(seed, 1000, 90);
  addon.asyncShuffleList(list, seed, 90).then((asyncShuffled) => {
    parentPort.postMessage({
      keys: Reflect.ownKeys(addon),
      byteCount: { ...addon.ByteCount },
      constants: [addon.SHUFFLE_ROUNDS_MINIMAL, addon.SHUFFLE_ROUNDS_MAINNET],
      shuffled: addon.shuffleList(list, seed, 90),
      unshuffled: addon.unshuffleList(list, seed, 10),
      asyncShuffled,
      positions: [0, 1, 998, 999].map((i) => shuffler.get(i)),
      proposer: addon.computeProposerIndexElectra(seed, active, balances, 2048e9, 1e9, 90),
      committee: addon.computeSyncCommitteeIndices(seed, active, balances, addon.ByteCount.One, 32, 2048e9, 1e9, 90),
      cannotConstruct: (() => { try { new addon.AsyncInnerShuffle(); } catch (e) { return e.message; } })(),
    });
  });
`;

const probeData = {
  addonPath,
  seed: Uint8Array.from({ length: 32 }, (_, i) => i * 7),
  list: Uint32Array.from({ length: 3000 }, (_, i) => i * 3 + 1),
  active: Uint32Array.from({ length: 500 }, (_, i) => 499 - i),
  balances: Uint16Array.from({ length: 500 }, (_, i) => (i * 37) % 2049),
};

function expectedProbe() {
  const { seed, list, active, balances } = probeData;
  const shuffler = new addon.ComputeShuffledIndex(seed, 1000, 90);
  return {
    keys: Reflect.ownKeys(addon),
    byteCount: { One: 1, Two: 2 },
    constants: [10, 90],
    shuffled: addon.shuffleList(list, seed, 90),
    unshuffled: addon.unshuffleList(list, seed, 10),
    asyncShuffled: addon.shuffleList(list, seed, 90),
    positions: [0, 1, 998, 999].map((i) => shuffler.get(i)),
    proposer: addon.computeProposerIndexElectra(seed, active, balances, 2048e9, 1e9, 90),
    committee: addon.computeSyncCommitteeIndices(seed, active, balances, 1, 32, 2048e9, 1e9, 90),
    cannotConstruct: 'Class contains no `constructor`, can not new it!',
  };
}

function runProbe() {
  return new Promise((resolve, reject) => {
    const worker = new Worker(probeSource, { eval: true, workerData: probeData });
    let report;
    worker.once('message', (message) => (report = message));
    worker.once('error', reject);
    worker.once('exit', (code) => (code === 0 && report ? resolve(report) : reject(new Error(`worker exit ${code}`))));
  });
}

test('several workers load the add-on at the same time as the main thread', async () => {
  const expected = expectedProbe();
  assert.equal(expected.keys.length, 13);
  const reports = await Promise.all(Array.from({ length: 4 }, runProbe));
  for (const report of reports) assert.deepEqual(report, expected);
  // A fresh environment after every earlier worker has ended.
  assert.deepEqual(await runProbe(), expected);
  assert.deepEqual(expectedProbe(), expected);
});

test('terminating workers with shuffles queued or running leaves the process working', () => {
  const child = runInChild(`
    const assert = require('node:assert/strict');
    const { Worker } = require('node:worker_threads');
    const addon = require(ADDON);
    const seed = new Uint8Array(32).fill(3);
    const list = Uint32Array.from({ length: 1 << 18 }, (_, i) => i);
    const expected = addon.shuffleList(list, seed, 90);

    const busySource = \`
      const { parentPort, workerData } = require('node:worker_threads');
      const addon = require(workerData.addon);
      const seed = new Uint8Array(32).fill(3);
      const list = Uint32Array.from({ length: 1 << 18 }, (_, i) => i);
      for (let i = 0; i < 20; i++) addon.asyncShuffleList(list, seed, 90).then(() => parentPort.postMessage('done'));
      parentPort.postMessage('started');
      // Optionally keep the thread inside synchronous calls, with records waiting for finalizers.
      for (let i = 0; workerData.spin; i++) {
        addon.shuffleList(list, seed, 90);
        new addon.ComputeShuffledIndex(seed, 1 << 18, 90).get(i);
      }
    \`;
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    async function startAndTerminate(delay, spin = false) {
      const worker = new Worker(busySource, { eval: true, workerData: { addon: ADDON, spin } });
      await new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
      await sleep(delay);
      await worker.terminate();
    }

    (async () => {
      // The main thread keeps shuffles of its own in flight the whole time.
      const mainJobs = Array.from({ length: 8 }, () => addon.asyncShuffleList(list, seed, 90));
      for (const delay of [0, 1, 3, 10, 30]) await startAndTerminate(delay);
      for (const delay of [0, 5, 20]) await startAndTerminate(delay, true);
      await Promise.all([0, 2, 5, 8].map((delay) => startAndTerminate(delay, delay % 2 === 0)));
      for (const result of await Promise.all(mainJobs)) assert.deepEqual(result, expected);
      assert.deepEqual(addon.shuffleList(list, seed, 90), expected);
      assert.deepEqual(await addon.asyncUnshuffleList(expected, seed, 90), list);

      // A new worker after all the terminated ones still loads a working add-on.
      const fresh = new Worker(\`
        const { parentPort, workerData } = require('node:worker_threads');
        const addon = require(workerData.addon);
        addon.asyncShuffleList(Uint32Array.from({ length: 1 << 18 }, (_, i) => i), new Uint8Array(32).fill(3), 90)
          .then((result) => parentPort.postMessage(result));
      \`, { eval: true, workerData: { addon: ADDON } });
      const freshResult = await new Promise((resolve, reject) => {
        fresh.once('message', resolve);
        fresh.once('error', reject);
      });
      assert.deepEqual(freshResult, expected);
      await fresh.terminate();
      console.log('survived');
    })().catch((error) => { console.error(error); process.exit(1); });
  `);
  assertChildOk(child);
  assert.equal(child.stdout.trim(), 'survived');
  assert.equal(child.stderr, '');
});

// A result that a worker moves to the main thread belongs to the main thread from then on: the
// worker's end must not free it, and every result moves as a plain ArrayBuffer does.
test('results moved out of a worker that then ends stay whole', () => {
  const child = runInChild(`
    const assert = require('node:assert/strict');
    const { Worker } = require('node:worker_threads');
    const addon = require(ADDON);
    const seed = new Uint8Array(32).fill(9);
    // ArrayBuffer.prototype.transfer is there from Node.js 21 on.
    const moves = ['list', ...(typeof ArrayBuffer.prototype.transfer === 'function' ? ['transfer'] : [])];
    const source = \`
      const { parentPort, workerData: { addon: path, call, move, list, seed } } = require('node:worker_threads');
      const addon = require(path);
      (async () => {
        const result = await addon[call](list, seed, 90);
        if (move === 'list') parentPort.postMessage(result, [result.buffer]);
        else {
          const moved = result.buffer.transfer();
          parentPort.postMessage(moved, [moved]);
        }
      })().catch((error) => parentPort.postMessage({ failed: String(error) }));
    \`;
    const moveOut = (call, move, list) =>
      new Promise((resolve, reject) => {
        const worker = new Worker(source, { eval: true, workerData: { addon: ADDON, call, move, list, seed } });
        let message;
        worker.once('message', (m) => (message = m));
        worker.once('error', reject);
        worker.once('exit', () => resolve(message));
      });
    (async () => {
      for (const length of [1000, 5000, 1 << 18]) {
        const list = Uint32Array.from({ length }, (_, i) => i);
        const expected = addon.shuffleList(list, seed, 90);
        for (const call of ['asyncShuffleList', 'shuffleList']) {
          for (const move of moves) {
            const label = call + ', moved by ' + move + ', ' + length + ' elements';
            const message = await moveOut(call, move, list);
            assert.ok(!message.failed, label + ': ' + message.failed);
            const moved = message instanceof ArrayBuffer ? new Uint32Array(message) : message;
            // Memory freed under the main thread goes to the next blocks of its size.
            const blocks = Array.from({ length: 200 }, () => Buffer.allocUnsafeSlow(4 * length).fill(0xab));
            await new Promise((resolve) => setTimeout(resolve, 20));
            assert.equal(blocks.length, 200);
            assert.deepEqual(moved, expected, label);
          }
        }
      }
      console.log('whole');
    })().catch((error) => { console.error(error); process.exit(1); });
  `);
  assertChildOk(child);
  assert.equal(child.stdout.trim(), 'whole');
});

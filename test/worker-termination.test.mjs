// worker.terminate() must end a worker that keeps the JavaScript thread inside the add-on's
// synchronous calls while asynchronous work with callbacks is pending. The engine checks for a
// termination only at a JavaScript function's entry and, in a loop, once the loop's budget of
// bytecodes is spent; a loop that only calls a slow native function reached that check after about
// 15 seconds. Each case runs in a child process, so a worker that never ends fails its case alone.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { addonPath, assertChildOk, emulatorSlowdown, runInChild } from './helpers/util.mjs';

// The worker's code is spelled out with the add-on's path as a literal: how long the engine waits
// depends on the script around the loop, and even one more line before it can hide the fault.
const pending = {
  shuffles: `for (let i = 0; i < 20; i++) addon.asyncShuffleList(list, seed, 90).then(() => {});`,
  deflates: `for (let i = 0; i < 20; i++) require('node:zlib').deflate(Buffer.alloc(1 << 20), () => {});`,
};
const loops = {
  shuffleList: `for (let i = 0; ; i++) { addon.shuffleList(list, seed, 90); }`,
  unshuffleList: `for (let i = 0; ; i++) { addon.unshuffleList(list, seed, 90); }`,
};

function workerSource(before, loop, length = 1 << 18) {
  return `
const { parentPort } = require('node:worker_threads');
const addon = require(${JSON.stringify(addonPath)});
const seed = new Uint8Array(32).fill(3);
const list = Uint32Array.from({ length: ${length} }, (_, i) => i);
${before}
parentPort.postMessage('started');
${loop}
`;
}

// The last case's shuffles are long enough to be shared with the process's helper threads, which
// the main thread goes on using once the worker is gone.
const cases = [
  ['shuffles with handlers', pending.shuffles, loops.shuffleList],
  ['deflates with callbacks', pending.deflates, loops.shuffleList],
  ['shuffles, unshuffleList loop', pending.shuffles, loops.unshuffleList],
  ['shuffles shared with helper threads', pending.shuffles, loops.shuffleList, 1 << 20],
];

for (const [name, before, loop, length] of cases) {
  test(`terminate() ends a worker looping on the add-on: ${name}`, () => {
    const child = runInChild(
      `
      const { Worker } = require('node:worker_threads');
      const worker = new Worker(${JSON.stringify(workerSource(before, loop, length))}, { eval: true });
      worker.once('error', (error) => { console.error(error); process.exit(3); });
      worker.once('message', async () => {
        await worker.terminate();
        console.log('terminated');
        const addon = require(ADDON);
        const list = Uint32Array.from({ length: ${length ?? 1 << 18} }, (_, i) => i);
        const seed = new Uint8Array(32).fill(3);
        const shuffled = addon.shuffleList(list, seed, 90);
        if (addon.unshuffleList(shuffled, seed, 90).some((v, i) => v !== i)) process.exit(4);
        process.exit(0);
      });
      // Far beyond the few milliseconds one call takes, far below the engine's own eventual check
      // (both slower alike under an emulator).
      setTimeout(() => { console.log('still running'); process.exit(2); }, ${5000 * emulatorSlowdown}).unref();
      `,
      { timeout: 30_000 },
    );
    assertChildOk(child);
    assert.match(child.stdout, /terminated/);
  });
}

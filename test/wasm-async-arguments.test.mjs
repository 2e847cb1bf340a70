// The WebAssembly build's async calls read their arguments once, on the calling thread, through the
// engine's own accessors: a page or a test that replaces a prototype's getters changes nothing, and
// a task that cannot be handed to its worker rejects with a code instead of holding the host open.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { addon, assertChildOk, runInChild } from './helpers/util.mjs';

const require = createRequire(import.meta.url);
const wasmDir = fileURLToPath(new URL('../wasm/', import.meta.url));
const built = existsSync(path.join(wasmDir, 'validator_shuffle.wasm'));
const skip =
  os.endianness() === 'BE'
    ? 'the WebAssembly build refuses a big-endian host'
    : !built && !process.env.CI
      ? 'not built: npm run build:wasm'
      : false;

const seed = Uint8Array.from({ length: 32 }, (_, i) => (i * 7 + 1) & 255);

// In a child, so that a call that leaves the host referenced shows as a child that never exits.
// The first call starts a worker; the second runs while the getters throw.
const patchedGetters = `
const addon = require(ADDON);
const [prototypeName, names, length] = JSON.parse(process.argv[1]);
const prototype = prototypeName === 'TypedArray' ? Object.getPrototypeOf(Uint8Array.prototype) : ArrayBuffer.prototype;
const seed = Uint8Array.from({ length: 32 }, (_, i) => (i * 7 + 1) & 255);
const list = Uint32Array.from({ length }, (_, i) => i * 3);
(async () => {
  await addon.asyncShuffleList(Uint32Array.from({ length: 3000 }, (_, i) => i), seed, 90);
  const saved = names.map((name) => [name, Object.getOwnPropertyDescriptor(prototype, name)]);
  for (const name of names) Object.defineProperty(prototype, name, { get() { throw new Error('patched ' + name); }, configurable: true });
  let promise;
  try {
    promise = addon.asyncShuffleList(list, seed, 90);
  } finally {
    for (const [name, descriptor] of saved) Object.defineProperty(prototype, name, descriptor);
  }
  const result = await promise.then((r) => ({ value: Array.from(r) }), (e) => ({ error: { code: e.code, message: e.message } }));
  console.log(JSON.stringify(result));
})();`;

describe('async calls of the WebAssembly build', { skip }, () => {
  const getterCases = [
    { prototype: 'TypedArray', names: ['buffer'], length: 4 },
    { prototype: 'TypedArray', names: ['buffer'], length: 5000 },
    { prototype: 'TypedArray', names: ['length', 'buffer', 'byteOffset', 'byteLength'], length: 4 },
    { prototype: 'ArrayBuffer', names: ['byteLength'], length: 5000 },
  ];
  for (const c of getterCases) {
    test(`${c.prototype}.prototype ${c.names.join(', ')} throwing during a call of ${c.length}: the result, and the process ends`, () => {
      const child = runInChild(patchedGetters, {
        args: [JSON.stringify([c.prototype, c.names, c.length])],
        env: { VALIDATOR_SHUFFLE_FORCE_WASM: '1' },
        timeout: 20_000,
      });
      assert.equal(child.error?.code, undefined, `the child did not exit: ${child.stderr}`);
      assertChildOk(child);
      const list = Uint32Array.from({ length: c.length }, (_, i) => i * 3);
      assert.deepEqual(JSON.parse(child.stdout), { value: Array.from(addon.shuffleList(list, seed, 90)) });
    });
  }

  // A port that takes the start message but refuses the task: the task rejects with the worker code
  // and the port is let go of, so nothing keeps the host alive for it.
  test('a task its worker cannot be sent rejects with a code and releases the worker', async () => {
    const { WorkerPool } = require('../wasm/pool.cjs');
    const refs = { held: 0, terminated: 0 };
    let deliver;
    const pool = new WorkerPool({
      module: null,
      options: {},
      size: 1,
      fallback: () => assert.fail('no fallback: the worker started'),
      startWorker: () => ({
        post(message) {
          if (message.type === 'init') queueMicrotask(() => deliver({ type: 'ready' }));
          else throw Object.assign(new Error('could not be cloned'), { name: 'DataCloneError' });
        },
        onMessage(fn) {
          deliver = fn;
        },
        onError() {},
        ref: () => refs.held++,
        unref: () => refs.held--,
        terminate: () => refs.terminated++,
      }),
    });
    await assert.rejects(pool.run('shuffleList', Uint32Array.of(1, 2, 3), seed, 90), (error) => {
      assert.equal(error.code, 'ERR_VALIDATOR_SHUFFLE_WASM_WORKER');
      assert.match(error.message, /could not be cloned/);
      return true;
    });
    assert.equal(refs.terminated, 1, 'the worker is ended');
    assert.deepEqual(pool.workers, [], 'and no longer counted');
  });
});

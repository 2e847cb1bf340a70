// The WebAssembly build: both of its modules (baseline and SIMD128) against the official vectors and
// the add-on loaded for this run; its async calls on worker threads; argument copies of views of
// every kind; a trap inside the module; and the loader's refusals. The whole suite also runs with
// the WebAssembly build forced (VALIDATOR_SHUFFLE_FORCE_WASM=1).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os, { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';

import { applyBackwards, applyForwards } from './helpers/reference.mjs';
import { addon, assertAddonError, assertChildOk, loadVectors, makeRandom, runInChild } from './helpers/util.mjs';

const require = createRequire(import.meta.url);
const repo = fileURLToPath(new URL('..', import.meta.url));
const wasmDir = path.join(repo, 'wasm');
const wasmLoader = path.join(wasmDir, 'index.cjs');
const builds = ['validator_shuffle.wasm', 'validator_shuffle.simd.wasm'];
const missing = builds.filter((file) => !existsSync(path.join(wasmDir, file)));
const bigEndian = os.endianness() === 'BE';
// A checkout without the wasm32 toolchain has no modules; CI always builds them. A big-endian host
// (s390x) is refused by the build's loader, which the last test checks there.
const skip = bigEndian
  ? 'the WebAssembly build refuses a big-endian host'
  : missing.length && !process.env.CI
    ? `not built (${missing.join(', ')}): npm run build:wasm`
    : false;

const { simdSupported } = require('../wasm/runtime.cjs');
const { controllerOf, createAddon } = require('../wasm/addon.cjs');
// Engines without SIMD128 (ppc64le's Node.js under qemu, say) cannot compile the SIMD module at all.
const simdSkip = simdSupported() ? false : 'this engine has no SIMD128, so the SIMD module cannot run here';
const compile = (file) => new WebAssembly.Module(readFileSync(path.join(wasmDir, file)));
const defaultBuild = simdSupported() ? builds[1] : builds[0];

// An export object over one module with no worker pool: its async calls settle on this thread.
function load(file, instanceOptions) {
  return createAddon({ module: compile(file), instanceOptions });
}

function outcome(fn) {
  try {
    const value = fn();
    return { value: ArrayBuffer.isView(value) ? Array.from(value) : value };
  } catch (error) {
    return { error: { code: error.code, message: error.message, plain: Object.getPrototypeOf(error) === Error.prototype } };
  }
}

async function asyncOutcome(fn) {
  let promise;
  try {
    promise = fn();
  } catch (error) {
    return { thrown: outcome(() => { throw error; }).error };
  }
  assert.ok(promise instanceof Promise, 'expected a promise');
  try {
    return await promise.then((value) => outcome(() => value));
  } catch (error) {
    return { rejected: outcome(() => { throw error; }).error };
  }
}

const seedOf = (n) => Uint8Array.from({ length: 32 }, (_, i) => (i * 29 + n) & 255);

describe('each WebAssembly module', { skip }, () => {
  for (const file of builds) {
    describe(file, { skip: file.includes('simd') ? simdSkip : false }, () => {
      const wasm = skip || (file.includes('simd') && simdSkip) ? null : load(file);

      test('has the add-on export table, in order, and the same class shapes', () => {
        assert.deepEqual(Reflect.ownKeys(wasm), Reflect.ownKeys(addon));
        for (const name of ['ComputeShuffledIndex', 'AsyncInnerShuffle', 'shuffleList', 'asyncShuffleList']) {
          assert.equal(typeof wasm[name], 'function', name);
          assert.equal(wasm[name].name, addon[name].name, name);
        }
        const descriptor = (m) => {
          const { writable, enumerable, configurable } = Object.getOwnPropertyDescriptor(m.ComputeShuffledIndex.prototype, 'get');
          return { writable, enumerable, configurable };
        };
        assert.deepEqual(descriptor(wasm), descriptor(addon));
      });

      test('gives the official vectors, forwards and backwards', () => {
        for (const [preset, rounds] of [
          ['minimal', 10],
          ['mainnet', 90],
        ]) {
          for (const { seed, count, mapping } of loadVectors(preset)) {
            const input = Uint32Array.from({ length: count }, (_, i) => 1000 + 7 * i);
            assert.deepEqual(wasm.shuffleList(input, seed, rounds), applyForwards(input, mapping), `${preset} ${count}`);
            assert.deepEqual(wasm.unshuffleList(input, seed, rounds), applyBackwards(input, mapping), `${preset} ${count}`);
          }
        }
      });

      // The add-on loaded for this run is the native one, or with the build forced the default module;
      // either way two independent instances must agree on every answer and every refusal.
      test('answers and refuses exactly as the loaded add-on, on random and bad arguments', () => {
        const random = makeRandom(0x5eed12);
        const calls = [];
        for (const length of [0, 1, 2, 3, 31, 255, 256, 257, 1000, 4099]) {
          const list = random.uint32s(length);
          const seed = random.bytes(32);
          const rounds = random.pick([0, 1, 10, 90, 255]);
          calls.push(
            (m) => m.shuffleList(list, seed, rounds),
            (m) => m.unshuffleList(list, seed, rounds),
            (m) => Array.from({ length: 20 }, (_, i) => new m.ComputeShuffledIndex(seed, length + 1, rounds).get(i % (length + 1))),
          );
        }
        const active = Uint32Array.from({ length: 3000 }, (_, i) => i * 3);
        const balances = Uint16Array.from({ length: 9000 }, () => random.int(2049));
        const seed = random.bytes(32);
        calls.push(
          (m) => m.computeProposerIndex(seed, active, balances, 32e9, 1e9, 90),
          (m) => m.computeProposerIndexElectra(seed, active, balances, 2048e9, 1e9, 90),
          (m) => m.computeSyncCommitteeIndices(seed, active, balances, 512, 32e9, 1e9, 90),
          (m) => m.computeSyncCommitteeIndicesElectra(seed, active, balances, 512, 2048e9, 1e9, 90),
          (m) => m.shuffleList(new DataView(new ArrayBuffer(12)), seed, 90),
          (m) => m.shuffleList(new Int32Array(4), seed, 90),
          (m) => m.shuffleList(active, seed.subarray(1), 90),
          (m) => m.shuffleList(active, seed, 256),
          (m) => m.shuffleList(active, seed, '90'),
          (m) => m.computeProposerIndex(seed, new Uint32Array(0), balances, 32e9, 1e9, 90),
          (m) => new m.AsyncInnerShuffle(),
          (m) => m.AsyncInnerShuffle(),
          (m) => m.ComputeShuffledIndex(seed, 10, 90),
          (m) => m.ComputeShuffledIndex.prototype.get.call({}, 1),
          (m) => m.ComputeShuffledIndex.prototype.get.call(Object.create(m.ComputeShuffledIndex.prototype), 1),
          // new.target other than the class itself: a subclass, and Reflect.construct with a plain function.
          (m) => {
            class Sub extends m.ComputeShuffledIndex {}
            const sub = new Sub(seed, 5000, 90);
            return [sub instanceof m.ComputeShuffledIndex, sub.get(17), sub.get(4999)];
          },
          (m) => {
            const made = Reflect.construct(m.ComputeShuffledIndex, [seed, 5000, 90], function F() {});
            return [made instanceof m.ComputeShuffledIndex, m.ComputeShuffledIndex.prototype.get.call(made, 17)];
          },
          // A result changed by the caller and passed back in is read as it is now.
          (m) => {
            const shuffled = m.shuffleList(active, seed, 90);
            shuffled[0] ^= 1;
            shuffled[2999] ^= 2;
            return m.unshuffleList(shuffled, seed, 90);
          },
        );
        for (const [i, call] of calls.entries()) assert.deepEqual(outcome(() => call(wasm)), outcome(() => call(addon)), `call ${i}`);
      });

      test('without workers, settles async calls later on the same thread, like the add-on', async () => {
        const seed = new Uint8Array(32).fill(7);
        const list = Uint32Array.from({ length: 5000 }, (_, i) => i);
        let settled = false;
        const promise = wasm.asyncShuffleList(list, seed, 90).then((result) => {
          settled = true;
          return result;
        });
        assert.equal(settled, false);
        assert.deepEqual(await promise, addon.shuffleList(list, seed, 90));
        await assert.rejects(wasm.asyncUnshuffleList(list, seed, -1), (error) =>
          assertAddonError(error, 'GenericFailure', 'Rounds must be between 0 and 255'),
        );
      });

      // The module's memory has a maximum, and running into it must give coded Errors, never a null
      // pointer written through: memory at address 0 is ordinary data there, the kernel tables included.
      test('running out of its memory gives coded errors and leaves the instance working', async () => {
        const small = Uint32Array.from({ length: 1000 }, (_, i) => i);
        const seed = new Uint8Array(32).fill(3);
        const tight = load(file, { maximumPages: 48 }); // 3 MiB in all
        const expected = addon.shuffleList(small, seed, 90);
        const hostCopy = { code: 'GenericFailure', message: 'Get TypedArray info failed' };
        const refusals = [
          // Too large to copy the list into the module at all.
          [() => tight.shuffleList(new Uint32Array(1 << 20), seed, 90), hostCopy],
          [() => tight.unshuffleList(new Uint32Array(1 << 20), seed, 10), hostCopy],
          [() => tight.asyncShuffleList(new Uint32Array(1 << 20), seed, 90), hostCopy],
          // The argument's copy fits, the module's own copy of it does not.
          [
            () => tight.shuffleList(new Uint32Array(360_000), seed, 90),
            { code: 'GenericFailure', message: 'Could not allocate 1440000 bytes for a copy of the index list' },
          ],
        ];
        for (const [call, { code, message }] of refusals) {
          assert.throws(call, (error) => assertAddonError(error, code, message));
          assert.deepEqual(tight.shuffleList(small, seed, 90), expected);
        }
        assert.deepEqual(await tight.asyncShuffleList(small, seed, 90), expected);
        const shuffler = new tight.ComputeShuffledIndex(seed, 2 ** 32 - 1, 90);
        const reference = new addon.ComputeShuffledIndex(seed, 2 ** 32 - 1, 90);
        for (let i = 0; i < 3000; i++) assert.equal(shuffler.get(i * 1_431_655), reference.get(i * 1_431_655));
      });

      test('imports nothing from WASI beyond output and the environment', () => {
        const wasi = WebAssembly.Module.imports(compile(file))
          .filter((entry) => entry.module === 'wasi_snapshot_preview1')
          .map((entry) => entry.name);
        const allowed = ['fd_write', 'fd_seek', 'fd_close', 'environ_get', 'environ_sizes_get', 'proc_exit'];
        assert.deepEqual(wasi.filter((name) => !allowed.includes(name)), []);
      });
    });
  }

  test('VALIDATOR_SHUFFLE_FORCE_WASM=1 loads the WebAssembly build and no native binary', () => {
    const child = runInChild(`
      process.env.VALIDATOR_SHUFFLE_FORCE_WASM = '1';
      require.extensions['.node'] = (module, file) => { throw new Error('native binary loaded: ' + file); };
      const addon = require(ADDON);
      const seed = new Uint8Array(32).fill(1);
      console.log(JSON.stringify({ keys: Object.keys(addon), sample: Array.from(addon.shuffleList(Uint32Array.of(0, 1, 2, 3, 4), seed, 90)) }));
    `);
    assertChildOk(child);
    const { keys, sample } = JSON.parse(child.stdout);
    assert.deepEqual(keys, Object.keys(addon));
    assert.deepEqual(sample, Array.from(addon.shuffleList(Uint32Array.of(0, 1, 2, 3, 4), new Uint8Array(32).fill(1), 90)));
  });
});

// Every call copies exactly the bytes of the view it is given, as they are then. Each case in one
// child, which must give the reference's answers, throw no RuntimeError, and exit 0 after collections
// (a block written past its end shows up there, when the engine frees it, if not before).
describe('arguments are copied as they are at each call', { skip }, () => {
  const referenceUrl = new URL('./helpers/reference.mjs', import.meta.url).href;
  const canResize = typeof ArrayBuffer.prototype.resize === 'function';
  const canGrow = typeof SharedArrayBuffer.prototype.grow === 'function';
  const cases = [
    {
      name: 'a resizable buffer grown between calls (a length-tracking view)',
      skip: !canResize && 'no resizable ArrayBuffer in this Node.js',
      body: `
        const buffer = new ArrayBuffer(4096, { maxByteLength: 8 << 20 });
        const list = new Uint32Array(buffer);
        list.fill(3);
        check('before', m.shuffleList(list, seed, 90), list);
        const csi = new m.ComputeShuffledIndex(seed, 1e6, 90);
        const before = Array.from({ length: 300 }, (_, i) => csi.get(i * 7));
        buffer.resize(65536);
        list.fill(0xdeadbeef);
        const view = new Uint32Array(buffer, 0, 1024);
        check('grown', m.shuffleList(view, seed, 90), view);
        check('grown, whole', m.unshuffleList(list, seed, 90), list, { backwards: true });
        equal('the object after', Array.from({ length: 300 }, (_, i) => csi.get(i * 7)), before);
        buffer.resize(1024);
        check('shrunk', m.shuffleList(list, seed, 90), list);`,
    },
    {
      name: 'a growable shared buffer grown between calls',
      skip: !canGrow && 'no growable SharedArrayBuffer in this Node.js',
      body: `
        const buffer = new SharedArrayBuffer(4096, { maxByteLength: 8 << 20 });
        const list = new Uint32Array(buffer);
        list.fill(5);
        check('before', m.shuffleList(list, seed, 90), list);
        buffer.grow(1 << 20);
        list.fill(0xabcdef);
        check('grown', m.unshuffleList(list, seed, 90), list, { backwards: true });
        const balances = new Uint16Array(buffer, 0, 4000).fill(32);
        const active = Uint32Array.from({ length: 4000 }, (_, i) => i);
        equal('selection on the grown buffer', m.computeSyncCommitteeIndicesElectra(seed, active, balances, 64, 2048e9, 1e9, 90),
          reference.referenceWeightedIndices({ count: 64, seed, activeIndices: active, balances, byteCount: 2,
            maxEffectiveBalance: 2048000000000n, effectiveBalanceIncrement: 1000000000n, rounds: 90 }));`,
    },
    {
      name: 'a small view of a large buffer copies only the view',
      body: `
        const large = new ArrayBuffer(256 << 20);
        const view = new Uint32Array(large, 4096, 16).fill(9);
        view[3] = 77;
        const grownBy = () => controller.instance.memoryBytes;
        const start = grownBy();
        for (let i = 0; i < 10; i++) check('small view ' + i, m.shuffleList(view, seed, 90), view);
        const seedView = new Uint8Array(large, 1 << 20, 32);
        seedView.set(seed);
        check('seed view', m.shuffleList(Uint32Array.of(1, 2, 3, 4, 5), seedView, 90), Uint32Array.of(1, 2, 3, 4, 5));
        if (grownBy() - start > (1 << 20)) throw new Error('the module memory grew by ' + (grownBy() - start) + ' bytes');`,
    },
    {
      name: 'views at an offset, among sentinels',
      body: `
        const buffer = new ArrayBuffer(4 * 1100);
        new Uint8Array(buffer).fill(0xff);
        const view = new Uint32Array(buffer, 12, 1000);
        view.forEach((_, i) => (view[i] = i * 3));
        check('offset 12', m.shuffleList(view, seed, 90), view);
        const seedBuffer = new Uint8Array(40).fill(0xee);
        seedBuffer.set(seed, 5);
        check('seed at offset 5', m.unshuffleList(view, seedBuffer.subarray(5, 37), 90), view, { backwards: true, s: seed });`,
    },
  ];
  for (const c of cases) {
    test(c.name, { skip: c.skip }, () => {
      const child = runInChild(
        `
        const m = require(${JSON.stringify(wasmLoader)});
        const controller = require(${JSON.stringify(path.join(wasmDir, 'addon.cjs'))}).controllerOf(m);
        const seed = Uint8Array.from({ length: 32 }, (_, i) => i * 13 + 1);
        import(${JSON.stringify(referenceUrl)}).then(async (reference) => {
          const equal = (what, got, want) => {
            if (JSON.stringify(Array.from(got)) !== JSON.stringify(Array.from(want))) throw new Error(what + ': differs from the reference');
          };
          // The reference shuffle of the view's elements as they are when checked.
          const check = (what, got, input, { backwards = false, s = seed } = {}) =>
            equal(what, got, reference.shuffleList(Uint32Array.from(input), s, 90, !backwards));
          ${c.body}
          for (let i = 0; i < 10; i++) {
            globalThis.gc();
            await new Promise((resolve) => setTimeout(resolve, 10));
            m.shuffleList(Uint32Array.of(1, 2, 3), seed, 90);
          }
          console.log('done');
        });
        `,
        { nodeOptions: ['--expose-gc'] },
      );
      assertChildOk(child);
      assert.match(child.stdout, /done/);
      assert.doesNotMatch(child.stderr, /RuntimeError/);
    });
  }
});

describe('a trap inside the module', { skip }, () => {
  // The binding aborts when the host fails it in a way no argument can cause; one failing
  // napi_is_exception_pending stands in for such a fault.
  function faulty() {
    const state = { armed: false, stderr: '' };
    const m = createAddon({
      module: compile(defaultBuild),
      instanceOptions: {
        write: (fd, bytes) => {
          if (fd === 2) state.stderr += Buffer.from(bytes).toString();
        },
        overwriteImports(imports) {
          const original = imports.napi.napi_is_exception_pending;
          imports.napi.napi_is_exception_pending = function (...args) {
            if (!state.armed) return original.apply(this, args);
            state.armed = false;
            return 9;
          };
          return imports;
        },
      },
    });
    return { m, state };
  }

  test('reaches the caller as a coded Error, and the next call runs on a new instance', () => {
    const { m, state } = faulty();
    const seed = seedOf(5);
    const list = Uint32Array.from({ length: 2000 }, (_, i) => i);
    const shuffler = new m.ComputeShuffledIndex(seed, 2000, 90);
    const early = shuffler.get(123);
    const trapped = controllerOf(m).instance;
    state.armed = true;
    assert.throws(
      () => m.shuffleList(new Int32Array(4), seed, 90),
      (error) => {
        assert.equal(Object.getPrototypeOf(error), Error.prototype);
        assert.equal(error.code, 'ERR_VALIDATOR_SHUFFLE_WASM_TRAP');
        assert.match(error.message, /^validator-shuffle: the WebAssembly module stopped with a fault in shuffleList \(RuntimeError: /);
        assert.ok(error.cause instanceof WebAssembly.RuntimeError);
        return true;
      },
    );
    assert.match(state.stderr, /validator-shuffle: fatal: Check exception status failed/);
    assert.notEqual(controllerOf(m).instance, trapped);
    assert.deepEqual(m.shuffleList(list, seed, 90), addon.shuffleList(list, seed, 90));
    assert.throws(() => m.shuffleList(new Int32Array(4), seed, 90), (error) =>
      assertAddonError(error, 'InvalidArg', 'Expected Uint32Array, got Int32Array'),
    );
    // An object made before the trap is made again on the new instance, with the same answers.
    assert.equal(shuffler.get(123), early);
    assert.equal(shuffler.get(1999), new addon.ComputeShuffledIndex(seed, 2000, 90).get(1999));
  });
});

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
  // bound is 20 ms, or half of one such call made on this thread where that is longer: on a machine
  // whose CPUs the workers and other processes crowd (wine on two cores, beside another suite), one
  // time slice given to them is a gap of that order, while calls run on this thread would stall it
  // by a whole call each.
  const emulated = process.env.VSHUFFLE_TEST_EMULATOR ? 'under an emulator the copies on this thread alone take longer than that' : false;
  test('four 2^20 calls in flight stall the event loop by at most 20 ms, or half a call on this thread', { skip: emulated }, () => {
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
    const bound = Math.max(20, oneCall / 2);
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

// The loader's own failures: each in a child, on a scratch copy of wasm/ laid out for it. The copies
// sit inside the checkout, so that they find its node_modules (emnapi) without a link, which not
// every file system makes.
describe('the WebAssembly loader says what failed and what to do', { skip }, () => {
  mkdirSync(path.join(repo, '.cache'), { recursive: true });
  const scratch = mkdtempSync(path.join(repo, '.cache', 'wasm-loader-'));
  after(() => rmSync(scratch, { recursive: true, force: true }));
  let count = 0;
  function layout(files) {
    const dir = path.join(scratch, `case-${count++}`);
    cpSync(wasmDir, path.join(dir, 'wasm'), { recursive: true, filter: (source) => !source.endsWith('.wasm') });
    for (const [file, content] of Object.entries(files)) {
      const target = path.join(dir, 'wasm', file);
      if (content === 'real') cpSync(path.join(wasmDir, file), target);
      else writeFileSync(target, content);
    }
    return path.join(dir, 'wasm', 'index.cjs');
  }
  const truncated = (file) => readFileSync(path.join(wasmDir, file)).subarray(0, 40_000);
  const prlimit = spawnSync('sh', ['-c', 'command -v prlimit']).status === 0;

  const cases = [
    {
      name: 'only the baseline module there: it loads',
      files: { 'validator_shuffle.wasm': 'real' },
      loads: true,
    },
    {
      name: 'no module at all',
      files: {},
      code: 'ERR_VALIDATOR_SHUFFLE_WASM_MISSING',
      message: /^validator-shuffle: the WebAssembly build .*validator_shuffle\.wasm is missing .*npm run build:wasm/s,
      cause: 'Error',
    },
    {
      name: 'a module cut short',
      files: { 'validator_shuffle.wasm': truncated(builds[0]), 'validator_shuffle.simd.wasm': truncated(builds[1]) },
      code: 'ERR_VALIDATOR_SHUFFLE_WASM_INVALID',
      message: /^validator-shuffle: the WebAssembly build .*\.wasm \(40000 bytes\) is not a valid module .*Reinstall validator-shuffle/s,
      cause: 'CompileError',
    },
    {
      name: "a read the runtime refuses (Deno's NotCapable without --allow-read)",
      files: { 'validator_shuffle.wasm': 'real', 'validator_shuffle.simd.wasm': 'real' },
      before: `
        process.versions.deno = '2.0.0';
        const fs = require('node:fs');
        const read = fs.readFileSync;
        fs.readFileSync = (file, ...rest) => {
          if (String(file).endsWith('.wasm')) { const e = new Error('Requires read access to "' + file + '", run again with the --allow-read flag'); e.name = 'NotCapable'; throw e; }
          return read(file, ...rest);
        };`,
      code: 'ERR_VALIDATOR_SHUFFLE_WASM_DENIED',
      message: /^validator-shuffle: reading the WebAssembly build .* was denied .*run Deno with --allow-read/s,
      cause: 'NotCapable',
    },
    {
      name: 'a big-endian host',
      files: { 'validator_shuffle.wasm': 'real', 'validator_shuffle.simd.wasm': 'real' },
      before: `require('node:os').endianness = () => 'BE';`,
      code: 'ERR_VALIDATOR_SHUFFLE_WASM_BIG_ENDIAN',
      message: /^validator-shuffle: the WebAssembly build does not run on a big-endian host.*native add-on/s,
    },
    {
      name: 'an address-space limit too low for a WebAssembly memory',
      skip:
        (!prlimit && 'no prlimit here') ||
        (process.env.VSHUFFLE_TEST_EMULATOR && 'the limit would be the emulator\'s') ||
        (process.env.VSHUFFLE_TEST_SANITIZER === 'asan' && "AddressSanitizer's shadow memory alone needs more than the limit") ||
        (process.versions.bun && "Bun's engine reserves no more than a WebAssembly memory's size: the limit does not bite") ||
        (Number(process.versions.node.split('.')[0]) >= 24 && 'on Node.js 24 and 26 this limit does not stop the reservation (the build loads)'),
      files: { 'validator_shuffle.wasm': 'real', 'validator_shuffle.simd.wasm': 'real' },
      // Enough for Node.js itself, not for the memory reservation a WebAssembly memory makes.
      prefix: ['prlimit', `--as=${6 * 2 ** 30}`],
      code: 'ERR_VALIDATOR_SHUFFLE_WASM_MEMORY',
      message: /^validator-shuffle: the WebAssembly build could not reserve its memory \(RangeError: .*ulimit -v/s,
      cause: 'RangeError',
    },
  ];
  for (const c of cases) {
    test(c.name, { skip: c.skip }, () => {
      const loader = layout(c.files);
      const script = `
        ${c.before || ''}
        try {
          const m = require(${JSON.stringify(loader)});
          const list = Uint32Array.from({ length: 100 }, (_, i) => i);
          console.log(JSON.stringify({ loaded: Array.from(m.shuffleList(list, new Uint8Array(32), 90)) }));
        } catch (error) {
          console.log(JSON.stringify({ code: error.code, message: error.message, plain: Object.getPrototypeOf(error) === Error.prototype, cause: error.cause && error.cause.name }));
        }`;
      const [program, ...args] = [...(c.prefix || []), process.execPath, '-e', script];
      const child = spawnSync(program, args, { encoding: 'utf8', timeout: 60_000 });
      assert.equal(child.status, 0, child.stderr);
      const got = JSON.parse(child.stdout.trim().split('\n').pop());
      if (c.loads) {
        assert.deepEqual(got.loaded, Array.from(addon.shuffleList(Uint32Array.from({ length: 100 }, (_, i) => i), new Uint8Array(32), 90)));
        return;
      }
      assert.equal(got.code, c.code, got.message);
      assert.equal(got.plain, true);
      assert.match(got.message, c.message);
      assert.equal(got.cause, c.cause);
    });
  }
});

// On a real big-endian host, not one that only says so: the loader of the WebAssembly build refuses,
// and so does the package's loader when the build is forced.
test('on a big-endian host the WebAssembly build refuses to load, with a coded Error', { skip: !bigEndian && 'a little-endian host' }, () => {
  const code = 'ERR_VALIDATOR_SHUFFLE_WASM_BIG_ENDIAN';
  assert.throws(() => require(wasmLoader), (error) => error.code === code && /big-endian host/.test(error.message));
  const child = runInChild(
    `
    try {
      require(ADDON);
      console.log(JSON.stringify({ loaded: true }));
    } catch (error) {
      console.log(JSON.stringify({ code: error.code, message: error.message }));
    }
    `,
    { env: { VALIDATOR_SHUFFLE_FORCE_WASM: '1' } },
  );
  assertChildOk(child);
  const forced = JSON.parse(child.stdout);
  assert.equal(forced.code, code, child.stdout);
  assert.match(forced.message, /big-endian host/);
});

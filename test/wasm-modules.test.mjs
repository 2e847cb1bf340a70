// The WebAssembly build's two modules (baseline and SIMD128) against the official vectors and the
// add-on loaded for this run, and the build forced in place of the native binary. The whole suite
// also runs with the WebAssembly build forced (VALIDATOR_SHUFFLE_FORCE_WASM=1).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { applyBackwards, applyForwards } from './reference/reference.mjs';
import { addon, assertAddonError, assertChildOk, loadVectors, makeRandom, runInChild } from './helpers/util.mjs';
import { builds, skip, simdSkip, compile, load, outcome } from './helpers/wasm.mjs';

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

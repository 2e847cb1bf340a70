// The WebAssembly build copies every argument, a view of any kind, exactly as it is at the call.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';

import { assertChildOk, runInChild } from './helpers/util.mjs';
import { wasmDir, wasmLoader, skip } from './helpers/wasm.mjs';

// Every call copies exactly the bytes of the view it is given, as they are then. Each case in one
// child, which must give the reference's answers, throw no RuntimeError, and exit 0 after collections
// (a block written past its end shows up there, when the engine frees it, if not before).
describe('arguments are copied as they are at each call', { skip }, () => {
  const referenceUrl = new URL('./reference/reference.mjs', import.meta.url).href;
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

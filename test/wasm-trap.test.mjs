// A trap inside a WebAssembly module reaches the caller as a coded Error, and the build goes on
// on a new instance.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { addon, assertAddonError } from './helpers/util.mjs';
import { skip, controllerOf, createAddon, compile, defaultBuild, seedOf } from './helpers/wasm.mjs';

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

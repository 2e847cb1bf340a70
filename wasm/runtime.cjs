'use strict';

// One instance of the WebAssembly build, run through emnapi's Node-API implementation: its memory,
// its emnapi context and environment, the exports the module registered, and the argument copies of
// the call that runs. The WASI imports come from wasi.cjs, the Node-API calls that move bytes between
// JavaScript and the module's memory from napi-overrides.cjs. Shared by the Node.js loader, the
// browser entry and the pool workers of both, so it touches no host API itself: output and
// environment come in as options.

const { instantiateNapiModuleSync } = require('@emnapi/core');
const { createContext } = require('@emnapi/runtime');
const { memoryError } = require('./errors.cjs');
const { overrideNodeApi } = require('./napi-overrides.cjs');
const { wasiImports } = require('./wasi.cjs');

// The module imports its memory, so the host sets the limits. The linker lays out data and stack in
// this many 64 KiB pages; growth past them is memory.grow, which fails cleanly at the maximum.
const INITIAL_MEMORY_PAGES = 32;

// The smallest module that uses a final SIMD128 instruction (i8x16.popcnt): engines without SIMD,
// or with a pre-standard version of it, refuse to validate it.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

function simdSupported() {
  try {
    return WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

// The copies between typed arrays and the module's memory are bytes; the module reads them as
// little-endian numbers, so on a big-endian host every number would arrive byte-swapped.
function littleEndian() {
  return new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
}

// Every context registers a 'beforeExit' listener that tears its environments down; an instance
// replaced later would stay reachable through it (suppressDestroy() leaves the listener, and so the
// context, in place). Nothing here needs that teardown: the process is ending, and the module keeps
// no state outside its memory.
function newContext() {
  const listens = typeof process === 'object' && process !== null && typeof process.listeners === 'function';
  const before = listens ? process.listeners('beforeExit') : [];
  const context = createContext();
  if (listens) {
    for (const listener of process.listeners('beforeExit'))
      if (!before.includes(listener)) process.removeListener('beforeExit', listener);
  }
  return context;
}

// One instance: its exports as emnapi builds them, its memory, and the copies of the call that runs.
//
// options: {
//   write(fd, bytes), env: {NAME: value}, maximumPages,
//   onExternalMemory(change),      the module reported `change` bytes more (or less) held by objects
//   overwriteImports(importObject) a last say over the imports (tests inject faults with it)
// }
class Instance {
  constructor(module, options = {}) {
    this.context = newContext();
    try {
      this.memory = new WebAssembly.Memory({
        initial: INITIAL_MEMORY_PAGES,
        ...(options.maximumPages ? { maximum: options.maximumPages } : {}),
      });
    } catch (error) {
      throw error instanceof RangeError ? memoryError(error) : error;
    }
    this.copies = [];
    this.view = null;
    // Argument checks without the arguments' bytes: views read as empty, nothing is copied.
    this.withoutData = false;
    this.objectBytes = 0;
    // Set by whatever may have grown the memory (a copy, a result, objects' caches), so that only
    // those calls look at its size afterwards.
    this.allocated = false;
    this.retired = false;
    this.wasm = null;
    const onExternalMemory = options.onExternalMemory;
    const instance = this;
    const result = instantiateNapiModuleSync(module, {
      context: this.context,
      overwriteImports(importObject) {
        importObject.env.memory = instance.memory;
        overrideNodeApi(importObject.napi, instance, onExternalMemory);
        importObject.wasi_snapshot_preview1 = wasiImports(module, () => instance.memory, options);
        return options.overwriteImports ? options.overwriteImports(importObject) : importObject;
      },
      // A reactor runs its static constructors from _initialize, which only a WASI host would call.
      beforeInit({ instance: wasm }) {
        instance.wasm = wasm.exports;
        wasm.exports._initialize();
      },
    });
    this.exports = result.napiModule.exports;
    // The environment the module registered in: the only one of this context.
    this.env = this.context.envStore.get(1);
  }

  get memoryBytes() {
    return this.memory.buffer.byteLength;
  }

  envObject(env) {
    return this.context.envStore.get(env);
  }

  // A view of the memory that lasts until the memory grows.
  heap() {
    const buffer = this.memory.buffer;
    if (this.view === null || this.view.buffer !== buffer) this.view = new DataView(buffer);
    return this.view;
  }

  // The copies made since `mark` was taken are freed when the call that took it returns.
  mark() {
    return this.copies.length;
  }

  release(mark) {
    const copies = this.copies;
    while (copies.length > mark) this.wasm.free(copies.pop());
  }

  // No call reaches this instance again. Its objects' finalizers would run the module's code to free
  // memory that goes with the instance anyway, and after a trap that code cannot be trusted: they
  // become no-ops, and the environment is torn down so that nothing holds the instance any more.
  discard() {
    this.retired = true;
    const noop = () => () => {};
    if (this.env && typeof this.env === 'object') {
      this.env.makeDynCall_vppp = noop;
      this.env.makeDynCall_vp = noop;
    }
    try {
      this.context.destroy();
    } catch {
      // A teardown that fails leaves only garbage behind.
    }
  }
}

// An export object over `module` with no worker pool (its async calls settle on this thread), for
// the benchmarks and tests that load each module on its own.
function instantiateSync(module, options = {}) {
  return require('./addon.cjs').createAddon({ module, instanceOptions: options });
}

module.exports = { INITIAL_MEMORY_PAGES, Instance, instantiateSync, littleEndian, simdSupported };

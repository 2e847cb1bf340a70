'use strict';

// One instance of the WebAssembly build, run through emnapi's Node-API implementation, with the
// Node-API calls that move bytes between JavaScript and the module's memory replaced. Shared by the
// Node.js loader, the browser entry and the pool workers of both, so it touches no host API itself:
// output and environment come in as options.
//
// emnapi copies a typed array into the module's memory once, into a block of the buffer's size at the
// time, keeps that block for the buffer's life and copies the buffer's whole current contents into it
// on every later call: a buffer that grew overflows it, a small view of a large buffer copies all of
// it, and the block is freed only by a finalizer, which runs from the event loop. Here every call
// copies exactly the bytes of the view it was given, as they are then, into a block of their size,
// and the blocks are freed when the call returns. Results leave the module the same way: copied
// into an ArrayBuffer of the engine's own, their block freed at once.

const { instantiateNapiModuleSync } = require('@emnapi/core');
const { createContext } = require('@emnapi/runtime');
const { memoryError } = require('./errors.cjs');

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

const WASI_SUCCESS = 0;
const WASI_EBADF = 8;
const WASI_ENOSYS = 52;
const WASI_ESPIPE = 70;

// The C library needs only to write diagnostics to stdout and stderr and to read the environment; a
// full WASI layer would be dead weight in a browser.
function wasiImports(module, getMemory, { write, env }) {
  const view = () => new DataView(getMemory().buffer);
  const bytes = () => new Uint8Array(getMemory().buffer);
  const encoder = new TextEncoder();
  const environ = Object.entries(env || {}).map(([key, value]) => encoder.encode(`${key}=${value}\0`));
  const known = {
    fd_write(fd, iovs, iovsLength, writtenOut) {
      if (fd !== 1 && fd !== 2) return WASI_EBADF;
      const dv = view();
      const chunks = [];
      let total = 0;
      for (let i = 0; i < iovsLength; i++) {
        const base = dv.getUint32(iovs + 8 * i, true);
        const length = dv.getUint32(iovs + 8 * i + 4, true);
        chunks.push(bytes().slice(base, base + length));
        total += length;
      }
      const data = new Uint8Array(total);
      let at = 0;
      for (const chunk of chunks) {
        data.set(chunk, at);
        at += chunk.length;
      }
      if (write) write(fd, data);
      dv.setUint32(writtenOut, total, true);
      return WASI_SUCCESS;
    },
    fd_seek: () => WASI_ESPIPE,
    fd_close: () => WASI_SUCCESS,
    environ_sizes_get(countOut, sizeOut) {
      const dv = view();
      dv.setUint32(countOut, environ.length, true);
      dv.setUint32(
        sizeOut,
        environ.reduce((sum, entry) => sum + entry.length, 0),
        true,
      );
      return WASI_SUCCESS;
    },
    environ_get(pointersOut, bufferOut) {
      const dv = view();
      let at = bufferOut;
      environ.forEach((entry, i) => {
        dv.setUint32(pointersOut + 4 * i, at, true);
        bytes().set(entry, at);
        at += entry.length;
      });
      return WASI_SUCCESS;
    },
    proc_exit(code) {
      throw new Error(`validator-shuffle: the WebAssembly module exited with status ${code}`);
    },
  };
  const imports = {};
  for (const entry of WebAssembly.Module.imports(module)) {
    if (entry.module !== 'wasi_snapshot_preview1') continue;
    imports[entry.name] = known[entry.name] || (() => WASI_ENOSYS);
  }
  return imports;
}

const NAPI_OK = 0;
const NAPI_INVALID_ARG = 1;
const NAPI_NUMBER_EXPECTED = 6;
const NAPI_GENERIC_FAILURE = 9;
const NAPI_PENDING_EXCEPTION = 10;

// The host's other copying calls throw when the module's memory or the engine's runs out. A throw
// unwinding through the module would skip its cleanup, so these return napi_generic_failure
// instead, and the binding reports a coded Error.
const COPYING_CALLS = [
  'napi_get_arraybuffer_info',
  'napi_get_buffer_info',
  'napi_get_dataview_info',
  'napi_create_arraybuffer',
  'napi_create_typedarray',
  'napi_create_buffer',
  'napi_create_buffer_copy',
];

function isOutOfMemory(error) {
  return (
    (error instanceof RangeError && /allocat/i.test(error.message)) ||
    (error instanceof Error && error.message === 'Out of memory')
  );
}

function refuseInsteadOfThrowing(napi) {
  for (const name of COPYING_CALLS) {
    const call = napi[name];
    if (typeof call !== 'function') continue;
    napi[name] = function () {
      try {
        return call.apply(this, arguments);
      } catch (error) {
        if (isOutOfMemory(error)) return NAPI_GENERIC_FAILURE;
        throw error;
      }
    };
  }
}

// The engine's own accessors, taken once: a page may replace the prototype's.
const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const getter = (name) => Object.getOwnPropertyDescriptor(TypedArrayPrototype, name).get;
const viewBuffer = getter('buffer');
const viewByteOffset = getter('byteOffset');
const viewByteLength = getter('byteLength');

// Every context registers a 'beforeExit' listener that tears its environments down; an instance
// replaced later would stay reachable through it. Nothing here needs that teardown: the process is
// ending, and the module keeps no state outside its memory.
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
        const napi = importObject.napi;
        refuseInsteadOfThrowing(napi);
        napi.napi_get_typedarray_info = instance.typedArrayInfo(napi.napi_get_typedarray_info);
        napi.napi_create_external_arraybuffer = instance.externalArrayBuffer.bind(instance);
        Object.assign(napi, instance.numberCalls());
        const adjust = napi.napi_adjust_external_memory;
        napi.napi_adjust_external_memory = function (env, change, adjustedOut) {
          const status = adjust.call(this, env, change, adjustedOut);
          if (status === NAPI_OK) {
            instance.allocated = true;
            const bytes = Number(change);
            instance.objectBytes += bytes;
            if (onExternalMemory) onExternalMemory(bytes);
          }
          return status;
        };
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

  // The number calls a ComputeShuffledIndex query makes, without the allocations per call of
  // emnapi's own (a typed array to convert the number, a DataView to store it). The conversions
  // are the same: ToUint32 and ToInt32, as those typed arrays apply them, and none for a double.
  numberCalls() {
    const instance = this;
    const read = (env, value, resultOut, store) => {
      const envObject = instance.envObject(env);
      if (!envObject) return NAPI_INVALID_ARG;
      if (!value || !resultOut) return envObject.setLastError(NAPI_INVALID_ARG);
      const number = instance.context.handleStore.get(value).value;
      if (typeof number !== 'number') return envObject.setLastError(NAPI_NUMBER_EXPECTED);
      store(instance.heap(), resultOut >>> 0, number);
      return envObject.clearLastError();
    };
    const make = (env, number, resultOut) => {
      const envObject = instance.envObject(env);
      if (!envObject) return NAPI_INVALID_ARG;
      if (!resultOut) return envObject.setLastError(NAPI_INVALID_ARG);
      instance.heap().setUint32(resultOut >>> 0, instance.context.addToCurrentScope(number).id, true);
      return envObject.clearLastError();
    };
    const storeUint32 = (heap, at, number) => heap.setUint32(at, number >>> 0, true);
    const storeInt32 = (heap, at, number) => heap.setInt32(at, number | 0, true);
    const storeDouble = (heap, at, number) => heap.setFloat64(at, number, true);
    return {
      napi_get_value_uint32: (env, value, resultOut) => read(env, value, resultOut, storeUint32),
      napi_get_value_int32: (env, value, resultOut) => read(env, value, resultOut, storeInt32),
      napi_get_value_double: (env, value, resultOut) => read(env, value, resultOut, storeDouble),
      napi_create_uint32: (env, number, resultOut) => make(env, number >>> 0, resultOut),
      napi_create_int32: (env, number, resultOut) => make(env, number | 0, resultOut),
    };
  }

  // The view's bytes as they are now, in a block of their own; 0 for an empty view, -1 when the
  // module's memory has no room.
  copyIn(view) {
    const length = viewByteLength.call(view);
    if (length === 0 || this.withoutData) return 0;
    this.allocated = true;
    const address = this.wasm.malloc(length) >>> 0;
    if (address === 0) return -1;
    this.copies.push(address);
    new Uint8Array(this.memory.buffer, address, length).set(
      new Uint8Array(viewBuffer.call(view), viewByteOffset.call(view), length),
    );
    return address;
  }

  // The copies made since `mark` was taken are freed when the call that took it returns.
  mark() {
    return this.copies.length;
  }

  release(mark) {
    const copies = this.copies;
    while (copies.length > mark) this.wasm.free(copies.pop());
  }

  typedArrayInfo(original) {
    const instance = this;
    return function napi_get_typedarray_info(env, value, type, length, data, arraybuffer, byteOffset) {
      const status = original.call(this, env, value, type, length, 0, arraybuffer, byteOffset);
      if (status !== NAPI_OK || !data) return status;
      const envObject = instance.envObject(env);
      let address;
      try {
        address = instance.copyIn(instance.context.handleStore.get(value).value);
      } catch (error) {
        if (!isOutOfMemory(error)) throw error;
        address = -1;
      }
      if (address < 0) return envObject.setLastError(NAPI_GENERIC_FAILURE);
      new DataView(instance.memory.buffer).setUint32(data >>> 0, address, true);
      return envObject.clearLastError();
    };
  }

  // The result's bytes go into an ArrayBuffer of the engine's own, which it can collect like any
  // other whenever it likes, and the block they came from is handed straight back to its finalizer:
  // the caller gives the block up with this call and touches it no more.
  externalArrayBuffer(env, data, byteLength, finalize, hint, resultOut) {
    const envObject = this.envObject(env);
    if (!envObject) return NAPI_INVALID_ARG;
    if (!resultOut) return envObject.setLastError(NAPI_INVALID_ARG);
    if (!envObject.tryCatch.isEmpty()) return envObject.setLastError(NAPI_PENDING_EXCEPTION);
    data >>>= 0;
    byteLength >>>= 0;
    this.allocated = true;
    if (data + byteLength > this.memory.buffer.byteLength) return envObject.setLastError(NAPI_INVALID_ARG);
    let buffer;
    try {
      buffer = new ArrayBuffer(byteLength);
    } catch {
      return envObject.setLastError(NAPI_GENERIC_FAILURE);
    }
    new Uint8Array(buffer).set(new Uint8Array(this.memory.buffer, data, byteLength));
    const id = this.context.addToCurrentScope(buffer).id;
    new DataView(this.memory.buffer).setUint32(resultOut >>> 0, id, true);
    if (finalize) this.wasm.__indirect_function_table.get(finalize)(env, data, hint);
    return envObject.clearLastError();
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

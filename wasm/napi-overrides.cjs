'use strict';

// The Node-API calls of the WebAssembly build that emnapi's own versions do not serve, replaced in
// the import object emnapi builds for each instance (through instantiateNapiModuleSync's
// overwriteImports option). Written against the emnapi release package.json pins, using its
// declared surface: the context's envStore and handleStore, addToCurrentScope, and an env's
// setLastError, clearLastError and tryCatch.
//
// emnapi copies a typed array into the module's memory once, into a block of the buffer's size at the
// time, keeps that block for the buffer's life and copies the buffer's whole current contents into it
// on every later call: a buffer that grew overflows it, a small view of a large buffer copies all of
// it, and the block is freed only by a finalizer, which runs from the event loop. Here every call
// copies exactly the bytes of the view it was given, as they are then, into a block of their size,
// and the blocks are freed when the call returns. Results leave the module the same way: copied
// into an ArrayBuffer of the engine's own, their block freed at once. Number reads and writes skip
// emnapi's allocations per call, and the copying calls return a status instead of throwing when
// memory runs out.

const { codedError, codes } = require('./errors.cjs');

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

// The number calls a ComputeShuffledIndex query makes, without the allocations per call of
// emnapi's own (a typed array to convert the number, a DataView to store it). The conversions
// are the same: ToUint32 and ToInt32, as those typed arrays apply them, and none for a double.
function numberCalls(instance) {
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
function copyIn(instance, view) {
  const length = viewByteLength.call(view);
  if (length === 0 || instance.withoutData) return 0;
  instance.allocated = true;
  const address = instance.wasm.malloc(length) >>> 0;
  if (address === 0) return -1;
  instance.copies.push(address);
  new Uint8Array(instance.memory.buffer, address, length).set(
    new Uint8Array(viewBuffer.call(view), viewByteOffset.call(view), length),
  );
  return address;
}

function typedArrayInfo(instance, original) {
  return function napi_get_typedarray_info(env, value, type, length, data, arraybuffer, byteOffset) {
    const status = original.call(this, env, value, type, length, 0, arraybuffer, byteOffset);
    if (status !== NAPI_OK || !data) return status;
    const envObject = instance.envObject(env);
    let address;
    try {
      address = copyIn(instance, instance.context.handleStore.get(value).value);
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
function externalArrayBuffer(instance, env, data, byteLength, finalize, hint, resultOut) {
  const envObject = instance.envObject(env);
  if (!envObject) return NAPI_INVALID_ARG;
  if (!resultOut) return envObject.setLastError(NAPI_INVALID_ARG);
  if (!envObject.tryCatch.isEmpty()) return envObject.setLastError(NAPI_PENDING_EXCEPTION);
  data >>>= 0;
  byteLength >>>= 0;
  instance.allocated = true;
  if (data + byteLength > instance.memory.buffer.byteLength) return envObject.setLastError(NAPI_INVALID_ARG);
  let buffer;
  try {
    buffer = new ArrayBuffer(byteLength);
  } catch {
    return envObject.setLastError(NAPI_GENERIC_FAILURE);
  }
  new Uint8Array(buffer).set(new Uint8Array(instance.memory.buffer, data, byteLength));
  const id = instance.context.addToCurrentScope(buffer).id;
  new DataView(instance.memory.buffer).setUint32(resultOut >>> 0, id, true);
  if (finalize) instance.wasm.__indirect_function_table.get(finalize)(env, data, hint);
  return envObject.clearLastError();
}

// Replaces the calls above in `napi`, the Node-API import namespace that emnapi built for one
// instance (its overwriteImports option). `instance` is the runtime's Instance: its context, memory,
// module exports (malloc, free, the function table), the copies of the call that runs, and its
// counters. onExternalMemory(change): the module reported `change` bytes more (or less) held by objects.
function overrideNodeApi(napi, instance, onExternalMemory) {
  // Another emnapi than the pinned one (an override in the application's package.json) may lack one:
  // refuse to run on half of these replacements rather than misbehave.
  const absent = REPLACED.filter((name) => typeof napi[name] !== 'function');
  if (absent.length > 0) {
    throw codedError(
      codes.glue,
      `validator-shuffle: the installed emnapi has no ${absent.join(', ')}, which the WebAssembly build replaces; ` +
        'install the @emnapi/core and @emnapi/runtime versions validator-shuffle names in its package.json.',
    );
  }
  refuseInsteadOfThrowing(napi);
  napi.napi_get_typedarray_info = typedArrayInfo(instance, napi.napi_get_typedarray_info);
  napi.napi_create_external_arraybuffer = (...args) => externalArrayBuffer(instance, ...args);
  Object.assign(napi, numberCalls(instance));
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
}

// Every import replaced here.
const REPLACED = [
  ...COPYING_CALLS,
  'napi_get_typedarray_info',
  'napi_create_external_arraybuffer',
  'napi_get_value_uint32',
  'napi_get_value_int32',
  'napi_get_value_double',
  'napi_create_uint32',
  'napi_create_int32',
  'napi_adjust_external_memory',
];

module.exports = { REPLACED, overrideNodeApi };

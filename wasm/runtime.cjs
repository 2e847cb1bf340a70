'use strict';

// Instantiates the WebAssembly build of the add-on through emnapi's Node-API implementation. Shared
// by the Node.js loader (index.cjs) and the browser entry, so it touches no host API itself: output
// and environment come in as options.

const { instantiateNapiModule, instantiateNapiModuleSync } = require('@emnapi/core');
const { getDefaultContext } = require('@emnapi/runtime');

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

// emnapi copies typed arrays between JavaScript and the module's memory as bytes, and the module
// reads them little-endian, as WebAssembly always does. On a big-endian host (s390x) the shuffles
// would still come out right (they only move whole values) but every selection would weigh the wrong
// balances and answer wrongly without a word, so the build refuses to load there; the native binary
// serves such a host.
const BIG_ENDIAN = 'VALIDATOR_SHUFFLE_WASM_BIG_ENDIAN';

function refuseBigEndian() {
  if (new Uint8Array(new Uint16Array([1]).buffer)[0] === 1) return;
  throw Object.assign(
    new Error(
      'validator-shuffle: the WebAssembly build does not run on a big-endian host: the typed arrays it is ' +
        'given would be read in the wrong byte order, and selections would give wrong answers. Use the native ' +
        'add-on here (the prebuilt linux-s390x binary, or `npm run build` in the package folder).',
    ),
    { code: BIG_ENDIAN },
  );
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

// The host copies typed arrays into the module's memory and back out, and says so by throwing when
// that memory or the engine's runs out. A throw unwinding through the module would skip its cleanup,
// so these calls return napi_generic_failure instead, and the binding reports a coded Error.
const NAPI_GENERIC_FAILURE = 9;
const COPYING_CALLS = [
  'napi_get_typedarray_info',
  'napi_get_arraybuffer_info',
  'napi_get_buffer_info',
  'napi_get_dataview_info',
  'napi_create_arraybuffer',
  'napi_create_external_arraybuffer',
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

function napiOptions(module, options) {
  refuseBigEndian();
  const memory = new WebAssembly.Memory({
    initial: INITIAL_MEMORY_PAGES,
    ...(options.maximumPages ? { maximum: options.maximumPages } : {}),
  });
  return {
    context: getDefaultContext(),
    overwriteImports(importObject) {
      importObject.env.memory = memory;
      refuseInsteadOfThrowing(importObject.napi);
      importObject.wasi_snapshot_preview1 = wasiImports(module, () => memory, options);
      return importObject;
    },
    // A reactor runs its static constructors from _initialize, which only a WASI host would call.
    beforeInit({ instance }) {
      instance.exports._initialize();
    },
  };
}

// options: { write(fd, bytes), env: {NAME: value}, maximumPages }
function instantiateSync(module, options = {}) {
  return instantiateNapiModuleSync(module, napiOptions(module, options)).napiModule.exports;
}

async function instantiate(module, options = {}) {
  return (await instantiateNapiModule(module, napiOptions(module, options))).napiModule.exports;
}

module.exports = { INITIAL_MEMORY_PAGES, simdSupported, refuseBigEndian, instantiate, instantiateSync };

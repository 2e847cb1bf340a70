'use strict';

// The WebAssembly build's own errors: plain Error objects with a `code` of ours, a message that
// says what failed and what to do, and the engine's error as `cause`.

const PACKAGE = 'validator-shuffle';

const codes = {
  // Loading
  missing: 'ERR_VALIDATOR_SHUFFLE_WASM_MISSING',
  denied: 'ERR_VALIDATOR_SHUFFLE_WASM_DENIED',
  invalid: 'ERR_VALIDATOR_SHUFFLE_WASM_INVALID',
  memory: 'ERR_VALIDATOR_SHUFFLE_WASM_MEMORY',
  bigEndian: 'ERR_VALIDATOR_SHUFFLE_WASM_BIG_ENDIAN',
  glue: 'ERR_VALIDATOR_SHUFFLE_WASM_GLUE',
  // Calls
  trap: 'ERR_VALIDATOR_SHUFFLE_WASM_TRAP',
  worker: 'ERR_VALIDATOR_SHUFFLE_WASM_WORKER',
};

function codedError(code, message, cause) {
  const error = cause === undefined ? new Error(message) : new Error(message, { cause });
  error.code = code;
  return error;
}

const describe = (error) => (error && error.message ? `${error.name || 'Error'}: ${error.message}` : String(error));

// A trap (an abort, an access outside the module's memory) leaves the module's own state unknown,
// so the instance it happened in is dropped; the next call gets a new one.
function trapError(name, cause) {
  return codedError(
    codes.trap,
    `${PACKAGE}: the WebAssembly module stopped with a fault in ${name} (${describe(cause)}). That instance ` +
      'has been replaced, and later calls run on a new one. This is a fault in validator-shuffle: please ' +
      'report it with the call that caused it.',
    cause,
  );
}

// An async call's copy of its arguments that cannot be made rejects as the native one does: the
// binding's own code and message for an allocation, whatever else went wrong as the cause.
function copyError(what, bytes, cause) {
  return codedError('GenericFailure', `Could not allocate ${bytes} bytes for ${what}`, cause);
}

function workerError(cause) {
  return codedError(
    codes.worker,
    `${PACKAGE}: the worker thread running this asynchronous shuffle ended before it finished ` +
      `(${describe(cause)}). Later calls start a new worker.`,
    cause,
  );
}

// WebAssembly.Memory() reserves address space for the largest memory a module may grow to (8 GiB or
// more on 64-bit engines, guard regions included); a process limited below that cannot make one.
function memoryError(cause) {
  return codedError(
    codes.memory,
    `${PACKAGE}: the WebAssembly build could not reserve its memory (${describe(cause)}). Engines reserve ` +
      'several GiB of address space for each WebAssembly memory: raise the address-space limit of the ' +
      'process (`ulimit -v`, a container or systemd limit), or use the native add-on on this platform.',
    cause,
  );
}

function invalidModuleError(file, size, cause) {
  return codedError(
    codes.invalid,
    `${PACKAGE}: the WebAssembly build ${file} (${size} bytes) is not a valid module (${describe(cause)}); ` +
      `the file is cut short or damaged. Reinstall ${PACKAGE} (remove node_modules/${PACKAGE} and run the ` +
      'package manager again); in a checkout, run `npm run build:wasm`.',
    cause,
  );
}

function bigEndianError() {
  return codedError(
    codes.bigEndian,
    `${PACKAGE}: the WebAssembly build does not run on a big-endian host: it exchanges numbers with its ` +
      'module as little-endian bytes, so selections would come out wrong. Use the native add-on here ' +
      '(a prebuilt binary, or `npm run build` in the package folder).',
  );
}

module.exports = {
  PACKAGE,
  bigEndianError,
  codedError,
  codes,
  copyError,
  describe,
  invalidModuleError,
  memoryError,
  trapError,
  workerError,
};

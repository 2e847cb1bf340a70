'use strict';

// The WebAssembly build for Node.js, Bun and Deno: loads the .wasm beside this file synchronously
// and exports the same object the native add-on does. The SIMD128 build is taken where the engine
// validates SIMD, else the baseline one; VALIDATOR_SHUFFLE_WASM_SIMD=0 takes the baseline anyway.

const fs = require('node:fs');
const path = require('node:path');
const { instantiateSync, refuseBigEndian, simdSupported } = require('./runtime.cjs');

// Before the file is read: on such a host, that is the reason it cannot load.
refuseBigEndian();

const useSimd = process.env.VALIDATOR_SHUFFLE_WASM_SIMD !== '0' && simdSupported();
const file = path.join(__dirname, useSimd ? 'validator_shuffle.simd.wasm' : 'validator_shuffle.wasm');

let bytes;
try {
  bytes = fs.readFileSync(file);
} catch (error) {
  throw new Error(
    `validator-shuffle: the WebAssembly build ${file} is missing (in a checkout, \`npm run build:wasm\` makes it)`,
    { cause: error },
  );
}

// The module's own settings (kernel choices) reach it as its environment; nothing else does. The
// native add-on reads them once per process, and each worker here has an instance of its own, so the
// first load's snapshot is handed down to the workers started after it.
function settings() {
  let threads = null;
  try {
    threads = require('node:worker_threads');
  } catch {
    // No worker threads in this runtime: every load is the first.
  }
  const key = 'validator-shuffle:settings';
  const inherited = threads?.getEnvironmentData?.(key);
  if (inherited) return inherited;
  const env = {};
  for (const [name, value] of Object.entries(process.env)) if (name.startsWith('VALIDATOR_SHUFFLE_')) env[name] = value;
  threads?.setEnvironmentData?.(key, env);
  return env;
}
const env = settings();

module.exports = instantiateSync(new WebAssembly.Module(bytes), {
  env,
  write(fd, data) {
    try {
      fs.writeSync(fd, data);
    } catch {
      // A closed stdout or stderr must not turn a diagnostic into a second failure.
    }
  },
});

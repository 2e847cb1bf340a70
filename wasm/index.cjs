'use strict';

// The WebAssembly build for Node.js, Bun and Deno: loads the .wasm beside this file synchronously
// and exports the same export table the native add-on does. The SIMD128 build is taken where the
// engine validates SIMD and the file is there, else the baseline one; VALIDATOR_SHUFFLE_WASM_SIMD=0
// takes the baseline anyway. Async calls run on a small pool of worker threads (pool.cjs), each with
// an instance of its own.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { simdSupported } = require('./runtime.cjs');
const { controllerOf, createAddon } = require('./addon.cjs');
const { bigEndianError, codedError, codes, describe, invalidModuleError, PACKAGE } = require('./errors.cjs');

// The one place where a host is turned away before anything is read.
if (os.endianness() === 'BE') throw bigEndianError();

const baseline = path.join(__dirname, 'validator_shuffle.wasm');
const simd = path.join(__dirname, 'validator_shuffle.simd.wasm');

// Only a file that is not there counts as missing: one that cannot be read must say so when read.
const missing = (file) => {
  try {
    fs.statSync(file);
    return false;
  } catch (error) {
    return Boolean(error) && error.code === 'ENOENT';
  }
};

// Deno refuses a read without --allow-read with its own error classes; Node.js's permission model
// and the file system say EACCES or ERR_ACCESS_DENIED.
function isDenied(error) {
  if (!error) return false;
  if (error.name === 'NotCapable' || error.name === 'PermissionDenied') return true;
  return error.code === 'EACCES' || error.code === 'EPERM' || error.code === 'ERR_ACCESS_DENIED';
}

function readModule(file) {
  try {
    return fs.readFileSync(file);
  } catch (error) {
    if (isDenied(error)) {
      const fix = process.versions.deno
        ? `run Deno with --allow-read (at least --allow-read=${path.dirname(file)})`
        : 'let this process read the package folder (with --permission, --allow-fs-read)';
      throw codedError(codes.denied, `${PACKAGE}: reading the WebAssembly build ${file} was denied (${describe(error)}): ${fix}.`, error);
    }
    throw codedError(
      codes.missing,
      `${PACKAGE}: the WebAssembly build ${file} is missing (${describe(error)}). Reinstall ${PACKAGE}; in a ` +
        'checkout, `npm run build:wasm` makes it.',
      error,
    );
  }
}

// The module's own settings (threads, kernels) reach it as its environment; nothing else does. A
// runtime that denies the environment (Deno without --allow-env) leaves them unset, and the
// package's loader says so.
const VARIABLES = ['VALIDATOR_SHUFFLE_THREADS', 'VALIDATOR_SHUFFLE_SHA256', 'VALIDATOR_SHUFFLE_WALK', 'VALIDATOR_SHUFFLE_WASM_SIMD'];
// Asked first: reading a denied variable throws, or prompts on a terminal.
function denoDenies(name) {
  const permissions = globalThis.Deno?.permissions;
  if (!permissions || typeof permissions.querySync !== 'function') return false;
  try {
    return permissions.querySync({ name: 'env', variable: name }).state !== 'granted';
  } catch {
    return false;
  }
}
function ownVariables() {
  const env = {};
  for (const name of VARIABLES) {
    if (denoDenies(name)) continue;
    try {
      const value = process.env[name];
      if (value !== undefined) env[name] = value;
    } catch {
      // Not to be read here.
    }
  }
  return env;
}
const variables = ownVariables();

const file = variables.VALIDATOR_SHUFFLE_WASM_SIMD !== '0' && simdSupported() && !missing(simd) ? simd : baseline;
const bytes = readModule(file);
let compiled;
try {
  compiled = new WebAssembly.Module(bytes);
} catch (error) {
  throw invalidModuleError(file, bytes.length, error);
}

// The native add-on reads its settings once per process, and each worker thread here has an
// instance of its own, so the first load's snapshot is handed down to the workers started after it.
let threads = null;
try {
  threads = require('node:worker_threads');
} catch {
  // No worker threads in this runtime: every load is the first, and async calls stay on this thread.
}
function settings() {
  const key = 'validator-shuffle:settings';
  const inherited = threads?.getEnvironmentData?.(key);
  if (inherited) return inherited;
  threads?.setEnvironmentData?.(key, variables);
  return variables;
}

function write(fd, data) {
  try {
    fs.writeSync(fd, data);
  } catch {
    // A closed stdout or stderr must not turn a diagnostic into a second failure.
  }
}

const workerFile = path.join(__dirname, 'worker.cjs');
function startWorker() {
  const worker = new threads.Worker(workerFile);
  return {
    post: (message, transfer) => worker.postMessage(message, transfer),
    onMessage: (fn) => worker.on('message', fn),
    onError(fn) {
      worker.on('error', fn);
      worker.on('exit', (code) => fn(new Error(`the worker exited with code ${code}`)));
    },
    ref: () => worker.ref(),
    unref: () => worker.unref(),
    terminate: () => worker.terminate(),
  };
}

const cores = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length || 1;

const addon = createAddon({
  module: compiled,
  instanceOptions: { env: settings(), write },
  startWorker: threads && typeof threads.Worker === 'function' && !missing(workerFile) ? startWorker : null,
  // Like libuv's pool for the native async calls, but leaving a core to the calling thread.
  poolSize: Math.min(4, Math.max(1, cores - 1)),
});
// Where the native add-on leaves its load report, for the package's loader to take (loader/report.js).
const report = controllerOf(addon).report;
if (report) Object.defineProperty(addon, Symbol.for('validator-shuffle.load-report'), { value: report, configurable: true });

module.exports = addon;

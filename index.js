'use strict';

// Loads the add-on and exports exactly its export object. In order:
//   1. the binary that VALIDATOR_SHUFFLE_NATIVE_PATH names, when it is set;
//   2. the prebuilt binary for this platform: its row of targets.js, for the C library this process
//      runs on (loader/libc.js), opened only if it matches what packing recorded (loader/record.js);
//   3. a local build from source (build/Release, then build/Debug);
//   4. the WebAssembly build (wasm/index.cjs), also chosen up front by VALIDATOR_SHUFFLE_FORCE_WASM=1;
// and otherwise throws an Error that says what was tried and what to do (loader/diagnosis.js). No
// binary is opened whose own headers reach past its end (loader/binary.js), and a native load that
// hands back less than the whole export table counts as failed (loader/report.js). When this
// platform has a prebuilt binary and the WebAssembly build stands in for it, a coded process warning
// says so. What was loaded is reported through validator-shuffle/loaded (loader/state.js), not on
// the exports; settings that mean nothing are reported, never fatal (loader/settings.js).
//
// The prebuilt binaries are the rows of targets.js, each named there by a literal require(), so that
// bundlers (esbuild with --loader:.node=copy, webpack with a .node loader) see it and carry it along.
// Paths known only at run time go through process.dlopen, which no bundler rewrites.

const fs = require('node:fs');
const path = require('node:path');

const TARGETS = require('./targets.js');
const { checkRecorded } = require('./loader/record.js');
const { incompleteExports, takeReport } = require('./loader/report.js');
const settings = require('./loader/settings.js');
const loadState = require('./loader/state.js');

const here = typeof __dirname === 'string' ? __dirname : null;

// The C library this process runs on, asked of the process itself (loader/libc.js).
const libc = process.platform === 'linux' ? require('./loader/libc.js').processLibc().libc : null;
// This platform's row of the target table, or undefined when the package has no binary for it.
const prebuilt = TARGETS.find((t) => t.platform === process.platform && t.arch === process.arch && t.libc === libc);

// The loader's costs are paid on every start, so what a plain load of a recorded prebuilt binary
// does not need is required only when it is: the header check, and the words for a failure.
let diagnosed = null;
function diagnosis() {
  diagnosed ??= require('./loader/diagnosis.js').createDiagnosis({ here, libc, targets: TARGETS });
  return diagnosed;
}
function checkHeaders(file, name) {
  return require('./loader/binary.js').checkHeaders(file, name);
}

function exists(file) {
  try {
    return fs.existsSync(file);
  } catch {
    return false;
  }
}

function dlopen(file) {
  const module = { exports: {} };
  process.dlopen(module, path.toNamespacedPath(path.resolve(file)));
  return module.exports;
}

// A native load hands back the whole export object, or fails: never a part of one.
function whole(addon) {
  const incomplete = incompleteExports(addon);
  if (incomplete) throw incomplete;
  return addon;
}

function requireWasm() {
  return require('./wasm/index.cjs');
}

// The module wasm/index.cjs takes: the SIMD one where the engine has SIMD and it is there, else the
// baseline one. Null inside a bundle, which has no wasm/ folder of the package's.
function wasmModuleFile() {
  if (!here) return null;
  const simd = path.join(here, 'wasm', 'validator_shuffle.simd.wasm');
  const baseline = path.join(here, 'wasm', 'validator_shuffle.wasm');
  const meanings = { 1: 'the SIMD build where the engine has SIMD', 0: 'the baseline build' };
  let useSimd = settings.flag('VALIDATOR_SHUFFLE_WASM_SIMD', meanings) !== '0';
  try {
    useSimd = useSimd && require('./wasm/runtime.cjs').simdSupported();
  } catch {
    useSimd = false;
  }
  if (useSimd && exists(simd)) return simd;
  return exists(baseline) ? baseline : null;
}

function load() {
  const meanings = { 1: 'the WebAssembly build', 0: 'the default order' };
  if (settings.flag('VALIDATOR_SHUFFLE_FORCE_WASM', meanings) === '1') {
    try {
      return { addon: requireWasm(), source: 'wasm', file: wasmModuleFile() };
    } catch (error) {
      throw diagnosis().forcedWasmError(error);
    }
  }

  const override = settings.read('VALIDATOR_SHUFFLE_NATIVE_PATH');
  if (override) {
    try {
      const damage = checkHeaders(override);
      if (damage) throw damage;
      return { addon: whole(dlopen(override)), source: 'override', file: path.resolve(override) };
    } catch (error) {
      throw diagnosis().overrideError(override, error);
    }
  }

  const attempts = [];
  if (prebuilt) {
    // A damaged binary is never opened: mapping one cut short kills the process. In a bundle the
    // binary sits where the bundler put it, under a name of its own, and goes unchecked.
    const checked = here ? checkRecorded(here, prebuilt.file) : { present: false, damage: null };
    const file = checked.present ? path.join(here, prebuilt.file) : null;
    // Without a record for it (none, damaged, or lacking the entry), the file's own headers still say
    // whether it is all there.
    const unrecorded = checked.present && !checked.recorded;
    const damage = checked.damage || (unrecorded ? checkHeaders(file, prebuilt.file) : null);
    if (damage) {
      attempts.push({ kind: 'prebuilt', file: prebuilt.file, error: damage });
    } else {
      try {
        return { addon: whole(prebuilt.load()), source: 'prebuilt', file };
      } catch (error) {
        attempts.push({ kind: 'prebuilt', file: prebuilt.file, error });
      }
    }
  }

  // A build from source in a checkout, or one run later in the installed package (`npm run build`;
  // `npm run build:debug` leaves only build/Debug).
  for (const kind of here ? ['Release', 'Debug'] : []) {
    const local = path.join(here, 'build', kind, 'validator_shuffle.node');
    if (!exists(local)) continue;
    const damage = checkHeaders(local);
    if (damage) {
      attempts.push({ kind: 'local', file: local, error: damage });
      continue;
    }
    try {
      return { addon: whole(dlopen(local)), source: 'local', file: local };
    } catch (error) {
      attempts.push({ kind: 'local', file: local, error });
    }
  }

  let addon;
  try {
    addon = requireWasm();
  } catch (error) {
    const attempt = { kind: 'wasm', file: 'wasm/index.cjs', error };
    if (!diagnosis().isMissing(attempt)) attempts.push(attempt);
    throw diagnosis().loadError(attempts);
  }
  const failed = attempts.find((a) => a.kind === 'prebuilt');
  if (failed) diagnosis().warnFallback(failed);
  return { addon, source: 'wasm', file: wasmModuleFile(), fallback: failed ? { file: failed.file, cause: failed.error } : null };
}

// The add-on's load report comes off the export object here, before anyone else sees it.
function settle({ addon, source, file, fallback = null }) {
  const { kernels, warnings } = takeReport(addon);
  settings.warnAll(warnings);
  // The WebAssembly build's settings go through this runtime's environment; the native add-on reads its own.
  if (source === 'wasm') for (const name of ['VALIDATOR_SHUFFLE_THREADS', 'VALIDATOR_SHUFFLE_SHA256', 'VALIDATOR_SHUFFLE_WALK']) settings.read(name);
  settings.warnDenied();
  loadState.loaded = Object.freeze({
    backend: source === 'wasm' ? 'wasm' : 'native',
    source,
    file,
    target: prebuilt ? prebuilt.target : null,
    libc,
    // Null where the add-on was loaded before in this environment (a cached require), unasked.
    kernels,
    fallback: fallback ? Object.freeze(fallback) : null,
  });
  return addon;
}

module.exports = settle(load());

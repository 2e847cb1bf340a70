'use strict';

// Loads the add-on and exports exactly its export object. In order:
//   1. the binary that VALIDATOR_SHUFFLE_NATIVE_PATH names, when it is set;
//   2. the prebuilt binary for this platform, its row of targets.js;
//   3. a local build from source (build/Release);
//   4. the WebAssembly build (wasm/index.cjs), also chosen up front by VALIDATOR_SHUFFLE_FORCE_WASM=1;
// and otherwise throws an Error that says what was tried and what to do.
//
// The prebuilt binaries are the rows of targets.js, each named there by a literal require(), so that
// bundlers (esbuild with --loader:.node=copy, webpack with a .node loader) see it and carry it along.
// Paths known only at run time go through process.dlopen, which no bundler rewrites.

const fs = require('node:fs');
const path = require('node:path');

const TARGETS = require('./targets.js');

const PACKAGE = 'validator-shuffle';
const here = typeof __dirname === 'string' ? __dirname : null;

// A check that itself fails (a runtime that denies file access) must not hide the load failure.
function exists(file) {
  try {
    return fs.existsSync(file);
  } catch {
    return false;
  }
}

function environment(name) {
  try {
    return process.env[name];
  } catch {
    return undefined;
  }
}

// The musl dynamic loader's presence, as Alpine and other musl systems install it; asking the runtime
// (process.report) costs more than the whole load.
function isMusl() {
  if (process.platform !== 'linux') return false;
  if (exists('/etc/alpine-release')) return true;
  try {
    return fs.readdirSync('/lib').some((name) => name.startsWith('ld-musl-'));
  } catch {
    return false;
  }
}

const libc = process.platform === 'linux' ? (isMusl() ? 'musl' : 'glibc') : null;
// This platform's row of the target table, or undefined when the package has no binary for it.
const prebuilt = TARGETS.find((t) => t.platform === process.platform && t.arch === process.arch && t.libc === libc);

function targetName(t) {
  return t.libc ? `${t.platform}-${t.arch} (${t.libc})` : `${t.platform}-${t.arch}`;
}

function dlopen(file) {
  const module = { exports: {} };
  process.dlopen(module, path.toNamespacedPath(path.resolve(file)));
  return module.exports;
}

function runtimeName() {
  const versions = process.versions;
  if (versions.bun) return `Bun ${versions.bun}`;
  if (versions.deno) return `Deno ${versions.deno}`;
  if (versions.electron) return `Electron ${versions.electron}`;
  return `Node.js ${process.version}`;
}

function platformName() {
  const tuple = `${process.platform}-${process.arch}`;
  return libc ? `${tuple} (${libc})` : tuple;
}

// A literal require of a binary fails with MODULE_NOT_FOUND only when the file is not there.
function isMissing(attempt) {
  const { error } = attempt;
  if (!error || error.code !== 'MODULE_NOT_FOUND') return false;
  return attempt.kind === 'prebuilt' || String(error.message).includes(attempt.file);
}

// Node.js without add-ons (--no-addons, or --permission without --allow-addons) and Deno without
// --allow-ffi or another permission the loader needs refuse before any binary is opened.
function isRefusedByRuntime(error) {
  if (!error) return false;
  if (error.code === 'ERR_DLOPEN_DISABLED') return true;
  if (error.name === 'NotCapable' || error.name === 'PermissionDenied') return true;
  return /--allow-(ffi|read|env)\b/.test(String(error.message));
}

// Inside a bundle the loader no longer sits in its own package folder, beside its package.json.
function isBundled() {
  if (typeof __webpack_require__ === 'function') return true;
  if (!here) return true;
  try {
    return JSON.parse(fs.readFileSync(path.join(here, 'package.json'), 'utf8')).name !== PACKAGE;
  } catch {
    return true;
  }
}

const BUILD_FROM_SOURCE =
  'To build it from source, install a C++20 compiler (g++ or clang++), make and python3, then run ' +
  `\`npm run build\` in ${here || `the ${PACKAGE} package folder`}.`;

function advice(attempts) {
  const refused = attempts.find((a) => isRefusedByRuntime(a.error));
  if (refused) {
    const versions = process.versions;
    let fix;
    if (versions.deno) fix = 'Run Deno with --allow-ffi; the loader also needs --allow-read and --allow-env.';
    else if (versions.bun) fix = 'Do not pass --no-addons to Bun.';
    else fix = 'Do not pass --no-addons to Node.js; with --permission, also pass --allow-addons.';
    return ['This runtime refused to load a native add-on, or denied the loader a permission it needs.', fix];
  }
  const prebuiltAttempt = attempts.find((a) => a.kind === 'prebuilt');
  const broken = attempts.filter((a) => !isMissing(a));
  if (prebuiltAttempt && isMissing(prebuiltAttempt) && isBundled()) {
    return [
      `${PACKAGE} is inside a bundle that does not carry its binary (${prebuiltAttempt.file}).`,
      'Let the bundler copy the .node files: esbuild --loader:.node=copy, or webpack with a loader for ' +
        `.node files (node-loader); or leave ${PACKAGE} out of the bundle (esbuild --external:${PACKAGE}, ` +
        `webpack externals); or point VALIDATOR_SHUFFLE_NATIVE_PATH at the ${prebuiltAttempt.file.split('/').pop()} ` +
        'file.',
    ];
  }
  if (broken.length > 0) {
    return [
      ...broken.map(
        (a) => `The binary ${a.file} exists but could not be loaded (built for another platform, runtime or C library?).`,
      ),
      BUILD_FROM_SOURCE,
    ];
  }
  return [
    `No prebuilt binary for ${platformName()} is in this package (there are binaries for ` +
      `${TARGETS.map(targetName).join(', ')}), and neither a build from source nor the WebAssembly build is present.`,
    BUILD_FROM_SOURCE,
  ];
}

function loadError(attempts) {
  const first = attempts.find((a) => !isMissing(a)) || attempts[0];
  const cause = first ? first.error : new Error(`no binary for ${platformName()} in this package`);
  const lines = [
    `${PACKAGE}: cannot load the native add-on on ${platformName()}, ${runtimeName()}.`,
    `Cause: ${cause && cause.message ? String(cause.message).trim() : String(cause)}`,
    ...advice(attempts),
  ];
  return new Error(lines.join('\n'), { cause });
}

// The add-on itself refuses to load when VALIDATOR_SHUFFLE_SHA256 or VALIDATOR_SHUFFLE_WALK names a
// kernel it cannot use, or VALIDATOR_SHUFFLE_THREADS holds no thread count; that message already
// says what to do, and no other build may stand in.
function isSettingRefusal(error) {
  return Boolean(error) && error.code === 'InvalidArg' && /^VALIDATOR_SHUFFLE_(SHA256|WALK|THREADS)=/.test(error.message);
}

function requireWasm() {
  return require('./wasm/index.cjs');
}

function load() {
  if (environment('VALIDATOR_SHUFFLE_FORCE_WASM') === '1') {
    try {
      return requireWasm();
    } catch (error) {
      // Errors of the WebAssembly build itself (a refused kernel, a failed allocation) pass unchanged.
      if (!isMissing({ kind: 'wasm', file: 'wasm/index.cjs', error })) throw error;
      throw new Error(
        `${PACKAGE}: VALIDATOR_SHUFFLE_FORCE_WASM=1 asks for the WebAssembly build, which could not be loaded.\n` +
          `Cause: ${String(error && error.message).trim()}`,
        { cause: error },
      );
    }
  }

  const override = environment('VALIDATOR_SHUFFLE_NATIVE_PATH');
  if (override) {
    try {
      return dlopen(override);
    } catch (error) {
      if (isSettingRefusal(error)) throw error;
      throw new Error(
        `${PACKAGE}: cannot load the binary that VALIDATOR_SHUFFLE_NATIVE_PATH names (${override}) on ` +
          `${platformName()}, ${runtimeName()}.\nCause: ${String(error && error.message).trim()}`,
        { cause: error },
      );
    }
  }

  const attempts = [];
  if (prebuilt) {
    try {
      return prebuilt.load();
    } catch (error) {
      if (isSettingRefusal(error)) throw error;
      attempts.push({ kind: 'prebuilt', file: prebuilt.file, error });
    }
  }

  // A build from source in a checkout, or one run later in the installed package (`npm run build`;
  // `npm run build:debug` leaves only build/Debug).
  for (const kind of here ? ['Release', 'Debug'] : []) {
    const local = path.join(here, 'build', kind, 'validator_shuffle.node');
    if (exists(local)) {
      try {
        return dlopen(local);
      } catch (error) {
        if (isSettingRefusal(error)) throw error;
        attempts.push({ kind: 'local', file: local, error });
      }
    }
  }

  try {
    return requireWasm();
  } catch (error) {
    if (isSettingRefusal(error)) throw error;
    const attempt = { kind: 'wasm', file: 'wasm/index.cjs', error };
    if (!isMissing(attempt)) attempts.push(attempt);
  }
  throw loadError(attempts);
}

module.exports = load();

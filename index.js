'use strict';

// Loads the compiled add-on and exports exactly its export object. node-gyp-build takes a local
// build (build/Release) first, then the prebuilt binary shipped in prebuilds/<platform>-<arch>/.

const fs = require('node:fs');
const path = require('node:path');

function runtimeName() {
  const versions = process.versions;
  if (versions.bun) return `Bun ${versions.bun}`;
  if (versions.deno) return `Deno ${versions.deno}`;
  if (versions.electron) return `Electron ${versions.electron}`;
  return `Node.js ${process.version}`;
}

// A check that itself fails (a runtime that denies file access) must not hide the load failure.
function exists(file) {
  try {
    return fs.existsSync(file);
  } catch {
    return false;
  }
}

function platformName() {
  const tuple = `${process.platform}-${process.arch}`;
  if (process.platform !== 'linux') return tuple;
  // The same test node-gyp-build uses to pick a musl or a glibc binary.
  return `${tuple} (${exists('/etc/alpine-release') ? 'musl' : 'glibc'})`;
}

// Node.js without add-ons (--no-addons, or --permission without --allow-addons) and Deno without
// --allow-ffi or another permission the loader needs refuse before any binary is opened.
function isRefusedByRuntime(error) {
  if (!error) return false;
  if (error.code === 'ERR_DLOPEN_DISABLED') return true;
  if (error.name === 'NotCapable' || error.name === 'PermissionDenied') return true;
  return /--allow-(ffi|read|env)\b/.test(String(error.message));
}

function advice(error, binary) {
  if (isRefusedByRuntime(error)) {
    const versions = process.versions;
    let fix;
    if (versions.deno) fix = 'Run Deno with --allow-ffi; the loader also needs --allow-read and --allow-env.';
    else if (versions.bun) fix = 'Do not pass --no-addons to Bun.';
    else fix = 'Do not pass --no-addons to Node.js; with --permission, also pass --allow-addons.';
    return ['This runtime refused to load a native add-on, or denied the loader a permission it needs.', fix];
  }
  if (error && error.code === 'MODULE_NOT_FOUND' && /node-gyp-build/.test(String(error.message))) {
    return ['Its loader, the node-gyp-build package, is missing: reinstall validator-shuffle with its dependencies.'];
  }
  const rebuild =
    'Install a C++20 compiler (g++ or clang++), make and python3, then run `npm rebuild validator-shuffle` to ' +
    'build it from source with node-gyp; or use a platform that has a prebuilt binary (linux-x64 with glibc).';
  if (/No native build was found/.test(String(error && error.message))) {
    const lines = ['No prebuilt binary matches this platform and no build from source is present.'];
    if (exists(path.join(__dirname, 'build'))) {
      lines.push(
        'A build from source was started at install but left no add-on: its output in the install log says why.',
      );
    } else {
      lines.push(
        'The install script, which builds from source, may have been skipped (--ignore-scripts, or a denied ' +
          'allowScripts entry).',
      );
    }
    lines.push(rebuild);
    return lines;
  }
  return [
    `${binary ? `The binary ${binary}` : 'The binary'} exists but could not be loaded ` +
      '(built for another platform, runtime or C library?).',
    rebuild,
  ];
}

function loadError(cause) {
  let binary = null;
  try {
    binary = require('node-gyp-build').path(__dirname);
  } catch {
    // Only describes the failure; the original error already says why the lookup failed.
  }
  const lines = [
    `validator-shuffle: cannot load the native add-on on ${platformName()}, ${runtimeName()}.`,
    `Cause: ${cause && cause.message ? String(cause.message).trim() : String(cause)}`,
    ...advice(cause, binary),
  ];
  return new Error(lines.join('\n'), { cause });
}

// The add-on itself refuses to load when VALIDATOR_SHUFFLE_SHA256 or VALIDATOR_SHUFFLE_WALK names a
// kernel it cannot use; that message already says what to do.
function isKernelRefusal(error) {
  return Boolean(error) && error.code === 'InvalidArg' && /^VALIDATOR_SHUFFLE_(SHA256|WALK)=/.test(error.message);
}

let addon;
if (process.env.VALIDATOR_SHUFFLE_FORCE_WASM === '1') {
  // The WebAssembly build, and no native binary loaded at all.
  addon = require('./wasm/index.cjs');
} else {
  try {
    addon = require('node-gyp-build')(__dirname);
  } catch (error) {
    if (isKernelRefusal(error)) throw error;
    throw loadError(error);
  }
}

module.exports = addon;

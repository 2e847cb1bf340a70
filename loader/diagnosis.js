'use strict';

// Why a load failed and what to do about it: the loader (index.js) tries each place in order and
// hands what went wrong here, which classifies each failure (missing, damaged, refused by the
// runtime, a bundle without its binary, a missing dependency of the WebAssembly build) and words the
// error or the fallback warning. Nothing here loads anything.
//
// createDiagnosis({ here, libc, targets }) binds it to the loader's package folder (null inside a
// bundle), the C library of the process and the target table; `attempts` are
// { kind: 'prebuilt' | 'local' | 'wasm', file, error }.

const fs = require('node:fs');
const path = require('node:path');

const { warnOnce } = require('./warn.js');

const PACKAGE = 'validator-shuffle';

// A check that itself fails (a runtime that denies file access) must not hide the load failure.
function exists(file) {
  try {
    return fs.existsSync(file);
  } catch {
    return false;
  }
}

function targetName(t) {
  return t.libc ? `${t.platform}-${t.arch} (${t.libc})` : `${t.platform}-${t.arch}`;
}

function createDiagnosis({ here, libc, targets }) {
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
  // For the WebAssembly build, only when wasm/index.cjs itself is absent: a module it requires that is
  // missing (@emnapi/core) names that module on the first line, and index.cjs in the require stack after.
  // For a prebuilt binary, also when a bundler's own loader (webpack's node-loader) opened the file it
  // put in the bundle and found none. glibc says the same of a file that is there but built for another
  // machine, so the file named must really be absent.
  function isMissing(attempt) {
    const { error } = attempt;
    if (!error) return false;
    if (error.code !== 'MODULE_NOT_FOUND') {
      if (attempt.kind !== 'prebuilt') return false;
      const named = /([^\s:]+\.node): cannot open shared object file: No such file/.exec(String(error.message));
      return Boolean(named) && !exists(named[1]);
    }
    return attempt.kind === 'prebuilt' || String(error.message).split('\n')[0].includes(attempt.file);
  }

  // The npm package a MODULE_NOT_FOUND error says is missing, or null.
  function missingPackage(error) {
    if (!error || error.code !== 'MODULE_NOT_FOUND') return null;
    const match = /Cannot find (?:module|package) '((?:@[^/']+\/)?[^./'][^/']*)/.exec(String(error.message));
    return match ? match[1] : null;
  }

  function errorText(error) {
    return String(error && error.message ? error.message : error).trim();
  }

  function isDamaged(error) {
    return Boolean(error) && error.code === 'VALIDATOR_SHUFFLE_DAMAGED_BINARY';
  }

  // Node.js without add-ons (--no-addons, or --permission without --allow-addons) and Deno without
  // --allow-ffi or another permission the loader needs refuse before any binary is opened.
  // The WebAssembly build reports a read that Deno denied as its own error, with Deno's as the cause.
  function isRefusedByRuntime(error) {
    for (let e = error, depth = 0; e && depth < 3; e = e.cause, depth++) {
      if (e.code === 'ERR_DLOPEN_DISABLED') return true;
      if (e.name === 'NotCapable' || e.name === 'PermissionDenied') return true;
      if (/--allow-(ffi|read|env)\b/.test(String(e.message))) return true;
    }
    return false;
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

  const BUILD_STEPS =
    'install a C++20 compiler (g++ or clang++), make and python3, then run ' +
    `\`npm run build\` in ${here || `the ${PACKAGE} package folder`}.`;
  const BUILD_FROM_SOURCE = `To build it from source, ${BUILD_STEPS}`;

  // `errors`: the refusals of each place tried.
  function refusedFix(...errors) {
    const versions = process.versions;
    if (versions.deno) {
      // Deno names the permission it wanted; the WebAssembly build's read of its .wasm needs --allow-read.
      const asked = new Set();
      for (const error of errors) {
        for (let e = error, depth = 0; e && depth < 3; e = e.cause, depth++) {
          for (const [flag] of String(e.message).matchAll(/--allow-(ffi|read|env)\b/g)) asked.add(flag);
        }
      }
      return (
        `Run Deno with ${asked.size > 0 ? [...asked].join(' and ') : '--allow-ffi'}: the loader needs --allow-read and ` +
        '--allow-env, the native add-on --allow-ffi too.'
      );
    }
    if (versions.bun) return 'Do not pass --no-addons to Bun.';
    return 'Do not pass --no-addons to Node.js; with --permission, also pass --allow-addons.';
  }

  // What to do when the WebAssembly build is there but does not load.
  function wasmAdvice(error) {
    if (isRefusedByRuntime(error)) return refusedFix(error);
    const missing = missingPackage(error);
    if (missing) {
      return (
        `The WebAssembly build needs ${missing}, a dependency of ${PACKAGE} that is not installed: install ` +
        `${PACKAGE} with its dependencies (npm install ${PACKAGE}), or, in a bundle, let the bundler include them.`
      );
    }
    // Its own errors say what failed and what to do; anything else gets the package's advice.
    if (String(error && error.message).startsWith(`${PACKAGE}:`)) return null;
    if (error && error.name === 'CompileError') {
      return `The WebAssembly build's .wasm file does not compile (cut short or damaged?): reinstall ${PACKAGE}.`;
    }
    if (error instanceof RangeError) {
      return (
        'The WebAssembly build could not get its memory: raise the limit on address space or memory of this ' +
        'process (ulimit -v), or run where a native binary loads.'
      );
    }
    return `The WebAssembly build could not be loaded: reinstall ${PACKAGE}.`;
  }

  function advice(attempts) {
    const refused = attempts.filter((a) => isRefusedByRuntime(a.error));
    if (refused.length > 0) {
      return [
        'This runtime refused to load a native add-on, or denied the loader a permission it needs.',
        refusedFix(...refused.map((a) => a.error)),
      ];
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
        `To carry the WebAssembly build as a fallback too, copy node_modules/${PACKAGE}/wasm/*.wasm beside the bundle.`,
      ];
    }
    if (broken.length > 0) {
      const lines = [];
      for (const a of broken) {
        if (a.kind === 'wasm') {
          lines.push(`The WebAssembly build could not be loaded either: ${errorText(a.error).split('\n')[0]}`);
          const fix = wasmAdvice(a.error);
          if (fix) lines.push(fix);
        } else if (isDamaged(a.error) && a.kind === 'local') {
          lines.push(`The build ${a.file} is damaged; build it again (\`npm run build\`).`);
        } else if (isDamaged(a.error)) {
          lines.push(`The binary ${a.file} is damaged; reinstall ${PACKAGE} to restore it.`);
        } else {
          lines.push(`The binary ${a.file} exists but could not be loaded (built for another platform, runtime or C library?).`);
        }
      }
      if (broken.some((a) => a.kind !== 'wasm')) lines.push(BUILD_FROM_SOURCE);
      return lines;
    }
    const which = prebuiltAttempt
      ? `: ${prebuiltAttempt.file} has gone missing (reinstall ${PACKAGE} to restore it)`
      : ` (there are binaries for ${targets.map(targetName).join(', ')})`;
    return [
      `No prebuilt binary for ${platformName()} is in this package${which}, and neither a build from source nor ` +
        'the WebAssembly build is present.',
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

  // ERR_VALIDATOR_SHUFFLE_WASM_MISSING, _DENIED, _INVALID, _MEMORY, _BIG_ENDIAN: wasm/errors.cjs.
  function isWasmLoadError(error) {
    return Boolean(error) && typeof error.code === 'string' && error.code.startsWith('ERR_VALIDATOR_SHUFFLE_WASM_');
  }

  const FALLBACK_WARNING = 'VALIDATOR_SHUFFLE_WASM_FALLBACK';

  function fallbackFix(attempt) {
    const { error } = attempt;
    if (isRefusedByRuntime(error)) return refusedFix(error);
    if (isMissing(attempt) && isBundled()) {
      return (
        'Let the bundler copy the .node files (esbuild --loader:.node=copy, webpack with node-loader), or point ' +
        `VALIDATOR_SHUFFLE_NATIVE_PATH at ${attempt.file.split('/').pop()}.`
      );
    }
    if (isMissing(attempt)) return `Reinstall ${PACKAGE}: its package has lost the file.`;
    if (isDamaged(error)) return `Reinstall ${PACKAGE} to restore the file.`;
    return `Reinstall ${PACKAGE}; if the binary still does not load here, build it from source: ${BUILD_STEPS}`;
  }

  // The platform has a prebuilt binary, but the WebAssembly build stands in for it: never silently.
  function warnFallback(attempt) {
    // The first line, or two where the first only introduces the second ("node-loader:").
    const lines = errorText(attempt.error).split('\n');
    const cause = lines[0].endsWith(':') && lines.length > 1 ? `${lines[0]} ${lines[1].trim()}` : lines[0];
    const text =
      `${PACKAGE}: the prebuilt binary ${attempt.file} could not be loaded (${cause}), so the WebAssembly build ` +
      `stands in for it, several times slower. ${fallbackFix(attempt)} To choose the WebAssembly build on purpose ` +
      'and silence this warning, set VALIDATOR_SHUFFLE_FORCE_WASM=1.';
    warnOnce(FALLBACK_WARNING, text);
  }

  // VALIDATOR_SHUFFLE_FORCE_WASM=1 and the WebAssembly build failed: its own coded errors go out as
  // they are, anything else with what to do.
  function forcedWasmError(error) {
    if (isWasmLoadError(error)) return error;
    const missing = isMissing({ kind: 'wasm', file: 'wasm/index.cjs', error });
    const fix = missing ? `The package has no wasm/ folder: reinstall ${PACKAGE}.` : wasmAdvice(error);
    if (!fix) return error;
    return new Error(
      `${PACKAGE}: VALIDATOR_SHUFFLE_FORCE_WASM=1 asks for the WebAssembly build, which could not be loaded ` +
        `on ${platformName()}, ${runtimeName()}.\nCause: ${errorText(error)}\n${fix}`,
      { cause: error },
    );
  }

  // The binary VALIDATOR_SHUFFLE_NATIVE_PATH names failed: no other place stands in for it.
  function overrideError(override, error) {
    return new Error(
      `${PACKAGE}: cannot load the binary that VALIDATOR_SHUFFLE_NATIVE_PATH names (${override}) on ` +
        `${platformName()}, ${runtimeName()}.\nCause: ${String(error && error.message).trim()}`,
      { cause: error },
    );
  }

  return { forcedWasmError, isMissing, loadError, overrideError, warnFallback };
}

module.exports = { FALLBACK_WARNING: 'VALIDATOR_SHUFFLE_WASM_FALLBACK', createDiagnosis };

// Shared test plumbing: the loaded add-on, a seeded generator, the official vectors and error checks.
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

export const addonPath = fileURLToPath(new URL('../../index.js', import.meta.url));
export const addon = createRequire(import.meta.url)(addonPath);

// mulberry32: small, fast and reproducible; every randomised test names its seed.
export function makeRandom(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (limit) => Math.floor(next() * limit);
  return {
    next,
    int,
    pick: (items) => items[int(items.length)],
    bytes: (length) => Uint8Array.from({ length }, () => int(256)),
    uint32s: (length) => Uint32Array.from({ length }, () => int(2 ** 32)),
    shuffle(items) {
      for (let i = items.length - 1; i > 0; i--) {
        const j = int(i + 1);
        [items[i], items[j]] = [items[j], items[i]];
      }
      return items;
    },
  };
}

export function hexToBytes(hex) {
  return Uint8Array.from(Buffer.from(hex.replace(/^0x/, ''), 'hex'));
}

export function loadVectors(name) {
  const file = new URL(`../fixtures/shuffle_${name}.json`, import.meta.url);
  return JSON.parse(readFileSync(file, 'utf8')).map(({ seed, count, mapping }) => ({
    seed: hexToBytes(seed),
    count,
    mapping: Uint32Array.from(mapping),
  }));
}

// The add-on throws plain Error objects (never a subclass) with a string `code`.
export function assertAddonError(error, code, message) {
  assert.ok(error instanceof Error, `expected an Error, got ${error}`);
  assert.equal(
    Object.getPrototypeOf(error),
    Error.prototype,
    `expected a plain Error, got ${error?.constructor?.name}`,
  );
  assert.equal(error.message, message);
  if (code === undefined) assert.equal('code' in error, false, 'expected no code property');
  else assert.equal(error.code, code);
  return true;
}

export function assertThrowsAddon(fn, code, message) {
  assert.throws(fn, (error) => assertAddonError(error, code, message));
}

export async function assertRejectsAddon(promise, code, message) {
  assert.ok(promise instanceof Promise, 'expected a promise');
  await assert.rejects(promise, (error) => assertAddonError(error, code, message));
}

// A typed array of the same type whose elements sit at a non-zero offset inside a larger buffer
// filled with a sentinel, so a read outside the view shows up in the result.
export function embedInLargerBuffer(array, sentinel = 0xff) {
  const Type = array.constructor;
  const before = 3;
  const buffer = new ArrayBuffer((array.length + before + 5) * Type.BYTES_PER_ELEMENT);
  new Uint8Array(buffer).fill(sentinel);
  const view = new Type(buffer, before * Type.BYTES_PER_ELEMENT, array.length);
  view.set(array);
  return view;
}

export function detachedView(Type, length = 8) {
  const buffer = new ArrayBuffer(length * Type.BYTES_PER_ELEMENT);
  const view = new Type(buffer);
  structuredClone(buffer, { transfer: [buffer] });
  assert.equal(view.length, 0);
  return view;
}

// A result must be a fresh Uint32Array that owns a buffer of exactly its own size.
export function assertFreshUint32Array(result, length, ...inputs) {
  assert.ok(result instanceof Uint32Array, `expected a Uint32Array, got ${result}`);
  assert.equal(result.length, length);
  assert.equal(result.byteOffset, 0);
  assert.equal(result.buffer.byteLength, 4 * length);
  for (const input of inputs) {
    assert.notEqual(result, input);
    assert.notEqual(result.buffer, input.buffer);
  }
}

// Under an emulator (qemu-user, as CI runs the other architectures) a child runs many times slower,
// most of all where only the portable kernels run (ppc64, s390x): its time limit is this much longer.
export const emulatorSlowdown = process.env.VSHUFFLE_TEST_EMULATOR ? 4 : 1;

// The run forces the WebAssembly build (CI runs the suite both ways).
export const wasmForced = process.env.VALIDATOR_SHUFFLE_FORCE_WASM === '1';

// A child's script that loads the add-on and prints how that went as one line of JSON: the number
// of exports, or the error's code and message and whether it is a plain Error.
const reportLoad = `
let report;
try {
  const addon = require(ADDON);
  report = { loaded: Object.keys(addon).length };
} catch (error) {
  report = { code: error.code, message: error.message, plain: Object.getPrototypeOf(error) === Error.prototype };
}
console.log(JSON.stringify(report));`;

// Loads the add-on in a child with `env` added to the environment (see runInChild) and returns its
// report.
export function loadReport(env) {
  const child = runInChild(reportLoad, { env });
  assertChildOk(child);
  return JSON.parse(child.stdout);
}

// Runs `source` as a CommonJS script in a separate node process, so that a crash of the add-on fails
// the test that caused it instead of the runner. `ADDON` in the script is the add-on's path.
// `env` adds to (or, with undefined, removes from) the parent's environment.
export function runInChild(source, { args = [], nodeOptions = [], env = {}, timeout = 60_000 } = {}) {
  const script = `const ADDON = ${JSON.stringify(addonPath)};\n${source}`;
  const childEnv = { ...process.env, ...env };
  for (const [key, value] of Object.entries(env)) if (value === undefined) delete childEnv[key];
  const run = () =>
    spawnSync(process.execPath, [...nodeOptions, '-e', script, ...args], {
      encoding: 'utf8',
      timeout: timeout * emulatorSlowdown,
      env: childEnv,
    });
  let child = run();
  // Under wine on a small machine, starting a process now and then fails with UNKNOWN before it
  // runs anything: one more try, so that only a child that ran can fail a test.
  if (child.error?.code === 'UNKNOWN' && process.platform === 'win32') child = run();
  return { status: child.status, signal: child.signal, stdout: child.stdout, stderr: child.stderr, error: child.error };
}

// The same without blocking the runner, so that the tests of a file can run their children at once.
export function runInChildAsync(source, { args = [], nodeOptions = [], env = {}, timeout = 120_000 } = {}) {
  const script = `const ADDON = ${JSON.stringify(addonPath)};\n${source}`;
  const childEnv = { ...process.env, ...env };
  for (const [key, value] of Object.entries(env)) if (value === undefined) delete childEnv[key];
  return new Promise((resolve) => {
    execFile(
      process.execPath,
      [...nodeOptions, '-e', script, ...args],
      { encoding: 'utf8', timeout: timeout * emulatorSlowdown, env: childEnv, maxBuffer: 64 << 20 },
      (error, stdout, stderr) => {
        const failed = error && typeof error.code !== 'number' && !error.signal ? error : undefined;
        resolve({
          status: error ? (typeof error.code === 'number' ? error.code : null) : 0,
          signal: error?.signal ?? null,
          stdout,
          stderr,
          error: failed,
        });
      },
    );
  });
}

export function assertChildOk(child) {
  const details = `status ${child.status}, signal ${child.signal}\nstdout: ${child.stdout}\nstderr: ${child.stderr}`;
  assert.equal(child.error, undefined, details);
  assert.equal(child.signal, null, details);
  assert.equal(child.status, 0, details);
}

// What the WebAssembly tests share: where the build is, whether it can run here, and an export
// object over one module with its outcomes in a comparable form.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
export const repo = fileURLToPath(new URL('../..', import.meta.url));
export const wasmDir = path.join(repo, 'wasm');
export const wasmLoader = path.join(wasmDir, 'index.cjs');
export const builds = ['validator_shuffle.wasm', 'validator_shuffle.simd.wasm'];
const missing = builds.filter((file) => !existsSync(path.join(wasmDir, file)));
export const bigEndian = os.endianness() === 'BE';
// A checkout without the wasm32 toolchain has no modules; CI always builds them. A big-endian host
// (s390x) is refused by the build's loader, which wasm-loader.test.mjs checks there.
export const skip = bigEndian
  ? 'the WebAssembly build refuses a big-endian host'
  : missing.length && !process.env.CI
    ? `not built (${missing.join(', ')}): npm run build:wasm`
    : false;

export const { simdSupported } = require('../../wasm/runtime.cjs');
export const { controllerOf, createAddon } = require('../../wasm/addon.cjs');
// Engines without SIMD128 (ppc64le's Node.js under qemu, say) cannot compile the SIMD module at all.
export const simdSkip = simdSupported() ? false : 'this engine has no SIMD128, so the SIMD module cannot run here';
export const compile = (file) => new WebAssembly.Module(readFileSync(path.join(wasmDir, file)));
export const defaultBuild = simdSupported() ? builds[1] : builds[0];

// An export object over one module with no worker pool: its async calls settle on this thread.
export function load(file, instanceOptions) {
  return createAddon({ module: compile(file), instanceOptions });
}

export function outcome(fn) {
  try {
    const value = fn();
    return { value: ArrayBuffer.isView(value) ? Array.from(value) : value };
  } catch (error) {
    return { error: { code: error.code, message: error.message, plain: Object.getPrototypeOf(error) === Error.prototype } };
  }
}

export async function asyncOutcome(fn) {
  let promise;
  try {
    promise = fn();
  } catch (error) {
    return { thrown: outcome(() => { throw error; }).error };
  }
  assert.ok(promise instanceof Promise, 'expected a promise');
  try {
    return await promise.then((value) => outcome(() => value));
  } catch (error) {
    return { rejected: outcome(() => { throw error; }).error };
  }
}

export const seedOf = (n) => Uint8Array.from({ length: 32 }, (_, i) => (i * 29 + n) & 255);

// The WebAssembly build's loader: what it says when something it needs is missing or wrong, and its
// refusal of a big-endian host.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { addon, assertChildOk, runInChild } from './helpers/util.mjs';
import { repo, wasmDir, wasmLoader, builds, bigEndian, skip } from './helpers/wasm.mjs';

const require = createRequire(import.meta.url);

// The loader's own failures: each in a child, on a scratch copy of wasm/ laid out for it. The copies
// sit inside the checkout, so that they find its node_modules (emnapi) without a link, which not
// every file system makes.
describe('the WebAssembly loader says what failed and what to do', { skip }, () => {
  mkdirSync(path.join(repo, '.cache'), { recursive: true });
  const scratch = mkdtempSync(path.join(repo, '.cache', 'wasm-loader-'));
  after(() => rmSync(scratch, { recursive: true, force: true }));
  let count = 0;
  function layout(files) {
    const dir = path.join(scratch, `case-${count++}`);
    cpSync(wasmDir, path.join(dir, 'wasm'), { recursive: true, filter: (source) => !source.endsWith('.wasm') });
    for (const [file, content] of Object.entries(files)) {
      const target = path.join(dir, 'wasm', file);
      if (content === 'real') cpSync(path.join(wasmDir, file), target);
      else writeFileSync(target, content);
    }
    return path.join(dir, 'wasm', 'index.cjs');
  }
  const truncated = (file) => readFileSync(path.join(wasmDir, file)).subarray(0, 40_000);
  const prlimit = spawnSync('sh', ['-c', 'command -v prlimit']).status === 0;

  const cases = [
    {
      name: 'only the baseline module there: it loads',
      files: { 'validator_shuffle.wasm': 'real' },
      loads: true,
    },
    {
      name: 'no module at all',
      files: {},
      code: 'ERR_VALIDATOR_SHUFFLE_WASM_MISSING',
      message: /^validator-shuffle: the WebAssembly build .*validator_shuffle\.wasm is missing .*npm run build:wasm/s,
      cause: 'Error',
    },
    {
      name: 'a module cut short',
      files: { 'validator_shuffle.wasm': truncated(builds[0]), 'validator_shuffle.simd.wasm': truncated(builds[1]) },
      code: 'ERR_VALIDATOR_SHUFFLE_WASM_INVALID',
      message: /^validator-shuffle: the WebAssembly build .*\.wasm \(40000 bytes\) is not a valid module .*Reinstall validator-shuffle/s,
      cause: 'CompileError',
    },
    {
      name: "a read the runtime refuses (Deno's NotCapable without --allow-read)",
      files: { 'validator_shuffle.wasm': 'real', 'validator_shuffle.simd.wasm': 'real' },
      before: `
        process.versions.deno = '2.0.0';
        const fs = require('node:fs');
        const read = fs.readFileSync;
        fs.readFileSync = (file, ...rest) => {
          if (String(file).endsWith('.wasm')) { const e = new Error('Requires read access to "' + file + '", run again with the --allow-read flag'); e.name = 'NotCapable'; throw e; }
          return read(file, ...rest);
        };`,
      code: 'ERR_VALIDATOR_SHUFFLE_WASM_DENIED',
      message: /^validator-shuffle: reading the WebAssembly build .* was denied .*run Deno with --allow-read/s,
      cause: 'NotCapable',
    },
    {
      name: 'a big-endian host',
      files: { 'validator_shuffle.wasm': 'real', 'validator_shuffle.simd.wasm': 'real' },
      before: `require('node:os').endianness = () => 'BE';`,
      code: 'ERR_VALIDATOR_SHUFFLE_WASM_BIG_ENDIAN',
      message: /^validator-shuffle: the WebAssembly build does not run on a big-endian host.*native add-on/s,
    },
    {
      name: 'an address-space limit too low for a WebAssembly memory',
      skip:
        (!prlimit && 'no prlimit here') ||
        (process.env.VSHUFFLE_TEST_EMULATOR && 'the limit would be the emulator\'s') ||
        (process.env.VSHUFFLE_TEST_SANITIZER === 'asan' && "AddressSanitizer's shadow memory alone needs more than the limit") ||
        (process.versions.bun && "Bun's engine reserves no more than a WebAssembly memory's size: the limit does not bite") ||
        (Number(process.versions.node.split('.')[0]) >= 24 && 'on Node.js 24 and 26 this limit does not stop the reservation (the build loads)'),
      files: { 'validator_shuffle.wasm': 'real', 'validator_shuffle.simd.wasm': 'real' },
      // Enough for Node.js itself, not for the memory reservation a WebAssembly memory makes.
      prefix: ['prlimit', `--as=${6 * 2 ** 30}`],
      code: 'ERR_VALIDATOR_SHUFFLE_WASM_MEMORY',
      message: /^validator-shuffle: the WebAssembly build could not reserve its memory \(RangeError: .*ulimit -v/s,
      cause: 'RangeError',
    },
  ];
  for (const c of cases) {
    test(c.name, { skip: c.skip }, () => {
      const loader = layout(c.files);
      const script = `
        ${c.before || ''}
        try {
          const m = require(${JSON.stringify(loader)});
          const list = Uint32Array.from({ length: 100 }, (_, i) => i);
          console.log(JSON.stringify({ loaded: Array.from(m.shuffleList(list, new Uint8Array(32), 90)) }));
        } catch (error) {
          console.log(JSON.stringify({ code: error.code, message: error.message, plain: Object.getPrototypeOf(error) === Error.prototype, cause: error.cause && error.cause.name }));
        }`;
      const [program, ...args] = [...(c.prefix || []), process.execPath, '-e', script];
      const child = spawnSync(program, args, { encoding: 'utf8', timeout: 60_000 });
      assert.equal(child.status, 0, child.stderr);
      const got = JSON.parse(child.stdout.trim().split('\n').pop());
      if (c.loads) {
        assert.deepEqual(got.loaded, Array.from(addon.shuffleList(Uint32Array.from({ length: 100 }, (_, i) => i), new Uint8Array(32), 90)));
        return;
      }
      assert.equal(got.code, c.code, got.message);
      assert.equal(got.plain, true);
      assert.match(got.message, c.message);
      assert.equal(got.cause, c.cause);
    });
  }
});

// On a real big-endian host, not one that only says so: the loader of the WebAssembly build refuses,
// and so does the package's loader when the build is forced.
test('on a big-endian host the WebAssembly build refuses to load, with a coded Error', { skip: !bigEndian && 'a little-endian host' }, () => {
  const code = 'ERR_VALIDATOR_SHUFFLE_WASM_BIG_ENDIAN';
  assert.throws(() => require(wasmLoader), (error) => error.code === code && /big-endian host/.test(error.message));
  const child = runInChild(
    `
    try {
      require(ADDON);
      console.log(JSON.stringify({ loaded: true }));
    } catch (error) {
      console.log(JSON.stringify({ code: error.code, message: error.message }));
    }
    `,
    { env: { VALIDATOR_SHUFFLE_FORCE_WASM: '1' } },
  );
  assertChildOk(child);
  const forced = JSON.parse(child.stdout);
  assert.equal(forced.code, code, child.stdout);
  assert.match(forced.message, /big-endian host/);
});

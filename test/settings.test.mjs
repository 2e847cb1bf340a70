// Settings that mean nothing never keep the module from loading: each is reported once, with a
// coded process warning that names the variable, the value and what is used instead, and the default
// applies, on the native add-on and the WebAssembly build alike. Each case loads in a child, since
// the add-on reads its settings once per process.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import { describe, test } from 'node:test';

import { addon, wasmForced } from './helpers/util.mjs';
import { loadWithWarnings } from './helpers/load-warnings.mjs';

const require = createRequire(import.meta.url);
const SETTINGS = require('../loader/settings.js').SETTINGS;
const { EXPORT_NAMES } = require('../loader/report.js');
const unset = Object.fromEntries(SETTINGS.map((name) => [name, undefined]));
const CODE = 'VALIDATOR_SHUFFLE_SETTING';

const wasmBuilt =
  os.endianness() === 'LE' && (existsSync(new URL('../wasm/validator_shuffle.wasm', import.meta.url)) || process.env.CI);
const builds = [
  { name: 'native add-on', env: {}, skip: wasmForced ? 'the run forces the WebAssembly build' : false },
  { name: 'WebAssembly build', env: { VALIDATOR_SHUFFLE_FORCE_WASM: '1' }, skip: wasmBuilt ? false : 'the WebAssembly build is not built here' },
];

// [variable, value, what the warning says is used instead, 'wasm' where only that build reads it]
const stray = [
  ['VALIDATOR_SHUFFLE_THREADS', '0', /; the default is used instead: \d+ threads?$/],
  ['VALIDATOR_SHUFFLE_THREADS', '01', /; the default is used instead: \d+ threads?$/],
  ['VALIDATOR_SHUFFLE_THREADS', '4.0', /; the default is used instead: \d+ threads?$/],
  ['VALIDATOR_SHUFFLE_THREADS', ' 4', /; the default is used instead: \d+ threads?$/],
  ['VALIDATOR_SHUFFLE_THREADS', '65', /; the default is used instead: \d+ threads?$/],
  ['VALIDATOR_SHUFFLE_SHA256', 'avx9', /names no SHA-256 kernel of this build; usable here: portable\b.*; the default is used instead: \S+$/],
  ['VALIDATOR_SHUFFLE_SHA256', 'PORTABLE', /names no SHA-256 kernel of this build; .*; the default is used instead: \S+$/],
  ['VALIDATOR_SHUFFLE_WALK', 'foo', /names no swap walk of this build; usable here: scalar\b.*; the default is used instead: \S+$/],
  // Read only where the WebAssembly build loads.
  ['VALIDATOR_SHUFFLE_WASM_SIMD', 'no', /is neither 1 \(.*\) nor 0 \(.*\); the default is used instead, as if it were unset$/, 'wasm'],
];

test('the loader knows the export table', () => {
  assert.deepEqual(EXPORT_NAMES, Object.keys(addon));
});

for (const build of builds) {
  describe(`a stray setting, on the ${build.name}`, { skip: build.skip }, () => {
    const defaults = loadWithWarnings({ ...unset, ...build.env });

    test('without one, nothing is reported', () => {
      assert.deepEqual(defaults.warnings, []);
      assert.deepEqual(defaults.keys, EXPORT_NAMES);
    });

    for (const [name, value, used, only] of stray) {
      if (only === 'wasm' && !build.env.VALIDATOR_SHUFFLE_FORCE_WASM) continue;
      test(`${name}=${JSON.stringify(value)} loads the whole module, warns once and runs on the default`, () => {
        const result = loadWithWarnings({ ...unset, ...build.env, [name]: value });
        assert.deepEqual(result.keys, EXPORT_NAMES);
        assert.equal(result.backend, defaults.backend);
        assert.deepEqual(result.kernels, defaults.kernels, 'the default kernels');
        assert.equal(result.warnings.length, 1, JSON.stringify(result.warnings));
        const [warning] = result.warnings;
        assert.equal(warning.code, CODE);
        assert.ok(warning.message.startsWith(`${name}=${value} `), warning.message);
        assert.match(warning.message, used);
      });
    }

    test('several at once are each reported; the ESM entry and a later worker load alike, unwarned', () => {
      const env = { ...unset, ...build.env, VALIDATOR_SHUFFLE_THREADS: 'four', VALIDATOR_SHUFFLE_WALK: 'avx9' };
      const result = loadWithWarnings(env, { esm: true, worker: true });
      assert.deepEqual(result.keys, EXPORT_NAMES);
      assert.equal(result.workerKeys, EXPORT_NAMES.length, 'the worker loaded the whole module');
      const messages = result.warnings.map((w) => `${w.code}: ${w.message.split(' ')[0]}`).sort();
      assert.deepEqual(messages, [`${CODE}: VALIDATOR_SHUFFLE_THREADS=four`, `${CODE}: VALIDATOR_SHUFFLE_WALK=avx9`]);
      assert.equal(result.printed.length, 2, `once for the process, not again in the worker:\n${result.printed.join('\n')}`);
    });
  });
}

test('VALIDATOR_SHUFFLE_FORCE_WASM other than 0 or 1 is reported and taken as unset', { skip: builds[0].skip }, () => {
  const result = loadWithWarnings({ ...unset, VALIDATOR_SHUFFLE_FORCE_WASM: 'yes' });
  assert.equal(result.backend, 'native');
  assert.deepEqual(result.keys, EXPORT_NAMES);
  assert.deepEqual(result.warnings.map((w) => w.code), [CODE]);
  assert.match(result.warnings[0].message, /^VALIDATOR_SHUFFLE_FORCE_WASM=yes is neither 1 \(the WebAssembly build\) nor 0/);
});

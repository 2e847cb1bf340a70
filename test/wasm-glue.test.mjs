// The WebAssembly build's glue replaces some of emnapi's Node-API calls, written against one emnapi
// release: package.json pins exactly that release, the one installed, and an emnapi without one of
// the replaced calls is refused with a code instead of run half replaced.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const require = createRequire(import.meta.url);
const manifest = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8'));

test('@emnapi/core, @emnapi/runtime and emnapi are pinned to one release, the one installed', () => {
  const pins = [
    ['@emnapi/core', manifest.dependencies['@emnapi/core']],
    ['@emnapi/runtime', manifest.dependencies['@emnapi/runtime']],
    ['emnapi', manifest.devDependencies.emnapi],
  ];
  for (const [name, pin] of pins) {
    assert.match(pin, /^\d+\.\d+\.\d+$/, `${name}: an exact version, not a range`);
    const installed = JSON.parse(readFileSync(new URL(`../node_modules/${name}/package.json`, import.meta.url), 'utf8'));
    assert.equal(installed.version, pin, `${name}: installed as pinned`);
  }
  assert.equal(new Set(pins.map(([, pin]) => pin)).size, 1, 'one release for all three');
});

test('an emnapi without a call the glue replaces is refused with a code', () => {
  const { REPLACED, overrideNodeApi } = require('../wasm/napi-overrides.cjs');
  const napi = Object.fromEntries(REPLACED.map((name) => [name, () => 0]));
  delete napi.napi_get_typedarray_info;
  assert.throws(
    () => overrideNodeApi(napi, {}, null),
    (error) => {
      assert.equal(error.code, 'ERR_VALIDATOR_SHUFFLE_WASM_GLUE');
      assert.match(error.message, /has no napi_get_typedarray_info, which the WebAssembly build replaces/);
      return true;
    },
  );
  // With every one there, each is replaced.
  const complete = Object.fromEntries(REPLACED.map((name) => [name, () => 0]));
  const originals = { ...complete };
  overrideNodeApi(complete, {}, null);
  for (const name of REPLACED) assert.notEqual(complete[name], originals[name], name);
});

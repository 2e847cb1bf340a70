// A runtime matrix check: the installed package loads whole under stray settings and reports each
// once with a coded warning, and, run by Deno without --allow-env, says once that it cannot read
// its settings. Run from the project, from test/smoke in a copy of the project:
//   <runtime> test/smoke/settings.mjs --expect=settings --backend=native|wasm
//       with VALIDATOR_SHUFFLE_THREADS=0, VALIDATOR_SHUFFLE_SHA256=avx9 and VALIDATOR_SHUFFLE_WALK=foo
//   deno run --allow-read --allow-ffi test/smoke/settings.mjs --expect=env-denied --backend=native
//       with VALIDATOR_SHUFFLE_FORCE_WASM=1, which Deno then hides
import assert from 'node:assert/strict';
import process from 'node:process';

import { check, finish, options } from './harness.mjs';

const opts = options();
const warnings = [];
process.on('warning', (w) => warnings.push({ code: w.code, message: String(w.message) }));

let addon = null;
let loaded = null;
let failure = null;
try {
  addon = (await import('validator-shuffle')).default;
  loaded = (await import('validator-shuffle/loaded')).default;
} catch (error) {
  failure = error;
}
// Warnings are emitted on a later turn.
await new Promise((resolve) => setTimeout(resolve, 20));

await check(`${opts.expect}: the module loads whole, on the ${opts.backend} build`, () => {
  assert.equal(failure, null, failure && failure.message);
  assert.equal(Object.keys(addon).length, 13);
  assert.equal(loaded.backend, opts.backend);
  assert.deepEqual(Array.from(addon.shuffleList(Uint32Array.of(0, 1, 2, 3), new Uint8Array(32), 90)).sort(), [0, 1, 2, 3]);
});
const ours = (code) => warnings.filter((w) => w.code === code);
if (opts.expect === 'settings') {
  for (const name of ['VALIDATOR_SHUFFLE_THREADS', 'VALIDATOR_SHUFFLE_SHA256', 'VALIDATOR_SHUFFLE_WALK']) {
    await check(`settings: ${name} is reported once, with its value and the default used`, () => {
      const found = ours('VALIDATOR_SHUFFLE_SETTING').filter((w) => w.message.startsWith(`${name}=`));
      assert.equal(found.length, 1, JSON.stringify(warnings));
      assert.match(found[0].message, /; the default is used instead: /);
    });
  }
}
if (opts.expect === 'env-denied') {
  await check('env-denied: the settings Deno hides are named once, with a code', () => {
    const found = ours('VALIDATOR_SHUFFLE_ENV_DENIED');
    assert.equal(found.length, 1, JSON.stringify(warnings));
    assert.match(found[0].message, /VALIDATOR_SHUFFLE_FORCE_WASM/);
    assert.match(found[0].message, /--allow-env/);
  });
}
finish();

// Checks the loader's message when the add-on cannot be loaded. Run as
//   <runtime> load-error.mjs --expect=no-binary --module=DIR/index.mjs   (a copy without any binary)
//   <runtime> load-error.mjs --expect=bad-binary --module=DIR/index.mjs  (a copy whose binary is not one)
//   <runtime> load-error.mjs --expect=refused                             (native add-ons disabled)
// where the import must fail with an Error that names the platform, the runtime, the cause and
// what to do, and carries the original error as `cause`; and
//   deno run --allow-env load-error.mjs --expect=wasm-denied   (VALIDATOR_SHUFFLE_FORCE_WASM=1)
// where the WebAssembly build may not read its module and must say which permission it needs.
import assert from 'node:assert/strict';
import process from 'node:process';
import { pathToFileURL } from 'node:url';

import { check, finish, options, runtimeName } from './harness.mjs';

const opts = options();
const advice = {
  'no-binary': [
    /No prebuilt binary for \S+( \(\w+\))? is in this package/,
    /install a C\+\+20 compiler .*make and python3/,
    /`npm run build` in /,
  ],
  'bad-binary': [/The binary \S+\.node exists but could not be loaded/, /`npm run build` in /],
  refused: [/refused to load a native add-on/],
};
const refusedFix = { node: /--no-addons .*--allow-addons/, bun: /--no-addons/, deno: /--allow-ffi/ };
const [runtime, version] = runtimeName().split(' ');
const shownRuntime = { node: `Node.js v${version}`, bun: `Bun ${version}`, deno: `Deno ${version}` }[runtime];

if (opts.expect === 'wasm-denied') {
  await check('load error (wasm-denied): the WebAssembly build names the permission it lacks', async () => {
    let failure = null;
    try {
      await import('validator-shuffle');
    } catch (error) {
      failure = error;
    }
    assert.ok(failure, 'the add-on loaded');
    console.log(String(failure.message).replace(/^/gm, '    | '));
    assert.equal(failure.code, 'ERR_VALIDATOR_SHUFFLE_WASM_DENIED');
    assert.match(failure.message, /^validator-shuffle: reading the WebAssembly build \S+\.wasm was denied/);
    assert.match(failure.message, /--allow-read/);
    assert.ok(failure.cause instanceof Error, 'carries the original error as cause');
  });
  finish();
}

await check(`load error (${opts.expect}): the message says what failed, where, and what to do`, async () => {
  assert.ok(advice[opts.expect], `unknown --expect=${opts.expect}`);
  const specifier = opts.module ? pathToFileURL(opts.module).href : 'validator-shuffle';
  let failure = null;
  try {
    await import(specifier);
  } catch (error) {
    failure = error;
  }
  assert.ok(failure, 'the add-on loaded');
  console.log(String(failure.message).replace(/^/gm, '    | '));
  assert.ok(failure instanceof Error);
  const head = `validator-shuffle: cannot load the native add-on on ${process.platform}-${process.arch}`;
  assert.ok(failure.message.startsWith(head), 'names the platform');
  assert.ok(failure.message.split('\n')[0].endsWith(`, ${shownRuntime}.`), `names the runtime (${shownRuntime})`);
  for (const pattern of advice[opts.expect]) assert.match(failure.message, pattern);
  if (opts.expect === 'refused') assert.match(failure.message, refusedFix[runtime]);
  assert.ok(failure.cause instanceof Error, 'carries the original error as cause');
  assert.ok(failure.message.includes(String(failure.cause.message).trim()), 'quotes the original message');
});

finish();

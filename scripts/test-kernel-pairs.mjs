// The JavaScript suite once for each kernel this machine can use beside the default ones, forced
// with VALIDATOR_SHUFFLE_SHA256 and VALIDATOR_SHUFFLE_WALK: every other SHA-256 kernel with the
// default walk, every other walk with the default SHA-256 kernel, and the portable pair, which is
// what a CPU without any of the vector units runs. The two families meet only in the digest bytes,
// and the native tests and the fuzzer already run every pair against the per-position reference,
// so the whole cross product here (--all) adds time rather than cover. The default pair (the
// fastest of each) is left out: plain `npm test` runs on it. So are the files whose subject is not the native kernels:
// the kernel switch itself, which sets the variables for its own children, the WebAssembly build,
// whose kernels have names of their own, the JavaScript reference, and the checks of memory,
// allocation failures, argument errors, build inputs, exports, symbols and worker termination,
// which stop before a kernel runs or do not depend on which one does. A new test file runs on every
// pair unless it is named here.
//
//   node scripts/test-kernel-pairs.mjs [--all] [FILE...]
//     --all: every pair of the cross product, the default pair and every file too
//     FILE:  only these test files (the emulated runs take a few, to stay within their time)
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const all = process.argv.includes('--all');
const chosen = process.argv.slice(2).filter((arg) => !arg.startsWith('--'));
const skipped = all
  ? []
  : [
      'allocation-failure.test.mjs',
      'argument-errors.test.mjs',
      'build-inputs.test.mjs',
      'exports.test.mjs',
      'kernel-switch.test.mjs',
      'memory.test.mjs',
      'reference.test.mjs',
      'symbols.test.mjs',
      'wasm-arguments.test.mjs',
      'wasm-async.test.mjs',
      'wasm-loader.test.mjs',
      'wasm-modules.test.mjs',
      'wasm-trap.test.mjs',
      'worker-termination.test.mjs',
    ];
const variables = { sha: 'VALIDATOR_SHUFFLE_SHA256', walk: 'VALIDATOR_SHUFFLE_WALK' };

// A name no build has is reported in a warning that lists the usable ones, slowest first.
function usableNames(variable) {
  const env = { ...process.env, [variable]: 'no-such-kernel' };
  for (const name of Object.values(variables)) if (name !== variable) delete env[name];
  const probe = `let names = [];
    process.on('warning', (w) => {
      const m = w.code === 'VALIDATOR_SHUFFLE_SETTING' && /usable here: (.*?); the default/.exec(w.message);
      if (m) names = m[1].split(', ');
    });
    require(${JSON.stringify(root)});
    setImmediate(() => console.log(JSON.stringify(names)));`;
  const child = spawnSync(process.execPath, ['-e', probe], { env, encoding: 'utf8' });
  const names = child.status === 0 ? JSON.parse(child.stdout) : [];
  if (names.length === 0) throw new Error(`could not read the usable names of ${variable}:\n${child.stdout}${child.stderr}`);
  return names;
}

const shas = usableNames(variables.sha);
const walks = usableNames(variables.walk);
const files = chosen.length
  ? chosen.map((file) => path.resolve(file))
  : readdirSync(path.join(root, 'test'))
      .filter((name) => name.endsWith('.test.mjs') && !skipped.includes(name))
      .sort()
      .map((name) => path.join(root, 'test', name));

const [defaultSha, defaultWalk] = [shas.at(-1), walks.at(-1)];
const pairs = all
  ? shas.flatMap((sha) => walks.map((walk) => [sha, walk]))
  : [
      ...shas.slice(0, -1).map((sha) => [sha, defaultWalk]),
      ...walks.slice(0, -1).map((walk) => [defaultSha, walk]),
      ...(shas.length > 1 && walks.length > 1 ? [[shas[0], walks[0]]] : []),
    ];

let failures = 0;
for (const [sha, walk] of pairs) {
  const started = Date.now();
  const child = spawnSync(process.execPath, [path.join(root, 'scripts', 'test.mjs'), ...files], {
    env: { ...process.env, [variables.sha]: sha, [variables.walk]: walk },
    encoding: 'utf8',
    maxBuffer: 64 << 20,
  });
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  const count = (key) => (child.stdout.match(new RegExp(`^# ${key} (\\d+)$`, 'm')) ?? [])[1];
  const ok = child.status === 0;
  console.log(`${ok ? 'ok' : 'FAILED'}: ${sha} + ${walk}: ${count('pass') ?? '?'} passed, ${count('fail') ?? '?'} failed, ${seconds}s`);
  if (!ok) {
    failures++;
    console.log(child.stdout.split('\n').filter((line) => /^\s*not ok/.test(line)).join('\n'));
    console.log(`rerun: ${variables.sha}=${sha} ${variables.walk}=${walk} npm test`);
  }
}
process.exit(failures === 0 ? 0 : 1);

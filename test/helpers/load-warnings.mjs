// Loads the package in a child and reports what it got: the export object's own keys, what
// validator-shuffle/loaded says, and every process warning the load emitted (a worker started
// afterwards loads it too, when asked: `printed` holds the warning lines of every thread).
import { fileURLToPath } from 'node:url';

import { assertChildOk, runInChild } from './util.mjs';

const loadedPath = fileURLToPath(new URL('../../loaded.js', import.meta.url));
const esmPath = new URL('../../index.mjs', import.meta.url).href;

const script = (esm, worker) => `
const warnings = [];
process.on('warning', (w) => warnings.push({ code: w.code, message: w.message }));
const report = (addon) => {
  const { backend, kernels } = require(${JSON.stringify(loadedPath)});
  const done = (workerKeys) => setImmediate(() => console.log(JSON.stringify({
    keys: Reflect.ownKeys(addon).map(String), backend, kernels, warnings, workerKeys,
  })));
  if (!${worker}) return done(null);
  const { Worker } = require('node:worker_threads');
  const w = new Worker('const m = require(process.argv[2]); require("node:worker_threads").parentPort.postMessage(Object.keys(m).length)', { eval: true, argv: [ADDON] });
  w.on('message', (n) => { w.terminate(); done(n); });
  w.on('error', (e) => { warnings.push({ code: 'worker error', message: e.message }); done(null); });
};
${esm ? `import(${JSON.stringify(esmPath)}).then((m) => report(m.default), (e) => console.log(JSON.stringify({ error: e.message, code: e.code })));` : 'report(require(ADDON));'}`;

// env: added to the environment (undefined removes); esm: load through index.mjs; worker: start one.
export function loadWithWarnings(env, { esm = false, worker = false } = {}) {
  const child = runInChild(script(esm, worker), { env });
  assertChildOk(child);
  // Warnings print to stderr, a worker's too: the lines there count those of every thread.
  const printed = child.stderr.split('\n').filter((line) => /\[VALIDATOR_SHUFFLE_[A-Z_]+\] Warning/.test(line));
  return { ...JSON.parse(child.stdout.trim().split('\n').pop()), printed };
}

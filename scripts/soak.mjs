// npm run soak: long runs that show whether memory follows the work or only the time. Each export
// runs on its success and error paths (the asynchronous ones with many calls in flight) for a set
// time, and the slope of resident memory against the number of calls is printed per million calls;
// a leak of even a few bytes per call shows as a steady slope. Then a worker churn: hundreds of
// workers that load the add-on, queue shuffles and spin on synchronous calls, most of them
// terminated in the middle, against the same churn of workers that never load it.
//
//   npm run soak -- [--seconds 10] [--workers 300] [--only name]
//
// Not a test: it asserts nothing and takes minutes. Nothing here forces a collection, so the
// figures include what the engine keeps until it chooses to collect.
import { createRequire } from 'node:module';
import { parseArgs } from 'node:util';
import { Worker } from 'node:worker_threads';

const require = createRequire(import.meta.url);
const addonPath = require.resolve('../index.js');
const addon = require(addonPath);

const { values: options } = parseArgs({
  options: {
    seconds: { type: 'string', default: '10' },
    workers: { type: 'string', default: '300' },
    only: { type: 'string' },
  },
});
const seconds = Number(options.seconds);
const workerCount = Number(options.workers);

const seed = new Uint8Array(32).fill(7);
const shortSeed = new Uint8Array(31);
const list = Uint32Array.from({ length: 1000 }, (_, i) => i);
const active = Uint32Array.from({ length: 1000 }, (_, i) => (i * 7) % 1000);
const balances = new Uint16Array(1000).fill(2048);
const lowBalances = Uint16Array.from({ length: 1000 }, (_, i) => 64 + (i % 1900));
const empty = new Uint32Array(0);
const wrongList = new Float64Array(8);
const shuffler = new addon.ComputeShuffledIndex(seed, 1 << 20, 90);
let next = 0;

const swallow = (fn) => () => {
  try {
    fn();
  } catch {
    // the error path is what is measured
  }
};

// Each case: one call (sync), or a call returning a promise (async, kept `inFlight` deep).
const cases = [
  ['shuffleList', () => addon.shuffleList(list, seed, 90)],
  ['shuffleList, core error', swallow(() => addon.shuffleList(list, shortSeed, 90))],
  ['shuffleList, argument error', swallow(() => addon.shuffleList(wrongList, seed, 90))],
  ['unshuffleList', () => addon.unshuffleList(list, seed, 90)],
  ['asyncShuffleList, 64 in flight', () => addon.asyncShuffleList(list, seed, 90), 64],
  ['asyncShuffleList rejected, 64 in flight', () => addon.asyncShuffleList(list, shortSeed, 90).catch(() => {}), 64],
  ['asyncUnshuffleList, 64 in flight', () => addon.asyncUnshuffleList(list, seed, 90), 64],
  ['ComputeShuffledIndex, new and 10 gets', () => {
    const s = new addon.ComputeShuffledIndex(seed, 100_000, 90);
    for (let i = 0; i < 10; i++) s.get((next += 7919) % 100_000);
  }],
  ['ComputeShuffledIndex, constructor error', swallow(() => new addon.ComputeShuffledIndex(shortSeed, 10, 90))],
  ['get, warm and cold', () => shuffler.get((next += 104_729) % (1 << 20))],
  ['get, foreign this', swallow(() => addon.ComputeShuffledIndex.prototype.get.call({}, 1))],
  ['computeProposerIndex', () => addon.computeProposerIndex(seed, active, lowBalances, 1, 2048e9, 1e9, 90)],
  ['computeProposerIndexElectra', () => addon.computeProposerIndexElectra(seed, active, lowBalances, 2048e9, 1e9, 90)],
  ['computeProposerIndexElectra, error', swallow(() => addon.computeProposerIndexElectra(seed, empty, balances, 2048e9, 1e9, 90))],
  ['computeSyncCommitteeIndices', () => addon.computeSyncCommitteeIndices(seed, active, lowBalances, 2, 64, 2048e9, 1e9, 90)],
  ['computeSyncCommitteeIndicesElectra', () => addon.computeSyncCommitteeIndicesElectra(seed, active, balances, 512, 2048e9, 1e9, 90)],
  ['computeSyncCommitteeIndicesElectra, error', swallow(() => addon.computeSyncCommitteeIndicesElectra(seed, active, balances, 512, 2048e9, 0, 90))],
];

const rss = () => process.memoryUsage().rss;
const tick = () => new Promise((resolve) => setImmediate(resolve));

// Least-squares slope of rss against calls.
function slope(samples) {
  const n = samples.length;
  const mx = samples.reduce((a, s) => a + s.calls, 0) / n;
  const my = samples.reduce((a, s) => a + s.rss, 0) / n;
  let num = 0;
  let den = 0;
  for (const s of samples) {
    num += (s.calls - mx) * (s.rss - my);
    den += (s.calls - mx) ** 2;
  }
  return den === 0 ? 0 : num / den;
}

async function soak(call, inFlight) {
  const samples = [];
  let calls = 0;
  const run = async (until) => {
    let lastSample = 0;
    while (Date.now() < until) {
      if (inFlight) {
        await Promise.all(Array.from({ length: inFlight }, call));
        calls += inFlight;
      } else {
        for (let i = 0; i < 200; i++) call();
        calls += 200;
        await tick(); // finalizers and settled work run from the event loop
      }
      if (Date.now() - lastSample > 100) {
        samples.push({ calls, rss: rss() });
        lastSample = Date.now();
      }
    }
  };
  // A warm-up that is not measured: the first seconds fill caches and the engine's heaps.
  await run(Date.now() + Math.min(2000, seconds * 200));
  samples.length = 0;
  const start = rss();
  const startCalls = calls;
  const began = Date.now();
  await run(Date.now() + seconds * 1000);
  return {
    calls: calls - startCalls,
    rate: ((calls - startCalls) / (Date.now() - began)) * 1000,
    start,
    end: rss(),
    perMillion: (slope(samples) * 1e6) / 2 ** 20,
  };
}

const mib = (bytes) => (bytes / 2 ** 20).toFixed(1);
const pad = (text, width) => String(text).padEnd(width);

console.log(`soak: ${seconds} s per case after a warm-up, Node ${process.version}, ${process.arch}`);
console.log(`${pad('case', 44)}${pad('calls', 12)}${pad('calls/s', 10)}${pad('RSS MiB start -> end', 22)}RSS slope, MiB per million calls`);
for (const [name, call, inFlight] of cases) {
  if (options.only && !name.includes(options.only)) continue;
  const r = await soak(call, inFlight);
  console.log(
    `${pad(name, 44)}${pad(r.calls, 12)}${pad(Math.round(r.rate), 10)}${pad(`${mib(r.start)} -> ${mib(r.end)}`, 22)}${r.perMillion.toFixed(2)}`,
  );
}

// Worker churn. Each worker queues asynchronous work and then keeps its thread busy; about three in
// four are terminated a few milliseconds in, the rest finish and leave on their own.
const withAddon = `
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData.addonPath);
  const seed = new Uint8Array(32).fill(3);
  const list = Uint32Array.from({ length: 1 << 16 }, (_, i) => i);
  for (let i = 0; i < 8; i++) addon.asyncShuffleList(list, seed, 90).then(() => {});
  const shuffler = new addon.ComputeShuffledIndex(seed, 1 << 16, 90);
  parentPort.postMessage('started');
  for (let i = 0; i < workerData.spins; i++) { addon.shuffleList(list, seed, 90); shuffler.get(i); }
`;
// The same shape of work from Node's own crypto: jobs on the worker pool, then synchronous hashing.
// (zlib would be the closer match, but Node 20 aborts when a worker is terminated while a deflate
// stream it started is still being set up: "close before init" in node_zlib.cc.)
const withoutAddon = `
  const { parentPort, workerData } = require('node:worker_threads');
  const crypto = require('node:crypto');
  const buffer = Buffer.alloc(1 << 18, 3);
  for (let i = 0; i < 8; i++) crypto.pbkdf2('secret', 'salt', 20000, 32, 'sha256', () => {});
  parentPort.postMessage('started');
  for (let i = 0; i < workerData.spins; i++) crypto.createHash('sha256').update(buffer).digest();
`;

async function churn(source, count) {
  let worst = 0;
  const start = rss();
  const began = Date.now();
  let terminated = 0;
  const one = async (i) => {
    const worker = new Worker(source, { eval: true, workerData: { addonPath, spins: 40 } });
    const exited = new Promise((resolve) => worker.once('exit', resolve));
    worker.once('error', () => {});
    await new Promise((resolve) => worker.once('message', resolve));
    if (i % 4 !== 0) {
      await new Promise((resolve) => setTimeout(resolve, i % 13));
      terminated++;
      await worker.terminate();
    }
    await exited;
    worst = Math.max(worst, rss());
  };
  for (let i = 0; i < count; i += 8) await Promise.all(Array.from({ length: Math.min(8, count - i) }, (_, k) => one(i + k)));
  await new Promise((resolve) => setTimeout(resolve, 500));
  return { start, end: rss(), worst, terminated, seconds: (Date.now() - began) / 1000 };
}

if (!options.only || 'worker churn'.includes(options.only)) {
  console.log(`\nworker churn: ${workerCount} workers, 8 at a time, three in four terminated mid-work`);
  for (const [name, source] of [['without the add-on', withoutAddon], ['with the add-on', withAddon]]) {
    const r = await churn(source, workerCount);
    console.log(
      `${pad(name, 22)}RSS ${mib(r.start)} -> ${mib(r.end)} MiB (peak ${mib(r.worst)}), ` +
        `${((r.end - r.start) / workerCount / 1024).toFixed(1)} KiB per worker, ${r.terminated} terminated, ${r.seconds.toFixed(1)} s`,
    );
  }
}

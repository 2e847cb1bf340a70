// The browser test's page: imports the browser entry of the packed package as a page would, straight
// from the server with no bundler, runs the official vectors, the shared calls and async calls, drives
// the example page in a frame and an instance in a module worker, and posts everything to the
// harness, which compares it with Node.js.
import { asyncCalls, calls, consensusAsyncCalls, consensusCalls, describeAsyncOutcome, describeOutcome } from './cases.mjs';

const log = (line) => (document.getElementById('log').textContent += `${line}\n`);
const report = (body) => fetch('/__result', { method: 'POST', body: JSON.stringify(body) });
const params = new URLSearchParams(location.search);

function hexToBytes(hex) {
  const clean = hex.replace(/^0x/, '');
  return Uint8Array.from({ length: clean.length / 2 }, (_, i) => parseInt(clean.slice(2 * i, 2 * i + 2), 16));
}

async function vectors(m) {
  const failures = [];
  let checked = 0;
  for (const [preset, rounds] of [
    ['minimal', m.SHUFFLE_ROUNDS_MINIMAL],
    ['mainnet', m.SHUFFLE_ROUNDS_MAINNET],
  ]) {
    const cases = await (await fetch(`/__fixtures/shuffle_${preset}.json`)).json();
    for (const { seed, count, mapping } of cases) {
      const input = Uint32Array.from({ length: count }, (_, i) => 5 * i + 11);
      const forwards = new Uint32Array(count);
      const backwards = new Uint32Array(count);
      for (let i = 0; i < count; i++) {
        forwards[mapping[i]] = input[i];
        backwards[i] = input[mapping[i]];
      }
      const s = hexToBytes(seed);
      const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
      if (!same(m.shuffleList(input, s, rounds), forwards)) failures.push(`${preset} ${count} shuffleList`);
      if (!same(m.unshuffleList(input, s, rounds), backwards)) failures.push(`${preset} ${count} unshuffleList`);
      if (!same(await m.asyncShuffleList(input, s, rounds), forwards)) failures.push(`${preset} ${count} async`);
      checked++;
    }
  }
  return { checked, failures };
}

// Loads the example in a frame, as a person would use it: types a seed and a count, presses the
// button, and reads what it shows.
async function example(m) {
  const frame = document.createElement('iframe');
  frame.src = '/examples/browser/index.html';
  document.body.append(frame);
  await new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
  const doc = frame.contentDocument;
  const deadline = Date.now() + 30_000;
  while (doc.body.dataset.state !== 'ready') {
    if (doc.body.dataset.state === 'failed' || Date.now() > deadline) {
      return { error: `example page state ${doc.body.dataset.state}: ${doc.getElementById('error')?.textContent}` };
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const seedHex = '4ac96f664a6cafd300b161720809b9e17905d4d8fed7a97ff89cf0080a953fe7';
  const count = 3000;
  doc.getElementById('seed').value = seedHex;
  doc.getElementById('count').value = String(count);
  doc.getElementById('compute').click();
  while (doc.body.dataset.state !== 'computed') {
    if (doc.body.dataset.state === 'failed' || Date.now() > deadline) return { error: 'the example did not compute' };
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const shown = {
    proposer: Number(doc.getElementById('proposer').textContent),
    committee: doc.getElementById('committee').textContent.trim().split(/\s+/).map(Number),
    positions: [...doc.querySelectorAll('#positions tr[data-index]')].map((row) => [
      Number(row.dataset.index),
      Number(row.dataset.position),
    ]),
  };
  // What the page should show, from the module imported here.
  const seed = hexToBytes(seedHex);
  const active = Uint32Array.from({ length: count }, (_, i) => i);
  const balances = new Uint16Array(count).fill(32);
  const shuffler = new m.ComputeShuffledIndex(seed, count, m.SHUFFLE_ROUNDS_MAINNET);
  const expected = {
    proposer: m.computeProposerIndexElectra(seed, active, balances, 2048e9, 1e9, m.SHUFFLE_ROUNDS_MAINNET),
    committee: Array.from(
      m.computeSyncCommitteeIndicesElectra(seed, active, balances, 512, 2048e9, 1e9, m.SHUFFLE_ROUNDS_MAINNET),
    ),
    positions: shown.positions.map(([index]) => [index, shuffler.get(index)]),
  };
  return { shown, expected, rows: shown.positions.length };
}

// A module worker loads an instance of its own and answers like the page's.
async function inWorker() {
  const worker = new Worker('/__test/worker.mjs', { type: 'module' });
  try {
    return await new Promise((resolve) => {
      worker.onmessage = (event) => resolve(event.data);
      worker.onerror = (event) => resolve({ error: event.message || 'worker failed' });
      setTimeout(() => resolve({ error: 'no answer from the worker within 30 s' }), 30_000);
    });
  } finally {
    worker.terminate();
  }
}

// Each bundled page in a frame; it leaves its outcome in its body's data-result.
async function bundledApps() {
  const out = [];
  for (const name of (params.get('apps') || '').split(',').filter(Boolean)) {
    const frame = document.createElement('iframe');
    frame.src = `/__app/${name}/`;
    document.body.append(frame);
    const deadline = Date.now() + 30_000;
    let outcome = null;
    while (!outcome && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 20));
      const text = frame.contentDocument?.body?.dataset.result;
      if (text) outcome = JSON.parse(text);
    }
    out.push([name, outcome ?? { error: 'no result within 30 s' }]);
  }
  return out;
}

// Four async shuffles of 2^20 indices run on workers: the page keeps drawing frames meanwhile. The
// longest gap between two animation frames while they run, and whether they equal the sync results.
async function frames(m) {
  const n = 1 << 20;
  const list = Uint32Array.from({ length: n }, (_, i) => i);
  const seed = Uint8Array.from({ length: 32 }, (_, i) => (i * 31 + 7) & 255);
  const run = async () => {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    let last = performance.now();
    let worst = 0;
    let count = 0;
    let drawing = true;
    const draw = (now) => {
      worst = Math.max(worst, now - last);
      last = now;
      count++;
      if (drawing) requestAnimationFrame(draw);
    };
    requestAnimationFrame(draw);
    const results = await Promise.all([
      m.asyncShuffleList(list, seed, 90),
      m.asyncUnshuffleList(list, seed, 90),
      m.asyncShuffleList(list, seed, 90),
      m.asyncUnshuffleList(list, seed, 90),
    ]);
    // A page that never drew while the shuffles ran shows up as the gap to their end; one whose
    // shuffles ended within a frame drew as often as it could.
    worst = Math.max(worst, performance.now() - last);
    drawing = false;
    return { worst, count, results };
  };
  // The first round starts the workers; the frames are read from the best of the next three.
  const first = await run();
  const expected = [m.shuffleList(list, seed, 90), m.unshuffleList(list, seed, 90)];
  const same = first.results.every((r, i) => r.length === n && r.every((v, k) => v === expected[i % 2][k]));
  const rounds = [];
  for (let i = 0; i < 3; i++) {
    const { worst, count } = await run();
    rounds.push({ worst, count });
  }
  return { same, first: first.worst, rounds };
}

// WebAssembly shuffleList(2^20, 90) against the same shuffle in plain JavaScript with @noble/hashes.
async function bench(m) {
  const [{ sha256 }, { shuffleList }] = await Promise.all([
    import('/__noble/sha2.js'),
    import('/__reference/reference.mjs'),
  ]);
  const jsShuffleList = (indices, seed, rounds) => shuffleList(indices, seed, rounds, true, sha256);
  const n = 1 << 20;
  const list = Uint32Array.from({ length: n }, (_, i) => i);
  const seed = Uint8Array.from({ length: 32 }, (_, i) => (i * 73 + 19) & 255);
  const time = (fn, reps) => {
    fn();
    const samples = [];
    for (let i = 0; i < reps; i++) {
      const start = performance.now();
      fn();
      samples.push(performance.now() - start);
    }
    samples.sort((a, b) => a - b);
    return samples[samples.length >> 1];
  };
  const wasm = m.shuffleList(list, seed, 90);
  const js = jsShuffleList(list, seed, 90);
  const agree = wasm.every((v, i) => v === js[i]);
  const reps = Number(params.get('reps')) || 5;
  return { agree, wasmMs: time(() => m.shuffleList(list, seed, 90), reps), jsMs: time(() => jsShuffleList(list, seed, 90), Math.max(3, reps >> 1)) };
}

async function main() {
  const started = performance.now();
  const m = await import('/wasm/browser.mjs');
  log(`imported in ${(performance.now() - started).toFixed(0)} ms`);
  const result = { userAgent: navigator.userAgent, exportNames: Object.keys(m.default) };
  result.namedExportsMatch = result.exportNames.every((name) => m[name] === m.default[name]);
  result.vectors = await vectors(m);
  log(`vectors: ${result.vectors.checked} checked, ${result.vectors.failures.length} failed`);
  result.calls = calls().map(([name, run]) => [name, describeOutcome(() => run(m))]);
  result.async = [];
  for (const [name, run] of asyncCalls()) result.async.push([name, await describeAsyncOutcome(() => run(m))]);
  // The subpath's browser module, over the same instance of the browser entry as the page's.
  const c = await import('/wasm/browser-consensus.mjs');
  result.consensus = consensusCalls().map(([name, run]) => [name, describeOutcome(() => run(c))]);
  for (const [name, run] of consensusAsyncCalls()) result.consensus.push([name, await describeAsyncOutcome(() => run(c))]);
  result.frames = await frames(m);
  log(`frames during async calls: ${JSON.stringify(result.frames)}`);
  result.example = await example(m);
  result.worker = await inWorker();
  result.apps = await bundledApps();
  if (params.has('bench')) result.bench = await bench(m);
  log('done');
  await report(result);
}

main().catch((error) => report({ fatal: `${error?.stack || error}` }));

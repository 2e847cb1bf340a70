// The goals: each pair timed side by side in this process, the add-on against the bound it is held
// to (the core loaded beside it as a probe module, a chain of digests, a memcpy, one sync call).
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import os from 'node:os';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

import { formatRatio, formatTime, median, quantile, timeInterleaved } from '../harness.mjs';
import { LARGE, identity, realisticBalances, sameArray, seed, seedOf, sizeName } from '../inputs.mjs';
import { predictDigestCycles } from '../mca.mjs';
import { loadProbe } from '../native.mjs';
import { ReferenceShuffler as JsComputeShuffledIndex } from '../../test/reference/reference.mjs';

const n = LARGE;

// First query: a fresh object per sample (its own seed), its first get, against a chain of `rounds`
// dependent single digests, the latency bound.
async function firstQuery({ addon, rounds, reps, core, row, rows }) {
  if (!core) return;
  let k = 0;
  // eslint-disable-next-line no-unused-vars -- a sink: the gets' results are kept, never read
  let first = 0;
  const t = await timeInterleaved([
    {
      key: 'first',
      fn: () => {
        const shuffler = new addon.ComputeShuffledIndex(seedOf(1000 + (k++ % 997)), n, rounds);
        const start = process.hrtime.bigint();
        first += shuffler.get(123457);
        return Number(process.hrtime.bigint() - start);
      },
      ...reps(50, 401),
      timesItself: true,
    },
    { key: 'construct', fn: () => new addon.ComputeShuffledIndex(seedOf(k++ % 997), n, rounds).get(123457), ...reps(50, 401) },
    { key: 'chain', fn: () => core.digestLatency(seed, rounds) * rounds, ...reps(50, 401), timesItself: true },
  ]);
  row('first query, fresh object', 'get', t.first, `${rounds} x one digest`, t.chain,
    t.first.median / t.chain.median, '<= 1.5x', t.first.median <= 1.5 * t.chain.median);
  rows.push(['', 'new + get', formatTime(t.construct.median), '', '', formatRatio(t.construct.median / t.chain.median), '', '']);
}

// Many cold queries: a fresh object per sample (its own seed) asked 2000 distinct indices, each
// query against the same chain of dependent single digests.
async function coldQueries({ addon, rounds, reps, core, check, row }) {
  if (!core) return;
  const count = 2000;
  const indices = new Uint32Array(count);
  for (let i = 0, seen = new Set(), x = 12345; i < count; ) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    if (!seen.has(x % n)) seen.add((indices[i++] = x % n));
  }
  const reference = new JsComputeShuffledIndex(seedOf(0), n, rounds);
  const probe = new addon.ComputeShuffledIndex(seedOf(0), n, rounds);
  check('ComputeShuffledIndex vs JS, cold queries', indices.slice(0, 50).every((q) => probe.get(q) === reference.get(q)));
  let k = 0;
  let sink = 0;
  const t = await timeInterleaved([
    {
      key: 'cold',
      fn: () => {
        const shuffler = new addon.ComputeShuffledIndex(seedOf(k++ % 997), n, rounds);
        const start = process.hrtime.bigint();
        for (const q of indices) sink += shuffler.get(q);
        return Number(process.hrtime.bigint() - start) / count;
      },
      ...reps(3, 31),
      timesItself: true,
    },
    { key: 'chain', fn: () => core.digestLatency(seed, rounds) * rounds, ...reps(50, 401), timesItself: true },
  ]);
  row(`${count} distinct gets, fresh object`, 'per get', t.cold, `${rounds} x one digest`, t.chain,
    t.cold.median / t.chain.median, '<= 1.5x', t.cold.median <= 1.5 * t.chain.median);
  if (sink < 0) console.log(sink);
}

// A repeated query against a Map-based JavaScript object with the same answers cached.
async function repeatedQuery({ addon, rounds, reps, check, row }) {
  const queries = Array.from({ length: 512 }, (_, i) => (i * 2654435761) % n);
  const native = new addon.ComputeShuffledIndex(seed, n, rounds);
  const js = new JsComputeShuffledIndex(seed, n, rounds);
  for (const q of queries) check('ComputeShuffledIndex vs JS, repeated', native.get(q) === js.get(q));
  let sink = 0;
  const pass = (o) => () => {
    for (const q of queries) sink += o.get(q);
  };
  const t = await timeInterleaved([
    { key: 'addon', fn: pass(native), ...reps(5, 41) },
    { key: 'js', fn: pass(js), ...reps(5, 41) },
  ]);
  const per = (r) => ({ ...r, median: r.median / queries.length });
  row('repeated query', 'get', per(t.addon), 'JS Map-based', per(t.js), t.js.median / t.addon.median, '>= 10x',
    t.js.median >= 10 * t.addon.median);
  if (sink < 0) console.log(sink);
}

// Proposer (median over 20 seeds) and sync committee, against one shuffleList.
async function selectionAgainstShuffle({ addon, rounds, reps, quick, row }) {
  const list = identity(n);
  const balances = realisticBalances(n);
  const maxEb = 2048e9;
  const increment = 1e9;
  const seeds = Array.from({ length: 20 }, (_, k) => seedOf(k));
  const proposerTimes = seeds.map(() => []);
  let turn = 0;
  const t = await timeInterleaved([
    {
      key: 'proposer',
      fn: () => {
        const s = turn++ % seeds.length;
        const start = process.hrtime.bigint();
        addon.computeProposerIndexElectra(seeds[s], list, balances, maxEb, increment, rounds);
        const elapsed = Number(process.hrtime.bigint() - start);
        proposerTimes[s].push(elapsed);
        return elapsed;
      },
      // Every seed needs its samples, quick or not.
      ...(quick ? { warmups: 20, reps: 20 * 3 } : { warmups: 20, reps: 20 * 11 }),
      timesItself: true,
    },
    {
      key: 'committee',
      fn: () => addon.computeSyncCommitteeIndicesElectra(seed, list, balances, 512, maxEb, increment, rounds),
      ...reps(2, 11),
    },
    { key: 'shuffle', fn: () => addon.shuffleList(list, seed, rounds), ...reps(2, 21) },
  ]);
  const perSeed = proposerTimes.map((samples) => median(samples));
  const proposer = { ...t.proposer, median: median(perSeed) };
  row('proposer (median of 20 seeds)', 'Electra', proposer, `shuffleList ${sizeName(n)}`, t.shuffle,
    proposer.median / t.shuffle.median, '<= 0.03x', proposer.median <= 0.03 * t.shuffle.median);
  row('sync committee (512)', 'Electra', t.committee, `shuffleList ${sizeName(n)}`, t.shuffle,
    t.committee.median / t.shuffle.median, '<= 1.5x', t.committee.median <= 1.5 * t.shuffle.median);
}

// The add-on's shuffleList (on the threads its setting gives it) against the core's in-place
// shuffle on one thread: at 2^20, 2^22 and 2^24 indices, 90 rounds, and at 10 rounds; on 8 threads
// at 2^22 (through the probe); and the same call on one thread (the setting of 1, through the
// probe), which is what the copy and the result cost.
async function addonAgainstCore({ addon, rounds: mainnet, reps, quick, check, core, row }) {
  if (!core) return;
  const cases = [
    { size: n, rounds: mainnet, target: 0.5 },
    { size: 4 * n, rounds: mainnet, target: 0.45, reps: reps(2, 15) },
    ...(quick ? [] : [{ size: 16 * n, rounds: mainnet, target: 0.4, reps: reps(1, 7) }]),
    { size: 4 * n, rounds: mainnet, target: 0.38, threads: 8, reps: reps(2, 15) },
    { size: n, rounds: mainnet, target: 1.1, threads: 1 },
    { size: n, rounds: 10, target: 2 },
  ];
  for (const c of cases) {
    const list = identity(c.size);
    const buffer = Uint32Array.from(list);
    const shuffle = c.threads ? () => core.shuffleList(list, seed, c.rounds, c.threads) : () => addon.shuffleList(list, seed, c.rounds);
    core.shuffleInPlace(buffer, seed, c.rounds, true);
    check(`core in-place shuffle = shuffleList ${sizeName(c.size)}, ${c.rounds} rounds`, sameArray(buffer, shuffle()));
    const t = await timeInterleaved([
      { key: 'addon', fn: shuffle, ...(c.reps ?? reps(3, 31)) },
      { key: 'core', fn: () => core.shuffleInPlace(buffer, seed, c.rounds, true), ...(c.reps ?? reps(3, 31)) },
    ]);
    const label = c.threads === 1 ? 'one thread' : c.threads ? `${c.threads} threads` : 'add-on';
    row(`shuffleList ${sizeName(c.size)}, ${c.rounds} rounds`, label, t.addon, 'core in place', t.core,
      t.addon.median / t.core.median, `<= ${c.target.toFixed(2)}x`, t.addon.median <= c.target * t.core.median);
  }
}

// The calls users get: the first shuffleList of a fresh process (helpers not started yet, the
// result's pages never touched), each against the core's in-place shuffle timed in that process
// afterwards; and calls spaced a second apart, against the core's in-place shuffle spaced alike.
async function callsUsersGet({ addon, rounds, quick, core, row, rows }) {
  if (!core) return;
  // Where bench/native.mjs builds the probe.
  const probePath = fileURLToPath(new URL('../../build-native/bench/bench_probe.node', import.meta.url));
  if (!existsSync(probePath)) return;
  const script = `
    const addon = require(${JSON.stringify(fileURLToPath(new URL('../../index.js', import.meta.url)))});
    const core = require(${JSON.stringify(probePath)});
    const list = Uint32Array.from({ length: ${n} }, (_, i) => i);
    const seed = new Uint8Array(32).fill(9);
    let start = process.hrtime.bigint();
    addon.shuffleList(list, seed, ${rounds});
    const first = Number(process.hrtime.bigint() - start);
    const buffer = Uint32Array.from(list);
    const times = [];
    for (let k = 0; k < 7; k++) {
      start = process.hrtime.bigint();
      core.shuffleInPlace(buffer, seed, ${rounds}, true);
      times.push(Number(process.hrtime.bigint() - start));
    }
    times.sort((a, b) => a - b);
    console.log(JSON.stringify({ first, core: times[3] }));`;
  const runs = [];
  for (let k = 0; k < (quick ? 3 : 9); k++) {
    const child = await new Promise((resolve) => {
      const c = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'inherit'] });
      let out = '';
      c.stdout.on('data', (d) => (out += d));
      c.on('close', () => resolve(out));
    });
    try {
      runs.push(JSON.parse(child));
    } catch {
      // A child that failed says nothing; the row is drawn from the others.
    }
  }
  if (runs.length === 0) {
    rows.push([`first shuffleList ${sizeName(n)}, fresh process`, 'add-on', 'the children failed', '', '', '', '<= 0.65x', '-']);
  } else {
    const first = { median: median(runs.map((r) => r.first)), spread: 0 };
    const base = { median: median(runs.map((r) => r.core)), spread: 0 };
    row(`first shuffleList ${sizeName(n)}, fresh process`, `median of ${runs.length}`, first, 'core in place', base,
      median(runs.map((r) => r.first / r.core)), '<= 0.65x', median(runs.map((r) => r.first / r.core)) <= 0.65);
  }

  const spaced = [];
  const baseline = [];
  const list = identity(n);
  const buffer = Uint32Array.from(list);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  for (let k = 0; k < (quick ? 4 : 12); k++) {
    await sleep(1000);
    let start = process.hrtime.bigint();
    addon.shuffleList(list, seed, rounds);
    spaced.push(Number(process.hrtime.bigint() - start));
    await sleep(1000);
    start = process.hrtime.bigint();
    core.shuffleInPlace(buffer, seed, rounds, true);
    baseline.push(Number(process.hrtime.bigint() - start));
  }
  const m = median(spaced);
  const p90 = quantile(spaced, 0.9);
  row(`shuffleList ${sizeName(n)}, calls 1 s apart`, 'median', { median: m, spread: 0 }, 'core in place, 1 s apart',
    { median: median(baseline), spread: 0 }, m / median(baseline), '<= 0.60x', m <= 0.6 * median(baseline));
  row('', 'p90', { median: p90, spread: 0 }, 'their median', { median: m, spread: 0 }, p90 / m, '<= 1.50x', p90 <= 1.5 * m);
}

// One asynchronous call alone in flight, to its settling, against the same sync call.
async function asyncLatency({ addon, rounds, reps, row }) {
  const list = identity(n);
  const t = await timeInterleaved([
    { key: 'async', fn: () => addon.asyncShuffleList(list, seed, rounds), ...reps(3, 31) },
    { key: 'sync', fn: () => addon.shuffleList(list, seed, rounds), ...reps(3, 31) },
  ]);
  row(`asyncShuffleList ${sizeName(n)}, alone in flight`, 'to settling', t.async, 'shuffleList', t.sync,
    t.async.median / t.sync.median, '<= 1.20x', t.async.median <= 1.2 * t.sync.median);
}

// The CPUs this process may run on, from its affinity (`taskset -c 0,1 npm run bench`).
function allowedCpus() {
  try {
    const list = /^Cpus_allowed_list:\s*(.+)$/m.exec(readFileSync('/proc/self/status', 'utf8'))[1];
    return list.split(',').flatMap((part) => {
      const [from, to = from] = part.split('-').map(Number);
      return Array.from({ length: to - from + 1 }, (_, k) => from + k);
    });
  } catch {
    return null;
  }
}

// One shuffle on several cores: the add-on's shuffleList against the same call on one thread (the
// setting of 1, through the probe), with the machine as it is, with one of this process's CPUs kept
// busy by another process, and at the size from which shuffles are shared.
async function threadsAgainstOne({ addon, rounds, reps, check, core, row, rows }) {
  if (!core) return;
  const cpus = os.availableParallelism?.() ?? os.cpus().length;
  const timePair = async (size) => {
    const list = identity(size);
    check(`shuffleList ${sizeName(size)} on one thread = default`, sameArray(core.shuffleList(list, seed, rounds, 1), addon.shuffleList(list, seed, rounds)));
    return timeInterleaved([
      { key: 'threads', fn: () => addon.shuffleList(list, seed, rounds), ...reps(3, 31) },
      { key: 'one', fn: () => core.shuffleList(list, seed, rounds, 1), ...reps(3, 31) },
    ]);
  };
  let t = await timePair(n);
  row(`shuffleList ${sizeName(n)}, ${cpus} CPUs`, 'add-on', t.threads, 'one thread', t.one,
    t.one.median / t.threads.median, '>= 1.30x', t.one.median >= 1.3 * t.threads.median);

  const cpu = allowedCpus()?.at(-1);
  const spinner = cpu === undefined ? null : spawn('taskset', ['-c', String(cpu), process.execPath, '-e', 'for(;;);'], { stdio: 'ignore' });
  const started = spinner && (await new Promise((resolve) => {
    spinner.once('error', () => resolve(false));
    setTimeout(() => resolve(spinner.exitCode === null), 300);
  }));
  if (started) {
    try {
      t = await timePair(n);
    } finally {
      spinner.kill();
    }
    row(`shuffleList ${sizeName(n)}, CPU ${cpu} busy`, 'add-on', t.threads, 'one thread', t.one,
      t.threads.median / t.one.median, '<= 1.10x', t.threads.median <= 1.1 * t.one.median);
  } else {
    rows.push([`shuffleList ${sizeName(n)}, a CPU busy`, 'skipped: no taskset to pin a busy process to a CPU', '', '', '', '', '<= 1.10x', '-']);
  }

  const small = n / 4;
  t = await timePair(small);
  row(`shuffleList ${sizeName(small)}`, 'add-on', t.threads, 'one thread', t.one,
    t.threads.median / t.one.median, '<= 1.05x', t.threads.median <= 1.05 * t.one.median);
}

// Small lists: the add-on's shuffleList against the tightest in-place shuffle the kernels allow
// (bench/native/tuned_shuffle.cpp), where fixed costs per call and per round show.
async function smallLists({ addon, rounds, reps, check, core, row, rows }) {
  if (!core) return;
  for (const [size, target] of [
    [1 << 10, 1.25],
    [1 << 14, 1.15],
  ]) {
    const list = identity(size);
    const tuned = Uint32Array.from(list);
    const inPlace = Uint32Array.from(list);
    core.tunedShuffle(tuned, seed, rounds);
    check(`tuned in-place shuffle = shuffleList, ${sizeName(size)}`, sameArray(tuned, addon.shuffleList(list, seed, rounds)));
    const t = await timeInterleaved([
      { key: 'addon', fn: () => addon.shuffleList(list, seed, rounds), ...reps(20, 301) },
      { key: 'tuned', fn: () => core.tunedShuffle(tuned, seed, rounds), ...reps(20, 301) },
      { key: 'core', fn: () => core.shuffleInPlace(inPlace, seed, rounds, true), ...reps(20, 301) },
    ]);
    row(`shuffleList ${sizeName(size)}, ${rounds} rounds`, 'add-on', t.addon, 'tuned in place', t.tuned,
      t.addon.median / t.tuned.median, `<= ${target.toFixed(2)}x`, t.addon.median <= target * t.tuned.median);
    rows.push(['', 'core in place', formatTime(t.core.median), '', '', formatRatio(t.core.median / t.tuned.median), '', '']);
  }
}

// The AVX-512 SHA-256 kernel against the AVX2 one on the same whole-list shuffle and walk, for the
// CPUs without SHA-NI that it is chosen on; here both are forced.
async function avx512AgainstAvx2({ rounds, reps, check, core, row, rows }) {
  if (!core) return;
  const list = identity(n);
  const a = Uint32Array.from(list);
  const b = Uint32Array.from(list);
  if (!core.shuffleWithKernel(a, seed, rounds, 'avx512') || !core.shuffleWithKernel(b, seed, rounds, 'avx2')) {
    rows.push([`core shuffle ${sizeName(n)}`, 'avx512', 'no AVX-512 here', '', '', '', '<= 1.00x', '-']);
    return;
  }
  check('core shuffle on avx512 = on avx2', sameArray(a, b));
  const t = await timeInterleaved([
    { key: 'avx512', fn: () => core.shuffleWithKernel(a, seed, rounds, 'avx512'), ...reps(3, 21) },
    { key: 'avx2', fn: () => core.shuffleWithKernel(b, seed, rounds, 'avx2'), ...reps(3, 21) },
  ]);
  row(`core shuffle ${sizeName(n)}, ${rounds} rounds`, 'avx512', t.avx512, 'avx2 forced', t.avx2,
    t.avx512.median / t.avx2.median, '<= 1.00x', t.avx512.median <= t.avx2.median);
}

// What llvm-mca predicts for the CPUs the AVX-512 kernel is for (Skylake-SP): digests a cycle of one
// group of its rounds against the AVX2 kernel's (bench/mca.mjs).
function avx512Predicted({ rows }) {
  const p = predictDigestCycles();
  const goal = 'llvm-mca, Skylake-SP, a group';
  if (p.note) {
    rows.push([goal, 'avx512', p.note, '', '', '', '>= 1.5x', '-']);
    return;
  }
  const cycles = (c) => `${c.toFixed(1)} cyc`;
  rows.push([goal, 'avx512', cycles(p.avx512.cyclesPerDigest), 'avx2', cycles(p.avx2.cyclesPerDigest),
    formatRatio(p.speedup), '>= 1.5x', p.speedup >= 1.5 ? 'met' : 'NOT met']);
}

// The core's digest cost against the plain four-way SHA-NI kernel in its best build for this CPU,
// timed in turn natively: at the whole-list shuffle's batch of 128, and one message per call.
function digestCost({ quick, check, core, row, rows }) {
  if (!core) return;
  const asTime = (ns) => ({ median: ns, spread: 0 });
  for (const [batch, target] of [
    [128, 1.05],
    [1, 1.3],
  ]) {
    const d = core.digestCost(seed, batch, quick ? 5 : 41);
    const goal = `digest cost, batch of ${batch}`;
    if (d.plain < 0) {
      rows.push([goal, core.kernel(), formatTime(d.core), 'no SHA-NI here', '', '', `<= ${target.toFixed(2)}x`, '-']);
      continue;
    }
    check(`plain SHA-NI kernel = core kernel, batch of ${batch}`, d.agree);
    row(goal, core.kernel(), asTime(d.core), `plain SHA-NI, ${d.plainBuild}`, asTime(d.plain), d.core / d.plain,
      `<= ${target.toFixed(2)}x`, d.core <= target * d.plain);
    rows.push(['', 'prepared once', formatTime(d.prepared), '', '', formatRatio(d.prepared / d.plain), '', '']);
    if (batch === 128) rows.push(['', '', '', '28 x sha256rnds2 alone', formatTime(d.bound), formatRatio(d.core / d.bound), '', '']);
  }
}

// JavaScript-thread time of one asynchronous call, against a memcpy of the list into reused memory.
async function asyncCallCost({ addon, rounds, reps, core, row }) {
  if (!core) return;
  const list = identity(n);
  const pending = [];
  const t = await timeInterleaved([
    {
      key: 'async',
      fn: () => {
        const start = process.hrtime.bigint();
        pending.push(addon.asyncShuffleList(list, seed, rounds));
        const elapsed = Number(process.hrtime.bigint() - start);
        return Promise.all(pending.splice(0)).then(() => elapsed);
      },
      ...reps(3, 31),
      timesItself: true,
    },
    { key: 'memcpy', fn: () => core.copyIntoReused(list), ...reps(3, 31) },
  ]);
  row('async call, JS thread blocked', 'asyncShuffleList', t.async, 'memcpy, reused', t.memcpy,
    t.async.median / t.memcpy.median, '<= 1.5x', t.async.median <= 1.5 * t.memcpy.median);
}

// Throughput of 8 calls in flight against one sync call on one thread (the add-on's own would take
// helper threads).
async function inFlight({ addon, rounds, reps, core, row }) {
  if (!core) return;
  const list = identity(n);
  const calls = 8;
  const t = await timeInterleaved([
    { key: 'sync', fn: () => core.shuffleList(list, seed, rounds, 1), ...reps(2, 15) },
    {
      key: 'flight',
      fn: () => Promise.all(Array.from({ length: calls }, () => addon.asyncShuffleList(list, seed, rounds))),
      ...reps(1, 9),
    },
  ]);
  const throughput = (calls * t.sync.median) / t.flight.median;
  row(`${calls} async calls in flight`, `wall / ${calls}`, { ...t.flight, median: t.flight.median / calls },
    'one sync call, one thread', t.sync, throughput, '>= 3.5x', throughput >= 3.5);
}

// In the order printed; each adds its rows through `row` (or `rows` for a line without a verdict).
const goals = [
  firstQuery,
  coldQueries,
  repeatedQuery,
  selectionAgainstShuffle,
  addonAgainstCore,
  callsUsersGet,
  asyncLatency,
  threadsAgainstOne,
  smallLists,
  digestCost,
  avx512AgainstAvx2,
  avx512Predicted,
  asyncCallCost,
  inFlight,
];

// The JavaScript thread's whole share of one async call: the call, then the completion that copies
// the result into memory the engine owns and settles the promise (the event loop's active time from
// the call to the settlement), against a memcpy of the list into reused memory; and the call's
// latency against the synchronous call's.
async function asyncThreadShare({ addon, rounds, reps, core, row, rows }) {
  if (!core) return;
  const list = identity(n);
  const active = async () => {
    const before = performance.eventLoopUtilization();
    await addon.asyncShuffleList(list, seed, rounds);
    return performance.eventLoopUtilization(before).active * 1e6;
  };
  const t = await timeInterleaved([
    { key: 'share', fn: active, ...reps(3, 31), timesItself: true },
    { key: 'latency', fn: () => addon.asyncShuffleList(list, seed, rounds), ...reps(3, 31) },
    { key: 'sync', fn: () => addon.shuffleList(list, seed, rounds), ...reps(3, 31) },
    { key: 'memcpy', fn: () => core.copyIntoReused(list), ...reps(3, 31) },
  ]);
  row('async call, JS thread in all', 'call and settlement', t.share, 'memcpy, reused', t.memcpy,
    t.share.median / t.memcpy.median, '<= 2x', t.share.median <= 2 * t.memcpy.median);
  rows.push(['', 'async latency', formatTime(t.latency.median), 'sync call', formatTime(t.sync.median),
    formatRatio(t.latency.median / t.sync.median), '', '']);
}
goals.push(asyncThreadShare);

function formatPercent(x) {
  return Number.isFinite(x) ? `${(100 * x).toFixed(0)}%` : '-';
}

export default async function goalsSection(ctx) {
  const rows = [];
  const noise = [];
  const row = (goal, thisLabel, thisTime, baseLabel, baseTime, ratio, target, met) => {
    rows.push([goal, thisLabel, formatTime(thisTime.median), baseLabel, formatTime(baseTime.median),
      formatRatio(ratio), target, met ? 'met' : 'NOT met']);
    noise.push(thisTime.spread, baseTime.spread);
  };
  const probe = loadProbe(ctx.native());
  for (const goal of goals) await goal({ ...ctx, core: probe.probe, row, rows });

  const { rounds } = ctx;
  return {
    title: 'Goals, each pair timed side by side in this process (median)',
    header: [['goal', 'this', 'time', 'against', 'time', 'ratio', 'target', '']],
    rows,
    notes: [
      '  ratio: this / against, except repeated query (JS / get), "N CPUs" (one thread / add-on: how many times',
      '  faster), in flight (throughput over one sync call) and llvm-mca.',
      '  first query: a fresh ComputeShuffledIndex of 2^20 indices per sample, each with its own seed;',
      `  "${rounds} x one digest" is a chain of ${rounds} dependent single 37-byte digests through the core's kernel.`,
      '  distinct gets: 2000 different indices on a fresh object (each sample its own seed), time per get.',
      '  core in place: the core shuffling a list in place on one thread, called from JavaScript like the add-on.',
      `  add-on: threads as VALIDATOR_SHUFFLE_THREADS gives them (${process.env.VALIDATOR_SHUFFLE_THREADS || 'unset: the default'});`,
      '  one thread: the same call on one thread (what the setting of 1 gives), through the probe module.',
      '  CPU busy: another process spins on the last CPU this one may run on while both are timed; the goal',
      '  on 2 CPUs is for `taskset -c 0,1 npm run bench -- --goals`.',
      '  tuned in place: every pivot and each round\'s source digests in one batch, the kernel prepared once.',
      '  digest cost: per digest, in calls of the batch, the core kernel (as called, and prepared once) and a',
      '  plain four-way SHA-NI kernel in its best build here (bench/native/plain_shani_kernel.h), timed in turn;',
      '  "28 x sha256rnds2 alone" is the SHA unit\'s own limit for rounds 8-63 of one message.',
      '  avx512: the core shuffling in place with each SHA-256 kernel forced, the same swap walk; llvm-mca:',
      '  cycles a digest of one group of each kernel for -mcpu=skylake-avx512, ratio avx2 / avx512 (bench/mca.mjs).',
      `  in flight: UV_THREADPOOL_SIZE=${process.env.UV_THREADPOOL_SIZE}; needs as many free cores to reach its target.`,
      `  noise: interquartile range / median of the samples, median ${formatPercent(median(noise))}, ` +
        `worst ${formatPercent(Math.max(...noise))}.`,
      ...(probe.note ? [`  probe: ${probe.note}; the rows against the core are skipped.`] : []),
    ],
  };
}

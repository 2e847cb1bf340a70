// `npm run bench`: the add-on against the straightforward pure-JavaScript versions, sync against
// async, and each SHA-256 kernel and swap walk natively, all measured side by side in this run.
// Absolute times on a shared machine are noise; read the ratios.
//
//   npm run bench              all tables, about two minutes
//   npm run bench -- --full    the JavaScript single-index baseline over every index too (minutes more)
//   npm run bench -- --quick   fewer repetitions, for trying changes to the benchmarks
//   npm run bench -- --goals   only the goals table (section 5), about half a minute
//   npm run bench -- --addon=PATH   another build of the add-on instead of the one index.js loads
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { formatRatio, formatTime, median, printTable, timeInterleaved } from './harness.mjs';
import {
  ReferenceShuffler as JsComputeShuffledIndex,
  referenceWeightedIndices,
  shuffleList as jsShuffleList,
} from '../test/helpers/reference.mjs';
import { buildNative, loadProbe, nativeCases, nativeSetup } from './native.mjs';
import { wasmSection } from './wasm.mjs';

// The JavaScript baselines are the tests' reference, written the straightforward way.
const jsElectra = (count, seed, activeIndices, balances, maxEffectiveBalance, effectiveBalanceIncrement, rounds, stats) =>
  referenceWeightedIndices({
    count,
    seed,
    activeIndices,
    balances,
    byteCount: 2,
    maxEffectiveBalance,
    effectiveBalanceIncrement,
    rounds,
    stats,
  });
const jsComputeProposerIndexElectra = (seed, active, balances, maxEb, increment, rounds) =>
  jsElectra(1, seed, active, balances, maxEb, increment, rounds)[0];
const jsComputeSyncCommitteeIndicesElectra = (seed, active, balances, size, maxEb, increment, rounds, stats) =>
  jsElectra(size, seed, active, balances, maxEb, increment, rounds, stats);

// The goals table runs 8 asynchronous calls at once; libuv's pool has 4 threads unless told otherwise.
// It reads its size when its first task is queued, and loading these modules has queued some already,
// so setting the variable here would come too late: the benchmark runs again in a child that has it.
if (process.env.UV_THREADPOOL_SIZE === undefined) {
  const child = spawnSync(process.execPath, [...process.execArgv, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, UV_THREADPOOL_SIZE: '8' },
  });
  process.exit(child.status ?? 1);
}

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
// --addon=PATH times another build of the add-on (an older one, for before-and-after figures).
const addonOption = process.argv.find((a) => a.startsWith('--addon='))?.slice('--addon='.length);
const addon = createRequire(import.meta.url)(addonOption ? path.resolve(addonOption) : '../index.js');

const args = new Set(process.argv.slice(2));
const quick = args.has('--quick');
const fullSingleIndex = args.has('--full');
const goalsOnly = args.has('--goals');

const ROUNDS = addon.SHUFFLE_ROUNDS_MAINNET;
const SMALL = 1 << 14;
const LARGE = 1 << 20;
const sizeName = (n) => `2^${Math.log2(n)}`;

const reps = (warmups, count) =>
  quick ? { warmups: Math.min(warmups, 1), reps: Math.min(count, 3) } : { warmups, reps: count };

const seed = Uint8Array.from({ length: 32 }, (_, i) => (i * 73 + 19) & 255);
const identity = (n) => Uint32Array.from({ length: n }, (_, i) => i);
const sameArray = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

const mismatches = [];
function check(what, ok) {
  if (!ok) mismatches.push(what);
}

// ---------------------------------------------------------------------------------------------

function cpuDescription() {
  let model = os.cpus()[0]?.model?.trim() || 'unknown CPU';
  let flags = '';
  try {
    const info = readFileSync('/proc/cpuinfo', 'utf8');
    model = /^model name\s*:\s*(.+)$/m.exec(info)?.[1]?.trim() ?? model;
    const present = new Set((/^(?:flags|Features)\s*:\s*(.+)$/m.exec(info)?.[1] ?? '').split(/\s+/));
    const has = (f) => (present.has(f) ? 'yes' : 'no');
    if (process.arch === 'x64') flags = `; SHA-NI ${has('sha_ni')}, AVX2 ${has('avx2')}, AVX-512 ${has('avx512f')}`;
    if (process.arch === 'arm64') flags = `; SHA2 ${has('sha2')}, ASIMD ${has('asimd')}`;
  } catch {
    // No /proc/cpuinfo: os.cpus() has to do.
  }
  return `${model} (${os.cpus().length} logical CPUs${flags})`;
}

function addonBinary() {
  if (addonOption) return path.resolve(addonOption);
  try {
    return createRequire(path.join(root, 'index.js'))('node-gyp-build').resolve(root);
  } catch {
    return path.join(root, 'build', 'Release', 'validator_shuffle.node');
  }
}

// The add-on binary may predate sources that others have changed since; its figures are then not
// those of the native table, which is always built from the current sources.
function addonIsStale(binary) {
  let newest = 0;
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(p);
      else newest = Math.max(newest, statSync(p).mtimeMs);
    }
  };
  try {
    walk(path.join(root, 'src'));
    return statSync(binary).mtimeMs < newest;
  } catch {
    return false;
  }
}

function describeChoices(items) {
  const describe = (k) => (k.usable ? k.name : `${k.name} [${k.cpu ? 'failed its self-check' : 'not supported here'}]`);
  return items.map(describe).join(', ');
}

function printHeader(setup) {
  console.log(`validator-shuffle benchmarks: node ${process.version}, ${process.platform} ${process.arch}`);
  console.log(`CPU: ${cpuDescription()}`);
  if (setup.note) {
    console.log(`SHA-256 kernel and swap walk: unknown (${setup.note.split('\n')[0]})`);
  } else {
    console.log(`SHA-256 kernel in use: ${setup.active_kernel}   (compiled: ${describeChoices(setup.kernels)})`);
    console.log(`Swap walk in use:      ${setup.active_walk}   (compiled: ${describeChoices(setup.walks)})`);
    console.log('  (as the core picks them at load; the add-on runs the same selection)');
  }
  const binary = addonBinary();
  console.log(`Add-on: ${path.relative(root, binary)}`);
  if (addonIsStale(binary)) {
    console.log('Note: the add-on binary is older than src/; rebuild it before reading the figures.');
  }
  if (quick) console.log('Quick mode: few repetitions, figures are rough.');
}

// ---------------------------------------------------------------------------------------------
// 1. Whole-list shuffles

async function wholeListSection() {
  const concurrent = Number(process.env.UV_THREADPOOL_SIZE) || 4;
  const results = {};
  for (const n of [SMALL, LARGE]) {
    const big = n === LARGE;
    const addonReps = big ? reps(2, 15) : reps(5, 41);
    const list = identity(n);
    const shuffled = addon.shuffleList(list, seed, ROUNDS);
    let jsResult;
    const r = await timeInterleaved([
      { key: 'shuffle', fn: () => addon.shuffleList(list, seed, ROUNDS), ...addonReps },
      { key: 'unshuffle', fn: () => addon.unshuffleList(list, seed, ROUNDS), ...addonReps },
      { key: 'async', fn: () => addon.asyncShuffleList(list, seed, ROUNDS), ...addonReps },
      {
        key: 'concurrent',
        fn: () => Promise.all(Array.from({ length: concurrent }, () => addon.asyncShuffleList(list, seed, ROUNDS))),
        ...(big ? reps(1, 7) : reps(3, 21)),
      },
      { key: 'js', fn: () => (jsResult = jsShuffleList(list, seed, ROUNDS)), ...(big ? reps(1, 3) : reps(2, 9)) },
    ]);
    r.concurrent.median /= concurrent;

    check(`shuffleList ${sizeName(n)} vs JS`, sameArray(shuffled, jsResult));
    check(`unshuffleList(shuffleList) ${sizeName(n)}`, sameArray(addon.unshuffleList(shuffled, seed, ROUNDS), list));
    check(`asyncShuffleList ${sizeName(n)}`, sameArray(await addon.asyncShuffleList(list, seed, ROUNDS), shuffled));
    const jsUnshuffled = jsShuffleList(list, seed, ROUNDS, false);
    check(`JS unshuffle ${sizeName(n)} vs add-on`, sameArray(jsUnshuffled, addon.unshuffleList(list, seed, ROUNDS)));
    results[n] = r;
  }

  const rows = [
    ['shuffleList', 'shuffle'],
    ['unshuffleList', 'unshuffle'],
    ['asyncShuffleList, one awaited at a time', 'async'],
    [`asyncShuffleList, ${concurrent} in flight (wall / ${concurrent})`, 'concurrent'],
    ['JS reference (mirrored pairs, if (bit) swap)', 'js'],
  ].map(([label, key]) => [
    label,
    ...[SMALL, LARGE].flatMap((n) => [
      formatTime(results[n][key].median),
      formatRatio(results[n].js.median / results[n][key].median),
    ]),
  ]);
  printTable(
    `1. Whole-list shuffle, ${ROUNDS} rounds (median)`,
    [
      ['', { text: `${sizeName(SMALL)} indices`, span: 2 }, { text: `${sizeName(LARGE)} indices`, span: 2 }],
      ['', 'time', 'JS / this', 'time', 'JS / this'],
    ],
    rows,
    [
      `  "in flight": ${concurrent} calls at once on the libuv pool (UV_THREADPOOL_SIZE, default 4);`,
      '  its time is the wall time of the batch divided by the number of calls.',
      '  JS / this: the JS reference time over this row\'s time.',
    ],
  );
  return results;
}

// ---------------------------------------------------------------------------------------------
// 2. Native table

function nativeSection(built) {
  const title = `2. Native core, whole-list shuffle, ${ROUNDS} rounds (median; bench/native/bench_core)`;
  if (built.note) {
    console.log(`\n${title}\n  skipped: ${built.note}`);
    return;
  }
  const result = nativeCases(built, quick ? ['--quick'] : []);
  if (result.note) {
    console.log(`\n${title}\n  skipped: ${result.note}`);
    return;
  }
  const bySize = new Map();
  for (const c of result.cases) {
    if (!bySize.has(c.n)) bySize.set(c.n, []);
    bySize.get(c.n).push(c);
  }
  const sizes = [...bySize.keys()].sort((a, b) => a - b);
  const labelOf = {
    default: 'default backend',
    kernel: 'kernel forced',
    walk: 'walk forced',
    portable: 'portable pair',
    reference: 'straightforward C++',
    'walk-only': 'swap walk alone, no hashing',
    floor: `memory floor (${ROUNDS} memmove passes)`,
  };
  const rows = [];
  const template = bySize.get(sizes[0]);
  template.forEach((c, i) => {
    const cells = [labelOf[c.group] ?? c.group, c.kernel, c.walk];
    for (const n of sizes) {
      const list = bySize.get(n);
      const same = list[i];
      const floor = list.find((x) => x.group === 'floor');
      const reference = list.find((x) => x.group === 'reference');
      cells.push(
        formatTime(same.median_ns),
        formatRatio(same.median_ns / floor.median_ns),
        formatRatio(reference.median_ns / same.median_ns),
      );
      check(`native ${same.group} ${same.kernel}/${same.walk} at ${sizeName(n)}`, same.matches_reference !== false);
    }
    const verdicts = sizes.map((n) => bySize.get(n)[i].matches_reference);
    cells.push(verdicts.every((v) => v === null) ? '' : verdicts.every((v) => v === true) ? 'ok' : 'WRONG');
    rows.push(cells);
  });
  printTable(
    title,
    [
      ['', '', '', ...sizes.map((n) => ({ text: `${sizeName(n)} indices`, span: 3 })), ''],
      ['case', 'SHA-256', 'walk', ...sizes.flatMap(() => ['time', 'x floor', 'ref / this']), 'result'],
    ],
    rows,
    [
      '  kernel forced: with the walk in use; walk forced: with the kernel in use.',
      '  straightforward C++: the general sha256_digest per block on demand, branchy swap.',
      '  swap walk alone: the walk in use over all n/2 pairs per round, random decision bits given.',
      '  memory floor: every element read and written once per round.',
      '  x floor = time / floor; ref / this = straightforward C++ / time.',
      '  result: ok when the permutation equals that of the straightforward C++ at both sizes.',
      '  These run in a separate program; section 5 holds the add-on against the core in one process.',
    ],
  );
}

// ---------------------------------------------------------------------------------------------
// 3. Single index

function passOver(get, n, stride) {
  const out = new Uint32Array(Math.ceil(n / stride));
  for (let i = 0, k = 0; i < n; i += stride, k++) out[k] = get(i);
  return out;
}

// Construct, one pass to warm the caches (the cold pass), a second pass (the warm pass).
function singleIndexRuns(make, n, stride, count) {
  const cold = [];
  const warm = [];
  let answers;
  for (let i = 0; i < count; i++) {
    const shuffler = make();
    const get = (index) => shuffler.get(index);
    let t = process.hrtime.bigint();
    answers = passOver(get, n, stride);
    cold.push(Number(process.hrtime.bigint() - t));
    t = process.hrtime.bigint();
    const again = passOver(get, n, stride);
    warm.push(Number(process.hrtime.bigint() - t));
    check('ComputeShuffledIndex warm pass = cold pass', sameArray(answers, again));
  }
  return { cold: median(cold), warm: median(warm), queries: answers.length, runs: count, answers };
}

function singleIndexSection(shuffled) {
  const n = LARGE;
  const stride = fullSingleIndex ? 1 : 16;
  const addonFull = singleIndexRuns(() => new addon.ComputeShuffledIndex(seed, n, ROUNDS), n, 1, quick ? 1 : 2);
  const addonSample =
    stride === 1
      ? addonFull
      : singleIndexRuns(() => new addon.ComputeShuffledIndex(seed, n, ROUNDS), n, stride, quick ? 1 : 3);
  const jsRuns = quick || fullSingleIndex ? 1 : 3;
  const js = singleIndexRuns(() => new JsComputeShuffledIndex(seed, n, ROUNDS), n, stride, jsRuns);

  // shuffleList moves the element at m to get(m).
  check('ComputeShuffledIndex vs shuffleList', addonFull.answers.every((p, m) => shuffled[p] === m));
  check('ComputeShuffledIndex vs JS', sameArray(addonSample.answers, js.answers));

  const sampleName = stride === 1 ? 'every index' : `every ${stride}th index`;
  const row = (label, r) => [
    label,
    r.queries,
    r.runs,
    formatTime(r.cold),
    formatTime(r.warm),
    formatTime(r.cold / r.queries),
    formatTime(r.warm / r.queries),
  ];
  printTable(
    `3. Single index: ComputeShuffledIndex.get over ${sizeName(n)} indices, ${ROUNDS} rounds`,
    [['', 'queries', 'runs', 'cold pass', 'warm pass', 'cold / query', 'warm / query']],
    [
      row('add-on, every index', addonFull),
      ...(stride === 1 ? [] : [row(`add-on, ${sampleName}`, addonSample)]),
      row(`JS Map-based, ${sampleName}`, js),
      [
        'JS / add-on, same queries',
        '',
        '',
        formatRatio(js.cold / addonSample.cold),
        formatRatio(js.warm / addonSample.warm),
        '',
        '',
      ],
    ],
    [
      '  Each run: construct, a cold pass over the indices (fills the caches), a timed warm pass; median of runs.',
      ...(stride === 1
        ? []
        : [
            `  The JS baseline takes about a minute per pass over all indices, so it queries ${sampleName} (its caches`,
            '  still end up with nearly every digest); `npm run bench -- --full` runs it over every index.',
          ]),
    ],
  );
}

// ---------------------------------------------------------------------------------------------
// 4. Selection

// Deterministic: most validators at 32 ETH, a few percent anywhere up to the 2048 ETH ceiling.
function realisticBalances(n) {
  const balances = new Uint16Array(n).fill(32);
  let state = 0x2545f491;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return state >>> 0;
  };
  for (let i = 0; i < n; i++) if (next() % 100 < 3) balances[i] = 33 + (next() % 2016);
  return balances;
}

async function selectionSection() {
  const n = LARGE;
  const active = identity(n);
  const balances = realisticBalances(n);
  const maxEb = 2048e9;
  const increment = 1e9;
  const size = 512;
  const proposer = () => addon.computeProposerIndexElectra(seed, active, balances, maxEb, increment, ROUNDS);
  const committee = () =>
    addon.computeSyncCommitteeIndicesElectra(seed, active, balances, size, maxEb, increment, ROUNDS);
  const work = {};
  const jsProposer = () => jsComputeProposerIndexElectra(seed, active, balances, maxEb, increment, ROUNDS);
  const jsCommittee = () =>
    jsComputeSyncCommitteeIndicesElectra(seed, active, balances, size, maxEb, increment, ROUNDS, work);

  check('computeProposerIndexElectra vs JS', proposer() === jsProposer());
  check('computeSyncCommitteeIndicesElectra vs JS', sameArray(committee(), jsCommittee()));
  // The shuffle the committee is held against runs here too, so that the two are timed side by side.
  const t = await timeInterleaved([
    { key: 'proposer', fn: proposer, ...reps(3, 31) },
    { key: 'jsProposer', fn: jsProposer, ...reps(1, 7) },
    { key: 'committee', fn: committee, ...reps(2, 11) },
    { key: 'jsCommittee', fn: jsCommittee, ...reps(0, 3) },
    { key: 'shuffle', fn: () => addon.shuffleList(active, seed, ROUNDS), ...reps(2, 11) },
  ]);

  const shuffleTime = t.shuffle.median;
  const ratioToShuffle = t.committee.median / shuffleTime;
  const row = (label, addonTime, jsTime) => [
    label,
    formatTime(addonTime),
    formatTime(jsTime),
    formatRatio(jsTime / addonTime),
    formatRatio(addonTime / shuffleTime),
  ];
  printTable(
    `4. Selection from ${sizeName(n)} validators, ${ROUNDS} rounds, Electra (two bytes per draw) (median)`,
    [['', 'add-on', 'JS', 'JS / add-on', 'add-on / shuffleList']],
    [
      row('computeProposerIndexElectra', t.proposer.median, t.jsProposer.median),
      row(`computeSyncCommitteeIndicesElectra (${size})`, t.committee.median, t.jsCommittee.median),
    ],
    [
      '  Balances: 97% at 32 increments, 3% between 33 and 2048; ceiling 2048e9, increment 1e9.',
      `  The committee needs ${work.draws} draws; the JS baseline takes ${work.sourceDigests} source digests ` +
        `for them (a whole shuffle of ${sizeName(n)}: about ${ROUNDS * (n / 256)}).`,
      `  add-on / shuffleList: against shuffleList of ${sizeName(n)}, ${formatTime(shuffleTime)} here.`,
      `  Committee target <= 1.5x one shuffleList: ${ratioToShuffle <= 1.5 ? 'met' : 'NOT met'} ` +
        `(${formatRatio(ratioToShuffle)}).`,
    ],
  );
}

// ---------------------------------------------------------------------------------------------
// 5. Goals: each pair timed side by side in this process

// Draws `count` first queries, each on a fresh object of its own seed, interleaved with the chain of
// `ROUNDS` single digests that bounds it.
function seedOf(k) {
  return Uint8Array.from({ length: 32 }, (_, i) => (i * 31 + k * 7 + 1) & 255);
}

async function goalsSection(probe) {
  const n = LARGE;
  const list = identity(n);
  const rows = [];
  const noise = [];
  const row = (goal, thisLabel, thisTime, baseLabel, baseTime, ratio, target, met) => {
    rows.push([goal, thisLabel, formatTime(thisTime.median), baseLabel, formatTime(baseTime.median),
      formatRatio(ratio), target, met ? 'met' : 'NOT met']);
    noise.push(thisTime.spread, baseTime.spread);
  };
  const probeMissing = probe.note ? `  probe: ${probe.note}; the rows against the core are skipped.` : null;
  const core = probe.probe;

  // 1. First query: a fresh object per sample (its own seed), its first get, against 90 dependent
  //    single digests, the latency bound.
  if (core) {
    let k = 0;
    let first = 0;
    const t = await timeInterleaved([
      {
        key: 'first',
        fn: () => {
          const shuffler = new addon.ComputeShuffledIndex(seedOf(1000 + (k++ % 997)), n, ROUNDS);
          const start = process.hrtime.bigint();
          first += shuffler.get(123457);
          return Number(process.hrtime.bigint() - start);
        },
        ...reps(50, 401),
        timesItself: true,
      },
      { key: 'construct', fn: () => new addon.ComputeShuffledIndex(seedOf(k++ % 997), n, ROUNDS).get(123457), ...reps(50, 401) },
      { key: 'chain', fn: () => core.digestLatency(seed, ROUNDS) * ROUNDS, ...reps(50, 401), timesItself: true },
    ]);
    row('first query, fresh object', 'get', t.first, `${ROUNDS} x one digest`, t.chain,
      t.first.median / t.chain.median, '<= 2.5x', t.first.median <= 2.5 * t.chain.median);
    rows.push(['', 'new + get', formatTime(t.construct.median), '', '', formatRatio(t.construct.median / t.chain.median), '', '']);
  }

  // 2. A repeated query against a Map-based JavaScript object with the same answers cached.
  {
    const queries = Array.from({ length: 512 }, (_, i) => (i * 2654435761) % n);
    const native = new addon.ComputeShuffledIndex(seed, n, ROUNDS);
    const js = new JsComputeShuffledIndex(seed, n, ROUNDS);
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

  // 3, 4. Proposer (median over 20 seeds) and sync committee, against one shuffleList.
  {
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
          addon.computeProposerIndexElectra(seeds[s], list, balances, maxEb, increment, ROUNDS);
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
        fn: () => addon.computeSyncCommitteeIndicesElectra(seed, list, balances, 512, maxEb, increment, ROUNDS),
        ...reps(2, 11),
      },
      { key: 'shuffle', fn: () => addon.shuffleList(list, seed, ROUNDS), ...reps(2, 21) },
    ]);
    const perSeed = proposerTimes.map((samples) => median(samples));
    const proposer = { ...t.proposer, median: median(perSeed) };
    row('proposer (median of 20 seeds)', 'Electra', proposer, `shuffleList ${sizeName(n)}`, t.shuffle,
      proposer.median / t.shuffle.median, '<= 0.03x', proposer.median <= 0.03 * t.shuffle.median);
    row('sync committee (512)', 'Electra', t.committee, `shuffleList ${sizeName(n)}`, t.shuffle,
      t.committee.median / t.shuffle.median, '<= 1.5x', t.committee.median <= 1.5 * t.shuffle.median);
  }

  // 5. The add-on's shuffleList against the core's in-place shuffle, at 90 and 10 rounds.
  if (core) {
    for (const [rounds, target] of [
      [ROUNDS, 1.1],
      [10, 2],
    ]) {
      const buffer = Uint32Array.from(list);
      core.shuffleInPlace(buffer, seed, rounds, true);
      check(`core in-place shuffle = shuffleList, ${rounds} rounds`, sameArray(buffer, addon.shuffleList(list, seed, rounds)));
      const t = await timeInterleaved([
        { key: 'addon', fn: () => addon.shuffleList(list, seed, rounds), ...reps(3, 31) },
        { key: 'core', fn: () => core.shuffleInPlace(buffer, seed, rounds, true), ...reps(3, 31) },
      ]);
      row(`shuffleList ${sizeName(n)}, ${rounds} rounds`, 'add-on', t.addon, 'core in place', t.core,
        t.addon.median / t.core.median, `<= ${target.toFixed(2)}x`, t.addon.median <= target * t.core.median);
    }
  }

  // 6. The core's digest cost against a plain four-way SHA-NI kernel, timed in turn natively.
  if (core) {
    const d = core.digestCost(seed, 4096, quick ? 5 : 41);
    if (d.plain < 0) {
      rows.push(['digest cost', core.kernel(), `${d.core.toFixed(1)} ns`, 'no SHA-NI here', '', '', '<= 1.05x', '-']);
    } else {
      check('plain SHA-NI kernel = core kernel', d.agree);
      const asTime = (ns) => ({ median: ns, spread: 0 });
      row('digest cost (batch of 4096)', core.kernel(), asTime(d.core), 'plain 4-way SHA-NI', asTime(d.plain),
        d.core / d.plain, '<= 1.05x', d.core <= 1.05 * d.plain);
      rows.push(['', '', '', '28 x sha256rnds2 alone', formatTime(d.bound), formatRatio(d.core / d.bound), '', '']);
    }
  }

  // 7. JavaScript-thread time of one asynchronous call, against a memcpy of the list into reused memory.
  if (core) {
    const pending = [];
    const t = await timeInterleaved([
      {
        key: 'async',
        fn: () => {
          const start = process.hrtime.bigint();
          pending.push(addon.asyncShuffleList(list, seed, ROUNDS));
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

  // 8. Throughput of 8 calls in flight against one sync call.
  {
    const inFlight = 8;
    const t = await timeInterleaved([
      { key: 'sync', fn: () => addon.shuffleList(list, seed, ROUNDS), ...reps(2, 15) },
      {
        key: 'flight',
        fn: () => Promise.all(Array.from({ length: inFlight }, () => addon.asyncShuffleList(list, seed, ROUNDS))),
        ...reps(1, 9),
      },
    ]);
    const throughput = (inFlight * t.sync.median) / t.flight.median;
    row(`${inFlight} async calls in flight`, `wall / ${inFlight}`, { ...t.flight, median: t.flight.median / inFlight },
      'one sync call', t.sync, throughput, '>= 3.5x', throughput >= 3.5);
  }

  printTable(
    '5. Goals, each pair timed side by side in this process (median)',
    [['goal', 'this', 'time', 'against', 'time', 'ratio', 'target', '']],
    rows,
    [
      '  ratio: this / against, except repeated query (JS / get) and in flight (throughput over one sync call).',
      '  first query: a fresh ComputeShuffledIndex of 2^20 indices per sample, each with its own seed;',
      `  "${ROUNDS} x one digest" is a chain of ${ROUNDS} dependent single 37-byte digests through the core's kernel.`,
      '  core in place: the core shuffling a list in place, called from JavaScript like the add-on.',
      '  digest cost: per digest of one batch, the core kernel and a plain four-way SHA-NI kernel (bench/native)',
      '  timed in turn; "28 x sha256rnds2 alone" is the SHA unit\'s own limit for rounds 8-63 of one message.',
      `  in flight: UV_THREADPOOL_SIZE=${process.env.UV_THREADPOOL_SIZE}; needs as many free cores to reach its target.`,
      `  noise: interquartile range / median of the samples, median ${formatPercent(median(noise))}, ` +
        `worst ${formatPercent(Math.max(...noise))}.`,
      ...(probeMissing ? [probeMissing] : []),
    ],
  );
}

function formatPercent(x) {
  return Number.isFinite(x) ? `${(100 * x).toFixed(0)}%` : '-';
}

// ---------------------------------------------------------------------------------------------

const started = Date.now();
const built = buildNative();
printHeader(built.note ? { note: built.note } : nativeSetup(built));
if (!goalsOnly) {
  await wholeListSection();
  nativeSection(built);
  singleIndexSection(addon.shuffleList(identity(LARGE), seed, ROUNDS));
  await selectionSection();
}
await goalsSection(loadProbe(built));
await wasmSection({ quick, check });

console.log('');
if (mismatches.length === 0) {
  console.log('Results checked: add-on, JS baselines and native cases agree.');
} else {
  console.log(`RESULT MISMATCHES (${mismatches.length}):`);
  for (const m of mismatches) console.log(`  ${m}`);
  process.exitCode = 1;
}
console.log(`Total ${((Date.now() - started) / 1000).toFixed(0)} s.`);

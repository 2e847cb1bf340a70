// `npm run bench`: the add-on against the straightforward pure-JavaScript versions, sync against
// async, and each SHA-256 kernel and swap walk natively, all measured side by side in this run.
// Absolute times on a shared machine are noise; read the ratios.
//
//   npm run bench              all tables, about two minutes
//   npm run bench -- --full    the JavaScript single-index baseline over every index too (minutes more)
//   npm run bench -- --quick   fewer repetitions, for trying changes to the benchmarks
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { formatRatio, formatTime, median, printTable, timeInterleaved } from './harness.mjs';
import {
  JsComputeShuffledIndex,
  jsComputeProposerIndexElectra,
  jsComputeSyncCommitteeIndicesElectra,
  jsShuffleList,
} from './js-reference.mjs';
import { buildNative, nativeCases, nativeSetup } from './native.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const addon = createRequire(import.meta.url)('../index.js');

const args = new Set(process.argv.slice(2));
const quick = args.has('--quick');
const fullSingleIndex = args.has('--full');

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

function nativeSection(built, wholeList) {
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
  const bindingRatios = sizes
    .filter((n) => wholeList[n])
    .map((n) => {
      const native = bySize.get(n).find((c) => c.group === 'default').median_ns;
      return `${formatRatio(wholeList[n].shuffle.median / native)} at ${sizeName(n)}`;
    });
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
      `  add-on shuffleList (section 1) / native default backend: ${bindingRatios.join(', ')}.`,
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

const started = Date.now();
const built = buildNative();
printHeader(built.note ? { note: built.note } : nativeSetup(built));
const wholeList = await wholeListSection();
nativeSection(built, wholeList);
singleIndexSection(addon.shuffleList(identity(LARGE), seed, ROUNDS));
await selectionSection();

console.log('');
if (mismatches.length === 0) {
  console.log('Results checked: add-on, JS baselines and native cases agree.');
} else {
  console.log(`RESULT MISMATCHES (${mismatches.length}):`);
  for (const m of mismatches) console.log(`  ${m}`);
  process.exitCode = 1;
}
console.log(`Total ${((Date.now() - started) / 1000).toFixed(0)} s.`);

// `npm run bench`: the add-on against the straightforward pure-JavaScript versions, sync against
// async, and each SHA-256 kernel and swap walk natively, all measured side by side in this run.
// Absolute times on a shared machine are noise; read the ratios.
//
//   npm run bench              all tables, about two minutes
//   npm run bench -- --full    the JavaScript single-index baseline over every index too (minutes more)
//   npm run bench -- --quick   fewer repetitions, for trying changes to the benchmarks
//   npm run bench -- --goals   only the goals table and the WebAssembly one, about half a minute
//   npm run bench -- --addon=PATH   another build of the add-on instead of the one index.js loads
//   npm run bench -- --chart   only the speed chart, docs/shuffle-speed.svg (--chart-sizes=A-B,
//                              --chart-out=PATH), about two minutes
//   npm run bench -- --write-docs   also write the tables into README.md and docs/ (bench/write-docs.mjs)
//
// Each table is a section in bench/sections/, a function of the context below that returns what to
// print; this file only chooses the sections and prints them.
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { printTable } from './harness.mjs';
import { headerLines } from './machine.mjs';
import { buildNative, nativeSetup } from './native.mjs';
import { writeDocBlocks } from './write-docs.mjs';
import chart from './sections/chart.mjs';
import epochStep from './sections/epoch.mjs';
import goals from './sections/goals.mjs';
import nativeCore from './sections/native-core.mjs';
import selection from './sections/selection.mjs';
import singleIndex from './sections/single-index.mjs';
import wasm from './sections/wasm.mjs';
import wholeList from './sections/whole-list.mjs';

// In the order they print; a numbered section's number is its place among the numbered ones here.
// `goals`: kept by --goals; `chart`: run by --chart, and only then.
const SECTIONS = [
  { run: wholeList },
  { run: nativeCore },
  { run: singleIndex },
  { run: selection },
  { run: epochStep },
  { run: goals, goals: true },
  { run: wasm, goals: true, unnumbered: true },
  { run: chart, chart: true, unnumbered: true },
];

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
const args = new Set(process.argv.slice(2));
// --addon=PATH times another build of the add-on (an older one, for before-and-after figures).
const addonOption = process.argv.find((a) => a.startsWith('--addon='))?.slice('--addon='.length);
const quick = args.has('--quick');
const goalsOnly = args.has('--goals');
const chartOnly = args.has('--chart');

const mismatches = [];
let built;
const addon = createRequire(import.meta.url)(addonOption ? path.resolve(addonOption) : '../index.js');
// What every section receives.
const context = {
  root,
  args,
  addon,
  addonOption,
  quick,
  full: args.has('--full'),
  rounds: addon.SHUFFLE_ROUNDS_MAINNET,
  reps: (warmups, count) =>
    quick ? { warmups: Math.min(warmups, 1), reps: Math.min(count, 3) } : { warmups, reps: count },
  check: (what, ok) => {
    if (!ok) mismatches.push(what);
  },
  // The native benchmark program, built on first use; { note } says why there is none.
  native: () => (built ??= buildNative()),
};

// What each section printed, for --write-docs.
const printed = new Map();

function print(result, number, name) {
  const lines = [];
  const log = console.log;
  console.log = (...parts) => {
    lines.push(parts.join(' '));
    log(...parts);
  };
  try {
    for (const r of [result].flat()) {
      const title = number ? `${number}. ${r.title}` : r.title;
      if (r.skipped) console.log(`\n${title}\n  skipped: ${r.skipped}`);
      else printTable(title, r.header, r.rows, r.notes);
    }
  } finally {
    console.log = log;
  }
  printed.set(name, lines.join('\n').trim());
}

const started = Date.now();
// The chart needs no native program, so it builds none.
const setup = chartOnly ? null : context.native().note ? { note: context.native().note } : nativeSetup(context.native());
const header = headerLines(context, setup);
for (const line of header) console.log(line);
printed.set('machine', header.filter((line) => /^(validator-shuffle|CPU|Threads|SHA-256|Swap)/.test(line)).join('\n'));
let number = 0;
for (const section of SECTIONS) {
  if (!section.unnumbered) number++;
  if (chartOnly ? !section.chart : section.chart || (goalsOnly && !section.goals)) continue;
  print(await section.run(context), section.unnumbered ? null : number, section.run.name);
}

console.log('');
if (mismatches.length === 0) {
  console.log('Results checked: add-on, JS baselines and native cases agree.');
} else {
  console.log(`RESULT MISMATCHES (${mismatches.length}):`);
  for (const m of mismatches) console.log(`  ${m}`);
  process.exitCode = 1;
}
console.log(`Total ${((Date.now() - started) / 1000).toFixed(0)} s.`);
// Figures from a run whose results disagree are not worth writing down.
if (args.has('--write-docs')) {
  if (mismatches.length) console.log('--write-docs: nothing written, the results disagree.');
  else console.log(`--write-docs: ${writeDocBlocks(root, printed).join(', ') || 'no block to fill'}`);
}

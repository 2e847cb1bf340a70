// One point of the speed chart: shuffleList of 2^EXPONENT indices, 90 rounds, timed in a process of
// its own, so that the package loads as it does for its users and the environment alone chooses
// what runs (VALIDATOR_SHUFFLE_THREADS, VALIDATOR_SHUFFLE_FORCE_WASM, VALIDATOR_SHUFFLE_NATIVE_PATH).
//
//   node bench/chart-point.mjs package|javascript EXPONENT BUDGET_MS
//
// Prints one JSON line: the median in nanoseconds, the samples taken and a digest of the result,
// which the chart compares across its lines.
import { createRequire } from 'node:module';

import { median } from './harness.mjs';
import { identity, seed } from './inputs.mjs';

const [kind, exponentText, budgetText] = process.argv.slice(2);
const n = 2 ** Number(exponentText);
const budget = Number(budgetText) * 1e6;
const rounds = 90;

let shuffle;
if (kind === 'package') {
  const shuffler = createRequire(import.meta.url)('../index.js');
  shuffle = (list) => shuffler.shuffleList(list, seed, rounds);
} else {
  const { shuffleList } = await import('../test/reference/reference.mjs');
  shuffle = (list) => shuffleList(list, seed, rounds);
}

const list = identity(n);
const time = () => {
  const start = process.hrtime.bigint();
  const result = shuffle(list);
  return [Number(process.hrtime.bigint() - start), result];
};

// The first call pays for loading and compiling; it is the one sample only when it alone takes the
// whole budget (plain JavaScript at large sizes), where compiling is lost in the noise.
let [first, result] = time();
// A native shuffle long enough to share its rounds tries each way of sharing once, on its first
// shuffles of a size, before it settles on the fastest (README, "Threads"): those are warm-up too,
// since a program that shuffles each epoch runs settled.
if (kind === 'package' && first < budget) for (let k = 0; k < 3; k++) [, result] = time();
const samples = [];
if (first >= budget) samples.push(first);
for (let spent = 0; first < budget && (samples.length < 3 || (samples.length < 25 && spent < budget)); ) {
  let sample;
  [sample, result] = time();
  samples.push(sample);
  spent += sample;
}

// FNV-1a over the result, enough to tell two permutations apart.
let digest = 0x811c9dc5;
for (let i = 0; i < result.length; i++) digest = Math.imul(digest ^ result[i], 0x01000193) >>> 0;
console.log(JSON.stringify({ ns: median(samples), samples: samples.length, digest }));

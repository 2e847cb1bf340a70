// Single indices: ComputeShuffledIndex.get over a whole list, a cold pass and a warm one, against the
// JavaScript reference's Map-based object.
import { formatRatio, formatTime, median } from '../harness.mjs';
import { LARGE, identity, sameArray, seed, sizeName } from '../inputs.mjs';
import { ReferenceShuffler as JsComputeShuffledIndex } from '../../test/reference/reference.mjs';

function passOver(get, n, stride) {
  const out = new Uint32Array(Math.ceil(n / stride));
  for (let i = 0, k = 0; i < n; i += stride, k++) out[k] = get(i);
  return out;
}

// Construct, one pass to warm the caches (the cold pass), a second pass (the warm pass).
function singleIndexRuns(make, n, stride, count, check) {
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

export default function singleIndex({ addon, rounds, quick, full, check }) {
  const n = LARGE;
  const stride = full ? 1 : 16;
  const native = () => new addon.ComputeShuffledIndex(seed, n, rounds);
  const addonFull = singleIndexRuns(native, n, 1, quick ? 1 : 2, check);
  const addonSample = stride === 1 ? addonFull : singleIndexRuns(native, n, stride, quick ? 1 : 3, check);
  const jsRuns = quick || full ? 1 : 3;
  const js = singleIndexRuns(() => new JsComputeShuffledIndex(seed, n, rounds), n, stride, jsRuns, check);

  // shuffleList moves the element at m to get(m).
  const shuffled = addon.shuffleList(identity(n), seed, rounds);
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
  return {
    title: `Single index: ComputeShuffledIndex.get over ${sizeName(n)} indices, ${rounds} rounds`,
    header: [['', 'queries', 'runs', 'cold pass', 'warm pass', 'cold / query', 'warm / query']],
    rows: [
      row('add-on, every index', addonFull),
      ...(stride === 1 ? [] : [row(`add-on, ${sampleName}`, addonSample)]),
      row(`JS Map-based, ${sampleName}`, js),
      ['JS / add-on, same queries', '', '', formatRatio(js.cold / addonSample.cold), formatRatio(js.warm / addonSample.warm), '', ''],
    ],
    notes: [
      '  Each run: construct, a cold pass over the indices (fills the caches), a timed warm pass; median of runs.',
      ...(stride === 1
        ? []
        : [
            `  The JS baseline takes about a minute per pass over all indices, so it queries ${sampleName} (its caches`,
            '  still end up with nearly every digest); `npm run bench -- --full` runs it over every index.',
          ]),
    ],
  };
}

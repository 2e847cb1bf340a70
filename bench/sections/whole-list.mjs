// Whole-list shuffles: the add-on's four ways of shuffling a list against the JavaScript reference.
import { formatRatio, formatTime, timeInterleaved } from '../harness.mjs';
import { LARGE, SMALL, identity, sameArray, seed, sizeName } from '../inputs.mjs';
import { shuffleList as jsShuffleList } from '../../test/reference/reference.mjs';

export default async function wholeList({ addon, rounds, reps, check }) {
  const concurrent = Number(process.env.UV_THREADPOOL_SIZE) || 4;
  // One row per case, in the order printed. `calls` divides the sample's wall time; `reps` takes the
  // size, for cases whose repetitions differ at 2^20.
  const cases = [
    { key: 'shuffle', label: 'shuffleList', fn: (list) => addon.shuffleList(list, seed, rounds) },
    { key: 'unshuffle', label: 'unshuffleList', fn: (list) => addon.unshuffleList(list, seed, rounds) },
    {
      key: 'async',
      label: 'asyncShuffleList, one awaited at a time',
      fn: (list) => addon.asyncShuffleList(list, seed, rounds),
    },
    {
      key: 'concurrent',
      label: `asyncShuffleList, ${concurrent} in flight (wall / ${concurrent})`,
      fn: (list) => Promise.all(Array.from({ length: concurrent }, () => addon.asyncShuffleList(list, seed, rounds))),
      calls: concurrent,
      reps: (big) => (big ? reps(1, 7) : reps(3, 21)),
    },
    {
      key: 'js',
      label: 'JS reference (mirrored pairs, if (bit) swap)',
      fn: (list) => jsShuffleList(list, seed, rounds),
      reps: (big) => (big ? reps(1, 3) : reps(2, 9)),
    },
  ];
  const addonReps = (big) => (big ? reps(2, 15) : reps(5, 41));

  const results = {};
  for (const n of [SMALL, LARGE]) {
    const big = n === LARGE;
    const list = identity(n);
    // The last result of each case, so that the slow JavaScript shuffle is not run again for the check.
    const last = {};
    const r = await timeInterleaved(
      cases.map((c) => ({ key: c.key, fn: () => (last[c.key] = c.fn(list)), ...(c.reps ?? addonReps)(big) })),
    );
    for (const c of cases) if (c.calls) r[c.key].median /= c.calls;

    const shuffled = addon.shuffleList(list, seed, rounds);
    check(`shuffleList ${sizeName(n)} vs JS`, sameArray(shuffled, last.js));
    check(`unshuffleList(shuffleList) ${sizeName(n)}`, sameArray(addon.unshuffleList(shuffled, seed, rounds), list));
    check(`asyncShuffleList ${sizeName(n)}`, sameArray(await addon.asyncShuffleList(list, seed, rounds), shuffled));
    const jsUnshuffled = jsShuffleList(list, seed, rounds, false);
    check(`JS unshuffle ${sizeName(n)} vs add-on`, sameArray(jsUnshuffled, addon.unshuffleList(list, seed, rounds)));
    results[n] = r;
  }

  return {
    title: `Whole-list shuffle, ${rounds} rounds (median)`,
    header: [
      ['', { text: `${sizeName(SMALL)} indices`, span: 2 }, { text: `${sizeName(LARGE)} indices`, span: 2 }],
      ['', 'time', 'JS / this', 'time', 'JS / this'],
    ],
    rows: cases.map(({ key, label }) => [
      label,
      ...[SMALL, LARGE].flatMap((n) => [
        formatTime(results[n][key].median),
        formatRatio(results[n].js.median / results[n][key].median),
      ]),
    ]),
    notes: [
      `  "in flight": ${concurrent} calls at once on the libuv pool (UV_THREADPOOL_SIZE, default 4);`,
      '  its time is the wall time of the batch divided by the number of calls.',
      "  JS / this: the JS reference time over this row's time.",
    ],
  };
}

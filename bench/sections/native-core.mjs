// The core's whole-list shuffle in a native program of its own (bench/native/bench_core): each
// SHA-256 kernel and swap walk, against the straightforward C++ and the memory floor.
import { formatRatio, formatTime } from '../harness.mjs';
import { nativeCases } from '../native.mjs';
import { sizeName } from '../inputs.mjs';

const labelOf = (rounds) => ({
  default: 'default backend',
  kernel: 'kernel forced',
  walk: 'walk forced',
  portable: 'portable pair',
  reference: 'straightforward C++',
  'walk-only': 'swap walk alone, no hashing',
  floor: `memory floor (${rounds} memmove passes)`,
});

export default function nativeCore({ native, quick, rounds, check }) {
  const title = `Native core, whole-list shuffle, ${rounds} rounds (median; bench/native/bench_core)`;
  const built = native();
  if (built.note) return { title, skipped: built.note };
  const result = nativeCases(built, quick ? ['--quick'] : []);
  if (result.note) return { title, skipped: result.note };

  const bySize = new Map();
  for (const c of result.cases) {
    if (!bySize.has(c.n)) bySize.set(c.n, []);
    bySize.get(c.n).push(c);
  }
  const sizes = [...bySize.keys()].sort((a, b) => a - b);
  const labels = labelOf(rounds);
  const rows = bySize.get(sizes[0]).map((c, i) => {
    const cells = [labels[c.group] ?? c.group, c.kernel, c.walk];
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
    return cells;
  });
  return {
    title,
    header: [
      ['', '', '', ...sizes.map((n) => ({ text: `${sizeName(n)} indices`, span: 3 })), ''],
      ['case', 'SHA-256', 'walk', ...sizes.flatMap(() => ['time', 'x floor', 'ref / this']), 'result'],
    ],
    rows,
    notes: [
      '  kernel forced: with the walk in use; walk forced: with the kernel in use.',
      '  straightforward C++: the general sha256_digest per block on demand, branchy swap.',
      '  swap walk alone: the walk in use over all n/2 pairs per round, random decision bits given.',
      '  memory floor: every element read and written once per round.',
      '  x floor = time / floor; ref / this = straightforward C++ / time.',
      '  result: ok when the permutation equals that of the straightforward C++ at both sizes.',
      '  These run in a separate program; the goals table holds the add-on against the core in one process.',
    ],
  };
}

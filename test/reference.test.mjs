// The JavaScript reference is the oracle of the other tests, the benchmarks' baseline and the smoke
// suite's check on every runtime, so it is held to the official vectors itself: one position at a
// time and the whole list at once must both give the published mappings.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadVectors } from './helpers/util.mjs';
import { applyBackwards, applyForwards, referenceMapping, shuffleList } from './helpers/reference.mjs';

for (const [preset, rounds] of [
  ['minimal', 10],
  ['mainnet', 90],
]) {
  test(`${preset}: both forms of the reference give the official mappings`, () => {
    for (const { seed, count, mapping } of loadVectors(preset).filter((v) => v.count <= 2000)) {
      const identity = Uint32Array.from({ length: count }, (_, i) => i);
      assert.deepEqual(referenceMapping(seed, count, rounds), mapping, `mapping of ${count}`);
      // Backwards, position k receives the element at mapping[k]; forwards undoes it.
      assert.deepEqual(shuffleList(identity, seed, rounds, false), applyBackwards(identity, mapping), `backwards ${count}`);
      assert.deepEqual(shuffleList(identity, seed, rounds, true), applyForwards(identity, mapping), `forwards ${count}`);
    }
  });
}

// The JavaScript reference is the oracle of the other tests, the benchmarks' baseline and the smoke
// suite's check on every runtime, so it is held to the official vectors itself: one position at a
// time and the whole list at once must both give the published mappings.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { sha256 as nobleSha256 } from '@noble/hashes/sha2.js';

import { loadVectors } from './helpers/util.mjs';
import {
  applyBackwards,
  applyForwards,
  referenceMapping,
  referenceWeightedIndices,
  shuffleList,
} from './reference/reference.mjs';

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

// A browser page has no node:crypto and hands in its own digest: every entry point must hash with it
// and agree with the default.
test('a digest handed in is the one every entry point hashes with', () => {
  const { seed, count } = loadVectors('mainnet').find((v) => v.count > 300);
  const identity = Uint32Array.from({ length: count }, (_, i) => i);
  let calls = 0;
  const digest = (message) => {
    calls++;
    return nobleSha256(message);
  };
  const selection = (extra) => ({
    count: 40,
    seed,
    activeIndices: identity,
    balances: new Uint16Array(count).fill(20),
    byteCount: 2,
    maxEffectiveBalance: 2048e9,
    effectiveBalanceIncrement: 1e9,
    rounds: 90,
    ...extra,
  });
  const cases = [
    ['referenceMapping', (d) => referenceMapping(seed, count, 90, d)],
    ['shuffleList', (d) => shuffleList(identity, seed, 90, true, d)],
    ['referenceWeightedIndices', (d) => referenceWeightedIndices(selection(d ? { digest: d } : {}))],
  ];
  for (const [name, run] of cases) {
    calls = 0;
    assert.deepEqual(run(digest), run(undefined), name);
    assert.ok(calls > 0, `${name} took no digest from the one handed in`);
  }
});

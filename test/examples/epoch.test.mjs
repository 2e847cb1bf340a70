// The epoch recipe of examples/node, held to the consensus functions written out plainly
// (test/reference/consensus.mjs, over the JavaScript reference's compute_shuffled_index) on the
// example's own state of 1,000,000 validators: both active sets whole, a spread of committees, every
// slot's proposer in this epoch and the next, and the next sync committee. The TypeScript twin is
// compiled and must give the same duties. Run by .ci/examples.sh (`npm run test:examples`); it takes a
// few seconds, most of them the plain reading of the sync committee.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import * as plain from '../reference/consensus.mjs';
import { ReferenceShuffler } from '../reference/reference.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const example = await import(pathToFileURL(path.join(root, 'examples/node/epoch.mjs')).href);
const preset = plain.PRESETS.mainnet;
const FORK = 'electra';

const epoch = 200_000;
const state = example.syntheticState(1_000_000, epoch);
const duties = example.epochDuties(state, epoch);
const indices = plain.getActiveValidatorIndices(state, epoch);
const nextIndices = plain.getActiveValidatorIndices(state, epoch + 1);

test('the active sets of this epoch and the next, and the increments', () => {
  assert.deepEqual(Array.from(duties.activeIndices), indices);
  assert.deepEqual(Array.from(duties.nextActiveIndices), nextIndices);
  // The state is built to tell the two epochs apart.
  assert.notEqual(indices.length, nextIndices.length);
  assert.deepEqual(
    Array.from(duties.increments),
    state.validators.map((v) => Number(v.effectiveBalance) / preset.EFFECTIVE_BALANCE_INCREMENT),
  );
});

test('committees: get_beacon_committee for a spread of slots and indices', () => {
  const perSlot = plain.getCommitteeCountPerSlot(indices.length, preset);
  assert.equal(duties.shuffling.committeesPerSlot, perSlot);
  const shuffler = new ReferenceShuffler(
    plain.getSeed(state, epoch, plain.DOMAIN_BEACON_ATTESTER, preset),
    indices.length,
    preset.SHUFFLE_ROUND_COUNT,
  );
  const firstSlot = epoch * preset.SLOTS_PER_EPOCH;
  const samples = [
    [0, 0],
    [0, 1],
    [1, 0],
    [13, perSlot >> 1],
    [30, perSlot - 1],
    [31, perSlot - 1],
  ];
  for (const [slotInEpoch, index] of samples) {
    const slot = firstSlot + slotInEpoch;
    const expected = plain.getBeaconCommittee(state, slot, index, preset, indices, shuffler);
    assert.deepEqual(Array.from(duties.shuffling.committee(slot, index)), expected, `slot ${slot}, index ${index}`);
  }
});

test('proposers: get_beacon_proposer_index for every slot of the epoch and of the next', () => {
  const slots = (e, active) =>
    Array.from({ length: preset.SLOTS_PER_EPOCH }, (_, i) =>
      plain.getBeaconProposerIndex(state, e * preset.SLOTS_PER_EPOCH + i, FORK, preset, active),
    );
  assert.deepEqual(Array.from(duties.proposers), slots(epoch, indices));
  assert.deepEqual(Array.from(duties.nextProposers), slots(epoch + 1, nextIndices));
});

test('the next sync committee: get_next_sync_committee_indices', () => {
  assert.deepEqual(Array.from(duties.syncCommittee), plain.getNextSyncCommitteeIndices(state, epoch, FORK, preset, nextIndices));
});

test('the TypeScript twin, compiled, gives the same duties', async () => {
  // Inside the package, so that its import of 'validator-shuffle/consensus' resolves to this package.
  mkdirSync(path.join(root, '.cache'), { recursive: true });
  const out = mkdtempSync(path.join(root, '.cache', 'example-'));
  try {
    const tsc = path.join(root, 'node_modules/typescript/bin/tsc');
    const compiled = spawnSync(process.execPath, [tsc, '-p', path.join(root, 'examples/node'), '--noEmit', 'false', '--outDir', out], {
      encoding: 'utf8',
    });
    assert.equal(compiled.status, 0, compiled.stdout + compiled.stderr);
    const twin = await import(pathToFileURL(path.join(out, 'epoch.mjs')).href);
    const twinDuties = twin.epochDuties(twin.syntheticState(1_000_000, epoch), epoch);
    for (const key of ['activeIndices', 'nextActiveIndices', 'increments', 'proposers', 'nextProposers', 'syncCommittee']) {
      assert.deepEqual(twinDuties[key], duties[key], key);
    }
    assert.deepEqual(twinDuties.shuffling.shuffling, duties.shuffling.shuffling);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

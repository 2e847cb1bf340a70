// The epoch recipe of examples/node, held to the consensus functions written out plainly below over
// the JavaScript reference's compute_shuffled_index, on the example's own state of 1,000,000
// validators: both active sets whole, a spread of committees, every slot's proposer and the next
// sync committee. The selections are read with effective balances in Gwei, as the consensus
// functions read them, so the example's conversion to increments is checked too. The TypeScript
// twin is compiled and must give the same duties. Run by .ci/examples.sh (`npm run test:examples`);
// it takes a few seconds, most of them the plain reading of the sync committee.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { ReferenceShuffler, sha256 } from '../reference/reference.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const example = await import(pathToFileURL(path.join(root, 'examples/node/epoch.mjs')).href);

// The mainnet preset and the Electra constants, written here rather than taken from the example.
const SLOTS_PER_EPOCH = 32;
const TARGET_COMMITTEE_SIZE = 128;
const MAX_COMMITTEES_PER_SLOT = 64;
const SYNC_COMMITTEE_SIZE = 512;
const SHUFFLE_ROUND_COUNT = 90;
const EPOCHS_PER_HISTORICAL_VECTOR = 65536;
const MIN_SEED_LOOKAHEAD = 1;
const MAX_EFFECTIVE_BALANCE_ELECTRA = 2_048_000_000_000n;
const DOMAIN_BEACON_PROPOSER = '00000000';
const DOMAIN_BEACON_ATTESTER = '01000000';
const DOMAIN_SYNC_COMMITTEE = '07000000';

const hash = (...parts) => sha256(Buffer.concat(parts));
const uintToBytes = (value) => {
  const bytes = Buffer.alloc(8);
  bytes.writeBigUInt64LE(BigInt(value));
  return bytes;
};

const isActiveValidator = (validator, epoch) => validator.activationEpoch <= epoch && epoch < validator.exitEpoch;

// Memoised per state and epoch: every proposer's slot asks again.
const activeSets = new WeakMap();
function getActiveValidatorIndices(state, epoch) {
  if (!activeSets.has(state)) activeSets.set(state, new Map());
  const sets = activeSets.get(state);
  if (!sets.has(epoch)) {
    const indices = [];
    state.validators.forEach((validator, i) => isActiveValidator(validator, epoch) && indices.push(i));
    sets.set(epoch, indices);
  }
  return sets.get(epoch);
}

function getSeed(state, epoch, domainType) {
  const mix = state.randaoMixes[(epoch + EPOCHS_PER_HISTORICAL_VECTOR - MIN_SEED_LOOKAHEAD - 1) % EPOCHS_PER_HISTORICAL_VECTOR];
  return hash(Buffer.from(domainType, 'hex'), uintToBytes(epoch), mix);
}

function getCommitteeCountPerSlot(state, epoch) {
  const count = Math.floor(Math.floor(getActiveValidatorIndices(state, epoch).length / SLOTS_PER_EPOCH) / TARGET_COMMITTEE_SIZE);
  return Math.max(1, Math.min(MAX_COMMITTEES_PER_SLOT, count));
}

function computeCommittee(indices, shuffler, index, count) {
  const start = Math.floor((indices.length * index) / count);
  const end = Math.floor((indices.length * (index + 1)) / count);
  const committee = [];
  for (let i = start; i < end; i++) committee.push(indices[shuffler.get(i)]);
  return committee;
}

// Balance-weighted draws in the Electra form: two random bytes per candidate.
function drawWeighted(state, indices, seed, size) {
  const MAX_RANDOM_VALUE = 2n ** 16n - 1n;
  const total = indices.length;
  const shuffler = new ReferenceShuffler(seed, total, SHUFFLE_ROUND_COUNT);
  const selected = [];
  for (let i = 0; selected.length < size; i++) {
    const candidateIndex = indices[shuffler.get(i % total)];
    const randomBytes = hash(seed, uintToBytes(Math.floor(i / 16)));
    const offset = (i % 16) * 2;
    const randomValue = BigInt(randomBytes[offset] | (randomBytes[offset + 1] << 8));
    const effectiveBalance = BigInt(state.validators[candidateIndex].effectiveBalance);
    if (effectiveBalance * MAX_RANDOM_VALUE >= MAX_EFFECTIVE_BALANCE_ELECTRA * randomValue) selected.push(candidateIndex);
  }
  return selected;
}

function getBeaconProposerIndex(state, slot) {
  const epoch = Math.floor(slot / SLOTS_PER_EPOCH);
  const seed = hash(getSeed(state, epoch, DOMAIN_BEACON_PROPOSER), uintToBytes(slot));
  return drawWeighted(state, getActiveValidatorIndices(state, epoch), seed, 1)[0];
}

function getNextSyncCommitteeIndices(state, currentEpoch) {
  const epoch = currentEpoch + 1;
  return drawWeighted(state, getActiveValidatorIndices(state, epoch), getSeed(state, epoch, DOMAIN_SYNC_COMMITTEE), SYNC_COMMITTEE_SIZE);
}

const epoch = 200_000;
const state = example.syntheticState(1_000_000, epoch);
const duties = example.epochDuties(state, epoch);

test('the active sets of this epoch and the next', () => {
  assert.deepEqual(Array.from(duties.active), getActiveValidatorIndices(state, epoch));
  assert.deepEqual(Array.from(duties.nextActive), getActiveValidatorIndices(state, epoch + 1));
  // The state is built to tell the two epochs apart.
  assert.notEqual(duties.active.length, duties.nextActive.length);
});

test('committees: get_beacon_committee for a spread of slots and indices', () => {
  const perSlot = getCommitteeCountPerSlot(state, epoch);
  assert.equal(example.committeesPerSlot(duties.active.length), perSlot);
  const indices = getActiveValidatorIndices(state, epoch);
  const shuffler = new ReferenceShuffler(getSeed(state, epoch, DOMAIN_BEACON_ATTESTER), indices.length, SHUFFLE_ROUND_COUNT);
  const firstSlot = epoch * SLOTS_PER_EPOCH;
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
    const expected = computeCommittee(indices, shuffler, (slot % SLOTS_PER_EPOCH) * perSlot + index, perSlot * SLOTS_PER_EPOCH);
    assert.deepEqual(Array.from(example.beaconCommittee(duties.shuffling, slot, index)), expected, `slot ${slot}, index ${index}`);
  }
});

test('proposers: get_beacon_proposer_index for every slot of the epoch', () => {
  const expected = Array.from({ length: SLOTS_PER_EPOCH }, (_, i) => getBeaconProposerIndex(state, epoch * SLOTS_PER_EPOCH + i));
  assert.deepEqual(Array.from(duties.proposers), expected);
});

test('the next sync committee: get_next_sync_committee_indices', () => {
  assert.deepEqual(Array.from(duties.syncCommittee), getNextSyncCommitteeIndices(state, epoch));
});

test('an effective balance that does not fit a Uint16Array in increments is refused, not wrapped', () => {
  const validators = [
    { effectiveBalance: 32_000_000_000n, activationEpoch: 0, exitEpoch: Infinity },
    { effectiveBalance: 65_536_000_000_000n, activationEpoch: 0, exitEpoch: Infinity },
  ];
  assert.throws(() => example.epochValidators(validators, epoch), { name: 'RangeError', message: /^validator 1: / });
  validators[1].effectiveBalance = 65_535_000_000_000;
  assert.equal(example.epochValidators(validators, epoch).increments[1], 65535);
});

test('the TypeScript twin, compiled, gives the same duties', async () => {
  // Inside the package, so that its import of 'validator-shuffle' resolves to this package.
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
    for (const key of ['active', 'nextActive', 'increments', 'shuffling', 'proposers', 'syncCommittee']) {
      assert.deepEqual(twinDuties[key], duties[key], key);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

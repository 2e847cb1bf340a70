// An epoch's duties from a beacon state, computed the way a consensus client would with
// validator-shuffle (Electra rules, mainnet preset): the active validators and their effective
// balance increments in one loop, the attester shuffling and its committees, the proposer of every
// slot, and the next sync committee.
//
//   node examples/node/epoch.mjs [validators]    a synthetic state of 1,000,000 validators by default
//
// It prints what each step takes. epoch.mts is the same in TypeScript.
import { createHash } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  SHUFFLE_ROUNDS_MAINNET,
  computeProposerIndexElectra,
  computeSyncCommitteeIndicesElectra,
  unshuffleList,
} from 'validator-shuffle';

export const SLOTS_PER_EPOCH = 32;
export const TARGET_COMMITTEE_SIZE = 128;
export const MAX_COMMITTEES_PER_SLOT = 64;
export const SYNC_COMMITTEE_SIZE = 512;
export const EPOCHS_PER_HISTORICAL_VECTOR = 65536;
export const MIN_SEED_LOOKAHEAD = 1;
export const EFFECTIVE_BALANCE_INCREMENT = 1_000_000_000; // Gwei
export const MAX_EFFECTIVE_BALANCE_ELECTRA = 2_048_000_000_000; // Gwei
export const FAR_FUTURE_EPOCH = Infinity;
export const DOMAIN_BEACON_PROPOSER = Uint8Array.of(0, 0, 0, 0);
export const DOMAIN_BEACON_ATTESTER = Uint8Array.of(1, 0, 0, 0);
export const DOMAIN_SYNC_COMMITTEE = Uint8Array.of(7, 0, 0, 0);

function sha256(...parts) {
  const hash = createHash('sha256');
  for (const part of parts) hash.update(part);
  return new Uint8Array(hash.digest());
}

// uint_to_bytes of a uint64: 8 bytes, little-endian.
function uint64Bytes(value) {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setBigUint64(0, BigInt(value), true);
  return bytes;
}

// get_seed(state, epoch, domain_type)
export function getSeed(state, epoch, domainType) {
  const mix = state.randaoMixes[(epoch + EPOCHS_PER_HISTORICAL_VECTOR - MIN_SEED_LOOKAHEAD - 1) % EPOCHS_PER_HISTORICAL_VECTOR];
  return sha256(domainType, uint64Bytes(epoch), mix);
}

// The active validators of `epoch` and of the next one (the sync committee is drawn from those), and
// every validator's effective balance in increments, in one pass over the registry. Effective
// balances take few distinct values, so each run of equal ones is converted once: Number() on a
// bigint costs about as much as the rest of the loop, and a BigInt division per validator several
// times the whole loop. Number() takes a bigint or a number alike, and is exact here: an effective
// balance is a multiple of the increment below 2^53.
export function epochValidators(validators, epoch) {
  const count = validators.length;
  const active = new Uint32Array(count);
  const nextActive = new Uint32Array(count);
  const increments = new Uint16Array(count);
  let activeCount = 0;
  let nextCount = 0;
  let lastBalance = -1;
  let lastIncrements = 0;
  for (let i = 0; i < count; i++) {
    const validator = validators[i];
    const balance = validator.effectiveBalance;
    if (balance !== lastBalance) {
      lastIncrements = Math.floor(Number(balance) / EFFECTIVE_BALANCE_INCREMENT);
      // A Uint16Array would keep only the low 16 bits. No real state comes near: the largest
      // effective balance is 2048 ETH, 2048 increments.
      if (!(lastIncrements >= 0 && lastIncrements <= 0xffff)) {
        throw new RangeError(`validator ${i}: effective balance ${balance} Gwei does not fit a Uint16Array in increments`);
      }
      lastBalance = balance;
    }
    increments[i] = lastIncrements;
    if (validator.activationEpoch <= epoch && epoch < validator.exitEpoch) active[activeCount++] = i;
    if (validator.activationEpoch <= epoch + 1 && epoch + 1 < validator.exitEpoch) nextActive[nextCount++] = i;
  }
  return { active: active.subarray(0, activeCount), nextActive: nextActive.subarray(0, nextCount), increments };
}

// get_committee_count_per_slot
export function committeesPerSlot(activeCount) {
  return Math.max(1, Math.min(MAX_COMMITTEES_PER_SLOT, Math.floor(Math.floor(activeCount / SLOTS_PER_EPOCH) / TARGET_COMMITTEE_SIZE)));
}

// The epoch's attester shuffling: shuffling[i] = active[compute_shuffled_index(i)], which is
// unshuffleList. (shuffleList is the inverse permutation and gives other committees, without an error.)
export function attesterShuffling(state, epoch, active) {
  return unshuffleList(active, getSeed(state, epoch, DOMAIN_BEACON_ATTESTER), SHUFFLE_ROUNDS_MAINNET);
}

// get_beacon_committee(state, slot, index): compute_committee's slice of the epoch's shuffling.
export function beaconCommittee(shuffling, slot, index) {
  const perSlot = committeesPerSlot(shuffling.length);
  const committee = (slot % SLOTS_PER_EPOCH) * perSlot + index;
  const count = perSlot * SLOTS_PER_EPOCH;
  const start = Math.floor((shuffling.length * committee) / count);
  const end = Math.floor((shuffling.length * (committee + 1)) / count);
  return shuffling.subarray(start, end);
}

// get_beacon_proposer_index for every slot of the epoch: the slot's seed is
// hash(get_seed(state, epoch, DOMAIN_BEACON_PROPOSER) || uint_to_bytes(slot)).
export function beaconProposers(state, epoch, active, increments) {
  const epochSeed = getSeed(state, epoch, DOMAIN_BEACON_PROPOSER);
  const proposers = new Uint32Array(SLOTS_PER_EPOCH);
  for (let i = 0; i < SLOTS_PER_EPOCH; i++) {
    const seed = sha256(epochSeed, uint64Bytes(epoch * SLOTS_PER_EPOCH + i));
    proposers[i] = computeProposerIndexElectra(
      seed, active, increments, MAX_EFFECTIVE_BALANCE_ELECTRA, EFFECTIVE_BALANCE_INCREMENT, SHUFFLE_ROUNDS_MAINNET,
    );
  }
  return proposers;
}

// get_next_sync_committee_indices in a state at `epoch`: drawn from the validators active at
// epoch + 1, with that epoch's seed.
export function nextSyncCommittee(state, epoch, nextActive, increments) {
  const seed = getSeed(state, epoch + 1, DOMAIN_SYNC_COMMITTEE);
  return computeSyncCommitteeIndicesElectra(
    seed, nextActive, increments, SYNC_COMMITTEE_SIZE, MAX_EFFECTIVE_BALANCE_ELECTRA, EFFECTIVE_BALANCE_INCREMENT,
    SHUFFLE_ROUNDS_MAINNET,
  );
}

// The whole recipe; `step` runs (and may time) each part.
export function epochDuties(state, epoch, step = (label, run) => run()) {
  const { active, nextActive, increments } = step('active validators and increments, one loop', () =>
    epochValidators(state.validators, epoch),
  );
  const shuffling = step('attester shuffling (unshuffleList)', () => attesterShuffling(state, epoch, active));
  const proposers = step(`proposers of ${SLOTS_PER_EPOCH} slots`, () => beaconProposers(state, epoch, active, increments));
  const syncCommittee = step(`next sync committee (${SYNC_COMMITTEE_SIZE})`, () =>
    nextSyncCommittee(state, epoch, nextActive, increments),
  );
  return { active, nextActive, increments, shuffling, proposers, syncCommittee };
}

// A state of `count` validators: most at 32 ETH, some compounding up to 2048 ETH, some below 32;
// some exited, some leaving or joining at the next epoch. Deterministic.
export function syntheticState(count, epoch) {
  let x = 0x9e3779b9;
  const random = () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 2 ** 32;
  };
  const validators = new Array(count);
  for (let i = 0; i < count; i++) {
    const r = random();
    const eth = r < 0.96 ? 32 : r < 0.99 ? 33 + Math.floor(random() * 2016) : 16 + Math.floor(random() * 16);
    const s = random();
    validators[i] = {
      effectiveBalance: BigInt(eth) * 1_000_000_000n,
      activationEpoch: s < 0.003 ? epoch + 1 : s < 0.006 ? FAR_FUTURE_EPOCH : Math.floor(random() * epoch),
      exitEpoch: s > 0.99 ? Math.floor(random() * epoch) : s > 0.987 ? epoch + 1 : FAR_FUTURE_EPOCH,
    };
  }
  const mixes = new Uint8Array(EPOCHS_PER_HISTORICAL_VECTOR * 32).map(() => Math.floor(random() * 256));
  const randaoMixes = Array.from({ length: EPOCHS_PER_HISTORICAL_VECTOR }, (_, i) => mixes.subarray(32 * i, 32 * i + 32));
  return { validators, randaoMixes };
}

function main() {
  const count = Number(process.argv[2] ?? 1_000_000);
  const epoch = 200_000;
  const started = performance.now();
  const state = syntheticState(count, epoch);
  const built = performance.now() - started;

  // Each step's median over several runs of the whole recipe, as a long-running client sees it.
  const runs = 5;
  const times = new Map();
  const timed = (label, run) => {
    const start = performance.now();
    const result = run();
    times.set(label, [...(times.get(label) ?? []), performance.now() - start]);
    return result;
  };
  let duties;
  for (let i = 0; i < runs; i++) duties = epochDuties(state, epoch, timed);
  // For comparison only: the conversion written with a BigInt division per validator.
  for (let i = 0; i < runs; i++) {
    timed('(for comparison: increments by BigInt division per validator)', () =>
      Uint16Array.from(state.validators, (v) => Number(BigInt(v.effectiveBalance) / 1_000_000_000n)),
    );
  }

  const { active, shuffling, proposers, syncCommittee } = duties;
  const median = (samples) => [...samples].sort((a, b) => a - b)[samples.length >> 1];
  const ms = (value) => `${value.toFixed(value < 10 ? 2 : 1)} ms`.padStart(9);
  const list = (array) => `[${Array.from(array.subarray(0, 4)).join(', ')}, ...]`;
  const perSlot = committeesPerSlot(active.length);
  console.log(`${count} validators, ${active.length} active in epoch ${epoch}; median of ${runs} runs`);
  console.log(`  ${'synthetic state built (not part of the recipe, once)'.padEnd(64)}${ms(built)}`);
  let total = 0;
  for (const [label, samples] of times) {
    if (!label.startsWith('(')) total += median(samples);
    console.log(`  ${label.padEnd(64)}${ms(median(samples))}`);
  }
  console.log(`  ${'the recipe in all'.padEnd(64)}${ms(total)}`);
  console.log(`committees: ${perSlot} per slot, ${perSlot * SLOTS_PER_EPOCH} in the epoch, about ${Math.floor(active.length / (perSlot * SLOTS_PER_EPOCH))} members each`);
  console.log(`committee (slot ${epoch * SLOTS_PER_EPOCH}, index 0): ${list(beaconCommittee(shuffling, epoch * SLOTS_PER_EPOCH, 0))}`);
  console.log(`proposers: ${list(proposers)}`);
  console.log(`next sync committee: ${list(syncCommittee)}`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();

// An epoch's duties from a beacon state, the way a consensus client computes them with
// validator-shuffle/consensus (Electra rules, mainnet preset): the active validators and their
// effective balance increments, the attester shuffling and its committees, the proposer of every slot
// and of the next epoch's, and the next sync committee.
//
//   node examples/node/epoch.mjs [validators]    a synthetic state of 1,000,000 validators by default
//
// It prints what each step takes. epoch.mts is the same in TypeScript.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  DOMAIN_BEACON_ATTESTER,
  DOMAIN_BEACON_PROPOSER,
  DOMAIN_SYNC_COMMITTEE,
  EpochShuffling,
  activeIndicesAt,
  computeEpochProposers,
  computeNextSyncCommitteeIndices,
  effectiveBalanceIncrements,
  getSeed,
  presets,
  seedMixIndex,
} from 'validator-shuffle/consensus';

// get_seed(state, epoch, domain): the subpath hashes; which mix it reads is seedMixIndex's answer.
export function seed(state, epoch, domain) {
  return getSeed(state.randaoMixes[seedMixIndex(epoch)], epoch, domain);
}

// The whole recipe, for a state at `epoch`; `step` runs (and may time) each part.
export function epochDuties(state, epoch, step = (label, run) => run()) {
  const { validators } = state;
  const activation = validators.map((v) => v.activationEpoch);
  const exit = validators.map((v) => v.exitEpoch);
  const { activeIndices, nextActiveIndices } = step('active validators, this epoch and the next', () => ({
    activeIndices: activeIndicesAt(epoch, activation, exit),
    nextActiveIndices: activeIndicesAt(epoch + 1, activation, exit),
  }));
  const increments = step('effective balances in increments', () =>
    effectiveBalanceIncrements(validators.map((v) => v.effectiveBalance)),
  );
  const shuffling = step('attester shuffling', () =>
    EpochShuffling.compute({ epoch, activeIndices, seed: seed(state, epoch, DOMAIN_BEACON_ATTESTER) }),
  );
  const proposers = step(`proposers of ${presets.mainnet.SLOTS_PER_EPOCH} slots`, () =>
    computeEpochProposers({ epoch, seed: seed(state, epoch, DOMAIN_BEACON_PROPOSER), activeIndices, increments }),
  );
  // The lookahead: the next epoch's proposers from the balances known now.
  const nextProposers = step('proposers of the next epoch', () =>
    computeEpochProposers({
      epoch: epoch + 1,
      seed: seed(state, epoch + 1, DOMAIN_BEACON_PROPOSER),
      activeIndices: nextActiveIndices,
      increments,
    }),
  );
  // get_next_sync_committee_indices draws from the next epoch's validators, with its seed.
  const syncCommittee = step(`next sync committee (${presets.mainnet.SYNC_COMMITTEE_SIZE})`, () =>
    computeNextSyncCommitteeIndices({
      seed: seed(state, epoch + 1, DOMAIN_SYNC_COMMITTEE),
      activeIndices: nextActiveIndices,
      increments,
    }),
  );
  return { activeIndices, nextActiveIndices, increments, shuffling, proposers, nextProposers, syncCommittee };
}

// A state of `count` validators: most at 32 ETH, some compounding up to 2048 ETH, some below 32;
// some exited, some leaving or joining at the next epoch. Effective balances are bigints in Gwei and
// FAR_FUTURE_EPOCH is Infinity, as many clients hold them. Deterministic.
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
      activationEpoch: s < 0.003 ? epoch + 1 : s < 0.006 ? Infinity : Math.floor(random() * epoch),
      exitEpoch: s > 0.99 ? Math.floor(random() * epoch) : s > 0.987 ? epoch + 1 : Infinity,
    };
  }
  const vector = presets.mainnet.EPOCHS_PER_HISTORICAL_VECTOR;
  const randaoMixes = Array.from({ length: vector }, () => Uint8Array.from({ length: 32 }, () => Math.floor(random() * 256)));
  return { validators, randaoMixes };
}

function main() {
  const count = Number(process.argv[2] ?? 1_000_000);
  const epoch = 200_000;
  const state = syntheticState(count, epoch);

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

  const { activeIndices, shuffling, proposers, syncCommittee } = duties;
  const median = (samples) => [...samples].sort((a, b) => a - b)[samples.length >> 1];
  const ms = (value) => `${value.toFixed(value < 10 ? 2 : 1)} ms`.padStart(9);
  const list = (array) => `[${Array.from(array.subarray(0, 4)).join(', ')}, ...]`;
  console.log(`${count} validators, ${activeIndices.length} active in epoch ${epoch}; median of ${runs} runs`);
  let total = 0;
  for (const [label, samples] of times) {
    total += median(samples);
    console.log(`  ${label.padEnd(48)}${ms(median(samples))}`);
  }
  console.log(`  ${'the recipe in all'.padEnd(48)}${ms(total)}`);
  const firstSlot = epoch * presets.mainnet.SLOTS_PER_EPOCH;
  console.log(`committees: ${shuffling.committeesPerSlot} per slot`);
  console.log(`committee (slot ${firstSlot}, index 0): ${list(shuffling.committee(firstSlot, 0))}`);
  console.log(`proposers: ${list(proposers)}`);
  console.log(`next sync committee: ${list(syncCommittee)}`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();

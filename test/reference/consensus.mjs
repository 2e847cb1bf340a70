// The consensus functions an epoch step reads, written out plainly from their definitions (phase0,
// altair and electra beacon-chain) over a state of { validators: [{ effectiveBalance, activationEpoch,
// exitEpoch }], randaoMixes: [Uint8Array(32)] }, with node:crypto SHA-256 and the suite's
// compute_shuffled_index (reference.mjs). Balances are Gwei, numbers or bigints; epochs are numbers
// (Infinity for FAR_FUTURE_EPOCH) or bigints. The oracle of the consensus subpath and of the example.
import { ReferenceShuffler, sha256 } from './reference.mjs';

// The presets, written here rather than taken from the code under test.
export const PRESETS = {
  mainnet: {
    SLOTS_PER_EPOCH: 32,
    TARGET_COMMITTEE_SIZE: 128,
    MAX_COMMITTEES_PER_SLOT: 64,
    SHUFFLE_ROUND_COUNT: 90,
    SYNC_COMMITTEE_SIZE: 512,
    EFFECTIVE_BALANCE_INCREMENT: 1_000_000_000,
    MAX_EFFECTIVE_BALANCE: 32_000_000_000,
    MAX_EFFECTIVE_BALANCE_ELECTRA: 2_048_000_000_000,
    EPOCHS_PER_HISTORICAL_VECTOR: 65536,
    MIN_SEED_LOOKAHEAD: 1,
  },
  minimal: {
    SLOTS_PER_EPOCH: 8,
    TARGET_COMMITTEE_SIZE: 4,
    MAX_COMMITTEES_PER_SLOT: 4,
    SHUFFLE_ROUND_COUNT: 10,
    SYNC_COMMITTEE_SIZE: 32,
    EFFECTIVE_BALANCE_INCREMENT: 1_000_000_000,
    MAX_EFFECTIVE_BALANCE: 32_000_000_000,
    MAX_EFFECTIVE_BALANCE_ELECTRA: 2_048_000_000_000,
    EPOCHS_PER_HISTORICAL_VECTOR: 64,
    MIN_SEED_LOOKAHEAD: 1,
  },
};

export const DOMAIN_BEACON_PROPOSER = Buffer.from('00000000', 'hex');
export const DOMAIN_BEACON_ATTESTER = Buffer.from('01000000', 'hex');
export const DOMAIN_SYNC_COMMITTEE = Buffer.from('07000000', 'hex');

export const hash = (...parts) => sha256(Buffer.concat(parts));

export function uintToBytes(value) {
  const bytes = Buffer.alloc(8);
  bytes.writeBigUInt64LE(BigInt(value));
  return bytes;
}

export const isActiveValidator = (validator, epoch) =>
  BigInt(validator.activationEpoch === Infinity ? 2n ** 64n - 1n : validator.activationEpoch) <= BigInt(epoch) &&
  BigInt(epoch) < BigInt(validator.exitEpoch === Infinity ? 2n ** 64n - 1n : validator.exitEpoch);

export function getActiveValidatorIndices(state, epoch) {
  const indices = [];
  state.validators.forEach((validator, i) => isActiveValidator(validator, epoch) && indices.push(i));
  return indices;
}

export function getRandaoMix(state, epoch, preset) {
  return state.randaoMixes[Number(BigInt(epoch) % BigInt(preset.EPOCHS_PER_HISTORICAL_VECTOR))];
}

export function getSeed(state, epoch, domainType, preset) {
  const mix = getRandaoMix(
    state,
    BigInt(epoch) + BigInt(preset.EPOCHS_PER_HISTORICAL_VECTOR) - BigInt(preset.MIN_SEED_LOOKAHEAD) - 1n,
    preset,
  );
  return hash(domainType, uintToBytes(epoch), mix);
}

export function getCommitteeCountPerSlot(activeCount, preset) {
  const count = Math.floor(Math.floor(activeCount / preset.SLOTS_PER_EPOCH) / preset.TARGET_COMMITTEE_SIZE);
  return Math.max(1, Math.min(preset.MAX_COMMITTEES_PER_SLOT, count));
}

// compute_committee, one compute_shuffled_index per member.
export function computeCommittee(indices, seed, index, count, preset, shuffler = undefined) {
  const csi = shuffler ?? new ReferenceShuffler(seed, indices.length, preset.SHUFFLE_ROUND_COUNT);
  const start = Math.floor((indices.length * index) / count);
  const end = Math.floor((indices.length * (index + 1)) / count);
  const committee = [];
  for (let i = start; i < end; i++) committee.push(indices[csi.get(i)]);
  return committee;
}

// get_beacon_committee(state, slot, index), given the epoch's active indices (memoised by the caller).
export function getBeaconCommittee(state, slot, index, preset, indices, shuffler = undefined) {
  const epoch = Math.floor(slot / preset.SLOTS_PER_EPOCH);
  const perSlot = getCommitteeCountPerSlot(indices.length, preset);
  const seed = getSeed(state, epoch, DOMAIN_BEACON_ATTESTER, preset);
  return computeCommittee(
    indices,
    seed,
    (slot % preset.SLOTS_PER_EPOCH) * perSlot + index,
    perSlot * preset.SLOTS_PER_EPOCH,
    preset,
    shuffler,
  );
}

const twoByteForks = new Set(['electra', 'fulu']);

// compute_proposer_index and the sync committee's loop share the draw; phase0 takes one random byte
// against MAX_EFFECTIVE_BALANCE, electra two against MAX_EFFECTIVE_BALANCE_ELECTRA.
function drawWeighted(state, indices, seed, size, fork, preset) {
  const twoBytes = twoByteForks.has(fork);
  const MAX_RANDOM_VALUE = twoBytes ? 2n ** 16n - 1n : 2n ** 8n - 1n;
  const maxEffectiveBalance = BigInt(twoBytes ? preset.MAX_EFFECTIVE_BALANCE_ELECTRA : preset.MAX_EFFECTIVE_BALANCE);
  const total = indices.length;
  if (total === 0) throw new Error('assert len(indices) > 0');
  const shuffler = new ReferenceShuffler(seed, total, preset.SHUFFLE_ROUND_COUNT);
  const selected = [];
  for (let i = 0; selected.length < size; i++) {
    const candidateIndex = indices[shuffler.get(i % total)];
    let randomValue;
    if (twoBytes) {
      const randomBytes = hash(seed, uintToBytes(Math.floor(i / 16)));
      const offset = (i % 16) * 2;
      randomValue = BigInt(randomBytes[offset] | (randomBytes[offset + 1] << 8));
    } else {
      randomValue = BigInt(hash(seed, uintToBytes(Math.floor(i / 32)))[i % 32]);
    }
    const effectiveBalance = BigInt(state.validators[candidateIndex].effectiveBalance);
    if (effectiveBalance * MAX_RANDOM_VALUE >= maxEffectiveBalance * randomValue) selected.push(candidateIndex);
  }
  return selected;
}

export function computeProposerIndex(state, indices, seed, fork, preset) {
  return drawWeighted(state, indices, seed, 1, fork, preset)[0];
}

// get_beacon_proposer_index in a state whose slot is `slot`.
export function getBeaconProposerIndex(state, slot, fork, preset, indices) {
  const epoch = Math.floor(slot / preset.SLOTS_PER_EPOCH);
  const seed = hash(getSeed(state, epoch, DOMAIN_BEACON_PROPOSER, preset), uintToBytes(slot));
  return computeProposerIndex(state, indices, seed, fork, preset);
}

// get_next_sync_committee_indices in a state at `currentEpoch`.
export function getNextSyncCommitteeIndices(state, currentEpoch, fork, preset, indices) {
  const epoch = currentEpoch + 1;
  const seed = getSeed(state, epoch, DOMAIN_SYNC_COMMITTEE, preset);
  return drawWeighted(state, indices, seed, preset.SYNC_COMMITTEE_SIZE, fork, preset);
}

// A state of `count` validators: most at 32 ETH, some compounding up to 2048 ETH, some below 32, a
// few at 0; some exited, some leaving or joining at the next epoch. Deterministic for its `seed`.
export function makeState(count, epoch, { seed = 0x9e3779b9, mixes = 65536, bigints = false, maxEth = 2048 } = {}) {
  let x = seed >>> 0 || 1;
  const random = () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 2 ** 32;
  };
  const validators = new Array(count);
  for (let i = 0; i < count; i++) {
    const r = random();
    const eth =
      r < 0.95 ? 32 : r < 0.98 ? 33 + Math.floor(random() * (maxEth - 32)) : r < 0.999 ? 16 + Math.floor(random() * 16) : 0;
    const s = random();
    const activationEpoch = s < 0.003 ? epoch + 1 : s < 0.006 ? Infinity : Math.floor(random() * epoch);
    const exitEpoch = s > 0.99 ? Math.floor(random() * epoch) : s > 0.987 ? epoch + 1 : Infinity;
    const far = 2n ** 64n - 1n;
    validators[i] = bigints
      ? {
          effectiveBalance: BigInt(eth) * 1_000_000_000n,
          activationEpoch: activationEpoch === Infinity ? far : BigInt(activationEpoch),
          exitEpoch: exitEpoch === Infinity ? far : BigInt(exitEpoch),
        }
      : { effectiveBalance: eth * 1_000_000_000, activationEpoch, exitEpoch };
  }
  const randaoMixes = Array.from({ length: mixes }, () => Uint8Array.from({ length: 32 }, () => Math.floor(random() * 256)));
  return { validators, randaoMixes };
}

'use strict';

// validator-shuffle/consensus: what a consensus client computes at an epoch boundary, on top of the
// add-on's primitives. `createConsensus(addon)` builds it over whichever build was loaded (the native
// add-on, the WebAssembly build under Node.js, or the browser module), so that the one body of code
// serves every entry. Everything here checks what the primitives cannot: that a list really is the
// active indices, that a slot is in the epoch, that the balances cover every index drawn.

const { sha256 } = require('./sha256.js');

const PRESET_FIELDS = [
  'SLOTS_PER_EPOCH',
  'TARGET_COMMITTEE_SIZE',
  'MAX_COMMITTEES_PER_SLOT',
  'SHUFFLE_ROUND_COUNT',
  'SYNC_COMMITTEE_SIZE',
  'EFFECTIVE_BALANCE_INCREMENT',
  'MAX_EFFECTIVE_BALANCE',
  'MAX_EFFECTIVE_BALANCE_ELECTRA',
  'EPOCHS_PER_HISTORICAL_VECTOR',
  'MIN_SEED_LOOKAHEAD',
];

const presets = Object.freeze({
  mainnet: Object.freeze({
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
  }),
  minimal: Object.freeze({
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
  }),
});

// Forks up to Deneb draw one random byte per candidate against MAX_EFFECTIVE_BALANCE; Electra on
// draw two against MAX_EFFECTIVE_BALANCE_ELECTRA. Unknown names are refused rather than guessed.
const TWO_BYTE_FORKS = new Map([
  ['phase0', false],
  ['altair', false],
  ['bellatrix', false],
  ['capella', false],
  ['deneb', false],
  ['electra', true],
  ['fulu', true],
]);

const codes = Object.freeze({
  INVALID_ARG_TYPE: 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE',
  OUT_OF_RANGE: 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE',
  INVALID_PRESET: 'ERR_VALIDATOR_SHUFFLE_INVALID_PRESET',
  UNKNOWN_FORK: 'ERR_VALIDATOR_SHUFFLE_UNKNOWN_FORK',
  UNSORTED_INDICES: 'ERR_VALIDATOR_SHUFFLE_UNSORTED_INDICES',
  NO_ACTIVE_VALIDATORS: 'ERR_VALIDATOR_SHUFFLE_NO_ACTIVE_VALIDATORS',
  INCREMENTS_TOO_SHORT: 'ERR_VALIDATOR_SHUFFLE_INCREMENTS_TOO_SHORT',
  INVALID_BALANCE: 'ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE',
  INVALID_EPOCH: 'ERR_VALIDATOR_SHUFFLE_INVALID_EPOCH',
  LENGTH_MISMATCH: 'ERR_VALIDATOR_SHUFFLE_LENGTH_MISMATCH',
  SLOT_OUTSIDE_EPOCH: 'ERR_VALIDATOR_SHUFFLE_SLOT_OUTSIDE_EPOCH',
  NO_SUCH_COMMITTEE: 'ERR_VALIDATOR_SHUFFLE_NO_SUCH_COMMITTEE',
});

function fail(Type, code, where, message) {
  const error = new Type(`${where}: ${message}`);
  error.code = code;
  return error;
}

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an Array';
  if (ArrayBuffer.isView(value)) return `a ${value.constructor.name}`;
  if (typeof value === 'object') return `an object (${Object.prototype.toString.call(value).slice(8, -1)})`;
  if (typeof value === 'string') return `the string ${JSON.stringify(value.length > 40 ? `${value.slice(0, 40)}…` : value)}`;
  if (typeof value === 'bigint') return `${value}n`;
  return String(value);
}

function options(where, value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value) || ArrayBuffer.isView(value)) {
    throw fail(TypeError, codes.INVALID_ARG_TYPE, where, `expects an options object, got ${describe(value)}`);
  }
  return value;
}

// Epochs and slots are uint64 in the consensus types; here they are numbers, so they must be exact.
// A bigint is taken when it fits. `limit` keeps the epoch's slots exact too.
function readWhole(where, name, value, limit = Number.MAX_SAFE_INTEGER) {
  if (typeof value === 'bigint') {
    if (value >= 0n && value <= BigInt(limit)) return Number(value);
  } else if (typeof value === 'number') {
    if (Number.isInteger(value) && value >= 0 && value <= limit) return value;
  } else {
    throw fail(TypeError, codes.INVALID_ARG_TYPE, where, `${name} must be a number or a bigint, got ${describe(value)}`);
  }
  throw fail(RangeError, codes.OUT_OF_RANGE, where, `${name} must be a whole number from 0 to ${limit}, got ${describe(value)}`);
}

function readEpoch(where, value, preset) {
  return readWhole(where, 'epoch', value, Math.floor(Number.MAX_SAFE_INTEGER / preset.SLOTS_PER_EPOCH) - 1);
}

function readBytes(where, name, value, length) {
  if (!(value instanceof Uint8Array)) {
    throw fail(TypeError, codes.INVALID_ARG_TYPE, where, `${name} must be a Uint8Array of ${length} bytes, got ${describe(value)}`);
  }
  if (value.length !== length) {
    throw fail(RangeError, codes.OUT_OF_RANGE, where, `${name} must be ${length} bytes long, got ${value.length}`);
  }
  return value;
}

function readPreset(where, value) {
  if (value === undefined || value === presets.mainnet || value === presets.minimal) return value ?? presets.mainnet;
  if (value === null || typeof value !== 'object') {
    throw fail(TypeError, codes.INVALID_PRESET, where, `preset must be an object such as presets.mainnet, got ${describe(value)}`);
  }
  for (const field of PRESET_FIELDS) {
    const v = value[field];
    const least = field === 'MIN_SEED_LOOKAHEAD' || field === 'SHUFFLE_ROUND_COUNT' ? 0 : 1;
    if (!Number.isSafeInteger(v) || v < least) {
      throw fail(TypeError, codes.INVALID_PRESET, where, `preset.${field} must be a whole number from ${least} up, got ${describe(v)}`);
    }
  }
  // The whole-list shuffle takes at most 255 rounds (every preset has 10 or 90).
  if (value.SHUFFLE_ROUND_COUNT > 255) {
    throw fail(RangeError, codes.INVALID_PRESET, where, `preset.SHUFFLE_ROUND_COUNT must be at most 255, got ${value.SHUFFLE_ROUND_COUNT}`);
  }
  return value;
}

function readFork(where, value) {
  if (value === undefined) return true;
  const twoBytes = TWO_BYTE_FORKS.get(value);
  if (twoBytes === undefined) {
    throw fail(
      RangeError,
      codes.UNKNOWN_FORK,
      where,
      `fork must be one of ${[...TWO_BYTE_FORKS.keys()].map((f) => `'${f}'`).join(', ')}, got ${describe(value)}`,
    );
  }
  return twoBytes;
}

// get_active_validator_indices gives each index once, in increasing order. Holding a list to that
// catches the mistakes that would otherwise give wrong duties without a word: a list sized for the
// whole registry and padded with zeros, the registry's own 0..n-1, a list that was shuffled already.
function readActiveIndices(where, value) {
  if (!(value instanceof Uint32Array)) {
    throw fail(
      TypeError,
      codes.INVALID_ARG_TYPE,
      where,
      `activeIndices must be a Uint32Array (activeIndicesAt gives one), got ${describe(value)}`,
    );
  }
  for (let i = 1, n = value.length; i < n; i++) {
    if (value[i] <= value[i - 1]) {
      throw fail(
        RangeError,
        codes.UNSORTED_INDICES,
        where,
        `activeIndices must hold each active validator index once, in increasing order, as ` +
          `get_active_validator_indices gives them; element ${i} is ${value[i]} after ${value[i - 1]}` +
          (value[i] === 0 ? ' (a list padded with zeros?)' : ''),
      );
    }
  }
  return value;
}

function readIncrements(where, value, activeIndices) {
  if (!(value instanceof Uint16Array)) {
    throw fail(
      TypeError,
      codes.INVALID_ARG_TYPE,
      where,
      `increments must be a Uint16Array of effective balances in increments (effectiveBalanceIncrements gives one), got ${describe(value)}`,
    );
  }
  const needed = activeIndices.length ? activeIndices[activeIndices.length - 1] + 1 : 0;
  if (value.length < needed) {
    throw fail(
      RangeError,
      codes.INCREMENTS_TOO_SHORT,
      where,
      `increments has ${value.length} entries but is indexed by validator index, up to ${needed - 1}: it needs at least ${needed}`,
    );
  }
  return value;
}

function requireActive(where, activeIndices) {
  if (activeIndices.length === 0) {
    throw fail(RangeError, codes.NO_ACTIVE_VALIDATORS, where, 'activeIndices is empty: there is no validator to select');
  }
}

// get_committee_count_per_slot, from the number of active validators.
function committeeCountPerSlot(activeCount, preset) {
  const p = readPreset('committeeCountPerSlot', preset);
  const n = readWhole('committeeCountPerSlot', 'activeCount', activeCount, 2 ** 32);
  return Math.max(1, Math.min(p.MAX_COMMITTEES_PER_SLOT, Math.floor(Math.floor(n / p.SLOTS_PER_EPOCH) / p.TARGET_COMMITTEE_SIZE)));
}

// The index into randao_mixes that get_seed(state, epoch, ...) reads.
function seedMixIndex(epoch, preset) {
  const p = readPreset('seedMixIndex', preset);
  const e = readWhole('seedMixIndex', 'epoch', epoch);
  const n = p.EPOCHS_PER_HISTORICAL_VECTOR;
  // epoch + n would lose its low bits near 2^53; the remainder is the same taken first.
  return (((e % n) - ((p.MIN_SEED_LOOKAHEAD + 1) % n) + n) % n + n) % n;
}

function writeUint64(view, offset, value) {
  if (typeof value === 'bigint') {
    view.setBigUint64(offset, value, true);
  } else {
    view.setUint32(offset, value % 2 ** 32, true);
    view.setUint32(offset + 4, Math.floor(value / 2 ** 32), true);
  }
}

// get_seed(state, epoch, domain_type) = hash(domain_type + uint_to_bytes(epoch) + mix), given the mix.
function getSeed(randaoMix, epoch, domainType) {
  const where = 'getSeed';
  readBytes(where, 'randaoMix', randaoMix, 32);
  const e =
    typeof epoch === 'bigint' && epoch >= 0n && epoch < 2n ** 64n ? epoch : readWhole(where, 'epoch', epoch);
  readBytes(where, 'domainType', domainType, 4);
  const input = new Uint8Array(44);
  input.set(domainType, 0);
  writeUint64(new DataView(input.buffer), 4, e);
  input.set(randaoMix, 12);
  return sha256(input);
}

function createConsensus(addon) {
  const made = Symbol('EpochShuffling');

  function shufflingInputs(where, args) {
    const o = options(where, args);
    const preset = readPreset(where, o.preset);
    const epoch = readEpoch(where, o.epoch, preset);
    const activeIndices = readActiveIndices(where, o.activeIndices);
    const seed = readBytes(where, 'seed', o.seed, 32);
    return { preset, epoch, activeIndices, seed };
  }

  // The attester shuffling of one epoch and its committees. shuffling[i] is
  // activeIndices[compute_shuffled_index(i)], the order compute_committee slices.
  class EpochShuffling {
    constructor(token, epoch, shuffling, preset) {
      if (token !== made) {
        throw fail(TypeError, codes.INVALID_ARG_TYPE, 'EpochShuffling', 'use EpochShuffling.compute() or EpochShuffling.computeAsync()');
      }
      this.epoch = epoch;
      this.committeesPerSlot = committeeCountPerSlot(shuffling.length, preset);
      this.shuffling = shuffling;
      this.preset = preset;
      Object.freeze(this);
    }

    static compute(args) {
      const { preset, epoch, activeIndices, seed } = shufflingInputs('EpochShuffling.compute', args);
      return new EpochShuffling(made, epoch, addon.unshuffleList(activeIndices, seed, preset.SHUFFLE_ROUND_COUNT), preset);
    }

    // The shuffle runs off the JavaScript thread; bad arguments reject, as everything else does here.
    static async computeAsync(args) {
      const { preset, epoch, activeIndices, seed } = shufflingInputs('EpochShuffling.computeAsync', args);
      const shuffling = await addon.asyncUnshuffleList(activeIndices, seed, preset.SHUFFLE_ROUND_COUNT);
      return new EpochShuffling(made, epoch, shuffling, preset);
    }

    // get_beacon_committee(state, slot, index), `slot` the absolute slot number: a view of the shuffling.
    committee(slot, index) {
      const where = 'EpochShuffling.committee';
      const perEpoch = this.preset.SLOTS_PER_EPOCH;
      const first = this.epoch * perEpoch;
      const s = readWhole(where, 'slot', slot);
      if (s < first || s >= first + perEpoch) {
        throw fail(
          RangeError,
          codes.SLOT_OUTSIDE_EPOCH,
          where,
          `slot ${s} is not in epoch ${this.epoch} (slots ${first} to ${first + perEpoch - 1}); slot is the absolute slot number`,
        );
      }
      const i = readWhole(where, 'index', index);
      if (i >= this.committeesPerSlot) {
        throw fail(
          RangeError,
          codes.NO_SUCH_COMMITTEE,
          where,
          `index ${i} is past the ${this.committeesPerSlot} committee${this.committeesPerSlot === 1 ? '' : 's'} per slot of epoch ${this.epoch}`,
        );
      }
      const n = this.shuffling.length;
      const count = this.committeesPerSlot * perEpoch;
      const k = (s - first) * this.committeesPerSlot + i;
      return this.shuffling.subarray(Math.floor((n * k) / count), Math.floor((n * (k + 1)) / count));
    }
  }

  function selectionInputs(where, args) {
    const o = options(where, args);
    const preset = readPreset(where, o.preset);
    const twoBytes = readFork(where, o.fork);
    const seed = readBytes(where, 'seed', o.seed, 32);
    const activeIndices = readActiveIndices(where, o.activeIndices);
    const increments = readIncrements(where, o.increments, activeIndices);
    requireActive(where, activeIndices);
    return { o, preset, twoBytes, seed, activeIndices, increments };
  }

  // get_beacon_proposer_index for every slot of `epoch`, from the epoch's DOMAIN_BEACON_PROPOSER seed:
  // slot s draws with hash(seed + uint_to_bytes(s)). Given the next epoch's seed and active indices,
  // it is the proposer lookahead of the next epoch.
  function computeEpochProposers(args) {
    const where = 'computeEpochProposers';
    const { o, preset, twoBytes, seed, activeIndices, increments } = selectionInputs(where, args);
    const epoch = readEpoch(where, o.epoch, preset);
    const rounds = preset.SHUFFLE_ROUND_COUNT;
    const increment = preset.EFFECTIVE_BALANCE_INCREMENT;
    const input = new Uint8Array(40);
    input.set(seed);
    const view = new DataView(input.buffer);
    const proposers = new Uint32Array(preset.SLOTS_PER_EPOCH);
    for (let i = 0; i < proposers.length; i++) {
      writeUint64(view, 32, epoch * preset.SLOTS_PER_EPOCH + i);
      const slotSeed = sha256(input);
      proposers[i] = twoBytes
        ? addon.computeProposerIndexElectra(slotSeed, activeIndices, increments, preset.MAX_EFFECTIVE_BALANCE_ELECTRA, increment, rounds)
        : addon.computeProposerIndex(slotSeed, activeIndices, increments, 1, preset.MAX_EFFECTIVE_BALANCE, increment, rounds);
    }
    return proposers;
  }

  // get_next_sync_committee_indices: the caller passes the next epoch's DOMAIN_SYNC_COMMITTEE seed and
  // the validators active in it.
  function computeNextSyncCommitteeIndices(args) {
    const where = 'computeNextSyncCommitteeIndices';
    const { preset, twoBytes, seed, activeIndices, increments } = selectionInputs(where, args);
    const size = preset.SYNC_COMMITTEE_SIZE;
    const increment = preset.EFFECTIVE_BALANCE_INCREMENT;
    const rounds = preset.SHUFFLE_ROUND_COUNT;
    return twoBytes
      ? addon.computeSyncCommitteeIndicesElectra(seed, activeIndices, increments, size, preset.MAX_EFFECTIVE_BALANCE_ELECTRA, increment, rounds)
      : addon.computeSyncCommitteeIndices(seed, activeIndices, increments, 1, size, preset.MAX_EFFECTIVE_BALANCE, increment, rounds);
  }

  return Object.freeze({
    presets,
    DOMAIN_BEACON_PROPOSER: Uint8Array.of(0, 0, 0, 0),
    DOMAIN_BEACON_ATTESTER: Uint8Array.of(1, 0, 0, 0),
    DOMAIN_SYNC_COMMITTEE: Uint8Array.of(7, 0, 0, 0),
    codes,
    getSeed,
    seedMixIndex,
    committeeCountPerSlot,
    EpochShuffling,
    computeEpochProposers,
    computeNextSyncCommitteeIndices,
    effectiveBalanceIncrements,
    activeIndicesAt,
  });
}

function readList(where, name, value) {
  if (Array.isArray(value) || (ArrayBuffer.isView(value) && !(value instanceof DataView))) return value;
  throw fail(TypeError, codes.INVALID_ARG_TYPE, where, `${name} must be an Array or a typed array, got ${describe(value)}`);
}

function limitLength(where, name, list) {
  if (list.length > 2 ** 32) {
    throw fail(RangeError, codes.OUT_OF_RANGE, where, `${name} has ${list.length} entries; validator indices are 32-bit`);
  }
}

// Effective balances in Gwei (numbers or bigints, or a typed array of them) as the Uint16Array of
// increments the selections read. Each value is checked, not truncated: a Uint16Array would keep only
// the low 16 bits. Real registries hold few distinct balances, so each run of equal values is
// converted once (for bigints, that is most of the cost).
function effectiveBalanceIncrements(balances, preset) {
  const where = 'effectiveBalanceIncrements';
  const list = readList(where, 'balances', balances);
  const increment = readPreset(where, preset).EFFECTIVE_BALANCE_INCREMENT;
  const bigIncrement = BigInt(increment);
  limitLength(where, 'balances', list);
  const refuse = (i, v, why) =>
    fail(RangeError, codes.INVALID_BALANCE, where, `validator ${i}: effective balance ${describe(v)} Gwei ${why}`);
  const convert = (v, i) => {
    let whole;
    let multiple;
    let q;
    if (typeof v === 'number') {
      whole = Number.isSafeInteger(v) && v >= 0;
      multiple = whole && v % increment === 0;
      q = v / increment;
    } else if (typeof v === 'bigint') {
      whole = v >= 0n;
      multiple = whole && v % bigIncrement === 0n;
      q = multiple && v <= 0xffffn * bigIncrement ? Number(v / bigIncrement) : Infinity;
    } else {
      throw fail(TypeError, codes.INVALID_ARG_TYPE, where, `validator ${i}: effective balance must be a number or a bigint, got ${describe(v)}`);
    }
    if (!whole) throw refuse(i, v, 'is not a whole number of Gwei from 0 up');
    if (!multiple) throw refuse(i, v, `is not a multiple of EFFECTIVE_BALANCE_INCREMENT (${increment})`);
    if (q > 0xffff) throw refuse(i, v, `is ${q > 2 ** 53 ? 'far' : q} increments, more than a Uint16Array holds (65535)`);
    return q;
  };
  const out = new Uint16Array(list.length);
  const none = Symbol('none');
  let last = none;
  let lastIncrements = 0;
  for (let i = 0, n = list.length; i < n; i++) {
    const v = list[i];
    if (v !== last) {
      lastIncrements = convert(v, i);
      last = v;
    }
    out[i] = lastIncrements;
  }
  return out;
}

// get_active_validator_indices(state, epoch) from each validator's activation and exit epochs.
// FAR_FUTURE_EPOCH is Infinity where epochs are numbers, 2^64 - 1 where they are bigints; comparisons
// between the two kinds are exact, so a list may mix them.
function activeIndicesAt(epoch, activationEpochs, exitEpochs) {
  const where = 'activeIndicesAt';
  const e = typeof epoch === 'bigint' && epoch >= 0n && epoch < 2n ** 64n ? epoch : readWhole(where, 'epoch', epoch);
  const activation = readList(where, 'activationEpochs', activationEpochs);
  const exit = readList(where, 'exitEpochs', exitEpochs);
  if (activation.length !== exit.length) {
    throw fail(
      RangeError,
      codes.LENGTH_MISMATCH,
      where,
      `activationEpochs has ${activation.length} entries and exitEpochs ${exit.length}: one each per validator`,
    );
  }
  limitLength(where, 'activationEpochs', activation);
  const bad = (name, i, v) =>
    fail(
      typeof v === 'number' || typeof v === 'bigint' ? RangeError : TypeError,
      typeof v === 'number' || typeof v === 'bigint' ? codes.INVALID_EPOCH : codes.INVALID_ARG_TYPE,
      where,
      `validator ${i}: ${name} must be a whole number from 0 up (Infinity or 2n ** 64n - 1n for FAR_FUTURE_EPOCH) or a bigint, got ${describe(v)}`,
    );
  const valid = (v) =>
    typeof v === 'number' ? v >= 0 && (Number.isInteger(v) || v === Infinity) : typeof v === 'bigint' && v >= 0n;
  const out = new Uint32Array(activation.length);
  let count = 0;
  for (let i = 0, n = activation.length; i < n; i++) {
    const a = activation[i];
    const x = exit[i];
    if (!valid(a)) throw bad('activationEpoch', i, a);
    if (!valid(x)) throw bad('exitEpoch', i, x);
    if (a <= e && e < x) out[count++] = i;
  }
  return out.slice(0, count);
}

module.exports = { createConsensus };

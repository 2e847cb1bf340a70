/**
 * validator-shuffle/consensus: what a consensus client computes at an epoch boundary (the attester
 * shuffling and its committees, the proposers of an epoch, the next sync committee, and the inputs
 * they take), built on the main export's functions and written from the consensus definitions.
 *
 * Errors are `TypeError`s (a value of the wrong kind) and `RangeError`s (a value the definitions
 * do not allow, or that would give a wrong answer without one), each with a `code` from
 * {@link codes}. Input arrays are never modified.
 */

/** The constants of a preset, under their consensus names. Balances are in Gwei. */
export interface Preset {
  readonly SLOTS_PER_EPOCH: number;
  readonly TARGET_COMMITTEE_SIZE: number;
  readonly MAX_COMMITTEES_PER_SLOT: number;
  readonly SHUFFLE_ROUND_COUNT: number;
  readonly SYNC_COMMITTEE_SIZE: number;
  readonly EFFECTIVE_BALANCE_INCREMENT: number;
  readonly MAX_EFFECTIVE_BALANCE: number;
  readonly MAX_EFFECTIVE_BALANCE_ELECTRA: number;
  readonly EPOCHS_PER_HISTORICAL_VECTOR: number;
  readonly MIN_SEED_LOOKAHEAD: number;
}

/** The mainnet and minimal presets, frozen. Any object with the same fields serves as a preset. */
export const presets: Readonly<{ mainnet: Preset; minimal: Preset }>;

/** Domain types, 4 bytes each, as getSeed takes them. */
export const DOMAIN_BEACON_PROPOSER: Uint8Array;
export const DOMAIN_BEACON_ATTESTER: Uint8Array;
export const DOMAIN_SYNC_COMMITTEE: Uint8Array;

/** The `code` of every error this subpath throws. */
export const codes: Readonly<{
  INVALID_ARG_TYPE: 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE';
  OUT_OF_RANGE: 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE';
  INVALID_PRESET: 'ERR_VALIDATOR_SHUFFLE_INVALID_PRESET';
  UNKNOWN_FORK: 'ERR_VALIDATOR_SHUFFLE_UNKNOWN_FORK';
  UNSORTED_INDICES: 'ERR_VALIDATOR_SHUFFLE_UNSORTED_INDICES';
  NO_ACTIVE_VALIDATORS: 'ERR_VALIDATOR_SHUFFLE_NO_ACTIVE_VALIDATORS';
  INCREMENTS_TOO_SHORT: 'ERR_VALIDATOR_SHUFFLE_INCREMENTS_TOO_SHORT';
  INVALID_BALANCE: 'ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE';
  INVALID_EPOCH: 'ERR_VALIDATOR_SHUFFLE_INVALID_EPOCH';
  LENGTH_MISMATCH: 'ERR_VALIDATOR_SHUFFLE_LENGTH_MISMATCH';
  SLOT_OUTSIDE_EPOCH: 'ERR_VALIDATOR_SHUFFLE_SLOT_OUTSIDE_EPOCH';
  NO_SUCH_COMMITTEE: 'ERR_VALIDATOR_SHUFFLE_NO_SUCH_COMMITTEE';
}>;

export type ConsensusErrorCode = (typeof codes)[keyof typeof codes];

/** What this subpath throws (or rejects with). */
export interface ConsensusError extends Error {
  code: ConsensusErrorCode;
}

/**
 * The fork whose selection rules apply: up to `'deneb'` one random byte per candidate against
 * `MAX_EFFECTIVE_BALANCE`, from `'electra'` two bytes against `MAX_EFFECTIVE_BALANCE_ELECTRA`.
 */
export type Fork = 'phase0' | 'altair' | 'bellatrix' | 'capella' | 'deneb' | 'electra' | 'fulu';

/** An epoch or a slot: a whole number, or a bigint that a number holds exactly. */
export type Uint64 = number | bigint;

/**
 * get_seed(state, epoch, domainType), given the mix it reads: `state.randao_mixes[seedMixIndex(epoch)]`.
 * @param randaoMix 32 bytes
 * @param epoch up to 2^64 - 1 as a bigint
 * @param domainType 4 bytes, such as {@link DOMAIN_BEACON_ATTESTER}
 * @returns the 32-byte seed
 */
export function getSeed(randaoMix: Uint8Array, epoch: Uint64, domainType: Uint8Array): Uint8Array<ArrayBuffer>;

/**
 * The index of `randao_mixes` that get_seed reads for `epoch`:
 * (epoch + EPOCHS_PER_HISTORICAL_VECTOR - MIN_SEED_LOOKAHEAD - 1) % EPOCHS_PER_HISTORICAL_VECTOR.
 */
export function seedMixIndex(epoch: Uint64, preset?: Preset): number;

/** get_committee_count_per_slot, from the number of active validators. */
export function committeeCountPerSlot(activeCount: number, preset?: Preset): number;

export interface ShufflingOptions {
  epoch: Uint64;
  /** get_active_validator_indices(state, epoch): each index once, increasing (checked). */
  activeIndices: Uint32Array;
  /** getSeed(mix, epoch, DOMAIN_BEACON_ATTESTER) */
  seed: Uint8Array;
  preset?: Preset;
}

/** The attester shuffling of one epoch and its committees. Frozen. */
export class EpochShuffling {
  private constructor();
  /** Shuffles on the calling thread. */
  static compute(options: ShufflingOptions): EpochShuffling;
  /** Shuffles off the JavaScript thread; every error, bad arguments too, rejects the promise. */
  static computeAsync(options: ShufflingOptions): Promise<EpochShuffling>;
  readonly epoch: number;
  /** get_committee_count_per_slot */
  readonly committeesPerSlot: number;
  /** The active indices in committee order: committees are consecutive slices of it. */
  readonly shuffling: Uint32Array<ArrayBuffer>;
  readonly preset: Preset;
  /**
   * get_beacon_committee(state, slot, index), as a view of {@link shuffling}.
   * @param slot the absolute slot number, in this epoch
   * @param index below {@link committeesPerSlot}
   * @throws {ConsensusError} `RangeError` ERR_VALIDATOR_SHUFFLE_SLOT_OUTSIDE_EPOCH or
   *   ERR_VALIDATOR_SHUFFLE_NO_SUCH_COMMITTEE
   */
  committee(slot: Uint64, index: number): Uint32Array<ArrayBuffer>;
}

export interface SelectionOptions {
  /** The validators active in the epoch drawn for: each index once, increasing (checked), not empty. */
  activeIndices: Uint32Array;
  /** Effective balances in increments, indexed by validator index, covering every active index. */
  increments: Uint16Array;
  /** Default `'electra'`. */
  fork?: Fork;
  preset?: Preset;
}

export interface ProposerOptions extends SelectionOptions {
  epoch: Uint64;
  /** getSeed(mix, epoch, DOMAIN_BEACON_PROPOSER): the epoch's seed; each slot's is derived from it. */
  seed: Uint8Array;
}

export interface SyncCommitteeOptions extends SelectionOptions {
  /** getSeed(mix, epoch + 1, DOMAIN_SYNC_COMMITTEE) */
  seed: Uint8Array;
}

/**
 * get_beacon_proposer_index for each slot of `epoch`, in slot order (SLOTS_PER_EPOCH of them).
 * With the next epoch's seed and active indices, the proposer lookahead of the next epoch.
 */
export function computeEpochProposers(options: ProposerOptions): Uint32Array<ArrayBuffer>;

/** get_next_sync_committee_indices: SYNC_COMMITTEE_SIZE validator indices, repeats allowed. */
export function computeNextSyncCommitteeIndices(options: SyncCommitteeOptions): Uint32Array<ArrayBuffer>;

/**
 * Effective balances in Gwei as increments. Each must be a multiple of EFFECTIVE_BALANCE_INCREMENT
 * and at most 65535 increments.
 * @throws {ConsensusError} `RangeError` ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE naming the validator
 */
export function effectiveBalanceIncrements(
  balances: ArrayLike<number | bigint> | Float64Array | BigUint64Array,
  preset?: Preset,
): Uint16Array<ArrayBuffer>;

/**
 * get_active_validator_indices: the validators with activationEpoch <= epoch < exitEpoch. Epochs are
 * numbers (Infinity for FAR_FUTURE_EPOCH) or bigints.
 */
export function activeIndicesAt(
  epoch: Uint64,
  activationEpochs: ArrayLike<number | bigint> | BigUint64Array,
  exitEpochs: ArrayLike<number | bigint> | BigUint64Array,
): Uint32Array<ArrayBuffer>;

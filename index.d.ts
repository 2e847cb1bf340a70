/**
 * Ethereum consensus validator shuffling and balance-weighted selection, as a native Node-API add-on.
 *
 * Every function throws (or its promise rejects with) a plain `Error` carrying a `code`; see
 * {@link ShuffleError}. Input arrays are never modified; results are new arrays. Input typed arrays
 * may be views of any buffer (shared ones too); results are always backed by a plain `ArrayBuffer`.
 * Number arguments must be integers in their range (`-0` counts as 0): `NaN`, infinities, fractions
 * and integers the argument cannot hold throw `InvalidArg` with a message such as "Rounds must be
 * an integer from 0 to 255, got NaN", never a wrapped or truncated value.
 */

/** The status names that appear as `Error.code`. */
export type ErrorCode =
  | 'InvalidArg'
  | 'ObjectExpected'
  | 'StringExpected'
  | 'NameExpected'
  | 'FunctionExpected'
  | 'NumberExpected'
  | 'BooleanExpected'
  | 'ArrayExpected'
  | 'GenericFailure'
  | 'PendingException'
  | 'Cancelled'
  | 'EscapeCalledTwice'
  | 'HandleScopeMismatch'
  | 'CallbackScopeMismatch'
  | 'QueueFull'
  | 'Closing'
  | 'BigintExpected'
  | 'DateExpected'
  | 'ArrayBufferExpected'
  | 'DetachableArraybufferExpected'
  | 'WouldDeadlock'
  | 'NoExternalBuffersAllowed'
  | 'Unknown';

/**
 * What every function of this module throws, or rejects with. One error comes from elsewhere and
 * carries no `code`: `new AsyncInnerShuffle()` throws a plain `Error`.
 */
export interface ShuffleError extends Error {
  code: ErrorCode;
}

/** Rounds of the minimal preset: 10. */
export const SHUFFLE_ROUNDS_MINIMAL: 10;
/** Rounds of the mainnet preset: 90. */
export const SHUFFLE_ROUNDS_MAINNET: 90;

/**
 * Shuffles a list of validator indices forwards: the element at position `m` ends at
 * `compute_shuffled_index(m)`. Returns a new array; `indices` is not modified. This is not the
 * order of an epoch's committees, which take `indices[compute_shuffled_index(i)]`: that is
 * {@link unshuffleList}.
 * @param indices any length; lists of fewer than 2 elements come back unchanged
 * @param seed 32 bytes (not checked when `rounds` is 0 or the list is shorter than 2)
 * @param rounds an integer from 0 to 255 (90 on mainnet)
 * @throws {ShuffleError} `GenericFailure` "Shuffling seed must be 32 bytes long" or
 *   "Rounds must be between 0 and 255" (an integer round count outside 0 to 255, read modulo 2^32
 *   as a signed 32-bit number); `InvalidArg` for arrays of the wrong type, and for a round count
 *   that is not an integer or that would wrap onto 0 to 255 ("Rounds must be an integer from 0 to
 *   255, got 4294967386").
 */
export function shuffleList(indices: Uint32Array, seed: Uint8Array, rounds: number): Uint32Array<ArrayBuffer>;

/**
 * The inverse of {@link shuffleList}: position `k` receives the element at `compute_shuffled_index(k)`.
 * Over the active validators with the epoch's attester seed, this is the order that
 * `compute_committee` slices into the epoch's committees.
 */
export function unshuffleList(indices: Uint32Array, seed: Uint8Array, rounds: number): Uint32Array<ArrayBuffer>;

/**
 * {@link shuffleList} on the worker pool. The arguments are copied before this returns, so the
 * caller may change them at once. Argument errors (types, and round counts that are not integers
 * or would wrap onto 0 to 255) throw; shuffle errors (the seed's length, a round count outside 0 to
 * 255, a list of 2^32 elements or more) reject.
 */
export function asyncShuffleList(
  indices: Uint32Array,
  seed: Uint8Array,
  rounds: number,
): Promise<Uint32Array<ArrayBuffer>>;

/** {@link unshuffleList} on the worker pool. */
export function asyncUnshuffleList(
  indices: Uint32Array,
  seed: Uint8Array,
  rounds: number,
): Promise<Uint32Array<ArrayBuffer>>;

/** Random bytes per selection draw. */
export const ByteCount: {
  /** One byte per draw (random values 0 to 255): the pre-Electra form. */
  readonly One: 1;
  /** Two bytes per draw (random values 0 to 65535): the Electra form. */
  readonly Two: 2;
};
export type ByteCount = (typeof ByteCount)[keyof typeof ByteCount];

/**
 * Selects the block proposer, Electra form (two random bytes per draw).
 * @param seed 32 bytes
 * @param activeIndices the active validator indices, not empty
 * @param effectiveBalanceIncrements effective balance / increment, indexed by validator index
 * @param maxEffectiveBalance e.g. 2048e9 (Gwei) after Electra; a signed 64-bit integer (one below
 *   the increment, 0 included, accepts every draw)
 * @param effectiveBalanceIncrement e.g. 1e9 (Gwei); a signed 64-bit integer other than 0
 * @param rounds shuffle rounds, an integer from 0 to 65536
 * @returns the selected validator index
 * @throws {ShuffleError} `InvalidArg` for a number that is not an integer in its range, an
 *   increment of 0, and a maximum whose product with the largest random value does not fit in 64
 *   bits (see docs/errors.md).
 */
export function computeProposerIndexElectra(
  seed: Uint8Array,
  activeIndices: Uint32Array,
  effectiveBalanceIncrements: Uint16Array,
  maxEffectiveBalance: number,
  effectiveBalanceIncrement: number,
  rounds: number,
): number;

/** Selects the block proposer with `byteCount` (1 or 2) random bytes per draw. */
export function computeProposerIndex(
  seed: Uint8Array,
  activeIndices: Uint32Array,
  effectiveBalanceIncrements: Uint16Array,
  byteCount: ByteCount,
  maxEffectiveBalance: number,
  effectiveBalanceIncrement: number,
  rounds: number,
): number;

/**
 * Selects the members of a sync committee, Electra form. The result may hold a validator more
 * than once. `committeeSize` is an integer from 0 to 16777216.
 */
export function computeSyncCommitteeIndicesElectra(
  seed: Uint8Array,
  activeIndices: Uint32Array,
  effectiveBalanceIncrements: Uint16Array,
  committeeSize: number,
  maxEffectiveBalance: number,
  effectiveBalanceIncrement: number,
  rounds: number,
): Uint32Array<ArrayBuffer>;

/** Selects the members of a sync committee with `byteCount` random bytes per draw. */
export function computeSyncCommitteeIndices(
  seed: Uint8Array,
  activeIndices: Uint32Array,
  effectiveBalanceIncrements: Uint16Array,
  byteCount: ByteCount,
  committeeSize: number,
  maxEffectiveBalance: number,
  effectiveBalanceIncrement: number,
  rounds: number,
): Uint32Array<ArrayBuffer>;

/**
 * Where single indices go under the shuffle of one seed, index count and round count, with caches
 * so that each digest is taken once per object.
 */
export class ComputeShuffledIndex {
  /**
   * @param seed 32 bytes, copied
   * @param indexCount the number of indices the permutation acts on, an integer from 0 to 4294967295
   * @param rounds an integer from 0 to 65536
   * @throws {ShuffleError} `InvalidArg` for a seed that is not 32 bytes, a number outside its range,
   *   and when called without `new`.
   */
  constructor(seed: Uint8Array, indexCount: number, rounds: number);
  /**
   * The shuffled position of `index` (consensus `compute_shuffled_index`). For an index at or above
   * the index count, the index itself when no round moves it, else a number below the index count.
   * @param index an integer from 0 to 4294967295
   * @throws {ShuffleError} `InvalidArg` for an index that is not such an integer ("Index must be an
   *   integer from 0 to 4294967295, got -1"), when the index count is 0 and rounds is positive, and
   *   when `this` is not a ComputeShuffledIndex.
   */
  get(index: number): number;
}

/** Present for compatibility: it cannot be constructed. */
export class AsyncInnerShuffle {
  private constructor();
}

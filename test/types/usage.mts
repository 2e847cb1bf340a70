// Compiled, never run (`npm run test:types`): every export used as documented, and each misuse
// marked with @ts-expect-error, so that declarations that grow too loose fail the compile too.
// Written from src/binding/exports.json by `node scripts/export-lists.mjs write`; edit the table.
import shuffle, {
  SHUFFLE_ROUNDS_MINIMAL,
  SHUFFLE_ROUNDS_MAINNET,
  shuffleList,
  unshuffleList,
  asyncShuffleList,
  asyncUnshuffleList,
  computeProposerIndexElectra,
  computeProposerIndex,
  computeSyncCommitteeIndicesElectra,
  computeSyncCommitteeIndices,
  ByteCount,
  AsyncInnerShuffle,
  ComputeShuffledIndex,
} from 'validator-shuffle';
// End of the list written from src/binding/exports.json.
import type { ErrorCode, ShuffleError } from 'validator-shuffle';
import * as namespace from 'validator-shuffle';

type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
function expectType<T extends true>(): T | void {}

const seed = new Uint8Array(32);
const indices = new Uint32Array([0, 1, 2, 3]);
const increments = new Uint16Array([32, 32, 32, 32]);
// Views of shared memory are accepted as inputs.
const sharedIndices = new Uint32Array(new SharedArrayBuffer(16));
type Result = Uint32Array<ArrayBuffer>;

// Constants and ByteCount are literal types.
expectType<Equal<typeof SHUFFLE_ROUNDS_MINIMAL, 10>>();
expectType<Equal<typeof SHUFFLE_ROUNDS_MAINNET, 90>>();
expectType<Equal<typeof ByteCount.One, 1>>();
expectType<Equal<typeof ByteCount.Two, 2>>();
expectType<Equal<ByteCount, 1 | 2>>();
// @ts-expect-error ByteCount has no member Three
ByteCount.Three;
// @ts-expect-error ByteCount members are read-only
ByteCount.One = 2;

// The whole-list shuffles.
expectType<Equal<ReturnType<typeof shuffleList>, Result>>();
expectType<Equal<ReturnType<typeof unshuffleList>, Result>>();
const shuffled: Result = shuffleList(indices, seed, SHUFFLE_ROUNDS_MAINNET);
unshuffleList(shuffled, seed, SHUFFLE_ROUNDS_MAINNET);
shuffleList(sharedIndices, new Uint8Array(new SharedArrayBuffer(32)), 10);
// @ts-expect-error indices must be a Uint32Array, not an Int32Array
shuffleList(new Int32Array(4), seed, 10);
// @ts-expect-error indices must be a Uint32Array, not a plain array
shuffleList([0, 1, 2], seed, 10);
// @ts-expect-error the seed must be a Uint8Array, not a Uint16Array
unshuffleList(indices, new Uint16Array(16), 10);
// @ts-expect-error rounds is a number
shuffleList(indices, seed, '90');
// @ts-expect-error rounds is required
shuffleList(indices, seed);
// @ts-expect-error the result is not a Float64Array
const wrongResult: Float64Array = shuffleList(indices, seed, 10);

// The async forms resolve to the same type.
async function asyncUse(): Promise<number> {
  expectType<Equal<ReturnType<typeof asyncShuffleList>, Promise<Result>>>();
  expectType<Equal<ReturnType<typeof asyncUnshuffleList>, Promise<Result>>>();
  const forwards: Result = await asyncShuffleList(indices, seed, 90);
  const backwards: Result = await asyncUnshuffleList(forwards, seed, 90);
  // @ts-expect-error a promise is not the array itself
  const notAwaited: Uint32Array = asyncShuffleList(indices, seed, 90);
  // @ts-expect-error indices must be a Uint32Array
  await asyncUnshuffleList(new Uint8Array(4), seed, 90);
  return backwards.length;
}

// Selection: a number for the proposer, an array for the committee.
const proposer: number = computeProposerIndexElectra(seed, indices, increments, 2048e9, 1e9, 90);
expectType<Equal<ReturnType<typeof computeProposerIndex>, number>>();
computeProposerIndex(seed, indices, increments, ByteCount.One, 32e9, 1e9, 90);
computeProposerIndex(seed, indices, increments, 2, 2048e9, 1e9, 90);
const committee: Result = computeSyncCommitteeIndicesElectra(seed, indices, increments, 512, 2048e9, 1e9, 90);
computeSyncCommitteeIndices(seed, indices, increments, ByteCount.Two, 512, 2048e9, 1e9, 90);
// @ts-expect-error 3 is not a ByteCount
computeProposerIndex(seed, indices, increments, 3, 32e9, 1e9, 90);
// @ts-expect-error balances are a Uint16Array of increments, not a Uint32Array
computeProposerIndexElectra(seed, indices, new Uint32Array(4), 2048e9, 1e9, 90);
// @ts-expect-error balances are a Uint16Array of increments, not a BigUint64Array
computeSyncCommitteeIndicesElectra(seed, indices, new BigUint64Array(4), 512, 2048e9, 1e9, 90);
// @ts-expect-error the Electra form takes no ByteCount
computeProposerIndexElectra(seed, indices, increments, ByteCount.Two, 2048e9, 1e9, 90);
// @ts-expect-error the committee size is required
computeSyncCommitteeIndices(seed, indices, increments, ByteCount.Two, 2048e9, 1e9);
// @ts-expect-error balances in Gwei are numbers, not bigints
computeProposerIndexElectra(seed, indices, increments, 2048_000_000_000n, 1e9, 90);

// The classes.
const single = new ComputeShuffledIndex(seed, 1000, SHUFFLE_ROUNDS_MINIMAL);
const position: number = single.get(7);
// @ts-expect-error a class: it needs new
ComputeShuffledIndex(seed, 1000, 10);
// @ts-expect-error get takes a number
single.get('7');
// @ts-expect-error the index count is required
new ComputeShuffledIndex(seed);
// @ts-expect-error AsyncInnerShuffle cannot be constructed
new AsyncInnerShuffle();

// Errors carry a code from a closed set.
function describe(error: unknown): ErrorCode | undefined {
  if (error instanceof Error && 'code' in error) {
    const failure = error as ShuffleError;
    expectType<Equal<typeof failure.code, ErrorCode>>();
    return failure.code;
  }
  return undefined;
}
const known: ErrorCode = 'GenericFailure';
// @ts-expect-error not a status name
const unknownCode: ErrorCode = 'Bogus';
const failure: ShuffleError = Object.assign(new Error('x'), { code: 'InvalidArg' as const });
// @ts-expect-error a ShuffleError needs its code
const codeless: ShuffleError = new Error('x');

// The declared values are exactly the table's: a missing or an extra one fails the compile.
// Written from src/binding/exports.json by `node scripts/export-lists.mjs write`; edit the table.
type TableExports =
  | 'SHUFFLE_ROUNDS_MINIMAL'
  | 'SHUFFLE_ROUNDS_MAINNET'
  | 'shuffleList'
  | 'unshuffleList'
  | 'asyncShuffleList'
  | 'asyncUnshuffleList'
  | 'computeProposerIndexElectra'
  | 'computeProposerIndex'
  | 'computeSyncCommitteeIndicesElectra'
  | 'computeSyncCommitteeIndices'
  | 'ByteCount'
  | 'AsyncInnerShuffle'
  | 'ComputeShuffledIndex';
expectType<Equal<Exclude<keyof typeof namespace, 'default'>, TableExports>>();
// End of the list written from src/binding/exports.json.
// The default export and the namespace are the same module object as the named exports.
expectType<Equal<typeof shuffle.shuffleList, typeof shuffleList>>();
expectType<Equal<typeof namespace.ComputeShuffledIndex, typeof ComputeShuffledIndex>>();
// @ts-expect-error there is no such export
shuffle.shuffleIndex;

// What was loaded, from its own subpath.
import loaded from 'validator-shuffle/loaded';
const backend: 'native' | 'wasm' = loaded.backend;
const kernel: string | undefined = loaded.kernels?.sha256;
const fallbackFile: string | undefined = loaded.fallback?.file;
// @ts-expect-error the report is read-only
loaded.backend = 'wasm';
// @ts-expect-error no third backend
const other: typeof loaded.backend = 'js';

// validator-shuffle/consensus: the epoch step as the README writes it.
import consensus, {
  EpochShuffling,
  activeIndicesAt,
  computeEpochProposers,
  computeNextSyncCommitteeIndices,
  effectiveBalanceIncrements,
  getSeed,
  presets,
  seedMixIndex,
  DOMAIN_BEACON_ATTESTER,
  DOMAIN_BEACON_PROPOSER,
  DOMAIN_SYNC_COMMITTEE,
} from 'validator-shuffle/consensus';
import type { ConsensusError, ConsensusErrorCode, Fork, Preset } from 'validator-shuffle/consensus';

const mixes: Uint8Array[] = [new Uint8Array(32)];
const epoch = 200_000;
const mix = mixes[seedMixIndex(epoch) % mixes.length] ?? new Uint8Array(32);
const activeNow: Uint32Array<ArrayBuffer> = activeIndicesAt(epoch, [0, 0n], [Infinity, 2n ** 64n - 1n]);
const incrementsNow: Uint16Array<ArrayBuffer> = effectiveBalanceIncrements([32_000_000_000n, 32e9], presets.minimal);
const epochShuffling: EpochShuffling = EpochShuffling.compute({
  epoch,
  activeIndices: activeNow,
  seed: getSeed(mix, epoch, DOMAIN_BEACON_ATTESTER),
});
const member: number | undefined = epochShuffling.committee(BigInt(epoch) * 32n, 0)[0];
const later: Promise<EpochShuffling> = EpochShuffling.computeAsync({ epoch: BigInt(epoch), activeIndices: activeNow, seed, preset: presets.mainnet });
const proposersNow: Uint32Array<ArrayBuffer> = computeEpochProposers({
  epoch,
  seed: getSeed(mix, epoch, DOMAIN_BEACON_PROPOSER),
  activeIndices: activeNow,
  increments: incrementsNow,
  fork: 'phase0',
});
const syncNow: Uint32Array<ArrayBuffer> = computeNextSyncCommitteeIndices({
  seed: getSeed(mix, epoch + 1, DOMAIN_SYNC_COMMITTEE),
  activeIndices: activeNow,
  increments: incrementsNow,
});
const slots: number = presets.minimal.SLOTS_PER_EPOCH;
const fork: Fork = 'electra';
const custom: Preset = { ...presets.mainnet, SLOTS_PER_EPOCH: 16 };
const code: ConsensusErrorCode = consensus.codes.UNSORTED_INDICES;
function isConsensusError(error: unknown): error is ConsensusError {
  return error instanceof Error && 'code' in error;
}
// @ts-expect-error the presets are read-only
presets.mainnet.SLOTS_PER_EPOCH = 16;
// @ts-expect-error an unknown fork
computeEpochProposers({ epoch, seed, activeIndices: activeNow, increments: incrementsNow, fork: 'Electra' });
// @ts-expect-error the increments are a Uint16Array
computeNextSyncCommitteeIndices({ seed, activeIndices: activeNow, increments: new Uint8Array(4) });
// @ts-expect-error the constructor is private: EpochShuffling.compute makes them
new EpochShuffling();
// @ts-expect-error the slot is required
epochShuffling.committee();
void [member, later, proposersNow, syncNow, slots, fork, custom, code, isConsensusError];

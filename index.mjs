// The ESM face of the same loaded add-on: no second instance. A plain import of the CommonJS loader,
// which bundlers follow into the binary it names.
import addon from './index.js';

export default addon;
export const {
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
} = addon;

// The ESM face of the same loaded add-on: no second instance.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const addon = require('./index.js');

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

// The ESM entry for bundlers (the "module" export condition, which Node.js ignores): a plain import
// of the CommonJS loader, which esbuild and webpack follow into the binary it names.
import addon from './index.js';

export default addon;
// Written from src/binding/exports.json by `node scripts/export-lists.mjs write`; edit the table.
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
// End of the list written from src/binding/exports.json.

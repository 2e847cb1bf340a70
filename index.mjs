// The ESM face of the same loaded add-on: no second instance. Node.js takes this file; bundlers take
// index.bundler.mjs. createRequire keeps a failed load from being reported as uncaught as well as
// thrown on Node.js 18 and 20, where a CommonJS module imported by an ESM one does both.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const addon = require('./index.js');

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

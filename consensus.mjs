// The ESM face of validator-shuffle/consensus for Node.js, over the same loaded add-on (see index.mjs
// for why createRequire).
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const consensus = require('./consensus.js');

export default consensus;
// Written from consensus/exports.json by `node scripts/export-lists.mjs write`; edit the table.
export const {
  presets,
  DOMAIN_BEACON_PROPOSER,
  DOMAIN_BEACON_ATTESTER,
  DOMAIN_SYNC_COMMITTEE,
  codes,
  getSeed,
  seedMixIndex,
  committeeCountPerSlot,
  EpochShuffling,
  computeEpochProposers,
  computeNextSyncCommitteeIndices,
  effectiveBalanceIncrements,
  activeIndicesAt,
} = consensus;
// End of the list written from consensus/exports.json.

// validator-shuffle/consensus for bundlers (the "module" condition): a plain import, which they follow
// into the loader and the binary it names.
import consensus from './consensus.js';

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

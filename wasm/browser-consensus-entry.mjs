// validator-shuffle/consensus in browsers: the consensus helpers over the browser module, which stays
// a file of its own (imported, not bundled in) so that a page holds one instance of the add-on.
import addon from './browser.mjs';
import api from '../consensus/api.js';

const consensus = api.createConsensus(addon);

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

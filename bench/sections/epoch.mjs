// The epoch step a consensus client runs, through validator-shuffle/consensus, at 1,000,000
// validators (mainnet preset, Electra rules): each part, and the whole step timed as one. The
// registry's fields arrive as a client holds them: epochs as numbers with Infinity for
// FAR_FUTURE_EPOCH, effective balances as bigints in Gwei.
import { createRequire } from 'node:module';

import { formatTime, timeInterleaved } from '../harness.mjs';
import { makeState } from '../../test/reference/consensus.mjs';

const { createConsensus } = createRequire(import.meta.url)('../../consensus/api.js');

const VALIDATORS = 1_000_000;
const EPOCH = 200_000;

export default async function epochStep({ addon, reps, check }) {
  const c = createConsensus(addon);
  const state = makeState(VALIDATORS, EPOCH, { bigints: true });
  // Epochs as numbers, as most clients hold them; the balances stay bigints.
  const far = 2n ** 64n - 1n;
  const asNumber = (e) => (e === far ? Infinity : Number(e));
  const activation = state.validators.map((v) => asNumber(v.activationEpoch));
  const exit = state.validators.map((v) => asNumber(v.exitEpoch));
  const balances = state.validators.map((v) => v.effectiveBalance);
  const mix = (epoch) => state.randaoMixes[c.seedMixIndex(epoch)];

  const parts = {
    active: () => [c.activeIndicesAt(EPOCH, activation, exit), c.activeIndicesAt(EPOCH + 1, activation, exit)],
    increments: () => c.effectiveBalanceIncrements(balances),
  };
  const [active, nextActive] = parts.active();
  const increments = parts.increments();
  parts.shuffling = () =>
    c.EpochShuffling.compute({ epoch: EPOCH, activeIndices: active, seed: c.getSeed(mix(EPOCH), EPOCH, c.DOMAIN_BEACON_ATTESTER) });
  parts.proposers = () =>
    c.computeEpochProposers({
      epoch: EPOCH,
      seed: c.getSeed(mix(EPOCH), EPOCH, c.DOMAIN_BEACON_PROPOSER),
      activeIndices: active,
      increments,
    });
  parts.sync = () =>
    c.computeNextSyncCommitteeIndices({
      seed: c.getSeed(mix(EPOCH + 1), EPOCH + 1, c.DOMAIN_SYNC_COMMITTEE),
      activeIndices: nextActive,
      increments,
    });
  const whole = () => {
    const [a, next] = parts.active();
    const inc = parts.increments();
    const shuffling = c.EpochShuffling.compute({
      epoch: EPOCH,
      activeIndices: a,
      seed: c.getSeed(mix(EPOCH), EPOCH, c.DOMAIN_BEACON_ATTESTER),
    });
    const proposers = c.computeEpochProposers({
      epoch: EPOCH,
      seed: c.getSeed(mix(EPOCH), EPOCH, c.DOMAIN_BEACON_PROPOSER),
      activeIndices: a,
      increments: inc,
    });
    const sync = c.computeNextSyncCommitteeIndices({
      seed: c.getSeed(mix(EPOCH + 1), EPOCH + 1, c.DOMAIN_SYNC_COMMITTEE),
      activeIndices: next,
      increments: inc,
    });
    return { shuffling, proposers, sync };
  };
  const once = whole();
  const proposers = parts.proposers();
  check(
    'epoch step: parts and whole agree',
    once.shuffling.shuffling.length === active.length && once.proposers.every((p, i) => p === proposers[i]),
  );
  // The one reference the step can be held to cheaply: the shuffling is the async one too.
  const async = await c.EpochShuffling.computeAsync({
    epoch: EPOCH,
    activeIndices: active,
    seed: c.getSeed(mix(EPOCH), EPOCH, c.DOMAIN_BEACON_ATTESTER),
  });
  check('epoch step: computeAsync = compute', async.shuffling.every((v, i) => v === once.shuffling.shuffling[i]));

  const t = await timeInterleaved([
    { key: 'active', fn: parts.active, ...reps(2, 11) },
    { key: 'increments', fn: parts.increments, ...reps(2, 11) },
    { key: 'shuffling', fn: parts.shuffling, ...reps(2, 11) },
    { key: 'proposers', fn: parts.proposers, ...reps(2, 11) },
    { key: 'sync', fn: parts.sync, ...reps(2, 11) },
    { key: 'whole', fn: whole, ...reps(1, 11) },
  ]);
  const sum = ['active', 'increments', 'shuffling', 'proposers', 'sync'].reduce((total, key) => total + t[key].median, 0);
  const share = (time) => `${((100 * time) / t.whole.median).toFixed(0)}%`;
  const row = (label, key) => [label, formatTime(t[key].median), share(t[key].median)];
  return {
    title: `The epoch step through validator-shuffle/consensus, ${VALIDATORS.toLocaleString('en')} validators, mainnet, Electra (median)`,
    header: [['', 'time', 'of the whole']],
    rows: [
      row('activeIndicesAt, this epoch and the next', 'active'),
      row('effectiveBalanceIncrements (bigint Gwei)', 'increments'),
      row('EpochShuffling.compute (getSeed + shuffle)', 'shuffling'),
      row(`computeEpochProposers (${c.presets.mainnet.SLOTS_PER_EPOCH} slots)`, 'proposers'),
      row(`computeNextSyncCommitteeIndices (${c.presets.mainnet.SYNC_COMMITTEE_SIZE})`, 'sync'),
      ['the parts added up', formatTime(sum), share(sum)],
      row('the whole step, timed as one', 'whole'),
    ],
    notes: [
      `  ${active.length.toLocaleString('en')} active in the epoch, ${nextActive.length.toLocaleString('en')} in the next; ` +
        'epochs are numbers (Infinity for FAR_FUTURE_EPOCH), balances bigints: 95% at 32 ETH, 3% up to 2048.',
    ],
    figures: {
      'epoch-step': t.whole.median,
      'epoch-shuffling': t.shuffling.median,
    },
  };
}

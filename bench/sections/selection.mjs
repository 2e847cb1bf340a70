// Proposer and sync-committee selection (Electra) against the JavaScript reference, and against the
// whole-list shuffle they are held to.
import { formatRatio, formatTime, timeInterleaved } from '../harness.mjs';
import { LARGE, identity, realisticBalances, sameArray, seed, sizeName } from '../inputs.mjs';
import { referenceWeightedIndices } from '../../test/reference/reference.mjs';

// The reference written the straightforward way, in the argument order of the Electra exports.
const jsElectra = (count, seed, activeIndices, balances, maxEffectiveBalance, effectiveBalanceIncrement, rounds, stats) =>
  referenceWeightedIndices({
    count,
    seed,
    activeIndices,
    balances,
    byteCount: 2,
    maxEffectiveBalance,
    effectiveBalanceIncrement,
    rounds,
    stats,
  });

export default async function selection({ addon, rounds, reps, check }) {
  const n = LARGE;
  const active = identity(n);
  const balances = realisticBalances(n);
  const maxEb = 2048e9;
  const increment = 1e9;
  const size = 512;
  const work = {};
  const proposer = () => addon.computeProposerIndexElectra(seed, active, balances, maxEb, increment, rounds);
  const committee = () => addon.computeSyncCommitteeIndicesElectra(seed, active, balances, size, maxEb, increment, rounds);
  const jsProposer = () => jsElectra(1, seed, active, balances, maxEb, increment, rounds)[0];
  const jsCommittee = () => jsElectra(size, seed, active, balances, maxEb, increment, rounds, work);

  check('computeProposerIndexElectra vs JS', proposer() === jsProposer());
  check('computeSyncCommitteeIndicesElectra vs JS', sameArray(committee(), jsCommittee()));
  // The shuffle the committee is held against runs here too, so that the two are timed side by side.
  const t = await timeInterleaved([
    { key: 'proposer', fn: proposer, ...reps(3, 31) },
    { key: 'jsProposer', fn: jsProposer, ...reps(1, 7) },
    { key: 'committee', fn: committee, ...reps(2, 11) },
    { key: 'jsCommittee', fn: jsCommittee, ...reps(0, 3) },
    { key: 'shuffle', fn: () => addon.shuffleList(active, seed, rounds), ...reps(2, 11) },
  ]);

  const shuffleTime = t.shuffle.median;
  const ratioToShuffle = t.committee.median / shuffleTime;
  const row = (label, addonTime, jsTime) => [
    label,
    formatTime(addonTime),
    formatTime(jsTime),
    formatRatio(jsTime / addonTime),
    formatRatio(addonTime / shuffleTime),
  ];
  return {
    title: `Selection from ${sizeName(n)} validators, ${rounds} rounds, Electra (two bytes per draw) (median)`,
    header: [['', 'add-on', 'JS', 'JS / add-on', 'add-on / shuffleList']],
    rows: [
      row('computeProposerIndexElectra', t.proposer.median, t.jsProposer.median),
      row(`computeSyncCommitteeIndicesElectra (${size})`, t.committee.median, t.jsCommittee.median),
    ],
    notes: [
      '  Balances: 97% at 32 increments, 3% between 33 and 2048; ceiling 2048e9, increment 1e9.',
      `  The committee needs ${work.draws} draws; the JS baseline takes ${work.sourceDigests} source digests ` +
        `for them (a whole shuffle of ${sizeName(n)}: about ${rounds * (n / 256)}).`,
      `  add-on / shuffleList: against shuffleList of ${sizeName(n)}, ${formatTime(shuffleTime)} here.`,
      `  Committee target <= 1.5x one shuffleList: ${ratioToShuffle <= 1.5 ? 'met' : 'NOT met'} ` +
        `(${formatRatio(ratioToShuffle)}).`,
    ],
  };
}

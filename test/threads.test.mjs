// VALIDATOR_SHUFFLE_THREADS: a count from 1 to 64 sets how many threads one long shuffle runs on,
// anything else fails the load with the rule; and whatever the count, every call that shares its
// work answers exactly as one thread does. The variable is read once per process, so every case
// runs in its own child.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { referenceWeightedIndices } from './helpers/reference.mjs';
import { assertChildOk, loadReport, runInChild, runInChildAsync } from './helpers/util.mjs';


function load(value) {
  return loadReport({ VALIDATOR_SHUFFLE_THREADS: value });
}

describe('the thread setting', () => {
  test('a value that is not a count from 1 to 64 fails the load with a plain InvalidArg Error', () => {
    for (const bad of ['0', '65', '100', '-1', '+2', '1.5', '01', '1e1', ' 2', '2 ', 'four', '0x4', '99999999999999999999']) {
      assert.deepEqual(
        load(bad),
        {
          code: 'InvalidArg',
          message: `VALIDATOR_SHUFFLE_THREADS=${bad} is not a thread count: give a whole number from 1 to 64 (1: no helper threads)`,
          plain: true,
        },
        JSON.stringify(bad),
      );
    }
  });

  test('counts from 1 to 64 load, and so does an empty value (the default)', () => {
    for (const good of ['1', '2', '9', '64', '', undefined]) assert.deepEqual(load(good), { loaded: 13 }, String(good));
  });
});

// Long enough to be shared with helpers, with a last block cut short; the sync committee of a long
// list walks the whole list backwards the same way.
test('every thread count gives the answers of one thread', () => {
  const compute = `
    const crypto = require('node:crypto');
    const addon = require(ADDON);
    const n = (1 << 19) + 257;
    const list = Uint32Array.from({ length: n }, (_, i) => (i * 2654435761) >>> 0);
    const seed = Uint8Array.from({ length: 32 }, (_, i) => i * 29 + 3);
    const balances = new Uint16Array(2 ** 32 / 2 ** 12).fill(32);
    const active = Uint32Array.from(list, (v) => v >>> 12);
    const digest = (array) => crypto.createHash('sha256').update(array).digest('hex');
    Promise.all([addon.asyncShuffleList(list, seed, 90), addon.asyncUnshuffleList(list, seed, 90)]).then(([a, b]) => {
      console.log(JSON.stringify({
        shuffled: digest(addon.shuffleList(list, seed, 90)),
        unshuffled: digest(addon.unshuffleList(list, seed, 90)),
        tenRounds: digest(addon.shuffleList(list, seed, 10)),
        async: digest(a),
        asyncBackwards: digest(b),
        committee: Array.from(addon.computeSyncCommitteeIndicesElectra(seed, active, balances, 512, 2048e9, 1e9, 90)),
      }));
    });`;
  const run = (threads) => {
    const child = runInChild(compute, { env: { VALIDATOR_SHUFFLE_THREADS: threads } });
    assertChildOk(child);
    return JSON.parse(child.stdout);
  };
  const alone = run('1');
  for (const threads of ['2', '3', '8', undefined]) assert.deepEqual(run(threads), alone, `${threads ?? 'default'} threads`);
});

// Selections hand their whole-list pass up to 65536 rounds, so the shared shuffle meets round
// counts far past the 256 distinct round bytes. A proposer of low balances takes a few hundred draws
// and a committee of full balances one draw per member, both past the point where the whole list
// is shuffled (1/2048 of the validators).
test('selections of more than 256 rounds on 2^18 validators answer as one thread and the reference', async () => {
  const n = 2 ** 18;
  const cases = [257, 65536].flatMap((rounds) => [
    { form: 'proposer', rounds, balance: 8 },
    { form: 'committee', rounds, balance: 2048 },
  ]);
  const compute = `
    const addon = require(ADDON);
    const n = ${n};
    const seed = Uint8Array.from({ length: 32 }, (_, i) => i * 41 + 7);
    const active = Uint32Array.from({ length: n }, (_, i) => (i * 2654435761) % n);
    const answers = ${JSON.stringify(cases)}.map(({ form, rounds, balance }) => {
      const balances = new Uint16Array(n).fill(balance);
      return form === 'proposer'
        ? [addon.computeProposerIndexElectra(seed, active, balances, 2048e9, 1e9, rounds)]
        : Array.from(addon.computeSyncCommitteeIndicesElectra(seed, active, balances, 512, 2048e9, 1e9, rounds));
    });
    console.log(JSON.stringify(answers));`;
  const run = async (threads) => {
    const child = await runInChildAsync(compute, { env: { VALIDATOR_SHUFFLE_THREADS: threads } });
    assertChildOk(child);
    return JSON.parse(child.stdout);
  };
  const [alone, shared] = await Promise.all([run('1'), run(undefined)]);
  assert.deepEqual(shared, alone);
  const seed = Uint8Array.from({ length: 32 }, (_, i) => i * 41 + 7);
  const activeIndices = Uint32Array.from({ length: n }, (_, i) => (i * 2654435761) % n);
  cases.forEach(({ form, rounds, balance }, k) => {
    const stats = {};
    const want = referenceWeightedIndices({
      count: form === 'proposer' ? 1 : 512,
      seed,
      activeIndices,
      balances: new Uint16Array(n).fill(balance),
      byteCount: 2,
      maxEffectiveBalance: 2048e9,
      effectiveBalanceIncrement: 1e9,
      rounds,
      stats,
    });
    assert.ok(stats.draws > n / 2048, `${form}, ${rounds} rounds: ${stats.draws} draws`);
    assert.deepEqual(alone[k], Array.from(want), `${form}, ${rounds} rounds`);
  });
});

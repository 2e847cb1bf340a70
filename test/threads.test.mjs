// VALIDATOR_SHUFFLE_THREADS: a count from 1 to 64 sets how many threads one long shuffle runs on,
// anything else is reported and the default used; and whatever the count, every call that shares its
// work answers exactly as one thread does. The variable is read once per process, so every case
// runs in its own child.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadWithWarnings } from './helpers/load-warnings.mjs';
import { assertChildOk, loadReport, runInChild } from './helpers/util.mjs';


function load(value) {
  return loadReport({ VALIDATOR_SHUFFLE_THREADS: value });
}

describe('the thread setting', () => {
  test('a value that is not a count from 1 to 64 is reported, and the default count used', () => {
    for (const bad of ['0', '65', '100', '-1', '+2', '1.5', '01', '1e1', ' 2', '2 ', 'four', '0x4', '99999999999999999999']) {
      const result = loadWithWarnings({ VALIDATOR_SHUFFLE_THREADS: bad });
      assert.equal(result.keys.length, 13, JSON.stringify(bad));
      assert.equal(result.warnings.length, 1, JSON.stringify(bad));
      assert.equal(result.warnings[0].code, 'VALIDATOR_SHUFFLE_SETTING');
      assert.match(
        result.warnings[0].message,
        /; the default is used instead: \d+ threads?$/,
        JSON.stringify(bad),
      );
      assert.ok(
        result.warnings[0].message.startsWith(
          `VALIDATOR_SHUFFLE_THREADS=${bad} is not a thread count (a whole number from 1 to 64; 1: no helper threads)`,
        ),
        result.warnings[0].message,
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

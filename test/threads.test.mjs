// VALIDATOR_SHUFFLE_THREADS: a count from 1 to 64 sets how many threads one long shuffle runs on,
// anything else is reported and the default used; and whatever the count, every call that shares its
// work answers exactly as one thread does. The variable is read once per process, so every case
// runs in its own child.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { describe, test } from 'node:test';

import { loadWithWarnings } from './helpers/load-warnings.mjs';
import { referenceWeightedIndices } from './reference/reference.mjs';
import { addonPath, assertChildOk, loadReport, runInChild, runInChildAsync, wasmForced } from './helpers/util.mjs';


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

// The setting of 1 starts no thread of ours: not for a shuffle, not for a selection's whole-list
// pass, not for the copy an asynchronous call takes of a long list. The host's pool is started
// first, so that only the add-on's threads are counted.
// The WebAssembly build's async calls run on workers of its own, which are threads too.
const nativeTasks =
  process.platform !== 'linux' ? 'counts /proc/self/task' : wasmForced && 'the WebAssembly build';

test('with VALIDATOR_SHUFFLE_THREADS=1 no call starts a thread', { skip: nativeTasks }, () => {
  const child = runInChild(
    `
    const fs = require('node:fs');
    const addon = require(ADDON);
    const threads = () => fs.readdirSync('/proc/self/task').length;
    const seed = new Uint8Array(32).fill(7);
    const list = Uint32Array.from({ length: 2 ** 22 }, (_, i) => i);
    const short = list.subarray(0, 2 ** 20);
    require('node:crypto').pbkdf2('a', 'b', 1, 32, 'sha256', async () => {
      const counts = { before: threads() };
      addon.shuffleList(list, seed, 90);
      counts.sync = threads();
      addon.computeSyncCommitteeIndicesElectra(seed, short, new Uint16Array(2 ** 20).fill(32), 512, 32e9, 1e9, 90);
      counts.committee = threads();
      await addon.asyncShuffleList(short, seed, 90);
      await addon.asyncShuffleList(list, seed, 90);
      counts.async = threads();
      console.log(JSON.stringify(counts));
    });`,
    { env: { VALIDATOR_SHUFFLE_THREADS: '1' } },
  );
  assertChildOk(child);
  const counts = JSON.parse(child.stdout);
  assert.deepEqual(counts, { before: counts.before, sync: counts.before, committee: counts.before, async: counts.before });
});

// Under a limit on a user's threads, the add-on's helpers must never take the slots that the
// host's worker pool needs when it starts (the first asynchronous call would then end the process):
// the limit leaves room for the pool and one helper, where a shuffle asks for three. As root, the
// child runs as a user of its own, whose threads the limit counts: a user that no other process has,
// since the limit counts all of a user's threads, and other runs of this test (CI's lanes, other
// Node lines) may be under way at the same time.
// Bun's own runtime aborts under such a limit (its threads are not libuv's pool, which is what
// this test is about).
const user = 200_000 + (process.pid % 100_000);
const asUser = (args) =>
  spawnSync('setpriv', [`--reuid=${user}`, `--regid=${user}`, '--clear-groups', ...args], { encoding: 'utf8', timeout: 60_000 });
const canLimitThreads = process.platform === 'linux' && process.getuid?.() === 0 && spawnSync('setpriv', ['--version']).status === 0;
// The child's user must be able to reach the add-on (a checkout in a folder only root may enter
// cannot be).
const limitSkip = process.versions.bun
  ? 'Bun cannot start under the limit'
  : !canLimitThreads
    ? 'needs root, setpriv and Linux'
    : asUser(['test', '-r', addonPath]).status !== 0 && 'the checkout is not readable by another user';
test('under a limit on threads the host pool still starts after a shared shuffle', { skip: limitSkip }, () => {
  const script = `
    const fs = require('node:fs');
    const addon = require(process.argv[1]);
    const threads = () => fs.readdirSync('/proc/self/task').length;
    const seed = new Uint8Array(32).fill(7);
    const list = Uint32Array.from({ length: 2 ** 22 }, (_, i) => i);
    const start = threads();
    if (process.argv[2] === 'count') {
      console.log(start);
    } else {
      const sync = addon.shuffleList(list, seed, 90);
      addon.asyncShuffleList(list, seed, 90).then((result) => {
        console.log(JSON.stringify({ same: Buffer.compare(Buffer.from(sync.buffer), Buffer.from(result.buffer)) === 0 }));
      });
    }`;
  const limited = (limit, mode) =>
    asUser(['bash', '-c', `${limit ? `ulimit -u ${limit}; ` : ''}exec "$@"`, 'bash', process.execPath, '-e', script, addonPath, mode]);
  const counted = limited(null, 'count');
  assertChildOk({ ...counted, error: counted.error });
  const start = Number(counted.stdout);
  // libuv's pool: UV_THREADPOOL_SIZE, 4 unless set.
  const pool = Number(process.env.UV_THREADPOOL_SIZE) || 4;
  const child = limited(start + pool + 1, 'run');
  assertChildOk({ ...child, error: child.error });
  assert.deepEqual(JSON.parse(child.stdout), { same: true });
});

// VALIDATOR_SHUFFLE_SHA256 and VALIDATOR_SHUFFLE_WALK: each usable pair of kernels gives the same
// answers as the default pair, and a name the add-on cannot use is reported with the usable names
// while the default kernel runs.
// The variables are read once per process, so every case runs in its own child.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadWithWarnings } from './helpers/load-warnings.mjs';
import { addon, assertChildOk, loadReport, loadVectors, makeRandom, runInChild } from './helpers/util.mjs';

const variables = [
  { name: 'VALIDATOR_SHUFFLE_SHA256', what: 'SHA-256 kernel', portable: 'portable' },
  { name: 'VALIDATOR_SHUFFLE_WALK', what: 'swap walk', portable: 'scalar' },
];
// Forcing one variable must not be spoiled by a value the caller's environment already holds.
const unforced = Object.fromEntries(variables.map((v) => [v.name, undefined]));

function load(env) {
  return loadReport({ ...unforced, ...env });
}

const defaults = loadWithWarnings(unforced);

// The names a variable accepts here, as the warning about a name no build has lists them.
function usableNames(variable) {
  const report = loadWithWarnings({ ...unforced, [variable.name]: 'no-such-kernel' });
  const prefix = `${variable.name}=no-such-kernel names no ${variable.what} of this build; usable here: `;
  const message = report.warnings.find((w) => w.message.startsWith(prefix))?.message;
  assert.ok(message, JSON.stringify(report));
  return message.slice(prefix.length).split('; ')[0].split(', ');
}

const usable = new Map(variables.map((v) => [v.name, usableNames(v)]));

describe('a forcing variable the add-on cannot use', () => {
  for (const variable of variables) {
    test(`${variable.name}: an unknown name is reported with the usable names, and the default kernel runs`, () => {
      const names = usable.get(variable.name);
      assert.equal(names[0], variable.portable, 'the portable kernel is always usable');
      assert.equal(new Set(names).size, names.length);
      const key = variable.name === 'VALIDATOR_SHUFFLE_SHA256' ? 'sha256' : 'walk';
      // The fastest usable kernel, last in the table, is the default.
      assert.equal(defaults.kernels[key], names[names.length - 1]);
      for (const bad of ['no-such-kernel', variable.portable.toUpperCase(), ` ${variable.portable}`]) {
        const result = loadWithWarnings({ ...unforced, [variable.name]: bad });
        assert.equal(result.keys.length, 13, bad);
        assert.deepEqual(result.kernels, defaults.kernels, bad);
        assert.deepEqual(result.warnings, [
          {
            code: 'VALIDATOR_SHUFFLE_SETTING',
            message:
              `${variable.name}=${bad} names no ${variable.what} of this build; usable here: ${names.join(', ')}; ` +
              `the default is used instead: ${defaults.kernels[key]}`,
          },
        ]);
      }
    });
  }

  test('the ESM entry loads with the same warning', () => {
    const result = loadWithWarnings({ ...unforced, VALIDATOR_SHUFFLE_WALK: 'no-such-walk' }, { esm: true });
    assert.equal(result.keys.length, 13);
    assert.equal(result.warnings.length, 1);
    assert.match(result.warnings[0].message, /^VALIDATOR_SHUFFLE_WALK=no-such-walk names no swap walk of this build; usable here: scalar/);
  });

  test('an empty variable means the default', () => {
    assert.deepEqual(load({ VALIDATOR_SHUFFLE_SHA256: '', VALIDATOR_SHUFFLE_WALK: '' }), { loaded: 13 });
  });
});

describe('every usable kernel pair', () => {
  // Large enough that every batch width and both halves of every round are exercised.
  const vector = loadVectors('mainnet').reduce((a, b) => (b.count > a.count ? b : a));
  const random = makeRandom(1010);
  const n = 3000;
  const active = random.uint32s(n).map((x) => x % n);
  const balances = Uint16Array.from({ length: n }, () => 16 + random.int(2033));
  const seed = random.bytes(32);
  const compute = `
    const addon = require(ADDON);
    const [vectorSeed, count, seed, active, balances] = JSON.parse(process.argv[1]);
    const identity = Uint32Array.from({ length: count }, (_, i) => i);
    const s = Uint8Array.from(vectorSeed);
    Promise.all([addon.asyncShuffleList(identity, s, 90), addon.asyncUnshuffleList(identity, s, 90)]).then(([forwards, backwards]) => {
      const index = new addon.ComputeShuffledIndex(s, count, 90);
      console.log(JSON.stringify({
        shuffled: Array.from(addon.shuffleList(identity, s, 90)),
        unshuffled: Array.from(addon.unshuffleList(identity, s, 90)),
        forwards: Array.from(forwards),
        backwards: Array.from(backwards),
        single: Array.from(identity, (i) => index.get(i)),
        committee: Array.from(addon.computeSyncCommitteeIndicesElectra(
          Uint8Array.from(seed), Uint32Array.from(active), Uint16Array.from(balances), 512, 2048, 1, 90)),
      }));
    });`;
  const argument = JSON.stringify([
    Array.from(vector.seed),
    vector.count,
    Array.from(seed),
    Array.from(active),
    Array.from(balances),
  ]);
  const identity = Uint32Array.from({ length: vector.count }, (_, i) => i);
  const expected = {
    shuffled: Array.from(addon.shuffleList(identity, vector.seed, 90)),
    unshuffled: Array.from(vector.mapping),
    committee: Array.from(addon.computeSyncCommitteeIndicesElectra(seed, active, balances, 512, 2048, 1, 90)),
  };
  expected.forwards = expected.shuffled;
  expected.backwards = expected.unshuffled;
  expected.single = expected.unshuffled;

  for (const sha of usable.get('VALIDATOR_SHUFFLE_SHA256')) {
    for (const walk of usable.get('VALIDATOR_SHUFFLE_WALK')) {
      test(`${sha} + ${walk}`, () => {
        const child = runInChild(compute, {
          args: [argument],
          env: { VALIDATOR_SHUFFLE_SHA256: sha, VALIDATOR_SHUFFLE_WALK: walk },
        });
        assertChildOk(child);
        const actual = JSON.parse(child.stdout);
        for (const key of Object.keys(expected)) assert.deepEqual(actual[key], expected[key], key);
      });
    }
  }
});

test('the variables are read once per process: a worker loads on the kernels the process chose', () => {
  const names = usable.get('VALIDATOR_SHUFFLE_SHA256');
  const child = runInChild(
    `
    require(ADDON);
    process.env.VALIDATOR_SHUFFLE_SHA256 = 'no-such-kernel';
    const { Worker } = require('node:worker_threads');
    const worker = new Worker('require(process.argv[2]); require("node:worker_threads").parentPort.postMessage("loaded")',
      { eval: true, argv: [ADDON] });
    worker.on('message', (m) => console.log(m));
    worker.on('error', (e) => console.log('error: ' + e.message));`,
    { env: { ...unforced, VALIDATOR_SHUFFLE_SHA256: names[names.length - 1] } },
  );
  assertChildOk(child);
  assert.equal(child.stdout.trim(), 'loaded');
});

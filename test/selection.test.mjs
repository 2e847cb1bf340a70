// Proposer and sync-committee selection: randomised differential runs against the reference, the
// realistic presets, equivalences between the forms, and the refusals of impossible requests.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { referenceWeightedIndices } from './reference/reference.mjs';
import {
  addon,
  assertChildOk,
  assertFreshUint32Array,
  assertThrowsAddon,
  makeRandom,
  runInChild,
} from './helpers/util.mjs';

const {
  ByteCount,
  computeProposerIndex,
  computeProposerIndexElectra,
  computeSyncCommitteeIndices,
  computeSyncCommitteeIndicesElectra,
} = addon;

// One selection through every form that can express it; all must agree with the reference.
function selectAll(c) {
  const {
    seed,
    activeIndices,
    balances,
    byteCount,
    count,
    maxEffectiveBalance: max,
    effectiveBalanceIncrement: inc,
    rounds,
  } = c;
  const results = {
    committee: computeSyncCommitteeIndices(seed, activeIndices, balances, byteCount, count, max, inc, rounds),
  };
  if (byteCount === 2) {
    results.committeeElectra = computeSyncCommitteeIndicesElectra(
      seed,
      activeIndices,
      balances,
      count,
      max,
      inc,
      rounds,
    );
  }
  if (count === 1) {
    results.proposer = computeProposerIndex(seed, activeIndices, balances, byteCount, max, inc, rounds);
    if (byteCount === 2)
      results.proposerElectra = computeProposerIndexElectra(seed, activeIndices, balances, max, inc, rounds);
  }
  return results;
}

function assertMatchesReference(c, label) {
  const want = referenceWeightedIndices(c);
  const got = selectAll(c);
  assertFreshUint32Array(got.committee, c.count, c.activeIndices);
  assert.deepEqual(got.committee, want, `${label}: committee`);
  if ('committeeElectra' in got) assert.deepEqual(got.committeeElectra, want, `${label}: Electra committee`);
  for (const key of ['proposer', 'proposerElectra']) {
    if (!(key in got)) continue;
    assert.equal(typeof got[key], 'number', `${label}: ${key} is a number`);
    assert.equal(got[key], want[0], `${label}: ${key}`);
  }
  return want;
}

const balanceProfiles = {
  // In increments, against a ceiling of maxIncrements.
  ceiling: (random, ceiling) => ceiling,
  below: (random, ceiling) => Math.max(1, Math.floor(ceiling * (0.3 + 0.7 * random.next()))),
  above: (random, ceiling) => Math.min(65535, ceiling + 1 + random.int(1000)),
  mixed: (random, ceiling) => random.pick([0, 1, Math.floor(ceiling / 2), ceiling - 1, ceiling, ceiling + 1, 65535]),
  zerosAndCeiling: (random, ceiling) => (random.next() < 0.5 ? 0 : ceiling),
};

const balanceParameters = [
  // [maxEffectiveBalance, effectiveBalanceIncrement]: Electra, pre-Electra, odd small units, truncation.
  [2048e9, 1e9],
  [32e9, 1e9],
  [64, 2],
  [100, 3],
  [7, 7],
];

describe('differential against the reference', () => {
  test('randomised cases', () => {
    const random = makeRandom(2024);
    for (let caseNumber = 0; caseNumber < 160; caseNumber++) {
      const n = random.pick([1, 2, 3, 17, 64, 255, 256, 257, 300, 600]);
      const universe = n + random.int(3 * n + 2);
      // Unsorted, distinct validator indices drawn from a larger registry.
      const activeIndices = Uint32Array.from(random.shuffle(Array.from({ length: universe }, (_, i) => i)).slice(0, n));
      const [maxEffectiveBalance, effectiveBalanceIncrement] = random.pick(balanceParameters);
      const ceiling = Math.trunc(maxEffectiveBalance / effectiveBalanceIncrement);
      const profileName = random.pick(Object.keys(balanceProfiles));
      const balances = Uint16Array.from({ length: universe }, () => balanceProfiles[profileName](random, ceiling));
      const byteCount = random.pick([1, 2]);
      // Committees larger than the active list force a second pass over the shuffled order.
      const count = random.pick([0, 1, 1, 5, 33, n + 7, 2 * n + 1]);
      const rounds = random.pick([0, 10, 90, 90]);
      const c = {
        seed: random.bytes(32),
        activeIndices,
        balances,
        byteCount,
        count,
        maxEffectiveBalance,
        effectiveBalanceIncrement,
        rounds,
      };
      assertMatchesReference(
        c,
        `case ${caseNumber} (n=${n} ${profileName} bytes=${byteCount} count=${count} rounds=${rounds})`,
      );
    }
  });

  test('many draws over a list large enough to need more than a few hundred shuffled positions', () => {
    const random = makeRandom(4096);
    for (const [n, rounds, byteCount] of [
      [3000, 90, 2],
      [3000, 10, 1],
      [1000, 300, 2],
      [600, 256, 1],
      [5000, 0, 2],
      [600_000, 90, 2],
    ]) {
      const activeIndices = Uint32Array.from(random.shuffle(Array.from({ length: n }, (_, i) => i)));
      // Low balances keep acceptance rare, so the draw counter walks far past n.
      const balances = Uint16Array.from({ length: n }, () => 1 + random.int(40));
      const c = {
        seed: random.bytes(32),
        activeIndices,
        balances,
        byteCount,
        count: 40,
        maxEffectiveBalance: 2048e9,
        effectiveBalanceIncrement: 1e9,
        rounds,
      };
      assertMatchesReference(c, `n=${n} rounds=${rounds} bytes=${byteCount}`);
    }
  });

  test('mainnet-like: 2048 ETH ceiling, mostly 32 ETH validators, 512 members', () => {
    const random = makeRandom(512);
    const n = 20_000;
    const activeIndices = Uint32Array.from({ length: n }, (_, i) => 2 * i + (i % 3 === 0 ? 1 : 0));
    const balances = new Uint16Array(2 * n + 1).fill(32);
    for (let i = 0; i < 200; i++) balances[activeIndices[random.int(n)]] = random.pick([31, 2048, 1500]);
    const c = {
      seed: random.bytes(32),
      activeIndices,
      balances,
      byteCount: 2,
      count: 512,
      maxEffectiveBalance: 2048e9,
      effectiveBalanceIncrement: 1e9,
      rounds: addon.SHUFFLE_ROUNDS_MAINNET,
    };
    const committee = assertMatchesReference(c, 'Electra committee');
    assert.equal(committee.length, 512);
    assertMatchesReference({ ...c, count: 1 }, 'Electra proposer');
  });

  test('pre-Electra constants: 32 ETH ceiling, one random byte', () => {
    const random = makeRandom(32);
    const n = 5000;
    const activeIndices = Uint32Array.from({ length: n }, (_, i) => i);
    const balances = Uint16Array.from({ length: n }, () => random.pick([32, 32, 32, 31, 16]));
    const c = {
      seed: random.bytes(32),
      activeIndices,
      balances,
      byteCount: 1,
      count: 512,
      maxEffectiveBalance: 32e9,
      effectiveBalanceIncrement: 1e9,
      rounds: 90,
    };
    assertMatchesReference(c, 'committee');
    for (let slot = 0; slot < 20; slot++)
      assertMatchesReference({ ...c, seed: random.bytes(32), count: 1 }, `proposer ${slot}`);
  });
});

describe('properties of the selection', () => {
  const seed = new Uint8Array(32).fill(0x5a);

  test('rounds 0 at the ceiling takes the active list in order, wrapping with duplicates', () => {
    const activeIndices = Uint32Array.of(9, 4, 6);
    const balances = new Uint16Array(10).fill(32);
    for (const byteCount of [ByteCount.One, ByteCount.Two]) {
      const committee = computeSyncCommitteeIndices(seed, activeIndices, balances, byteCount, 7, 32e9, 1e9, 0);
      assert.deepEqual([...committee], [9, 4, 6, 9, 4, 6, 9]);
      assert.equal(computeProposerIndex(seed, activeIndices, balances, byteCount, 32e9, 1e9, 0), 9);
    }
  });

  test('balances are looked up by validator index, not by position', () => {
    // Positions 0 and 1 hold zero balance; validators 7 and 3 are at the ceiling.
    const balances = new Uint16Array(8);
    balances[7] = 2048;
    balances[3] = 2048;
    const committee = computeSyncCommitteeIndicesElectra(seed, Uint32Array.of(7, 3), balances, 6, 2048e9, 1e9, 0);
    assert.deepEqual([...committee], [7, 3, 7, 3, 7, 3]);
  });

  test('ByteCount members and plain numbers select the same way', () => {
    const random = makeRandom(3);
    const activeIndices = Uint32Array.from({ length: 100 }, (_, i) => i);
    const balances = Uint16Array.from({ length: 100 }, () => random.int(33));
    for (const [member, number] of [
      [ByteCount.One, 1],
      [ByteCount.Two, 2],
    ]) {
      const pick = (bc) => computeSyncCommitteeIndices(seed, activeIndices, balances, bc, 20, 32e9, 1e9, 90);
      assert.deepEqual(pick(number), pick(member));
    }
  });

  test('one and two random bytes read different digests', () => {
    const random = makeRandom(12);
    const activeIndices = Uint32Array.from({ length: 200 }, (_, i) => i);
    const balances = Uint16Array.from({ length: 200 }, () => random.int(2049));
    const pick = (bc) => computeSyncCommitteeIndices(seed, activeIndices, balances, bc, 64, 2048e9, 1e9, 90);
    assert.notDeepEqual(pick(1), pick(2));
  });

  test('a zero-member committee is empty, also with no active validators', () => {
    for (const activeIndices of [new Uint32Array(0), Uint32Array.of(1, 2)]) {
      const result = computeSyncCommitteeIndices(seed, activeIndices, new Uint16Array(0), 1, 0, 32e9, 1e9, 90);
      assertFreshUint32Array(result, 0);
      assertFreshUint32Array(
        computeSyncCommitteeIndicesElectra(seed, activeIndices, new Uint16Array(0), 0, 32e9, 1e9, 90),
        0,
      );
    }
  });

  test('the committee result is new memory, apart from every argument', () => {
    const activeIndices = Uint32Array.of(1, 2, 3);
    const balances = new Uint16Array(4).fill(32);
    const result = computeSyncCommitteeIndices(seed, activeIndices, balances, 1, 5, 32e9, 1e9, 10);
    assertFreshUint32Array(result, 5, activeIndices, balances, seed);
  });

  test('all-zero balances still end, through draws whose random value is 0', () => {
    const activeIndices = Uint32Array.from({ length: 50 }, (_, i) => i);
    const c = {
      seed,
      activeIndices,
      balances: new Uint16Array(50),
      byteCount: 1,
      count: 3,
      maxEffectiveBalance: 32e9,
      effectiveBalanceIncrement: 1e9,
      rounds: 10,
    };
    assertMatchesReference(c, 'zero balances, one byte');
    assertMatchesReference({ ...c, count: 1, byteCount: 2 }, 'zero balances, two bytes');
  });

  test('a huge committee of a tiny list at the ceiling', () => {
    const committee = computeSyncCommitteeIndicesElectra(
      seed,
      Uint32Array.of(5),
      new Uint16Array(6).fill(9),
      100_000,
      9,
      1,
      90,
    );
    assert.equal(committee.length, 100_000);
    assert.ok(committee.every((v) => v === 5));
  });
});

describe('refusals', () => {
  const seed = new Uint8Array(32).fill(1);
  const active = Uint32Array.of(0, 1, 2);
  const balances = new Uint16Array(3).fill(32);
  const INT64_MAX = 2n ** 63n - 1n;
  const productError = 'Max effective balance in increments times the largest random value does not fit in 64 bits';

  // Each case: [label, committee arguments (seed, active, balances, byteCount, count, max, inc, rounds), message].
  const cases = [
    [
      '31-byte seed',
      [new Uint8Array(31), active, balances, 1, 1, 32e9, 1e9, 90],
      'Shuffling seed must be 32 bytes long',
    ],
    [
      '33-byte seed',
      [new Uint8Array(33), active, balances, 1, 1, 32e9, 1e9, 90],
      'Shuffling seed must be 32 bytes long',
    ],
    [
      'seed first',
      [new Uint8Array(0), new Uint32Array(0), balances, 1, 1, 32e9, 0, 70000],
      'Shuffling seed must be 32 bytes long',
    ],
    [
      'no active validators',
      [seed, new Uint32Array(0), balances, 1, 1, 32e9, 1e9, 90],
      'Active indices must not be empty to select validators',
    ],
    [
      'empty list before the size limit',
      [seed, new Uint32Array(0), balances, 1, 2 ** 24 + 1, 32e9, 1e9, 90],
      'Active indices must not be empty to select validators',
    ],
    [
      'committee above the limit',
      [seed, active, balances, 1, 2 ** 24 + 1, 32e9, 1e9, 90],
      'Committee size 16777217 is above the limit of 16777216',
    ],
    [
      'committee 2^32 - 1',
      [seed, active, balances, 1, 2 ** 32 - 1, 32e9, 1e9, 90],
      'Committee size 4294967295 is above the limit of 16777216',
    ],
    [
      'rounds above the limit',
      [seed, active, balances, 1, 1, 32e9, 1e9, 65537],
      'Rounds 65537 is above the limit of 65536',
    ],
    [
      'rounds 2^32 - 1',
      [seed, active, balances, 1, 1, 32e9, 1e9, 2 ** 32 - 1],
      'Rounds 4294967295 is above the limit of 65536',
    ],
    [
      'rounds before the increment',
      [seed, active, balances, 1, 1, 32e9, 0, 65537],
      'Rounds 65537 is above the limit of 65536',
    ],
    ['zero increment', [seed, active, balances, 1, 1, 32e9, 0, 90], 'Effective balance increment must not be 0'],
    [
      'zero increment, zero-member committee',
      [seed, active, balances, 1, 0, 32e9, 0, 90],
      'Effective balance increment must not be 0',
    ],
    // The product's limit, with one byte per draw from 2^63 / 255 increments and two from 2^63 / 65535.
    ['one byte, 2^62 increments', [seed, active, balances, 1, 1, 2 ** 62, 1, 0], productError],
    ['one byte, -(2^62) increments', [seed, active, balances, 1, 1, -(2 ** 62), 1, 0], productError],
    [
      'two bytes: 2^63-1 / 65535 + 1',
      [seed, active, balances, 2, 1, Number(INT64_MAX / 65535n) + 1, 1, 0],
      productError,
    ],
    ['two bytes, 1e15 increments', [seed, active, balances, 2, 1, 1e15, 1, 0], productError],
    ['two bytes, 2^53 - 1 increments', [seed, active, balances, 2, 1, 2 ** 53 - 1, 1, 0], productError],
    ['increment 0 before the comparison', [seed, active, balances, 2, 1, 0, 0, 90], 'Effective balance increment must not be 0'],
    [
      'a drawn validator without a balance',
      [seed, Uint32Array.of(0, 1, 50), new Uint16Array(10).fill(1), 1, 3, 1, 1, 0],
      'Active index 50 is outside the effective balance increments (10 entries)',
    ],
    [
      'no balances at all',
      [seed, active, new Uint16Array(0), 2, 1, 32e9, 1e9, 0],
      'Active index 0 is outside the effective balance increments (0 entries)',
    ],
  ];

  for (const [label, args, message] of cases) {
    test(label, () => {
      const [s, a, b, bc, count, max, inc, rounds] = args;
      const calls = [() => computeSyncCommitteeIndices(s, a, b, bc, count, max, inc, rounds)];
      if (bc === 2) calls.push(() => computeSyncCommitteeIndicesElectra(s, a, b, count, max, inc, rounds));
      if (count === 1) {
        calls.push(() => computeProposerIndex(s, a, b, bc, max, inc, rounds));
        if (bc === 2) calls.push(() => computeProposerIndexElectra(s, a, b, max, inc, rounds));
      }
      for (const call of calls) assertThrowsAddon(call, 'InvalidArg', message);
    });
  }

  test('limits themselves are accepted', () => {
    // The largest values each check lets through: integers beyond 2^53, the two-byte product's bound,
    // and a maximum equal to its increment; and the pairs the consensus definition computes like any
    // other: a maximum below its increment (0 included, or the two swapped: every draw accepts) and
    // pairs with a negative member.
    const one = {
      seed,
      activeIndices: active,
      balances,
      byteCount: 1,
      count: 2,
      effectiveBalanceIncrement: 1,
      rounds: 0,
    };
    for (const c of [
      { ...one, maxEffectiveBalance: 2 ** 53 - 1 },
      { ...one, byteCount: 2, maxEffectiveBalance: Number(INT64_MAX / 65535n) },
      { ...one, maxEffectiveBalance: 1e15 },
      { ...one, maxEffectiveBalance: 2 ** 53 - 1, effectiveBalanceIncrement: 2 ** 53 - 1 },
      { ...one, maxEffectiveBalance: 5, effectiveBalanceIncrement: 5 },
      { ...one, maxEffectiveBalance: 2 ** 60, effectiveBalanceIncrement: 2 ** 55 },
      { ...one, maxEffectiveBalance: 1e9, effectiveBalanceIncrement: 2048e9 },
      { ...one, byteCount: 2, maxEffectiveBalance: 1e9, effectiveBalanceIncrement: 32e9, rounds: 90 },
      { ...one, byteCount: 2, maxEffectiveBalance: 0, effectiveBalanceIncrement: 1, rounds: 90 },
      { ...one, maxEffectiveBalance: -5e9, effectiveBalanceIncrement: 1e9, rounds: 90 },
      { ...one, maxEffectiveBalance: 2048e9, effectiveBalanceIncrement: -1e9, rounds: 90 },
      { ...one, maxEffectiveBalance: -2048e9, effectiveBalanceIncrement: -1e9, rounds: 90 },
    ]) {
      assert.deepEqual(
        computeSyncCommitteeIndices(
          c.seed,
          c.activeIndices,
          c.balances,
          c.byteCount,
          c.count,
          c.maxEffectiveBalance,
          c.effectiveBalanceIncrement,
          c.rounds,
        ),
        referenceWeightedIndices(c),
      );
    }
  });

  test(
    'the highest round count accepted, 65536',
    () => {
      // The shuffler's caches grow with the round count; a child process keeps a crash to this test.
      const child = runInChild(`
      const { computeProposerIndex, computeSyncCommitteeIndicesElectra } = require(ADDON);
      const seed = new Uint8Array(32).fill(1);
      const active = Uint32Array.of(0, 1, 2);
      const balances = new Uint16Array(3).fill(20);
      console.log(JSON.stringify([
        computeProposerIndex(seed, active, balances, 1, 32e9, 1e9, 65536),
        [...computeSyncCommitteeIndicesElectra(seed, active, balances, 4, 32e9, 1e9, 65536)],
      ]));
    `);
      assertChildOk(child);
      const c = {
        seed,
        activeIndices: active,
        balances: new Uint16Array(3).fill(20),
        maxEffectiveBalance: 32e9,
        effectiveBalanceIncrement: 1e9,
        rounds: 65536,
      };
      const proposer = referenceWeightedIndices({ ...c, byteCount: 1, count: 1 });
      const committee = referenceWeightedIndices({ ...c, byteCount: 2, count: 4 });
      assert.deepEqual(JSON.parse(child.stdout), [proposer[0], [...committee]]);
    },
  );

  test('a validator without a balance is refused only when it is drawn', () => {
    // Rounds 0 at the ceiling: draws take 0, 1, 50 in order, so two members never reach 50.
    const a = Uint32Array.of(0, 1, 50);
    const b = new Uint16Array(10).fill(1);
    assert.deepEqual([...computeSyncCommitteeIndices(seed, a, b, 1, 2, 1, 1, 0)], [0, 1]);
    assert.equal(computeProposerIndexElectra(seed, a, b, 1, 1, 0), 0);
  });
});

// validator-shuffle/consensus against the consensus functions written out plainly
// (reference/consensus.mjs, over the suite's compute_shuffled_index), on whichever build loaded: CI runs
// the suite on the native add-on and again with VALIDATOR_SHUFFLE_FORCE_WASM=1. Small states of many
// shapes and a mainnet-sized one, both presets, both selection forms, the official shuffling vectors
// through the committee path, and the refusals of everything that would otherwise be silently wrong.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

import * as consensusEsm from 'validator-shuffle/consensus';

import * as plain from './reference/consensus.mjs';
import { ReferenceShuffler } from './reference/reference.mjs';
import { hexToBytes } from './helpers/util.mjs';

const require = createRequire(import.meta.url);
const consensus = require('validator-shuffle/consensus');
const { backend } = require('validator-shuffle/loaded');
const { sha256 } = require('../consensus/sha256.js');
const {
  presets,
  getSeed,
  seedMixIndex,
  EpochShuffling,
  computeEpochProposers,
  computeNextSyncCommitteeIndices,
  effectiveBalanceIncrements,
  activeIndicesAt,
} = consensus;

const PRESET_NAMES = ['mainnet', 'minimal'];
const FORKS = ['phase0', 'electra'];

// What a client derives from its state with the subpath: the active sets, the increments, the seeds.
function inputsOf(state, epoch, preset) {
  const p = presets[preset];
  const mix = (e) => state.randaoMixes[seedMixIndex(e, p)];
  return {
    active: activeIndicesAt(
      epoch,
      state.validators.map((v) => v.activationEpoch),
      state.validators.map((v) => v.exitEpoch),
    ),
    nextActive: activeIndicesAt(
      epoch + 1,
      state.validators.map((v) => v.activationEpoch),
      state.validators.map((v) => v.exitEpoch),
    ),
    increments: effectiveBalanceIncrements(state.validators.map((v) => v.effectiveBalance)),
    attesterSeed: getSeed(mix(epoch), epoch, consensus.DOMAIN_BEACON_ATTESTER),
    proposerSeed: getSeed(mix(epoch), epoch, consensus.DOMAIN_BEACON_PROPOSER),
    nextProposerSeed: getSeed(mix(epoch + 1), epoch + 1, consensus.DOMAIN_BEACON_PROPOSER),
    syncSeed: getSeed(mix(epoch + 1), epoch + 1, consensus.DOMAIN_SYNC_COMMITTEE),
  };
}

function assertCoded(fn, type, code, message) {
  assert.throws(fn, (error) => {
    assert.equal(error.constructor, type, `${error.constructor.name}: ${error.message}`);
    assert.equal(error.code, code, error.message);
    if (message) assert.match(error.message, message);
    return true;
  });
}

describe(`validator-shuffle/consensus on the ${backend} build`, () => {
  test('exports: the presets and domains under their consensus names, one instance for require and import', () => {
    for (const name of PRESET_NAMES) {
      assert.deepEqual({ ...presets[name] }, plain.PRESETS[name], name);
      assert.ok(Object.isFrozen(presets[name]), `${name} is frozen`);
    }
    assert.ok(Object.isFrozen(presets));
    assert.deepEqual(consensus.DOMAIN_BEACON_PROPOSER, Uint8Array.from(plain.DOMAIN_BEACON_PROPOSER));
    assert.deepEqual(consensus.DOMAIN_BEACON_ATTESTER, Uint8Array.from(plain.DOMAIN_BEACON_ATTESTER));
    assert.deepEqual(consensus.DOMAIN_SYNC_COMMITTEE, Uint8Array.from(plain.DOMAIN_SYNC_COMMITTEE));
    for (const name of Object.keys(consensus)) assert.equal(consensusEsm[name], consensus[name], name);
    assert.equal(consensusEsm.default, consensus);
    assertCoded(() => new EpochShuffling(), TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /EpochShuffling\.compute/);
  });

  test('SHA-256 of every length around the padding boundaries matches node:crypto', () => {
    const message = Uint8Array.from({ length: 200 }, (_, i) => (i * 131 + 7) & 255);
    for (let length = 0; length <= 200; length++) {
      const part = message.subarray(3, 3 + Math.min(length, 197));
      const expected = createHash('sha256').update(part).digest('hex');
      assert.equal(Buffer.from(sha256(part)).toString('hex'), expected, `${part.length} bytes`);
    }
  });

  test('getSeed and seedMixIndex are get_seed, for both presets and epochs up to 2^64 - 1', () => {
    const state = plain.makeState(0, 0);
    for (const name of PRESET_NAMES) {
      const p = presets[name];
      const mixes = state.randaoMixes.slice(0, p.EPOCHS_PER_HISTORICAL_VECTOR);
      const small = { randaoMixes: mixes };
      const epochs = [0, 1, 2, p.EPOCHS_PER_HISTORICAL_VECTOR - 1, p.EPOCHS_PER_HISTORICAL_VECTOR, 200_000, 2 ** 53 - 1];
      for (const epoch of epochs) {
        for (const domain of [plain.DOMAIN_BEACON_PROPOSER, plain.DOMAIN_BEACON_ATTESTER, plain.DOMAIN_SYNC_COMMITTEE]) {
          const seed = getSeed(mixes[seedMixIndex(epoch, p)], epoch, Uint8Array.from(domain));
          assert.deepEqual(seed, plain.getSeed(small, epoch, domain, p), `${name}, epoch ${epoch}`);
        }
      }
      const last = 2n ** 64n - 1n;
      assert.deepEqual(
        getSeed(mixes[0], last, consensus.DOMAIN_SYNC_COMMITTEE),
        plain.hash(plain.DOMAIN_SYNC_COMMITTEE, plain.uintToBytes(last), mixes[0]),
      );
      assert.equal(seedMixIndex(0, p), p.EPOCHS_PER_HISTORICAL_VECTOR - 2);
      assert.equal(seedMixIndex(2n, p), 0);
    }
    const mix = new Uint8Array(32);
    const cases = [
      [() => getSeed(mix.subarray(1), 1, consensus.DOMAIN_BEACON_PROPOSER), RangeError, 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE', /randaoMix must be 32 bytes/],
      [() => getSeed(Array.from(mix), 1, consensus.DOMAIN_BEACON_PROPOSER), TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /randaoMix/],
      [() => getSeed(mix, 1, new Uint8Array(8)), RangeError, 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE', /domainType must be 4 bytes/],
      [() => getSeed(mix, -1, consensus.DOMAIN_BEACON_PROPOSER), RangeError, 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE', /epoch/],
      [() => getSeed(mix, 1.5, consensus.DOMAIN_BEACON_PROPOSER), RangeError, 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE', /epoch/],
      [() => getSeed(mix, 2 ** 53, consensus.DOMAIN_BEACON_PROPOSER), RangeError, 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE', /epoch/],
      [() => getSeed(mix, 2n ** 64n, consensus.DOMAIN_BEACON_PROPOSER), RangeError, 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE', /epoch/],
      [() => getSeed(mix, '1', consensus.DOMAIN_BEACON_PROPOSER), TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /epoch/],
    ];
    for (const [fn, type, code, message] of cases) assertCoded(fn, type, code, message);
  });

  test('activeIndicesAt is get_active_validator_indices for numbers, bigints, typed arrays and a mix', () => {
    const epoch = 1000;
    const numbers = plain.makeState(5000, epoch, { mixes: 0 });
    const bigints = plain.makeState(5000, epoch, { mixes: 0, bigints: true });
    const far = 2n ** 64n - 1n;
    const activation = numbers.validators.map((v) => v.activationEpoch);
    const exit = numbers.validators.map((v) => v.exitEpoch);
    const forms = {
      numbers: [activation, exit],
      bigints: [bigints.validators.map((v) => v.activationEpoch), bigints.validators.map((v) => v.exitEpoch)],
      Float64Array: [Float64Array.from(activation), Float64Array.from(exit)],
      BigUint64Array: [
        BigUint64Array.from(activation, (e) => (e === Infinity ? far : BigInt(e))),
        BigUint64Array.from(exit, (e) => (e === Infinity ? far : BigInt(e))),
      ],
      'numbers and bigints': [activation, exit.map((e, i) => (i % 2 ? (e === Infinity ? far : BigInt(e)) : e))],
    };
    for (const at of [0, epoch - 1, epoch, epoch + 1, epoch + 2]) {
      const expected = plain.getActiveValidatorIndices(numbers, at);
      for (const [form, [a, x]] of Object.entries(forms)) {
        const got = activeIndicesAt(at, a, x);
        assert.ok(got instanceof Uint32Array);
        assert.deepEqual(Array.from(got), expected, `${form}, epoch ${at}`);
        assert.deepEqual(Array.from(activeIndicesAt(BigInt(at), a, x)), expected, `${form}, epoch ${at}n`);
      }
    }
    // The boundaries themselves: active from the activation epoch, no longer at the exit epoch.
    assert.deepEqual(Array.from(activeIndicesAt(5, [5, 6, 0, 0], [6, 7, 5, Infinity])), [0, 3]);
    assert.deepEqual(Array.from(activeIndicesAt(far - 1n, [0n], [far])), [0]);
    assert.deepEqual(Array.from(activeIndicesAt(3, [], [])), []);

    const cases = [
      [[0, NaN], [9, 9], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_EPOCH', /validator 1: activationEpoch .* got NaN/],
      [[0, 0], [9, undefined], TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /validator 1: exitEpoch .* got undefined/],
      [[0, '0'], [9, 9], TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /validator 1: activationEpoch/],
      [[-1, 0], [9, 9], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_EPOCH', /validator 0: activationEpoch .* got -1/],
      [[0, 0], [9, 2.5], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_EPOCH', /validator 1: exitEpoch .* got 2\.5/],
      [[0, -1n], [9, 9], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_EPOCH', /validator 1/],
      [[0, 0], [9], RangeError, 'ERR_VALIDATOR_SHUFFLE_LENGTH_MISMATCH', /2 entries and exitEpochs 1/],
      [new Set([0]), [9], TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /activationEpochs must be an Array/],
    ];
    for (const [a, x, type, code, message] of cases) assertCoded(() => activeIndicesAt(5, a, x), type, code, message);
    assertCoded(() => activeIndicesAt(NaN, [0], [9]), RangeError, 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE', /epoch/);
  });

  test('effectiveBalanceIncrements: Gwei as numbers, bigints or typed arrays; refusals name the validator', () => {
    const state = plain.makeState(5000, 10, { mixes: 0 });
    const gwei = state.validators.map((v) => v.effectiveBalance);
    const expected = gwei.map((b) => b / 1e9);
    for (const [form, balances] of [
      ['numbers', gwei],
      ['bigints', gwei.map(BigInt)],
      ['Float64Array', Float64Array.from(gwei)],
      ['BigUint64Array', BigUint64Array.from(gwei, BigInt)],
      ['numbers and bigints', gwei.map((b, i) => (i % 3 ? b : BigInt(b)))],
    ]) {
      const got = effectiveBalanceIncrements(balances);
      assert.ok(got instanceof Uint16Array, form);
      assert.deepEqual(Array.from(got), expected, form);
    }
    assert.deepEqual(Array.from(effectiveBalanceIncrements([0, 65_535e9, 65_535_000_000_000n])), [0, 65535, 65535]);
    assert.deepEqual(Array.from(effectiveBalanceIncrements([], presets.minimal)), []);

    // A bad value after a run of good ones is still caught: the run cache must not hide it.
    const cases = [
      [[32e9, 32e9, 32e9 + 1], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE', /^effectiveBalanceIncrements: validator 2: .*not a multiple/],
      [[32e9, 65_536e9], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE', /validator 1: .*65536 increments/],
      [[32e9, 65_536_000_000_000n], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE', /validator 1: .*more than a Uint16Array holds/],
      [[2n ** 70n], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE', /validator 0: /],
      [[1e300], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE', /validator 0: /],
      [[32e9, -32e9], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE', /validator 1: .*not a whole number/],
      [[-1_000_000_000n], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE', /validator 0: /],
      [[32e9, NaN, NaN], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE', /validator 1: /],
      [[Infinity], RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE', /validator 0: /],
      [[32e9, undefined], TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /validator 1: .*got undefined/],
      [[32e9, '32000000000'], TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /validator 1: /],
      [Float64Array.of(32e9, 0.5), RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_BALANCE', /validator 1: /],
      ['32000000000', TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /balances must be an Array/],
    ];
    for (const [balances, type, code, message] of cases) assertCoded(() => effectiveBalanceIncrements(balances), type, code, message);
    assertCoded(
      () => effectiveBalanceIncrements([32e9], { EFFECTIVE_BALANCE_INCREMENT: 1e9 }),
      TypeError,
      'ERR_VALIDATOR_SHUFFLE_INVALID_PRESET',
      /preset\.SLOTS_PER_EPOCH/,
    );
  });
});

describe(`EpochShuffling on the ${backend} build`, () => {
  test('committees are get_beacon_committee, every one, for states of many sizes and both presets', async () => {
    const sizes = [0, 1, 2, 7, 31, 32, 33, 127, 1000, 4096, 4097, 9000, 33_000];
    for (const name of PRESET_NAMES) {
      const p = presets[name];
      for (const size of sizes) {
        const epoch = 3 + (size % 5);
        const state = plain.makeState(size, epoch, { seed: size + 1, mixes: p.EPOCHS_PER_HISTORICAL_VECTOR });
        const { active, attesterSeed } = inputsOf(state, epoch, name);
        const indices = plain.getActiveValidatorIndices(state, epoch);
        const shuffling = EpochShuffling.compute({ epoch, activeIndices: active, seed: attesterSeed, preset: p });
        const asynchronous = await EpochShuffling.computeAsync({ epoch, activeIndices: active, seed: attesterSeed, preset: p });
        const perSlot = plain.getCommitteeCountPerSlot(indices.length, p);
        assert.equal(shuffling.epoch, epoch);
        assert.equal(shuffling.committeesPerSlot, perSlot, `${name}, ${size}`);
        assert.deepEqual(asynchronous.shuffling, shuffling.shuffling);
        assert.equal(asynchronous.committeesPerSlot, perSlot);
        const shuffler = new ReferenceShuffler(attesterSeed, indices.length, p.SHUFFLE_ROUND_COUNT);
        const members = [];
        for (let slot = epoch * p.SLOTS_PER_EPOCH; slot < (epoch + 1) * p.SLOTS_PER_EPOCH; slot++) {
          for (let index = 0; index < perSlot; index++) {
            const committee = shuffling.committee(slot, index);
            assert.ok(committee instanceof Uint32Array);
            const expected = plain.getBeaconCommittee(state, slot, index, p, indices, shuffler);
            assert.deepEqual(Array.from(committee), expected, `${name}, ${size} validators, slot ${slot}, index ${index}`);
            assert.deepEqual(asynchronous.committee(BigInt(slot), index), committee);
            members.push(...committee);
          }
        }
        // Every active validator sits in exactly one committee of the epoch.
        assert.deepEqual(members.sort((a, b) => a - b), indices);
      }
    }
  });

  test('a mainnet-sized state: committees across the epoch, both presets', () => {
    const epoch = 200_000;
    const state = plain.makeState(1_000_000, epoch);
    for (const name of PRESET_NAMES) {
      const p = presets[name];
      const { active, attesterSeed } = inputsOf(state, epoch, name);
      const indices = plain.getActiveValidatorIndices(state, epoch);
      const shuffling = EpochShuffling.compute({ epoch, activeIndices: active, seed: attesterSeed, preset: name === 'mainnet' ? undefined : p });
      const perSlot = plain.getCommitteeCountPerSlot(indices.length, p);
      assert.equal(shuffling.committeesPerSlot, perSlot);
      const shuffler = new ReferenceShuffler(attesterSeed, indices.length, p.SHUFFLE_ROUND_COUNT);
      const first = epoch * p.SLOTS_PER_EPOCH;
      const last = first + p.SLOTS_PER_EPOCH - 1;
      for (const [slot, index] of [[first, 0], [first, perSlot - 1], [first + 1, 1], [last, 0], [last, perSlot - 1]]) {
        const expected = plain.getBeaconCommittee(state, slot, index, p, indices, shuffler);
        assert.deepEqual(Array.from(shuffling.committee(slot, index)), expected, `${name}, slot ${slot}, index ${index}`);
      }
    }
  });

  test('the official shuffling vectors, through the committee path', () => {
    for (const name of PRESET_NAMES) {
      const p = presets[name];
      const vectors = JSON.parse(readFileSync(new URL(`fixtures/shuffle_${name}.json`, import.meta.url), 'utf8'));
      for (const { seed, count, mapping } of vectors) {
        // The registry 0..count-1 all active: the shuffling is then the mapping itself.
        const active = activeIndicesAt(0, new Float64Array(count), new Float64Array(count).fill(Infinity));
        const shuffling = EpochShuffling.compute({ epoch: 0, activeIndices: active, seed: hexToBytes(seed), preset: p });
        assert.deepEqual(Array.from(shuffling.shuffling), mapping, `${name}, ${count} validators`);
        const perSlot = shuffling.committeesPerSlot;
        const committees = [];
        for (let slot = 0; slot < p.SLOTS_PER_EPOCH; slot++) {
          for (let index = 0; index < perSlot; index++) committees.push(...shuffling.committee(slot, index));
        }
        assert.deepEqual(committees, mapping);
      }
    }
  });

  test('refusals: a padded or unsorted list, a slot outside the epoch, an index past the count', async () => {
    const seed = new Uint8Array(32).fill(5);
    const epoch = 10;
    const good = Uint32Array.from({ length: 8192 }, (_, i) => 2 * i + 1);
    const padded = new Uint32Array(10_000);
    padded.set(good);
    const shuffling = EpochShuffling.compute({ epoch, activeIndices: good, seed });
    assert.equal(shuffling.committeesPerSlot, 2);
    assert.ok(Object.isFrozen(shuffling));
    const cases = [
      [() => EpochShuffling.compute({ epoch, activeIndices: padded, seed }), RangeError, 'ERR_VALIDATOR_SHUFFLE_UNSORTED_INDICES', /element 8192 is 0 after 16383 \(a list padded with zeros\?\)/],
      [() => EpochShuffling.compute({ epoch, activeIndices: Uint32Array.of(1, 3, 3), seed }), RangeError, 'ERR_VALIDATOR_SHUFFLE_UNSORTED_INDICES', /element 2 is 3 after 3/],
      [() => EpochShuffling.compute({ epoch, activeIndices: Array.from(good), seed }), TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /activeIndices must be a Uint32Array .* got an Array/],
      [() => EpochShuffling.compute({ epoch, activeIndices: good, seed: seed.subarray(1) }), RangeError, 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE', /seed must be 32 bytes/],
      [() => EpochShuffling.compute({ epoch, activeIndices: good, seed: 'ab'.repeat(32) }), TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /seed must be a Uint8Array/],
      [() => EpochShuffling.compute({ activeIndices: good, seed }), TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /epoch must be/],
      [() => EpochShuffling.compute({ epoch: 2 ** 52, activeIndices: good, seed }), RangeError, 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE', /epoch must be/],
      [() => EpochShuffling.compute({ epoch, activeIndices: good, seed, preset: 'mainnet' }), TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_PRESET', /preset must be an object/],
      [() => EpochShuffling.compute({ epoch, activeIndices: good, seed, preset: { ...presets.mainnet, SHUFFLE_ROUND_COUNT: 256 } }), RangeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_PRESET', /SHUFFLE_ROUND_COUNT/],
      [() => EpochShuffling.compute(good), TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /options object/],
      [() => shuffling.committee(epoch * 32 - 1, 0), RangeError, 'ERR_VALIDATOR_SHUFFLE_SLOT_OUTSIDE_EPOCH', /slot 319 is not in epoch 10 \(slots 320 to 351\)/],
      [() => shuffling.committee(epoch * 32 + 32, 0), RangeError, 'ERR_VALIDATOR_SHUFFLE_SLOT_OUTSIDE_EPOCH', /slot 352/],
      // The slot within the epoch, as a client might pass it by mistake: absolute slots only.
      [() => shuffling.committee(3, 0), RangeError, 'ERR_VALIDATOR_SHUFFLE_SLOT_OUTSIDE_EPOCH', /absolute slot/],
      [() => shuffling.committee(epoch * 32, 2), RangeError, 'ERR_VALIDATOR_SHUFFLE_NO_SUCH_COMMITTEE', /index 2 is past the 2 committees per slot/],
      [() => shuffling.committee(epoch * 32, -1), RangeError, 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE', /index/],
      [() => shuffling.committee(epoch * 32, '0'), TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /index/],
    ];
    for (const [fn, type, code, message] of cases) assertCoded(fn, type, code, message);
    // The async form rejects, and takes nothing of the caller's list after it returns.
    await assert.rejects(EpochShuffling.computeAsync({ epoch, activeIndices: padded, seed }), { code: 'ERR_VALIDATOR_SHUFFLE_UNSORTED_INDICES' });
    const list = good.slice();
    const pending = EpochShuffling.computeAsync({ epoch, activeIndices: list, seed });
    list.fill(7);
    assert.deepEqual((await pending).shuffling, shuffling.shuffling);
    assert.deepEqual(Array.from(good.subarray(0, 3)), [1, 3, 5], 'the caller\'s list is untouched');
  });
});

describe(`proposers and the sync committee on the ${backend} build`, () => {
  const forkCases = FORKS.flatMap((fork) => PRESET_NAMES.map((preset) => ({ fork, preset })));

  test('computeEpochProposers is get_beacon_proposer_index of every slot, and the next epoch\'s lookahead', () => {
    for (const size of [1, 2, 100, 3000]) {
      for (const { fork, preset } of forkCases) {
        const p = presets[preset];
        const epoch = 7;
        const state = plain.makeState(size, epoch, { seed: size * 31 + 5, mixes: p.EPOCHS_PER_HISTORICAL_VECTOR });
        const { active, nextActive, increments, proposerSeed, nextProposerSeed } = inputsOf(state, epoch, preset);
        const indices = plain.getActiveValidatorIndices(state, epoch);
        if (indices.length === 0) continue;
        const proposers = computeEpochProposers({ epoch, seed: proposerSeed, activeIndices: active, increments, fork, preset: p });
        const expected = Array.from({ length: p.SLOTS_PER_EPOCH }, (_, i) =>
          plain.getBeaconProposerIndex(state, epoch * p.SLOTS_PER_EPOCH + i, fork, p, indices),
        );
        assert.ok(proposers instanceof Uint32Array);
        assert.deepEqual(Array.from(proposers), expected, `${fork}, ${preset}, ${size} validators`);
        const nextIndices = plain.getActiveValidatorIndices(state, epoch + 1);
        const lookahead = computeEpochProposers({ epoch: epoch + 1, seed: nextProposerSeed, activeIndices: nextActive, increments, fork, preset: p });
        const nextExpected = Array.from({ length: p.SLOTS_PER_EPOCH }, (_, i) =>
          plain.getBeaconProposerIndex(state, (epoch + 1) * p.SLOTS_PER_EPOCH + i, fork, p, nextIndices),
        );
        assert.deepEqual(Array.from(lookahead), nextExpected, `lookahead: ${fork}, ${preset}, ${size} validators`);
      }
    }
  });

  test('computeNextSyncCommitteeIndices is get_next_sync_committee_indices', () => {
    for (const size of [1, 3, 100, 3000]) {
      for (const { fork, preset } of forkCases) {
        const p = presets[preset];
        const epoch = 9;
        // Balances up to 64 ETH keep the two-byte draws' acceptance, and so the reference's time, sane.
        const state = plain.makeState(size, epoch, { seed: size * 17 + 3, mixes: p.EPOCHS_PER_HISTORICAL_VECTOR, maxEth: 64 });
        const { nextActive, increments, syncSeed } = inputsOf(state, epoch, preset);
        const nextIndices = plain.getActiveValidatorIndices(state, epoch + 1);
        if (nextIndices.length === 0) continue;
        const committee = computeNextSyncCommitteeIndices({ seed: syncSeed, activeIndices: nextActive, increments, fork, preset: p });
        assert.ok(committee instanceof Uint32Array);
        assert.equal(committee.length, p.SYNC_COMMITTEE_SIZE);
        assert.deepEqual(Array.from(committee), plain.getNextSyncCommitteeIndices(state, epoch, fork, p, nextIndices), `${fork}, ${preset}, ${size}`);
      }
    }
  });

  test('a mainnet-sized state: every proposer and the next sync committee, both forks, both presets', () => {
    const epoch = 200_000;
    const state = plain.makeState(1_000_000, epoch, { bigints: true });
    for (const { fork, preset } of forkCases) {
      const p = presets[preset];
      const { active, nextActive, increments, proposerSeed, syncSeed } = inputsOf(state, epoch, preset);
      const indices = plain.getActiveValidatorIndices(state, epoch);
      const nextIndices = plain.getActiveValidatorIndices(state, epoch + 1);
      const proposers = computeEpochProposers({ epoch: BigInt(epoch), seed: proposerSeed, activeIndices: active, increments, fork, preset: p });
      const expected = Array.from({ length: p.SLOTS_PER_EPOCH }, (_, i) =>
        plain.getBeaconProposerIndex(state, epoch * p.SLOTS_PER_EPOCH + i, fork, p, indices),
      );
      assert.deepEqual(Array.from(proposers), expected, `proposers: ${fork}, ${preset}`);
      // The electra mainnet draw at these balances is the slow one for the reference; one preset is enough.
      if (fork === 'electra' && preset === 'minimal') continue;
      const committee = computeNextSyncCommitteeIndices({ seed: syncSeed, activeIndices: nextActive, increments, fork, preset: p });
      assert.deepEqual(Array.from(committee), plain.getNextSyncCommitteeIndices(state, epoch, fork, p, nextIndices), `sync: ${fork}, ${preset}`);
    }
  });

  test('fork names: electra by default, the rules of the fork named', () => {
    const active = Uint32Array.from({ length: 500 }, (_, i) => i);
    const increments = Uint16Array.from({ length: 500 }, (_, i) => (i % 7) * 300 + 32);
    const seed = Uint8Array.from({ length: 32 }, (_, i) => i);
    const run = (fork) => Array.from(computeEpochProposers({ epoch: 4, seed, activeIndices: active, increments, fork }));
    const sync = (fork) => Array.from(computeNextSyncCommitteeIndices({ seed, activeIndices: active, increments, fork }));
    assert.deepEqual(run(undefined), run('electra'));
    assert.deepEqual(sync(undefined), sync('electra'));
    assert.notDeepEqual(run('phase0'), run('electra'));
    for (const fork of ['altair', 'bellatrix', 'capella', 'deneb']) {
      assert.deepEqual(run(fork), run('phase0'), fork);
      assert.deepEqual(sync(fork), sync('phase0'), fork);
    }
    assert.deepEqual(run('fulu'), run('electra'));
  });

  test('refusals: no active validator, increments too short, unknown fork, a padded list', () => {
    const seed = new Uint8Array(32);
    const active = Uint32Array.of(2, 5, 9);
    const increments = new Uint16Array(10).fill(32);
    const both = [
      ['computeEpochProposers', (o) => computeEpochProposers({ epoch: 1, ...o })],
      ['computeNextSyncCommitteeIndices', computeNextSyncCommitteeIndices],
    ];
    for (const [name, fn] of both) {
      const cases = [
        [{ seed, activeIndices: new Uint32Array(0), increments }, RangeError, 'ERR_VALIDATOR_SHUFFLE_NO_ACTIVE_VALIDATORS', /activeIndices is empty/],
        [{ seed, activeIndices: active, increments: increments.subarray(0, 9) }, RangeError, 'ERR_VALIDATOR_SHUFFLE_INCREMENTS_TOO_SHORT', /has 9 entries .* up to 9: it needs at least 10/],
        [{ seed, activeIndices: active, increments: Uint8Array.from(increments) }, TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_ARG_TYPE', /increments must be a Uint16Array/],
        [{ seed, activeIndices: Uint32Array.of(2, 5, 9, 0, 0), increments }, RangeError, 'ERR_VALIDATOR_SHUFFLE_UNSORTED_INDICES', /padded with zeros/],
        [{ seed, activeIndices: active, increments, fork: 'Electra' }, RangeError, 'ERR_VALIDATOR_SHUFFLE_UNKNOWN_FORK', /fork must be one of 'phase0', .* got the string "Electra"/],
        [{ seed, activeIndices: active, increments, fork: 2 }, RangeError, 'ERR_VALIDATOR_SHUFFLE_UNKNOWN_FORK', /got 2/],
        [{ seed: seed.subarray(0, 31), activeIndices: active, increments }, RangeError, 'ERR_VALIDATOR_SHUFFLE_OUT_OF_RANGE', /seed must be 32 bytes/],
        [{ seed, activeIndices: active, increments, preset: { ...presets.minimal, SLOTS_PER_EPOCH: 0 } }, TypeError, 'ERR_VALIDATOR_SHUFFLE_INVALID_PRESET', /SLOTS_PER_EPOCH/],
      ];
      for (const [o, type, code, message] of cases) assertCoded(() => fn(o), type, code, new RegExp(`^${name}: .*${message.source}`));
      assert.equal(fn({ seed, activeIndices: active, increments }).length, name === 'computeEpochProposers' ? 32 : 512);
    }
  });
});

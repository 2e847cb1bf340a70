// Calls the browser test makes on the WebAssembly build in the page and the harness makes on the
// native add-on in Node.js: the two lists of outcomes must be equal. Plain ES module, no host API.

function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (t ^ (t >>> 14)) >>> 0;
  };
}

// [name, (module) => value]: the value, or what was thrown, is the outcome.
export function calls() {
  const next = random(0xb40);
  const bytes = (n) => Uint8Array.from({ length: n }, () => next() & 255);
  const list = (n) => Uint32Array.from({ length: n }, () => next());
  const seed = bytes(32);
  const active = Uint32Array.from({ length: 2000 }, (_, i) => 3 * i + 1);
  const balances = Uint16Array.from({ length: 6001 }, () => next() % 2049);
  const out = [];
  for (const n of [0, 1, 2, 255, 256, 257, 1000, 5003]) {
    const input = list(n);
    const s = bytes(32);
    out.push([`shuffleList ${n}`, (m) => m.shuffleList(input, s, 90)]);
    out.push([`unshuffleList ${n}`, (m) => m.unshuffleList(input, s, 10)]);
  }
  out.push(
    ['ComputeShuffledIndex', (m) => Array.from({ length: 50 }, (_, i) => new m.ComputeShuffledIndex(seed, 777, 90).get(i * 15))],
    ['computeProposerIndex', (m) => m.computeProposerIndex(seed, active, balances, 32e9, 1e9, 90)],
    ['computeProposerIndexElectra', (m) => m.computeProposerIndexElectra(seed, active, balances, 2048e9, 1e9, 90)],
    ['computeSyncCommitteeIndices', (m) => m.computeSyncCommitteeIndices(seed, active, balances, 512, 32e9, 1e9, 90)],
    [
      'computeSyncCommitteeIndicesElectra',
      (m) => m.computeSyncCommitteeIndicesElectra(seed, active, balances, 512, 2048e9, 1e9, 90),
    ],
    ['ByteCount', (m) => ({ ...m.ByteCount })],
    ['constants', (m) => [m.SHUFFLE_ROUNDS_MINIMAL, m.SHUFFLE_ROUNDS_MAINNET]],
    // The error table: each refusal's code and message, exactly as the native add-on gives them.
    ['error: DataView', (m) => m.shuffleList(new DataView(new ArrayBuffer(8)), seed, 90)],
    ['error: Int32Array', (m) => m.shuffleList(new Int32Array(3), seed, 90)],
    ['error: plain array', (m) => m.shuffleList([1, 2, 3], seed, 90)],
    ['error: short seed', (m) => m.shuffleList(active, seed.subarray(0, 31), 90)],
    ['error: rounds 256', (m) => m.unshuffleList(active, seed, 256)],
    ['error: rounds -1', (m) => m.shuffleList(active, seed, -1)],
    ['error: rounds as string', (m) => m.shuffleList(active, seed, '90')],
    ['error: rounds NaN', (m) => m.shuffleList(active, seed, NaN)],
    ['error: rounds 2^32 + 90', (m) => m.asyncShuffleList(active, seed, 2 ** 32 + 90)],
    ['error: index -1', (m) => new m.ComputeShuffledIndex(seed, 10, 90).get(-1)],
    ['error: balances swapped', (m) => m.computeProposerIndexElectra(seed, active, balances, 1e9, 2048e9, 90)],
    ['error: missing arguments', (m) => m.shuffleList(active)],
    ['error: empty active list', (m) => m.computeProposerIndexElectra(seed, new Uint32Array(0), balances, 2048e9, 1e9, 90)],
    ['error: zero increment', (m) => m.computeSyncCommitteeIndices(seed, active, balances, 512, 32e9, 0, 90)],
    ['error: index past the count', (m) => new m.ComputeShuffledIndex(seed, 10, 90).get(10)],
    ['error: ComputeShuffledIndex without new', (m) => m.ComputeShuffledIndex(seed, 10, 90)],
    ['error: AsyncInnerShuffle', (m) => new m.AsyncInnerShuffle()],
    ['error: get on a foreign this', (m) => m.ComputeShuffledIndex.prototype.get.call({}, 1)],
  );
  return out;
}

// Promises: how each settles (the value or the rejection), and that none settles before the call returns.
export function asyncCalls() {
  const seed = Uint8Array.from({ length: 32 }, (_, i) => i * 7);
  const input = Uint32Array.from({ length: 4099 }, (_, i) => i * 3);
  return [
    ['asyncShuffleList', (m) => m.asyncShuffleList(input, seed, 90)],
    ['asyncUnshuffleList', (m) => m.asyncUnshuffleList(input, seed, 90)],
    ['asyncShuffleList rounds 300', (m) => m.asyncShuffleList(input, seed, 300)],
    ['asyncUnshuffleList short seed', (m) => m.asyncUnshuffleList(input, seed.subarray(3), 90)],
  ];
}

export function describeOutcome(run) {
  try {
    return describeValue(run());
  } catch (error) {
    return describeError(error);
  }
}

export function describeValue(value) {
  if (ArrayBuffer.isView(value)) return { type: value.constructor.name, value: Array.from(value) };
  return { value };
}

export function describeError(error) {
  return {
    thrown: Object.getPrototypeOf(error) === Error.prototype ? 'Error' : error?.constructor?.name,
    ...(error && typeof error === 'object' && 'code' in error ? { code: error.code } : {}),
    message: error?.message,
  };
}

export async function describeAsyncOutcome(run) {
  let promise;
  try {
    promise = run();
  } catch (error) {
    return { synchronous: describeError(error) };
  }
  let settled = false;
  promise.then(
    () => (settled = true),
    () => (settled = true),
  );
  const early = settled;
  try {
    return { early, ...describeValue(await promise) };
  } catch (error) {
    return { early, rejected: describeError(error) };
  }
}

// validator-shuffle/consensus: the page imports its browser module, the harness the Node.js one.
export function consensusCalls() {
  const next = random(0xc0de);
  const seed = Uint8Array.from({ length: 32 }, () => next() & 255);
  const activation = Array.from({ length: 3000 }, (_, i) => (i % 17 === 0 ? Infinity : i % 5));
  const exit = Array.from({ length: 3000 }, (_, i) => (i % 23 === 0 ? 3n : 2n ** 64n - 1n));
  const balances = Array.from({ length: 3000 }, (_, i) => BigInt(i % 9 === 0 ? 2048 : 32) * 1_000_000_000n);
  const inputs = (c) => ({ active: c.activeIndicesAt(4, activation, exit), increments: c.effectiveBalanceIncrements(balances) });
  return [
    ['consensus: presets', (c) => c.presets],
    ['consensus: getSeed', (c) => c.getSeed(seed, 2n ** 64n - 1n, c.DOMAIN_SYNC_COMMITTEE)],
    ['consensus: activeIndicesAt', (c) => inputs(c).active],
    ['consensus: effectiveBalanceIncrements', (c) => inputs(c).increments],
    [
      'consensus: committees',
      (c) => {
        const s = c.EpochShuffling.compute({ epoch: 4, activeIndices: inputs(c).active, seed, preset: c.presets.minimal });
        return [s.committeesPerSlot, Array.from(s.committee(33, 0)), Array.from(s.committee(39, s.committeesPerSlot - 1))];
      },
    ],
    [
      'consensus: proposers',
      (c) => c.computeEpochProposers({ epoch: 4, seed, activeIndices: inputs(c).active, increments: inputs(c).increments }),
    ],
    [
      'consensus: sync committee, phase0',
      (c) => c.computeNextSyncCommitteeIndices({ seed, ...renamed(inputs(c)), fork: 'phase0' }),
    ],
    ['error: consensus padded list', (c) => c.EpochShuffling.compute({ epoch: 4, activeIndices: new Uint32Array(4), seed })],
    ['error: consensus slot outside the epoch', (c) => c.EpochShuffling.compute({ epoch: 4, activeIndices: Uint32Array.of(1), seed }).committee(3, 0)],
    ['error: consensus balance', (c) => c.effectiveBalanceIncrements([32e9, 32e9 + 1])],
  ];
}

function renamed({ active, increments }) {
  return { activeIndices: active, increments };
}

export function consensusAsyncCalls() {
  const seed = Uint8Array.from({ length: 32 }, (_, i) => i * 3);
  const active = Uint32Array.from({ length: 5000 }, (_, i) => 2 * i);
  return [
    ['consensus: computeAsync', (c) => c.EpochShuffling.computeAsync({ epoch: 9, activeIndices: active, seed }).then((s) => s.committee(288, 0))],
    ['consensus: computeAsync padded list', (c) => c.EpochShuffling.computeAsync({ epoch: 9, activeIndices: new Uint32Array(9), seed })],
  ];
}

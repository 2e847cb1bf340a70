// The baselines the add-on is measured against: the shuffle, the single-index shuffle and the
// weighted selection written the straightforward way in JavaScript, one node:crypto digest at a time.
import { createHash } from 'node:crypto';

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest();
}

function pivotOf(input33, count) {
  return Number(sha256(input33).readBigUInt64LE(0) % BigInt(count));
}

// Swaps list[i] and list[j] for i < end, j falling from `j`, when the bit of position j is set;
// the source digest is taken whenever j enters a new block.
function mirror(list, input, i, end, j) {
  let block = -1;
  let source;
  for (; i < end; i++, j--) {
    const b = Math.floor(j / 256);
    if (b !== block) {
      block = b;
      input.writeUInt32LE(b, 33);
      source = sha256(input);
    }
    if ((source[(j % 256) >> 3] >> (j % 8)) & 1) {
      const t = list[i];
      list[i] = list[j];
      list[j] = t;
    }
  }
}

export function jsShuffleList(indices, seed, rounds, forwards = true) {
  const list = indices.slice();
  const n = list.length;
  if (rounds === 0 || n < 2) return list;
  const input = Buffer.alloc(37);
  input.set(seed, 0);
  const head = input.subarray(0, 33);
  for (let step = 0; step < rounds; step++) {
    input[32] = forwards ? step : rounds - 1 - step;
    const pivot = pivotOf(head, n);
    mirror(list, input, 0, Math.floor((pivot + 1) / 2), pivot);
    mirror(list, input, pivot + 1, Math.floor((pivot + n + 1) / 2), n - 1);
  }
  return list;
}

export class JsComputeShuffledIndex {
  constructor(seed, indexCount, roundCount) {
    this.indexCount = indexCount;
    this.roundCount = roundCount;
    this.pivots = new Map();
    this.sources = new Map();
    this.pivotInput = Buffer.alloc(33);
    this.pivotInput.set(seed, 0);
    this.sourceInput = Buffer.alloc(37);
    this.sourceInput.set(seed, 0);
  }

  get(index) {
    const n = this.indexCount;
    for (let r = 0; r < this.roundCount; r++) {
      let pivot = this.pivots.get(r);
      if (pivot === undefined) {
        this.pivotInput[32] = r & 255;
        pivot = pivotOf(this.pivotInput, n);
        this.pivots.set(r, pivot);
      }
      const flip = (pivot + n - index) % n;
      const position = Math.max(index, flip);
      let inner = this.sources.get(r);
      if (inner === undefined) {
        inner = new Map();
        this.sources.set(r, inner);
      }
      const block = Math.floor(position / 256);
      let source = inner.get(block);
      if (source === undefined) {
        this.sourceInput[32] = r & 255;
        this.sourceInput.writeUInt32LE(block, 33);
        source = sha256(this.sourceInput);
        inner.set(block, source);
      }
      if ((source[(position % 256) >> 3] >> (position % 8)) & 1) index = flip;
    }
    return index;
  }
}

export function jsComputeWeightedIndices(
  count,
  seed,
  activeIndices,
  balanceIncrements,
  byteCount,
  maxEffectiveBalance,
  effectiveBalanceIncrement,
  rounds,
  stats = undefined,
) {
  const n = activeIndices.length;
  const shuffler = new JsComputeShuffledIndex(seed, n, rounds);
  const positions = new Map();
  const maxRandom = byteCount === 1 ? 255 : 65535;
  const maxIncrements = Math.trunc(maxEffectiveBalance / effectiveBalanceIncrement);
  const input = Buffer.alloc(40);
  input.set(seed, 0);
  const result = [];
  let digest;
  for (let i = 0; result.length < count; i++) {
    const k = i % n;
    let s = positions.get(k);
    if (s === undefined) {
      s = shuffler.get(k);
      positions.set(k, s);
    }
    const candidate = activeIndices[s];
    let random;
    if (byteCount === 1) {
      if (i % 32 === 0) {
        input.writeUInt32LE(Math.floor(i / 32), 32);
        digest = sha256(input);
      }
      random = digest[i % 32];
    } else {
      if (i % 16 === 0) {
        input.writeUInt32LE(Math.floor(i / 16), 32);
        digest = sha256(input);
      }
      random = digest.readUInt16LE(2 * (i % 16));
    }
    if (balanceIncrements[candidate] * maxRandom >= maxIncrements * random) result.push(candidate);
    if (stats) stats.draws = i + 1;
  }
  if (stats) {
    stats.sourceDigests = 0;
    for (const inner of shuffler.sources.values()) stats.sourceDigests += inner.size;
  }
  return Uint32Array.from(result);
}

export function jsComputeProposerIndexElectra(seed, activeIndices, balanceIncrements, maxEb, increment, rounds) {
  return jsComputeWeightedIndices(1, seed, activeIndices, balanceIncrements, 2, maxEb, increment, rounds)[0];
}

// `stats`, when given, receives the number of draws and of source digests taken.
export function jsComputeSyncCommitteeIndicesElectra(seed, active, balances, size, maxEb, increment, rounds, stats) {
  return jsComputeWeightedIndices(size, seed, active, balances, 2, maxEb, increment, rounds, stats);
}

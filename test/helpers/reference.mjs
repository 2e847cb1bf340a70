// Plain-JavaScript versions of the consensus definitions, written for clarity and used as the oracle
// of the differential tests. Digests are memoised, which changes how often a digest is taken but
// never what a position or a draw reads.
import { createHash } from 'node:crypto';

const MASK64 = (1n << 64n) - 1n;

export function sha256(...parts) {
  const hash = createHash('sha256');
  for (const part of parts) hash.update(part);
  return hash.digest();
}

function le32(value) {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32LE(value);
  return bytes;
}

function le64(value) {
  const bytes = Buffer.alloc(8);
  bytes.writeBigUInt64LE(BigInt(value));
  return bytes;
}

// compute_shuffled_index(index, index_count, seed) with `rounds` rounds, one index at a time. The
// round byte is the round number modulo 256, so counts above 256 repeat the digests of earlier rounds.
export class ReferenceShuffler {
  constructor(seed, indexCount, rounds) {
    this.seed = Buffer.from(seed.buffer, seed.byteOffset, seed.byteLength);
    if (this.seed.length !== 32) throw new Error('reference needs a 32-byte seed');
    this.indexCount = indexCount;
    this.rounds = rounds;
    this.pivots = new Array(Math.min(rounds, 256));
    this.sources = Array.from({ length: Math.min(rounds, 256) }, () => []);
  }

  pivot(roundByte) {
    let pivot = this.pivots[roundByte];
    if (pivot === undefined) {
      const digest = sha256(this.seed, Uint8Array.of(roundByte));
      pivot = Number(digest.readBigUInt64LE(0) % BigInt(this.indexCount));
      this.pivots[roundByte] = pivot;
    }
    return pivot;
  }

  source(roundByte, block) {
    const blocks = this.sources[roundByte];
    let digest = blocks[block];
    if (digest === undefined) {
      digest = sha256(this.seed, Uint8Array.of(roundByte), le32(block));
      blocks[block] = digest;
    }
    return digest;
  }

  get(index) {
    if (this.rounds === 0) return index;
    if (this.indexCount === 0) throw new Error('no pivot exists for an index count of 0');
    const n = this.indexCount;
    for (let round = 0; round < this.rounds; round++) {
      const roundByte = round & 0xff;
      const pivot = this.pivot(roundByte);
      // An index at or above the count has no consensus meaning; the add-on computes the flip in
      // unsigned 64-bit arithmetic, so that is what is mirrored here.
      const flip =
        index < n
          ? (pivot + n - index) % n
          : Number(((BigInt(pivot) + BigInt(n) - BigInt(index)) & MASK64) % BigInt(n));
      const position = Math.max(index, flip);
      const digest = this.source(roundByte, Math.floor(position / 256));
      const bit = (digest[Math.floor((position % 256) / 8)] >> (position % 8)) & 1;
      if (bit) index = flip;
    }
    return index;
  }
}

// mapping[i] = compute_shuffled_index(i) for every i below the count.
export function referenceMapping(seed, count, rounds) {
  const shuffler = new ReferenceShuffler(seed, count, rounds);
  const mapping = new Uint32Array(count);
  for (let i = 0; i < count; i++) mapping[i] = shuffler.get(i);
  return mapping;
}

// Forwards the element at position m goes to mapping[m]; backwards position k receives the element at mapping[k].
export function applyForwards(input, mapping) {
  const out = new Uint32Array(input.length);
  for (let i = 0; i < input.length; i++) out[mapping[i]] = input[i];
  return out;
}

export function applyBackwards(input, mapping) {
  const out = new Uint32Array(input.length);
  for (let k = 0; k < input.length; k++) out[k] = input[mapping[k]];
  return out;
}

// compute_proposer_index / compute_sync_committee_indices: draw i takes candidate active[csi(i mod n)]
// and a random value from sha256(seed || LE64(i / 32)) (one byte) or sha256(seed || LE64(i / 16))
// (two bytes, little-endian), and accepts when balance * max_random >= max_increments * random.
export function referenceWeightedIndices({
  count,
  seed,
  activeIndices,
  balances,
  byteCount,
  maxEffectiveBalance,
  effectiveBalanceIncrement,
  rounds,
}) {
  const n = activeIndices.length;
  const oneByte = byteCount === 1;
  const maxRandom = oneByte ? 255 : 65535;
  const maxIncrementsBig = BigInt(maxEffectiveBalance) / BigInt(effectiveBalanceIncrement);
  const exact = maxIncrementsBig >= -(2n ** 36n) && maxIncrementsBig <= 2n ** 36n;
  const maxIncrements = Number(maxIncrementsBig);
  const shuffler = new ReferenceShuffler(seed, n, rounds);
  const seedBytes = Buffer.from(seed.buffer, seed.byteOffset, seed.byteLength);
  const positions = new Map();
  const result = [];
  let digest = null;
  for (let i = 0; result.length < count; i++) {
    const k = i % n;
    let s = positions.get(k);
    if (s === undefined) positions.set(k, (s = shuffler.get(k)));
    const candidate = activeIndices[s];
    let random;
    if (oneByte) {
      if (i % 32 === 0) digest = sha256(seedBytes, le64(Math.floor(i / 32)));
      random = digest[i % 32];
    } else {
      if (i % 16 === 0) digest = sha256(seedBytes, le64(Math.floor(i / 16)));
      random = digest[2 * (i % 16)] | (digest[2 * (i % 16) + 1] << 8);
    }
    if (candidate >= balances.length) throw new Error(`reference: validator ${candidate} has no balance`);
    const balance = balances[candidate];
    const accept = exact
      ? balance * maxRandom >= maxIncrements * random
      : BigInt(balance) * BigInt(maxRandom) >= maxIncrementsBig * BigInt(random);
    if (accept) result.push(candidate);
  }
  return Uint32Array.from(result);
}

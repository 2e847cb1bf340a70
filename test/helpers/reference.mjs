// Plain-JavaScript versions of the consensus definitions, written for clarity: the oracle of the
// differential tests, the baseline of the benchmarks and the check of the smoke suite on Node.js,
// Bun and Deno (so nothing here but node:crypto and the language). Digests are memoised, which
// changes how often a digest is taken but never what a position or a draw reads.
import { createHash } from 'node:crypto';

const MASK64 = (1n << 64n) - 1n;

export function sha256(...parts) {
  const hash = createHash('sha256');
  for (const part of parts) hash.update(part);
  return new Uint8Array(hash.digest());
}

function le32(value) {
  const bytes = new Uint8Array(4);
  new DataView(bytes.buffer).setUint32(0, value, true);
  return bytes;
}

function le64(value) {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setBigUint64(0, BigInt(value), true);
  return bytes;
}

function readLe64(digest) {
  return new DataView(digest.buffer, digest.byteOffset, 8).getBigUint64(0, true);
}

function bytesOf(seed) {
  return new Uint8Array(seed.buffer, seed.byteOffset, seed.byteLength);
}

// compute_shuffled_index(index, index_count, seed) with `rounds` rounds, one index at a time. The
// round byte is the round number modulo 256, so counts above 256 repeat the digests of earlier rounds.
export class ReferenceShuffler {
  constructor(seed, indexCount, rounds) {
    this.seed = bytesOf(seed);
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
      pivot = Number(readLe64(digest) % BigInt(this.indexCount));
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

  // How many source digests have been taken so far.
  sourceDigests() {
    let count = 0;
    for (const blocks of this.sources) for (const digest of blocks) if (digest !== undefined) count++;
    return count;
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

// The whole-list shuffle as first written: a digest whenever j enters a new block, and a swap on
// every set decision bit. Forwards (rounds ascending) the element at position m ends at
// compute_shuffled_index(m); backwards undoes that.
export function shuffleList(indices, seed, rounds, forwards = true) {
  const list = Uint32Array.from(indices);
  const n = list.length;
  if (rounds === 0 || n < 2) return list;
  const seedBytes = bytesOf(seed);
  for (let step = 0; step < rounds; step++) {
    const round = Uint8Array.of(forwards ? step : rounds - 1 - step);
    const pivot = Number(readLe64(sha256(seedBytes, round)) % BigInt(n));
    const mirror = (i, end, j) => {
      let block = -1;
      let source;
      for (; i < end; i++, j--) {
        if (Math.floor(j / 256) !== block) {
          block = Math.floor(j / 256);
          source = sha256(seedBytes, round, le32(block));
        }
        if ((source[(j % 256) >> 3] >> (j % 8)) & 1) {
          const t = list[i];
          list[i] = list[j];
          list[j] = t;
        }
      }
    };
    mirror(0, Math.floor((pivot + 1) / 2), pivot);
    mirror(pivot + 1, Math.floor((pivot + n + 1) / 2), n - 1);
  }
  return list;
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
// `stats`, when given, receives the number of draws and of source digests taken.
export function referenceWeightedIndices({
  count,
  seed,
  activeIndices,
  balances,
  byteCount,
  maxEffectiveBalance,
  effectiveBalanceIncrement,
  rounds,
  stats,
}) {
  const n = activeIndices.length;
  const oneByte = byteCount === 1;
  const maxRandom = oneByte ? 255 : 65535;
  const maxIncrementsBig = BigInt(maxEffectiveBalance) / BigInt(effectiveBalanceIncrement);
  const exact = maxIncrementsBig >= -(2n ** 36n) && maxIncrementsBig <= 2n ** 36n;
  const maxIncrements = Number(maxIncrementsBig);
  const shuffler = new ReferenceShuffler(seed, n, rounds);
  const seedBytes = bytesOf(seed);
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
    if (stats) stats.draws = i + 1;
  }
  if (stats) stats.sourceDigests = shuffler.sourceDigests();
  return Uint32Array.from(result);
}

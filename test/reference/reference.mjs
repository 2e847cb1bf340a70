// Plain-JavaScript versions of the consensus definitions, written for clarity: the oracle of the
// differential tests, the baseline of the benchmarks and the check of the smoke suite on Node.js,
// Bun and Deno (so nothing here but node:crypto and the language). Digests are memoised, which
// changes how often a digest is taken but never what a position or a draw reads.
//
// Every function hashes with `digest` (a message in, its 32-byte SHA-256 out), node:crypto's unless
// handed another: a browser page has no node:crypto and passes its own, so the same code is the
// plain-JavaScript baseline there too.

const MASK64 = (1n << 64n) - 1n;

const nodeCrypto = await import('node:crypto').catch(() => null);

export function sha256(message) {
  if (!nodeCrypto) throw new Error('no node:crypto here: pass the reference a digest function');
  return new Uint8Array(nodeCrypto.createHash('sha256').update(message).digest());
}

// hash(seed || ...) for the three kinds of hash input: the round byte (a pivot), the round byte and
// the block number as 4 bytes little-endian (a source), a draw block as 8 bytes little-endian (a
// selection). One buffer per seed is filled afresh for each digest, which never keeps it.
class SeedHash {
  constructor(seed, digest) {
    if (seed.length !== 32) throw new Error('reference needs a 32-byte seed');
    this.digest = digest;
    this.input = new Uint8Array(40);
    this.input.set(seed);
    this.view = new DataView(this.input.buffer);
    this.pivotInput = this.input.subarray(0, 33);
    this.sourceInput = this.input.subarray(0, 37);
  }

  pivot(round) {
    this.input[32] = round;
    return this.digest(this.pivotInput);
  }

  source(round, block) {
    this.input[32] = round;
    this.view.setUint32(33, block, true);
    return this.digest(this.sourceInput);
  }

  draws(block) {
    this.view.setBigUint64(32, BigInt(block), true);
    return this.digest(this.input);
  }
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
  constructor(seed, indexCount, rounds, digest = sha256) {
    this.hash = new SeedHash(bytesOf(seed), digest);
    this.indexCount = indexCount;
    this.rounds = rounds;
    this.pivots = new Array(Math.min(rounds, 256));
    this.sources = Array.from({ length: Math.min(rounds, 256) }, () => []);
  }

  pivot(roundByte) {
    let pivot = this.pivots[roundByte];
    if (pivot === undefined) {
      const digest = this.hash.pivot(roundByte);
      pivot = Number(readLe64(digest) % BigInt(this.indexCount));
      this.pivots[roundByte] = pivot;
    }
    return pivot;
  }

  source(roundByte, block) {
    const blocks = this.sources[roundByte];
    let digest = blocks[block];
    if (digest === undefined) {
      digest = this.hash.source(roundByte, block);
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
export function referenceMapping(seed, count, rounds, digest = sha256) {
  const shuffler = new ReferenceShuffler(seed, count, rounds, digest);
  const mapping = new Uint32Array(count);
  for (let i = 0; i < count; i++) mapping[i] = shuffler.get(i);
  return mapping;
}

// The whole-list shuffle as first written: a digest whenever j enters a new block, and a swap on
// every set decision bit. Forwards (rounds ascending) the element at position m ends at
// compute_shuffled_index(m); backwards undoes that.
export function shuffleList(indices, seed, rounds, forwards = true, digest = sha256) {
  const list = Uint32Array.from(indices);
  const n = list.length;
  if (rounds === 0 || n < 2) return list;
  const hash = new SeedHash(bytesOf(seed), digest);
  for (let step = 0; step < rounds; step++) {
    const round = forwards ? step : rounds - 1 - step;
    const pivot = Number(readLe64(hash.pivot(round)) % BigInt(n));
    const mirror = (i, end, j) => {
      let block = -1;
      let source;
      for (; i < end; i++, j--) {
        if (Math.floor(j / 256) !== block) {
          block = Math.floor(j / 256);
          source = hash.source(round, block);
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
// `stats`, when given, receives the number of draws and of source digests taken; `digest` as above.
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
  digest: digestFunction = sha256,
}) {
  const n = activeIndices.length;
  const oneByte = byteCount === 1;
  const maxRandom = oneByte ? 255 : 65535;
  const maxIncrementsBig = BigInt(maxEffectiveBalance) / BigInt(effectiveBalanceIncrement);
  const exact = maxIncrementsBig >= -(2n ** 36n) && maxIncrementsBig <= 2n ** 36n;
  const maxIncrements = Number(maxIncrementsBig);
  const shuffler = new ReferenceShuffler(seed, n, rounds, digestFunction);
  const hash = new SeedHash(bytesOf(seed), digestFunction);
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
      if (i % 32 === 0) digest = hash.draws(Math.floor(i / 32));
      random = digest[i % 32];
    } else {
      if (i % 16 === 0) digest = hash.draws(Math.floor(i / 16));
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

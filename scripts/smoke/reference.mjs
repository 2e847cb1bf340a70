// Plain JavaScript versions of the consensus definitions, slow and obvious, so that the selection
// functions can be checked on every runtime without vectors of their own.
import { createHash } from 'node:crypto';

function sha256(...parts) {
  const hash = createHash('sha256');
  for (const part of parts) hash.update(part);
  return new Uint8Array(hash.digest());
}

function uint64le(value) {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setBigUint64(0, BigInt(value), true);
  return bytes;
}

function uint32le(value) {
  const bytes = new Uint8Array(4);
  new DataView(bytes.buffer).setUint32(0, value, true);
  return bytes;
}

// compute_shuffled_index(index, index_count, seed) with `rounds` rounds.
export function shuffledIndex(index, indexCount, seed, rounds) {
  const count = BigInt(indexCount);
  let current = BigInt(index);
  for (let round = 0; round < rounds; round++) {
    const roundByte = Uint8Array.of(round);
    const pivotDigest = sha256(seed, roundByte);
    const pivot = new DataView(pivotDigest.buffer).getBigUint64(0, true) % count;
    const flip = (pivot + count - current) % count;
    const position = current > flip ? current : flip;
    const source = sha256(seed, roundByte, uint32le(Number(position / 256n)));
    const byte = source[Number((position % 256n) / 8n)];
    if ((byte >> Number(position % 8n)) & 1) current = flip;
  }
  return Number(current);
}

// The balance-weighted draw behind compute_proposer_index and the sync committee: candidates in
// shuffled order, each kept when its balance beats a random value of `byteCount` bytes.
export function weightedIndices({
  seed,
  activeIndices,
  increments,
  byteCount,
  count,
  maxEffectiveBalance,
  effectiveBalanceIncrement,
  rounds,
}) {
  const maxRandom = byteCount === 1 ? 0xffn : 0xffffn;
  const perDigest = 32 / byteCount;
  const total = activeIndices.length;
  const selected = [];
  for (let i = 0; selected.length < count; i++) {
    const candidate = activeIndices[shuffledIndex(i % total, total, seed, rounds)];
    const random = sha256(seed, uint64le(Math.floor(i / perDigest)));
    const offset = (i % perDigest) * byteCount;
    const value = byteCount === 1 ? random[offset] : random[offset] | (random[offset + 1] << 8);
    const balance = BigInt(increments[candidate]) * BigInt(effectiveBalanceIncrement);
    if (balance * maxRandom >= BigInt(maxEffectiveBalance) * BigInt(value)) selected.push(candidate);
  }
  return selected;
}

// The inputs every section shares, so that all tables time the same lists under the same seed.

export const SMALL = 1 << 14;
export const LARGE = 1 << 20;

export const seed = Uint8Array.from({ length: 32 }, (_, i) => (i * 73 + 19) & 255);

// A seed per sample, for the cases that must not reuse one object's caches.
export function seedOf(k) {
  return Uint8Array.from({ length: 32 }, (_, i) => (i * 31 + k * 7 + 1) & 255);
}

export const identity = (n) => Uint32Array.from({ length: n }, (_, i) => i);
export const sameArray = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
export const sizeName = (n) => `2^${Math.log2(n)}`;

// Deterministic: most validators at 32 ETH, a few percent anywhere up to the 2048 ETH ceiling.
export function realisticBalances(n) {
  const balances = new Uint16Array(n).fill(32);
  let state = 0x2545f491;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return state >>> 0;
  };
  for (let i = 0; i < n; i++) if (next() % 100 < 3) balances[i] = 33 + (next() % 2016);
  return balances;
}

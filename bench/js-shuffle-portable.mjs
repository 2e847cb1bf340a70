// The whole-list shuffle written the straightforward way in plain JavaScript, over plain Uint8Arrays
// and a SHA-256 function passed in, so that the same code runs in Node.js and in a browser page:
// the pure-JavaScript baseline a page would otherwise use, next to the WebAssembly build.

function pivotOf(sha256, input33, count) {
  const d = sha256(input33);
  let value = 0n;
  for (let i = 7; i >= 0; i--) value = (value << 8n) | BigInt(d[i]);
  return Number(value % BigInt(count));
}

// Swaps list[i] and list[j] for i < end, j falling from `j`, when the bit of position j is set.
function mirror(sha256, list, input, i, end, j) {
  let source = null;
  let block = -1;
  for (; i < end; i++, j--) {
    if (block !== j >>> 8) {
      block = j >>> 8;
      input[33] = block & 255;
      input[34] = (block >>> 8) & 255;
      input[35] = (block >>> 16) & 255;
      input[36] = (block >>> 24) & 255;
      source = sha256(input);
    }
    if ((source[(j & 255) >> 3] >> (j & 7)) & 1) {
      const t = list[i];
      list[i] = list[j];
      list[j] = t;
    }
  }
}

export function makeJsShuffleList(sha256) {
  return function jsShuffleList(indices, seed, rounds, forwards = true) {
    const list = indices.slice();
    const n = list.length;
    if (rounds === 0 || n < 2) return list;
    const input = new Uint8Array(37);
    input.set(seed, 0);
    const head = input.subarray(0, 33);
    for (let step = 0; step < rounds; step++) {
      input[32] = forwards ? step : rounds - 1 - step;
      const pivot = pivotOf(sha256, head, n);
      mirror(sha256, list, input, 0, Math.floor((pivot + 1) / 2), pivot);
      mirror(sha256, list, input, pivot + 1, Math.floor((pivot + n + 1) / 2), n - 1);
    }
    return list;
  };
}

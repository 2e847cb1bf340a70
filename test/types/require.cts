// The CommonJS face: require() gives the same declarations as the ESM import.
import shuffle = require('validator-shuffle');

const shuffled: Uint32Array<ArrayBuffer> = shuffle.shuffleList(new Uint32Array(8), new Uint8Array(32), 90);
const single = new shuffle.ComputeShuffledIndex(new Uint8Array(32), shuffled.length, shuffle.SHUFFLE_ROUNDS_MAINNET);
const byteCount: shuffle.ByteCount = shuffle.ByteCount.Two;
single.get(byteCount);
// @ts-expect-error the seed must be a Uint8Array
shuffle.unshuffleList(shuffled, new Int8Array(32), 90);
// @ts-expect-error there is no default member in the CommonJS export
shuffle.default;

import loaded = require('validator-shuffle/loaded');
const libc: 'glibc' | 'musl' | null = loaded.libc;

import consensus = require('validator-shuffle/consensus');
const consensusShuffling: consensus.EpochShuffling = consensus.EpochShuffling.compute({
  epoch: 1,
  activeIndices: new Uint32Array(4),
  seed: new Uint8Array(32),
});
consensusShuffling.committee(32, 0);

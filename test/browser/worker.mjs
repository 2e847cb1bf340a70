// A module worker with its own instance of the browser entry: its answers go back to the page.
import { ComputeShuffledIndex, asyncShuffleList, shuffleList } from '/wasm/browser.mjs';

const seed = Uint8Array.from({ length: 32 }, (_, i) => 255 - i);
const list = Uint32Array.from({ length: 1000 }, (_, i) => i * 2);
const sync = Array.from(shuffleList(list, seed, 90));
const shuffled = Array.from(await asyncShuffleList(list, seed, 90));
postMessage({ sync, async: shuffled, get: new ComputeShuffledIndex(seed, 1000, 90).get(7) });

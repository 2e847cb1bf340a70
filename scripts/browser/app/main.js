// A page's own code, bundled by Vite, webpack or esbuild: the package imported by its name.
import addon, { SHUFFLE_ROUNDS_MAINNET, asyncShuffleList, shuffleList } from 'validator-shuffle';

const seed = Uint8Array.from({ length: 32 }, (_, i) => 255 - i);
const list = Uint32Array.from({ length: 1000 }, (_, i) => i * 2);
const sync = Array.from(shuffleList(list, seed, SHUFFLE_ROUNDS_MAINNET));
asyncShuffleList(list, seed, SHUFFLE_ROUNDS_MAINNET).then(
  (shuffled) => (document.body.dataset.result = JSON.stringify({ keys: Object.keys(addon), sync, async: Array.from(shuffled) })),
  (error) => (document.body.dataset.result = JSON.stringify({ error: String(error) })),
);

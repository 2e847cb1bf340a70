// A page's own code, bundled by Vite, webpack or esbuild: the package imported by its name. It also
// notes whether the async call ran on a worker that the bundle carried along and that answered.
import addon, { SHUFFLE_ROUNDS_MAINNET, asyncShuffleList, shuffleList } from 'validator-shuffle';
import loaded from 'validator-shuffle/loaded';

let answered = false;
const PageWorker = globalThis.Worker;
globalThis.Worker = class extends PageWorker {
  constructor(...args) {
    super(...args);
    this.addEventListener('message', () => (answered = true));
  }
};

const seed = Uint8Array.from({ length: 32 }, (_, i) => 255 - i);
const list = Uint32Array.from({ length: 1000 }, (_, i) => i * 2);
const sync = Array.from(shuffleList(list, seed, SHUFFLE_ROUNDS_MAINNET));
asyncShuffleList(list, seed, SHUFFLE_ROUNDS_MAINNET).then(
  (shuffled) =>
    (document.body.dataset.result = JSON.stringify({
      keys: Object.keys(addon),
      sync,
      async: Array.from(shuffled),
      worker: answered,
      loaded: { backend: loaded.backend, source: loaded.source },
    })),
  (error) => (document.body.dataset.result = JSON.stringify({ error: String(error) })),
);

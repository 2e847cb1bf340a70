// Loads the add-on in a worker thread of its own. With mode "results" it uses it synchronously and
// asynchronously, reports back and lets the thread end, so the add-on's per-environment teardown
// runs; with mode "busy" it leaves asynchronous shuffles in flight for the parent to terminate.
import { parentPort, workerData } from 'node:worker_threads';

try {
  const { SHUFFLE_ROUNDS_MAINNET, asyncShuffleList, asyncUnshuffleList, unshuffleList } =
    await import('validator-shuffle');
  const seed = Uint8Array.from(workerData.seed);
  const input = Uint32Array.from({ length: workerData.count }, (_, i) => i);
  if (workerData.mode === 'busy') {
    for (let i = 0; i < 4; i++) asyncShuffleList(input, seed, SHUFFLE_ROUNDS_MAINNET);
    parentPort.postMessage({ busy: true });
  } else {
    parentPort.postMessage({
      unshuffled: Array.from(unshuffleList(input, seed, workerData.rounds)),
      asyncUnshuffled: Array.from(await asyncUnshuffleList(input, seed, workerData.rounds)),
      rounds: SHUFFLE_ROUNDS_MAINNET,
    });
  }
} catch (error) {
  parentPort.postMessage({ error: String(error && error.stack ? error.stack : error) });
}

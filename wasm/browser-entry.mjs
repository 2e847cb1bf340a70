// The browser entry: one ES module with emnapi bundled in, ready once imported. The .wasm files and
// the pool worker sit beside it; both are written as literal `new URL(..., import.meta.url)` so that
// bundlers carry them along (and bundle the worker as a module worker of its own).
import addonModule from './addon.cjs';
import errors from './errors.cjs';
import runtime from './runtime.cjs';

const { createAddon } = addonModule;
const { bigEndianError, invalidModuleError } = errors;
const { littleEndian, simdSupported } = runtime;

if (!littleEndian()) throw bigEndianError();

const url = simdSupported()
  ? new URL('./validator_shuffle.simd.wasm', import.meta.url)
  : new URL('./validator_shuffle.wasm', import.meta.url);

async function compile(source) {
  const response = await fetch(source);
  if (!response.ok) throw new Error(`validator-shuffle: fetching ${source} failed: HTTP ${response.status}`);
  // Streaming compilation needs the application/wasm type, which not every static server sends.
  const bytes = () => response.clone().arrayBuffer();
  try {
    if (WebAssembly.compileStreaming && /^application\/wasm\b/.test(response.headers.get('content-type') || '')) {
      return await WebAssembly.compileStreaming(response.clone());
    }
    return await WebAssembly.compile(await bytes());
  } catch (error) {
    if (!(error instanceof WebAssembly.CompileError)) throw error;
    throw invalidModuleError(String(source), (await bytes()).byteLength, error);
  }
}

// Diagnostics from the C library arrive in pieces; print them a line at a time.
const pending = { 1: '', 2: '' };
const decoder = new TextDecoder();
function write(fd, bytes) {
  const lines = (pending[fd] + decoder.decode(bytes)).split('\n');
  pending[fd] = lines.pop();
  for (const line of lines) (fd === 2 ? console.error : console.log)(line);
}

// A page whose policy forbids workers, or a bundle that left the worker file behind, makes the
// worker fail to start: the async calls then run on this thread.
function startWorker() {
  const worker = new Worker(new URL('./browser-worker.mjs', import.meta.url), { type: 'module' });
  return {
    post: (message, transfer) => worker.postMessage(message, transfer),
    onMessage(fn) {
      worker.onmessage = (event) => fn(event.data);
    },
    onError(fn) {
      worker.onerror = (event) => {
        event.preventDefault();
        fn(new Error(event.message || 'the worker failed to start'));
      };
      worker.onmessageerror = () => fn(new Error('a message from the worker could not be read'));
    },
    ref() {},
    unref() {},
    terminate: () => worker.terminate(),
  };
}

const cores = (globalThis.navigator && navigator.hardwareConcurrency) || 2;

const addon = createAddon({
  module: await compile(url),
  instanceOptions: { write },
  startWorker: typeof Worker === 'function' ? startWorker : null,
  poolSize: Math.min(4, Math.max(1, cores - 1)),
});

export default addon;
// Written from src/binding/exports.json by `node scripts/export-lists.mjs write`; edit the table.
export const {
  SHUFFLE_ROUNDS_MINIMAL,
  SHUFFLE_ROUNDS_MAINNET,
  shuffleList,
  unshuffleList,
  asyncShuffleList,
  asyncUnshuffleList,
  computeProposerIndexElectra,
  computeProposerIndex,
  computeSyncCommitteeIndicesElectra,
  computeSyncCommitteeIndices,
  ByteCount,
  AsyncInnerShuffle,
  ComputeShuffledIndex,
} = addon;
// End of the list written from src/binding/exports.json.

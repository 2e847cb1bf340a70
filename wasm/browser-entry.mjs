// The browser entry: one ES module with emnapi bundled in, ready once imported. The .wasm files sit
// beside it; written as literal `new URL(..., import.meta.url)` so that bundlers carry them along.
import runtime from './runtime.cjs';

const { instantiate, simdSupported } = runtime;

const url = simdSupported()
  ? new URL('./validator_shuffle.simd.wasm', import.meta.url)
  : new URL('./validator_shuffle.wasm', import.meta.url);

async function compile(source) {
  const response = await fetch(source);
  if (!response.ok) throw new Error(`validator-shuffle: fetching ${source} failed: HTTP ${response.status}`);
  // Streaming compilation needs the application/wasm type, which not every static server sends.
  if (WebAssembly.compileStreaming && /^application\/wasm\b/.test(response.headers.get('content-type') || '')) {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

// Diagnostics from the C library arrive in pieces; print them a line at a time.
const pending = { 1: '', 2: '' };
const decoder = new TextDecoder();
function write(fd, bytes) {
  const lines = (pending[fd] + decoder.decode(bytes)).split('\n');
  pending[fd] = lines.pop();
  for (const line of lines) (fd === 2 ? console.error : console.log)(line);
}

const addon = await instantiate(await compile(url), { write });

export default addon;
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

// A pool worker in a browser (a module Web Worker): see pool-worker.cjs. Bundled into
// wasm/browser-worker.mjs with emnapi, so that it imports nothing.
import poolWorker from './pool-worker.cjs';

const pending = { 1: '', 2: '' };
const decoder = new TextDecoder();

poolWorker.serve({
  receive(fn) {
    self.onmessage = (event) => fn(event.data);
  },
  post: (message, transfer) => self.postMessage(message, transfer),
  write(fd, bytes) {
    const lines = (pending[fd] + decoder.decode(bytes)).split('\n');
    pending[fd] = lines.pop();
    for (const line of lines) (fd === 2 ? console.error : console.log)(line);
  },
});

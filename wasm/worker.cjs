'use strict';

// A pool worker for Node.js, Bun and Deno (worker_threads): see pool-worker.cjs.

const fs = require('node:fs');
const { parentPort } = require('node:worker_threads');
const { serve } = require('./pool-worker.cjs');

serve({
  receive: (fn) => parentPort.on('message', fn),
  post: (message, transfer) => parentPort.postMessage(message, transfer),
  write(fd, data) {
    try {
      fs.writeSync(fd, data);
    } catch {
      // A closed stdout or stderr must not turn a diagnostic into a second failure.
    }
  },
});

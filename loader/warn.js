'use strict';

// The package's process warnings: each goes out once for the process and the workers it starts
// afterwards, which inherit the environment data. A worker that loads the package first warns for
// itself and its own workers.

// Asked for only when there is something to say: loading worker_threads costs about a millisecond,
// as much as the rest of the loader.
let threads;
function workerThreads() {
  if (threads === undefined) {
    try {
      threads = require('node:worker_threads');
    } catch {
      // No worker threads: each load is its process's only one.
      threads = null;
    }
  }
  return threads;
}

function warnOnce(code, message) {
  const key = `validator-shuffle:warned:${code}:${message}`;
  try {
    const threads = workerThreads();
    if (threads?.getEnvironmentData?.(key)) return;
    threads?.setEnvironmentData?.(key, true);
  } catch {
    // Warn each time rather than never.
  }
  if (typeof process.emitWarning !== 'function') return;
  try {
    process.emitWarning(message, { code });
  } catch {
    // A host whose warnings fail must still get the add-on.
  }
}

module.exports = { warnOnce };

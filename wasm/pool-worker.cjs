'use strict';

// What a pool worker runs, on any host: an export object of its own over the module it is sent,
// whose synchronous functions take the tasks. The result's buffer moves back to the caller; an
// error goes back as its code and message, which the caller's thread makes an Error of again.

const { createAddon } = require('./addon.cjs');

// host: { receive(fn), post(message, transfer), write(fd, bytes) }
function serve(host) {
  let addon = null;
  host.receive((message) => {
    if (message.type === 'init') {
      try {
        addon = createAddon({ module: message.module, instanceOptions: { ...message.options, write: host.write } });
        host.post({ type: 'ready' });
      } catch (error) {
        host.post({ type: 'failed', code: error && error.code, message: String((error && error.message) || error) });
      }
      return;
    }
    if (message.type !== 'task') return;
    const { id, name, indices, seed, rounds, giveBack } = message;
    // The input's buffer goes back too when asked, for the caller's next copy.
    const input = giveBack ? indices.buffer : null;
    const inputs = input ? [input] : [];
    let result;
    try {
      result = addon[name](indices, seed, rounds);
    } catch (error) {
      const code = error !== null && typeof error === 'object' && 'code' in error ? error.code : undefined;
      host.post({ type: 'done', id, input, error: { code, message: String(error && error.message) } }, inputs);
      return;
    }
    host.post({ type: 'done', id, input, buffer: result.buffer, length: result.length }, [result.buffer, ...inputs]);
  });
}

module.exports = { serve };

'use strict';

// The workers that run the WebAssembly build's async calls off the calling thread: each has an
// instance of its own, takes one task at a time (copies made at call time, moved to it) and moves the
// result back. Workers start when calls need them, keep the host alive only while they have a task,
// and end after IDLE_MS without one. Where no worker can start (no worker support, a bundle without
// the worker file, a page whose policy forbids workers) the tasks run on the calling thread instead.
//
// startWorker() returns a port over a host's worker, or throws:
//   { post(message, transfer), onMessage(fn), onError(fn), ref(), unref(), terminate() }
// onError's function is called when the worker fails to start, fails later, or exits by itself.

const { codedError, codes, copyError, workerError } = require('./errors.cjs');

const IDLE_MS = 30_000;
// Input copies go into buffers that earlier tasks' workers gave back: fresh memory costs its page
// faults on this thread, about as much again as the copy. Larger buffers are not kept, and none
// outlive a pool with no task for IDLE_MS.
const SPARE_BYTES = 64 * 2 ** 20;

// The engine's own accessors, taken at load: a caller may replace the prototypes' ones, and a task
// read through them could fail after it holds a worker and keeps the host alive.
const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const accessor = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
const lengthOf = accessor(TypedArrayPrototype, 'length');
const bufferOf = accessor(TypedArrayPrototype, 'buffer');
const bytesOf = accessor(ArrayBuffer.prototype, 'byteLength');
const setElements = TypedArrayPrototype.set;

const later = (fn, ms) => {
  const timer = setTimeout(fn, ms);
  if (timer && typeof timer.unref === 'function') timer.unref();
  return timer;
};

class WorkerPool {
  constructor({ module, options, startWorker, size, fallback }) {
    this.module = module;
    this.options = options;
    this.startWorker = startWorker;
    this.size = Math.max(1, size | 0);
    this.fallback = fallback;
    this.workers = [];
    this.queue = [];
    this.spares = [];
    this.sparesTimer = null;
    this.nextId = 1;
    // False once workers turned out not to start here; calls then stay on the calling thread.
    this.usable = true;
    // True once a worker has started: a later failure to start one is then that worker's alone.
    this.proven = false;
  }

  // The views' elements are copied now, as they are; the caller may change them once this returns.
  // Everything a worker is sent is read here, so that nothing can fail once one holds the task.
  run(name, indices, seed, rounds) {
    let task;
    try {
      const indexCopy = this.copy(indices, Uint32Array, 'a copy of the index list');
      const seedCopy = this.copy(seed, Uint8Array, 'a copy of the seed');
      const indexBuffer = bufferOf.call(indexCopy);
      const indexBytes = bytesOf.call(indexBuffer);
      task = {
        id: this.nextId++,
        message: {
          type: 'task',
          name,
          indices: indexCopy,
          seed: seedCopy,
          rounds,
          giveBack: indexBytes >= 4096 && indexBytes <= SPARE_BYTES,
        },
        transfer: [indexBuffer, bufferOf.call(seedCopy)],
        name,
        indices: indexCopy,
        seed: seedCopy,
        rounds,
      };
      task.message.id = task.id;
    } catch (error) {
      return Promise.reject(error);
    }
    return new Promise((resolve, reject) => {
      task.resolve = resolve;
      task.reject = reject;
      this.queue.push(task);
      this.pump();
    });
  }

  copy(view, Type, what) {
    const length = lengthOf.call(view);
    const bytes = length * Type.BYTES_PER_ELEMENT;
    let buffer = null;
    if (bytes >= 4096) {
      // The smallest spare that holds it, if it is not more than twice the size.
      let best = -1;
      let bestBytes = 0;
      for (let i = 0; i < this.spares.length; i++) {
        const spareBytes = bytesOf.call(this.spares[i]);
        if (spareBytes >= bytes && spareBytes <= 2 * bytes && (best < 0 || spareBytes < bestBytes)) {
          best = i;
          bestBytes = spareBytes;
        }
      }
      if (best >= 0) buffer = this.spares.splice(best, 1)[0];
    }
    let copy;
    try {
      copy = buffer === null ? new Type(length) : new Type(buffer, 0, length);
    } catch (error) {
      throw copyError(what, bytes, error);
    }
    if (length > 0) setElements.call(copy, view);
    return copy;
  }

  keepSpare(buffer) {
    this.spares.push(buffer);
    if (this.spares.length > this.size + 2) this.spares.shift();
    if (this.sparesTimer !== null) clearTimeout(this.sparesTimer);
    this.sparesTimer = later(() => {
      this.sparesTimer = null;
      this.spares = [];
    }, IDLE_MS);
  }

  // A task moves its copies to the worker that takes it, so only a worker that has started takes
  // one: the copies of a task given to a worker that then fails to start would be gone.
  pump() {
    while (this.queue.length > 0) {
      const worker = this.workers.find((w) => w.ready && w.task === null);
      if (worker === undefined) break;
      this.dispatch(worker, this.queue.shift());
    }
    const starting = this.workers.filter((w) => !w.ready).length;
    let wanted = Math.min(this.queue.length - starting, this.size - this.workers.length);
    while (wanted-- > 0 && this.spawn() !== null);
  }

  spawn() {
    let port;
    try {
      port = this.startWorker();
    } catch {
      this.cannotStart();
      return null;
    }
    const worker = { port, task: null, ready: false, dead: false, idleTimer: null };
    port.onMessage((message) => this.message(worker, message));
    port.onError((error) => this.failed(worker, error));
    // Tasks wait for it: until it takes one, it is what keeps the host alive for them.
    port.ref();
    this.workers.push(worker);
    try {
      port.post({ type: 'init', module: this.module, options: this.options });
    } catch (error) {
      this.failed(worker, error);
      return null;
    }
    return worker;
  }

  dispatch(worker, task) {
    worker.task = task;
    if (worker.idleTimer !== null) clearTimeout(worker.idleTimer);
    worker.idleTimer = null;
    worker.port.ref();
    try {
      worker.port.post(task.message, task.transfer);
    } catch (error) {
      // The worker is given up with the task, which rejects; nothing is left holding the host.
      this.failed(worker, error);
    }
  }

  message(worker, message) {
    if (worker.dead) return;
    if (message.type === 'ready') {
      worker.ready = true;
      this.proven = true;
      this.pump();
      if (worker.task === null) {
        worker.port.unref();
        worker.idleTimer = later(() => this.retire(worker), IDLE_MS);
      }
      return;
    }
    if (message.type === 'failed') {
      this.failed(worker, codedError(message.code || codes.worker, message.message));
      return;
    }
    if (message.type !== 'done') return;
    const task = worker.task;
    worker.task = null;
    worker.port.unref();
    worker.idleTimer = later(() => this.retire(worker), IDLE_MS);
    if (message.input) this.keepSpare(message.input);
    if (task !== null && task.id === message.id) {
      if (message.error) {
        const { code, message: text } = message.error;
        const error = new Error(text);
        if (code !== undefined) error.code = code;
        task.reject(error);
      } else {
        task.resolve(new Uint32Array(message.buffer, 0, message.length));
      }
    }
    this.pump();
  }

  remove(worker) {
    worker.dead = true;
    if (worker.idleTimer !== null) clearTimeout(worker.idleTimer);
    const at = this.workers.indexOf(worker);
    if (at >= 0) this.workers.splice(at, 1);
  }

  retire(worker) {
    if (worker.dead || worker.task !== null) return;
    this.remove(worker);
    worker.port.terminate();
  }

  failed(worker, error) {
    if (worker.dead) return;
    this.remove(worker);
    try {
      worker.port.terminate();
    } catch {
      // It is gone already.
    }
    const task = worker.task;
    worker.task = null;
    if (worker.ready) {
      if (task !== null) task.reject(workerError(error));
      this.pump();
      return;
    }
    this.cannotStart();
  }

  // No further worker starts: the ones running take the tasks, or this thread does when there are
  // none. Workers that never started here are not tried again.
  cannotStart() {
    if (this.workers.length > 0) {
      this.size = this.workers.length;
      this.pump();
      return;
    }
    if (!this.proven) this.usable = false;
    // A task of its own each, which keeps the host alive until it has run, as the task it replaces did.
    for (const task of this.queue.splice(0)) {
      setTimeout(() => {
        try {
          task.resolve(this.fallback(task.name, task.indices, task.seed, task.rounds));
        } catch (error) {
          task.reject(error);
        }
      }, 0);
    }
  }
}

module.exports = { WorkerPool };

'use strict';

// The export object of the WebAssembly build: the binding's export table, in its order, with every
// function a JavaScript entry of ours in front of the module's. That entry frees the call's argument
// copies when it returns, turns a trap into a coded Error and moves later calls to a new instance,
// replaces an instance whose memory grew past a bound once it has been idle, tells the engine about
// the memory the module's objects hold, and sends async calls to the worker pool where there is one.
// Results, errors and codes are the binding's own: every argument is still read by its code.

const { Instance } = require('./runtime.cjs');
const { trapError } = require('./errors.cjs');
const { WorkerPool } = require('./pool.cjs');

const MiB = 2 ** 20;
// A memory this large after a call is given back once no call has come for IDLE_MS, unless the
// module's objects still hold a good part of it.
const RETIRE_ABOVE = 256 * MiB;
const IDLE_MS = 1000;
// The engine cannot see into the module's memory: for each WEIGHT_STEP bytes that objects there
// take, it is handed a buffer of that size it can only collect. Its collections then find the
// objects that were dropped meanwhile, as they would find native ones that reported their memory.
// The buffer is never touched, so it takes no memory of its own.
const WEIGHT_STEP = 64 * MiB;

const LOAD_REPORT = Symbol.for('validator-shuffle.load-report');

const ASYNC_OF = { asyncShuffleList: 'shuffleList', asyncUnshuffleList: 'unshuffleList' };
const ASYNC_OF_SYNC = { shuffleList: 'asyncShuffleList', unshuffleList: 'asyncUnshuffleList' };

const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const lengthOf = Object.getOwnPropertyDescriptor(TypedArrayPrototype, 'length').get;
const tagOf = Object.getOwnPropertyDescriptor(TypedArrayPrototype, Symbol.toStringTag).get;
const setElements = TypedArrayPrototype.set;

// The module's sizes are 32 bits wide: a list of 2^32 elements or more would reach it as a shorter
// one, so its length is checked here, as the shuffle checks it natively.
const MAX_LIST_LENGTH = 2 ** 32 - 1;
const tooLongForModule = (args) =>
  args.length > 0 && tagOf.call(args[0]) === 'Uint32Array' && lengthOf.call(args[0]) > MAX_LIST_LENGTH;

// Exactly the view's elements as they are now, in a buffer of their own.
function copyOf(view, Type) {
  const length = lengthOf.call(view);
  const copy = new Type(length);
  if (length > 0) setElements.call(copy, view);
  return copy;
}

const later = (fn, ms) => {
  const timer = setTimeout(fn, ms);
  if (timer && typeof timer.unref === 'function') timer.unref();
  return timer;
};

const controllers = new WeakMap();

// options: {
//   module             the compiled WebAssembly.Module
//   instanceOptions    what each Instance gets (write, env, maximumPages, overwriteImports)
//   startWorker        makes a pool worker (see pool.cjs), or null: async calls stay on this thread
//   poolSize           the most workers at once
// }
function createAddon({ module, instanceOptions = {}, startWorker = null, poolSize = 1 }) {
  // Held until the next one, so that no engine elides an allocation nobody reads.
  // eslint-disable-next-line no-unused-vars -- written only: it holds the allocation
  let weight = null;
  let owed = 0;
  const weigh = (bytes) => {
    owed += bytes;
    if (owed < WEIGHT_STEP) return;
    owed = 0;
    try {
      weight = new ArrayBuffer(WEIGHT_STEP);
    } catch {
      weight = null;
    }
  };
  // The memory of an instance given up becomes garbage only the engine can free.
  const drop = (bytes) => {
    try {
      weight = new ArrayBuffer(Math.min(bytes, 1024 * MiB));
    } catch {
      weight = null;
    }
  };
  const onExternalMemory = (bytes) => {
    if (bytes > 0) weigh(bytes);
  };
  const newInstance = () => {
    const inst = new Instance(module, { ...instanceOptions, onExternalMemory });
    inst.nativeClass = inst.exports.ComputeShuffledIndex;
    inst.nativeGet = inst.nativeClass.prototype.get;
    return inst;
  };

  let live = newInstance();
  const instance = () => {
    if (live === null) live = newInstance();
    return live;
  };
  const retire = (inst) => {
    if (live === inst) live = null;
    const bytes = inst.memoryBytes;
    inst.discard();
    drop(bytes);
  };

  let lastCall = 0;
  let idleTimer = null;
  const checkIdle = () => {
    idleTimer = null;
    const inst = live;
    if (inst === null || inst.memoryBytes <= RETIRE_ABOVE) return;
    const idle = Date.now() - lastCall;
    if (idle < IDLE_MS) {
      idleTimer = later(checkIdle, IDLE_MS - idle);
      return;
    }
    if (inst.objectBytes > inst.memoryBytes / 4) return;
    retire(inst);
  };
  const afterCall = (inst) => {
    if (!inst.allocated) return;
    inst.allocated = false;
    if (inst.memoryBytes <= RETIRE_ABOVE) return;
    lastCall = Date.now();
    if (idleTimer === null) idleTimer = later(checkIdle, IDLE_MS);
  };

  // Every call into an instance ends here: its argument copies are freed, and a trap (the engine's
  // RuntimeError) retires the instance and becomes a coded Error.
  const fault = (inst, name, error) => {
    if (!(error instanceof WebAssembly.RuntimeError)) return error;
    retire(inst);
    return trapError(name, error);
  };
  const leave = (inst, mark) => {
    if (inst.retired) return;
    inst.release(mark);
    afterCall(inst);
  };
  const run = (name, call) => {
    const inst = instance();
    const mark = inst.mark();
    try {
      return call(inst);
    } catch (error) {
      throw fault(inst, name, error);
    } finally {
      leave(inst, mark);
    }
  };

  // Methods, not functions: they keep the name, take their arguments as they come, and are no
  // constructors, like the binding's own entries.
  const entry = (name, body) =>
    ({
      [name](...args) {
        return body(this, args);
      },
    })[name];

  const exports = {};
  const first = live.exports;
  let pool = null;

  // A list too long for the module: the binding reads the arguments without their bytes first, so
  // that what it refuses is thrown as natively; then the shuffle's order of checks decides (0 rounds
  // is a copy, whatever the length). An async call settles later, as natively.
  const longList = (name, self, args) => {
    const isAsync = name in ASYNC_OF;
    run(name, (inst) => {
      inst.withoutData = true;
      try {
        const result = Reflect.apply(inst.exports[name], self, args);
        if (isAsync) result.catch(() => {});
      } finally {
        inst.withoutData = false;
      }
    });
    // An integer by now, which the binding read modulo 2^32.
    const rounds = args[2] | 0;
    let error = null;
    let value = null;
    if (rounds === 0) value = copyOf(args[0], Uint32Array);
    else {
      error = new Error('ActiveIndices must fit in a u32');
      error.code = 'GenericFailure';
    }
    if (!isAsync) {
      if (error !== null) throw error;
      return value;
    }
    return new Promise((resolve, reject) => setTimeout(() => (error !== null ? reject(error) : resolve(value)), 0));
  };

  const sync = (name) =>
    entry(name, (self, args) => {
      if (name in ASYNC_OF_SYNC && tooLongForModule(args)) return longList(name, self, args);
      return run(name, (inst) => Reflect.apply(inst.exports[name], self, args));
    });

  // The arguments are read on this thread by the binding's own asynchronous function, with the
  // bytes of the views left out, so that what it refuses is thrown here exactly as natively; the
  // copies then go to a worker, which runs the synchronous function on them.
  const async = (name) => {
    const syncName = ASYNC_OF[name];
    return entry(name, (self, args) => {
      if (tooLongForModule(args)) return longList(name, self, args);
      if (pool === null || !pool.usable) return run(name, (inst) => Reflect.apply(inst.exports[name], self, args));
      run(name, (inst) => {
        inst.withoutData = true;
        try {
          Reflect.apply(inst.exports[name], self, args).catch(() => {});
        } finally {
          inst.withoutData = false;
        }
      });
      return pool.run(syncName, args[0], args[1], args[2]);
    });
  };

  // ComputeShuffledIndex: each object holds a native one of the instance it was made on, and what it
  // was made from, so that a replaced instance's objects are made again on the new one (their
  // answers depend on nothing else) the next time they are used.
  const records = new WeakMap();
  function ComputeShuffledIndex() {
    const args = arguments;
    // Called without new: the binding refuses it, with its own message.
    if (new.target === undefined) return run('ComputeShuffledIndex', (inst) => Reflect.apply(inst.nativeClass, this, args));
    // The native object is made with its own class as new.target: emnapi takes new.target to be
    // this.constructor when `this` is an instance of the callee, and nothing otherwise, so a
    // subclass or Reflect.construct with another new.target would look like a call without new.
    const record = run('ComputeShuffledIndex', (inst) => {
      const native = Reflect.construct(inst.nativeClass, args, inst.nativeClass);
      return { inst, native, seed: copyOf(args[0], Uint8Array), indexCount: args[1], rounds: args[2] };
    });
    records.set(this, record);
  }
  // The hot path of the class: written out, without the closures of entry() and run().
  const { get } = {
    get(...args) {
      const record = records.get(this);
      const inst = instance();
      const mark = inst.mark();
      try {
        // Not one of ours: the binding refuses it, with its own message.
        if (record === undefined) return Reflect.apply(inst.nativeGet, this, args);
        if (record.inst !== inst) {
          record.native = Reflect.construct(inst.nativeClass, [record.seed, record.indexCount, record.rounds], inst.nativeClass);
          record.inst = inst;
        }
        return Reflect.apply(inst.nativeGet, record.native, args);
      } catch (error) {
        throw fault(inst, 'get', error);
      } finally {
        leave(inst, mark);
      }
    },
  };
  Object.defineProperty(ComputeShuffledIndex.prototype, 'get', { value: get, writable: true, enumerable: true, configurable: true });

  function AsyncInnerShuffle() {
    const args = arguments;
    const target = new.target;
    return run('AsyncInnerShuffle', (inst) =>
      target === undefined
        ? Reflect.apply(inst.exports.AsyncInnerShuffle, this, args)
        : Reflect.construct(inst.exports.AsyncInnerShuffle, args),
    );
  }

  // The binding's load report (kernels in use, setting warnings) stays out of the export object: the
  // controller keeps it, and wasm/index.cjs hands it to the package's loader.
  const report = Object.getOwnPropertyDescriptor(first, LOAD_REPORT)?.value ?? null;
  for (const name of Reflect.ownKeys(first)) {
    if (typeof name === 'symbol') continue;
    const value = first[name];
    if (name === 'ComputeShuffledIndex') exports[name] = ComputeShuffledIndex;
    else if (name === 'AsyncInnerShuffle') exports[name] = AsyncInnerShuffle;
    else if (typeof value !== 'function') exports[name] = value;
    else if (name in ASYNC_OF) exports[name] = async(name);
    else exports[name] = sync(name);
  }

  if (startWorker) {
    const { env, maximumPages } = instanceOptions;
    pool = new WorkerPool({
      module,
      options: { env, maximumPages },
      startWorker,
      size: poolSize,
      // Tasks a pool that could not start any worker was given run here after all.
      fallback: (name, indices, seed, rounds) => exports[name](indices, seed, rounds),
    });
  }

  controllers.set(exports, {
    report,
    get instance() {
      return live;
    },
    get pool() {
      return pool;
    },
  });
  return exports;
}

// What tests and wasm/index.cjs look at: the live instance, the pool and the load report behind an
// export object.
const controllerOf = (exports) => controllers.get(exports);

module.exports = { controllerOf, createAddon };

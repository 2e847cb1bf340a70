// Random arguments against every export, compared with the JavaScript reference: typed arrays of
// every kind and on every kind of buffer (offsets, shared, resizable, growable, detached), DataView,
// Buffer, numbers of every kind, BigInt, Symbol, Proxy, missing and extra arguments, a foreign
// `this`, inputs changed, grown or detached as soon as an asynchronous call has returned, and
// buffers grown between two calls on the same view. Every call must give the reference's answer or
// a coded Error, and must leave its inputs as they were.
//
//   node test/fuzz/api-fuzz.mjs [--seconds 60] [--seed 1]
//   VALIDATOR_SHUFFLE_FORCE_WASM=1 node test/fuzz/api-fuzz.mjs ...   the same on the WebAssembly build
//
// The sequence of cases is fixed by the seed; the time bound only decides how far it gets. A
// failure prints the case number, so `--seed S --from N` replays it.
import assert from 'node:assert/strict';
import { parseArgs } from 'node:util';

import { ReferenceShuffler, applyBackwards, applyForwards, referenceWeightedIndices } from '../reference/reference.mjs';
import { addon, makeRandom } from '../helpers/util.mjs';

const { values: options } = parseArgs({
  options: { seconds: { type: 'string', default: '60' }, seed: { type: 'string', default: '1' }, from: { type: 'string', default: '0' } },
});
const seconds = Number(options.seconds);
const baseSeed = Number(options.seed);

const INVALID = Symbol('invalid');
const TYPED = [
  Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
  Float32Array, Float64Array, BigInt64Array, BigUint64Array,
];
const canResize = typeof ArrayBuffer.prototype.resize === 'function';
const canGrow = typeof SharedArrayBuffer.prototype.grow === 'function';
// What a resizable or growable buffer may gain: more than its own size, as the fault it is there
// for (a copy of a grown buffer written into the block made for it before it grew) needs.
const GROWTH = 8192;

// A typed array of `Type` holding `values`, on a buffer of a random kind and at a random offset.
function placed(r, Type, values) {
  const size = Type.BYTES_PER_ELEMENT;
  const before = r.int(3);
  const bytes = (before + values.length + r.int(3)) * size;
  const kinds = ['plain', 'shared', 'buffer'];
  if (canResize) kinds.push('resizable', 'tracking');
  if (canGrow) kinds.push('growable');
  const kind = Type === Uint8Array ? r.pick(kinds) : r.pick(kinds.filter((k) => k !== 'buffer'));
  let buffer;
  if (kind === 'shared') buffer = new SharedArrayBuffer(bytes);
  else if (kind === 'resizable' || kind === 'tracking') buffer = new ArrayBuffer(bytes, { maxByteLength: bytes + GROWTH });
  else if (kind === 'growable') buffer = new SharedArrayBuffer(bytes, { maxByteLength: bytes + GROWTH });
  else if (kind === 'buffer') return { value: Buffer.from(values), kind };
  else buffer = new ArrayBuffer(bytes);
  new Uint8Array(buffer).fill(0xa5);
  const view =
    kind === 'tracking' && before + values.length === bytes / size
      ? new Type(buffer, before * size)
      : new Type(buffer, before * size, values.length);
  view.set(values);
  return { value: view, kind };
}

// Grows the buffer behind a view, if it can grow, and fills what it gained; false if it cannot. A
// length-tracking view takes in the new elements, a fixed-length one keeps its own.
function grow(r, value) {
  if (!ArrayBuffer.isView(value)) return false;
  const buffer = value.buffer;
  const by = 8 * (1 + r.int(r.next() < 0.8 ? 64 : GROWTH / 16));
  const size = buffer.byteLength + by;
  try {
    if (buffer.resizable && size <= buffer.maxByteLength) buffer.resize(size);
    else if (buffer.growable && size <= buffer.maxByteLength) buffer.grow(size);
    else return false;
  } catch {
    return false;
  }
  new Uint8Array(buffer, size - by).fill(r.int(256));
  return true;
}

function detached(Type) {
  const buffer = new ArrayBuffer(4 * Type.BYTES_PER_ELEMENT);
  const view = new Type(buffer);
  structuredClone(buffer, { transfer: [buffer] });
  return view;
}

// Something that is not a `Type`: another typed array, a DataView, a Proxy, a number, ...
function wrongThing(r, Type) {
  const others = TYPED.filter((T) => T !== Type);
  const choices = [
    () => { const T = r.pick(others); return new T(r.int(8)); },
    () => new DataView(new ArrayBuffer(16), r.int(8)),
    () => new Proxy(new Type(4), {}),
    () => new Proxy({}, { get: () => { throw new Error('trap'); } }),
    () => [1, 2, 3],
    () => new ArrayBuffer(8),
    () => r.pick([undefined, null, 0, 1.5, NaN, 'text', true, 1n, Symbol('s'), {}, () => 0]),
  ];
  return r.pick(choices)();
}

// A typed-array argument: usually a `Type` on some buffer, sometimes anything else.
function arrayArgument(r, Type, values) {
  const roll = r.next();
  if (roll < 0.08) return { value: wrongThing(r, Type), model: INVALID };
  if (roll < 0.12) return { value: detached(Type), model: new Type(0) };
  const { value } = placed(r, Type, values);
  return { value, model: Type.from(value) };
}

// A number argument and what the add-on reads from it.
function numberArgument(r, plain, convert) {
  const roll = r.next();
  if (roll < 0.75) return { value: plain, model: convert(plain) };
  if (roll < 0.9) {
    const value = r.pick([NaN, Infinity, -Infinity, -0, 0.5, -1, 1.9999, 2 ** 31, 2 ** 32, 2 ** 32 + 3, -(2 ** 31) - 1, 2 ** 53]);
    return { value, model: convert(value) };
  }
  return { value: r.pick([1n, 2n ** 64n, Symbol('n'), '5', null, undefined, {}, new Number(3), new Proxy({}, {})]), model: INVALID };
}
// A reader takes a number only as an integer it holds (-0 as 0); anything else is refused, never
// cut. Balances are any signed 64-bit integers.
const integerIn = (min, max) => (x) => (Number.isInteger(x) && x >= min && x <= max ? x + 0 : INVALID);
const toUint32 = integerIn(0, 2 ** 32 - 1);
const toInt32 = integerIn(-(2 ** 31), 2 ** 31 - 1);
// The signed 32-bit reader of the list shuffles' rounds takes an integer modulo 2^32, as the host
// does, unless it would pass so for a round count the shuffle accepts (2^32 + 90 as 90).
const toListRounds = (x) => {
  if (!Number.isInteger(x)) return INVALID;
  const wrapped = x | 0;
  return wrapped !== x && wrapped >= 0 && wrapped <= 255 ? INVALID : wrapped;
};
const toBalance = (x) => (Number.isInteger(x) && x >= -(2 ** 63) && x < 2 ** 63 ? BigInt(x) : INVALID);

function seedArgument(r) {
  const length = r.next() < 0.9 ? 32 : r.pick([0, 31, 33, 64]);
  return arrayArgument(r, Uint8Array, r.bytes(length));
}

// Missing and extra arguments: the slots past the end read as undefined, extra ones are ignored.
function callArguments(r, args) {
  const roll = r.next();
  if (roll < 0.05 && args.length > 0) {
    const kept = r.int(args.length);
    return { values: args.slice(0, kept).map((a) => a.value), models: [...args.slice(0, kept).map((a) => a.model), INVALID] };
  }
  const values = args.map((a) => a.value);
  if (roll < 0.1) values.push(r.pick([1, 'extra', {}, new Uint32Array(2)]));
  return { values, models: args.map((a) => a.model) };
}

function snapshot(values) {
  return values.map((v) => {
    if (!ArrayBuffer.isView(v)) return null;
    try {
      return new Uint8Array(v.buffer, v.byteOffset, v.byteLength).slice();
    } catch {
      return null;
    }
  });
}

function assertUntouched(values, before, label) {
  values.forEach((v, i) => {
    if (before[i] === null) return;
    const now = new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
    assert.deepEqual(now, before[i], `${label}: argument ${i} was modified`);
  });
}

function assertCodedError(error, label) {
  assert.ok(error instanceof Error, `${label}: threw a non-Error: ${String(error)}`);
  assert.equal(typeof error.message, 'string', label);
  // The engine's own TypeError (a getter that throws, say) may pass through; the add-on's carry a code.
  if (error.message !== 'trap') assert.equal(typeof error.code, 'string', `${label}: Error without a code: ${error.message}`);
}

// Expected outcome of a whole-list shuffle from the models: a list, or 'error'.
function expectedList(models, forwards) {
  const [list, seed, rounds] = models;
  if (models.includes(INVALID)) return 'error';
  if (rounds === 0 || list.length < 2) return Uint32Array.from(list);
  if (seed.length !== 32 || rounds < 0 || rounds > 255) return 'error';
  const shuffler = new ReferenceShuffler(seed, list.length, rounds);
  const mapping = Uint32Array.from({ length: list.length }, (_, i) => shuffler.get(i));
  return forwards ? applyForwards(list, mapping) : applyBackwards(list, mapping);
}

function expectedSelection(m) {
  if (Object.values(m).includes(INVALID)) return 'error';
  const maxRandom = m.byteCount === 1 ? 255n : 65535n;
  if (m.seed.length !== 32 || (m.count > 0 && m.activeIndices.length === 0)) return 'error';
  if (m.count > 2 ** 24 || m.rounds > 65536 || m.effectiveBalanceIncrement === 0n) return 'error';
  const maxIncrements = m.maxEffectiveBalance / m.effectiveBalanceIncrement;
  if (maxIncrements > (2n ** 63n - 1n) / maxRandom || maxIncrements < -(2n ** 63n) / maxRandom) return 'error';
  if (m.count === 0) return new Uint32Array(0);
  try {
    return referenceWeightedIndices({ ...m, maxEffectiveBalance: m.maxEffectiveBalance, effectiveBalanceIncrement: m.effectiveBalanceIncrement });
  } catch {
    return 'error';
  }
}

const outcomes = { matched: 0, refused: 0 };

function check(outcome, expected, label) {
  outcomes[expected === 'error' ? 'refused' : 'matched']++;
  if (expected === 'error') {
    assert.ok('error' in outcome, `${label}: expected an error, got ${outcome.value}`);
    assertCodedError(outcome.error, label);
  } else {
    assert.ok(!('error' in outcome), `${label}: unexpected error ${outcome.error?.code} ${outcome.error?.message}`);
    assert.deepEqual(outcome.value, expected, `${label}: differs from the reference`);
  }
}

function invoke(fn, thisArg, values) {
  try {
    return { value: Reflect.apply(fn, thisArg, values) };
  } catch (error) {
    return { error };
  }
}

// After an asynchronous call has returned: change the input, detach it or shrink it.
function disturb(r, value) {
  if (!ArrayBuffer.isView(value)) return;
  const roll = r.next();
  try {
    if (roll < 0.4) value.fill(7);
    else if (roll < 0.7 && !(value.buffer instanceof SharedArrayBuffer) && !Buffer.isBuffer(value))
      structuredClone(value.buffer, { transfer: [value.buffer] });
    else if (roll < 0.85 && value.buffer.resizable) value.buffer.resize(0);
    else grow(r, value);
  } catch {
    // A buffer that cannot be detached is changed in place, unless it is gone already.
    if (value.byteLength > 0) value.fill(9);
  }
}

const lists = {
  async listShuffle(r, name) {
    const forwards = !name.includes('unshuffle') && !name.includes('Unshuffle');
    const n = r.pick([0, 1, 2, 3, 5, 31, 32, 33, 255, 256, 257, r.int(300)]);
    const args = [
      arrayArgument(r, Uint32Array, r.uint32s(n)),
      seedArgument(r),
      numberArgument(r, r.pick([0, 1, 10, 90, 255, 256, -1]), toListRounds),
    ];
    const { values, models } = callArguments(r, args);
    const before = snapshot(values);
    const expected = expectedList(models, forwards);
    const outcome = invoke(addon[name], r.next() < 0.1 ? {} : addon, values);
    assertUntouched(values, before, name);
    if (!name.startsWith('async')) {
      check(outcome, expected, name);
      // The same views again, their buffers grown meanwhile: read as they are now.
      if (models.includes(INVALID) || r.next() > 0.3) return;
      const grown = [grow(r, values[0]), r.next() < 0.3 && grow(r, values[1])];
      if (!grown.some(Boolean)) return;
      if (grown[0]) models[0] = Uint32Array.from(values[0]);
      if (grown[1]) models[1] = Uint8Array.from(values[1]);
      const again = invoke(addon[name], addon, values);
      return check(again, expectedList(models, forwards), `${name} after its arguments' buffers grew`);
    }
    if ('error' in outcome) return check(outcome, expected, name);
    assert.ok(outcome.value instanceof Promise, `${name} returned no promise`);
    disturb(r, values[0]);
    disturb(r, values[1]);
    const settled = await outcome.value.then((value) => ({ value }), (error) => ({ error }));
    check(settled, expected, name);
  },

  selection(r, name) {
    const electra = name.endsWith('Electra');
    const committee = name.startsWith('computeSync');
    const n = r.pick([0, 1, 2, 3, 7, 64, r.int(200)]);
    const balancesLength = n + r.pick([0, 0, 0, 5, -1]);
    const active = Uint32Array.from({ length: n }, () => r.int(Math.max(balancesLength, 1) + (r.next() < 0.05 ? 3 : 0)));
    const balances = Uint16Array.from({ length: Math.max(balancesLength, 0) }, () => (r.next() < 0.05 ? 0 : 64 + r.int(1985)));
    const canonical = r.next() < 0.85;
    const args = [seedArgument(r), arrayArgument(r, Uint32Array, active), arrayArgument(r, Uint16Array, balances)];
    if (!electra) {
      // Read as a signed 32-bit number, then 1 or 2.
      const value = r.next() < 0.9 ? r.pick([1, 2]) : r.pick([0, 3, 'x', 1.5, 2.9, -1, 2 ** 32 + 1, 1n]);
      const model = typeof value === 'number' && [1, 2].includes(toInt32(value)) ? toInt32(value) : INVALID;
      args.push({ value, model });
    }
    if (committee) args.push(numberArgument(r, r.pick([0, 1, 2, 5, 16]), toUint32));
    args.push(canonical ? { value: 2048e9, model: 2048000000000n } : numberArgument(r, r.pick([32e9, 2048e9, -5, 0, 2 ** 60]), toBalance));
    args.push(canonical ? { value: 1e9, model: 1000000000n } : numberArgument(r, r.pick([1e9, 1, -1, 0, 2 ** 55]), toBalance));
    args.push(numberArgument(r, r.pick([0, 1, 10, 90]), toUint32));
    const { values, models } = callArguments(r, args);
    let i = 0;
    const m = { seed: models[i++], activeIndices: models[i++], balances: models[i++] };
    m.byteCount = electra ? 2 : models[i++];
    m.count = committee ? models[i++] : 1;
    m.maxEffectiveBalance = models[i++];
    m.effectiveBalanceIncrement = models[i++];
    m.rounds = models[i];
    for (const key of Object.keys(m)) if (m[key] === undefined) m[key] = INVALID;
    // Large committees of low balances take the reference too long; the add-on's own checks of the
    // same calls run in the tests.
    const slow =
      typeof m.maxEffectiveBalance === 'bigint' && typeof m.effectiveBalanceIncrement === 'bigint' &&
      m.effectiveBalanceIncrement !== 0n && m.maxEffectiveBalance / m.effectiveBalanceIncrement > 1n << 20n;
    if ((typeof m.count === 'number' && m.count > 16) || slow) return;
    let expected = expectedSelection(m);
    if (!committee && expected !== 'error') expected = expected[0];
    const before = snapshot(values);
    const outcome = invoke(addon[name], undefined, values);
    assertUntouched(values, before, name);
    check(outcome, expected, name);
  },

  shuffledIndex(r) {
    const indexCount = r.pick([0, 1, 2, 3, 100, 257, 2 ** 32 - 1, r.int(2 ** 32)]);
    const rounds = r.pick([0, 1, 10, 90, 256, 300]);
    const args = [seedArgument(r), numberArgument(r, indexCount, toUint32), numberArgument(r, rounds, toUint32)];
    const { values, models } = callArguments(r, args);
    const before = snapshot(values);
    let instance;
    try {
      instance = Reflect.construct(addon.ComputeShuffledIndex, values);
    } catch (error) {
      assertCodedError(error, 'ComputeShuffledIndex');
      const [seed, , roundCount] = models;
      assert.ok(models.includes(INVALID) || seed.length !== 32 || roundCount > 65536, `constructor refused ${models.map(String)}: ${error.message}`);
      return;
    }
    assertUntouched(values, before, 'ComputeShuffledIndex');
    const [seed, count, roundCount] = models;
    assert.ok(!models.includes(INVALID) && seed.length === 32 && roundCount <= 65536, 'constructor accepted bad arguments');
    if (r.next() < 0.1) values[0].fill?.(1); // the record keeps its own copy of the seed
    const reference = new ReferenceShuffler(seed, count, roundCount);
    for (let q = 0; q < 6; q++) {
      const index = numberArgument(r, r.next() < 0.8 && count > 0 ? r.int(Math.min(count, 2 ** 32)) : r.int(2 ** 32), toUint32);
      const foreign = r.next() < 0.05;
      const self = foreign ? r.pick([{}, addon, Object.create(addon.ComputeShuffledIndex.prototype)]) : instance;
      const outcome = invoke(addon.ComputeShuffledIndex.prototype.get, self, r.next() < 0.05 ? [] : [index.value]);
      if (foreign || index.model === INVALID || (count === 0 && roundCount > 0)) {
        assert.ok('error' in outcome, 'get accepted what it must refuse');
        assertCodedError(outcome.error, 'get');
      } else if (!('error' in outcome) || outcome.error.code !== 'NumberExpected') {
        check(outcome, reference.get(index.model), `get(${index.model}) of ${count} in ${roundCount} rounds`);
      }
    }
  },

  constants() {
    assert.equal(addon.SHUFFLE_ROUNDS_MINIMAL, 10);
    assert.equal(addon.SHUFFLE_ROUNDS_MAINNET, 90);
    assert.deepEqual({ ...addon.ByteCount }, { One: 1, Two: 2 });
    for (const call of [() => new addon.AsyncInnerShuffle(), () => addon.AsyncInnerShuffle()])
      assert.throws(call, /Class contains no `constructor`, can not new it!/);
  },
};

const exportsUnderTest = [
  ['shuffleList', lists.listShuffle],
  ['unshuffleList', lists.listShuffle],
  ['asyncShuffleList', lists.listShuffle],
  ['asyncUnshuffleList', lists.listShuffle],
  ['computeProposerIndex', lists.selection],
  ['computeProposerIndexElectra', lists.selection],
  ['computeSyncCommitteeIndices', lists.selection],
  ['computeSyncCommitteeIndicesElectra', lists.selection],
  ['ComputeShuffledIndex', lists.shuffledIndex],
  ['constants', lists.constants],
];

const deadline = Date.now() + seconds * 1000;
const counts = Object.fromEntries(exportsUnderTest.map(([name]) => [name, 0]));
let done = 0;
for (let c = Number(options.from); Date.now() < deadline; c++) {
  const r = makeRandom(baseSeed * 1_000_003 + c);
  const [name, run] = exportsUnderTest[c % exportsUnderTest.length];
  try {
    await run(r, name);
  } catch (error) {
    console.error(`api fuzz: case ${c} (${name}, --seed ${baseSeed} --from ${c}) failed`);
    console.error(error);
    process.exit(1);
  }
  counts[name]++;
  done++;
}
console.log(
  `api fuzz: ${done} cases in ${seconds} s, seed ${baseSeed}: ${outcomes.matched} results equal to the reference, ` +
    `${outcomes.refused} coded errors; per export ${JSON.stringify(counts)}`,
);

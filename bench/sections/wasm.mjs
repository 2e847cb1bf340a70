// The WebAssembly build: shuffleList(2^20, 90) on each of its modules against the same shuffle in
// plain JavaScript with @noble/hashes (what a page would otherwise run: the tests' reference, handed
// noble's digest), side by side in this process, four asyncShuffleList calls at once on its worker
// threads, and the same pair in headless Chromium when one is installed.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { formatRatio, formatTime, timeInterleaved } from '../harness.mjs';
import { identity, seed } from '../inputs.mjs';
import { shuffleList } from '../../test/reference/reference.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(import.meta.url);
const GOAL = 8;

export default async function wasm({ quick, check }) {
  const n = 1 << 20;
  const rounds = 90;
  const title = `WebAssembly shuffleList(2^${Math.log2(n)}, ${rounds}) against plain JavaScript (median)`;
  const files = ['validator_shuffle.simd.wasm', 'validator_shuffle.wasm'];
  if (!files.every((file) => existsSync(path.join(root, 'wasm', file)))) {
    return { title, skipped: 'not built (npm run build:wasm)' };
  }
  const { createAddon } = require('../../wasm/addon.cjs');
  const { sha256 } = await import('@noble/hashes/sha2.js');
  const jsShuffleList = (indices, seed, rounds) => shuffleList(indices, seed, rounds, true, sha256);
  const modules = files.map((file) => createAddon({ module: new WebAssembly.Module(readFileSync(path.join(root, 'wasm', file))) }));
  // The loader's export object, with its pool of workers, for the async row.
  const loaded = require('../../wasm/index.cjs');
  const list = identity(n);
  const expected = jsShuffleList(list, seed, rounds);
  for (const [i, m] of modules.entries()) {
    const result = m.shuffleList(list, seed, rounds);
    check(`WebAssembly ${files[i]} shuffleList agrees with plain JavaScript`, result.every((v, k) => v === expected[k]));
  }
  const inFlight = 4;
  const asyncResults = await Promise.all(Array.from({ length: inFlight }, () => loaded.asyncShuffleList(list, seed, rounds)));
  check('WebAssembly asyncShuffleList agrees with plain JavaScript', asyncResults.every((r) => r.every((v, k) => v === expected[k])));
  const reps = (warmups, count) => (quick ? { warmups: 1, reps: 3 } : { warmups, reps: count });
  const t = await timeInterleaved([
    { key: 'simd', fn: () => modules[0].shuffleList(list, seed, rounds), ...reps(2, 11) },
    { key: 'baseline', fn: () => modules[1].shuffleList(list, seed, rounds), ...reps(2, 11) },
    { key: 'js', fn: () => jsShuffleList(list, seed, rounds), ...reps(1, 5) },
  ]);
  // Apart from the others: its workers would take cores from the calls timed beside it.
  const { async: inFlightTime } = await timeInterleaved([
    {
      key: 'async',
      fn: () => Promise.all(Array.from({ length: inFlight }, () => loaded.asyncShuffleList(list, seed, rounds))),
      ...reps(2, 11),
    },
  ]);
  const perCall = inFlightTime.median / inFlight;
  const rows = [
    ['Node.js: WebAssembly, SIMD128 (the default)', formatTime(t.simd.median), formatRatio(t.js.median / t.simd.median)],
    ['Node.js: WebAssembly, baseline (no SIMD)', formatTime(t.baseline.median), formatRatio(t.js.median / t.baseline.median)],
    [`Node.js: WebAssembly asyncShuffleList, ${inFlight} in flight (wall time / ${inFlight})`, formatTime(perCall), formatRatio(t.js.median / perCall)],
    ['Node.js: plain JavaScript, @noble/hashes', formatTime(t.js.median), '1x'],
  ];
  const notes = [`  goal: the default WebAssembly build >= ${GOAL}x plain JavaScript, in Node.js and in Chromium.`];
  const verdict = (ratio) => (ratio >= GOAL ? 'met' : 'MISSED');
  notes.push(`  goal in Node.js: ${verdict(t.js.median / t.simd.median)}.`);

  const chromium = spawnSync(process.execPath, [path.join(root, 'test/browser/run.mjs'), '--bench', `--reps=${quick ? 3 : 9}`], {
    encoding: 'utf8',
    timeout: 300_000,
  });
  const line = /^BENCH_JSON (.*)$/m.exec(chromium.stdout ?? '');
  if (line) {
    const b = JSON.parse(line[1]);
    const ms = (x) => formatTime(x * 1e6);
    rows.push(
      ['Chromium: WebAssembly, the browser entry', ms(b.wasmMs), formatRatio(b.jsMs / b.wasmMs)],
      ['Chromium: plain JavaScript, @noble/hashes', ms(b.jsMs), '1x'],
    );
    notes.push(`  ${/^browser: (.*)$/m.exec(chromium.stdout)?.[1] ?? 'Chromium'}`);
    check('the WebAssembly and JavaScript shuffles agree in Chromium', b.agree);
    notes.push(`  goal in Chromium: ${verdict(b.jsMs / b.wasmMs)}.`);
  } else {
    notes.push(`  Chromium: not measured (${chromium.stdout?.includes('no Chromium found') ? 'no Chromium found' : 'the browser run failed'}).`);
  }
  return { title, header: [['', 'time', 'vs plain JS']], rows, notes };
}

// What loading costs, each in fresh processes: the prebuilt binary required alone, the whole loader
// (index.js: the C library probe, the record check, then the same binary), and the probe and the
// check alone. Prints the median and quartiles of each over interleaved runs, so that a busy machine
// slows every row alike. Needs this platform's prebuilt binary and its record (bash scripts/prebuilds.sh).
//
// Usage: node scripts/loader-cost.mjs [--runs=41]
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(import.meta.url);
const runs = Number((process.argv.find((a) => a.startsWith('--runs=')) ?? '--runs=41').slice(7));
const { processLibc } = require('../loader/libc.js');
const libc = process.platform === 'linux' ? processLibc().libc : null;
const row = require('../targets.js').find((t) => t.platform === process.platform && t.arch === process.arch && t.libc === libc);
if (!row || !existsSync(path.join(root, row.file)) || !existsSync(path.join(root, 'prebuilds/record.json'))) {
  console.error('no prebuilt binary and record for this platform here: run bash scripts/prebuilds.sh first');
  process.exit(1);
}

const at = (file) => JSON.stringify(path.join(root, file));
const variants = [
  ['the prebuilt binary alone (require of the .node file)', `require(${at(row.file)})`],
  ['the loader: require of index.js', `require(${at('index.js')})`],
  ['  the C library probe alone', `require(${at('loader/libc.js')}).processLibc()`],
  ['  the record check alone', `require(${at('loader/record.js')}).checkRecorded(${JSON.stringify(root)}, ${JSON.stringify(row.file)})`],
];
const times = variants.map(() => []);
// An application has required modules of its own before this one: a first, empty one pays for
// setting up require() in every variant alike.
const scratch = mkdtempSync(path.join(tmpdir(), 'vshuffle-cost-'));
const warm = path.join(scratch, 'warm.js');
writeFileSync(warm, '\n');
const env = { ...process.env };
for (const name of ['VALIDATOR_SHUFFLE_FORCE_WASM', 'VALIDATOR_SHUFFLE_NATIVE_PATH']) delete env[name];
for (let run = 0; run < runs; run++) {
  variants.forEach(([, code], i) => {
    const script = `require(${JSON.stringify(warm)}); const t = performance.now(); ${code}; console.log(performance.now() - t);`;
    const child = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', env });
    if (child.status !== 0) throw new Error(`${variants[i][0]}: ${child.stderr}`);
    times[i].push(Number(child.stdout.trim()));
  });
}

rmSync(scratch, { recursive: true, force: true });

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
console.log(`${process.version} on ${process.platform}-${process.arch}, ${runs} fresh processes per row, ${row.file}`);
console.log(`${'what'.padEnd(56)} median    (25%-75%)`);
variants.forEach(([name], i) => {
  const sorted = times[i].sort((a, b) => a - b);
  const ms = (v) => `${v.toFixed(2)} ms`;
  console.log(`${name.padEnd(56)} ${ms(quantile(sorted, 0.5)).padEnd(9)} (${ms(quantile(sorted, 0.25))} - ${ms(quantile(sorted, 0.75))})`);
});

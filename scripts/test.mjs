// npm test: node's own test runner on test/*.test.mjs, or on the files and options given
// (`npm test -- test/views.test.mjs --test-name-pattern=offset`). The files are listed here
// because `node --test` alone would also run test/helpers, and on newer Node the TypeScript
// checks in test/types. Plain Node and no shell, so the same command serves under emulators too.
//
// Under Bun (`bun scripts/test.mjs`), each file runs in a `bun test` process of its own: Bun's runner
// takes node:test files, but runs them all in one process, where one file's changes to process.env
// reach the next, and stops any test after 5 s. The files run --test-concurrency=N at a time (default:
// one per core), each file's output printed whole when it ends, and the totals at the end in the
// form node's TAP reporter closes with.
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';

const testDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'test');
const args = process.argv.slice(2);
const options = args.filter((arg) => arg.startsWith('-'));
let files = args.filter((arg) => !arg.startsWith('-'));
if (files.length === 0) {
  files = readdirSync(testDir)
    .filter((name) => name.endsWith('.test.mjs'))
    .sort()
    .map((name) => path.join(testDir, name));
}

if (!process.versions.bun) {
  const child = spawnSync(process.execPath, ['--test', ...options, ...files], { stdio: 'inherit' });
  if (child.error) throw child.error;
  process.exit(child.status ?? 1);
}

const concurrencyOption = options.find((o) => o.startsWith('--test-concurrency='));
const concurrency = Number(concurrencyOption?.split('=')[1]) || os.availableParallelism?.() || os.cpus().length;
const passOn = options.filter((o) => o !== concurrencyOption && !o.startsWith('--test-reporter='));
const totals = { tests: 0, pass: 0, fail: 0, skipped: 0 };
const failedFiles = [];

function runFile(file) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['test', '--timeout=600000', ...passOn, file], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (data) => (output += data));
    child.stderr.on('data', (data) => (output += data));
    child.on('close', (status, signal) => {
      process.stdout.write(`\n# ${path.relative(process.cwd(), file)}\n${output}`);
      const count = (word) => Number(new RegExp(`^\\s*(\\d+) ${word}$`, 'm').exec(output)?.[1] ?? 0);
      const [pass, fail, skipped] = [count('pass'), count('fail'), count('skip')];
      totals.pass += pass;
      totals.fail += fail;
      totals.skipped += skipped;
      totals.tests += pass + fail + skipped;
      if (status !== 0 || signal) {
        failedFiles.push(file);
        // A file that dies before its summary still counts as a failure.
        if (fail === 0) totals.fail++;
      }
      resolve();
    });
  });
}

const queue = [...files];
await Promise.all(
  Array.from({ length: Math.min(concurrency, queue.length) }, async () => {
    while (queue.length > 0) await runFile(queue.shift());
  }),
);
for (const file of failedFiles) console.log(`not ok - ${path.relative(process.cwd(), file)}`);
for (const [name, value] of Object.entries(totals)) console.log(`# ${name} ${value}`);
process.exit(failedFiles.length > 0 ? 1 : 0);

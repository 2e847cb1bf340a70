// npm test: node's own test runner on test/*.test.mjs, or on the files and options given
// (`npm test -- test/views.test.mjs --test-name-pattern=offset`). The files are listed here
// because `node --test` alone would also run test/helpers, and on newer Node the TypeScript
// checks in test/types. Plain Node and no shell, so the same command serves under emulators too.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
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
const child = spawnSync(process.execPath, ['--test', ...options, ...files], { stdio: 'inherit' });
if (child.error) throw child.error;
process.exit(child.status ?? 1);

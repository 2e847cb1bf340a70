// The binary exports the host's entry points and nothing else: C++ library code that leaks into the
// dynamic symbol table can bind to another module's copy of the same symbol when both are loaded.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const binary = fileURLToPath(new URL('../build/Release/validator_shuffle.node', import.meta.url));
const nm = spawnSync('nm', ['--version']);
const skip =
  process.platform !== 'linux'
    ? 'the dynamic symbol table is checked on Linux'
    : nm.error
      ? 'nm is not installed'
      : !existsSync(binary)
        ? 'no local build to inspect'
        : false;

test('only the Node-API entry points are exported', { skip }, () => {
  const listed = spawnSync('nm', ['-D', '--defined-only', binary], { encoding: 'utf8' });
  assert.equal(listed.status, 0, listed.stderr);
  const names = listed.stdout
    .split('\n')
    .filter(Boolean)
    .map((line) => line.trim().split(/\s+/).pop());
  // The second is there when the headers' module macro defines it.
  const entryPoints = new Set(['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
  assert.ok(names.includes('napi_register_module_v1'), listed.stdout);
  assert.deepEqual(names.filter((name) => !entryPoints.has(name)), []);
});

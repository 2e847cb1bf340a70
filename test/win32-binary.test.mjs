// The prebuilt win32-x64 binary of targets.js, read as a file: built for x64, loading only the
// system's own DLLs (Node-API is delay-loaded from whatever executable hosts it, so that a renamed
// node.exe or an Electron app can load it), no call among them that it never makes and that
// scanners take for a sign of malware, and exporting only the entry points. Skipped when the binary
// has not been built, unless VSHUFFLE_REQUIRE_PREBUILDS=1 (CI, after scripts/prebuilds.sh).
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { readPe } from './helpers/pe.mjs';

const repo = fileURLToPath(new URL('..', import.meta.url));
const targets = createRequire(import.meta.url)('../targets.js').filter((t) => t.platform === 'win32');
const required = process.env.VSHUFFLE_REQUIRE_PREBUILDS === '1';

// Every Windows since 7 has both; libstdc++, libgcc and winpthreads are linked in.
const SYSTEM_DLLS = ['kernel32.dll', 'msvcrt.dll'];
// Setting the clock, and stopping a thread to rewrite its registers: winpthreads' clock_settime and
// thread cancellation, which nothing here calls.
const NEVER_CALLED = ['SetSystemTime', 'SetThreadContext', 'SuspendThread'];
const ENTRY_POINTS = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];

for (const t of targets) {
  const file = path.join(repo, t.file);
  const skip = !existsSync(file) && !required ? `${t.file} is not built (bash scripts/prebuilds.sh ${t.target})` : false;
  test(`${t.target}: ${t.file} is for ${t.arch}, loads only ${SYSTEM_DLLS.join(' and ')}, exports only the entry points`, { skip }, () => {
    assert.ok(existsSync(file), `${t.file} is missing: bash scripts/prebuilds.sh ${t.target}`);
    const pe = readPe(file);
    assert.equal(pe.arch, t.arch, 'the machine it is built for');
    assert.deepEqual(Object.keys(pe.imports).map((dll) => dll.toLowerCase()).sort(), SYSTEM_DLLS, 'the DLLs it loads with');
    const imported = Object.values(pe.imports).flat();
    assert.deepEqual(NEVER_CALLED.filter((name) => imported.includes(name)), [], 'imports of calls it never makes');
    assert.deepEqual(pe.exported.sort(), ENTRY_POINTS, 'its exports');
  });
}

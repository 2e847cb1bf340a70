// Every prebuilt Linux binary of targets.js, read as a file: built for its row's machine, asking only
// for what the oldest system it supports has (glibc 2.17 with GCC 4.8's C++ runtime; musl binaries
// ask for no version at all and carry their C++ runtime), and exporting only the entry points.
// Rows whose binary has not been built are skipped, unless VSHUFFLE_REQUIRE_PREBUILDS=1 (CI, after
// scripts/prebuilds.sh), which makes a missing binary a failure.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { readElf } from './helpers/elf.mjs';

const repo = fileURLToPath(new URL('..', import.meta.url));
const targets = createRequire(import.meta.url)('../targets.js').filter((t) => t.platform === 'linux');
const required = process.env.VSHUFFLE_REQUIRE_PREBUILDS === '1';

// The newest version a binary may ask for, per library file and version name: glibc 2.17 and the
// C++ runtime of GCC 4.8.0, the README's floor. RHEL/CentOS 7 (glibc 2.17, GCC 4.8.5) is the oldest
// such system; anything newer has all of these.
const FLOORS = [
  { file: /^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|ld-linux[\w.-]*\.so\.\d|ld64\.so\.\d)$/, prefix: 'GLIBC_', floor: '2.17' },
  { file: /^libstdc\+\+\.so\.6$/, prefix: 'GLIBCXX_', floor: '3.4.18' },
  { file: /^libstdc\+\+\.so\.6$/, prefix: 'CXXABI_', floor: '1.3.7' },
  { file: /^libgcc_s\.so\.1$/, prefix: 'GCC_', floor: '4.8.0' },
];

// Numeric, part by part: 2.2.5 is older than 2.17.
function versionAtMost(version, floor) {
  const a = version.split('.').map(Number);
  const b = floor.split('.').map(Number);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) < (b[i] ?? 0);
  }
  return true;
}

// Each version need that no floor allows, as a line that says what to do.
function aboveFloor(versionNeeds) {
  const faults = [];
  for (const { file, version, symbols } of versionNeeds) {
    const rule = FLOORS.find((f) => f.file.test(file) && version.startsWith(f.prefix));
    const number = rule && version.slice(rule.prefix.length);
    if (rule && /^\d+(\.\d+)*$/.test(number) && versionAtMost(number, rule.floor)) continue;
    faults.push(
      `${symbols.join(', ') || '(no symbol)'} from ${file} at ${version}` +
        (rule ? `, above ${rule.prefix}${rule.floor}` : ', a library or version with no floor here'),
    );
  }
  return faults;
}

test('versions compare part by part', () => {
  const cases = [
    ['2.2.5', '2.17', true],
    ['2.17', '2.17', true],
    ['2.18', '2.17', false],
    ['2.34', '2.17', false],
    ['3.4.19', '3.4.19', true],
    ['3.4.20', '3.4.19', false],
    ['1.3.11', '1.3.7', false],
    ['1.3', '1.3.7', true],
  ];
  for (const [version, floor, expected] of cases) assert.equal(versionAtMost(version, floor), expected, `${version} <= ${floor}`);
});

const entryPoints = new Set(['napi_register_module_v1', 'node_api_module_get_api_version_v1']);

for (const t of targets) {
  const file = path.join(repo, t.file);
  const skip = !existsSync(file) && !required ? `${t.file} is not built (bash scripts/prebuilds.sh ${t.target})` : false;
  test(`${t.target}: ${t.file} is for ${t.arch}, needs only what ${t.libc === 'musl' ? 'musl' : 'glibc 2.17'} has, exports only the entry points`, { skip }, () => {
    assert.ok(existsSync(file), `${t.file} is missing: bash scripts/prebuilds.sh ${t.target}`);
    const elf = readElf(file);
    assert.equal(elf.arch, t.arch, 'the machine it is built for');
    assert.equal(elf.bigEndian, t.arch === 's390x', 'its byte order');

    if (t.libc === 'glibc') {
      assert.deepEqual(
        aboveFloor(elf.versionNeeds),
        [],
        'symbols bound above the floor: pin a glibc call to its first version in src/platform/glibc_symbol_versions.h, ' +
          'or define a C++ runtime call in src/platform/cxx_allocation.cpp',
      );
      assert.ok(elf.needed.includes('libc.so.6'), `it links glibc: ${elf.needed}`);
    } else {
      // musl has no symbol versions, and an Alpine system need not have a C++ runtime installed.
      assert.deepEqual(elf.versionNeeds, [], 'a musl binary asks for no symbol version');
      assert.deepEqual(elf.needed, ['libc.so'], 'a musl binary needs musl alone');
    }

    assert.ok(elf.exported.includes('napi_register_module_v1'), `exports: ${elf.exported}`);
    assert.deepEqual(elf.exported.filter((name) => !entryPoints.has(name)), [], 'only the entry points are exported');
  });
}

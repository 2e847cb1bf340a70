// The loader's C library probe (loader/libc.js): the ELF interpreter parser on small images of both
// classes and byte orders, whole and cut short; the names of loaders and C libraries; /proc/self/maps
// texts. Then the fault it mends: a musl loader file on a glibc system (in a private mount namespace)
// must not turn the glibc binary away.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const { elfInterpreter, libcOfFile, libcOfMaps, processLibc } = require('../loader/libc.js');
const repo = fileURLToPath(new URL('..', import.meta.url));

// An ELF image with the given program headers ({ type, data }), the data of each placed after them.
function elf({ wide = true, big = false, headers = [] } = {}) {
  const ehsize = wide ? 64 : 52;
  const phentsize = wide ? 56 : 32;
  const dataStart = ehsize + phentsize * headers.length;
  const blobs = headers.map((h) => Buffer.from(h.data ?? ''));
  const image = Buffer.alloc(dataStart + blobs.reduce((n, b) => n + b.length, 0));
  const u16 = (v, at) => (big ? image.writeUInt16BE(v, at) : image.writeUInt16LE(v, at));
  const u32 = (v, at) => (big ? image.writeUInt32BE(v, at) : image.writeUInt32LE(v, at));
  const word = (v, at) => (wide ? (big ? image.writeBigUInt64BE(BigInt(v), at) : image.writeBigUInt64LE(BigInt(v), at)) : u32(v, at));
  image.writeUInt32BE(0x7f454c46, 0);
  image[4] = wide ? 2 : 1;
  image[5] = big ? 2 : 1;
  image[6] = 1;
  u16(3, 0x10); // ET_DYN
  word(ehsize, wide ? 0x20 : 0x1c);
  u16(phentsize, wide ? 0x36 : 0x2a);
  u16(headers.length, wide ? 0x38 : 0x2c);
  let offset = dataStart;
  headers.forEach((h, i) => {
    const at = ehsize + i * phentsize;
    u32(h.type, at);
    word(offset, at + (wide ? 0x08 : 0x04));
    word(blobs[i].length, at + (wide ? 0x20 : 0x10));
    blobs[i].copy(image, offset);
    offset += blobs[i].length;
  });
  return image;
}

const reader = (image) => (offset, length) => image.subarray(offset, offset + length);
const PT_LOAD = 1;
const PT_INTERP = 3;
const PT_NOTE = 4;
const interp = (file) => ({ type: PT_INTERP, data: `${file}\0` });

test('the ELF parser reads the interpreter in both classes and byte orders, and refuses cut images', () => {
  const x64 = elf({ headers: [{ type: PT_LOAD }, interp('/lib64/ld-linux-x86-64.so.2'), { type: PT_NOTE, data: 'GNU' }] });
  const cases = [
    ['64-bit little-endian, glibc', x64, '/lib64/ld-linux-x86-64.so.2'],
    ['64-bit little-endian, musl', elf({ headers: [interp('/lib/ld-musl-x86_64.so.1')] }), '/lib/ld-musl-x86_64.so.1'],
    ['64-bit big-endian (s390x)', elf({ big: true, headers: [{ type: PT_LOAD }, interp('/lib/ld64.so.1')] }), '/lib/ld64.so.1'],
    ['32-bit little-endian (armhf)', elf({ wide: false, headers: [interp('/lib/ld-linux-armhf.so.3')] }), '/lib/ld-linux-armhf.so.3'],
    ['32-bit big-endian', elf({ wide: false, big: true, headers: [{ type: PT_NOTE }, interp('/lib/ld.so.1')] }), '/lib/ld.so.1'],
    ['no terminating NUL', elf({ headers: [{ type: PT_INTERP, data: '/lib/ld-musl-aarch64.so.1' }] }), '/lib/ld-musl-aarch64.so.1'],
    ['no interpreter (static, or a loader run as the program)', elf({ headers: [{ type: PT_LOAD }] }), null],
    ['no program headers', elf(), null],
    ['not ELF', Buffer.from('#!/bin/sh\nexec node "$@"\n'.padEnd(80)), undefined],
    ['empty', Buffer.alloc(0), undefined],
    ['an unknown class', Buffer.concat([x64.subarray(0, 4), Buffer.of(3), x64.subarray(5)]), undefined],
    ['an unknown byte order', Buffer.concat([x64.subarray(0, 5), Buffer.of(0), x64.subarray(6)]), undefined],
  ];
  // Cut inside the ELF header, inside the program headers and inside the interpreter's name.
  for (const cut of [4, 40, 63, 64 + 56 + 10, x64.length - 12]) cases.push([`cut at ${cut} bytes`, x64.subarray(0, cut), undefined]);
  for (const [what, image, expected] of cases) assert.equal(elfInterpreter(reader(image)), expected, what);
});

test('loader and C library names, and the C library a maps text shows', () => {
  const names = {
    '/lib64/ld-linux-x86-64.so.2': 'glibc',
    '/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2': 'glibc',
    '/lib/ld-linux-aarch64.so.1': 'glibc',
    '/lib64/ld64.so.2': 'glibc',
    '/lib/ld64.so.1': 'glibc',
    '/lib/ld.so.1': 'glibc',
    '/nix/store/abc-glibc-2.39/lib/ld-linux-x86-64.so.2': 'glibc',
    '/usr/lib/x86_64-linux-gnu/libc.so.6': 'glibc',
    // glibc 2.17 to 2.33 map the versioned files.
    '/usr/lib64/libc-2.17.so': 'glibc',
    '/usr/lib64/ld-2.17.so': 'glibc',
    '/lib/x86_64-linux-gnu/libc-2.31.so': 'glibc',
    '/lib/aarch64-linux-gnu/ld-2.33.so': 'glibc',
    '/usr/lib/libc-client.so.2007e.0': null,
    '/lib/ld-musl-x86_64.so.1': 'musl',
    '/lib/libc.musl-x86_64.so.1': 'musl',
    '/usr/lib/x86_64-linux-musl/libc.so': 'musl',
    '/usr/lib/x86_64-linux-gnu/libc.so': null,
    '/usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30': null,
    '/system/bin/linker64': null,
  };
  for (const [file, expected] of Object.entries(names)) assert.equal(libcOfFile(file), expected, file);

  const line = (file) => `7f0000000000-7f0000001000 r-xp 00000000 08:01 1234   ${file}`;
  const maps = {
    glibc: [line('/usr/bin/node'), line('/usr/lib/x86_64-linux-gnu/libc.so.6'), line('/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2'), '7ffd0000-7ffd1000 rw-p 00000000 00:00 0   [stack]'],
    alpine: [line('/usr/local/bin/node'), line('/usr/lib/libstdc++.so.6.0.32'), line('/lib/ld-musl-x86_64.so.1')],
    // Bun run by Debian's musl loader, with a glibc-named library it was handed.
    'musl loader as the program': [line('/usr/lib/x86_64-linux-musl/libc.so'), line('/opt/shim/libc.so.6'), line('/opt/bun/bun (deleted)')],
    // glibc 2.17 run through its own loader, which names no interpreter.
    'glibc 2.17 through its loader': [line('/opt/sysroot/lib64/ld-2.17.so'), line('/opt/node16/bin/node'), line('/opt/sysroot/lib64/libc-2.17.so')],
    'no C library mapped': [line('/opt/static/app'), '7ffd0000-7ffd1000 rw-p 00000000 00:00 0   [vdso]'],
  };
  const expected = { glibc: 'glibc', 'glibc 2.17 through its loader': 'glibc', alpine: 'musl', 'musl loader as the program': 'musl', 'no C library mapped': null };
  for (const [what, lines] of Object.entries(maps)) assert.equal(libcOfMaps(lines.join('\n')), expected[what], what);
});

const onLinux = { skip: process.platform === 'linux' ? false : 'Linux only' };

test('this process: its own executable names its loader, or its maps decide, and both agree', onLinux, () => {
  const own = elfInterpreter(reader(readFileSync('/proc/self/exe')));
  const probe = processLibc();
  assert.equal(probe.libc, libcOfMaps(readFileSync('/proc/self/maps', 'utf8')));
  if (own === null) {
    // Started through its loader (`ld-musl-x86_64.so.1 bun`, as the musl test host runs Bun): the
    // executable is the loader, which names none.
    assert.equal(probe.from, 'the mapped C library');
  } else {
    assert.equal(typeof own, 'string', 'the running executable names an interpreter');
    assert.equal(probe.from, "the executable's ELF interpreter");
  }
});

// Node.js's permission model denies /proc unless allowed: the runtime's report answers instead.
const permissionFlag = { 20: '--experimental-permission' }[process.versions.node.split('.')[0]] ?? '--permission';
const withPermissionModel = {
  skip:
    process.platform !== 'linux'
      ? 'Linux only'
      : process.versions.bun
        ? 'Bun has no permission model (it takes the flags and reads /proc all the same)'
        : Number(process.versions.node.split('.')[0]) < 20
          ? 'no permission model before Node.js 20'
          : false,
};

test('where /proc may not be read, the runtime says which C library it runs on', withPermissionModel, () => {
  const script = `console.log(JSON.stringify(require(${JSON.stringify(path.join(repo, 'loader/libc.js'))}).processLibc()))`;
  const child = spawnSync(process.execPath, [permissionFlag, `--allow-fs-read=${repo}`, '-e', script], { encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), { libc: processLibc().libc, from: "the runtime's diagnostic report" });
});

// A musl loader file on a glibc system, as Debian's musl packages leave one, in a namespace of its
// own: the overlay on /usr/lib (where /lib points on merged-/usr systems) goes away with it.
function namespaceSkip() {
  if (process.platform !== 'linux' || !['x64', 'arm64'].includes(process.arch)) return 'Linux x64 or arm64 only';
  if (process.env.VSHUFFLE_TEST_EMULATOR) return 'the mount namespace is not tried under an emulator';
  if (processLibc().libc !== 'glibc') return 'this process does not run on glibc';
  const probe = spawnSync('unshare', ['-m', 'mount', '-t', 'tmpfs', 'none', '/mnt'], { encoding: 'utf8' });
  if (probe.error || probe.status !== 0) return `unshare -m with a mount is not permitted here (${(probe.stderr || String(probe.error)).trim()})`;
  return false;
}

test('a musl loader on disk does not turn a glibc process away from the glibc binary', { skip: namespaceSkip() }, () => {
  const scratch = mkdtempSync(path.join(tmpdir(), 'vshuffle-libc-'));
  try {
    mkdirSync(path.join(scratch, 'upper'));
    mkdirSync(path.join(scratch, 'work'));
    const musl = `/usr/lib/ld-musl-${process.arch === 'x64' ? 'x86_64' : 'aarch64'}.so.1`;
    const check = `
      const fs = require('node:fs');
      const diskSaysMusl = fs.readdirSync('/lib').some((name) => name.startsWith('ld-musl-'));
      const addon = require(${JSON.stringify(path.join(repo, 'index.js'))});
      const mapped = fs.readFileSync('/proc/self/maps', 'utf8').split('\\n').filter((l) => /\\.node$/.test(l)).length;
      console.log(JSON.stringify({ diskSaysMusl, mapped, native: mapped > 0 && typeof addon.shuffleList === 'function' }));`;
    const script = [
      `mount -t overlay overlay -o lowerdir=/usr/lib,upperdir=${scratch}/upper,workdir=${scratch}/work /usr/lib`,
      `touch ${musl}`,
      `"$0" -e "$1"`,
      // The loader's own tests, which failed every case before, must pass in there too.
      `"$0" --test --test-reporter=tap ${path.join(repo, 'test/loader.test.mjs')}`,
    ].join(' && ');
    const env = { ...process.env };
    delete env.VALIDATOR_SHUFFLE_FORCE_WASM;
    delete env.VALIDATOR_SHUFFLE_NATIVE_PATH;
    delete env.NODE_TEST_CONTEXT; // the inner runner reports for itself, not to this one
    const child = spawnSync('unshare', ['-m', 'sh', '-c', script, process.execPath, check], { encoding: 'utf8', env, timeout: 180_000 });
    assert.equal(child.status, 0, `${child.stdout}\n${child.stderr}`);
    const report = JSON.parse(child.stdout.split('\n').find((l) => l.startsWith('{')));
    assert.ok(report.diskSaysMusl, 'the old disk check would have said musl here');
    assert.ok(report.native, `the glibc binary is mapped and loaded: ${child.stdout}`);
    assert.match(child.stdout, /^# fail 0$/m);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});

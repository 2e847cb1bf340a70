// The loader's order of places (override, prebuilt binary, local build, WebAssembly build) and its
// messages, each case in a scratch copy of the package laid out for it and loaded in a child process.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os, { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const repo = fileURLToPath(new URL('..', import.meta.url));
const require = createRequire(import.meta.url);
// This process's row of the target table, for the C library it runs on.
const libc = process.platform === 'linux' ? require('../loader/libc.js').processLibc().libc : null;
const prebuilt = require('../targets.js').find(
  (t) => t.platform === process.platform && t.arch === process.arch && t.libc === libc,
)?.file;
const localBuild = 'build/Release/validator_shuffle.node';
// A binary that loads here: this platform's prebuilt one, else the checkout's own build.
const realBinary = [prebuilt, localBuild].map((f) => f && path.join(repo, f)).find((f) => f && existsSync(f));
const scratch = mkdtempSync(path.join(tmpdir(), 'vshuffle-loader-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

const WASM_STUB = "module.exports = { SHUFFLE_ROUNDS_MAINNET: 90, loadedFrom: 'wasm' };\n";
const BROKEN = 'not a shared object\n';

// wine has no junctions (ENOTSUP): a copy of the directory serves the same.
function linkOrCopy(source, target) {
  try {
    symlinkSync(source, target, process.platform === 'win32' ? 'junction' : 'dir');
  } catch {
    cpSync(source, target, { recursive: true });
  }
}

let count = 0;
// files: relative path -> 'real' (the working binary), 'broken', { copy: path in the repository,
// cut: length to keep }, { link: a directory to link to }, or the file's bytes or text.
function layout(files, { withPackageJson = true } = {}) {
  const dir = path.join(scratch, `case-${count++}`);
  mkdirSync(dir, { recursive: true });
  // The loader's own files, as the package ships them.
  for (const file of ['index.js', 'loaded.js', 'targets.js', 'loader']) cpSync(path.join(repo, file), path.join(dir, file), { recursive: true });
  if (withPackageJson) copyFileSync(path.join(repo, 'package.json'), path.join(dir, 'package.json'));
  for (const [file, content] of Object.entries(files)) {
    const target = path.join(dir, file);
    mkdirSync(path.dirname(target), { recursive: true });
    const spec = typeof content === 'object' && !Buffer.isBuffer(content) ? content : {};
    if (content === 'real') copyFileSync(realBinary, target);
    else if (spec.link) linkOrCopy(spec.link, target);
    else if (spec.copy) writeFileSync(target, readFileSync(path.join(repo, spec.copy)).subarray(0, spec.cut));
    else writeFileSync(target, content === 'broken' ? BROKEN : content);
  }
  return dir;
}

// Loads the copy in a child; reports what it got (the stub's marker, the add-on, or the error), the
// warnings it emitted and what validator-shuffle/loaded says.
function load(dir, env = {}) {
  const script = `
    const warnings = [];
    process.on('warning', (w) => warnings.push({ code: w.code, message: w.message }));
    const report = {};
    try {
      const m = require(${JSON.stringify(path.join(dir, 'index.js'))});
      report.loaded = m.loadedFrom || (typeof m.shuffleList === 'function' ? 'native' : '?');
      const { backend, source, fallback } = require(${JSON.stringify(path.join(dir, 'loaded.js'))});
      report.state = { backend, source, fallback: fallback && { file: fallback.file, cause: fallback.cause instanceof Error } };
    } catch (error) {
      Object.assign(report, { error: error.message, code: error.code, hasCause: error.cause instanceof Error });
    }
    setImmediate(() => console.log(JSON.stringify({ ...report, warnings })));`;
  const childEnv = { ...process.env, ...env };
  for (const name of ['VALIDATOR_SHUFFLE_NATIVE_PATH', 'VALIDATOR_SHUFFLE_FORCE_WASM', 'NODE_PATH']) {
    if (!(name in env)) delete childEnv[name];
  }
  // Bun reads no NODE_OPTIONS, but takes the same flags (--no-addons) on its command line.
  const flags = process.versions.bun && env.NODE_OPTIONS ? env.NODE_OPTIONS.split(' ') : [];
  const child = spawnSync(process.execPath, [...flags, '-e', script], { encoding: 'utf8', env: childEnv, timeout: 60_000 });
  assert.equal(child.status, 0, `${child.signal || ""} ${child.stderr}`);
  return JSON.parse(child.stdout.trim().split('\n').pop());
}

// A binary of this platform built for another architecture, where the checkout has one.
const foreignBinary = require('../targets.js')
  .filter((t) => t.platform === process.platform && t.arch !== process.arch)
  .map((t) => t.file)
  .find((file) => existsSync(path.join(repo, file)));

const supported = { skip: prebuilt ? false : `no prebuilt binary is defined for ${process.platform}-${process.arch}` };

test('each place is tried in order, and a place that fails hands over to the next', supported, () => {
  const cases = [
    { name: 'prebuilt first', files: { [prebuilt]: 'real', [localBuild]: 'broken', 'wasm/index.cjs': WASM_STUB }, loaded: 'native' },
    { name: 'local build without a prebuilt', files: { [localBuild]: 'real', 'wasm/index.cjs': WASM_STUB }, loaded: 'native' },
    { name: 'local build after a broken prebuilt', files: { [prebuilt]: 'broken', [localBuild]: 'real' }, loaded: 'native' },
    { name: 'WebAssembly without a binary', files: { 'wasm/index.cjs': WASM_STUB }, loaded: 'wasm' },
    { name: 'WebAssembly after broken binaries', files: { [prebuilt]: 'broken', [localBuild]: 'broken', 'wasm/index.cjs': WASM_STUB }, loaded: 'wasm' },
    { name: 'forced WebAssembly', files: { [prebuilt]: 'real', 'wasm/index.cjs': WASM_STUB }, env: { VALIDATOR_SHUFFLE_FORCE_WASM: '1' }, loaded: 'wasm' },
    { name: 'forcing needs the value 1', files: { [prebuilt]: 'real', 'wasm/index.cjs': WASM_STUB }, env: { VALIDATOR_SHUFFLE_FORCE_WASM: '0' }, loaded: 'native' },
    { name: 'override before everything', files: { [prebuilt]: 'broken', 'wasm/index.cjs': WASM_STUB, 'elsewhere/x.node': 'real' }, env: { VALIDATOR_SHUFFLE_NATIVE_PATH: 'elsewhere/x.node' }, loaded: 'native' },
  ];
  for (const c of cases) {
    const dir = layout(c.files);
    const env = { ...c.env };
    if (env.VALIDATOR_SHUFFLE_NATIVE_PATH) env.VALIDATOR_SHUFFLE_NATIVE_PATH = path.join(dir, env.VALIDATOR_SHUFFLE_NATIVE_PATH);
    const result = load(dir, env);
    assert.equal(result.loaded, c.loaded, c.name);
    assert.equal(result.state.backend, c.loaded, `${c.name}: the reported backend`);
  }
});

test('a failed load says what failed and what to do, with the original error as cause', supported, () => {
  const cases = [
    {
      name: 'nothing to load',
      files: {},
      patterns: [/^validator-shuffle: cannot load the native add-on on /, /No prebuilt binary for .* is in this package/, /C\+\+20 compiler/, /`npm run build` in /],
      absent: [/bundle/],
    },
    {
      name: 'a broken prebuilt binary',
      files: { [prebuilt]: 'broken' },
      patterns: [new RegExp(`The binary ${prebuilt} exists but could not be loaded`), /`npm run build`/],
    },
    {
      name: 'a bundle without its binary',
      files: {},
      withPackageJson: false,
      patterns: [/inside a bundle that does not carry its binary/, /--loader:\.node=copy/, /node-loader/, /VALIDATOR_SHUFFLE_NATIVE_PATH/],
      absent: [/compiler/],
    },
    {
      name: 'an override that does not load, though the prebuilt one would',
      files: { [prebuilt]: 'real', 'elsewhere/x.node': 'broken' },
      env: { VALIDATOR_SHUFFLE_NATIVE_PATH: 'elsewhere/x.node' },
      patterns: [/the binary that VALIDATOR_SHUFFLE_NATIVE_PATH names \(.*x\.node\)/, /Cause: /],
    },
    {
      name: 'forced WebAssembly that is not there',
      files: { [prebuilt]: 'real' },
      env: { VALIDATOR_SHUFFLE_FORCE_WASM: '1' },
      patterns: [/VALIDATOR_SHUFFLE_FORCE_WASM=1 asks for the WebAssembly build, which could not be loaded/],
    },
    {
      // As Deno without --allow-read makes it: the build's own coded Error goes out as it is, though
      // its message names a runtime permission.
      name: 'forced WebAssembly that may not read its module',
      files: {
        [prebuilt]: 'real',
        'wasm/index.cjs':
          "const e = new Error('validator-shuffle: reading the WebAssembly build x.wasm was denied: run Deno with --allow-read', " +
          "{ cause: Object.assign(new Error('Requires read access'), { name: 'NotCapable' }) });\n" +
          "e.code = 'ERR_VALIDATOR_SHUFFLE_WASM_DENIED';\nthrow e;\n",
      },
      env: { VALIDATOR_SHUFFLE_FORCE_WASM: '1' },
      patterns: [/^validator-shuffle: reading the WebAssembly build x\.wasm was denied: run Deno with --allow-read$/],
      code: 'ERR_VALIDATOR_SHUFFLE_WASM_DENIED',
    },
    {
      name: 'native add-ons refused by the runtime',
      files: { [prebuilt]: 'real' },
      env: { NODE_OPTIONS: '--no-addons' },
      patterns: [/refused to load a native add-on/, /--no-addons/],
      absent: [/compiler/],
    },
  ];
  for (const c of cases) {
    const dir = layout(c.files, { withPackageJson: c.withPackageJson !== false });
    const env = { ...c.env };
    if (env.VALIDATOR_SHUFFLE_NATIVE_PATH) env.VALIDATOR_SHUFFLE_NATIVE_PATH = path.join(dir, env.VALIDATOR_SHUFFLE_NATIVE_PATH);
    const result = load(dir, env);
    assert.ok(result.error, `${c.name}: loaded ${result.loaded}`);
    for (const pattern of c.patterns) assert.match(result.error, pattern, c.name);
    for (const pattern of c.absent || []) assert.doesNotMatch(result.error, pattern, c.name);
    if (c.code) assert.equal(result.code, c.code, c.name);
    assert.ok(result.hasCause, `${c.name}: cause`);
  }
});

test('the WebAssembly build standing in for the prebuilt binary says so, once, with a code', supported, () => {
  const code = 'VALIDATOR_SHUFFLE_WASM_FALLBACK';
  const cases = [
    {
      name: 'a broken prebuilt binary',
      files: { [prebuilt]: 'broken', 'wasm/index.cjs': WASM_STUB },
      warned: [new RegExp(`the prebuilt binary ${prebuilt} could not be loaded \\(`), /WebAssembly build stands in/, /Reinstall validator-shuffle/, /VALIDATOR_SHUFFLE_FORCE_WASM=1/],
    },
    {
      name: 'a prebuilt binary the package lost',
      files: { 'wasm/index.cjs': WASM_STUB },
      warned: [/could not be loaded \(Cannot find module/, /its package has lost the file/],
    },
    {
      name: 'native add-ons refused',
      files: { [prebuilt]: 'real', 'wasm/index.cjs': WASM_STUB },
      env: { NODE_OPTIONS: '--no-addons' },
      warned: [/could not be loaded/, process.versions.bun ? /Do not pass --no-addons to Bun/ : /Do not pass --no-addons to Node\.js/],
    },
    // glibc reports a binary for another machine as "No such file" too: it is no lost file.
    ...(foreignBinary
      ? [
          {
            name: "another machine's binary",
            files: { [prebuilt]: { copy: foreignBinary }, 'wasm/index.cjs': WASM_STUB },
            warned: [/could not be loaded/, /if the binary still does not load here, build it from source: install a C\+\+20 compiler/],
            unwarned: [/lost the file/],
          },
        ]
      : []),
    { name: 'forced', files: { [prebuilt]: 'real', 'wasm/index.cjs': WASM_STUB }, env: { VALIDATOR_SHUFFLE_FORCE_WASM: '1' } },
    { name: 'a local build standing in (native still)', files: { [prebuilt]: 'broken', [localBuild]: 'real' }, loaded: 'native' },
  ];
  for (const c of cases) {
    const result = load(layout(c.files), c.env);
    assert.equal(result.loaded, c.loaded ?? 'wasm', c.name);
    const ours = result.warnings.filter((w) => w.code === code);
    if (!c.warned) {
      assert.deepEqual(ours, [], `${c.name}: no warning`);
      assert.equal(result.state.fallback, null, `${c.name}: no fallback reported`);
      continue;
    }
    assert.equal(ours.length, 1, `${c.name}: one warning`);
    for (const pattern of c.warned) assert.match(ours[0].message, pattern, c.name);
    for (const pattern of c.unwarned || []) assert.doesNotMatch(ours[0].message, pattern, c.name);
    assert.deepEqual(result.state.fallback, { file: prebuilt, cause: true }, `${c.name}: the fallback reported`);
  }
});

// Each child opens a binary cut short the way an interrupted copy or extraction leaves one; opened,
// such a file kills the process with SIGBUS or loads without its functions.
test('a prebuilt binary that differs from what packing recorded is never opened', supported, () => {
  const { describeFile } = require('../loader/record.js');
  const whole = readFileSync(realBinary);
  const record = JSON.stringify({ [prebuilt]: describeFile(realBinary) });
  const half = whole.length >> 1;
  const cuts = [0, 40, 64, 4096, half, whole.length - 1].map((n) => [`cut at ${n} bytes`, whole.subarray(0, n), new RegExp(`is ${n} bytes long, not the ${whole.length} that the package recorded: cut short`)]);
  const variants = [
    ...cuts,
    // Space reserved for the whole file, then the copy stopped: the size is right, the tail is zeros.
    ['the last 4 KiB never written', Buffer.concat([whole.subarray(0, whole.length - 4096), Buffer.alloc(4096)]), /does not hold the bytes the package recorded/],
    ['another binary of the same size', Buffer.concat([whole.subarray(0, half), Buffer.alloc(whole.length - half, 0x90)]), /does not hold the bytes/],
  ];
  for (const [what, bytes, reason] of variants) {
    const result = load(layout({ [prebuilt]: bytes, 'prebuilds/record.json': record, 'wasm/index.cjs': WASM_STUB }));
    assert.equal(result.loaded, 'wasm', what);
    const ours = result.warnings.filter((w) => w.code === 'VALIDATOR_SHUFFLE_WASM_FALLBACK');
    assert.equal(ours.length, 1, `${what}: one warning`);
    assert.match(ours[0].message, reason, what);
    assert.match(ours[0].message, /Reinstall validator-shuffle to restore the file/, what);
  }

  // The recorded binary itself loads; a damaged one with nothing after it says what to do.
  assert.equal(load(layout({ [prebuilt]: 'real', 'prebuilds/record.json': record, 'wasm/index.cjs': WASM_STUB })).loaded, 'native');
  const alone = load(layout({ [prebuilt]: whole.subarray(0, half), 'prebuilds/record.json': record }));
  assert.match(alone.error, new RegExp(`The binary ${prebuilt} is damaged; reinstall validator-shuffle`));
  assert.ok(alone.hasCause);
});

// Without a record to go by, the binary's own headers decide: every file the loader opens is checked
// against the length its headers give, whether the record is missing, unreadable or silent about
// it, and for the binary VALIDATOR_SHUFFLE_NATIVE_PATH names or a build from source.
test('a binary cut short is never opened, with or without a record', supported, () => {
  const whole = readFileSync(realBinary);
  const half = whole.length >> 1;
  const damages = [
    ['cut at 100 bytes', whole.subarray(0, 100)],
    ['cut at 4096 bytes', whole.subarray(0, 4096)],
    ['cut in half', whole.subarray(0, half)],
    ['one byte short', whole.subarray(0, whole.length - 1)],
    ['the last 4 KiB never written', Buffer.concat([whole.subarray(0, whole.length - 4096), Buffer.alloc(4096)])],
  ];
  const records = [
    ['no record', {}],
    ['a damaged record', { 'prebuilds/record.json': '{"prebuilds/' }],
    ['a record without the entry', { 'prebuilds/record.json': '{}' }],
  ];
  const reason = /is cut short or damaged \(an interrupted copy or extraction\?\): it holds \d+ bytes, and /;
  for (const [what, bytes] of damages) {
    for (const [recordName, recordFiles] of records) {
      const name = `${what}, ${recordName}`;
      const result = load(layout({ [prebuilt]: bytes, ...recordFiles, 'wasm/index.cjs': WASM_STUB }));
      assert.equal(result.loaded, 'wasm', name);
      const ours = result.warnings.filter((w) => w.code === 'VALIDATOR_SHUFFLE_WASM_FALLBACK');
      assert.equal(ours.length, 1, `${name}: one warning`);
      assert.match(ours[0].message, reason, name);
      assert.match(ours[0].message, /Reinstall validator-shuffle to restore the file/, name);
    }

    const elsewhere = layout({ 'elsewhere/x.node': bytes });
    const override = load(elsewhere, { VALIDATOR_SHUFFLE_NATIVE_PATH: path.join(elsewhere, 'elsewhere/x.node') });
    assert.match(override.error, /the binary that VALIDATOR_SHUFFLE_NATIVE_PATH names/, `${what}: the override`);
    assert.match(override.error, reason, `${what}: the override`);
    assert.equal(override.code, undefined, `${what}: the override`);
    assert.ok(override.hasCause, `${what}: the override's cause`);

    const local = load(layout({ [localBuild]: bytes, 'wasm/index.cjs': WASM_STUB }));
    assert.equal(local.loaded, 'wasm', `${what}: a build from source`);
    const cut = load(layout({ [localBuild]: bytes }));
    assert.match(cut.error, reason, `${what}: a build from source, alone`);
    assert.match(cut.error, /The build .* is damaged; build it again \(`npm run build`\)/, `${what}: a build from source, alone`);
  }
  // The whole binary passes, and so does a file that is no binary at all: the runtime refuses that.
  assert.equal(load(layout({ [prebuilt]: 'real', 'prebuilds/record.json': '{}', 'wasm/index.cjs': WASM_STUB })).loaded, 'native');
  assert.match(load(layout({ [prebuilt]: 'broken' })).error, /exists but could not be loaded/);
});

// The formats of the other platforms' binaries, as their headers lay them out: each whole, and cut
// inside what its headers place in it.
test('the header check reads ELF, PE and Mach-O files', () => {
  const { checkHeaders } = require('../loader/binary.js');
  const file = (size, fields) => {
    const bytes = Buffer.alloc(size, 0x5a);
    for (const [at, width, value, big] of fields) {
      if (width === 'ascii') bytes.write(value, at, 'latin1');
      else if (width === 2) bytes.writeUInt16LE(value, at);
      else if (width === 8) bytes.writeBigUInt64LE(BigInt(value), at);
      else if (big) bytes.writeUInt32BE(value, at);
      else bytes.writeUInt32LE(value, at);
    }
    return bytes;
  };
  // A PE file with one section of 4096 bytes at 512; its tables right after the DOS header.
  const pe = file(4608, [[0, 'ascii', 'MZ'], [0x3c, 4, 0x40], [0x40, 'ascii', 'PE\0\0'], [0x46, 2, 1], [0x4c, 4, 0], [0x54, 2, 0], [0x58 + 16, 4, 4096], [0x58 + 20, 4, 512]]);
  // The same with a COFF symbol table of two entries after the section, then its string table.
  const peSymbols = file(4656, [[0, 'ascii', 'MZ'], [0x3c, 4, 0x40], [0x40, 'ascii', 'PE\0\0'], [0x46, 2, 1], [0x4c, 4, 4608], [0x50, 4, 2], [0x54, 2, 0], [0x58 + 16, 4, 4096], [0x58 + 20, 4, 512], [4644, 4, 12]]);
  // Mach-O, 64 and 32 bits, with one segment over the whole file.
  const machO64 = file(8192, [[0, 4, 0xfeedfacf], [16, 4, 1], [20, 4, 72], [32, 4, 0x19], [36, 4, 72], [32 + 0x28, 8, 0], [32 + 0x30, 8, 8192]]);
  const machO32 = file(8192, [[0, 4, 0xfeedface], [16, 4, 1], [20, 4, 56], [28, 4, 0x1], [32, 4, 56], [28 + 0x20, 4, 0], [28 + 0x24, 4, 8192]]);
  // A universal file with one slice at 4096.
  const fat = file(8192, [[0, 4, 0xcafebabe, true], [4, 4, 1, true], [8 + 8, 4, 4096, true], [8 + 12, 4, 4096, true]]);
  const cases = [
    ['PE', pe, 3000, /section 0 ends at byte 4608/],
    ['PE with symbols', peSymbols, 4650, /its string table ends at byte 4656/],
    ['Mach-O 64', machO64, 5000, /the segment of load command 0 ends at byte 8192/],
    ['Mach-O 32', machO32, 5000, /the segment of load command 0 ends at byte 8192/],
    ['universal', fat, 6000, /its slice 0 ends at byte 8192/],
    ...(realBinary && process.platform === 'linux' ? [['ELF', readFileSync(realBinary), 4096, /its section headers end at byte/]] : []),
    ['empty', Buffer.alloc(0), 0, /it holds 0 bytes, and that is too few for any binary/],
  ];
  const dir = mkdtempSync(path.join(scratch, 'formats-'));
  for (const [name, whole, cut, reason] of cases) {
    const at = path.join(dir, name);
    if (whole.length > 0) {
      writeFileSync(at, whole);
      assert.equal(checkHeaders(at), null, `${name}: whole`);
    }
    writeFileSync(at, whole.subarray(0, cut));
    const damage = checkHeaders(at, name);
    assert.equal(damage?.code, 'VALIDATOR_SHUFFLE_DAMAGED_BINARY', `${name}: cut at ${cut}`);
    assert.match(damage.message, reason, name);
    assert.match(damage.message, new RegExp(`^${name} is cut short or damaged .*: it holds ${cut} bytes, and `), name);
  }
  // A PE file whose tail was never written keeps its size: the zeros where its string table's length
  // stood give it away (a MinGW binary ends with that table).
  const unwritten = Buffer.from(peSymbols).fill(0, 4600);
  writeFileSync(path.join(dir, 'unwritten'), unwritten);
  assert.match(checkHeaders(path.join(dir, 'unwritten'), 'unwritten')?.message ?? '', /its string table at byte 4644 has no length/);
  // Text, or a file of another kind, is for the runtime to refuse.
  writeFileSync(path.join(dir, 'text'), BROKEN);
  assert.equal(checkHeaders(path.join(dir, 'text')), null);
});

// Add-ons whose registration goes wrong: one throws, as a failed registration does; the other hands
// back a part of the table without a word, as Deno did when it dropped that exception. Neither may
// pass for the add-on: the next place loads, with the fallback warning, or the load fails.
const stubSource = {
  throwing: 'napi_throw_error(env, "EFAKE", "registration failed"); return exports;',
  partial:
    'napi_value f; napi_create_function(env, "shuffleList", NAPI_AUTO_LENGTH, noop, NULL, &f); ' +
    'napi_set_named_property(env, exports, "shuffleList", f); return exports;',
};
function buildStubs() {
  if (process.platform !== 'linux') return null;
  const dir = mkdtempSync(path.join(scratch, 'stubs-'));
  let include;
  try {
    include = require('node-api-headers').include_dir;
  } catch {
    return null;
  }
  const built = {};
  for (const [name, body] of Object.entries(stubSource)) {
    const source = path.join(dir, `${name}.c`);
    writeFileSync(
      source,
      '#include <node_api.h>\nstatic napi_value noop(napi_env env, napi_callback_info info) { (void)env; (void)info; return NULL; }\n' +
        `NAPI_MODULE_INIT() { ${body} }\n`,
    );
    const out = path.join(dir, `${name}.node`);
    const cc = spawnSync('cc', ['-shared', '-fPIC', '-o', out, `-I${include}`, source], { encoding: 'utf8' });
    if (cc.status !== 0) return null;
    built[name] = readFileSync(out);
    // Under an emulator the machine's compiler builds for the machine, not for this process.
    const machine = { x64: 62, arm64: 183, ppc64: 21, s390x: 22 }[process.arch];
    const elf = built[name];
    if ((elf[5] === 2 ? elf.readUInt16BE(18) : elf.readUInt16LE(18)) !== machine) return null;
  }
  return built;
}
const stubs = prebuilt && process.platform === 'linux' ? buildStubs() : null;

test('a registration that fails hands back no part of an export object', { skip: stubs ? false : 'needs a C compiler for this process, and Linux' }, () => {
  for (const [name, bytes] of Object.entries(stubs)) {
    const cause = name === 'throwing' ? /registration failed/ : /export object lacks SHUFFLE_ROUNDS_MINIMAL, SHUFFLE_ROUNDS_MAINNET, unshuffleList, /;
    const fellBack = load(layout({ [prebuilt]: bytes, 'wasm/index.cjs': WASM_STUB }));
    assert.equal(fellBack.loaded, 'wasm', name);
    const ours = fellBack.warnings.filter((w) => w.code === 'VALIDATOR_SHUFFLE_WASM_FALLBACK');
    assert.equal(ours.length, 1, `${name}: one warning`);
    assert.match(ours[0].message, cause, name);

    const alone = load(layout({ [prebuilt]: bytes }));
    assert.match(alone.error, /^validator-shuffle: cannot load the native add-on on /, name);
    assert.match(alone.error, cause, name);
    assert.ok(alone.hasCause, name);

    const dir = layout({ 'elsewhere/x.node': bytes });
    const override = load(dir, { VALIDATOR_SHUFFLE_NATIVE_PATH: path.join(dir, 'elsewhere/x.node') });
    assert.match(override.error, /the binary that VALIDATOR_SHUFFLE_NATIVE_PATH names/, name);
    assert.match(override.error, cause, name);
  }
});

// The real WebAssembly build in the copy, with its .wasm files cut to `cut` bytes if given, and its
// @emnapi dependencies where the copy resolves them, unless `deps` is false.
function wasmBuild({ cut, deps = true } = {}) {
  const files = {};
  for (const name of readdirSync(path.join(repo, 'wasm')).filter((n) => n.endsWith('.cjs'))) files[`wasm/${name}`] = { copy: `wasm/${name}` };
  for (const file of ['wasm/validator_shuffle.wasm', 'wasm/validator_shuffle.simd.wasm']) files[file] = { copy: file, cut };
  if (deps) files['node_modules/@emnapi'] = { link: path.join(repo, 'node_modules/@emnapi') };
  return files;
}

const withWasm = {
  skip: !prebuilt
    ? `no prebuilt binary is defined for ${process.platform}-${process.arch}`
    : os.endianness() === 'BE'
      ? 'on a big-endian host the WebAssembly build refuses before anything else (test/wasm-loader.test.mjs)'
      : !existsSync(path.join(repo, 'wasm/validator_shuffle.simd.wasm'))
        ? 'the WebAssembly build is not built here (npm run build:wasm)'
        : false,
};

test('a WebAssembly build that is there but fails is named with its cause, never called absent', withWasm, () => {
  const absent = /neither a build from source nor the WebAssembly build is present/;
  const cases = [
    {
      name: '@emnapi missing, no binary',
      files: wasmBuild({ deps: false }),
      patterns: [/^validator-shuffle: cannot load the native add-on on /, /The WebAssembly build could not be loaded either: Cannot find module '@emnapi\/core'/, /needs @emnapi\/core, a dependency of validator-shuffle that is not installed/, /npm install validator-shuffle/],
      absent: [absent],
    },
    {
      name: '@emnapi missing, forced',
      files: { [prebuilt]: 'real', ...wasmBuild({ deps: false }) },
      env: { VALIDATOR_SHUFFLE_FORCE_WASM: '1' },
      patterns: [/^validator-shuffle: VALIDATOR_SHUFFLE_FORCE_WASM=1 asks for the WebAssembly build, which could not be loaded/, /Cause: Cannot find module '@emnapi\/core'/, /needs @emnapi\/core/],
    },
    {
      name: 'the .wasm files cut short, no binary',
      files: wasmBuild({ cut: 100 }),
      patterns: [/^validator-shuffle: cannot load the native add-on on /, /The WebAssembly build could not be loaded either: /],
      absent: [absent],
    },
    {
      name: 'the .wasm files cut short, forced',
      files: { [prebuilt]: 'real', ...wasmBuild({ cut: 100 }) },
      env: { VALIDATOR_SHUFFLE_FORCE_WASM: '1' },
      patterns: [/^validator-shuffle: /, /WebAssembly|\.wasm/],
      // The WebAssembly build's own coded error, as it threw it.
      code: 'ERR_VALIDATOR_SHUFFLE_WASM_INVALID',
    },
    {
      name: 'a damaged binary, and @emnapi missing',
      files: { [prebuilt]: { copy: path.relative(repo, realBinary), cut: 4096 }, 'prebuilds/record.json': JSON.stringify({ [prebuilt]: createRequire(import.meta.url)('../loader/record.js').describeFile(realBinary) }), ...wasmBuild({ deps: false }) },
      patterns: [new RegExp(`The binary ${prebuilt} is damaged; reinstall validator-shuffle`), /needs @emnapi\/core/, /`npm run build` in /],
    },
    {
      name: 'nothing at all',
      files: {},
      patterns: [absent],
    },
  ];
  for (const c of cases) {
    const result = load(layout(c.files), c.env);
    assert.ok(result.error, `${c.name}: loaded ${result.loaded}`);
    for (const pattern of c.patterns) assert.match(result.error, pattern, c.name);
    for (const pattern of c.absent || []) assert.doesNotMatch(result.error, pattern, c.name);
    if (c.code) assert.equal(result.code, c.code, c.name);
    assert.ok(result.hasCause, `${c.name}: the original error as cause`);
  }
});

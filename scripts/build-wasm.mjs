#!/usr/bin/env node
// Builds the WebAssembly form of the add-on from the same sources as the native one, with clang for
// wasm32-wasi and emnapi's Node-API library, then bundles the browser entry.
//
//   wasm/validator_shuffle.wasm        baseline WebAssembly 1.0 (no SIMD): the portable kernels
//   wasm/validator_shuffle.simd.wasm   with SIMD128 kernels beside the portable ones
//   wasm/browser.mjs                   the self-contained browser module (emnapi bundled in)
//   wasm/browser-worker.mjs            the module worker its async calls run on, self-contained too
//   wasm/browser-consensus.mjs         validator-shuffle/consensus for browsers, over wasm/browser.mjs
//
// Engines cannot probe for SIMD inside one module (a module with an unknown instruction does not
// validate at all), so there are two builds and the loader picks one with WebAssembly.validate.
//
// Usage: node scripts/build-wasm.mjs [--if-toolchain]
//   --if-toolchain  print a note and succeed when clang cannot target wasm32-wasi (a clone's
//                   `npm install` on a machine without the toolchain); packing always requires it.
//   CXX_WASM=...    the clang++ to use (default: clang++-14, else clang++)
//   JOBS=N          parallel compiles (default: the number of CPUs, at most 4)
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { availableParallelism, cpus } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { isaLibraries, readBuildInputs } from './build-inputs.mjs';

const root = path.resolve(fileURLToPath(new URL('..', import.meta.url)));
const outDir = path.join(root, 'wasm');
const objRoot = path.join(root, 'build-wasm');
const optional = process.argv.includes('--if-toolchain');

// Linear memory is imported, so the loader sets its limits; the linker lays out data and stack in
// the same initial size the loader starts from.
const { INITIAL_MEMORY_PAGES } = createRequire(import.meta.url)('../wasm/runtime.cjs');
const STACK_SIZE = 256 * 1024;

function fail(message) {
  console.error(`build-wasm: ${message}`);
  process.exit(1);
}

function findCompiler() {
  const candidates = process.env.CXX_WASM ? [process.env.CXX_WASM] : ['clang++-14', 'clang++'];
  for (const cxx of candidates) {
    const probe = spawnSync(
      cxx,
      ['--target=wasm32-wasi', '--sysroot=/usr', '-fno-exceptions', '-x', 'c++', '-E', '-', '-o', '/dev/null'],
      { input: '#include <cstring>\n#include <new>\n', encoding: 'utf8' },
    );
    if (probe.status === 0) return cxx;
  }
  return null;
}

function run(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'inherit', 'inherit'] });
    child.on('error', reject);
    child.on('exit', (code, signal) =>
      code === 0 ? resolve() : reject(new Error(`${path.basename(command)} failed (${signal ?? code}): ${args.at(-1)}`)),
    );
  });
}

async function runAll(jobs, tasks) {
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) await tasks[next++]();
  };
  await Promise.all(Array.from({ length: Math.min(jobs, tasks.length) }, worker));
}

const emnapiDir = path.dirname(fileURLToPath(import.meta.resolve('emnapi/package.json')));

// The same files and common flags as the native builds (src/sources.json); the SIMD build adds the
// wasm32 instruction-set libraries and builds every file with their flags, since an engine
// validates a module as a whole.
const inputs = readBuildInputs();
const commonFlags = [
  '--target=wasm32-wasi',
  '--sysroot=/usr',
  ...inputs.cflags,
  '-fno-rtti',
  ...inputs.defines.map((define) => `-D${define}`),
  '-DBUILDING_NODE_EXTENSION',
  ...inputs.include_dirs.map((dir) => `-I${path.join(root, dir)}`),
  `-I${path.join(emnapiDir, 'include/node')}`,
];

const baseSources = [...inputs.binding_sources, ...inputs.core_sources];
const simdLibraries = isaLibraries(inputs, 'wasm32');
const variants = [
  { name: 'validator_shuffle', flags: [], sources: baseSources },
  {
    name: 'validator_shuffle.simd',
    flags: simdLibraries.flatMap((library) => [...(library.defines ?? []).map((d) => `-D${d}`), ...library.cflags]),
    sources: [...new Set([...baseSources, ...simdLibraries.flatMap((library) => library.sources)])],
  },
];

async function buildVariant(cxx, variant, jobs) {
  const { sources } = variant;
  const objDir = path.join(objRoot, variant.name);
  mkdirSync(objDir, { recursive: true });
  const objects = sources.map((source) => path.join(objDir, source.replace(/[/\\]/g, '_').replace(/\.cpp$/, '.o')));
  await runAll(
    jobs,
    sources.map((source, i) => () => run(cxx, [...commonFlags, ...variant.flags, '-c', '-o', objects[i], path.join(root, source)])),
  );
  const output = path.join(outDir, `${variant.name}.wasm`);
  await run(cxx, [
    ...commonFlags,
    ...variant.flags,
    '-mexec-model=reactor',
    `-L${path.join(emnapiDir, 'lib/wasm32-wasi')}`,
    '-Wl,--import-memory',
    `-Wl,--initial-memory=${INITIAL_MEMORY_PAGES * 65536}`,
    `-Wl,-z,stack-size=${STACK_SIZE}`,
    '-Wl,--export=napi_register_wasm_v1',
    '-Wl,--export-if-defined=node_api_module_get_api_version_v1',
    '-Wl,--export=malloc',
    '-Wl,--export=free',
    '-Wl,--export-table',
    '-Wl,--import-undefined',
    '-Wl,--strip-all',
    '-o',
    output,
    ...objects,
    // Async work comes from the JavaScript side: it runs on the same thread where there are none.
    '-lemnapi-basic',
  ]);
  return output;
}

function checkImports(file) {
  const module = new WebAssembly.Module(readFileSync(file));
  const wasi = WebAssembly.Module.imports(module)
    .filter((entry) => entry.module === 'wasi_snapshot_preview1')
    .map((entry) => entry.name);
  const allowed = new Set(['fd_write', 'fd_seek', 'fd_close', 'environ_get', 'environ_sizes_get', 'proc_exit']);
  const extra = wasi.filter((name) => !allowed.has(name));
  // The loader stubs exactly these; anything more would need a real WASI layer in browsers.
  if (extra.length) fail(`${path.basename(file)} imports WASI functions the loader does not provide: ${extra.join(', ')}`);
}

// The page's module and its worker's: each self-contained, so that a page can import it from a
// static server with no import map, and a bundler needs to resolve nothing inside them.
const browserBundles = [
  ['browser-entry.mjs', 'browser.mjs'],
  ['browser-worker-entry.mjs', 'browser-worker.mjs'],
];
const consensusBundle = ['browser-consensus-entry.mjs', 'browser-consensus.mjs'];

async function bundleBrowserEntry() {
  let esbuild;
  try {
    esbuild = await import('esbuild');
  } catch {
    fail('esbuild is missing: run npm install in the checkout');
  }
  for (const [entry, output] of browserBundles) {
    const result = await esbuild.build({
      entryPoints: [path.join(outDir, entry)],
      outfile: path.join(outDir, output),
      bundle: true,
      format: 'esm',
      platform: 'browser',
      target: 'es2022',
      minify: true,
      legalComments: 'eof',
      metafile: true,
      logLevel: 'warning',
    });
    const external = Object.values(result.metafile.outputs).flatMap((out) => out.imports.filter((i) => i.external));
    if (external.length) fail(`wasm/${output} imports ${external.map((i) => i.path).join(', ')}`);
  }
  // validator-shuffle/consensus imports the page's module rather than a copy of it, so that a page
  // that imports both has one instance.
  const result = await esbuild.build({
    entryPoints: [path.join(outDir, consensusBundle[0])],
    outfile: path.join(outDir, consensusBundle[1]),
    bundle: true,
    format: 'esm',
    platform: 'browser',
    target: 'es2022',
    external: ['./browser.mjs'],
    legalComments: 'eof',
    metafile: true,
    logLevel: 'warning',
  });
  const imports = Object.values(result.metafile.outputs).flatMap((out) => out.imports.filter((i) => i.external));
  if (imports.some((i) => i.path !== './browser.mjs')) fail(`wasm/${consensusBundle[1]} imports ${imports.map((i) => i.path).join(', ')}`);
}

function newestInput(sources) {
  const inputs = [
    'scripts/build-inputs.mjs',
    'scripts/build-wasm.mjs',
    ...readdirSync(outDir)
      .filter((name) => name.endsWith('.cjs') || name.endsWith('-entry.mjs'))
      .map((name) => `wasm/${name}`),
    ...readdirSync(path.join(root, 'consensus')).map((name) => `consensus/${name}`),
    ...sources,
  ].map((file) => path.join(root, file));
  const walk = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
      entry.isDirectory() ? walk(path.join(dir, entry.name)) : [path.join(dir, entry.name)],
    );
  inputs.push(...walk(path.join(root, 'src')), path.join(emnapiDir, 'package.json'));
  return Math.max(...inputs.map((file) => statSync(file).mtimeMs));
}

function outputsUpToDate(sources) {
  const outputs = [
    ...variants.map((v) => path.join(outDir, `${v.name}.wasm`)),
    ...browserBundles.map(([, output]) => path.join(outDir, output)),
    path.join(outDir, consensusBundle[1]),
  ];
  if (!outputs.every((file) => existsSync(file))) return false;
  return Math.min(...outputs.map((file) => statSync(file).mtimeMs)) > newestInput(sources);
}

async function main() {
  const cxx = findCompiler();
  if (!cxx) {
    const message =
      'no clang that targets wasm32-wasi (Debian: clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 ' +
      'libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32)';
    if (optional) {
      console.warn(`build-wasm: skipped: ${message}`);
      return;
    }
    fail(message);
  }
  const sources = [...new Set(variants.flatMap((variant) => variant.sources))];
  // `npm pack` runs both prepack and prepare; the second finds everything built.
  if (outputsUpToDate(sources)) {
    console.log('build-wasm: up to date');
    return;
  }
  const jobs = Math.max(1, Math.min(16, Number(process.env.JOBS) || Math.min(4, availableParallelism?.() ?? cpus().length)));
  rmSync(objRoot, { recursive: true, force: true });
  const started = Date.now();
  for (const variant of variants) {
    const file = await buildVariant(cxx, variant, jobs);
    checkImports(file);
    console.log(`build-wasm: ${path.relative(root, file)}, ${statSync(file).size} bytes`);
  }
  await bundleBrowserEntry();
  console.log(`build-wasm: wasm/browser.mjs, wasm/browser-worker.mjs, wasm/browser-consensus.mjs; ${((Date.now() - started) / 1000).toFixed(1)} s with ${cxx}, ${jobs} jobs`);
}

main().catch((error) => fail(error.message));

// Builds and runs the native benchmark program (bench/native). Every failure comes back as a note
// for the caller to print, so a machine without cmake or a compiler still gets the other tables.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const sourceDir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'native');
// Beside node-gyp's build/, which its clean step and npm pack wipe.
const buildDir = path.join(sourceDir, '..', '..', 'build-native', 'bench');
const program = path.join(buildDir, process.platform === 'win32' ? 'Release/bench_core.exe' : 'bench_core');
const probePath = path.join(buildDir, process.platform === 'win32' ? 'Release/bench_probe.node' : 'bench_probe.node');

// Node's own headers, for the probe module: where node-gyp was told to look, else beside this node.
function nodeIncludeDir() {
  const candidates = [
    process.env.npm_config_nodedir && path.join(process.env.npm_config_nodedir, 'include', 'node'),
    path.resolve(process.execPath, '..', '..', 'include', 'node'),
  ].filter(Boolean);
  return candidates.find((dir) => existsSync(path.join(dir, 'node_api.h')));
}

function run(command, args, timeoutMs) {
  const r = spawnSync(command, args, { encoding: 'utf8', timeout: timeoutMs, maxBuffer: 64 << 20 });
  return { ok: !r.error && r.status === 0, out: r.stdout ?? '', err: r.stderr ?? '', error: r.error };
}

function lastLines(text, count = 6) {
  return text
    .split('\n')
    .filter((l) => l.trim() !== '')
    .slice(-count)
    .map((l) => `    ${l}`)
    .join('\n');
}

export function buildNative() {
  if (!run('cmake', ['--version'], 10_000).ok) return { note: 'cmake not found' };
  // Configuring every time is cheap once configured, and heals a build directory left by a failed run.
  const include = nodeIncludeDir();
  const configure = run(
    'cmake',
    ['-S', sourceDir, '-B', buildDir, '-DCMAKE_BUILD_TYPE=Release', ...(include ? [`-DNODE_INCLUDE_DIR=${include}`] : [])],
    120_000,
  );
  if (!configure.ok) return { note: `cmake configure failed:\n${lastLines(configure.err || configure.out)}` };
  const jobs = process.env.JOBS ?? String(os.availableParallelism?.() ?? os.cpus().length);
  const build = run('cmake', ['--build', buildDir, '--config', 'Release', '-j', jobs], 240_000);
  if (!build.ok) return { note: `native build failed:\n${lastLines(build.err || build.out)}` };
  return { program };
}

// The core as a Node-API module in this process (bench/native/probe.cpp), or a note saying why not.
export function loadProbe(built) {
  if (built.note) return { note: built.note };
  if (!existsSync(probePath)) return { note: "Node's headers (node_api.h) were not found, so the probe was not built" };
  try {
    return { probe: createRequire(import.meta.url)(probePath) };
  } catch (error) {
    return { note: `the probe did not load: ${error.message}` };
  }
}

function parseLines(text) {
  return text
    .split('\n')
    .filter((l) => l.startsWith('{'))
    .map((l) => JSON.parse(l));
}

export function nativeSetup(built) {
  const r = run(built.program, ['--info'], 60_000);
  if (!r.ok) return { note: `bench_core --info failed:\n${lastLines(r.err || String(r.error ?? ''))}` };
  return parseLines(r.out).find((l) => l.kind === 'setup') ?? { note: 'bench_core --info printed no setup line' };
}

export function nativeCases(built, extraArgs = []) {
  const r = run(built.program, extraArgs, 240_000);
  if (!r.ok) return { note: `bench_core failed:\n${lastLines(r.err || String(r.error ?? ''))}` };
  return { cases: parseLines(r.out).filter((l) => l.kind === 'case') };
}

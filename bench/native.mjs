// Builds and runs the native benchmark program (bench/native). Every failure comes back as a note
// for the caller to print, so a machine without cmake or a compiler still gets the other tables.
import { spawnSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const sourceDir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'native');
const buildDir = path.join(sourceDir, 'build');
const program = path.join(buildDir, process.platform === 'win32' ? 'Release/bench_core.exe' : 'bench_core');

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
  const configure = run('cmake', ['-S', sourceDir, '-B', buildDir, '-DCMAKE_BUILD_TYPE=Release'], 120_000);
  if (!configure.ok) return { note: `cmake configure failed:\n${lastLines(configure.err || configure.out)}` };
  const jobs = String(os.availableParallelism?.() ?? os.cpus().length);
  const build = run('cmake', ['--build', buildDir, '--config', 'Release', '-j', jobs], 240_000);
  if (!build.ok) return { note: `native build failed:\n${lastLines(build.err || build.out)}` };
  return { program };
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

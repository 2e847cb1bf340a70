// What the figures were measured on: the CPU, the kernels the core picks, the add-on binary.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

export function cpuModel() {
  let model = os.cpus()[0]?.model?.trim() || 'unknown CPU';
  try {
    model = /^model name\s*:\s*(.+)$/m.exec(readFileSync('/proc/cpuinfo', 'utf8'))?.[1]?.trim() ?? model;
  } catch {
    // No /proc/cpuinfo: os.cpus() has to do.
  }
  return model;
}

export function cpuDescription() {
  let flags = '';
  try {
    const info = readFileSync('/proc/cpuinfo', 'utf8');
    const present = new Set((/^(?:flags|Features)\s*:\s*(.+)$/m.exec(info)?.[1] ?? '').split(/\s+/));
    const has = (f) => (present.has(f) ? 'yes' : 'no');
    if (process.arch === 'x64') flags = `; SHA-NI ${has('sha_ni')}, AVX2 ${has('avx2')}, AVX-512 ${has('avx512f')}`;
    if (process.arch === 'arm64') flags = `; SHA2 ${has('sha2')}, ASIMD ${has('asimd')}`;
  } catch {
    // No /proc/cpuinfo: no flags.
  }
  return `${cpuModel()} (${os.cpus().length} logical CPUs${flags})`;
}

function addonBinary(root, addonOption) {
  if (addonOption) return path.resolve(addonOption);
  try {
    return createRequire(path.join(root, 'index.js'))('node-gyp-build').resolve(root);
  } catch {
    return path.join(root, 'build', 'Release', 'validator_shuffle.node');
  }
}

// The add-on binary may predate sources that others have changed since; its figures are then not
// those of the native table, which is always built from the current sources.
function addonIsStale(root, binary) {
  let newest = 0;
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(p);
      else newest = Math.max(newest, statSync(p).mtimeMs);
    }
  };
  try {
    walk(path.join(root, 'src'));
    return statSync(binary).mtimeMs < newest;
  } catch {
    return false;
  }
}

function describeChoices(items) {
  const describe = (k) => (k.usable ? k.name : `${k.name} [${k.cpu ? 'failed its self-check' : 'not supported here'}]`);
  return items.map(describe).join(', ');
}

// The lines above every run's tables. `setup` is the native program's account of the kernels, or
// null when the run builds no native program.
export function headerLines({ root, addonOption, quick }, setup) {
  const lines = [
    `validator-shuffle benchmarks: node ${process.version}, ${process.platform} ${process.arch}`,
    `CPU: ${cpuDescription()}`,
  ];
  if (setup?.note) {
    lines.push(`SHA-256 kernel and swap walk: unknown (${setup.note.split('\n')[0]})`);
  } else if (setup) {
    lines.push(
      `SHA-256 kernel in use: ${setup.active_kernel}   (compiled: ${describeChoices(setup.kernels)})`,
      `Swap walk in use:      ${setup.active_walk}   (compiled: ${describeChoices(setup.walks)})`,
      '  (as the core picks them at load; the add-on runs the same selection)',
    );
  }
  const threads = process.env.VALIDATOR_SHUFFLE_THREADS;
  const cpus = os.availableParallelism?.() ?? os.cpus().length;
  lines.push(
    `Threads: VALIDATOR_SHUFFLE_THREADS=${threads || '(unset: the default)'}, ${cpus} CPUs usable; ` +
      `load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')} at the start`,
  );
  const binary = addonBinary(root, addonOption);
  lines.push(`Add-on: ${path.relative(root, binary)}`);
  if (addonIsStale(root, binary)) lines.push('Note: the add-on binary is older than src/; rebuild it before reading the figures.');
  if (quick) lines.push('Quick mode: few repetitions, figures are rough.');
  return lines;
}

// What llvm-mca predicts for the 8-lane AVX2 and the 16-lane AVX-512 SHA-256 kernels on a CPU that
// runs the AVX-512 one without SHA-NI (Skylake-SP by default): each kernel file compiled with the
// flags src/sources.json gives it, the function that hashes one group (Avx2Group::hash, Avx512Group::hash) taken
// from the assembly without its return, and that body run as a loop. Every failure comes back as a
// note.
//
//   node bench/mca.mjs [-mcpu=NAME]    prints the commands and the prediction
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const kernels = [
  { name: 'avx2', file: 'src/kernels/sha256/x86/sha256_avx2.cpp', group: 'Avx2Group', lanes: 8 },
  { name: 'avx512', file: 'src/kernels/sha256/x86/sha256_avx512.cpp', group: 'Avx512Group', lanes: 16 },
];

function run(command, args, input) {
  const r = spawnSync(command, args, { cwd: root, encoding: 'utf8', input, maxBuffer: 64 << 20 });
  return { ok: !r.error && r.status === 0, out: r.stdout ?? '', err: r.stderr ?? r.error?.message ?? '' };
}

const found = (candidates, versionArg) => candidates.find((c) => run(c, [versionArg]).ok);

// The instructions of one function in GCC's or clang's assembly output, without directives, labels
// of its own or the return.
function body(assembly, group) {
  const lines = assembly.split('\n');
  const start = lines.findIndex((l) => new RegExp(`^_Z\\S*\\d+${group}4hashE\\S*:$`).test(l));
  if (start < 0) return null;
  const out = [];
  for (const line of lines.slice(start + 1)) {
    if (/^\s*\.cfi_endproc/.test(line) || /^_Z\S*:$/.test(line)) break;
    if (/^\s*\./.test(line) || /^\S.*:$/.test(line) || /^\s*ret/.test(line) || line.trim() === '') continue;
    out.push(line);
  }
  return out.join('\n') + '\n';
}

export function predictDigestCycles({ mcpu = 'skylake-avx512' } = {}) {
  if (process.arch !== 'x64') return { note: 'not an x86-64 machine' };
  const mca = found(['llvm-mca-14', 'llvm-mca'], '--version');
  if (!mca) return { note: 'llvm-mca not found (Debian: llvm-14)' };
  const cxx = process.env.CXX || 'g++';
  const sources = run(process.execPath, ['scripts/build-inputs.mjs', 'flags', 'x64']);
  if (!sources.ok) return { note: `build-inputs.mjs flags x64 failed: ${sources.err.trim()}` };
  const flagsOf = new Map(sources.out.trim().split('\n').map((l) => l.split('\t')));
  const commands = [];
  const results = {};
  for (const k of kernels) {
    const flags = (flagsOf.get(k.file) ?? '').split(' ').filter(Boolean);
    const compile = [...flags, '-S', '-o', '-', k.file];
    const asm = run(cxx, compile);
    if (!asm.ok) return { note: `${cxx} ${compile.join(' ')} failed: ${asm.err.trim().split('\n').pop()}` };
    const text = body(asm.out, k.group);
    if (!text) return { note: `no ${k.group}::hash in the assembly of ${k.file}` };
    const mcaArgs = [`-mcpu=${mcpu}`, '-iterations=100'];
    const r = run(mca, mcaArgs, text);
    const iterations = /Iterations:\s+(\d+)/.exec(r.out);
    const cycles = /Total Cycles:\s+(\d+)/.exec(r.out);
    if (!r.ok || !iterations || !cycles) return { note: `${mca} failed: ${r.err.trim().split('\n').pop()}` };
    results[k.name] = {
      cyclesPerDigest: Number(cycles[1]) / Number(iterations[1]) / k.lanes,
      instructions: text.split('\n').filter(Boolean).length,
      lanes: k.lanes,
    };
    commands.push(`${cxx} ${compile.join(' ')} | (${k.group}::hash without ret) | ${mca} ${mcaArgs.join(' ')}`);
  }
  return { mcpu, commands, ...results, speedup: results.avx2.cyclesPerDigest / results.avx512.cyclesPerDigest };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const mcpu = process.argv.find((a) => a.startsWith('-mcpu='))?.slice('-mcpu='.length);
  const p = predictDigestCycles(mcpu ? { mcpu } : {});
  if (p.note) {
    console.log(`llvm-mca prediction skipped: ${p.note}`);
  } else {
    for (const c of p.commands) console.log(c);
    for (const name of ['avx2', 'avx512'])
      console.log(`${name}: ${p[name].instructions} instructions per ${p[name].lanes} digests, ${p[name].cyclesPerDigest.toFixed(1)} cycles a digest`);
    console.log(`-mcpu=${p.mcpu}: avx512 hashes ${p.speedup.toFixed(2)}x the digests a cycle of avx2`);
  }
}

// `npm run bench -- --chart`: shuffleList time against list size, 2^10 to 2^24 indices at 90 rounds,
// one line each for the native add-on with its default threads and with VALIDATOR_SHUFFLE_THREADS=1
// (one thread), the WebAssembly build and plain JavaScript, drawn as an SVG (docs/shuffle-speed.svg)
// and printed as a table.
//
//   --chart-sizes=A-B   exponents A to B (default 10-24)
//   --chart-out=PATH    where the SVG goes
//
// Each point runs in a child process (bench/chart-point.mjs) whose environment picks the build, and
// the lines take turns at each size, so that the machine's drifts fall on all of them alike.
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { formatRatio, formatTime } from '../harness.mjs';
import { cpuModel } from '../machine.mjs';
import { renderLineChart } from '../svg-chart.mjs';

// Plain JavaScript takes seconds from 2^21 on and grows linearly with the list (every round walks it
// once); past this size its line is carried on from its time per index at this one.
const JS_MEASURED_UP_TO = 21;

// One entry per line, in the legend's order. `env` is what the child gets on top of this process's
// environment, with the variables that choose a build removed.
const lines = (addonOption) => [
  {
    key: 'native-threads',
    label: 'native add-on, default threads',
    column: 'native',
    color: '#1f5fbf',
    kind: 'package',
    env: addonOption ? { VALIDATOR_SHUFFLE_NATIVE_PATH: addonOption } : {},
  },
  {
    key: 'native-one-thread',
    label: 'native add-on, VALIDATOR_SHUFFLE_THREADS=1',
    column: 'native, 1 thread',
    color: '#6aa7f0',
    kind: 'package',
    env: { VALIDATOR_SHUFFLE_THREADS: '1', ...(addonOption ? { VALIDATOR_SHUFFLE_NATIVE_PATH: addonOption } : {}) },
  },
  {
    key: 'wasm',
    label: 'WebAssembly build',
    column: 'WebAssembly',
    color: '#d9822b',
    kind: 'package',
    env: { VALIDATOR_SHUFFLE_FORCE_WASM: '1' },
  },
  {
    key: 'javascript',
    label: 'plain JavaScript (node:crypto SHA-256)',
    column: 'JavaScript',
    color: '#7a7a7a',
    kind: 'javascript',
    env: {},
    measuredUpTo: JS_MEASURED_UP_TO,
  },
];

const CHOOSING = ['VALIDATOR_SHUFFLE_THREADS', 'VALIDATOR_SHUFFLE_FORCE_WASM', 'VALIDATOR_SHUFFLE_NATIVE_PATH'];

function measure(root, line, exponent, budgetMs) {
  const env = { ...process.env };
  for (const name of CHOOSING) delete env[name];
  const child = spawnSync(
    process.execPath,
    [path.join(root, 'bench/chart-point.mjs'), line.kind, String(exponent), String(budgetMs)],
    { encoding: 'utf8', env: { ...env, ...line.env }, maxBuffer: 1 << 20 },
  );
  const json = /^\{.*\}$/m.exec(child.stdout ?? '');
  if (child.status !== 0 || !json) {
    const why = (child.stderr || child.error?.message || 'no output').trim().split('\n')[0];
    return { error: why };
  }
  return JSON.parse(json[0]);
}

function parseSizes(args) {
  const option = [...args].find((a) => a.startsWith('--chart-sizes='));
  const [from, to] = (option?.slice('--chart-sizes='.length) ?? '10-24').split('-').map(Number);
  if (!(Number.isInteger(from) && Number.isInteger(to) && from >= 1 && from <= to && to <= 26)) {
    throw new Error(`--chart-sizes takes two exponents A-B with 1 <= A <= B <= 26, not ${option}`);
  }
  return Array.from({ length: to - from + 1 }, (_, i) => from + i);
}

export default function chart({ root, args, addonOption, quick, rounds, check }) {
  const exponents = parseSizes(args);
  const out = path.resolve(
    [...args].find((a) => a.startsWith('--chart-out='))?.slice('--chart-out='.length) ?? path.join(root, 'docs/shuffle-speed.svg'),
  );
  const budgetMs = quick ? 100 : 1500;
  const series = lines(addonOption && path.resolve(addonOption)).map((line) => ({ ...line, points: [], errors: [] }));

  for (const exponent of exponents) {
    const digests = new Map();
    for (const s of series) {
      if (s.measuredUpTo !== undefined && exponent > s.measuredUpTo) continue;
      const point = measure(root, s, exponent, budgetMs);
      if (point.error) {
        s.errors.push(`2^${exponent}: ${point.error}`);
        continue;
      }
      s.points.push({ exponent, ns: point.ns, samples: point.samples });
      digests.set(s.key, point.digest);
    }
    check(`chart at 2^${exponent}: every line shuffles alike`, new Set(digests.values()).size <= 1);
  }
  // A line past its measured sizes, carried on at its time per index at the last one measured.
  for (const s of series) {
    const last = s.points[s.points.length - 1];
    if (!last || s.measuredUpTo === undefined) continue;
    for (const exponent of exponents.filter((e) => e > last.exponent)) {
      s.points.push({ exponent, ns: last.ns * 2 ** (exponent - last.exponent), estimated: true });
    }
  }

  const drawn = series.filter((s) => s.points.length > 0);
  const estimatedFrom = series.find((s) => s.points.some((p) => p.estimated));
  const notes = [
    'Median of several calls per point, each line in a process of its own, the lines in turn at each size.',
    ...(estimatedFrom
      ? [
          `Dashed, hollow: plain JavaScript past 2^${JS_MEASURED_UP_TO}, not measured (seconds per call) but carried on from its ` +
            `time per index at 2^${JS_MEASURED_UP_TO}.`,
        ]
      : []),
    ...series.filter((s) => s.errors.length).map((s) => `${s.label}: not drawn where it failed (${s.errors[0]}).`),
  ];
  // The ratio a user weighs, said in words: native against the two other ways to run it, at the
  // largest size where all three were measured.
  const byKey = (key) => series.find((s) => s.key === key);
  const at = (s, e) => s?.points.find((p) => p.exponent === e && !p.estimated);
  const compared = [...exponents].reverse().find((e) => at(byKey('native-threads'), e) && at(byKey('javascript'), e) && at(byKey('wasm'), e));
  const speedup = (slow, fast) => formatRatio(at(byKey(slow), compared).ns / at(byKey(fast), compared).ns);
  const ratioLine =
    compared === undefined
      ? []
      : [
          `At 2^${compared}, native runs ${speedup('javascript', 'native-threads')} plain JavaScript's speed and ` +
            `${speedup('wasm', 'native-threads')} WebAssembly's (on one thread: ${speedup('javascript', 'native-one-thread')}, ` +
            `${speedup('wasm', 'native-one-thread')})`,
        ];
  const usable = os.availableParallelism?.() ?? os.cpus().length;
  const threads = process.env.VALIDATOR_SHUFFLE_THREADS;
  const svg = renderLineChart({
    title: `shuffleList time against list size, ${rounds} rounds`,
    subtitle: [
      `${cpuModel()}: ${usable} of its ${os.cpus().length} logical CPUs usable by the run` +
        `${threads ? `, VALIDATOR_SHUFFLE_THREADS=${threads}` : ''}; Node.js ${process.version}, ${process.platform} ${process.arch}`,
      ...ratioLine,
    ],
    xTitle: 'indices in the list',
    yTitle: 'time per call',
    series: drawn,
    notes,
  });
  mkdirSync(path.dirname(out), { recursive: true });
  writeFileSync(out, svg);

  const byExponent = (s, e) => s.points.find((p) => p.exponent === e);
  const fastest = series[0];
  return {
    title: `Speed chart: shuffleList, ${rounds} rounds (median; written to ${out.startsWith(root) ? path.relative(root, out) : out})`,
    header: [['indices', ...series.map((s) => s.column), 'JS / native', 'WebAssembly / native']],
    rows: exponents.map((e) => {
      const js = byExponent(series[series.length - 1], e);
      const native = byExponent(fastest, e);
      return [
        `2^${e}`,
        ...series.map((s) => {
          const p = byExponent(s, e);
          return p ? `${p.estimated ? '~' : ''}${formatTime(p.ns)}` : '-';
        }),
        js && native ? `${js.estimated ? '~' : ''}${formatRatio(js.ns / native.ns)}` : '-',
        byExponent(byKey('wasm'), e) && native ? formatRatio(byExponent(byKey('wasm'), e).ns / native.ns) : '-',
      ];
    }),
    notes: [
      `  ${usable} of ${os.cpus().length} logical CPUs usable by the run.`,
      ...ratioLine.map((line) => `  ${line}`),
      ...(estimatedFrom ? [`  ~: carried on from the time per index at 2^${JS_MEASURED_UP_TO}, not measured.`] : []),
      ...series.filter((s) => s.errors.length).map((s) => `  ${s.label} failed: ${s.errors.join('; ')}`),
    ],
  };
}

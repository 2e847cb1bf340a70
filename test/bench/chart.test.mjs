// The speed chart of `npm run bench -- --chart`, rendered on a small size range: a well-formed SVG
// with one line per build, log axes and the CPU named. Run by .ci/chart.sh.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { cpuModel } from '../../bench/machine.mjs';
import { renderLineChart } from '../../bench/svg-chart.mjs';
import { elements, parseXml, textOf } from '../helpers/xml.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const LINES = ['native-threads', 'native-one-thread', 'wasm', 'javascript'];

test('the XML reader refuses what is not well-formed', () => {
  const cases = [
    ['<svg><g></svg>', /closes <g>/],
    ['<svg width=800/>', /not quoted/],
    ['<svg><text>AT&T</text></svg>', /entity reference/],
    ['<svg x="1" x="2"/>', /given twice/],
    ['<svg/><svg/>', /after the root/],
    ['<svg><text>1 < 2</text></svg>', /element name/],
    ['<svg>', /not closed/],
  ];
  for (const [source, message] of cases) assert.throws(() => parseXml(source), message, source);
  assert.equal(parseXml('<?xml version="1.0"?><!-- c --><svg a="&amp;&#38;"><t>x<b>y</b>z</t></svg>').name, 'svg');
});

test('npm run bench -- --chart on 2^10 to 2^12: one line per build on log axes, the CPU named', () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'validator-shuffle-chart-'));
  try {
    const out = path.join(dir, 'chart.svg');
    const run = spawnSync(process.execPath, [path.join(root, 'bench/run.mjs'), '--chart', '--quick', '--chart-sizes=10-12', `--chart-out=${out}`], {
      encoding: 'utf8',
      timeout: 240_000,
    });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.match(run.stdout, /Results checked/);

    const svg = parseXml(readFileSync(out, 'utf8'));
    assert.equal(svg.name, 'svg');
    assert.equal(svg.attributes.xmlns, 'http://www.w3.org/2000/svg');
    const all = [...elements(svg)];
    const series = all.filter((e) => e.attributes['data-series'] !== undefined);
    assert.deepEqual(series.map((e) => e.attributes['data-series']), LINES);
    for (const line of series) {
      assert.equal(line.children.filter((e) => e.name === 'circle').length, 3, `${line.attributes['data-series']}: a point per size`);
      assert.ok(line.children.some((e) => e.name === 'path'), `${line.attributes['data-series']}: a line`);
    }
    const texts = all.filter((e) => e.name === 'text').map(textOf);
    assert.ok(texts.some((t) => t.includes(cpuModel())), 'the CPU is named');
    for (const label of ['default threads', 'VALIDATOR_SHUFFLE_THREADS=1', 'WebAssembly', 'plain JavaScript']) {
      assert.ok(texts.some((t) => t.includes(label)), `the legend names ${label}`);
    }
    // x: powers of two by exponent (2 and a raised exponent); y: one tick per decade.
    const ticks = (name) => all.find((e) => e.attributes.class === name).children.map(textOf);
    assert.deepEqual(ticks('x-ticks'), ['210', '211', '212']);
    const seconds = { ns: 1e-9, µs: 1e-6, ms: 1e-3, s: 1 };
    const yTicks = ticks('y-ticks').map((t) => {
      const [, value, unit] = /^(\d+(?:\.\d+)?) (ns|µs|ms|s)$/.exec(t);
      return Number(value) * seconds[unit];
    });
    assert.ok(yTicks.length >= 2);
    yTicks.forEach((y, i) => i && assert.ok(Math.abs(y / yTicks[i - 1] - 10) < 1e-9, `y ticks ${yTicks}`));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a line past its measured sizes is drawn dashed and hollow, and the chart says so', () => {
  const svg = parseXml(
    renderLineChart({
      title: 't',
      xTitle: 'x',
      yTitle: 'y',
      notes: ['carried on, not measured'],
      series: [
        { key: 'measured', label: 'm', color: '#000', points: [10, 11, 12].map((exponent) => ({ exponent, ns: 2 ** exponent })) },
        {
          key: 'capped',
          label: 'c',
          color: '#888',
          points: [
            { exponent: 10, ns: 1e6 },
            { exponent: 11, ns: 2e6 },
            { exponent: 12, ns: 4e6, estimated: true },
          ],
        },
      ],
    }),
  );
  const line = (key) => [...elements(svg)].find((e) => e.attributes['data-series'] === key);
  const dashed = (key) => line(key).children.filter((e) => e.name === 'path' && e.attributes['stroke-dasharray']);
  assert.equal(dashed('measured').length, 0);
  assert.equal(dashed('capped').length, 1);
  // The dashed part starts at the last measured point: two points, one segment.
  assert.equal(dashed('capped')[0].attributes.d.split('L').length, 2);
  const hollow = line('capped').children.filter((e) => e.name === 'circle' && e.attributes.fill === '#ffffff');
  assert.equal(hollow.length, 1);
});

// Timing and table printing for the benchmark sections.

function now() {
  return Number(process.hrtime.bigint());
}

export function median(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export function quantile(samples, q) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const lo = Math.floor(at);
  return sorted[lo] + (sorted[Math.min(lo + 1, sorted.length - 1)] - sorted[lo]) * (at - lo);
}

// spread: the interquartile range over the median, a plain measure of how noisy the samples were.
function summarize(samples) {
  const m = median(samples);
  return {
    median: m,
    min: Math.min(...samples),
    reps: samples.length,
    spread: (quantile(samples, 0.75) - quantile(samples, 0.25)) / m,
    samples,
  };
}

// Times several cases round-robin, one sample of each in turn, so that the machine's drifts in speed
// fall on all of them alike. A case is { key, fn, warmups, reps, timesItself }; fn may return a
// promise. With timesItself, fn returns (or resolves to) its own sample in nanoseconds, for cases
// that time only a part of what they do.
export async function timeInterleaved(cases) {
  for (const c of cases) {
    for (let i = 0; i < c.warmups; i++) await c.fn();
  }
  const samples = new Map(cases.map((c) => [c.key, []]));
  const rounds = Math.max(...cases.map((c) => c.reps));
  for (let k = 0; k < rounds; k++) {
    for (const c of cases) {
      if (k >= c.reps) continue;
      const start = now();
      let result = c.fn();
      if (result && typeof result.then === 'function') result = await result;
      samples.get(c.key).push(c.timesItself ? result : now() - start);
    }
  }
  return Object.fromEntries(cases.map((c) => [c.key, summarize(samples.get(c.key))]));
}

export function formatTime(ns) {
  if (ns === undefined || ns === null || Number.isNaN(ns)) return '-';
  const [value, unit] =
    ns >= 1e9 ? [ns / 1e9, 's'] : ns >= 1e6 ? [ns / 1e6, 'ms'] : ns >= 1e3 ? [ns / 1e3, 'µs'] : [ns, 'ns'];
  const digits = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(digits)} ${unit}`;
}

export function formatRatio(r) {
  if (r === undefined || r === null || !Number.isFinite(r)) return '-';
  return `${r.toFixed(r >= 100 ? 0 : r >= 10 ? 1 : 2)}x`;
}

// Prints rows of cells under a title; the first column is left-aligned, the rest right-aligned.
// A header may span columns: { text, span }.
export function printTable(title, headerRows, rows, notes = []) {
  const width = Math.max(...[...headerRows, ...rows].map((r) => r.reduce((n, c) => n + (c?.span ?? 1), 0)));
  const cols = new Array(width).fill(0);
  const cellsOf = (row) => {
    const out = [];
    for (const c of row) {
      if (c && typeof c === 'object') {
        out.push({ text: String(c.text), span: c.span ?? 1 });
      } else {
        out.push({ text: String(c ?? ''), span: 1 });
      }
    }
    return out;
  };
  for (const row of [...headerRows, ...rows]) {
    let at = 0;
    for (const c of cellsOf(row)) {
      if (c.span === 1) cols[at] = Math.max(cols[at], [...c.text].length);
      at += c.span;
    }
  }
  const gap = 3;
  for (const row of [...headerRows, ...rows]) {
    let at = 0;
    for (const c of cellsOf(row)) {
      const spanned = cols.slice(at, at + c.span).reduce((a, b) => a + b, 0) + gap * (c.span - 1);
      if (c.span > 1 && [...c.text].length > spanned) cols[at + c.span - 1] += [...c.text].length - spanned;
      at += c.span;
    }
  }
  const render = (row) => {
    let at = 0;
    const parts = [];
    for (const c of cellsOf(row)) {
      const w = cols.slice(at, at + c.span).reduce((a, b) => a + b, 0) + gap * (c.span - 1);
      const len = [...c.text].length;
      parts.push(at === 0 ? c.text + ' '.repeat(Math.max(0, w - len)) : ' '.repeat(Math.max(0, w - len)) + c.text);
      at += c.span;
    }
    return parts.join(' '.repeat(gap)).trimEnd();
  };
  const lines = [...headerRows.map(render), ...rows.map(render)];
  const rule = '-'.repeat(Math.max(title.length, ...lines.map((l) => [...l].length)));
  console.log(`\n${title}\n${rule}`);
  headerRows.forEach((r) => console.log(render(r)));
  console.log(rule);
  rows.forEach((r) => console.log(render(r)));
  for (const note of notes) console.log(note);
}
